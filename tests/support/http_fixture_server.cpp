/*
 * Serves canned HTTP responses on a loopback port for tests. The constructor binds a port the
 * kernel picks, optionally loads a TLS certificate, and starts an acceptor thread that gives each
 * accepted socket its own thread. Each connection thread wraps the socket in a Connection, parses
 * one request with read_request, records it under mutex_, asks the handler for a response and
 * writes it in the response's body mode before closing. The acceptor stops at max_requests_
 * connections or when expired() turns true, and streaming bodies also end on expired(). The
 * destructor sets stop_, joins the acceptor first and then every connection thread.
 */
#include "tests/support/http_fixture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vantrel::test {

namespace {

// Used for both socket timeouts, so a peer that stops reading or writing makes the Connection fail
// within about three seconds instead of blocking its thread.
constexpr auto kSocketTimeout = std::chrono::seconds(3);
// Caps the request head and, separately, any Content-Length; a larger request is dropped
// unanswered.
constexpr size_t kMaxRequestBytes = 1 << 20;
constexpr auto kSlowPause = std::chrono::milliseconds(20);
// With kSlowPause, a slow_unsized body of n bytes goes out as at most five writes of n bytes each,
// with about 100 ms of pauses in all.
constexpr size_t kSlowPieces = 5;

// Returns -1 for a non-hex character so callers can reject the escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each %XY with two hex digits into one byte and copies everything else unchanged, including
// '+' and a malformed '%': "a%41%zz" becomes "aA%zz".
std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A connection, plain or TLS; every call fails once the peer has gone.
class Connection {
public:
    // The timeouts are set before the TLS handshake, so a client that never finishes it also fails
    // within kSocketTimeout; a failed SSL_accept marks the connection broken and every later call
    // fails.
    Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
        timeval tv{static_cast<time_t>(kSocketTimeout.count()), 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (ctx) {
            ssl_ = SSL_new(ctx);
            SSL_set_fd(ssl_, fd_);
            if (SSL_accept(ssl_) != 1) broken_ = true;
        }
    }
    ~Connection() {
        if (ssl_) {
            if (!broken_) SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    bool broken() const { return broken_; }

    long read(char* buffer, size_t size) {
        if (broken_) return -1;
        // Any result of zero or less, whether end of stream, timeout or error, latches broken_, so
        // every later read returns -1 without touching the socket.
        const long n = ssl_ ? SSL_read(ssl_, buffer, static_cast<int>(size)) : ::recv(fd_, buffer, size, 0);
        if (n <= 0) broken_ = true;
        return n;
    }

    // Loops because send and SSL_write may take only part of the data; MSG_NOSIGNAL keeps a
    // vanished peer from raising SIGPIPE on plain sockets.
    bool write(const std::string& data) {
        size_t done = 0;
        while (!broken_ && done < data.size()) {
            const long n = ssl_ ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                                : ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) broken_ = true;
            else done += static_cast<size_t>(n);
        }
        return !broken_;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool broken_ = false;
};

// Reads up to the blank line that ends the head, then parses the request line, headers and a
// Content-Length body into request. Returns false when the peer closes or times out, the request
// line is malformed, or the head or body is too large.
bool read_request(Connection& c, HttpRequest& request) {
    std::string data;
    char buffer[4096];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each read, so the head may pass the cap by up to one buffer before the
        // request is dropped.
        if (data.size() > kMaxRequestBytes) return false;
        const long n = c.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, header_end);
    std::string rest = data.substr(header_end + 4);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.rfind(' ');
    // Splits at the first and last space: "GET /a?b=1 HTTP/1.1" gives method "GET" and target
    // "/a?b=1", and a line with fewer than two spaces is rejected.
    if (sp1 == std::string::npos || sp2 <= sp1) return false;
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
    size_t content_length = 0;
    while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const size_t colon = line.find(':');
        // A header line without a colon is skipped.
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
        std::string lower = line.substr(0, colon);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Header names match case-insensitively; with repeated Content-Length headers the last one
        // wins, and a non-numeric value reads as 0.
        if (lower == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
    }
    if (content_length > kMaxRequestBytes) return false;
    while (rest.size() < content_length) {
        const long n = c.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        rest.append(buffer, static_cast<size_t>(n));
    }
    // Bytes past Content-Length are dropped, since each connection carries one request.
    request.body = rest.substr(0, content_length);
    return true;
}

}  // namespace

// Walks the &-separated pairs and returns the first whose name matches exactly. A pair without '='
// and a name that is absent both give an empty string. For the query "a=1&b=x%20y", param("b") is
// "x y".
std::string HttpRequest::param(const std::string& name) const {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return {};
}

HttpResponse HttpResponse::text(std::string body, int status) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpResponse HttpResponse::redirect(const std::string& location) {
    HttpResponse r;
    r.status = 302;
    r.headers.emplace_back("Location", location);
    return r;
}

HttpFixtureServer::HttpFixtureServer(Handler handler, std::optional<Tls> tls, int max_requests,
                                     std::chrono::seconds lifetime)
    : handler_(std::move(handler)),
      max_requests_(max_requests),
      deadline_(std::chrono::steady_clock::now() + lifetime) {
    // A client that hangs up mid-body must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    // On a bad certificate or key the constructor returns before making a socket, so listen_fd_
    // stays -1 and ok() reports the failure.
    if (tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->certificate_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (ctx) SSL_CTX_free(ctx);
            return;
        }
        ssl_ctx_ = ctx;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    listen_fd_ = fd;
    port_ = ntohs(address.sin_port);
    // The acceptor starts only after listen_fd_ is set, since it polls that descriptor.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpFixtureServer::~HttpFixtureServer() {
    // Joining the acceptor first means no new connection thread can be added while connections_ is
    // drained; stop_ also ends endless and slow bodies through expired().
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out under the lock and joined outside it, because the threads being joined take
        // mutex_ themselves in serve.
        connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    // Freed only after every connection thread has finished, since each one made its SSL object
    // from this context.
    if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpFixtureServer::base() const {
    return std::string(ssl_ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequest> HttpFixtureServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t HttpFixtureServer::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

bool HttpFixtureServer::wait_for_streamed(uint64_t bytes, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Polls once a millisecond, and returns true at once if enough bytes were already streamed.
    while (streamed_.load() < bytes) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool HttpFixtureServer::expired() const { return stop_ || std::chrono::steady_clock::now() > deadline_; }

void HttpFixtureServer::accept_loop() {
    int accepted = 0;
    // accepted counts connections, so a client that connects and sends nothing still uses up one
    // of max_requests_.
    while (!expired() && accepted < max_requests_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // Polling for 20 ms instead of blocking in accept lets the loop notice stop_ and the
        // deadline.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        ++accepted;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpFixtureServer::serve(int fd) {
    Connection c(fd, static_cast<SSL_CTX*>(ssl_ctx_));
    HttpRequest request;
    // A failed handshake or an unreadable request ends the connection with no response, and
    // nothing is recorded.
    if (c.broken() || !read_request(c, request)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the handler runs, so the request stays visible even if the response
        // cannot be written.
        requests_.push_back(request);
    }
    const HttpResponse r = handler_(request);
    // With Connection: close, endless and slow bodies, which carry no length, end when the
    // Connection destructor closes the socket.
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Fixture\r\nConnection: close\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    // Statuses 1xx, 204 and 304 get neither Content-Length nor a body in whole mode.
    const bool bodiless = r.status == 204 || r.status == 304 || r.status < 200;
    if (r.mode == HttpResponse::Body::whole && !bodiless) {
        head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    // announce_only promises announced_length bytes and sends none, so the client sees the
    // connection close early.
    if (r.mode == HttpResponse::Body::announce_only) {
        head += "Content-Length: " + std::to_string(r.announced_length) + "\r\n";
    }
    head += "\r\n";
    if (!c.write(head)) return;
    switch (r.mode) {
        case HttpResponse::Body::whole:
            if (!bodiless) c.write(r.body);
            break;
        case HttpResponse::Body::announce_only:
            break;
        case HttpResponse::Body::endless:
            // Repeats the body until a write fails or times out because the client stopped
            // reading, or until the server expires; streamed_ counts only complete writes.
            while (!expired() && c.write(r.body)) {
                streamed_ += r.body.size();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            break;
        case HttpResponse::Body::slow_unsized:
            // Writes at most kSlowPieces copies of the body, so a 10-byte body streams at most 50
            // bytes.
            for (size_t i = 0; i < kSlowPieces && !expired(); ++i) {
                if (!c.write(r.body)) break;
                streamed_ += r.body.size();
                std::this_thread::sleep_for(kSlowPause);
            }
            break;
    }
}

// Runs three openssl commands in folder: one makes a self-signed CA, one makes a server key with a
// signing request, and one signs the server certificate with that CA using server.ext. Returns
// nullopt if any command exits non-zero.
std::optional<TestCertificates> make_test_certificates(const std::string& folder) {
    TestCertificates t{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    {
        // The inner block closes the stream, so server.ext is on disk before the commands run.
        std::ofstream ext(folder + "/server.ext");
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    }
    // The folder is quoted for the shell that std::system runs.
    const std::string f = "'" + folder + "'";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509" + ec + " -keyout " + f + "/ca.key -out " + f +
            "/ca.pem -days 2 -subj '/CN=vantrel test CA'",
        "openssl req" + ec + " -keyout " + f + "/server.key -out " + f + "/server.csr -subj '/CN=127.0.0.1'",
        "openssl x509 -req -in " + f + "/server.csr -CA " + f + "/ca.pem -CAkey " + f +
            "/ca.key -CAcreateserial -out " + f + "/server.pem -days 2 -extfile " + f + "/server.ext",
    };
    for (const std::string& command : commands) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    }
    return t;
}

}  // namespace vantrel::test
