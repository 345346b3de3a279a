/*
 * Runs single GET or POST transfers over libcurl, with a fresh easy handle for each call.
 * perform_get and perform_post both go through perform, which collects the body under a size cap
 * chosen by BodyKind. It limits protocols, redirects included, to https unless plain http is
 * allowed, and it verifies certificates. Cancellation and progress go through atomics the caller
 * passes in, and each failure leaves a fixed message or libcurl's own in error.
 */
#include "web/http_client.h"

#include <curl/curl.h>

#include <cstdlib>

namespace vantrel::networking::http {

namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kUserAgent = "vantrel-http-client/1.0";

// This is per-call state that both callbacks reach through their user pointer. It lives on
// perform's stack until the transfer has ended.
struct Transfer {
    std::string* body = nullptr;
    uint64_t limit = 0;
    bool too_large = false;
    std::atomic<bool>* cancel = nullptr;
    std::atomic<int32_t>* progress = nullptr;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Example: with limit 1000 and 900 bytes stored, a 200-byte chunk is refused whole rather than
    // cut short. too_large lets perform tell this apart from other write errors.
    if (t->body->size() + bytes > t->limit) {
        t->too_large = true;
        return 0;  // a short count makes libcurl stop with a write error
    }
    t->body->append(data, bytes);
    return bytes;
}

int transfer_info(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // Returning nonzero aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which perform reports
    // as a cancellation.
    if (t->cancel && t->cancel->load(std::memory_order_acquire)) return 1;
    // Without an announced length nothing is known of the share done.
    if (dltotal >= 1 && t->progress) {
        // Example: 250 of 1000 bytes stores 25. The 64-bit product keeps dlnow * 100 from
        // wrapping.
        t->progress->store(static_cast<int32_t>(int64_t(dlnow) * 100 / int64_t(dltotal)),
                           std::memory_order_release);
    }
    return 0;
}

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

Settings Settings::from_environment() {
    Settings s;
    if (const char* ca = std::getenv("VANTREL_CA_FILE")) s.ca_file = ca;
    return s;
}

Client::Client() : Client(Settings::from_environment()) {}

Client::Client(Settings settings) : settings_(std::move(settings)) {}

bool Client::perform_get(const std::string& url, const Headers& headers, std::string* body, std::string* error,
                         std::atomic<bool>* cancel, std::atomic<int32_t>* progress, int64_t* http_code,
                         BodyKind kind) const {
    return perform(url, headers, nullptr, body, error, cancel, progress, http_code, kind);
}

bool Client::perform_post(const std::string& url, const Headers& headers, const std::string& request_body,
                          std::string* body, std::string* error, std::atomic<bool>* cancel,
                          std::atomic<int32_t>* progress, int64_t* http_code, BodyKind kind) const {
    return perform(url, headers, &request_body, body, error, cancel, progress, http_code, kind);
}

bool Client::perform(const std::string& url, const Headers& headers, const std::string* request_body,
                     std::string* body, std::string* error, std::atomic<bool>* cancel,
                     std::atomic<int32_t>* progress, int64_t* http_code, BodyKind kind) const {
    // A missing body fails without any error text.
    if (!body) return false;
    CURL* curl = curl_easy_init();
    if (!curl) {
        set_error(error, "Failed to initialize CURL");
        return false;
    }
    body->clear();

    Transfer transfer;
    transfer.body = body;
    transfer.limit = kind == BodyKind::download ? settings_.max_download_bytes : settings_.max_answer_bytes;
    transfer.cancel = cancel;
    transfer.progress = progress;

    // Redirects use the same list, so a redirect cannot step down to http when only https is
    // allowed.
    const char* protocols = settings_.allow_plain_http ? "http,https" : "https";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request_body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_body->data());
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(settings_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
    // This lets libcurl refuse early when the server announces a larger length; write_body still
    // enforces the limit when no length is announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.limit));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    // Requests run on many threads; libcurl must not use signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : headers) {
        header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    }
    if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

    // The callback is installed only when the caller passed either atomic; otherwise libcurl's
    // progress handling stays off.
    if (cancel || progress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, transfer_info);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    }

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // The status is read before cleanup, since the handle is gone afterwards. It is 0 when no
    // response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (http_code) *http_code = status;
    curl_slist_free_all(header_list);
    curl_easy_cleanup(curl);

    if (result == CURLE_ABORTED_BY_CALLBACK) {
        set_error(error, "Request cancelled by user");
        return false;
    }
    // A refusal in write_body ends as a libcurl write error, so too_large is checked before the
    // generic libcurl message is used.
    if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        set_error(error, "Response too large");
        return false;
    }
    if (result != CURLE_OK) {
        set_error(error, curl_easy_strerror(result));
        return false;
    }
    // Codes from 200 to 399 count as success. Any other code, including 0, fails as "HTTP error"
    // followed by the code.
    if (status >= 200 && status <= 399) return true;
    set_error(error, "HTTP error " + std::to_string(status));
    return false;
}

std::string Client::url_encode(const std::string& text) {
    ensure_init();
    CURL* curl = curl_easy_init();
    if (!curl) return {};
    std::string encoded;
    // Every byte except letters, digits and "-._~" is percent-encoded, so "a b&c" becomes
    // "a%20b%26c". A failed handle gives an empty string.
    if (char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()))) {
        encoded = escaped;
        curl_free(escaped);
    }
    curl_easy_cleanup(curl);
    return encoded;
}

}  // namespace vantrel::networking::http
