#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ui/model/worker_threads.h"

namespace varto::ui {
namespace {

// The owner's end must wait: a task still running uses the owner's hooks.
TEST(WorkerThreads, TheEndWaitsForRunningTasksAndAFailingTaskEndsOnlyItself) {
    std::atomic<int> finished{0};
    {
        WorkerThreads workers;
        ASSERT_TRUE(workers.start([] { throw std::runtime_error("netsh did not start"); }));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(workers.start([&finished] {
                // Long enough that an end that does not wait comes first.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ++finished;
            }));
        }
    }
    EXPECT_EQ(finished.load(), 3);
}

}  // namespace
}  // namespace varto::ui
