#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::networking {

// One search hit.
struct CloudItem {
    std::string identifier;
    std::string title;
};

// One downloadable file of an item; size 0 where the catalogue gives none.
struct CloudFile {
    std::string name;
    std::string format;
    uint64_t size = 0;
};

// The cancel flag a transfer watches and the percentage it writes; either
// may be absent.
struct RequestSignals {
    std::atomic<bool>* cancel = nullptr;
    std::atomic<int32_t>* progress = nullptr;
};

// The base of every catalogue client: the three catalogue operations (the
// base versions fail), and cancellation and progress of the requests in
// flight. Texts are UTF-8 byte strings as the services deliver them; outputs
// are pointers because the operations define what a missing one does.
class Networking {
public:
    Networking();
    virtual ~Networking();
    Networking(const Networking&) = delete;
    Networking& operator=(const Networking&) = delete;

    virtual bool search_games(const std::string& query, std::vector<CloudItem>* out, std::string* error) const;
    virtual bool fetch_item_metadata(const std::string& identifier, std::vector<CloudFile>* out,
                                     std::string* error) const;
    virtual bool download_file(const std::string& identifier, const std::string& file_name, std::string* data,
                               std::string* error) const;

    // libcurl's process-wide set-up, once, from any thread.
    static void ensure_init();

    // Raises the cancel flag of every request in flight on this client and
    // sets the progress to 0. Requests started afterwards run normally.
    void cancel_async();
    // The percentage of the newest request in flight; with none, the last
    // value that cancel_async or a finished request left.
    int32_t get_async_progress() const;

protected:
    // One catalogue operation in flight: its own cancel flag and progress
    // counter, lowered and 0 when it starts, known to cancel_async and
    // get_async_progress until it ends.
    class Request {
    public:
        explicit Request(const Networking& owner);
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;
        RequestSignals signals() { return {&token_.cancel, &token_.progress}; }

    private:
        friend class Networking;
        struct Token {
            std::atomic<bool> cancel{false};
            std::atomic<int32_t> progress{0};
        };
        const Networking& owner_;
        Token token_;
    };

private:
    mutable std::mutex mutex_;
    mutable std::list<Request::Token*> in_flight_;
    mutable std::atomic<int32_t> progress_{0};
};

}  // namespace vantrel::networking
