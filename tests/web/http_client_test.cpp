/*
 * Tests the curl-based HTTP client against the local fixture's special paths: status codes,
 * redirects, size caps, header order, POST bodies, cancellation, progress, timeouts, plain-http
 * refusal and URL encoding. It also checks the failing defaults of the Networking base class. The
 * get helper wraps perform_get so each call's success flag, body, error text and status come back
 * in one Outcome. Settings carry every limit, so each test builds a Client with its own settings,
 * and loopback_settings only allows plain http for the fixture.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/catalogue_fixture.h"
#include "web/http_client.h"

using vantrel::networking::Networking;
using vantrel::networking::http::BodyKind;
using vantrel::networking::http::Client;
using vantrel::networking::http::Headers;
using vantrel::networking::http::Settings;
using vantrel::test::CatalogueFixture;

namespace {

Settings loopback_settings() {
    Settings s;
    s.allow_plain_http = true;
    return s;
}

struct Outcome {
    bool ok = false;
    std::string body;
    std::string error;
    // -1 shows that no status was written.
    int64_t status = -1;
};

// Null cancel and progress pointers mean neither is used; kind selects which body cap applies.
Outcome get(const Client& client, const std::string& url, std::atomic<bool>* cancel = nullptr,
            std::atomic<int32_t>* progress = nullptr, BodyKind kind = BodyKind::answer) {
    Outcome o;
    o.ok = client.perform_get(url, {}, &o.body, &o.error, cancel, progress, &o.status, kind);
    return o;
}

}  // namespace

TEST(HttpClient, StatusRedirectAndSizeTable) {
    CatalogueFixture fixture;
    const Client client(loopback_settings());
    struct Case {
        const char* path;
        bool ok;
        std::string error;  // empty: none written
        std::string body;
    };
    // Statuses below 400 succeed even with a body, while from 400 the call fails but keeps the
    // error page as the body. Ten redirects are followed and an eleventh fails, as does a redirect
    // to ftp.
    const Case cases[] = {
        {"/status/204", true, "", ""},
        {"/status/399", true, "", "status 399"},
        {"/status/400", false, "HTTP error 400", "status 400"},
        {"/status/404", false, "HTTP error 404", "status 404"},  // the error page is kept
        {"/redirect/10", true, "", "landed"},
        {"/redirect/11", false, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS), ""},
        {"/redirect-ftp", false, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), ""},
        {"/huge", false, "Response too large", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome o = get(client, fixture.base() + c.path);
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.body, c.body);
    }
}

TEST(HttpClient, HeadersGoInKeyOrderAfterTheDefaults) {
    CatalogueFixture fixture;
    const Client client(loopback_settings());
    std::string body;
    // A first request with no headers records the defaults.
    ASSERT_TRUE(client.perform_get(fixture.base() + "/status/200", {}, &body, nullptr, nullptr, nullptr, nullptr));
    // Given out of key order; the assertion below shows them sent sorted by name.
    const Headers headers = {{"X-Zeta", "z"}, {"Accept", "text/xml"}, {"X-Alpha", "a"}};
    ASSERT_TRUE(client.perform_get(fixture.base() + "/status/200", headers, &body, nullptr, nullptr, nullptr, nullptr));

    const auto requests = fixture.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> plain, custom;
    for (const auto& [name, value] : requests[0].headers) plain.push_back(name + ": " + value);
    for (const auto& [name, value] : requests[1].headers) {
        if (name == "Accept" || name.starts_with("X-")) custom.push_back(name + ": " + value);
    }
    EXPECT_EQ(plain, (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(fixture.server().port()),
                                               "User-Agent: vantrel-http-client/1.0", "Accept: */*"}));
    // Only one Accept appears, so a custom header replaces the default of the same name.
    EXPECT_EQ(custom, (std::vector<std::string>{"Accept: text/xml", "X-Alpha: a", "X-Zeta: z"}));
}

TEST(HttpClient, PostSendsTheWholeBody) {
    CatalogueFixture fixture;
    const Client client(loopback_settings());
    // The payload holds a zero byte, and its explicit length of 12 keeps the part after it.
    const std::string payload("key=a\0b&more", 12);
    std::string body;
    ASSERT_TRUE(client.perform_post(fixture.base() + "/status/200", {}, payload, &body, nullptr, nullptr, nullptr,
                                    nullptr));
    const auto requests = fixture.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, payload);
}

