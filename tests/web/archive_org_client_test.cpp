/*
 * Tests the Internet Archive client against a local catalogue server. Each test builds a Rig whose
 * client points at the fixture's base address, may swap one path's answer for a fixed text body,
 * then calls search, metadata or download. It checks both the parsed results and the exact
 * requests the server recorded. The cases cover oddly shaped JSON answers, identifiers and file
 * names that are encoded or refused before any request, and which file extensions count as
 * supported.
 */
#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.h"
#include "tests/web/catalogue_test_support.h"
#include "web/archive_org_client.h"

using vantrel::networking::CloudFile;
using vantrel::networking::CloudItem;
using vantrel::test::CatalogueFixture;
using vantrel::test::HttpRequest;
using vantrel::test::HttpResponse;
using vantrel::web_services::ArchiveOrgClient;
using vantrel::web_services::IsSupportedCommodoreFile;

namespace {

// The fixture is declared before the client, so it exists when the client's initializer reads its
// base address.
struct Rig {
    CatalogueFixture fixture;
    ArchiveOrgClient client{fixture.base(), vantrel::test::loopback_settings()};

    // Replaces whatever the fixture serves at this path with a fixed body, for every request to
    // it, until the next call.
    void answer(const std::string& path, const std::string& body) {
        fixture.set(path, [body](const HttpRequest&) { return HttpResponse::text(body); });
    }
};

}  // namespace

TEST(ArchiveOrgClient, SearchSendsTheQueryUnchangedInsideTheEncodedExpression) {
    Rig rig;
    std::vector<CloudItem> items;
    ASSERT_TRUE(rig.client.search_games("a \"b\" (c)", &items, nullptr));
    // An empty query still makes a request; it only leaves the title clause empty.
    ASSERT_TRUE(rig.client.search_games("", &items, nullptr));

    const auto requests = rig.fixture.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string expression = "collection:(softwarelibrary_c64_games) AND title:(a \"b\" (c))";
    // The whole expression, quotes and brackets included, is encoded as one value, and the rest of
    // the query string is fixed.
    EXPECT_EQ(requests[0].target, "/advancedsearch.php?q=" + ArchiveOrgClient::url_encode(expression) +
                                      "&fl[]=identifier,title&output=json&rows=50");
    EXPECT_EQ(requests[1].param("q"), "collection:(softwarelibrary_c64_games) AND title:()");
}

TEST(ArchiveOrgClient, SearchAnswers) {
    Rig rig;
    struct Case {
        const char* body;
        bool ok;
        std::vector<std::pair<std::string, std::string>> items;
    };
    // Reading rules shown by the cases: a title array yields its first string, a number or an
    // empty array yields an empty title, and entries without an identifier, or with an empty one,
    // are dropped. Any non-object entry or a wrongly typed field fails the whole answer.
    const Case cases[] = {
        {R"({"response":{"docs":[{"identifier":"g","title":"Giana"}]}})", true, {{"g", "Giana"}}},
        {R"({"other":1})", true, {}},
        {"null", true, {}},
        {R"({"response":null})", true, {}},
        {R"({"response":{"docs":[{"identifier":"a","title":["T1","T2"]},{"identifier":"b","title":5},)"
         R"({"identifier":"c","title":[]},{"title":"no identifier"},{"identifier":"","title":"empty"}]}})",
         true,
         {{"a", "T1"}, {"b", ""}, {"c", ""}}},
        // Unreadable: what was read before the failing entry stays.
        {R"({"response":{"docs":[{"identifier":"a","title":"A"},7]}})", false, {{"a", "A"}}},
        {R"({"response":{"docs":[{"identifier":5}]}})", false, {}},
        {R"({"response":{"docs":[{"identifier":"a","title":[5]}]}})", false, {}},
        {R"({"response":"text"})", false, {}},
        {"[1,2]", false, {}},
        {"not json", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        rig.answer("/advancedsearch.php", c.body);
        // Seeded with a stale item to show that every answer replaces the list instead of
        // appending to it.
        std::vector<CloudItem> items = {{"stale", "stale"}};
        std::string error;
        EXPECT_EQ(rig.client.search_games("x", &items, &error), c.ok);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& i : items) got.emplace_back(i.identifier, i.title);
        EXPECT_EQ(got, c.items);
        if (c.ok) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_TRUE(error.starts_with("JSON parse error: ")) << error;
        }
    }
}

