// Replies of the online catalogues, handed to their clients in place of what
// the service sent: Internet Archive search and item metadata, CSDb search
// and release details, the SID search. Each client then fetches what the
// reply offered first, and every address it asks for must lie on the
// service it belongs to. The first byte picks the request.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "support/catalogue_fixture.h"
#include "web/archive_org_client.h"
#include "web/cloud_scene_client.h"
#include "web/csdb_client.h"
#include "web/hvsc_client.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::web_services;
using vantrel::networking::CloudFile;
using vantrel::networking::CloudItem;
using vantrel::networking::http::BodyKind;
using vantrel::networking::http::Headers;
using vantrel::test::CatalogueFixture;

// Each client is built on one or two of these bases, and its ReplyingHttp allows exactly those, so
// any URL a reply steers a client to elsewhere is caught.
constexpr const char* kArchiveBase = "https://archive.fuzz.invalid";
constexpr const char* kCsdbBase = "https://csdb.fuzz.invalid";
constexpr const char* kSearchBase = "https://search.fuzz.invalid";
constexpr const char* kCollectionBase = "https://collection.fuzz.invalid";

// The selector byte modulo kRequests picks one of these; for example a selector of 7 gives 7 % 5 =
// 2, a CSDb search, and kHvscSearch is reached through the switch's default.
constexpr uint8_t kArchiveSearch = 0, kArchiveMetadata = 1, kCsdbSearch = 2, kCsdbDetails = 3, kHvscSearch = 4;
constexpr uint8_t kRequests = 5;
// Downloads tried of the songs a reply offers.
constexpr size_t kDownloads = 8;

// Answers the first request with the reply and every later one with a few
// bytes of a file; a request off the allowed services aborts.
class ReplyingHttp : public vantrel::networking::http::Client {
public:
    // The reply is what the first GET returns; allowed lists the bases a URL must start with.
    ReplyingHttp(std::string reply, std::vector<std::string> allowed)
        : reply_(std::move(reply)), allowed_(std::move(allowed)) {}

    // The URL is checked before any body is given. The first GET receives the whole reply, and
    // each later GET receives the same four fixed bytes, so follow-up downloads see a tiny file
    // instead of the reply again.
    bool perform_get(const std::string& url, const Headers&, std::string* body, std::string*,
                     std::atomic<bool>*, std::atomic<int32_t>*, int64_t*, BodyKind) const override {
        check(url);
        if (body) *body = answered_ ? std::string("\x01\x08\x00\x00", 4) : reply_;
        answered_ = true;
        return true;
    }
    // POSTs are checked the same way but always succeed with an empty body.
    bool perform_post(const std::string& url, const Headers&, const std::string&, std::string* body,
                      std::string*, std::atomic<bool>*, std::atomic<int32_t>*, int64_t*, BodyKind) const override {
        check(url);
        if (body) body->clear();
        return true;
    }

private:
    // Scheme and host compare in any case, as the web does.
    void check(const std::string& url) const {
        std::string lowered = url;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        for (const std::string& base : allowed_) {
            if (lowered.compare(0, base.size() + 1, base + "/") == 0) return;
        }
        // Aborting makes the fuzzer record the input as a crash, the same as a memory fault.
        std::fprintf(stderr, "vantrel-fuzz: a request off the catalogue's service: %s\n", url.c_str());
        std::abort();
    }

    std::string reply_;
    std::vector<std::string> allowed_;
    // Mutable because perform_get is const, yet it must remember that the reply has been handed
    // out.
    mutable bool answered_ = false;
};

// The Internet Archive client is its own HTTP client.
class ReplyingArchive : public ArchiveOrgClient {
public:
    // The client's own GETs are routed through http_, which allows only the archive base.
    explicit ReplyingArchive(std::string reply)
        : ArchiveOrgClient(kArchiveBase, {}), http_(std::move(reply), {kArchiveBase}) {}

    bool perform_get(const std::string& url, const Headers& headers, std::string* body, std::string* error,
                     std::atomic<bool>* cancel, std::atomic<int32_t>* progress, int64_t* code,
                     BodyKind kind) const override {
        return http_.perform_get(url, headers, body, error, cancel, progress, code, kind);
    }

private:
    ReplyingHttp http_;
};

