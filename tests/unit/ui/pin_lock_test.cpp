/*
 * Checks the app's PIN lock from the stored record up to the settings flows. A record is a salt
 * and a derived key in hexadecimal with a colon between them, and the lock is on when both the
 * enabled flag and a record are present. Record handling, entry checks, dialog placement and
 * status texts are tested as plain functions. The flow tests run set_or_change_pin and disable_pin
 * against a real store with scripted answers, then compare prompts, messages and stored state; a
 * refused, cancelled or unsaved change must leave the lock as it was.
 */
#include "ui/model/pin_lock.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "../config/config_test_support.h"

namespace varto::ui {
namespace {

// The length has to be given: the first byte is zero, so a string made from the pointer alone
// would end there and be empty.
const std::string SALT(reinterpret_cast<const char*>("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"),
                       16);
// Worked out independently for the PIN "123456" with the salt 00 01 ... 0f.
const std::string RECORD_123456 =
    "000102030405060708090a0b0c0d0e0f:1027ef3a425da82480c622512a0ae49af16b27481c4fd0f029dc8bb65f58b063";

TEST(PinRecord, DerivedWithTheStoredSaltAndIterations) {
    // A fixed salt makes the result repeatable, so the whole record can be compared; records with
    // a fresh salt can be checked by shape and by verifying them.
    EXPECT_EQ(make_pin_record("123456", SALT), RECORD_123456);
}

TEST(PinRecord, FreshRecordsHaveTheirShapeAndANewSaltEachTime) {
    const auto first = new_pin_record("424242");
    const auto second = new_pin_record("424242");
    ASSERT_TRUE(first && second);
    for (const std::string& record : {*first, *second}) {
        // 16 salt bytes make 32 hexadecimal digits, the colon is one more and the 32-byte key
        // makes 64: 32 + 1 + 64 = 97.
        ASSERT_EQ(record.size(), 97u);
        EXPECT_EQ(record.find(':'), 32u);
        EXPECT_EQ(record.find_first_not_of("0123456789abcdef:"), std::string::npos) << record;
        EXPECT_TRUE(verify_pin_record(record, "424242"));
    }
    // The PIN is the same both times, so the difference has to come from the salt.
    EXPECT_NE(*first, *second);
}

TEST(PinRecord, VerificationRejectsAnythingButTheRightPin) {
    struct Case {
        std::string record, text;
        bool accepted;
    };
    // Position 33 is just past the 32 salt digits and the colon, so this is the key alone.
    const std::string key = RECORD_123456.substr(33);
    // Cutting at 32 drops the colon, cutting at 33 keeps it. The key cut to 62 digits is still
    // well-formed hexadecimal, 31 bytes that match the start of the right key, so it must be
    // refused for its length and not accepted as a matching prefix.
    const Case cases[] = {
        {RECORD_123456, "123456", true},
        {RECORD_123456, "123457", false},                                  // a changed digit
        {RECORD_123456, "", false},                                        // empty text
        {RECORD_123456, " 123456", false},                                 // not trimmed here
        {"", "123456", false},                                             // no record
        {RECORD_123456.substr(0, 32) + key, "123456", false},              // no ":"
        {"0g0102030405060708090a0b0c0d0e0f:" + key, "123456", false},      // bad hexadecimal salt
        {RECORD_123456.substr(0, 33) + key.substr(1), "123456", false},    // odd-length key
        {RECORD_123456.substr(0, 33) + key.substr(0, 62), "123456", false},  // shortened key
        // Either letter case is hexadecimal.
        {"000102030405060708090A0B0C0D0E0F:" + key, "123456", true},
    };
    for (const Case& c : cases) EXPECT_EQ(verify_pin_record(c.record, c.text), c.accepted) << c.record << " / " << c.text;
}

TEST(PinLockState, TheGateNeedsTheFlagAndARecord) {
    struct Case {
        const char* json;
        bool flag, on;
    };
    // The flag and the gate part ways in the second case alone: the flag is set but the record is
    // empty, so there is no PIN to ask for and the lock is off. A flag that is not a JSON boolean,
    // such as "yes", counts as off, and so does a config that is not an object.
    const Case cases[] = {
        {R"({"app_password_enabled": true, "app_password_hash": "ab:cd"})", true, true},
        {R"({"app_password_enabled": true, "app_password_hash": ""})", true, false},
        {R"({"app_password_enabled": false, "app_password_hash": "ab:cd"})", false, false},
        {R"({"app_password_enabled": "yes", "app_password_hash": "ab:cd"})", false, false},
        {R"({})", false, false},
        {R"([])", false, false},
    };
    for (const Case& c : cases) {
        const ConfigMap data = ConfigMap::parse(c.json);
        EXPECT_EQ(pin_lock_flag(data), c.flag) << c.json;
        EXPECT_EQ(pin_lock_on(data), c.on) << c.json;
    }
}

TEST(PinEntry, FilterAndVerifyChecks) {
    struct Case {
        std::string text;
        bool typed_ok;      // the keystroke filter lets the entry hold this
        bool form_ok;       // Verify goes on to the derivation
    };
    // The filter sees the text after each keystroke, so it has to let unfinished entries such as
    // "" and "12345" through, while the form check wants exactly six digits. The Arabic-Indic
    // digits are digits in Unicode but are refused, since just 0 to 9 count.
    const Case cases[] = {
        {"", true, false},     {"1", true, false},       {"12345", true, false}, {"123456", true, true},
        {"1234567", false, false}, {"12a456", false, false}, {"12 456", false, false}, {"١٢٣٤٥٦", false, false},
        {"-12345", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pin_entry_accepts(c.text), c.typed_ok) << c.text;
        EXPECT_EQ(!pin_format_error(c.text).has_value(), c.form_ok) << c.text;
    }
    EXPECT_EQ(pin_format_error("12345").value_or(""), "PIN must be exactly 6 numeric digits.");
    EXPECT_EQ(pin_action_line("Switch Mode to ALLOW_ALL"), "Action: Switch Mode to ALLOW_ALL");
}

TEST(PinDialogPlacement, OverTheVisibleMainWindowElseOnTheScreen) {
    struct Case {
        // The box holds left, top, width and height, then whether the window is visible and, when
        // given, whether it is minimised.
        std::optional<WindowBox> main;
        Point expected;
    };
    // The position is the centre of the window or screen less 210 and 125. Over the main window
    // that is 100 + 430 - 210 = 320 and 50 + 300 - 125 = 225; on the 1280 by 800 screen it is 430
    // and 275. A width of 861 halves to 430 as well. The box at -500, -400 would give -560 and
    // -425, and each negative value is raised to 0.
    const Case cases[] = {
        {WindowBox{100, 50, 860, 600, true}, {100 + 430 - 210, 50 + 300 - 125}},
        {WindowBox{100, 50, 861, 601, true}, {100 + 430 - 210, 50 + 300 - 125}},  // integer halves
        {WindowBox{100, 50, 860, 600, false}, {1280 / 2 - 210, 800 / 2 - 125}},    // hidden: the screen
        {WindowBox{100, 50, 100, 600, true}, {1280 / 2 - 210, 800 / 2 - 125}},     // too narrow
        {std::nullopt, {1280 / 2 - 210, 800 / 2 - 125}},
        {WindowBox{-500, -400, 300, 200, true}, {0, 0}},                            // clamped
        // Minimised: parked off the screen, or anywhere; either way not over it.
        {WindowBox{-32000, -32000, 160, 28, true, true}, {1280 / 2 - 210, 800 / 2 - 125}},
        {WindowBox{100, 50, 860, 600, true, true}, {1280 / 2 - 210, 800 / 2 - 125}},
    };
    for (const Case& c : cases) EXPECT_EQ(pin_dialog_position(c.main, 1280, 800), c.expected);
    // The screen is smaller than the offsets need: 150 - 210 and 100 - 125 are both negative, so
    // both are raised to 0.
    EXPECT_EQ(pin_dialog_position(std::nullopt, 300, 200), (Point{0, 0}));
}

TEST(PinStatusLabel, TextsAndColours) {
    EXPECT_EQ(pin_status(true).text, "[ACTIVE] 6-Digit PIN Protection is ENABLED across all app actions.");
    EXPECT_EQ(pin_status(true).color, 0x16A34Au);
    EXPECT_EQ(pin_status(false).text,
              "[NOT SET] PIN protection is NOT configured. Create a 6-digit PIN below to activate app lock.");
    EXPECT_EQ(pin_status(false).color, 0xB45309u);
}

// The settings flows against a real store, with scripted answers to the prompts.
class PinFlowTest : public testing::ConfigTestBase {
protected:
    void SetUp() override {
        ConfigTestBase::SetUp();
        write_key_file();
        construct();
    }
    // The callbacks write into the fixture, so prompts, messages and statuses pile up over several
    // flows in one test; a test clears a list before it compares the next run alone.
    PinFlowUi ui() {
        PinFlowUi flow;
        flow.ask_masked = [this](std::string_view title, std::string_view prompt) -> std::optional<std::string> {
            asked.push_back(std::string(title) + " | " + std::string(prompt));
            // Running out of scripted answers acts like Cancel, so a flow that asks more than
            // expected ends instead of crashing on an empty queue.
            if (answers.empty()) return std::nullopt;
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
        flow.show_message = [this](MessageKind kind, std::string_view title, std::string_view text) {
            // Indexed by the value of MessageKind, so the names must stay in the order of that
            // enum.
            const char* names[] = {"info", "warning", "error"};
            messages.push_back(std::string(names[static_cast<int>(kind)]) + " " + std::string(title) + " | " +
                               std::string(text));
        };
        flow.show_status = [this](bool on) { statuses.push_back(on); };
        // Runs the step at once on the calling thread, so the flow's outcome is complete when the
        // call returns.
        flow.run_slow = [this](const std::function<void()>& step) {
            ++slow_steps;
            step();
        };
        return flow;
    }
    std::string record() const { return stored_pin_record(store_->snapshot()); }
    bool flag() const { return pin_lock_flag(store_->snapshot()); }
    // Writes the flag and the record straight into the store in one change, which leaves the
    // prompts, messages and statuses of the flow under test untouched.
    void lock_with(const std::string& pin) {
        store_->modify([&](ConfigMap& data) {
            data["app_password_enabled"] = true;
            data["app_password_hash"] = make_pin_record(pin, SALT);
        });
    }

    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> asked, messages;
    std::vector<bool> statuses;
    int slow_steps = 0;
};

TEST_F(PinFlowTest, SettingAPinWithTheLockOffAsksTwiceAndStoresASavedRecord) {
    answers = {"246810", "246810"};
    set_or_change_pin(*store_, ui());
    EXPECT_EQ(asked, (std::vector<std::string>{"Set 6-Digit PIN | Enter a 6-digit numeric PIN for App Lock:",
                                               "Confirm Password | Confirm new password:"}));
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "info PIN Configured | 6-Digit master PIN set successfully. Security lock is now ACTIVE "
                            "across all modes, rules, and sections."}));
    EXPECT_EQ(statuses, std::vector<bool>{true});
    EXPECT_TRUE(flag());
    EXPECT_TRUE(verify_pin_record(record(), "246810"));
    // With the lock off there is no current PIN to verify, so a single slow step is expected.
    EXPECT_EQ(slow_steps, 1);
    // Saved, not only held in memory.
    EXPECT_EQ(file_payload()["app_password_hash"], record());
    EXPECT_EQ(file_payload()["app_password_enabled"], true);
}

