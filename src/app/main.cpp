// Entry of VartoFirewall.exe: elevation, the running mutex the watchdog waits on, the
// watchdog itself, the core objects in their fixed order, the window, the tray, the
// stored mode, the event loop, and the crash log for whatever escapes.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/entry.h"
#include "app/net_table_choice.h"
#include "app/service_status_choice.h"
#include "core/startup/crash_log.h"
#include "core/startup/startup_options.h"
#include "core/startup/watchdog_link.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"

namespace {

using namespace varto;

// Where a hard crash writes its report; set before the filter is installed.
std::string g_crash_data_dir;

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// A hard crash (access violation and the like) never reaches a catch block: write the
// same kind of report here, so the watchdog's restart is explained.
LONG WINAPI write_hard_crash_report(EXCEPTION_POINTERS* info) {
    char kind[64];
    char where[96];
    const auto* record = info ? info->ExceptionRecord : nullptr;
    std::snprintf(kind, sizeof(kind), "Hard crash 0x%08lX", record ? record->ExceptionCode : 0ul);
    HMODULE module = nullptr;
    wchar_t module_path[MAX_PATH] = L"";
    if (record && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                     static_cast<LPCWSTR>(record->ExceptionAddress), &module))
        GetModuleFileNameW(module, module_path, MAX_PATH);
    std::snprintf(where, sizeof(where), ", offset 0x%llx",
                  record ? static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress) -
                                                           reinterpret_cast<std::uintptr_t>(module))
                         : 0ull);
    const std::string location = "File \"" + win32::narrow(module_path) + "\"" + where;
    startup::append_crash_report(g_crash_data_dir,
                                 startup::format_crash_report(kind, "the program stopped on a fault", {location}));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    Win32Platform platform(app::make_net_table(), ToolLifetime::EndsWithThisProcess, app::make_service_status());
    g_crash_data_dir = platform.get().system.data_dir();
    SetUnhandledExceptionFilter(write_hard_crash_report);

    const std::vector<std::string> args = command_line_arguments();
    try {
        return app::run_entry(platform.get(), startup::parse_options(args), args);
    } catch (const std::exception& failure) {
        startup::append_crash_report(g_crash_data_dir,
                                     startup::format_crash_report(demangled(typeid(failure).name()), failure.what(), {}));
    } catch (...) {
        startup::append_crash_report(g_crash_data_dir, startup::format_crash_report("Unknown failure", "no message", {}));
    }
    // Not the orderly end's code: the watchdog restarts a program that failed.
    return startup::CRASH_EXIT_CODE;
}
