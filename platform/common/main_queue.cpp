/*
 * Keeps posted jobs in a vector, each stamped with a due time from the injected clock and a rising
 * sequence number, all under one mutex. runPending moves the due entries out under the lock and
 * runs them after releasing it, so a job may post again without deadlock; waitForJob sleeps on the
 * condition variable that every post notifies.
 */
#include "platform/common/main_queue.h"

#include <algorithm>

namespace vantrel {

MainQueue::MainQueue() : MainQueue([] { return std::chrono::steady_clock::now(); }) {}

MainQueue::MainQueue(Clock clock) : clock_(std::move(clock)) {}

MainQueue& MainQueue::shared() {
    // Never destroyed: background work may still post to it at exit.
    static MainQueue* queue = new MainQueue();
    return *queue;
}

// Due at the clock's reading when posted, so it sorts behind earlier posts that are already due.
void MainQueue::post(Job job) { postAfter(std::chrono::nanoseconds(0), std::move(job)); }

void MainQueue::postAfter(std::chrono::nanoseconds delay, Job job) {
    const auto due = clock_() + delay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({due, next_sequence_++, std::move(job)});
    }
    posted_.notify_all();
}

bool MainQueue::has_due_job_locked(std::chrono::steady_clock::time_point now) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.due <= now; });
}

size_t MainQueue::runPending() {
    std::vector<Entry> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = clock_();
        // Not-yet-due entries stay in front in their order; the due ones gather at the tail, which
        // is moved out and erased. A job due exactly now counts as due.
        auto split = std::stable_partition(entries_.begin(), entries_.end(),
                                           [&](const Entry& e) { return e.due > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(entries_.end()));
        entries_.erase(split, entries_.end());
    }
    // By due time, then sequence: A posted at t=0 with a 5 ms delay and B posted at t=1 ms with
    // none, both run at t=10 ms, B (due 1) before A (due 5).
    std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    });
    for (Entry& e : due) e.job();
    return due.size();
}

bool MainQueue::waitForJob(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A post that is not yet due wakes the wait, but the predicate sends it back to sleep until
    // the timeout.
    return posted_.wait_for(lock, timeout, [&] { return has_due_job_locked(clock_()); });
}

}  // namespace vantrel