TEST_F(PinFlowTest, BadNewPinsAndMismatchesStoreNothing) {
    struct Case {
        std::deque<std::optional<std::string>> answers;
        std::string message;
    };
    const std::string invalid = "warning Invalid PIN | App PIN must be exactly 6 numeric digits (e.g. 123456).";
    const std::string mismatch = "error Mismatch | Passwords do not match.";
    // The badly formed PINs have one scripted answer. If the flow wrongly went on to the
    // confirmation, it would meet a Cancel there and report a mismatch instead of the invalid PIN,
    // so the message also proves where it stopped.
    const Case cases[] = {
        {{std::nullopt}, invalid},                  // Cancel at the new PIN
        {{""}, invalid},
        {{"12345"}, invalid},
        {{"1234567"}, invalid},
        {{" 123456"}, invalid},                     // not trimmed
        {{"12345a"}, invalid},
        {{"123456", std::nullopt}, mismatch},       // Cancel at the confirmation
        {{"123456", "123465"}, mismatch},
    };
    for (const Case& c : cases) {
        messages.clear();
        answers = c.answers;
        set_or_change_pin(*store_, ui());
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(flag());
        EXPECT_EQ(record(), "");
    }
    // Not cleared inside the loop, so this covers all the cases together.
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PinFlowTest, ChangingNeedsTheCurrentPinFirst) {
    lock_with("111111");
    const std::string old_record = record();

    // One answer is enough: a wrong current PIN must end the flow before a new one is asked for.
    answers = {"222222"};  // wrong current PIN
    set_or_change_pin(*store_, ui());
    EXPECT_EQ(messages, std::vector<std::string>{"error Wrong Password | Current password is incorrect."});
    EXPECT_EQ(record(), old_record);

    answers = {std::nullopt};  // Cancel at the current PIN ends quietly
    messages.clear();
    set_or_change_pin(*store_, ui());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(record(), old_record);

    // The answers are used in the order current PIN, new PIN, confirmation.
    answers = {"111111", "333333", "333333"};
    // Cleared so that front() is the first prompt of this run and not of the refused one above.
    asked.clear();
    set_or_change_pin(*store_, ui());
    EXPECT_EQ(asked.front(), "Current Password | Enter current password to verify:");
    EXPECT_TRUE(verify_pin_record(record(), "333333"));
    EXPECT_FALSE(verify_pin_record(record(), "111111"));
}

