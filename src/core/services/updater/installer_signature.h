// The updater's signature check, answered by the file reputation engine.
#pragma once

#include "core/defense/file_reputation.h"
#include "core/services/updater/updater.h"

namespace varto {

// Asks the engine's uncached Authenticode check, so the file is judged as it is now.
// The engine must outlive the returned check.
SignatureCheck authenticode_signature_check(FileReputationEngine& engine);

}  // namespace varto
