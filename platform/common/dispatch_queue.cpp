/*
 * Runs each job on its own std::thread and keeps a shared Worker record per thread, which the
 * thread marks done under the mutex once its job returns. Each async call joins the threads
 * already marked done; the destructor takes the list out under the lock and joins outside it,
 * because a finishing thread needs that lock.
 */
#include "platform/common/dispatch_queue.h"

namespace vantrel {

ThreadDispatchQueue::~ThreadDispatchQueue() {
    std::list<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w->thread.join();
}

void ThreadDispatchQueue::async(Job job) {
    auto worker = std::make_shared<Worker>();
    std::list<std::shared_ptr<Worker>> finished;
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads that have ended are joined here, so the list stays short.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done) {
            finished.push_back(*it);
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    // A worker marked done set the flag under this same lock and then released it, so joining here
    // while holding the lock waits only for its return.
    for (auto& w : finished) w->thread.join();
    workers_.push_back(worker);
    // Started while the lock is held, so even a job that ends at once blocks on the lock before
    // setting done; the lambda's own shared_ptr keeps the Worker alive after the list drops it.
    worker->thread = std::thread([this, worker, job = std::move(job)] {
        job();
        std::lock_guard<std::mutex> done_lock(mutex_);
        worker->done = true;
    });
}

}  // namespace vantrel
