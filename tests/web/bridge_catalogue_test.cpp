/*
 * Checks how the emulator bridge runs catalogue searches, file listings and downloads away from
 * the caller and hands each result back through the main queue. A Rig builds the bridge over a
 * fake platform core and installs a cloud environment. That environment's client factory counts
 * the clients it makes and either hands over a ScriptedClient or builds a real CloudSceneClient.
 * Tests move results to the test thread with pump_until, and swap in HeldQueue dispatch queues to
 * see which jobs the bridge starts. ScriptedClient's mutex and condition variable let a test hold
 * a download inside the client and release it later.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/apple/emulator_bridge.h"
#include "tests/platform/fake_platform_core.h"
#include "tests/support/catalogue_fixture.h"
#include "tests/web/catalogue_test_support.h"
#include "web/cloud_scene_client.h"
#include "web/networking.h"

using vantrel::MainQueue;
using vantrel::networking::CloudItem;
using vantrel::networking::Networking;
using vantrel::test::CatalogueFixture;
using vantrel::test::HeldQueue;
using vantrel::test::pump_until;

namespace {

// A catalogue client whose answers the test decides; a download can be held
// until the test lets it end.
class ScriptedClient final : public Networking {
public:
    // When false, both operations copy error_text to the error output and report failure instead
    // of handing out items or bytes.
    bool ok = true;
    std::string error_text;
    std::vector<CloudItem> items;
    std::string bytes;
    // Stored into the request's progress signal as soon as a download begins, so the bridge's
    // poller can read it while the download is held.
    int32_t progress_report = 0;
    // With hold set, download_file blocks after signalling entry until release() is called;
    // without it the download returns at once.
    bool hold = false;

    bool search_games(const std::string&, std::vector<CloudItem>* out, std::string* error) const override {
        if (!ok) *error = error_text;
        else *out = items;
        return ok;
    }
    bool download_file(const std::string&, const std::string&, std::string* data, std::string* error) const override {
        Request request(*this);
        // Progress goes through the Request's signals, which is where the bridge's poller reads
        // it; the held-download test sees the 42 stored here.
        request.signals().progress->store(progress_report);
        std::unique_lock<std::mutex> lock(mutex_);
        // Entry is recorded and announced before any wait, so wait_until_entered returns even when
        // the download is held.
        entered_ = true;
        changed_.notify_all();
        // Blocks only while hold is set and release() has not come; released_ is never reset, so
        // later downloads on the same client pass straight through.
        changed_.wait(lock, [&] { return !hold || released_; });
        if (!ok) *error = error_text;
        else *data = bytes;
        return ok;
    }
    void wait_until_entered() const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Mutable so the const overrides can lock, wait and record entry; this one mutex guards both
    // entered_ and released_.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool entered_ = false;
    bool released_ = false;
};

struct Rig {
    explicit Rig(ScriptedClient* scripted = nullptr)
        : bridge(std::make_unique<vantrel::test::FakePlatformCore>()) {
        EmulatorBridge::CloudEnvironment environment;
        environment.main_queue = &main;
        // The factory wraps the scripted pointer in a unique_ptr, so the bridge owns the
        // ScriptedClient the test allocated with new; the test keeps its raw pointer only to
        // change the script.
        environment.make_client = [this, scripted]() -> std::unique_ptr<Networking> {
            ++clients_made;
            if (scripted) return std::unique_ptr<Networking>(scripted);
            return std::make_unique<vantrel::web_services::CloudSceneClient>();
        };
        bridge.setCloudEnvironment(std::move(environment));
    }

    MainQueue main;
    // Counts factory calls; the tests expect one client shared by every request of a bridge, and
    // none when nothing is started.
    int clients_made = 0;
    EmulatorBridge bridge;
};

struct ListResult {
    std::optional<nlohmann::json> results;
    std::optional<std::string> error;
    std::thread::id thread;
};

// Builds a completion that records its arguments and the calling thread into slot; slot must
// outlive the pump, and a null argument leaves the matching field empty.
EmulatorBridge::CloudListCompletion into(std::optional<ListResult>& slot) {
    return [&slot](const nlohmann::json* results, const std::string* error) {
        ListResult r;
        if (results) r.results = *results;
        if (error) r.error = *error;
        r.thread = std::this_thread::get_id();
        slot = r;
    };
}

}  // namespace

TEST(BridgeCatalogue, CallsWithoutCompletionStartNothing) {
    HeldQueue requests;
    Rig rig;
    // Replaces the environment so request jobs land in a HeldQueue; with no completion given, none
    // of these calls may queue a job or make a client.
    rig.bridge.setCloudEnvironment({nullptr, &requests, nullptr, nullptr});
    rig.bridge.cloudCancelCurrentOperation();
    rig.bridge.cloudSearchGamesWithQuery("x", nullptr);
    rig.bridge.cloudFetchFilesForIdentifier("x", nullptr);
    rig.bridge.cloudDownloadFileForIdentifier("x", "y", [](int32_t) {}, nullptr);
    EXPECT_TRUE(requests.jobs.empty());
    EXPECT_EQ(rig.clients_made, 0);
}

TEST(BridgeCatalogue, ResultsArriveOnTheMainQueue) {
    CatalogueFixture fixture;
    const vantrel::test::CatalogueEnvironment services(fixture.base());
    Rig rig;

    std::optional<ListResult> search, files, failure;
    rig.bridge.cloudSearchGamesWithQuery("giana", into(search));
    rig.bridge.cloudFetchFilesForIdentifier("archive:giana_sisters", into(files));
    // A non-numeric CSDb release number fails inside the client, so this completion gets only an
    // error.
    rig.bridge.cloudFetchFilesForIdentifier("csdb:abc", into(failure));
    std::optional<std::vector<uint8_t>> data;
    // The progress callback may be null; the bytes arrive as a vector holding the fixture's
    // program file.
    rig.bridge.cloudDownloadFileForIdentifier("archive:giana_sisters", CatalogueFixture::kGianaPrgName, nullptr,
                                              [&](const std::vector<uint8_t>* bytes, const std::string* error) {
                                                  EXPECT_EQ(error, nullptr);
                                                  if (bytes) data = *bytes;
                                              });
    ASSERT_TRUE(pump_until(rig.main, [&] { return search && files && failure && data; }));
    // All four requests shared one client.
    EXPECT_EQ(rig.clients_made, 1);

    // Completions run on the thread that pumps the main queue, here the test thread.
    EXPECT_EQ(search->thread, std::this_thread::get_id());
    EXPECT_FALSE(search->error);
    ASSERT_EQ(search->results->size(), 5u);
    EXPECT_EQ((*search->results)[0], (nlohmann::json{{"identifier", "archive:giana_sisters"},
                                                      {"title", "[Game] Giana Sisters"}}));
    ASSERT_TRUE(files->results);
    EXPECT_EQ(*files->results, (nlohmann::json::array({
                                   {{"name", "giana.prg"}, {"format", "C64 Program"},
                                    {"size", CatalogueFixture::prg().size()}},
                                   {{"name", "GIANA.D64"}, {"format", "Disk Image"}, {"size", 174848u}},
                               })));
    // File sizes are stored as unsigned JSON numbers.
    EXPECT_TRUE((*files->results)[1]["size"].is_number_unsigned());
    EXPECT_FALSE(failure->results);
    EXPECT_EQ(failure->error, "Invalid CSDb release ID: abc");
    const std::string prg = CatalogueFixture::prg();
    EXPECT_EQ(*data, std::vector<uint8_t>(prg.begin(), prg.end()));
}

TEST(BridgeCatalogue, EmptyResultsAreAnArrayAndErrorsAreReadableText) {
    auto* scripted = new ScriptedClient;
    Rig rig(scripted);
    std::optional<ListResult> empty, failed;
    // An empty result still reaches the completion as an empty JSON array, not as a missing value.
    rig.bridge.cloudSearchGamesWithQuery("", into(empty));
    ASSERT_TRUE(pump_until(rig.main, [&] { return empty.has_value(); }));
    ASSERT_TRUE(empty->results);
    EXPECT_TRUE(empty->results->is_array());
    EXPECT_TRUE(empty->results->empty());

    scripted->ok = false;
    // An error holding a byte that is not valid text comes back with that byte replaced.
    scripted->error_text = "bad \xFF text";
    rig.bridge.cloudSearchGamesWithQuery("", into(failed));
    ASSERT_TRUE(pump_until(rig.main, [&] { return failed.has_value(); }));
    EXPECT_EQ(failed->error, "bad \xEF\xBF\xBD text");
    std::optional<ListResult> silent;
    // An empty error text is replaced by a generic message.
    scripted->error_text.clear();
    rig.bridge.cloudSearchGamesWithQuery("", into(silent));
    ASSERT_TRUE(pump_until(rig.main, [&] { return silent.has_value(); }));
    EXPECT_EQ(silent->error, "Catalogue request failed");
}

TEST(BridgeCatalogue, DownloadProgressIsPolledUntilTheDownloadReturns) {
    auto* scripted = new ScriptedClient;
    scripted->hold = true;
    scripted->progress_report = 42;
    scripted->bytes = "abc";
    Rig rig(scripted);
    std::vector<int32_t> reports;
    bool done = false;
    rig.bridge.cloudDownloadFileForIdentifier(
        "id", "name", [&](int32_t percent) { reports.push_back(percent); },
        [&](const std::vector<uint8_t>* bytes, const std::string*) { done = bytes && bytes->size() == 3; });
    // Waiting for entry makes sure the progress value is stored before the pump starts looking for
    // it.
    scripted->wait_until_entered();
    // The first look may come before the download has reported anything.
    ASSERT_TRUE(pump_until(rig.main, [&] { return !reports.empty() && reports.back() == 42; }));
    // Every report is either the initial zero or the scripted value; nothing else may be posted
    // while the download is held.
    for (int32_t r : reports) EXPECT_TRUE(r == 0 || r == 42) << r;
    // Only after release can the download return and the completion run.
    scripted->release();
    ASSERT_TRUE(pump_until(rig.main, [&] { return done; }));
}

TEST(BridgeCatalogue, DownloadEndingBeforeThePollerLooksPostsNoProgress) {
    auto* scripted = new ScriptedClient;
    scripted->progress_report = 50;
    HeldQueue pollers;
    Rig rig(scripted);
    // The third field routes the progress poller into a HeldQueue, so the download can finish
    // before the poller ever runs.
    rig.bridge.setCloudEnvironment({nullptr, nullptr, &pollers, nullptr});
    int reports = 0;
    bool done = false;
    rig.bridge.cloudDownloadFileForIdentifier(
        "id", "name", [&](int32_t) { ++reports; },
        [&](const std::vector<uint8_t>* bytes, const std::string*) { done = bytes != nullptr; });
    ASSERT_TRUE(pump_until(rig.main, [&] { return done; }));
    // Exactly one poller job was queued for the download.
    ASSERT_EQ(pollers.jobs.size(), 1u);
    pollers.run_all();  // its first look finds the download finished
    // Runs anything the poller might have posted; no report may appear although the client stored
    // 50.
    rig.main.runPending();
    EXPECT_EQ(reports, 0);
}

TEST(BridgeCatalogue, DestroyingTheBridgeStopsItsRequests) {
    CatalogueFixture fixture;
    const vantrel::test::CatalogueEnvironment services(fixture.base());
    auto rig = std::make_unique<Rig>();
    // The endless file keeps streaming until stopped, so the download is still in flight when the
    // bridge is destroyed.
    rig->bridge.cloudDownloadFileForIdentifier("archive:giana_sisters", CatalogueFixture::kEndlessName,
                                               [](int32_t) {}, [](const std::vector<uint8_t>*, const std::string*) {});
    ASSERT_TRUE(fixture.server().wait_for_streamed(8 * 1024, std::chrono::seconds(5)));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the rig destroys the bridge, which must stop the running download instead of
    // waiting for it; two seconds bounds that.
    rig.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
