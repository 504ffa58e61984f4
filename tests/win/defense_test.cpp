// The threat analyser and the file checks against the real Win32 facilities and the
// stand-in sc, net, powershell and MpCmdRun tools, each test with its own simulated
// machine state.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/defense/tamper_defense.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32/win32_dpapi.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_protected_files.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"
#include "common/sim_service_status.h"
#include "common/state_pointer.h"
#include "win_test_support.h"

namespace varto {
namespace {

class NoCommandLines final : public ProcessCommandLines {
public:
    std::optional<std::string> command_line(std::uint32_t) override { return std::nullopt; }
};

// Split in two so that this source is not itself taken for the test file.
const std::string EICAR = std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-") + "STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const std::string INTERFACES = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

class DefenseOnWine : public ::testing::Test {
protected:
    void write_state(const nlohmann::json& state) {
        std::ofstream(std::filesystem::path(win32::wide(state_path_)), std::ios::binary) << state.dump();
    }
    nlohmann::json read_state() {
        const auto text = files::read_all(state_path_);
        return text ? nlohmann::json::parse(*text) : nlohmann::json();
    }
    std::string write_file(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(win32::wide(path)).parent_path());
        std::ofstream(std::filesystem::path(win32::wide(path)), std::ios::binary) << bytes;
        return path;
    }

    test::TempFolder folder_;
    const std::string state_path_ = folder_.at("state.json");
    winsim::ScopedStatePath state_env_{state_path_};
    // The log and key go below a folder with a non-ASCII name.
    test::ScopedEnv local_app_data_{"LOCALAPPDATA", folder_.at("Väter")};
    Win32ProcessRunner runner_;
    Win32SystemInfo system_;
    Win32Registry registry_;
    Win32DataProtector protector_;
    Win32ProtectedFiles protected_files_{folder_.at("ProgramData")};
    NativeFileSource files_;
    SystemClock clock_;
    FileReputationEngine reputation_{runner_, system_, files_, clock_};
    NoCommandLines command_lines_;
    winsim::SimServiceStatus service_status_;
    AdvancedTamperDefense defense_{
        {runner_, system_, registry_, protector_, protected_files_, reputation_, command_lines_, clock_, service_status_}};
};

TEST_F(DefenseOnWine, StoppedFirewallServiceIsSeenAndRepaired) {
    write_state({{"services", {{"MpsSvc", "stopped"}}}, {"start_types", {{"MpsSvc", "disabled"}}}});
    EXPECT_FALSE(defense_.verify_firewall_service_health());
    EXPECT_TRUE(defense_.heal_firewall_service());
    const auto state = read_state();
    EXPECT_EQ(state["services"]["MpsSvc"], "running");
    EXPECT_EQ(state["start_types"]["MpsSvc"], "auto");
    EXPECT_TRUE(defense_.verify_firewall_service_health());
}

TEST_F(DefenseOnWine, DnsCheckReadsTheInterfacesKey) {
    const std::string guid = "{" + test::unique_name("VARTO-TEST") + "}";
    const std::string key = INTERFACES + "\\" + guid;
    struct Removal {
        std::string key;
        ~Removal() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, win32::wide(key).c_str()); }
    } removal{key};

    ASSERT_TRUE(registry_.write_string(RegRoot::LocalMachine, RegView::Default, key, "NameServer", "127.0.0.1,0.0.0.0"));
    EXPECT_EQ(defense_.check_dns_hijacking(), std::make_pair(false, std::string("DNS Configuration Verified")));
    ASSERT_TRUE(registry_.write_string(RegRoot::LocalMachine, RegView::Default, key, "NameServer", "0.0.0.0"));
    EXPECT_EQ(defense_.check_dns_hijacking(),
              std::make_pair(true, "Suspicious DNS override on interface " + guid + ": 0.0.0.0"));
}

