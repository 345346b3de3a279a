/*
 * Tests HvscClient's reading of search answers and its checks on download paths and addresses,
 * plus StilParser's key normalisation and lookup, all against a local catalogue fixture serving
 * HTTP. Rig pairs the fixture with a client whose two base addresses both point at the fixture.
 * Rig::search installs a fixed body for the search endpoint and returns whatever songs the client
 * parsed from it. paths flattens a result to its paths so tests can compare membership and order
 * in one check.
 */
#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.h"
#include "tests/web/catalogue_test_support.h"
#include "web/hvsc_client.h"

using vantrel::test::CatalogueFixture;
using vantrel::test::HttpRequest;
using vantrel::test::HttpResponse;
using vantrel::web_services::HvscClient;
using vantrel::web_services::HvscSong;
using vantrel::web_services::StilEntry;
using vantrel::web_services::StilParser;

namespace {

struct Rig {
    CatalogueFixture fixture;
    // The fixture must be declared before the client: members initialise in declaration order, and
    // this initialiser already reads fixture.base().
    HvscClient client{vantrel::test::loopback_client(), fixture.base(), fixture.base()};

    std::vector<HvscSong> search(const std::string& answer) {
        // The handler captures the answer by value because it is called after search has returned
        // and its reference parameter is gone.
        fixture.set("/api/hvsc.php", [answer](const HttpRequest&) { return HttpResponse::text(answer); });
        std::vector<HvscSong> songs;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only compile in functions
        // returning void. A failed call is reported and an empty list is returned.
        EXPECT_TRUE(client.search_songs("q", &songs, nullptr));
        return songs;
    }
};

std::vector<std::string> paths(const std::vector<HvscSong>& songs) {
    std::vector<std::string> out;
    for (const auto& s : songs) out.push_back(s.path);
    return out;
}

}  // namespace

TEST(HvscClient, ResultsObjectAnswer) {
    Rig rig;
    std::vector<HvscSong> songs;
    ASSERT_TRUE(rig.client.search_songs("rob hubbard", &songs, nullptr));
    // The query's space travels percent-encoded as %20 in the request target.
    EXPECT_EQ(rig.fixture.server().requests().back().target, "/api/hvsc.php?search=rob%20hubbard");
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0].path, CatalogueFixture::kSidPath);
    EXPECT_EQ(songs[0].title, "Commando");
    EXPECT_EQ(songs[0].author, "Rob Hubbard");
    EXPECT_EQ(songs[0].copyright, "1985 Elite");
    EXPECT_EQ(songs[0].songs, 3);
    EXPECT_EQ(songs[0].start_song, 1);
    // The path goes in unchanged, its leading "/" too.
    EXPECT_EQ(songs[0].download_url, rig.fixture.base() + "/download/C64Music/" + CatalogueFixture::kSidPath);
}

// Per member of the array: a string fullname wins over file, and a non-string fullname falls back
// to path. Members without any path, and the bare 7, are dropped. Numbers of the wrong type fall
// back to defaults.
TEST(HvscClient, ArrayAnswerTakesMembersOfTheRightKind) {
    Rig rig;
    const auto songs = rig.search(
        R"([{"fullname":5,"path":"A/one.sid","name":"One","songs":3,"startsong":2},)"
        R"({"fullname":"B/two.sid","file":"ignored","songs":"4","startsong":2.9,"author":7},)"
        R"({"name":"no path"},)"
        R"({"file":"C/three.sid","songs":65537},7])");
    ASSERT_EQ(paths(songs), (std::vector<std::string>{"A/one.sid", "B/two.sid", "C/three.sid"}));
    EXPECT_EQ(songs[0].title, "One");
    EXPECT_EQ(songs[0].songs, 3);
    EXPECT_EQ(songs[0].start_song, 2);
    // A "4" given as text is ignored, which leaves the default of 1, while the startsong of 2.9
    // reads as 2.
    EXPECT_EQ(songs[1].songs, 1);
    EXPECT_EQ(songs[1].start_song, 2);
    EXPECT_EQ(songs[1].author, "");
    // 65537 is 65536 + 1, so only the 1 survives.
    EXPECT_EQ(songs[2].songs, 1);  // low 16 bits
}

