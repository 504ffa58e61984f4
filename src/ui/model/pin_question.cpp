/*
 * Refuses nested questions through a flag that a local object's destructor clears on every exit.
 */
#include "ui/model/pin_question.h"

namespace varto::ui {

bool PinQuestion::ask(const std::function<bool()>& ask) {
    if (open_ || !ask) return false;
    open_ = true;
    struct Close {
        bool& open;
        ~Close() { open = false; }
    } close{open_};
    return ask();
}

}  // namespace varto::ui
