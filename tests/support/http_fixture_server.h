#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scoped_env.h"

namespace vantrel::test {

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // the target up to "?"
    std::string query;   // after "?"
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // The value of a query parameter, percent-decoded ("+" stays).
    std::string param(const std::string& name) const;
};

struct HttpResponse {
    enum class Body {
        whole,          // Content-Length and the body
        endless,        // no length; the body repeated until the client goes
        slow_unsized,   // no length; the body in small pieces with pauses
        announce_only,  // Content-Length of `announced_length`, then nothing
    };
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Body mode = Body::whole;
    uint64_t announced_length = 0;

    static HttpResponse text(std::string body, int status = 200);
    static HttpResponse redirect(const std::string& location);
};

// A web server on 127.0.0.1 for tests, plain or with TLS, one thread per
// connection and one response per connection. It is bounded: it accepts at
// most `max_requests` connections and stops serving once `lifetime` has
// passed, so a test that goes wrong cannot hang on it.
class HttpFixtureServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    struct Tls {
        std::string certificate_file;  // PEM
        std::string key_file;          // PEM
    };

    explicit HttpFixtureServer(Handler handler, std::optional<Tls> tls = std::nullopt, int max_requests = 200,
                               std::chrono::seconds lifetime = std::chrono::seconds(20));
    ~HttpFixtureServer();
    HttpFixtureServer(const HttpFixtureServer&) = delete;
    HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

    bool ok() const { return listen_fd_ >= 0; }
    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" (or https).
    std::string base() const;

    std::vector<HttpRequest> requests() const;
    size_t request_count() const;
    // Body bytes written so far by endless and slow responses.
    uint64_t streamed_bytes() const { return streamed_.load(); }
    // Waits until at least `bytes` have been streamed (false after `timeout`).
    bool wait_for_streamed(uint64_t bytes, std::chrono::milliseconds timeout) const;

private:
    void accept_loop();
    void serve(int fd);
    bool expired() const;

    Handler handler_;
    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    int max_requests_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> streamed_{0};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost it signed, made with the openssl program in `folder`.
struct TestCertificates {
    std::string ca_file;
    std::string certificate_file;
    std::string key_file;
};
std::optional<TestCertificates> make_test_certificates(const std::string& folder);

}  // namespace vantrel::test
