#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/monitor/session_decisions.h"

namespace varto {
namespace {

TEST(SessionDecisions, AnAnswerEndsWithTheLastProcessOfItsPath) {
    SessionDecisions session;
    session.remember("C:\\Apps\\Tool.exe", true);
    session.remember("C:\\Apps\\other.exe", false);
    session.remember("", true);  // no path: nothing to hold

    EXPECT_EQ(session.decision("c:\\apps\\tool.exe"), true) << "letter case ignored";
    EXPECT_EQ(session.decision("C:\\Apps\\other.exe"), false);
    EXPECT_EQ(session.decision(""), std::nullopt);

    struct Case {
        const char* name;
        std::vector<std::string> running;
        std::vector<std::string> ended;
    };
    const Case cases[] = {
        {"both still run (another letter case, an unreadable path beside them)",
         {"c:\\APPS\\tool.exe", "", "C:\\Apps\\other.exe"},
         {}},
        {"one process of the tool left", {"C:\\Apps\\Tool.exe", "C:\\Windows\\explorer.exe"}, {"C:\\Apps\\other.exe"}},
        {"an answer that ended is not ended twice", {"C:\\Apps\\Tool.exe"}, {}},
        {"the tool's last process ended: the path as answered", {}, {"C:\\Apps\\Tool.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session.end_those_not_running(c.running), c.ended);
    }
    EXPECT_TRUE(session.empty());
    EXPECT_EQ(session.decision("C:\\Apps\\Tool.exe"), std::nullopt) << "asked again once ended";
}

TEST(SessionDecisions, AStoredDecisionTakesThePlaceOfThisRunsAnswer) {
    SessionDecisions session;
    session.remember("C:\\Apps\\tool.exe", false);
    session.remember("C:\\Apps\\TOOL.exe", true);  // answered again: replaced
    EXPECT_EQ(session.decision("C:\\Apps\\tool.exe"), true);
    EXPECT_EQ(session.end_those_not_running({}), std::vector<std::string>{"C:\\Apps\\TOOL.exe"});

    session.remember("C:\\Apps\\tool.exe", true);
    session.forget("c:\\apps\\TOOL.EXE");
    EXPECT_EQ(session.decision("C:\\Apps\\tool.exe"), std::nullopt);
    EXPECT_TRUE(session.end_those_not_running({}).empty()) << "a stored decision's rule must stay";
}

}  // namespace
}  // namespace varto
