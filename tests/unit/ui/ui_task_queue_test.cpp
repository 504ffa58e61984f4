#include "ui/model/ui_task_queue.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varto::ui {
namespace {

// Counts how many copies of a closure's captured state are still alive.
struct Tracker {
    explicit Tracker(std::shared_ptr<int> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<int> alive_;
};

TEST(UiTaskQueue, RunsTasksInOrderAndOnlyOnce) {
    UiTaskQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push([&ran, i] { ran.push_back(i); }));
    EXPECT_EQ(queue.run_pending(), 3u);
    EXPECT_EQ(queue.run_pending(), 0u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(UiTaskQueue, TaskQueuedByATaskWaitsForTheNextRun) {
    UiTaskQueue queue;
    std::vector<std::string> ran;
    ASSERT_TRUE(queue.push([&] {
        ran.push_back("outer");
        ASSERT_TRUE(queue.push([&] { ran.push_back("inner"); }));
    }));
    EXPECT_EQ(queue.run_pending(), 1u);
    EXPECT_EQ(ran, std::vector<std::string>{"outer"});
    EXPECT_EQ(queue.run_pending(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

TEST(UiTaskQueue, AFailingTaskDoesNotStopTheOthers) {
    UiTaskQueue queue;
    int ran = 0;
    ASSERT_TRUE(queue.push([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(queue.push([&] { ++ran; }));
    EXPECT_EQ(queue.run_pending(), 2u);
    EXPECT_EQ(ran, 1);
}

TEST(UiTaskQueue, WithdrawnTaskIsFreedAndNeverRuns) {
    UiTaskQueue queue;
    auto alive = std::make_shared<int>(0);
    bool ran = false;
    auto ticket = queue.push([t = Tracker(alive), &ran] { ran = true; });
    ASSERT_TRUE(ticket);
    EXPECT_EQ(alive.use_count(), 2);
    EXPECT_TRUE(queue.withdraw(*ticket));
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_FALSE(queue.withdraw(*ticket));
    queue.run_pending();
    EXPECT_FALSE(ran);
}

TEST(UiTaskQueue, CloseDropsQueuedTasksAndRefusesNewOnes) {
    UiTaskQueue queue;
    auto alive = std::make_shared<int>(0);
    bool ran = false;
    ASSERT_TRUE(queue.push([t = Tracker(alive), &ran] { ran = true; }));
    EXPECT_EQ(queue.close(), 1u);
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_TRUE(queue.is_closed());

    EXPECT_FALSE(queue.push([t = Tracker(alive), &ran] { ran = true; }));
    EXPECT_EQ(alive.use_count(), 1) << "a refused task must be freed, not kept";
    EXPECT_EQ(queue.run_pending(), 0u);
    EXPECT_FALSE(ran);
}

TEST(UiTaskQueue, PushesFromManyThreadsAllArrive) {
    UiTaskQueue queue;
    int ran = 0;  // touched only by run_pending on this thread
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) ASSERT_TRUE(queue.push([&] { ++ran; }));
        });
    }
    std::size_t total = 0;
    while (total < 1000) total += queue.run_pending();  // ends: all 1000 pushes succeed
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(ran, 1000);
}

}  // namespace
}  // namespace varto::ui