TEST_F(PinFlowTest, DisablingNeedsTheLockOnAndTheCurrentPin) {
    // With the lock off the flow must stop at the message, without asking for a PIN.
    disable_pin(*store_, ui());
    EXPECT_EQ(messages, std::vector<std::string>{"info Not Enabled | Password lock is not currently enabled."});
    EXPECT_TRUE(asked.empty());

    lock_with("111111");
    const std::string locked = record();
    messages.clear();
    answers = {"000000"};
    disable_pin(*store_, ui());
    EXPECT_EQ(messages, std::vector<std::string>{"error Wrong Password | Incorrect password."});
    EXPECT_EQ(record(), locked);

    messages.clear();
    answers = {std::nullopt};
    disable_pin(*store_, ui());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(flag());

    answers = {"111111"};
    disable_pin(*store_, ui());
    EXPECT_EQ(asked.back(), "Password Required | Enter current password to disable lock:");
    // The list was last cleared before the cancelled run, which added nothing, so this message
    // belongs to the successful run.
    EXPECT_EQ(messages, std::vector<std::string>{"info Disabled | Password lock disabled successfully."});
    // One entry for the whole test: the runs that were refused or cancelled must not touch the
    // status label.
    EXPECT_EQ(statuses, std::vector<bool>{false});
    EXPECT_FALSE(flag());
    EXPECT_EQ(record(), "");
    EXPECT_EQ(file_payload()["app_password_enabled"], false);
}

