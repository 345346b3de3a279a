#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrel {

// A place to run blocking work off the main thread.
class IDispatchQueue {
public:
    using Job = std::function<void()>;
    virtual ~IDispatchQueue() = default;
    // Starts the job and returns at once.
    virtual void async(Job job) = 0;
};

// Every job on a thread of its own, side by side; destroying the queue waits
// for the jobs still running, so their owner must first make them end.
class ThreadDispatchQueue final : public IDispatchQueue {
public:
    ThreadDispatchQueue() = default;
    ~ThreadDispatchQueue() override;
    ThreadDispatchQueue(const ThreadDispatchQueue&) = delete;
    ThreadDispatchQueue& operator=(const ThreadDispatchQueue&) = delete;

    void async(Job job) override;

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    std::mutex mutex_;
    std::list<std::shared_ptr<Worker>> workers_;
};

}  // namespace vantrel
