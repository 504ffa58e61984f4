// A FirewallManager on fakes: an in-memory view of the Windows paths, a process
// runner that reads each netsh script while it exists, and a real data folder for the
// configuration store and the rule registry file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "core/firewall/firewall_manager.h"
#include "core/monitor/connection_severer.h"
#include "fakes/fake_data_protector.h"
#include "fakes/fake_firewall_policy.h"
#include "fakes/fake_net_table.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_process_table.h"
#include "fakes/fake_protected_files.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_system_info.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "unit/sync_support.h"
#include "unit/own_temp_folder.h"

namespace varto::testing {

// Windows paths held in memory: files and folders by exact text.
class MemoryFileSystem : public files::FileSystem {
public:
    void add_file(const std::string& path) {
        std::lock_guard lock(mutex_);
        files_.insert(path);
        add_parents(path);
    }
    void remove_file(const std::string& path) {
        std::lock_guard lock(mutex_);
        files_.erase(path);
    }
    void add_folder(const std::string& path) {
        std::lock_guard lock(mutex_);
        folders_.insert(path);
        add_parents(path);
    }
    // A junction at `path` that leads to the folder `target`. As on Windows, the link
    // reads as a folder and lists what the target holds; everything below it exists
    // under the link's path too, so a link to an ancestor makes an endless tree.
    void add_link(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex_);
        links_[path] = target;
        add_parents(path);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        files_.clear();
        folders_.clear();
        links_.clear();
    }
    int listings() {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    std::optional<std::string> read_all(const std::string&) override { return std::nullopt; }
    std::optional<std::string> atomic_replace(const std::string&, const std::string&, const std::string&) override {
        return std::string("read-only");
    }
    bool exists(const std::string& path) override {
        std::lock_guard lock(mutex_);
        const std::string real = resolve(path);
        return files_.count(real) != 0 || folders_.count(real) != 0;
    }
    bool is_directory(const std::string& path) override {
        std::lock_guard lock(mutex_);
        return folders_.count(resolve(path)) != 0;
    }
    bool is_link(const std::string& path) override {
        std::lock_guard lock(mutex_);
        return links_.count(path) != 0;
    }
    std::optional<std::vector<std::string>> list_dir(const std::string& listed) override {
        std::lock_guard lock(mutex_);
        ++listings_;
        const std::string path = resolve(listed);
        if (folders_.count(path) == 0) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& [link, target] : links_) {
            if (winpath::parent(link) == path) names.push_back(winpath::file_name(link));
        }
        const std::string prefix = path + "\\";
        for (const auto* set : {&files_, &folders_}) {
            for (const auto& entry : *set) {
                if (entry.rfind(prefix, 0) == 0 && entry.find('\\', prefix.size()) == std::string::npos) {
                    names.push_back(entry.substr(prefix.size()));
                }
            }
        }
        return names;
    }

private:
    // The real path behind `path`: links along it replaced by their targets.
    std::string resolve(const std::string& path) const {
        for (const auto& [link, target] : links_) {
            if (path == link) return resolve(target);
            if (path.rfind(link + "\\", 0) == 0) return resolve(target + path.substr(link.size()));
        }
        return path;
    }
    void add_parents(const std::string& path) {
        for (std::string parent = winpath::parent(path); parent.size() > 2; parent = winpath::parent(parent)) {
            folders_.insert(parent);
        }
    }
    std::mutex mutex_;
    std::set<std::string> files_;
    std::set<std::string> folders_;
    std::map<std::string, std::string> links_;
    int listings_ = 0;
};

// Records what severing the manager asks for; cuts nothing.
class RecordingSeverer : public ConnectionSeverer {
public:
    RecordingSeverer(NetTable& net, ProcessTable& processes, SystemInfo& system)
        : ConnectionSeverer(net, processes, system) {}
    void sever_all_non_dev_connections(const std::set<std::string>& exempt_paths) override {
        if (on_sever_all) on_sever_all();
        std::lock_guard lock(mutex_);
        sever_all_calls.push_back(exempt_paths);
    }
    // Runs at each severing, before it is recorded (set before the manager runs).
    std::function<void()> on_sever_all;
    std::vector<std::set<std::string>> calls() {
        std::lock_guard lock(mutex_);
        return sever_all_calls;
    }

private:
    std::mutex mutex_;
    std::vector<std::set<std::string>> sever_all_calls;
};

// netsh's own splitting of a script line (and Windows' of a command line): blanks
// separate words except inside double quotes, and the quotes go.
inline std::vector<std::string> split_like_netsh(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool have_word = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            have_word = true;
        } else if (!quoted && c == ' ') {
            if (have_word) words.push_back(word);
            word.clear();
            have_word = false;
        } else {
            word += c;
            have_word = true;
        }
    }
    if (have_word) words.push_back(word);
    return words;
}

