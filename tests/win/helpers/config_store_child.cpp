// Child program for the configuration store tests: builds the store the way the
// program does (real DPAPI, files and environment) and prints one line
//   mode=<mode> key=<hex SHA-256 of the machine-bound key>
// so that the parent can tell it read the same key and accepted the same file.
// Anything the store itself prints (a tamper alert) comes before that line.
#include <windows.h>

#include <cstdio>

#include "core/config/config_manager.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"

int wmain() {
    try {
        varto::Win32Platform platform;
        varto::ConfigManager store(platform.get());
        const std::string line = "mode=" + store.get_mode() +
                                 " key=" + varto::to_hex(varto::crypto::sha256(store.machine_key())) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
}
