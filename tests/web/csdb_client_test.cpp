/*
 * Tests the CSDb client's XML handling and its web service calls against the local catalogue
 * fixture. The parser scans Release blocks one after another and reads each field through
 * extract_tag_value with fallback tag names. It unescapes names with unescape_xml and derives file
 * names from links with sanitize_filename. fetch_release_details and search_releases send
 * /webservice/ requests, replace their output lists, and fail early when the output or the HTTP
 * client is missing.
 */
#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.h"
#include "tests/web/catalogue_test_support.h"
#include "web/csdb_client.h"

using vantrel::networking::CloudFile;
using vantrel::test::CatalogueFixture;
using vantrel::test::HttpRequest;
using vantrel::test::HttpResponse;
using vantrel::web_services::CsdbClient;
using vantrel::web_services::CsdbRelease;
namespace csdb = vantrel::web_services::csdb;

TEST(CsdbClient, ParsesReleaseBlocksWithTagFallbacks) {
    // The blocks cover fallback tags, numbers with junk or out-of-range values, a double-escaped
    // name, a block holding only a type and a lower-case block.
    const std::string xml =
        "<CSDbData>"
        "<Release><ID>11</ID><Name>Tom &amp; Jerry &amp;lt;3</Name><Type>C64 Demo</Type>"
        "<ReleaseYear>1986abc</ReleaseYear><ReleaseMonth>300</ReleaseMonth><ReleaseDay> 7</ReleaseDay>"
        "<ReleasedBy>Crest</ReleasedBy><Rating>7.5</Rating>"
        "<Link>https://host/files/x/demo.prg?id=3&amp;y=1</Link><ScreenShot>s.png</ScreenShot></Release>"
        "<Release><ID>abc</ID><Name></Name><Title>From Title</Title><year>70000</year><group>G</group></Release>"
        "<Release><Type>only a type</Type></Release>"
        "<release><id>12</id><name>lower</name><author>A</author><url>a/b.d64</url></release>"
        "</CSDbData>";
    std::vector<CsdbRelease> out;
    ASSERT_TRUE(CsdbClient::parse_csdb_xml_response(xml, out));
    // The block with only a type is not listed, so four blocks give three releases.
    ASSERT_EQ(out.size(), 3u);

    EXPECT_EQ(out[0].id, 11u);
    // Names are unescaped once: &amp;lt; becomes &lt; and stays that way.
    EXPECT_EQ(out[0].name, "Tom & Jerry &lt;3");
    EXPECT_EQ(out[0].type, "C64 Demo");
    // Leading digits are kept and the rest is dropped.
    EXPECT_EQ(out[0].year, 1986);
    // The month wraps to 8 bits: 300 − 256 = 44.
    EXPECT_EQ(out[0].month, 44);
    // A leading space before the day is accepted.
    EXPECT_EQ(out[0].day, 7);
    EXPECT_EQ(out[0].released_by, "Crest");
    EXPECT_FLOAT_EQ(out[0].rating, 7.5f);
    EXPECT_EQ(out[0].download_url, "https://host/files/x/demo.prg?id=3&amp;y=1");  // links keep their entities
    // The file name is the last path segment of the link with its query removed.
    EXPECT_EQ(out[0].file_name, "demo.prg");
    EXPECT_EQ(out[0].screenshot_url, "s.png");

    // A non-numeric id becomes 0, and an empty Name falls back to Title.
    EXPECT_EQ(out[1].id, 0u);
    EXPECT_EQ(out[1].name, "From Title");
    // The year wraps to 16 bits: 70000 − 65536 = 4464.
    EXPECT_EQ(out[1].year, 4464);
    EXPECT_EQ(out[1].released_by, "G");

    EXPECT_EQ(out[2].id, 12u);
    EXPECT_EQ(out[2].released_by, "A");
    EXPECT_EQ(out[2].file_name, "b.d64");

    // No release block means failure, and the output is left empty.
    EXPECT_FALSE(CsdbClient::parse_csdb_xml_response("<CSDbData/>", out));
    EXPECT_TRUE(out.empty());
    // An unclosed block ends the scan.
    EXPECT_FALSE(CsdbClient::parse_csdb_xml_response("<Release><ID>1</ID>", out));
}

