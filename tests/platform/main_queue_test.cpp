/*
 * Checks MainQueue. runPending runs every job that is due by the queue's clock and returns how
 * many ran, leaving later jobs queued. waitForJob blocks until a job is posted or its timeout
 * passes. The first test injects a clock it moves by hand; the second posts from worker threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/dispatch_queue.h"
#include "platform/common/main_queue.h"

using namespace std::chrono_literals;
using vantrel::MainQueue;

TEST(MainQueue, RunsDueJobsInOrderAndLeavesLaterOnesWaiting) {
    // The lambda reads now by reference, so advancing now moves the queue's clock.
    auto now = std::chrono::steady_clock::time_point{};
    MainQueue queue([&] { return now; });
    std::vector<std::string> ran;
    queue.postAfter(2s, [&] { ran.push_back("late"); });
    queue.post([&] { ran.push_back("first"); });
    queue.postAfter(1s, [&] { ran.push_back("soon"); });
    queue.post([&] {
        ran.push_back("second");
        queue.post([&] { ran.push_back("nested post"); });
    });

    // The job posted from inside "second" does not run in this call; it waits for the next one.
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    now += 2s;
    // At 2 s all three jobs are due, and "soon" runs before "late" though it was posted after it,
    // so due jobs run by due time.
    EXPECT_EQ(queue.runPending(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "nested post", "soon", "late"}));
    EXPECT_EQ(queue.runPending(), 0u);
}

TEST(MainQueue, JobsFromOtherThreadsWakeTheWaiter) {
    MainQueue queue;
    // With nothing posted, waitForJob returns false once the timeout passes.
    EXPECT_FALSE(queue.waitForJob(1ms));
    std::atomic<int> count{0};
    {
        vantrel::ThreadDispatchQueue workers;
        for (int i = 0; i < 8; ++i) workers.async([&] { queue.post([&] { ++count; }); });
    }  // the queue waits for its jobs
    EXPECT_TRUE(queue.waitForJob(1s));
    EXPECT_EQ(queue.runPending(), 8u);
    EXPECT_EQ(count.load(), 8);
}
