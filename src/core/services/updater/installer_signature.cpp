#include "core/services/updater/installer_signature.h"

namespace varto {

SignatureCheck authenticode_signature_check(FileReputationEngine& engine) {
    return [&engine](const std::string& path) { return engine._check_authenticode(path).valid; };
}

}  // namespace varto
