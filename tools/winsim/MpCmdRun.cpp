// Defender command-line scanner stand-in: a custom scan of one file finds a threat
// exactly when the file holds the EICAR anti-virus test string.
#include <windows.h>

#include <optional>
#include <string>

#include "common/handle.h"
#include "common/state.h"
#include "common/text.h"

namespace {

// Split in two so that this source file is not itself reported by a scanner.
const std::string EICAR = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-") + "STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The scanner's exit code when it found a threat.
constexpr int THREAT_FOUND_EXIT = 2;

std::optional<std::string> read_file(const std::string& path) {
    winsim::Handle file(::CreateFileW(winsim::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

int refuse(winsim::Invocation& call, const std::string& why) {
    call.out += "MpCmdRun stand-in: " + why + "\r\n";
    return 1;
}

int mpcmdrun(winsim::Invocation& call) {
    const auto& args = call.args;
    bool scan = false;
    std::optional<std::string> scan_type;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const bool has_value = i + 1 < args.size();
        if (winsim::iequals(word, "-Scan")) {
            scan = true;
        } else if (winsim::iequals(word, "-DisableRemediation")) {
            // Nothing is ever remediated here.
        } else if (winsim::iequals(word, "-ScanType") && has_value) {
            scan_type = args[++i];
        } else if (winsim::iequals(word, "-File") && has_value) {
            file = args[++i];
        } else {
            return refuse(call, "option '" + word + "' is not simulated");
        }
    }
    if (!scan || scan_type != "3" || !file) {
        return refuse(call, "only '-Scan -ScanType 3 -File <path> [-DisableRemediation]' is simulated");
    }
    const auto bytes = read_file(*file);
    if (!bytes) return refuse(call, "cannot read '" + *file + "'");

    call.out += "Scan starting...\r\nScan finished.\r\n";
    if (bytes->find(EICAR) == std::string::npos) {
        call.out += "Scanning " + *file + " found no threats.\r\n";
        return 0;
    }
    call.out += "Scanning " + *file + " found 1 threats.\r\n\r\n";
    call.out += "<===========================LIST OF DETECTED THREATS==========================>\r\n";
    call.out += "----------------------------- Threat information ------------------------------\r\n";
    call.out += "Threat                  : Virus:DOS/EICAR_Test_File\r\n";
    call.out += "Resources               : 1 total\r\n";
    call.out += "    file                : " + *file + "\r\n";
    call.out += "-------------------------------------------------------------------------------\r\n";
    return THREAT_FOUND_EXIT;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return winsim::run_tool("MpCmdRun", argc, argv, mpcmdrun); }
