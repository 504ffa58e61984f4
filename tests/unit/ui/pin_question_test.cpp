#include "ui/model/pin_question.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace varto::ui {
namespace {

// A guarded action from the tray while the window's PIN dialog waits: no second
// dialog, and only the first question's answer is given.
TEST(PinQuestion, ASecondQuestionWhileOneWaitsIsRefused) {
    PinQuestion question;
    std::vector<bool> answers;
    int dialogs = 0;
    const bool first = question.ask([&] {
        ++dialogs;
        EXPECT_TRUE(question.open());
        answers.push_back(question.ask([&] {
            ++dialogs;
            return true;
        }));
        return true;
    });
    EXPECT_TRUE(first);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(question.open());

    // Closed again after an answer, a refusal and a failure alike.
    EXPECT_FALSE(question.ask([] { return false; }));
    EXPECT_THROW(question.ask([]() -> bool { throw std::runtime_error("dialog not made"); }), std::runtime_error);
    EXPECT_FALSE(question.open());
    EXPECT_TRUE(question.ask([] { return true; }));
}

}  // namespace
}  // namespace varto::ui
