// Where the program looks for updates, chosen when the program is built:
// VartoFirewall.exe links update_service_choice.cpp (the release host, https only,
// through the machine's proxy settings, installers signed by the release key); a
// test build links another definition.
// Nothing read at run time can point the shipped program elsewhere.
#pragma once

#include <memory>

#include "core/services/updater/updater.h"
#include "platform/http.h"

namespace varto::app {

struct UpdateEndpoint {
    std::shared_ptr<HttpClient> http;
    UpdateSources sources;
    // The publisher an installer must be signed by (SHA-256 of its public key).
    std::string signer_key_sha256;
};

UpdateEndpoint make_update_endpoint();

}  // namespace varto::app
