// A threat analyser wired to fakes, with its log in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/defense/tamper_defense.h"
#include "defense_fakes.h"
#include "fakes/fake_data_protector.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_protected_files.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_service_status.h"
#include "fakes/fake_system_info.h"
#include "unit/own_temp_folder.h"

namespace varto::testing {

class DefenseTestBase : public ::testing::Test {
protected:
    DefenseTestBase() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = own_temp_folder(std::string("varto_defense_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(folder_);
        system_.data = (folder_ / "VartoFirewall").string();
        protected_files_.base = (folder_ / "ProgramData").string();
    }
    ~DefenseTestBase() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    AdvancedTamperDefense& defense() {
        if (!defense_) defense_ = std::make_unique<AdvancedTamperDefense>(services_);
        return *defense_;
    }

    FakeProcessRunner runner_;
    FakeSystemInfo system_;
    FakeRegistry registry_;
    FakeDataProtector protector_;
    FakeProtectedFiles protected_files_;
    FakeFileSource files_;
    FakeClock clock_;
    FileReputationEngine reputation_{runner_, system_, files_, clock_};
    FakeCommandLines command_lines_;
    FakeServiceStatus service_status_;
    DefenseServices services_{runner_,     system_,        registry_, protector_,     protected_files_,
                              reputation_, command_lines_, clock_,    service_status_};
    std::filesystem::path folder_;
    std::unique_ptr<AdvancedTamperDefense> defense_;
};

}  // namespace varto::testing