TEST(HvscClient, UnreadableAnswersAreScannedLineByLine) {
    Rig rig;
    // A numeric title stops the object reading; the hit before it stays in
    // front of the lines' hits (here the one line of the answer itself).
    const std::string object = R"({"results":[{"path":"A/first.sid"},{"path":"B/x.sid","title":5}]})";
    auto songs = rig.search(object);
    ASSERT_EQ(paths(songs), (std::vector<std::string>{"A/first.sid", object}));

    // Only lines spelled with .sid or .SID are kept here, so README and mixed.Sid are dropped.
    // Lines split on "\n" alone, which leaves the "\r" in both path and title. The title is the
    // part after the last "/" or "\\".
    songs = rig.search("MUSICIANS/A/Artist/Tune.sid\r\nGAMES\\S\\Song.SID\nREADME\nmixed.Sid\nlast.sid");
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0].path, "MUSICIANS/A/Artist/Tune.sid\r");
    EXPECT_EQ(songs[0].title, "Tune.sid\r");
    EXPECT_EQ(songs[1].title, "Song.SID");
    EXPECT_EQ(songs[1].download_url, rig.fixture.base() + "/download/C64Music/GAMES\\S\\Song.SID");
    EXPECT_EQ(songs[2].title, "last.sid");

    // An answer with no usable hits is still a successful search with an empty list.
    EXPECT_TRUE(rig.search(R"({"results":"none"})").empty());
    EXPECT_TRUE(rig.search(R"("text")").empty());
}

TEST(HvscClient, DownloadsStayInsideTheCollection) {
    Rig rig;
    std::string data, error;
    // A leading "/" is accepted, and the path is appended to the collection prefix as is, with no
    // extra slash.
    ASSERT_TRUE(rig.client.download_song(std::string("/") + CatalogueFixture::kSidPath, &data, &error));
    EXPECT_EQ(data, CatalogueFixture::sid());
    EXPECT_EQ(rig.fixture.server().requests().back().target,
              std::string("/download/C64Music") + CatalogueFixture::kSidPath);

    // Rejected in turn: empty, slashes only, a ".." step, an empty segment, a space, a control
    // character and a "." step. The error text echoes the path.
    for (const std::string path : {"", "///", "A/../../etc/x.sid", "A//x.sid", "A/x y.sid", "A/x.sid\r",
                                   "A/./x.sid"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(rig.client.download_song(path, &data, &error));
        EXPECT_EQ(error, "Invalid SID collection path: " + path);
    }
    // Full addresses: https on a configured host only.
    for (const std::string& url : {std::string("https://elsewhere.example/x.sid"), rig.fixture.base() + "/x.sid",
                                  std::string("https://127.0.0.1:1@evil.example/x.sid")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(rig.client.download_song(url, &data, &error));
        EXPECT_EQ(error, "Download address not allowed");
    }
    // Only the first, valid download reached the server, so every rejection happens before any
    // request is made.
    EXPECT_EQ(rig.fixture.server().request_count(), 1u);

    // With no HTTP client, downloads fail with their own error text instead of crashing.
    const HvscClient detached(nullptr, rig.fixture.base(), rig.fixture.base());
    EXPECT_FALSE(detached.download_song("A/x.sid", &data, &error));
    EXPECT_EQ(error, "HTTP client not initialized");
    std::vector<HvscSong> songs;
    // A null output vector is reported as such, even on a client that has no HTTP client.
    EXPECT_FALSE(detached.search_songs("x", nullptr, &error));
    EXPECT_EQ(error, "Null output vector");
}

TEST(StilParser, NormalisedKeysAndSuffixLookup) {
    // Normalising lowercases the path, turns backslashes into slashes and strips leading slashes,
    // so "///" becomes empty.
    EXPECT_EQ(StilParser::normalize_path("\\MUSICIANS\\H\\Tune.SID"), "musicians/h/tune.sid");
    EXPECT_EQ(StilParser::normalize_path("//a/B"), "a/b");
    EXPECT_EQ(StilParser::normalize_path("///"), "");

    StilParser stil;
    EXPECT_FALSE(stil.find_entry("MUSICIANS/H/Tune.sid", nullptr));
    // The map key is the normalised form, while the entry keeps the original spelling of its path.
    stil.entries["musicians/h/hubbard_rob/commando.sid"] = StilEntry{"/MUSICIANS/H/Hubbard_Rob/Commando.sid", "c",
                                                                     {}};
    StilEntry found;
    EXPECT_TRUE(stil.find_entry("\\Musicians\\H\\Hubbard_Rob\\Commando.sid", &found));
    EXPECT_EQ(found.comment, "c");
    // A path with a folder falls back to the first key ending in its file part.
    EXPECT_TRUE(stil.find_entry("elsewhere/Commando.sid", nullptr));
    // The fallback compares plain string endings: "commando.sid" ends in "mando.sid", even though
    // that is not a whole file name.
    EXPECT_TRUE(stil.find_entry("x/mando.sid", nullptr));
    // A bare file name gets no fallback, and it does not equal the full key either.
    EXPECT_FALSE(stil.find_entry("Commando.sid", nullptr));
    EXPECT_FALSE(stil.find_entry("", nullptr));
}
