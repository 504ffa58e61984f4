// Programs that Windows tests start under Wine.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/win32_handle.h"

namespace varto::test {

// A program a test starts. Its standard handles are the null device, never the test's
// own output (Wine hands a child its parent's output unless told otherwise, and the
// child hands it on to whatever it starts); it inherits no other handle. It runs in a
// job together with everything it starts, so that ending the job at the end of the test
// also ends what the program left running (a helper it started, a child that a kill
// caught half-started).
class StartedProgram {
public:
    // `command_line` is the whole command line, program path first, quoted as needed.
    StartedProgram(const std::string& exe, const std::string& command_line, DWORD flags = CREATE_NO_WINDOW);
    // Ends the program and everything it started.
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool started() const { return process_.valid(); }
    // Why it did not start, empty when it did.
    const std::string& error() const { return error_; }
    HANDLE handle() const { return process_.get(); }
    DWORD id() const { return id_; }
    // Ends the program alone, as a crash would: what it started goes on running.
    void kill(UINT exit_code);
    // Ends the program and everything it started, and waits until they are gone.
    void end_all();

private:
    win32::UniqueHandle job_;
    win32::UniqueHandle process_;
    DWORD id_ = 0;
    std::string error_;
};

}  // namespace varto::test
