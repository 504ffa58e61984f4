// One PIN question at a time. The PIN dialog keeps the tray, the mode bar and the
// window's other parts answering while it waits, so a second guarded action can
// arrive before the first is answered; it is refused rather than opening a second
// dialog whose answer could land before or after the first one's.
#pragma once

#include <functional>

namespace varto::ui {

class PinQuestion {
public:
    // Runs `ask` (which shows the question and returns its answer) unless a question
    // is open already; false when refused. The question closes when `ask` returns or
    // throws.
    bool ask(const std::function<bool()>& ask);
    bool open() const { return open_; }

private:
    bool open_ = false;
};

}  // namespace varto::ui
