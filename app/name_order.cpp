/*
 * Orders file names for display: a name is lower-cased one code point at a time and then composed
 * to NFC, and the resulting key sorts paths by their last component. lastPathComponent and
 * pathExtension split slash-separated paths as plain text.
 */
#include "app/name_order.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/loader/loader_text.h"

namespace vantrel::app {

std::string lowercasedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(name.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A bad UTF-8 sequence discards the partial result and lowers the whole original name with
        // lower_ascii instead.
        if (n <= 0) return lower_ascii(std::string(name));
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), encoded);
        out.append(reinterpret_cast<const char*>(encoded), size_t(m));
        p += n;
        left -= n;
    }
    return out;
}

std::string nameSortKey(std::string_view name) {
    const std::string lower = lowercasedName(name);
    utf8proc_uint8_t* composed = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(lower.data()), utf8proc_ssize_t(lower.size()),
                     &composed, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // A negative result is utf8proc's error code, and the lower-cased name is kept as the key; on
    // success the buffer comes from malloc, so std::free releases it after the copy. Example: "A"
    // followed by U+0301 lowers and composes to U+00E1, the same key that "Á" gets.
    if (n < 0) return lower;
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(composed, &std::free);
    return std::string(reinterpret_cast<const char*>(composed), size_t(n));
}

void sortByName(std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(paths.size());
    // Each key is computed once, and the path is moved into the pair and moved back after sorting.
    for (std::string& p : paths) keyed.emplace_back(nameSortKey(lastPathComponent(p)), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

std::string lastPathComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    if (end == 1 && path[0] == '/') return "/";
    // Example: for "a/b//", end is 3 and slash is 1, giving "b"; a path with no slash is returned
    // without its trailing slashes.
    return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

std::string pathExtension(const std::string& path) {
    const std::string name = lastPathComponent(path);
    const size_t dot = name.rfind('.');
    // Example: "disk.d64" gives "d64", "a.tar.gz" gives "gz", and ".hidden" gives empty.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace vantrel::app
