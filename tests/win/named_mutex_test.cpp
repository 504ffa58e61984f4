#include <gtest/gtest.h>
#include <windows.h>

#include "platform/mutex.h"
#include "platform/win32/win32_handle.h"
#include "platform/win32/win32_text.h"
#include "started_program.h"
#include "win_test_support.h"

namespace varto {
namespace {

TEST(NamedMutexTest, SecondCreateReportsTheExistingMutex) {
    const std::string name = test::unique_name("VartoTestMutex");
    bool existed = true;
    auto first = NamedMutex::create(name, MutexOwnership::Owned, existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);

    auto second = NamedMutex::create(name, MutexOwnership::Owned, existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_TRUE(first->release());
}

TEST(NamedMutexTest, OpeningAMissingNameGivesNull) {
    EXPECT_EQ(NamedMutex::open_for_wait(test::unique_name("VartoTestNoSuchMutex")), nullptr);
}

TEST(NamedMutexTest, UnownedCreateCanBeTakenByWaiting) {
    const std::string name = test::unique_name("VartoTestMutex");
    bool existed = true;
    auto mutex = NamedMutex::create(name, MutexOwnership::NotOwned, existed);
    ASSERT_NE(mutex, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(mutex->wait(0), WaitResult::Signaled);
    EXPECT_TRUE(mutex->release());
    // Released once per acquisition: a second release is refused.
    EXPECT_FALSE(mutex->release());
}

// Another process (the hold_mutex helper) owns the mutex; what a waiter here sees
// depends on how that process lets go of it.
class MutexHolder {
public:
    explicit MutexHolder(const std::string& mode)
        : mutex_name_(test::unique_name("VartoTestHeld")),
          ready_name_(test::unique_name("VartoTestReady")),
          go_name_(test::unique_name("VartoTestGo")),
          ready_(::CreateEventW(nullptr, TRUE, FALSE, win32::wide(ready_name_).c_str())),
          go_(::CreateEventW(nullptr, TRUE, FALSE, win32::wide(go_name_).c_str())),
          process_(test::helper_path("hold_mutex.exe"), "\"" + test::helper_path("hold_mutex.exe") + "\" " +
                                                            mutex_name_ + " " + ready_name_ + " " + go_name_ + " " + mode) {}
    // True once the child owns the mutex (or false when it ended first).
    bool wait_until_owned() {
        HANDLE handles[] = {ready_.get(), process_.handle()};
        return process_.started() && ::WaitForMultipleObjects(2, handles, FALSE, 30000) == WAIT_OBJECT_0;
    }
    void let_go() { ::SetEvent(go_.get()); }
    void kill() { process_.kill(9); }
    DWORD wait_for_exit() {
        DWORD code = STILL_ACTIVE;
        if (::WaitForSingleObject(process_.handle(), 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process_.handle(), &code);
        return code;
    }
    const std::string& mutex_name() const { return mutex_name_; }

private:
    std::string mutex_name_, ready_name_, go_name_;
    win32::UniqueHandle ready_, go_;
    test::StartedProgram process_;
};

TEST(NamedMutexTest, HeldByAnotherProcessTimesOutThenIsSignaledOnRelease) {
    MutexHolder holder("release");
    ASSERT_TRUE(holder.wait_until_owned());
    auto mutex = NamedMutex::open_for_wait(holder.mutex_name());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->wait(0), WaitResult::TimedOut);
    holder.let_go();
    EXPECT_EQ(mutex->wait(30000), WaitResult::Signaled);
    EXPECT_EQ(holder.wait_for_exit(), 0u);
}

struct AbandonCase {
    const char* what;
    const char* mode;
    bool kill;
};

class MutexAbandoned : public ::testing::TestWithParam<AbandonCase> {};

// The watchdog learns that the main program is gone this way, whether it crashed,
// was killed, or ended without releasing.
TEST_P(MutexAbandoned, WaiterSeesAbandonedWhenTheOwnerEndsWithoutRelease) {
    MutexHolder holder(GetParam().mode);
    ASSERT_TRUE(holder.wait_until_owned());
    auto mutex = NamedMutex::open_for_wait(holder.mutex_name());
    ASSERT_NE(mutex, nullptr);
    if (GetParam().kill) {
        holder.kill();
    } else {
        holder.let_go();
    }
    EXPECT_EQ(mutex->wait(30000), WaitResult::Abandoned);
    EXPECT_EQ(holder.wait_for_exit(), GetParam().kill ? 9u : 0u);
    // Abandoned still hands ownership over.
    EXPECT_TRUE(mutex->release());
}

INSTANTIATE_TEST_SUITE_P(Owner, MutexAbandoned,
                         ::testing::Values(AbandonCase{"killed", "hold", true}, AbandonCase{"ended", "exit", false}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace varto