TEST(HttpClient, CancelFlagStopsTheTransferAndKeepsTheStatus) {
    CatalogueFixture fixture;
    const Client client(loopback_settings());

    std::atomic<bool> raised{true};
    // A flag raised before the call fails it with the cancel message.
    Outcome before = get(client, fixture.base() + "/status/200", &raised);
    EXPECT_FALSE(before.ok);
    EXPECT_EQ(before.error, "Request cancelled by user");

    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Raises the flag once 16 KiB has streamed, so the cancel lands mid-transfer.
        fixture.server().wait_for_streamed(16 * 1024, std::chrono::seconds(5));
        cancel = true;
    });
    const Outcome during = get(client, fixture.base() + "/endless", &cancel);
    canceller.join();
    EXPECT_FALSE(during.ok);
    EXPECT_EQ(during.error, "Request cancelled by user");
    // The status received before the cancel is still reported, and the partial body is kept.
    EXPECT_EQ(during.status, 200);
    EXPECT_FALSE(during.body.empty());
}

TEST(HttpClient, ProgressNeedsAnAnnouncedLength) {
    CatalogueFixture fixture;
    const Client client(loopback_settings());
    // Starts at 77 so an untouched value can be seen.
    std::atomic<int32_t> progress{77};
    const Outcome unsized = get(client, fixture.base() + "/slow", nullptr, &progress);
    EXPECT_TRUE(unsized.ok);
    EXPECT_EQ(unsized.body.size(), 5u * 1024);
    // The /slow body arrives without a length, so progress is never written.
    EXPECT_EQ(progress.load(), 77);

    const Outcome sized = get(client, fixture.base() + "/sized", nullptr, &progress);
    EXPECT_TRUE(sized.ok);
    // With an announced length, progress ends at 100.
    EXPECT_EQ(progress.load(), 100);
}

TEST(HttpClient, TimeoutAndBodyCapsAreSettings) {
    CatalogueFixture fixture;
    Settings quick = loopback_settings();
    // 150 ms is far shorter than the endless stream, so curl's timeout error is returned.
    quick.timeout = std::chrono::milliseconds(150);
    const Outcome timed_out = get(Client(quick), fixture.base() + "/endless");
    EXPECT_FALSE(timed_out.ok);
    EXPECT_EQ(timed_out.error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));

    // A body without a length is stopped as it passes the cap; answers and
    // downloads have caps of their own.
    Settings small = loopback_settings();
    small.max_answer_bytes = 4096;
    small.max_download_bytes = 8 * 1024;
    const Client capped(small);
    // The endless body has no length and is cut as it passes 4096 bytes.
    EXPECT_EQ(get(capped, fixture.base() + "/endless").error, "Response too large");
    // A request counts as an answer by default, so /sized meets the 4096-byte answer cap and not
    // the download cap.
    EXPECT_EQ(get(capped, fixture.base() + "/sized").error, "Response too large");
    small.max_download_bytes = 64 * 1024;
    // As a download under a 64 KiB cap, the same body succeeds.
    EXPECT_TRUE(get(Client(small), fixture.base() + "/sized", nullptr, nullptr, BodyKind::download).ok);
}

TEST(HttpClient, PlainHttpOnlyWhenAllowed) {
    CatalogueFixture fixture;
    // Default settings refuse plain http with curl's unsupported protocol error before any request
    // reaches the server.
    const Outcome refused = get(Client(Settings{}), fixture.base() + "/status/200");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(fixture.server().request_count(), 0u);
}

TEST(HttpClient, UrlEncode) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"(x) \"y\"", "%28x%29%20%22y%22"},
        {"\xC3\xA4", "%C3%A4"},
    };
    // Unreserved characters pass through; every other byte, including each byte of a multi-byte
    // character, becomes % and two upper-case hex digits.
    for (const auto& [in, out] : cases) EXPECT_EQ(Client::url_encode(in), out) << in;
}

TEST(Networking, BaseOperationsFailAndIdleCancelOnlyClearsProgress) {
    // The base class's operations all fail and leave the error string untouched.
    const Networking base;
    std::vector<vantrel::networking::CloudItem> items;
    std::vector<vantrel::networking::CloudFile> files;
    std::string data, error = "untouched";
    EXPECT_FALSE(base.search_games("x", &items, &error));
    EXPECT_FALSE(base.fetch_item_metadata("x", &files, &error));
    EXPECT_FALSE(base.download_file("x", "y", &data, &error));
    EXPECT_EQ(error, "untouched");

    Networking idle;
    // Cancelling with nothing running leaves progress at 0.
    idle.cancel_async();
    EXPECT_EQ(idle.get_async_progress(), 0);
}
