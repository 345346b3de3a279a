#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vantrel {

// Work for the main thread, posted from any thread: the user interface's
// objects are touched only there, so background work hands its results over
// through this queue.
class IMainQueue {
public:
    using Job = std::function<void()>;
    virtual ~IMainQueue() = default;
    // Runs the job on the main thread after the jobs posted before it.
    virtual void post(Job job) = 0;
    // Runs the job on the main thread once the delay has passed.
    virtual void postAfter(std::chrono::nanoseconds delay, Job job) = 0;
};

// The queue the main loop drains: jobs wait until runPending is called on the
// main thread. The clock is injectable so delayed jobs are tested without
// waiting.
class MainQueue final : public IMainQueue {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    MainQueue();
    explicit MainQueue(Clock clock);
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // The process's main queue, made on first use and never destroyed.
    static MainQueue& shared();

    void post(Job job) override;
    void postAfter(std::chrono::nanoseconds delay, Job job) override;

    // Runs every job that is due, in the order they fell due (posting order
    // among equals); jobs posted meanwhile wait for the next call. Returns
    // how many ran. Main thread only.
    size_t runPending();
    // Blocks until a job is posted or is due, or the timeout passes; true
    // when one is waiting. For loops that have nothing else to wait on.
    bool waitForJob(std::chrono::nanoseconds timeout);

private:
    struct Entry {
        std::chrono::steady_clock::time_point due;
        uint64_t sequence;
        Job job;
    };
    bool has_due_job_locked(std::chrono::steady_clock::time_point now) const;

    Clock clock_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<Entry> entries_;
    uint64_t next_sequence_ = 0;
};

}  // namespace vantrel
