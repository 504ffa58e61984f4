#include "app/update_service_choice.h"

#include "platform/win32/win32_http.h"

namespace varto::app {

UpdateEndpoint make_update_endpoint() {
    return {std::make_shared<Win32HttpClient>(ProxyUse::System), default_update_sources()};
}

}  // namespace varto::app