TEST(ArchiveOrgClient, MetadataListsSupportedFilesWithTheirSizes) {
    Rig rig;
    std::vector<CloudFile> files;
    ASSERT_TRUE(rig.client.fetch_item_metadata("giana_sisters", &files, nullptr));
    ASSERT_EQ(files.size(), 2u);  // readme.txt is not offered
    EXPECT_EQ(files[0].name, "giana.prg");
    EXPECT_EQ(files[0].format, "C64 Program");
    EXPECT_EQ(files[0].size, CatalogueFixture::prg().size());
    EXPECT_EQ(files[1].name, "GIANA.D64");
    EXPECT_EQ(files[1].size, 174848u);

    struct Case {
        const char* body;
        bool ok;
        std::vector<std::pair<std::string, uint64_t>> files;
    };
    // Sizes are read from strings by their leading digits: "12x" gives 12, " 7" gives 7, while
    // "abc", a missing size or a value too large to fit gives 0. A numeric size, rather than a
    // string, makes the answer unreadable.
    const Case cases[] = {
        {R"({"files":[{"name":"a.prg","size":"12x"},{"name":"b.prg","size":"abc"},{"name":"c.prg"},)"
         R"({"name":"d.prg","size":" 7"},{"name":"e.prg","size":"99999999999999999999"}]})",
         true,
         {{"a.prg", 12}, {"b.prg", 0}, {"c.prg", 0}, {"d.prg", 7}, {"e.prg", 0}}},
        {R"({"files":[{"name":"disk.d64.bak"},{"name":"nodot"},{"name":".prg"},{"format":"x"},{"name":"T.Crt"}]})",
         true,
         {{".prg", 0}, {"T.Crt", 0}}},
        {R"({"files":[]})", true, {}},
        {R"({"files":{"name":"a.prg"}})", true, {}},
        {"[]", true, {}},
        {R"({"files":[{"name":"a.prg","size":12}]})", false, {}},
        {R"({"files":[{"name":"a.prg","format":null}]})", false, {}},
        {R"({"files":["a.prg"]})", false, {}},
        {"{", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        rig.answer("/metadata/item", c.body);
        std::string error;
        // The same vector is reused across cases, so a failing answer must leave it empty, not
        // holding the previous case's files.
        EXPECT_EQ(rig.client.fetch_item_metadata("item", &files, &error), c.ok);
        std::vector<std::pair<std::string, uint64_t>> got;
        for (const auto& f : files) got.emplace_back(f.name, f.size);
        EXPECT_EQ(got, c.files);
        if (!c.ok) {
            EXPECT_TRUE(error.starts_with("JSON parse error: ")) << error;
        }
    }
}

TEST(ArchiveOrgClient, DownloadEncodesTheFileNameAsOneComponent) {
    Rig rig;
    std::string data;
    ASSERT_TRUE(rig.client.download_file("giana_sisters", CatalogueFixture::kGianaPrgName, &data, nullptr));
    EXPECT_EQ(data, CatalogueFixture::prg());

    std::string error;
    // The slash and the space are percent-encoded, so the name stays one path component. The
    // fixture has no such file and answers 404.
    EXPECT_FALSE(rig.client.download_file("giana_sisters", "a/b c.prg", &data, &error));
    EXPECT_EQ(error, "HTTP error 404");
    EXPECT_EQ(rig.fixture.server().requests().back().target, "/download/giana_sisters/a%2Fb%20c.prg");
}

TEST(ArchiveOrgClient, IdentifiersOutsideOnePathComponentMakeNoRequest) {
    Rig rig;
    // Each of these is refused before any request, for metadata and download alike, and the error
    // text quotes the identifier.
    for (const std::string id : {"", ".", "..", "a/b", "../metadata", "x y", "ra:x", "a?b", "a%2F"}) {
        SCOPED_TRACE(id);
        std::vector<CloudFile> files;
        std::string data, error;
        EXPECT_FALSE(rig.client.fetch_item_metadata(id, &files, &error));
        EXPECT_EQ(error, "Invalid Internet Archive identifier: " + id);
        error.clear();
        EXPECT_FALSE(rig.client.download_file(id, "a.prg", &data, &error));
        EXPECT_EQ(error, "Invalid Internet Archive identifier: " + id);
    }
    EXPECT_EQ(rig.fixture.server().request_count(), 0u);
}

// A null output pointer makes every call fail at once, with no request and no error text.
TEST(ArchiveOrgClient, MissingOutputsFailWithoutText) {
    Rig rig;
    std::string error;
    EXPECT_FALSE(rig.client.search_games("x", nullptr, &error));
    EXPECT_FALSE(rig.client.fetch_item_metadata("giana_sisters", nullptr, &error));
    EXPECT_FALSE(rig.client.download_file("giana_sisters", "giana.prg", nullptr, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(rig.fixture.server().request_count(), 0u);
}

TEST(ArchiveOrgClient, SupportedFiles) {
    // Extensions match without regard to case, and a bare extension such as ".prg" counts. A name
    // with no dot, an extension after another dot such as ".bak", or a near-miss such as ".d6"
    // does not.
    for (const char* name : {"GAME.D64", ".prg", "a.Tap", "x.7z", "b.bas", "c.g71", "d.sid", "e.RAR"}) {
        EXPECT_TRUE(IsSupportedCommodoreFile(name)) << name;
    }
    for (const char* name : {"readme.txt", "disk.d64.bak", "prg", "", ".", "x.d6"}) {
        EXPECT_FALSE(IsSupportedCommodoreFile(name)) << name;
    }
}
