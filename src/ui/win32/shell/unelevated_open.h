// Opening a web page from the elevated program without handing its elevation to the
// browser: the page is opened by the desktop shell, which runs as the user unelevated.
#pragma once

#include <string>

namespace varto::ui {

// True when the page was handed over: to the desktop shell's own ShellExecute when this
// program is elevated, or to ShellExecute here when it is not. False when this program
// is elevated and the desktop shell cannot be asked (no shell running, or its windows
// not reachable): the page is then not opened at all, never with our elevation.
bool open_page_unelevated(const std::string& url);

}  // namespace varto::ui
