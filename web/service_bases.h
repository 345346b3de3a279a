#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::web_services {

// The site addresses of the catalogue services: scheme, host and optional
// port, no trailing slash ("https://archive.org", "http://127.0.0.1:8080").
struct ServiceBases {
    std::string archive = "https://archive.org";
    std::string csdb = "https://csdb.dk";
    std::string sid_search = "https://www.hvsc.c64.org";
    std::string sid_collection = "https://www.hvsc.c64.org";

    // The defaults, each replaced by VANTREL_CATALOGUE_ARCHIVE,
    // VANTREL_CATALOGUE_CSDB, VANTREL_CATALOGUE_SID_SEARCH or
    // VANTREL_CATALOGUE_SID_COLLECTION when that holds a valid base (an
    // invalid one is reported on standard error and ignored).
    static ServiceBases from_environment();
};

// "http" or "https", "://", a host of letters, digits, ".", "-" (or an IPv4
// address) and an optional ":port"; lower-cased, a trailing "/" dropped.
// Anything else (a path, user name, query) gives nothing.
std::optional<std::string> normalize_service_base(std::string_view text);

bool is_plain_http(std::string_view base);

inline constexpr std::string_view kDownloadAddressNotAllowed = "Download address not allowed";

// A download address taken from a service's answer is fetched only over https
// from one of the service's own configured hosts.
bool download_address_allowed(std::string_view url, std::initializer_list<std::string_view> bases);

}  // namespace vantrel::web_services
