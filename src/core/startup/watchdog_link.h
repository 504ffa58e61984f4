// What passes between the main program and its watchdog besides the mutex names: the
// command line that names the program to watch, and the exit code that says it ended
// in order. Both come from the elevated main program itself; nothing an ordinary
// program of the user can create (a mutex, a file in the data folder) stands in for them.
#pragma once

namespace varto::startup {

// "--watch <process id> <creation time>": the main program that started the watchdog,
// its creation FILETIME in 100-ns ticks, both in decimal. The watchdog holds that
// process by its handle once the time and the image path match.
inline constexpr const char* WATCH_OPTION = "--watch";

// The main program's exit code after an orderly end (the quit, the installer hand-over);
// the watchdog reads it through its handle on the program. Every other end gives
// another code: a failure that reached the crash log CRASH_EXIT_CODE, a fault its
// exception code, a killed program whatever its killer chose.
inline constexpr unsigned ORDERLY_EXIT_CODE = 0;
inline constexpr int CRASH_EXIT_CODE = 2;
// The window loop's result when it ended without an orderly quit.
inline constexpr int UNORDERLY_LOOP_END_CODE = 3;

}  // namespace varto::startup