// Returns false only when the first request fails; results of the later fetches are ignored, since
// what matters there is that their URLs pass the check.
bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string reply(reinterpret_cast<const char*>(in.data), in.size);
    std::string error;
    std::string file;
    switch (in.selector % kRequests) {
    case kArchiveSearch:
    case kArchiveMetadata: {
        ReplyingArchive archive(reply);
        // After a search, the first item's metadata is fetched, which gets the fixed four bytes
        // rather than the reply.
        if (in.selector % kRequests == kArchiveSearch) {
            std::vector<CloudItem> items;
            if (!archive.search_games("giana", &items, &error)) return false;
            for (const CloudItem& item : items) archive_item_title(item.title);
            std::vector<CloudFile> files;
            if (!items.empty()) archive.fetch_item_metadata(items.front().identifier, &files, &error);
            return true;
        }
        std::vector<CloudFile> files;
        if (!archive.fetch_item_metadata("giana_sisters", &files, &error)) return false;
        if (!files.empty()) archive.download_file("giana_sisters", files.front().name, &file, &error);
        return true;
    }
    case kCsdbSearch:
    case kCsdbDetails: {
        // The client shares ownership of its HTTP object, which lives as long as csdb in this
        // case.
        CsdbClient csdb(std::make_shared<ReplyingHttp>(reply, std::vector<std::string>{kCsdbBase}), kCsdbBase);
        std::vector<CsdbRelease> releases;
        if (in.selector % kRequests == kCsdbSearch) {
            if (!csdb.search_releases("edge", "demo", &releases, &error)) return false;
            for (const CsdbRelease& release : releases) csdb_item_title(release);
            return true;
        }
        CsdbRelease release;
        std::vector<CloudFile> files;
        if (!csdb.fetch_release_details(1001, &release, &files, &error)) return false;
        csdb_item_title(release);
        return true;
    }
    default: {
        // Both bases are allowed because searching and downloading go to different services.
        HvscClient hvsc(std::make_shared<ReplyingHttp>(reply, std::vector<std::string>{kSearchBase, kCollectionBase}),
                        kSearchBase, kCollectionBase);
        std::vector<HvscSong> songs;
        if (!hvsc.search_songs("commando", &songs, &error)) return false;
        for (const HvscSong& song : songs) hvsc_item_title(song);
        // At most kDownloads songs are fetched, so a reply listing thousands of songs still ends
        // quickly.
        for (size_t i = 0; i < songs.size() && i < kDownloads; ++i) hvsc.download_song(songs[i].path, &file, &error);
        return true;
    }
    }
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The first five seeds are the fixtures' own answers; the last two, wrong field types and HTML
// instead of JSON, are replies the clients refuse.
std::vector<Seed> seeds() {
    return {
        {"archive-search", with_selector(kArchiveSearch, bytes(CatalogueFixture::archive_search_answer()))},
        {"archive-metadata", with_selector(kArchiveMetadata, bytes(CatalogueFixture::archive_metadata_answer()))},
        {"csdb-search", with_selector(kCsdbSearch, bytes(CatalogueFixture::csdb_search_answer()))},
        {"csdb-details", with_selector(kCsdbDetails, bytes(CatalogueFixture::csdb_details_answer()))},
        {"hvsc-search", with_selector(kHvscSearch, bytes(CatalogueFixture::hvsc_search_answer()))},
        {"hvsc-search-lines", with_selector(kHvscSearch, bytes("/GAMES/A/Arkanoid.sid\nhttps://collection.fuzz.invalid/"
                                                              "x.sid\nhttps://elsewhere.invalid/y.sid\n"))},
        {"hvsc-search-array", with_selector(kHvscSearch, bytes(R"([{"fullname":"/DEMOS/a.sid","songs":2,"startsong":1}])"))},
        {"archive-search-wrong-types", with_selector(kArchiveSearch, bytes(R"({"response":{"docs":[{"identifier":5}]}})")),
         false},
        {"archive-metadata-not-json", with_selector(kArchiveMetadata, bytes("<html>busy</html>")), false},
    };
}

}  // namespace

// The macro defines a static TargetRegistration whose constructor adds this target to targets()
// during static initialisation.
VANTREL_FUZZ_TARGET(catalogue_reply, run, seeds);
