// The bridge's catalogue operations: requests of the combined catalogue client
// on background threads, results and download progress on the main queue.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>

#include "platform/apple/emulator_bridge.h"
#include "platform/common/dispatch_queue.h"
#include "platform/common/main_queue.h"
#include "web/cloud_scene_client.h"

using vantrel::networking::CloudFile;
using vantrel::networking::CloudItem;
using vantrel::networking::Networking;

namespace {

// Each poll posts one percentage to the main queue and then waits up to this long, or less if the
// download finishes first, so a download of about one second yields about ten progress calls.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// For a failure whose text the user interface cannot show (not UTF-8, or none).
constexpr std::string_view kCatalogueFailure = "Catalogue request failed";

// Shared by a download and its progress poller, which may outlive each other.
struct PollerState {
    // Guards finished; the poller drops it while it reads the client's progress, so the download
    // thread can set finished without waiting on that read.
    std::mutex mutex;
    // Notified right after finished is set, so a waiting poller wakes at once instead of at the
    // end of its interval.
    std::condition_variable changed;
    // Set once by the download thread after download_file returns, and never reset; the poller's
    // loop and its wait both test it.
    bool finished = false;
};

}  // namespace

// Built once per bridge by cloud() and kept by shared_ptr; its queue and factory fields can be
// replaced through setCloudEnvironment.
struct EmulatorBridge::CloudCatalogue {
    // This relies on own_requests and own_pollers being declared after client: members are
    // destroyed in reverse order of declaration, so the queues go before the client.
    ~CloudCatalogue() {
        // Requests in flight end at once; the queues below then join them,
        // before the client they use is destroyed.
        if (Networking* c = client_ready.load(std::memory_order_acquire)) c->cancel_async();
    }

    // Called only by getCloudClient, and only while no client exists, so a replacement must be set
    // before the first request to take effect.
    std::function<std::unique_ptr<Networking>()> make_client = [] {
        return std::make_unique<vantrel::web_services::CloudSceneClient>();
    };
    // Not owned; it must outlive every result posted through it.
    vantrel::IMainQueue* main_queue = &vantrel::MainQueue::shared();
    std::unique_ptr<Networking> client;  // made under the bridge mutex
    // Published with release once the client exists, so cancel paths can read it without the
    // bridge mutex; it stays null until the first request, and then a cancel does nothing.
    std::atomic<Networking*> client_ready{nullptr};
    vantrel::ThreadDispatchQueue own_requests;
    vantrel::ThreadDispatchQueue own_pollers;
    // These pointers replace nothing they point at; replaced queues are not owned by the
    // catalogue.
    vantrel::IDispatchQueue* request_queue = &own_requests;
    vantrel::IDispatchQueue* progress_queue = &own_pollers;
};

// call_once makes the catalogue on first use from any thread, and later calls return the same one.
EmulatorBridge::CloudCatalogue& EmulatorBridge::cloud() {
    std::call_once(cloud_once_, [this] { cloud_ = std::make_shared<CloudCatalogue>(); });
    return *cloud_;
}

// Only fields the environment sets replace the defaults; the download reads main and progress
// queues when it is started, so a change does not reach a download already queued.
void EmulatorBridge::setCloudEnvironment(CloudEnvironment environment) {
    CloudCatalogue& c = cloud();
    if (environment.main_queue) c.main_queue = environment.main_queue;
    if (environment.request_queue) c.request_queue = environment.request_queue;
    if (environment.progress_queue) c.progress_queue = environment.progress_queue;
    if (environment.make_client) c.make_client = std::move(environment.make_client);
}

// The bridge mutex makes two requests racing on their background threads build one client between
// them; the raw pointer stays owned by the catalogue.
Networking* EmulatorBridge::getCloudClient() {
    CloudCatalogue& c = cloud();
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (!c.client) {
        c.client = c.make_client();
        c.client_ready.store(c.client.get(), std::memory_order_release);
    }
    return c.client.get();
}

