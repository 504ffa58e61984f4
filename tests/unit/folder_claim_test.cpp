// The choice of a folder of ours among folders anyone may have made first.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/folder_claim.h"

namespace varto {
namespace {

// A program-data folder held in memory: who made each folder, and the records.
class FakeFolderFacts : public FolderFacts {
public:
    enum class Kind { Ours, Theirs, Link, File };

    Made create(const std::string& path, std::string& error) override {
        created_calls.push_back(path);
        if (fail_creation) {
            error = "cannot create " + path + ": access denied";
            return Made::Failed;
        }
        if (things.count(path)) return Made::Exists;
        things[path] = Kind::Ours;
        return Made::Created;
    }
    bool is_ours(const std::string& path) override {
        const auto it = things.find(path);
        return it != things.end() && it->second == Kind::Ours && !descriptors_lost;
    }
    bool is_plain_folder(const std::string& path) override {
        const auto it = things.find(path);
        return it != things.end() && (it->second == Kind::Ours || it->second == Kind::Theirs);
    }
    std::optional<std::string> recorded(const std::string& wanted) override {
        const auto it = records.find(wanted);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
    void record(const std::string& wanted, const std::string& made) override { records[wanted] = made; }
    std::string random_name() override { return names.empty() ? std::string() : names[next_name++ % names.size()]; }

    std::map<std::string, Kind> things;
    std::map<std::string, std::string> records;
    std::vector<std::string> names = {"1f2e3d4c5b6a7988"};
    std::size_t next_name = 0;
    bool fail_creation = false;
    // As under Wine: a folder reads back with a descriptor made up by the system.
    bool descriptors_lost = false;
    std::vector<std::string> created_calls;
};

const std::string WANTED = "C:\\ProgramData\\VartoFirewall";
const std::string RANDOM = WANTED + ".1f2e3d4c5b6a7988";
const std::string ALERT = "[SECURITY ALERT] " + WANTED + " was not made by this program; using " + RANDOM +
                          " in its place\n";

struct ClaimCase {
    const char* name;
    std::function<void(FakeFolderFacts&)> prepare;
    std::optional<std::string> path;
    std::string printed;
    std::string recorded;  // what the record for WANTED names afterwards ("" for none)
};

class ClaimFolder : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimFolder, OursOnlyWhenOurCallMadeItOrNobodyElseCould) {
    const ClaimCase& c = GetParam();
    FakeFolderFacts facts;
    c.prepare(facts);
    ::testing::internal::CaptureStdout();
    const FolderResult result = claim_folder(facts, WANTED);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(result.path, c.path) << result.error;
    EXPECT_EQ(facts.recorded(WANTED).value_or(""), c.recorded);
    if (!c.path) {
        EXPECT_FALSE(result.error.empty());
    }
}

using Kind = FakeFolderFacts::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimFolder,
    ::testing::Values(
        ClaimCase{"nothing_there_our_call_creates_it", [](FakeFolderFacts&) {}, WANTED, "", WANTED},
        ClaimCase{"made_by_someone_else_a_fresh_random_folder", [](FakeFolderFacts& f) { f.things[WANTED] = Kind::Theirs; },
                  RANDOM, ALERT, RANDOM},
        ClaimCase{"a_link_in_its_place_is_someone_elses", [](FakeFolderFacts& f) { f.things[WANTED] = Kind::Link; },
                  RANDOM, ALERT, RANDOM},
        ClaimCase{"a_file_in_its_place_is_someone_elses", [](FakeFolderFacts& f) { f.things[WANTED] = Kind::File; },
                  RANDOM, ALERT, RANDOM},
        ClaimCase{"owner_and_access_list_ours", [](FakeFolderFacts& f) { f.things[WANTED] = Kind::Ours; }, WANTED, "",
                  WANTED},
        // Where the system keeps no descriptors, the record of our own call tells.
        ClaimCase{"made_by_an_earlier_run_that_recorded_it",
                  [](FakeFolderFacts& f) {
                      f.things[WANTED] = Kind::Ours;
                      f.descriptors_lost = true;
                      f.records[WANTED] = WANTED;
                  },
                  WANTED, "", WANTED},
        ClaimCase{"the_random_folder_of_an_earlier_run_is_used_again",
                  [](FakeFolderFacts& f) {
                      f.things[WANTED] = Kind::Theirs;
                      f.things[WANTED + ".0000000000000001"] = Kind::Ours;
                      f.records[WANTED] = WANTED + ".0000000000000001";
                  },
                  WANTED + ".0000000000000001", "", WANTED + ".0000000000000001"},
        ClaimCase{"a_recorded_folder_now_a_link_is_not_used",
                  [](FakeFolderFacts& f) {
                      f.things[WANTED] = Kind::Theirs;
                      f.things[WANTED + ".0000000000000001"] = Kind::Link;
                      f.records[WANTED] = WANTED + ".0000000000000001";
                  },
                  RANDOM, ALERT, RANDOM},
        ClaimCase{"a_random_name_taken_already_is_passed_over",
                  [](FakeFolderFacts& f) {
                      f.things[WANTED] = Kind::Theirs;
                      f.names = {"aaaaaaaaaaaaaaaa", "1f2e3d4c5b6a7988"};
                      f.things[WANTED + ".aaaaaaaaaaaaaaaa"] = Kind::Theirs;
                  },
                  RANDOM, ALERT, RANDOM},
        ClaimCase{"no_random_name_to_be_had", [](FakeFolderFacts& f) {
                      f.things[WANTED] = Kind::Theirs;
                      f.names.clear();
                  },
                  std::nullopt, "", ""},
        ClaimCase{"creation_fails", [](FakeFolderFacts& f) { f.fail_creation = true; }, std::nullopt, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varto