// The signer's name as the certificate holds it, read by the system's own check: a
// name outside ASCII and a comma inside the common name arrive whole; a file changed
// after signing, a forged signature value and a file without a signature are never
// valid. (Whether a self-made key's chain counts as trusted is the system's matter:
// Windows refuses it, Wine does not, so that is not asked here.)
TEST_F(DefenseOnWine, SignatureCheckNamesTheSignerAsTheCertificateDoes) {
    struct Case {
        const char* installer;
        const char* publisher;  // nullptr: whatever the system reads of a broken signature
        bool may_be_valid;
    };
    const Case cases[] = {
        {"mueller.exe", "Müller GmbH", true},
        {"comma.exe", "Example, Inc.", true},
        {"tampered.exe", nullptr, false},
        {"forged.exe", nullptr, false},
        {"unsigned.exe", "Unsigned / Unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installer);
        // Below a folder whose name would break any command text it reached.
        const auto bytes = files::read_all(test::helper_path(std::string("signed_installers\\") + c.installer));
        ASSERT_TRUE(bytes.has_value());
        const std::string copy = write_file(folder_.at(std::string("it's $(calc); a\\") + c.installer), *bytes);
        const AuthenticodeResult signature = reputation_._check_authenticode(copy);
        if (c.publisher != nullptr) {
            EXPECT_EQ(signature.publisher, c.publisher);
        }
        if (!c.may_be_valid) {
            EXPECT_FALSE(signature.valid);
        }
    }
}

TEST_F(DefenseOnWine, RecentUnsignedProgramInDownloadsIsAThreat) {
    const std::string unsigned_file = write_file(folder_.at("Downloads\\new.exe"), "abc");
    const FileMetadata fresh = reputation_.get_file_metadata(unsigned_file);
    EXPECT_EQ(fresh.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fresh.publisher, "Unsigned / Unknown");
    EXPECT_FALSE(fresh.signature_valid);
    EXPECT_TRUE(fresh.suspicious_path);

    // A recent unsigned program in Downloads is a threat, and its line lands in the log.
    SocketEvent event;
    event.pid = 0;
    event.process_name = "new.exe";
    event.exe_path = unsigned_file;
    event.remote_ip = "93.184.216.34";
    event.remote_port = 443;
    const ThreatReport report = defense_.analyze_event(event);
    EXPECT_EQ(report.reason, "Recent Unsigned Binary in Temp/Downloads folder communicating with remote server");
    const auto log = files::read_all(defense_.audit_log_file());
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("] [HIGH] PID=0 APP=new.exe REM=93.184.216.34:443 REASON=Recent Unsigned Binary"),
              std::string::npos);
    EXPECT_EQ(log->substr(log->size() - 2), "\r\n");
    EXPECT_EQ(defense_.log_dir(), folder_.at("Väter") + "\\VartoFirewall");
}

TEST_F(DefenseOnWine, DefenderScanFindsTheTestFileOnly) {
    write_state(nlohmann::json::object());
    const std::string infected = write_file(folder_.at("eicar.com"), EICAR);
    const std::string clean = write_file(folder_.at("clean.txt"), "hello");

    const DefenderScanResult found = reputation_.scan_file_with_defender(infected);
    EXPECT_TRUE(found.scanned);
    EXPECT_TRUE(found.threat_found);
    EXPECT_EQ(found.returncode, 2);

    const DefenderScanResult nothing = reputation_.scan_file_with_defender(clean);
    EXPECT_TRUE(nothing.scanned);
    EXPECT_FALSE(nothing.threat_found);
    EXPECT_EQ(nothing.returncode, 0);
    EXPECT_EQ(nothing.output, "Scan starting...\r\nScan finished.\r\nScanning " + clean + " found no threats.");

    EXPECT_EQ(reputation_.scan_file_with_defender(folder_.at("gone.exe")).message, "File does not exist");
}

TEST_F(DefenseOnWine, FileTimesAndChunkedReads) {
    const std::string path = write_file(folder_.at("data.bin"), std::string(70000, 'z'));
    const auto times = files::file_times(path);
    ASSERT_TRUE(times.has_value());
    const double now = clock_.now();
    EXPECT_NEAR(static_cast<double>(times->modified_ns) / 1e9, now, 120.0);
    EXPECT_LE(times->created_ns, times->modified_ns);
    std::vector<std::size_t> sizes;
    EXPECT_TRUE(files::read_chunks(path, 65536, [&](std::string_view chunk) { sizes.push_back(chunk.size()); }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 4464}));
    EXPECT_FALSE(files::read_chunks(folder_.at("missing.bin"), 65536, [](std::string_view) {}));
    EXPECT_FALSE(files::file_times(folder_.at("missing.bin")).has_value());
}

}  // namespace
}  // namespace varto
