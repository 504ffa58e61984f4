#include "app/update_service_choice.h"

#include "core/services/updater/release_signer.h"
#include "platform/win32/win32_http.h"

namespace varto::app {

UpdateEndpoint make_update_endpoint() {
    return {std::make_shared<Win32HttpClient>(ProxyUse::System), default_update_sources(),
            std::string(RELEASE_SIGNER_KEY_SHA256)};
}

}  // namespace varto::app
