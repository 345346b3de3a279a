/*
 * Validates the service base addresses given by environment variables and decides whether an
 * absolute download address belongs to a configured service. normalize_service_base scans the
 * lower-cased text by hand: scheme, host characters, then an optional port.
 * download_address_allowed builds an https prefix from each base's authority and compares it with
 * the address.
 */
#include "web/service_bases.h"

#include <cstdio>
#include <cstdlib>

#include "web/catalogue_text.h"

namespace vantrel::web_services {

namespace {

// Only lower-case letters are needed, because every input is lower-cased before scanning.
bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

void take_from_environment(const char* name, std::string& base) {
    const char* value = std::getenv(name);
    // An unset variable keeps the default; an invalid one is reported and also keeps it.
    if (!value) return;
    if (auto normal = normalize_service_base(value)) {
        base = *normal;
    } else {
        std::fprintf(stderr, "[CloudSceneClient] %s ignored: not a scheme, host and port\n", name);
    }
}

}  // namespace

ServiceBases ServiceBases::from_environment() {
    ServiceBases b;
    take_from_environment("VANTREL_CATALOGUE_ARCHIVE", b.archive);
    take_from_environment("VANTREL_CATALOGUE_CSDB", b.csdb);
    take_from_environment("VANTREL_CATALOGUE_SID_SEARCH", b.sid_search);
    take_from_environment("VANTREL_CATALOGUE_SID_COLLECTION", b.sid_collection);
    return b;
}

std::optional<std::string> normalize_service_base(std::string_view text) {
    std::string s = text::lower_ascii(text);
    if (!s.empty() && s.back() == '/') s.pop_back();
    size_t host_start;
    if (s.starts_with("https://")) {
        host_start = 8;
    } else if (s.starts_with("http://")) {
        host_start = 7;
    } else {
        return std::nullopt;
    }
    size_t i = host_start;
    while (i < s.size() && host_char(s[i])) ++i;
    if (i == host_start) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
        const size_t port_start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // The port must have one to five digits; its value is not checked, so ":99999" passes.
        if (i == port_start || i - port_start > 5) return std::nullopt;
    }
    // Anything left after the host and port, such as "/path", "@" or "?", gives nothing.
    if (i != s.size()) return std::nullopt;
    return s;
}

bool is_plain_http(std::string_view base) { return base.starts_with("http://"); }

bool download_address_allowed(std::string_view url, std::initializer_list<std::string_view> bases) {
    // The authority must end where the path begins, so "https://host@other/"
    // or "https://host.other/" never pass for "host".
    const std::string lower = text::lower_ascii(url);
    for (std::string_view base : bases) {
        // A base without "://" cannot match and is skipped.
        const size_t scheme_end = base.find("://");
        if (scheme_end == std::string_view::npos) continue;
        const std::string prefix = "https://" + std::string(base.substr(scheme_end + 3)) + "/";
        if (lower.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace vantrel::web_services