namespace {

// A search or a listing: the client's records become an array of objects,
// in the client's order, delivered with the outcome on the main queue.
template <typename Record, typename Ask, typename ToJson>
void list_on_background(EmulatorBridge& bridge, vantrel::IDispatchQueue& requests, vantrel::IMainQueue& main,
                        Ask ask, ToJson to_json, EmulatorBridge::CloudListCompletion completion) {
    // The client call blocks on the request queue; records are turned into JSON there too, so only
    // finished results cross to the main queue.
    requests.async([&bridge, &main, ask, to_json, completion = std::move(completion)] {
        std::vector<Record> records;
        std::string error;
        const bool ok = ask(*bridge.getCloudClient(), records, error);
        nlohmann::json results = nlohmann::json::array();
        for (const Record& record : records) results.push_back(to_json(record));
        // On failure the completion gets no results and the error text, with kCatalogueFailure
        // where the client's text is empty or not UTF-8; on success it gets the array and no
        // error.
        main.post([ok, results = std::move(results), error = bridge_error_text(error, kCatalogueFailure),
                   completion] { ok ? completion(&results, nullptr) : completion(nullptr, &error); });
    });
}

}  // namespace

void EmulatorBridge::cloudSearchGamesWithQuery(const std::string& query, CloudListCompletion completion) {
    // Without a completion no request is queued at all.
    if (!completion) return;
    CloudCatalogue& c = cloud();
    list_on_background<CloudItem>(
        *this, *c.request_queue, *c.main_queue,
        [query](Networking& client, std::vector<CloudItem>& out, std::string& error) {
            // The query is captured by value because this call returns before the request runs.
            return client.search_games(query, &out, &error);
        },
        [](const CloudItem& item) { return nlohmann::json{{"identifier", item.identifier}, {"title", item.title}}; },
        std::move(completion));
}

void EmulatorBridge::cloudFetchFilesForIdentifier(const std::string& identifier, CloudListCompletion completion) {
    if (!completion) return;
    CloudCatalogue& c = cloud();
    list_on_background<CloudFile>(
        *this, *c.request_queue, *c.main_queue,
        [identifier](Networking& client, std::vector<CloudFile>& out, std::string& error) {
            return client.fetch_item_metadata(identifier, &out, &error);
        },
        [](const CloudFile& file) {
            // Each file becomes one object with its name, format and size.
            return nlohmann::json{{"name", file.name}, {"format", file.format}, {"size", file.size}};
        },
        std::move(completion));
}

void EmulatorBridge::cloudDownloadFileForIdentifier(const std::string& identifier, const std::string& filename,
                                                    CloudProgressHandler progress,
                                                    CloudDataCompletion completion) {
    // Without a completion nothing is downloaded, and no progress is reported either.
    if (!completion) return;
    CloudCatalogue& c = cloud();
    // The main and progress queues are read now, at the call, not when the request runs.
    c.request_queue->async([this, identifier, filename, progress = std::move(progress),
                            completion = std::move(completion), main = c.main_queue,
                            pollers = c.progress_queue] {
        Networking* client = getCloudClient();
        // Shared so the state survives whichever of the download and the poller ends last.
        auto poll = std::make_shared<PollerState>();
        if (progress) {
            // The poller reads the client only while the download has not
            // returned, and stops at its first look after that.
            pollers->async([poll, client, progress, main] {
                std::unique_lock<std::mutex> lock(poll->mutex);
                while (!poll->finished) {
                    lock.unlock();
                    // Read with the lock released: a progress read that blocks never holds up the
                    // download setting finished.
                    const int32_t percent = client->get_async_progress();
                    main->post([progress, percent] { progress(percent); });
                    lock.lock();
                    // The predicate ends the wait early once finished is set, and guards against
                    // spurious wakeups.
                    poll->changed.wait_for(lock, kProgressInterval, [&] { return poll->finished; });
                }
            });
        }
        std::string bytes;
        std::string error;
        const bool ok = client->download_file(identifier, filename, &bytes, &error);
        {
            // Set under the mutex and then notified, so a poller between its check and its wait
            // cannot miss the change.
            std::lock_guard<std::mutex> lock(poll->mutex);
            poll->finished = true;
        }
        poll->changed.notify_all();
        std::vector<uint8_t> data;
        // The bytes are copied out only on success; a failed download delivers no data, only the
        // error.
        if (ok) data.assign(bytes.begin(), bytes.end());
        // A percentage the poller read just before finished was set can still reach the main queue
        // after this completion.
        main->post([ok, data = std::move(data), error = bridge_error_text(error, kCatalogueFailure), completion] {
            ok ? completion(&data, nullptr) : completion(nullptr, &error);
        });
    });
}

void EmulatorBridge::cloudCancelCurrentOperation() {
    // The client is shared by search, listing and download, so this cancels whichever of them it
    // is running; before the first request there is nothing to cancel.
    if (Networking* client = cloud().client_ready.load(std::memory_order_acquire)) client->cancel_async();
}
