// Test fixture for the stand-in tools: a private state file per test and a way to
// run one tool as a child process with its output captured.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace winsim_test {

using Json = nlohmann::json;

struct ToolResult {
    bool started = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Runs <build>/winsim/<tool>.exe with `args` and WINSIM_STATE set to `state_path`,
// plus `extra_env`; a name given with an empty value is removed from the child's
// environment. Waits at most a generous deadline, then kills the child.
ToolResult run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& state_path,
                    const EnvList& extra_env = {});

// Whole-file helpers on Windows paths (UTF-8 text).
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

class SimMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ToolResult run(const std::string& tool, const std::vector<std::string>& args, const EnvList& extra_env = {}) const {
        return run_tool(tool, args, state_path_, extra_env);
    }
    Json state() const;
    void write_state(const Json& state) const;
    // Names of the rules in the state, in their order.
    std::vector<std::string> rule_names() const;

    std::string dir_;         // private folder of this test, Windows path
    std::string state_path_;  // dir_ + "\state.json"
};

}  // namespace winsim_test
