#include "app/uninstall_pin.h"

#include "ui/model/pin_lock.h"
#include "ui/win32/dialogs/pin_dialog.h"

namespace varto::app {

int run_uninstall_pin_mode(ConfigManager& config) {
    if (!ui::pin_lock_on(config.snapshot())) return 0;
    return ui::prompt_standalone_pin(config, std::string(ui::UNINSTALL_REASON)) ? 0 : 1;
}

}  // namespace varto::app