TEST(CsdbClient, TextFunctions) {
    EXPECT_EQ(csdb::unescape_xml("&amp;"), "&");
    // Only one pass is made, so a double-escaped entity comes back singly escaped.
    EXPECT_EQ(csdb::unescape_xml("&amp;lt;"), "&lt;");
    EXPECT_EQ(csdb::unescape_xml("&lt;&gt;&quot;&apos;"), "<>\"'");
    // Numeric references, other named entities and an entity missing its semicolon are left alone.
    EXPECT_EQ(csdb::unescape_xml("&#65; &nbsp; &amp"), "&#65; &nbsp; &amp");

    // The last slash or backslash is found before the query is cut, so a slash inside the query
    // wins: ?id=1/2 leaves 2.
    EXPECT_EQ(csdb::sanitize_filename("https://x/y/demo.prg?id=1/2"), "2");
    EXPECT_EQ(csdb::sanitize_filename("https://x/y/demo.prg?id=1"), "demo.prg");
    // A trailing slash leaves an empty name.
    EXPECT_EQ(csdb::sanitize_filename("https://x/y/"), "");
    EXPECT_EQ(csdb::sanitize_filename("a\\b.d64"), "b.d64");
    EXPECT_EQ(csdb::sanitize_filename("plain?q"), "plain");

    // Only an opening tag without attributes matches, so the value found is y.
    EXPECT_EQ(csdb::extract_tag_value("<Name a=\"1\">x</Name><Name>y</Name>", "Name"), "y");
    // Tags do not nest: the value runs to the first closing tag.
    EXPECT_EQ(csdb::extract_tag_value("<A><A>in</A>out</A>", "A"), "<A>in");
    // Tag names are case-sensitive, and an unclosed tag yields an empty value.
    EXPECT_EQ(csdb::extract_tag_value("<name>x</name>", "Name"), "");
    EXPECT_EQ(csdb::extract_tag_value("<Name>open", "Name"), "");
}

TEST(CsdbClient, ReleaseDetailsListDownloadLinks) {
    CatalogueFixture fixture;
    const CsdbClient client(vantrel::test::loopback_client(), fixture.base());
    CsdbRelease release;
    // The stale entry must be replaced by the listing.
    std::vector<CloudFile> files = {{"stale", "", 1}};
    ASSERT_TRUE(client.fetch_release_details(1001, &release, &files, nullptr));
    EXPECT_EQ(fixture.server().requests().back().target, "/webservice/?type=release&id=1001");
    EXPECT_EQ(release.name, "Edge of Disgrace");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "eod.prg");
    EXPECT_EQ(files[0].format, "prg");
    // Formats come from file extensions; sizes are not known here and stay 0.
    EXPECT_EQ(files[0].size, 0u);
    EXPECT_EQ(files[1].name, "eod.d64");

    fixture.set("/webservice/", [](const HttpRequest&) {
        return HttpResponse::text(
            "<DownloadLink><Link>https://h/a/</Link></DownloadLink>"
            "<DownloadLink><Link></Link></DownloadLink>"
            "<DownloadLink><Link>https://h/noext</Link></DownloadLink>"
            "<DownloadLink><Link>https://h/lost.prg</Link>");
    });
    release.name = "kept";
    // The replacement page has download links but no release block.
    ASSERT_TRUE(client.fetch_release_details(5, &release, &files, nullptr));
    EXPECT_EQ(release.name, "kept");  // no release block: left as it was
    ASSERT_EQ(files.size(), 2u);      // an empty name is still listed; the unclosed link ends the scan
    // A link ending in a slash gives an empty name, while the block with an empty Link gives no
    // entry.
    EXPECT_EQ(files[0].name, "");
    EXPECT_EQ(files[1].name, "noext");
    // A name without an extension has an empty format.
    EXPECT_EQ(files[1].format, "");
}

TEST(CsdbClient, SearchFiltersByTypeInAnyCase) {
    CatalogueFixture fixture;
    fixture.set("/webservice/", [](const HttpRequest&) {
        return HttpResponse::text(
            "<Release><ID>1</ID><Type>C64 Demo</Type></Release>"
            "<Release><ID>2</ID><Type>C64 Music</Type></Release>"
            "<Release><ID>3</ID><Type>C64 One-File DEMO</Type></Release>");
    });
    const CsdbClient client(vantrel::test::loopback_client(), fixture.base());
    std::vector<CsdbRelease> out;
    // The type filter matches a substring in any case, so ids 1 and 3 pass and the music release
    // does not.
    ASSERT_TRUE(client.search_releases("edge of", "Demo", &out, nullptr));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, 1u);
    EXPECT_EQ(out[1].id, 3u);
    // The query is percent-encoded into the text parameter.
    EXPECT_EQ(fixture.server().requests().back().target, "/webservice/?type=release&text=edge%20of");

    // An empty filter keeps every release.
    ASSERT_TRUE(client.search_releases("x", "", &out, nullptr));
    EXPECT_EQ(out.size(), 3u);
}

TEST(CsdbClient, FailuresWithoutOutputOrHttpClient) {
    const CsdbClient detached(nullptr, "http://127.0.0.1:9");
    std::vector<CsdbRelease> out;
    std::string error;
    // A null output is reported ahead of the missing client.
    EXPECT_FALSE(detached.search_releases("x", "", nullptr, &error));
    EXPECT_EQ(error, "Null output vector");
    EXPECT_FALSE(detached.search_releases("x", "", &out, &error));
    EXPECT_EQ(error, "HTTP client not initialized");
    error.clear();
    // With null outputs the call still reports the missing client.
    EXPECT_FALSE(detached.fetch_release_details(1, nullptr, nullptr, &error));
    EXPECT_EQ(error, "HTTP client not initialized");
}
