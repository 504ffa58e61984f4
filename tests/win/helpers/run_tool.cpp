// Runs the program named by the second argument through the process runner and waits
// for it; the first argument, "ends" or "independent", says whether that program ends
// with this one. A test kills this program while it waits.
#include <windows.h>

#include <string>

#include "platform/win32/win32_process.h"
#include "platform/win32/win32_text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring lifetime = argv[1];
    if (lifetime != L"ends" && lifetime != L"independent") return 2;
    varto::Win32ProcessRunner runner(lifetime == L"ends" ? varto::ToolLifetime::EndsWithThisProcess
                                                         : varto::ToolLifetime::Independent);
    varto::RunOptions options;
    options.output = varto::OutputMode::Discard;
    return runner.run(varto::win32::narrow(argv[2]), {}, options).started ? 0 : 1;
}
