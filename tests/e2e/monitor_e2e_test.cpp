// The real main program's connection monitor under Wine, built with the simulated
// machine's socket table (VartoFirewallSimNet.exe): a program that calls itself
// svchost.exe but runs from outside System32 holds a simulated connection; the monitor
// must end that process, cut its connection and write the sealed threat line.
//
// Wine's own socket table names no owning process and its SetTcpEntry cuts nothing, so
// the socket comes from the state file, owned by the real id of a real process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/defense/process_command_lines.h"
#include "core/defense/tamper_defense.h"
#include "e2e_support.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"

namespace varto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char SEAL_MARK[] = " | HMAC_SEAL:";


// The image path as the system reports it, which is what the monitor sees.
std::string image_path(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    return win32::narrow(std::wstring_view(buffer.data(), size));
}

// "YYYY-MM-DD HH:MM:SS"
bool is_timestamp(const std::string& text) {
    static const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    return true;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class MonitorE2E : public ::testing::Test {
protected:
    SimNetRuns sim_;

    void SetUp() override {
        const std::string problem = sim_.prepare();
        ASSERT_TRUE(problem.empty()) << problem;
        ASSERT_TRUE(file_exists(helper_exe())) << helper_exe();
    }

    void TearDown() override {
        EXPECT_TRUE(sim_.end_all()) << "the test build was left running";
    }

    static std::string helper_exe() { return build_root() + "\\tests\\e2e\\waiting_program.exe"; }
    std::string threat_log() const { return sandbox_.data_dir() + "\\security_events.log"; }

    // Written through the program's own store, so its seal verifies when the program
    // loads it. Every connection is allowed by the mode: only the threat analysis can
    // block, end or cut anything here.
    void configure() {
        Win32Platform platform;
        ConfigManager config(platform.get());
        ASSERT_TRUE(config.modify([](ConfigMap& data) {
            data["mode"] = "allow_all";
            data["minimize_to_tray"] = false;
        }));
    }

    // The key the program seals its threat lines with: the analyser's own, built on the
    // same store the program opens.
    std::string log_key() {
        Win32Platform platform;
        Platform& p = platform.get();
        ConfigManager config(p);
        SystemClock clock;
        NativeFileSource files;
        FileReputationEngine reputation(p.processes, p.system, files, clock);
        ProcessTableCommandLines command_lines(p.process_table);
        AdvancedTamperDefense defense(
            DefenseServices{p.processes, p.system, p.registry, p.protector, p.protected_files, reputation, command_lines,
                            clock, p.service_status},
            &config);
        return defense.log_key();
    }

    Sandbox sandbox_;
};

TEST_F(MonitorE2E, MasqueradingSvchostIsEndedCutAndLogged) {
    // A live process named svchost.exe, outside System32.
    const std::string fake_svchost = sandbox_.at("svchost.exe");
    ASSERT_TRUE(copy_file(helper_exe(), fake_svchost));
    Program impostor(fake_svchost, "");
    ASSERT_TRUE(impostor.started()) << impostor.error();
    const DWORD pid = impostor.id();
    const std::string path = image_path(impostor.handle());
    ASSERT_FALSE(path.empty());

    const json connection = {{"local_address", "10.0.0.5"},       {"local_port", 50123},
                             {"remote_address", "93.184.216.34"}, {"remote_port", 443},
                             {"pid", pid}};
    json socket = connection;
    socket["protocol"] = "tcp";
    socket["state"] = "ESTABLISHED";
    // Somebody else's connection, which must stay.
    const json bystander = {{"protocol", "tcp"},          {"local_address", "10.0.0.5"}, {"local_port", 50124},
                            {"remote_address", "1.1.1.1"}, {"remote_port", 443},         {"state", "ESTABLISHED"},
                            {"pid", 7}};
    ASSERT_TRUE(sandbox_.write_state(json{{"sockets", {socket, bystander}}}));
    configure();

    Program main_run(sim_exe(), "");
    ASSERT_TRUE(main_run.started()) << main_run.error();

    // The monitor ends the process (TerminateProcess with exit code 1).
    EXPECT_EQ(impostor.wait(90s), std::optional<DWORD>(1u)) << sandbox_.state().dump(1);

    // ... cuts its connection, and only that one ...
    ASSERT_TRUE(wait_until([&] { return sandbox_.state().value("severed", json::array()).size() >= 1; }, 30s))
        << sandbox_.state().dump(1);
    const json state = sandbox_.state();
    EXPECT_EQ(state["severed"], json::array({connection}));
    EXPECT_EQ(state["sockets"], json::array({bystander}));

    // ... and writes the sealed threat line.
    std::vector<std::string> lines;
    ASSERT_TRUE(wait_until([&] { return !(lines = lines_of(read_text(threat_log()))).empty(); }, 30s))
        << "no threat line in " << threat_log();
    const std::string& line = lines.front();
    const std::size_t mark = line.find(SEAL_MARK);
    ASSERT_NE(mark, std::string::npos) << line;
    const std::string sealed = line.substr(0, mark);
    ASSERT_GT(sealed.size(), 22u) << line;
    EXPECT_TRUE(is_timestamp(sealed.substr(1, 19))) << line;
    EXPECT_EQ(sealed.substr(0, 1) + sealed.substr(20),
              "[] [CRITICAL] PID=" + std::to_string(pid) +
                  " APP=svchost.exe REM=93.184.216.34:443 REASON=Process Masquerading: Fake 'svchost.exe' located "
                  "outside System32 (" +
                  path + ")");
    EXPECT_EQ(line.substr(mark + std::string(SEAL_MARK).size()),
              to_hex(crypto::hmac_sha256(log_key(), sealed)).substr(0, 32));
}

}  // namespace
}  // namespace varto::e2e