// The firewall as the commands leave it: profile state and policy and rule names (one
// entry per rule; duplicates allowed as in the real firewall). Like the stand-in
// netsh: a delete that finds nothing fails, an argument holding a quote is refused,
// and a script either goes on after a failing line or stops there.
struct SimFirewall {
    std::string policy = "blockinbound,allowoutbound";
    std::string profiles = "on";
    std::multiset<std::string> rules;
    bool stop_at_failing_line = false;

    static std::string name_of(const std::vector<std::string>& words) {
        for (const auto& word : words) {
            if (word.rfind("name=", 0) == 0) return word.substr(5);
        }
        return {};
    }
    // One command as netsh's arguments; its exit code.
    int apply_words(const std::vector<std::string>& words) {
        for (const auto& word : words) {
            if (word.find('"') != std::string::npos) return 1;
        }
        const auto starts = [&](std::initializer_list<const char*> head) {
            if (words.size() < head.size()) return false;
            std::size_t i = 0;
            for (const char* w : head) {
                if (words[i++] != w) return false;
            }
            return true;
        };
        if (words.size() == 5 && starts({"advfirewall", "set", "allprofiles", "firewallpolicy"})) {
            policy = words[4];
        } else if (words.size() == 5 && starts({"advfirewall", "set", "allprofiles", "state"})) {
            profiles = words[4];
        } else if (starts({"advfirewall", "firewall", "add", "rule"})) {
            rules.insert(name_of(words));
        } else if (starts({"advfirewall", "firewall", "delete", "rule"})) {
            return rules.erase(name_of(words)) == 0 ? 1 : 0;
        } else {
            return 1;
        }
        return 0;
    }
    int apply_script(const std::string& script) {
        int exit_code = 0;
        std::size_t start = 0;
        while (start < script.size()) {
            const auto end = script.find('\n', start);
            const std::string line = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty() && apply_words(split_like_netsh(line)) != 0) {
                exit_code = 1;
                if (stop_at_failing_line) break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return exit_code;
    }
    void sweep(const std::string& prefix) {
        for (auto it = rules.begin(); it != rules.end();) {
            it = it->rfind(prefix, 0) == 0 ? rules.erase(it) : std::next(it);
        }
    }
};

// A process runner that hands each run to a handler without holding a lock across
// it, so a handler may block one run (a slow sweep) while others go on.
class UnlockedRunner : public ProcessRunner {
public:
    using Handler = std::function<RunResult(const std::string&, const std::vector<std::string>&, const RunOptions&)>;
    RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options) override {
        {
            std::lock_guard lock(mutex_);
            options_.push_back(options);
        }
        return handler(exe, args, options);
    }
    bool start_detached(const std::string&, const std::vector<std::string>&, unsigned long) override { return false; }
    std::unique_ptr<ProcessHandle> start_watched(const std::string&, const std::vector<std::string>&,
                                                 unsigned long) override {
        return nullptr;
    }
    std::vector<RunOptions> options() {
        std::lock_guard lock(mutex_);
        return options_;
    }
    Handler handler;  // set once, before the manager runs anything

private:
    std::mutex mutex_;
    std::vector<RunOptions> options_;
};

// One process the manager started, as the test sees it.
struct NetshRun {
    std::string exe;
    std::vector<std::string> args;
    // For "netsh -f": the script's bytes, read while netsh "ran".
    std::string script;
    bool script_existed = false;
    bool script_held = false;  // held without write sharing while netsh ran
};

inline const std::string NETSH = "C:\\Windows\\System32\\netsh.exe";
inline const std::string IPCONFIG = "C:\\Windows\\System32\\ipconfig.exe";
inline const std::string POWERSHELL = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
inline const std::string OWN_EXE = "C:\\Program Files\\Varto Firewall\\VartoFirewall.exe";
inline const std::string OWN_EXE_RULE = "PelmorFirewall_Allow_VartoFirewall_515e8d15";

class FirewallTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        root_ = own_temp_folder("varto_firewall_" + name);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "Temp");
        system_.data = (root_ / "VartoFirewall").string();
        system_.temp = (root_ / "Temp").string();
        protected_.base = (root_ / "ProgramData").string();
        system_.own_exe = OWN_EXE;
        system_.env["SystemRoot"] = "C:\\Windows";
        files_.add_file(OWN_EXE);
        config_ = std::make_unique<ConfigManager>(system_, registry_, protector_, protected_);
        policy_.opens = false;  // the netsh path unless a test asks for the COM policy
        runner_.handler = [this](const std::string& exe, const std::vector<std::string>& args, const RunOptions&) {
            NetshRun run{exe, args, {}, false, false};
            if (exe == NETSH && args.size() == 2 && args[0] == "-f") {
                std::ifstream in(args[1], std::ios::binary);
                run.script_existed = static_cast<bool>(in);
                run.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                run.script_held = protected_.held().count(args[1]) == 1;
            }
            {
                std::lock_guard lock(runs_mutex_);
                runs_.push_back(run);
            }
            if (answer) {
                RunResult result = answer(exe, args);
                if (result.started && !result.timed_out) (void)apply_to_sim(run);
                return result;
            }
            return FakeProcessRunner::exited(apply_to_sim(run));
        };
    }

    void TearDown() override {
        manager_.reset();
        std::filesystem::remove_all(root_);
    }

    FirewallManager& manager() {
        if (!manager_) {
            options.register_exit_cleanup = false;
            manager_ = std::make_unique<FirewallManager>(
                *config_, FirewallFacilities{runner_, system_, files_, processes_, policy_, protected_}, options);
        }
        return *manager_;
    }

    std::vector<NetshRun> runs() {
        std::lock_guard lock(runs_mutex_);
        return runs_;
    }
    void forget_runs() {
        std::lock_guard lock(runs_mutex_);
        runs_.clear();
    }
    // The lines of every netsh script, one vector per batch, in order.
    std::vector<std::vector<std::string>> batches() {
        std::vector<std::vector<std::string>> out;
        for (const auto& run : runs()) {
            if (run.exe != NETSH || run.args.size() != 2 || run.args[0] != "-f") continue;
            std::vector<std::string> lines;
            std::size_t start = 0;
            while (start < run.script.size()) {
                const auto end = run.script.find('\n', start);
                lines.push_back(run.script.substr(start, end - start));
                if (end == std::string::npos) break;
                start = end + 1;
            }
            out.push_back(lines);
        }
        return out;
    }

    SimFirewall sim() {
        std::lock_guard lock(runs_mutex_);
        return sim_;
    }
    // A rule already in the firewall.
    void sim_add(const std::string& name) {
        std::lock_guard lock(runs_mutex_);
        sim_.rules.insert(name);
    }
    void sim_profiles(const std::string& state) {
        std::lock_guard lock(runs_mutex_);
        sim_.profiles = state;
    }
    // What netsh does after a failing script line: go on (false) or stop there (true).
    void sim_stops_at_failing_line(bool stops) {
        std::lock_guard lock(runs_mutex_);
        sim_.stop_at_failing_line = stops;
    }
    // The names of the single-process deletes, in order.
    std::vector<std::string> single_deletes() {
        std::vector<std::string> names;
        for (const auto& run : runs()) {
            if (run.exe == NETSH && run.args.size() == 5 && run.args[0] == "advfirewall" && run.args[2] == "delete") {
                names.push_back(run.args[4].substr(5));
            }
        }
        return names;
    }

    // The firewall's rule names, each once.
    std::set<std::string> sim_rule_names() {
        const auto rules = sim().rules;
        return {rules.begin(), rules.end()};
    }

    std::filesystem::path registry_file() const { return root_ / "VartoFirewall" / "active_rules.json"; }
    std::filesystem::path script_folder() const { return root_ / "ProgramData" / std::string(SCRIPT_FOLDER_NAME); }
    // What is left in the script folder and in the temporary folder (where no script may go).
    std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        for (const auto& folder : {root_ / "Temp", script_folder()}) {
            if (!std::filesystem::exists(folder)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::filesystem::path root_;
    FakeSystemInfo system_;
    FakeRegistry registry_;
    FakeDataProtector protector_;
    std::unique_ptr<ConfigManager> config_;
    UnlockedRunner runner_;
    MemoryFileSystem files_;
    FakeProcessTable processes_;
    FakeFirewallPolicy policy_;
    FakeProtectedFiles protected_;
    FakeNetTable net_;
    FirewallOptions options;  // read when manager() first builds the manager
    // Answers each run; exit code 0 when unset.
    std::function<RunResult(const std::string&, const std::vector<std::string>&)> answer;
    std::unique_ptr<FirewallManager> manager_;

private:
    // The exit code the simulated tool gives.
    int apply_to_sim(const NetshRun& run) {
        std::lock_guard lock(runs_mutex_);
        if (run.exe == POWERSHELL) {
            sim_.sweep("PelmorFirewall_");
            return 0;
        }
        if (run.exe == NETSH && run.script_existed) return sim_.apply_script(run.script);
        if (run.exe == NETSH) return sim_.apply_words(run.args);
        return 0;
    }

    std::mutex runs_mutex_;
    std::vector<NetshRun> runs_;
    SimFirewall sim_;
};

// The deletes of a clear with an empty registry, one netsh each.
inline std::vector<std::string> fixed_clear_names() {
    return {"PelmorFirewall_Killswitch", "PelmorFirewall_Killswitch_Out", "PelmorFirewall_Killswitch_In",
            "PelmorFirewall_Win_DNS",    "PelmorFirewall_Win_DHCP",       "PelmorFirewall_Win_NTP"};
}

inline const std::string PROFILES_ON_LINE = "advfirewall set allprofiles state on";

}  // namespace varto::testing