// A save that fails changes nothing, and the user is told so instead of "successfully".
TEST_F(PinFlowTest, ASaveThatFailsLeavesTheLockAsItWasAndSaysSo) {
    block_saves();
    answers = {"246810", "246810"};
    set_or_change_pin(*store_, ui());
    EXPECT_EQ(messages, std::vector<std::string>{
                            "error PIN Not Set | \u26A0 The PIN could not be saved; the lock was not changed."});
    // The state in memory must be unchanged as well; otherwise the lock would be on in this
    // session while the saved file knows nothing of it.
    EXPECT_FALSE(flag());
    EXPECT_EQ(record(), "");
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(pin_lock_on(store_->snapshot()));
}

TEST_F(PinFlowTest, ADisableThatCannotBeSavedKeepsTheLockOnAndSaysSo) {
    lock_with("111111");
    const std::string locked = record();
    // Blocked after lock_with(), so that the lock is in place before saves begin to fail.
    block_saves();
    answers = {"111111"};
    disable_pin(*store_, ui());
    EXPECT_EQ(messages, std::vector<std::string>{"error Not Disabled | \u26A0 The change could not be saved; the "
                                                 "password lock stays enabled."});
    EXPECT_TRUE(flag());
    EXPECT_EQ(record(), locked);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PinFlowTest, ARecordThatCannotBeReadKeepsTheLockOn) {
    store_->modify([](ConfigMap& data) {
        data["app_password_enabled"] = true;
        // Without a colon no PIN can match this record, yet it is not empty, so the lock counts as
        // on. Damage to the record must not become a way to switch the lock off.
        data["app_password_hash"] = "no separator here";
    });
    answers = {"123456"};
    disable_pin(*store_, ui());
    EXPECT_EQ(messages, std::vector<std::string>{"error Wrong Password | Incorrect password."});
    EXPECT_TRUE(flag());
}

}  // namespace
}  // namespace varto::ui
