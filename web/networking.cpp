/*
 * Implements the base catalogue client: operations that fail without output, a one-time libcurl
 * set-up, and a mutex-guarded list of the requests in flight. Each Request adds its token on
 * construction and on destruction removes it and copies its last percentage into progress_. This
 * lets get_async_progress report the newest live request, or otherwise the last finished one.
 */
#include "web/networking.h"

#include <curl/curl.h>

#include <algorithm>

namespace vantrel::networking {

// Every client construction runs this, so libcurl is set up before any request handle exists.
Networking::Networking() { ensure_init(); }

Networking::~Networking() = default;

// The base operations leave every output, the error text included, untouched.
bool Networking::search_games(const std::string&, std::vector<CloudItem>*, std::string*) const { return false; }

bool Networking::fetch_item_metadata(const std::string&, std::vector<CloudFile>*, std::string*) const {
    return false;
}

bool Networking::download_file(const std::string&, const std::string&, std::string*, std::string*) const {
    return false;
}

void Networking::ensure_init() {
    // Never released: requests may still run on other threads at exit.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void Networking::cancel_async() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& token : in_flight_) token->cancel.store(true, std::memory_order_release);
    // Live tokens keep their own progress, and get_async_progress reads those while any request
    // runs.
    progress_.store(0, std::memory_order_release);
}

int32_t Networking::get_async_progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!in_flight_.empty()) return in_flight_.back()->progress.load(std::memory_order_acquire);
    return progress_.load(std::memory_order_acquire);
}

Networking::Request::Request(const Networking& owner) : owner_(owner) {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.in_flight_.push_back(&token_);
}

Networking::Request::~Request() {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    auto& list = owner_.in_flight_;
    // The token is always found, since the constructor added it under the same mutex.
    list.erase(std::find(list.begin(), list.end(), &token_));
    // Stored under the lock, so a reader that later finds the list empty sees this request's final
    // percentage.
    owner_.progress_.store(token_.progress.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace vantrel::networking
