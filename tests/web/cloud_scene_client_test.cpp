/*
 * Exercises CloudSceneClient against a local catalogue fixture that serves every source from one
 * base. It covers merged searches, listings and downloads chosen by identifier prefix,
 * cancellation and progress. It also covers certificate checks and the rules for service bases and
 * download addresses. Each Rig pairs a fixture with a client whose four service bases all point at
 * it and whose settings allow plain http on loopback. Rig::fail makes one path answer 500, and
 * Rig::list flattens a listing into name|format and size pairs while checking the success flag.
 * Request counts on the fixture server show which calls send nothing.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/catalogue_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/web/catalogue_test_support.h"
#include "web/cloud_scene_client.h"

using vantrel::networking::CloudFile;
using vantrel::networking::CloudItem;
using vantrel::test::CatalogueFixture;
using vantrel::test::HttpRequest;
using vantrel::test::HttpResponse;
using vantrel::test::ScopedEnv;
using vantrel::web_services::CloudSceneClient;
using vantrel::web_services::CsdbRelease;
using vantrel::web_services::HvscSong;
using vantrel::web_services::ServiceBases;

namespace {

struct Rig {
    CatalogueFixture fixture;
    CloudSceneClient client{vantrel::test::all_at(fixture.base()), vantrel::test::loopback_settings()};

    // Overrides the fixture's handler for path so that source answers with status 500.
    void fail(const std::string& path) {
        fixture.set(path, [](const HttpRequest&) { return HttpResponse::text("down", 500); });
    }
    // Returns name|format paired with size for each file; the expectation ties the call's result
    // to expect_ok and names the id when it differs.
    std::vector<std::pair<std::string, uint64_t>> list(const std::string& id, bool expect_ok,
                                                       std::string* error = nullptr) {
        std::vector<CloudFile> files;
        EXPECT_EQ(client.fetch_item_metadata(id, &files, error), expect_ok) << id;
        std::vector<std::pair<std::string, uint64_t>> out;
        for (const auto& f : files) out.emplace_back(f.name + "|" + f.format, f.size);
        return out;
    }
};

}  // namespace

TEST(CloudSceneClient, SearchMergesTheSourcesInOrder) {
    Rig rig;
    std::vector<CloudItem> items;
    ASSERT_TRUE(rig.client.search_games("x", &items, nullptr));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& i : items) got.emplace_back(i.identifier, i.title);
    // Archive results come first, then CSDb, then the SID collection, each source in the fixture's
    // own order.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"archive:giana_sisters", "[Game] Giana Sisters"},
                       {"archive:paradroid_1985", "[Game] Paradroid"},
                       {"csdb:1001", "[C64 Demo] Edge of Disgrace by Booze Design (2008)"},
                       {"csdb:1002", "[Scene] Paradroid Redux"},
                       {std::string("hvsc:") + CatalogueFixture::kSidPath, "[SID Music] Commando - Rob Hubbard"},
                   }));
}

TEST(CloudSceneClient, SearchSucceedsWhenAnySourceAnswers) {
    Rig rig;
    rig.fail("/advancedsearch.php");
    rig.fail("/webservice/");
    rig.fixture.set("/api/hvsc.php", [](const HttpRequest&) { return HttpResponse::text(R"({"results":[]})"); });
    // The stale entry shows that a successful search replaces the output instead of appending to
    // it.
    std::vector<CloudItem> items = {{"stale", "stale"}};
    std::string error;
    EXPECT_TRUE(rig.client.search_games("x", &items, &error));
    EXPECT_TRUE(items.empty());
    // One source answering with no results is enough for success, and the failures of the other
    // sources leave the error string untouched.
    EXPECT_EQ(error, "");  // the failed sources' texts are dropped

    rig.fail("/api/hvsc.php");
    // With every source failed, an empty error string receives a generic message.
    EXPECT_FALSE(rig.client.search_games("x", &items, &error));
    EXPECT_EQ(error, "No results found across cloud sources");
    error = "earlier text";
    EXPECT_FALSE(rig.client.search_games("x", &items, &error));
    // An error string that already holds text keeps it when every source fails.
    EXPECT_EQ(error, "earlier text");
    EXPECT_FALSE(rig.client.search_games("x", nullptr, &error));
    EXPECT_EQ(error, "Null output vector");
}

TEST(CloudSceneClient, Titles) {
    CsdbRelease r;
    r.name = "X";
    // With no type, year or group, a CSDb title is the name under a generic tag.
    EXPECT_EQ(vantrel::web_services::csdb_item_title(r), "[Scene] X");
    r.type = "C64 Demo";
    r.released_by = "Y";
    r.year = 1990;
    // The type replaces the generic tag, and the group and year are appended when set.
    EXPECT_EQ(vantrel::web_services::csdb_item_title(r), "[C64 Demo] X by Y (1990)");
    HvscSong song;
    song.title = "T";
    EXPECT_EQ(vantrel::web_services::hvsc_item_title(song), "[SID Music] T");
}

TEST(CloudSceneClient, ListingsFollowThePrefix) {
    Rig rig;
    const std::vector<std::pair<std::string, uint64_t>> giana = {
        {"giana.prg|C64 Program", CatalogueFixture::prg().size()}, {"GIANA.D64|Disk Image", 174848}};
    EXPECT_EQ(rig.list("archive:giana_sisters", true), giana);
    // An id without a prefix is treated as an Internet Archive identifier.
    EXPECT_EQ(rig.list("giana_sisters", true), giana);
    EXPECT_EQ(rig.list("csdb:1001", true),
              (std::vector<std::pair<std::string, uint64_t>>{{"eod.prg|prg", 0}, {"eod.d64|d64", 0}}));
    // Snapshot of the request count; the listings and failures below must add no requests.
    const size_t requests = rig.fixture.server().request_count();

    // An hvsc: listing is the file name taken from the path with format sid.
    EXPECT_EQ(rig.list("hvsc:MUSICIANS/A/Artist/Tune.sid", true),
              (std::vector<std::pair<std::string, uint64_t>>{{"Tune.sid|sid", 0}}));
    // An ra: listing is a fixed achievements.json entry.
    EXPECT_EQ(rig.list("ra:12345", true),
              (std::vector<std::pair<std::string, uint64_t>>{{"achievements.json|json", 0}}));
    // Release ids are decimal digits only and fit 32 bits.
    for (const std::string rest : {"abc", "12x", " 12", "", "99999999999", "-1"}) {
        // Each of these fails the CSDb id check: letters, trailing junk, a leading space, nothing,
        // a value above 4294967295 and a sign.
        std::string error;
        rig.list("csdb:" + rest, false, &error);
        EXPECT_EQ(error, "Invalid CSDb release ID: " + rest);
    }
    // Prefixes are case-sensitive: this goes whole to the Internet Archive.
    std::string error;
    // The upper-case prefix is not recognised, so the whole string is checked as an archive
    // identifier and refused.
    rig.list("ARCHIVE:giana_sisters", false, &error);
    EXPECT_EQ(error, "Invalid Internet Archive identifier: ARCHIVE:giana_sisters");
    // None of the calls since the snapshot reached the server.
    EXPECT_EQ(rig.fixture.server().request_count(), requests);
}

TEST(CloudSceneClient, DownloadsFollowThePrefix) {
    Rig rig;
    struct Case {
        std::string id;
        std::string file;
        bool ok;
        std::string result;  // the bytes, or the error text
    };
    const Case cases[] = {
        {"archive:giana_sisters", "giana.prg", true, CatalogueFixture::prg()},
        {"giana_sisters", "giana.prg", true, CatalogueFixture::prg()},
        // Whichever file was chosen, CSDb serves the release's download page.
        {"csdb:1001", "eod.d64", true, CatalogueFixture::prg()},
        {"csdb:1001", rig.fixture.base() + "/release/download.php?id=1001", false, "Download address not allowed"},
        {"csdb:1001", "https://evil.example/x.prg", false, "Download address not allowed"},
        {"csdb:1001/../x", "a", false, "Invalid CSDb release ID: 1001/../x"},
        {std::string("hvsc:") + CatalogueFixture::kSidPath, "ignored", true, CatalogueFixture::sid()},
        {"ra:12345", "achievements.json", false, "Invalid Internet Archive identifier: ra:12345"},
    };
    // A file name that is a full address is refused for CSDb ids, even one at the fixture's own
    // base. A CSDb id with path characters fails the id check, and an hvsc: download ignores the
    // file name. An ra: id falls through to the archive identifier check, so it cannot be
    // downloaded although it can be listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + c.file);
        std::string data, error;
        EXPECT_EQ(rig.client.download_file(c.id, c.file, &data, &error), c.ok);
        EXPECT_EQ(c.ok ? data : error, c.result);
    }
    // The ra: case sent nothing, so the last request is the SID download, fetched under
    // /download/C64Music on the collection base.
    EXPECT_EQ(rig.fixture.server().requests().back().target, std::string("/download/C64Music") +
                                                                 CatalogueFixture::kSidPath);
}

TEST(CloudSceneClient, CancelStopsTheRequestsInFlightOnly) {
    Rig rig;
    // Cancelling with nothing in flight leaves no pending cancel behind.
    rig.client.cancel_async();  // nothing in flight: later requests are not affected

    std::string data, error;
    // Cancels from another thread once 8 KiB of the endless file has streamed, so the cancel hits
    // a transfer in progress.
    std::thread canceller([&] {
        rig.fixture.server().wait_for_streamed(8 * 1024, std::chrono::seconds(5));
        rig.client.cancel_async();
    });
    EXPECT_FALSE(rig.client.download_file("archive:giana_sisters", CatalogueFixture::kEndlessName, &data, &error));
    canceller.join();
    EXPECT_EQ(error, "Request cancelled by user");
    // A cancelled download leaves progress at 0.
    EXPECT_EQ(rig.client.get_async_progress(), 0);

    ASSERT_TRUE(rig.client.download_file("archive:giana_sisters", "giana.prg", &data, &error));
    EXPECT_EQ(data, CatalogueFixture::prg());
    EXPECT_EQ(rig.client.get_async_progress(), 100);  // left by the finished download
}

TEST(CloudSceneClient, VerifiedHttpsAndAllowedFullAddresses) {
    vantrel::test::TempDir dir;
    const auto certificates = vantrel::test::make_test_certificates(dir.path());
    ASSERT_TRUE(certificates) << "the openssl program is needed (scripts/deps)";
    CatalogueFixture secure(vantrel::test::HttpFixtureServer::Tls{certificates->certificate_file,
                                                                   certificates->key_file});
    ServiceBases bases = vantrel::test::all_at(secure.base());
    const std::string sid_address = secure.base() + "/download/C64Music" + CatalogueFixture::kSidPath;
    std::string data, error;
    {
        // With VANTREL_CA_FILE naming the test CA, Settings::from_environment trusts the fixture's
        // certificate.
        const ScopedEnv ca("VANTREL_CA_FILE", certificates->ca_file);
        const CloudSceneClient trusting(bases, vantrel::networking::http::Settings::from_environment());
        // An hvsc: id may carry a full address, accepted here because it lies under the collection
        // base.
        ASSERT_TRUE(trusting.download_file("hvsc:" + sid_address, "x", &data, &error)) << error;
        EXPECT_EQ(data, CatalogueFixture::sid());
    }
    // With the variable unset the system store is used, which rejects the fixture's certificate
    // with curl's peer verification error.
    const ScopedEnv no_ca("VANTREL_CA_FILE", std::nullopt);
    const CloudSceneClient system_store(bases, vantrel::networking::http::Settings::from_environment());
    EXPECT_FALSE(system_store.download_file("archive:giana_sisters", "giana.prg", &data, &error));
    EXPECT_EQ(error, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
}

TEST(ServiceBases, EnvironmentAndAddresses) {
    using vantrel::web_services::normalize_service_base;
    // Normalising lower-cases the scheme and drops a trailing slash.
    EXPECT_EQ(normalize_service_base("HTTP://127.0.0.1:8080/"), "http://127.0.0.1:8080");
    EXPECT_EQ(normalize_service_base("https://csdb.dk"), "https://csdb.dk");
    // Rejected: other schemes, an empty host, a path, user info, an empty port, a port above
    // 65535, a query and a missing scheme.
    for (const char* bad : {"ftp://x", "https://", "https://a/b", "https://u@h", "https://h:", "https://h:123456",
                            "https://h?x", "csdb.dk"}) {
        EXPECT_FALSE(normalize_service_base(bad)) << bad;
    }

    const ScopedEnv archive("VANTREL_CATALOGUE_ARCHIVE", "http://127.0.0.1:1234");
    // A value that is not an address is ignored, so the default base stays, as it does for an
    // unset variable.
    const ScopedEnv csdb("VANTREL_CATALOGUE_CSDB", "not an address");
    const ScopedEnv search("VANTREL_CATALOGUE_SID_SEARCH", std::nullopt);
    const ScopedEnv collection("VANTREL_CATALOGUE_SID_COLLECTION", "https://mirror.example:8443");
    const ServiceBases bases = ServiceBases::from_environment();
    EXPECT_EQ(bases.archive, "http://127.0.0.1:1234");
    EXPECT_EQ(bases.csdb, ServiceBases{}.csdb);
    EXPECT_EQ(bases.sid_search, ServiceBases{}.sid_search);
    EXPECT_EQ(bases.sid_collection, "https://mirror.example:8443");

    using vantrel::web_services::download_address_allowed;
    // The scheme and host are matched without regard to case, and each allowed base is tried in
    // turn.
    EXPECT_TRUE(download_address_allowed("https://csdb.dk/release/x.prg", {"https://csdb.dk"}));
    EXPECT_TRUE(download_address_allowed("HTTPS://CSDB.DK/x", {"http://other", "https://csdb.dk"}));
    // A different scheme, a host that only begins with the allowed host, user info before @ and an
    // address with no path beyond the base are all refused.
    EXPECT_FALSE(download_address_allowed("http://csdb.dk/x", {"https://csdb.dk"}));
    EXPECT_FALSE(download_address_allowed("https://csdb.dk.evil/x", {"https://csdb.dk"}));
    EXPECT_FALSE(download_address_allowed("https://csdb.dk@evil/x", {"https://csdb.dk"}));
    EXPECT_FALSE(download_address_allowed("https://csdb.dk", {"https://csdb.dk"}));
}
