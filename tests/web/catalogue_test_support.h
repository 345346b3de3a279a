#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/dispatch_queue.h"
#include "platform/common/main_queue.h"
#include "web/http_client.h"
#include "web/service_bases.h"

namespace vantrel::test {

// Client settings for a service on a loopback http address.
inline networking::http::Settings loopback_settings() {
    networking::http::Settings s;
    s.allow_plain_http = true;
    return s;
}

inline std::shared_ptr<networking::http::Client> loopback_client() {
    return std::make_shared<networking::http::Client>(loopback_settings());
}

// Every service at one base.
inline web_services::ServiceBases all_at(const std::string& base) { return {base, base, base, base}; }

// Runs the main queue's jobs on this thread until `done` holds (false when
// it has not after `limit`).
inline bool pump_until(MainQueue& queue, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        queue.waitForJob(std::chrono::milliseconds(10));
        queue.runPending();
    }
    return true;
}

// A dispatch queue that holds its jobs until the test runs them.
class HeldQueue final : public IDispatchQueue {
public:
    void async(Job job) override { jobs.push_back(std::move(job)); }
    void run_all() {
        auto now = std::move(jobs);
        jobs.clear();
        for (auto& job : now) job();
    }
    std::vector<Job> jobs;
};

}  // namespace vantrel::test
