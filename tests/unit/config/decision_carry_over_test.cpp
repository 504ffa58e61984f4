/*
 * Pins down when a verdict stored for one program path is taken over for another path, as when a
 * program moves to a new version folder. A table of cases runs through a single loop: each case
 * supplies the stored decisions, and its own containers answer the signer and existence lookups
 * handed to carried_decision. The whole result is compared, so the old path, the signer and the
 * verdict must all match. The last test fixes the sentence made from such a result.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/decision_carry_over.h"

namespace varto {
namespace {

constexpr const char* OLD = "C:\\Apps\\Tool\\2.0\\tool.exe";
constexpr const char* NEW = "C:\\Apps\\Tool\\2.1\\tool.exe";

TEST(DecisionCarryOver, OnlySameNameSameSignerAndOldFileGoneOrBeside) {
    struct Case {
        const char* name;
        std::vector<StoredDecision> decisions;
        std::map<std::string, std::string> signers;  // valid signatures the cache knows
        std::set<std::string> existing;
        // Empty in the cases whose names say "asked": nothing is carried over.
        std::optional<CarriedDecision> carried;
    };
    const std::string signer = "Example Soft Ltd";
    const std::map<std::string, std::string> both_signed = {{OLD, signer}, {NEW, signer}};
    // In the stored-order case both 1.0 and 2.0 qualify but with opposite verdicts, so the
    // expected false proves that the entry stored first was taken.
    const Case cases[] = {
        {"same name and signer, old path gone: carried",
         {{OLD, true}}, both_signed, {NEW}, CarriedDecision{OLD, signer, true}},
        {"old file still there, in a sibling version folder: carried",
         {{OLD, false}}, both_signed, {OLD, NEW}, CarriedDecision{OLD, signer, false}},
        {"letter case of the name and folders does not matter",
         {{"c:\\apps\\tool\\2.0\\TOOL.EXE", true}}, {{"c:\\apps\\tool\\2.0\\TOOL.EXE", signer}, {NEW, signer}}, {NEW},
         CarriedDecision{"c:\\apps\\tool\\2.0\\TOOL.EXE", signer, true}},
        {"old file still there, elsewhere: asked",
         {{"D:\\Other\\tool.exe", true}}, {{"D:\\Other\\tool.exe", signer}, {NEW, signer}}, {"D:\\Other\\tool.exe", NEW},
         std::nullopt},
        {"old file still there in the same folder under another case: asked",
         {{"C:\\Apps\\Tool\\2.1\\TOOL.exe", true}}, both_signed, {"C:\\Apps\\Tool\\2.1\\TOOL.exe", NEW}, std::nullopt},
        {"another name: asked", {{"C:\\Apps\\Tool\\2.0\\tool2.exe", true}},
         {{"C:\\Apps\\Tool\\2.0\\tool2.exe", signer}, {NEW, signer}}, {NEW}, std::nullopt},
        {"another signer: asked", {{OLD, true}}, {{OLD, "Someone Else"}, {NEW, signer}}, {NEW}, std::nullopt},
        {"new file unsigned or its signature invalid: asked", {{OLD, true}}, {{OLD, signer}}, {NEW}, std::nullopt},
        {"old file's signer not known: asked", {{OLD, true}}, {{NEW, signer}}, {NEW}, std::nullopt},
        {"the first qualifying decision in stored order",
         {{"C:\\Apps\\Tool\\1.0\\tool.exe", false}, {OLD, true}},
         {{"C:\\Apps\\Tool\\1.0\\tool.exe", signer}, {OLD, signer}, {NEW, signer}}, {NEW},
         CarriedDecision{"C:\\Apps\\Tool\\1.0\\tool.exe", signer, false}},
        {"no decisions: asked", {}, both_signed, {NEW}, std::nullopt},
    };
    for (const Case& c : cases) {
        // All cases share one expectation, so a failure needs the case name to be traced back.
        SCOPED_TRACE(c.name);
        CarryOverFacts facts;
        // The lookup compares paths exactly as spelled, which is why the letter-case case repeats
        // its upper-case path in the signer map. A path not found counts as having no valid
        // signature.
        facts.valid_signer = [&](const std::string& path) -> std::optional<std::string> {
            const auto found = c.signers.find(path);
            if (found == c.signers.end()) return std::nullopt;
            return found->second;
        };
        facts.exists = [&](const std::string& path) { return c.existing.count(path) != 0; };
        EXPECT_EQ(carried_decision(NEW, c.decisions, facts), c.carried);
    }
}

TEST(DecisionCarryOver, TheAlertsLine) {
    // The new path comes first and the old one second, and the verdict true is worded as
    // "allowed".
    EXPECT_EQ(carried_decision_line(NEW, {OLD, "Example Soft Ltd", true}),
              "Decision carried over: C:\\Apps\\Tool\\2.1\\tool.exe allowed like C:\\Apps\\Tool\\2.0\\tool.exe (same "
              "signer \"Example Soft Ltd\").");
}

}  // namespace
}  // namespace varto
