// Every writer of the user's data folder, against a link the user's programs put there:
// the data folder itself, or one of its files, leading somewhere else. Nothing may be
// written, renamed or deleted at the other end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "core/config/config_manager.h"
#include "core/startup/clean_exit_flag.h"
#include "core/startup/crash_log.h"
#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "unit/defense/defense_test_support.h"

namespace varto::testing {
namespace {

namespace fs = std::filesystem;

class DataFolderLinks : public DefenseTestBase {
protected:
    void SetUp() override {
        fs::create_directories(elsewhere());
        write(victim(), "precious");
    }
    void TearDown() override { diagnostics::set_log_file(""); }

    fs::path elsewhere() const { return folder_ / "elsewhere"; }
    fs::path victim() const { return elsewhere() / "victim"; }
    fs::path data() const { return folder_ / "VartoFirewall"; }
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static bool link(const fs::path& at, const fs::path& to) {
        std::error_code ec;
        if (fs::is_directory(to)) fs::create_directory_symlink(to, at, ec);
        else fs::create_symlink(to, at, ec);
        return !ec && fs::is_symlink(fs::symlink_status(at, ec));
    }
    // What the far end of a link holds: the untouched victim, plus whatever the writer
    // found there before it started.
    std::map<std::string, std::string> far_end() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(elsewhere()))
            found[entry.path().filename().string()] = files::read_all(entry.path().string()).value_or("<unreadable>");
        return found;
    }
};

struct Writer {
    const char* name;
    const char* file;  // the writer's file in the data folder
    // Runs the writer against the data folder; returns what it printed.
    std::function<std::string(const std::string& data_dir)> run;
    bool reports_refusal = false;  // a failed write the user is told about
};

TEST_F(DataFolderLinks, NoWriterReachesThroughALinkedFolderOrFile) {
    const auto printed = [](const std::function<void()>& act) {
        ::testing::internal::CaptureStdout();
        act();
        return ::testing::internal::GetCapturedStdout();
    };
    const Writer writers[] = {
        {"configuration", "firewall_config.json",
         [&](const std::string&) {
             return printed([&] {
                 ConfigManager store(system_, registry_, protector_, protected_files_);
                 store.set_mode("strict");
             });
         },
         true},
        // The key of an earlier version, moved out of the data folder and deleted: a
        // link in its place is neither read nor deleted, and the run keeps to a stand-in.
        {"old key file", ".entropy.bin",
         [&](const std::string& dir) {
             fs::remove_all(folder_ / "ProgramData");  // not moved yet
             EXPECT_EQ(get_machine_bound_key(dir, protected_files_, protector_, system_),
                       crypto::sha256("::|varto-fallback-key|"));
             return std::string();
         }},
        {"crash log", "crash.log",
         [&](const std::string& dir) {
             EXPECT_FALSE(startup::append_crash_report(dir, "Boom\r\n"));
             return std::string();
         }},
        {"clean-exit flag written", "clean_exit.flag",
         [&](const std::string& dir) {
             EXPECT_FALSE(startup::write_clean_exit_flag(dir));
             return std::string();
         }},
        {"clean-exit flag removed", "clean_exit.flag",
         [&](const std::string& dir) {
             EXPECT_FALSE(startup::remove_clean_exit_flag(dir));
             return std::string();
         }},
        {"threat log", "security_events.log",
         [&](const std::string&) {
             defense()._write_tamper_evident_log(ThreatEvent{"2024-01-01 00:00:00", 7, "x.exe", "", "*:0", "HIGH",
                                                               "reason", ""});
             return std::string();
         }},
        {"diagnostics log", "varto.log",
         [&](const std::string& dir) {
             diagnostics::set_log_file(path_to_utf8(path_from_utf8(dir) / "varto.log"));
             return printed([] { diagnostics::print_line("[WARN] something"); });
         }},
    };
    struct Place {
        const char* name;
        bool folder_is_link;
    };
    for (const Place place : {Place{"data folder is a link", true}, Place{"file is a link", false}}) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(place.name) + ": " + writer.name);
            defense_.reset();
            fs::remove_all(data());
            fs::remove_all(elsewhere());
            fs::create_directories(elsewhere());
            write(victim(), "precious");
            bool linked = false;
            if (place.folder_is_link) {
                write(elsewhere() / writer.file, "theirs");  // the remove must not reach it either
                linked = link(data(), elsewhere());
            } else {
                fs::create_directories(data());
                linked = link(data() / writer.file, victim());
            }
            if (!linked) GTEST_SKIP() << "this system cannot make links";
            const auto before = far_end();
            system_.data = data().string();

            const std::string output = writer.run(data().string());
            EXPECT_EQ(far_end(), before);
            if (writer.reports_refusal) {
                EXPECT_NE(output.find("[ERROR] Failed to save configuration: "), std::string::npos) << output;
                EXPECT_NE(output.find("junction or symbolic link: refused"), std::string::npos) << output;
            }
        }
    }
}

}  // namespace
}  // namespace varto::testing
