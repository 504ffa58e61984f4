/*
 * Asks the service control manager whether a named service is running, opening the manager and
 * then the service with only the rights needed to query.
 */
#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/win32/win32_service_status.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

}  // namespace

std::optional<bool> Win32ServiceStatus::is_running(const std::string& service_name) {
    const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // nullopt means that the state could not be learned, which includes a service that is not
    // installed; false means that it was read.
    if (!manager) return std::nullopt;
    const ServiceHandle service(::OpenServiceW(manager.get(), win32::wide(service_name).c_str(), SERVICE_QUERY_STATUS));
    if (!service) return std::nullopt;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                sizeof status, &needed)) {
        return std::nullopt;
    }
    // Services that are starting, stopping or paused count as not running.
    return status.dwCurrentState == SERVICE_RUNNING;
}

}  // namespace varto
