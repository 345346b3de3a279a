#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "web/networking.h"

namespace vantrel::networking::http {

using Headers = std::map<std::string, std::string>;

// What a body may grow to: a service's answer, or a downloaded file.
enum class BodyKind { answer, download };

struct Settings {
    static constexpr uint64_t kMaxAnswerBytes = 16u << 20;
    static constexpr uint64_t kMaxDownloadBytes = 100u << 20;

    // The whole transfer, redirects included.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // A CA bundle trusted besides the system store (VANTREL_CA_FILE); empty for none.
    std::string ca_file;
    // Plain http for this client's requests and redirects; only for a service
    // configured at an http address (loopback tests). Otherwise https only.
    bool allow_plain_http = false;
    uint64_t max_answer_bytes = kMaxAnswerBytes;
    uint64_t max_download_bytes = kMaxDownloadBytes;

    // Defaults with the CA bundle from VANTREL_CA_FILE.
    static Settings from_environment();
};

// One synchronous GET or POST per call over a fresh libcurl handle: TLS peer
// and host verified, at most 10 redirects, bodies capped ("Response too
// large"). Texts of failures: "Failed to initialize CURL", "Request cancelled
// by user", "HTTP error N", or libcurl's own message.
class Client : public Networking {
public:
    Client();
    explicit Client(Settings settings);

    virtual bool perform_get(const std::string& url, const Headers& headers, std::string* body, std::string* error,
                             std::atomic<bool>* cancel, std::atomic<int32_t>* progress, int64_t* http_code,
                             BodyKind kind = BodyKind::answer) const;
    // Sends the whole request body, zero bytes included.
    virtual bool perform_post(const std::string& url, const Headers& headers, const std::string& request_body,
                              std::string* body, std::string* error, std::atomic<bool>* cancel,
                              std::atomic<int32_t>* progress, int64_t* http_code,
                              BodyKind kind = BodyKind::answer) const;

    // Percent-encodes every byte but letters, digits and "-._~"; empty when
    // libcurl cannot.
    static std::string url_encode(const std::string& text);

    const Settings& settings() const { return settings_; }

    // A request with the signals of one catalogue operation.
    bool get(const std::string& url, std::string* body, std::string* error, RequestSignals signals,
             BodyKind kind = BodyKind::answer) const {
        return perform_get(url, {}, body, error, signals.cancel, signals.progress, nullptr, kind);
    }

private:
    bool perform(const std::string& url, const Headers& headers, const std::string* request_body,
                 std::string* body, std::string* error, std::atomic<bool>* cancel,
                 std::atomic<int32_t>* progress, int64_t* http_code, BodyKind kind) const;

    Settings settings_;
};

}  // namespace vantrel::networking::http
