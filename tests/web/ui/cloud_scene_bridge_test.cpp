/*
 * Tests CloudSceneBridge, which turns catalogue JSON into items and files, maps failures to
 * CloudScene errors with a code per operation, and keeps a busy flag, an error text and a progress
 * value. Most tests drive the bridge through FakeCatalogue and answer each call by hand. The last
 * test wires the real EmulatorBridge catalogue to the fixture server and pumps the main queue
 * until results arrive. into keeps a result in an optional held by reference, so the optional must
 * outlive the operation.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <thread>

#include "platform/common/main_queue.h"
#include "tests/platform/fake_platform_core.h"
#include "tests/support/catalogue_fixture.h"
#include "tests/web/catalogue_test_support.h"
#include "tests/web/ui/fake_catalogue.h"
#include "web/ui/cloud_scene_bridge.h"

using nlohmann::json;
using vantrel::MainQueue;
using vantrel::app::CloudSceneBridge;
using vantrel::app::CloudSceneFile;
using vantrel::app::CloudSceneItem;
using vantrel::app::CloudSceneResult;
using vantrel::test::FakeCatalogue;
using vantrel::test::file_entry;
using vantrel::test::hit;

namespace {

struct Rig {
    FakeCatalogue catalogue;
    MainQueue main;
    // The bridge binds to catalogue and main, so those two are declared first and are built before
    // it.
    CloudSceneBridge model{catalogue, main};
};

template <typename T>
std::function<void(CloudSceneResult<T>)> into(std::optional<CloudSceneResult<T>>& slot) {
    return [&slot](CloudSceneResult<T> r) { slot = std::move(r); };
}

}  // namespace

TEST(CloudSceneBridge, SearchKeepsEntriesWithBothTexts) {
    Rig rig;
    std::optional<CloudSceneResult<std::vector<CloudSceneItem>>> result;
    rig.model.searchGames("  query ", into(result));
    // The query reaches the catalogue untouched, surrounding blanks included.
    EXPECT_EQ(rig.catalogue.searches, (std::vector<std::string>{"  query "}));
    EXPECT_TRUE(rig.model.isBusy());
    // Only objects whose identifier and title are both strings survive. Missing or numeric fields
    // drop the entry, extra keys are ignored, and the bare string is skipped.
    rig.catalogue.answer_search(json::array({json{{"identifier", "a"}}, json{{"title", "no id"}},
                                             json{{"identifier", "b"}, {"title", "B"}, {"other", 1}},
                                             json{{"identifier", 5}, {"title", "x"}}, json("text")}));
    ASSERT_TRUE(result && result->ok());
    ASSERT_EQ(result->value().size(), 1u);
    EXPECT_EQ(result->value()[0].id, "b");
    EXPECT_EQ(result->value()[0].title, "B");
    EXPECT_FALSE(rig.model.isBusy());
    EXPECT_FALSE(rig.model.errorMessage());
}

// The size must be a JSON number holding a whole value that fits int64_t. Text "10", 3.5 and the
// uint64 maximum are dropped, while 3.0 becomes 3. Names must be strings, but an empty format and
// a zero size pass.
TEST(CloudSceneBridge, FileEntriesNeedTextsAndAnExactWholeSize) {
    Rig rig;
    const json listing = json::array({
        file_entry("a.prg", "C64 Program", 174848),
        json{{"name", "no size"}, {"format", "x"}},
        json{{"name", "text size"}, {"format", "x"}, {"size", "10"}},
        json{{"name", "half"}, {"format", "x"}, {"size", 3.5}},
        json{{"name", "whole float"}, {"format", "x"}, {"size", 3.0}},
        file_entry("too big", "x", std::numeric_limits<uint64_t>::max()),
        json{{"name", 5}, {"format", "x"}, {"size", 1}},
        file_entry("b.d64", "", 0),
    });
    std::optional<CloudSceneResult<std::vector<CloudSceneFile>>> first, second;
    // Two fetches of one identifier, each answered in turn with the same listing.
    rig.model.fetchFiles("archive:x", into(first));
    rig.catalogue.answer_listing(listing);
    rig.model.fetchFiles("archive:x", into(second));
    rig.catalogue.answer_listing(listing);
    ASSERT_TRUE(first && second && first->ok() && second->ok());
    std::vector<std::pair<std::string, int64_t>> got;
    for (const auto& f : first->value()) got.emplace_back(f.name, f.size);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{{"a.prg", 174848}, {"whole float", 3}, {"b.d64", 0}}));
    // Each listing makes new identities for the same files.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(first->value()[i].name, second->value()[i].name);
        EXPECT_NE(first->value()[i].id, second->value()[i].id);
        // Ids are 36-character strings made fresh for every listing.
        EXPECT_EQ(first->value()[i].id.size(), 36u);
    }
}

TEST(CloudSceneBridge, FailuresCarryTheDomainCodeAndText) {
    Rig rig;
    std::optional<CloudSceneResult<std::vector<CloudSceneItem>>> search;
    std::optional<CloudSceneResult<std::vector<CloudSceneFile>>> listing;
    std::optional<CloudSceneResult<std::vector<uint8_t>>> download, nothing;

    rig.model.searchGames("q", into(search));
    // Codes here run 1 for search, 2 for listing, 3 for download and 4 for a download that ends
    // with neither bytes nor error.
    rig.catalogue.fail_search("");  // an empty text is still a failure
    rig.model.fetchFiles("id", into(listing));
    rig.catalogue.fail_listing("Invalid CSDb release ID: abc");
    rig.model.downloadFile("id", "f", into(download));
    rig.catalogue.fail_download("HTTP error 404");
    rig.model.downloadFile("id", "f", into(nothing));
    rig.catalogue.end_download_empty();

    struct Expect {
        // These references point into the optionals above, which outlive the loop.
        const vantrel::app::CloudSceneError& error;
        int64_t code;
        const char* text;
    };
    const Expect expects[] = {
        {search->error(), 1, ""},
        {listing->error(), 2, "Invalid CSDb release ID: abc"},
        {download->error(), 3, "HTTP error 404"},
        {nothing->error(), 4, "No data received"},
    };
    for (const Expect& e : expects) {
        EXPECT_EQ(e.error.domain, "CloudScene");
        EXPECT_EQ(e.error.code, e.code);
        EXPECT_EQ(e.error.localizedDescription, e.text);
    }
    // The error text is the last failure's, here the empty download's.
    EXPECT_EQ(rig.model.errorMessage(), "No data received");
    EXPECT_FALSE(rig.model.isBusy());

    // The next operation clears the text as it starts.
    rig.model.searchGames("q", nullptr);
    EXPECT_FALSE(rig.model.errorMessage());
}

TEST(CloudSceneBridge, BusyIsAFlagNotACount) {
    Rig rig;
    rig.model.searchGames("one", nullptr);
    rig.model.searchGames("two", nullptr);
    rig.catalogue.answer_search(json::array());
    // The first completion clears the flag whatever is still open.
    EXPECT_FALSE(rig.model.isBusy());  // although the second still runs
    rig.model.cancel();
    // Cancel forwards one call to the catalogue and clears the flag by itself, without waiting for
    // a completion.
    EXPECT_EQ(rig.catalogue.cancels, 1);
    EXPECT_FALSE(rig.model.isBusy());
    // Answering the still-open search after the cancel must also be harmless.
    rig.catalogue.answer_search(json::array());
}

TEST(CloudSceneBridge, ProgressReportsGoThroughTheMainQueue) {
    Rig rig;
    std::optional<CloudSceneResult<std::vector<uint8_t>>> done;
    rig.model.downloadFile("id", "f", into(done));
    auto report = rig.catalogue.progress_handlers.back();
    // Reports from the catalogue are posted to the main queue and reach progress() only when the
    // queue runs.
    report(30);
    EXPECT_EQ(rig.model.progress(), 0);
    rig.main.runPending();
    EXPECT_EQ(rig.model.progress(), 30);
    // 120 is above 100 and still kept, and a report queued before completion is applied after it.
    report(120);  // stored as it comes, after the completion
    rig.catalogue.answer_download("bytes");
    EXPECT_FALSE(rig.model.isBusy());
    rig.main.runPending();
    EXPECT_EQ(rig.model.progress(), 120);

    rig.model.downloadFile("id", "f", nullptr);
    // Starting a download resets progress to 0 at once.
    EXPECT_EQ(rig.model.progress(), 0);
}

TEST(CloudSceneBridge, CancelMidDownloadThenDownloadAgain) {
    vantrel::test::CatalogueFixture fixture;
    // Points the services at the fixture server for this scope.
    const vantrel::test::CatalogueEnvironment services(fixture.base());
    MainQueue main;
    EmulatorBridge bridge(std::make_unique<vantrel::test::FakePlatformCore>());
    // Only the main queue is given, and the three other slots stay null.
    bridge.setCloudEnvironment({&main, nullptr, nullptr, nullptr});
    vantrel::app::EmulatorBridgeCatalogue catalogue(bridge);
    CloudSceneBridge model(catalogue, main);

    std::optional<CloudSceneResult<std::vector<uint8_t>>> cancelled, again;
    // This file streams without end, so the download cannot finish before the cancel.
    model.downloadFile("archive:giana_sisters", vantrel::test::CatalogueFixture::kEndlessName, into(cancelled));
    // Waits until 8 KiB have gone out, so the cancel hits a transfer already in flight.
    ASSERT_TRUE(fixture.server().wait_for_streamed(8 * 1024, std::chrono::seconds(5)));
    model.cancel();
    ASSERT_TRUE(vantrel::test::pump_until(main, [&] { return cancelled.has_value(); }));
    ASSERT_FALSE(cancelled->ok());
    // A cancelled download fails with the download code 3 and the cancel text.
    EXPECT_EQ(cancelled->error().code, 3);
    EXPECT_EQ(model.errorMessage(), "Request cancelled by user");

    model.downloadFile("archive:giana_sisters", vantrel::test::CatalogueFixture::kGianaPrgName, into(again));
    ASSERT_TRUE(vantrel::test::pump_until(main, [&] { return again.has_value(); }));
    ASSERT_TRUE(again->ok());
    EXPECT_EQ(again->value().size(), vantrel::test::CatalogueFixture::prg().size());
    // A successful download after the cancel clears the earlier error text.
    EXPECT_FALSE(model.errorMessage());
}
