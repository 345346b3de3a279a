/*
 * Searches a public SID search service and downloads tunes through a shared HTTP client.
 * search_songs sends the URL-encoded query to the service's hvsc.php endpoint. It reads the answer
 * as an object with a "results" array, as a bare array of entries, or, when neither JSON reading
 * succeeds, as lines naming ".sid" files. Each tune that has a path gets its download address and
 * any STIL entry before it is appended to the output. download_song accepts either a full address
 * on a configured host or a collection path checked component by component. The overloads without
 * signals register a Request, so cancel_async and get_async_progress see their transfer.
 */
#include "web/hvsc_client.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "web/catalogue_text.h"
#include "web/service_bases.h"

namespace vantrel::web_services {

using networking::RequestSignals;
using networking::http::BodyKind;
using nlohmann::json;

namespace {

constexpr std::string_view kCollectionPath = "/download/C64Music/";

// A JSON number as a whole number kept to its low 16 bits; a floating-point
// value outside the 64-bit range counts as 0.
uint16_t low16(const json& value) {
    // Integers wrap by the cast: 65537 gives 1 and -1 gives 65535; a float such as 3.9 is
    // truncated to 3.
    if (value.is_number_unsigned()) return static_cast<uint16_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<uint16_t>(value.get<int64_t>());
    const double d = std::trunc(value.get<double>());  // throws for a value that is no number
    // NaN fails both comparisons and also gives 0; the bound keeps the int64_t conversion below in
    // range.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<uint16_t>(static_cast<int64_t>(d));
}

// A null result lets read_entry skip a member of another kind without the type_error that
// get<std::string> would throw.
const json* text_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// The "results" shape: present members must have their kind, or the answer
// is read line by line instead.
HvscSong read_result(const json& element) {
    HvscSong song;
    // get<std::string> throws json::exception for a non-string value, and low16 throws for a
    // non-number, which sends search_songs to line-by-line reading; start_song stays 1 in this
    // shape.
    if (element.contains("path")) song.path = element.at("path").get<std::string>();
    if (element.contains("title")) song.title = element.at("title").get<std::string>();
    if (element.contains("author")) song.author = element.at("author").get<std::string>();
    if (element.contains("copyright")) song.copyright = element.at("copyright").get<std::string>();
    if (element.contains("subtunes")) song.songs = low16(element.at("subtunes"));
    return song;
}

// The array shape: members of another kind are ignored.
HvscSong read_entry(const json& element) {
    HvscSong song;
    // The first of these keys that holds a string supplies the path, in this order of preference.
    for (const char* key : {"fullname", "path", "file"}) {
        if (const json* v = text_member(element, key)) {
            song.path = v->get<std::string>();
            break;
        }
    }
    if (const json* v = text_member(element, "name")) song.title = v->get<std::string>();
    if (const json* v = text_member(element, "author")) song.author = v->get<std::string>();
    if (const json* v = text_member(element, "copyright")) song.copyright = v->get<std::string>();
    auto songs = element.find("songs");
    // The is_number check means low16 cannot throw in this shape.
    if (songs != element.end() && songs->is_number()) song.songs = low16(*songs);
    auto start = element.find("startsong");
    if (start != element.end() && start->is_number()) song.start_song = low16(*start);
    return song;
}

}  // namespace

// Example: "\MUSICIANS\H\Hubbard.sid" becomes "musicians/h/hubbard.sid".
std::string StilParser::normalize_path(std::string_view path) {
    std::string out = text::lower_ascii(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    const size_t first = out.find_first_not_of('/');
    // A path made only of slashes becomes empty.
    out.erase(0, first == std::string::npos ? out.size() : first);
    return out;
}

bool StilParser::find_entry(std::string_view path, StilEntry* entry) const {
    // On any miss, *entry is left as it was, so a caller's default stays in place.
    if (path.empty()) return false;
    const std::string key = normalize_path(path);
    if (auto it = entries.find(key); it != entries.end()) {
        if (entry) *entry = it->second;
        return true;
    }
    // A bare file name, with no folder, only matches its exact key.
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string_view file = std::string_view(key).substr(slash + 1);
    for (const auto& [k, e] : entries) {
        if (std::string_view(k).ends_with(file)) {
            if (entry) *entry = e;
            return true;
        }
    }
    return false;
}

HvscClient::HvscClient(std::shared_ptr<networking::http::Client> http_client, std::string search_base,
                       std::string collection_base)
    : http_client_(std::move(http_client)),
      search_base_(std::move(search_base)),
      collection_base_(std::move(collection_base)) {}

std::string HvscClient::download_address(std::string_view path) const {
    return collection_base_ + std::string(kCollectionPath) + std::string(path);
}

bool HvscClient::search_songs(const std::string& query, std::vector<HvscSong>* out, std::string* error) const {
    // The Request registers its token for the length of this call, so cancel_async on this client
    // stops the transfer and the final percentage stays readable afterwards.
    Request request(*this);
    return search_songs(query, out, error, request.signals());
}

bool HvscClient::download_song(const std::string& path, std::string* data, std::string* error) const {
    Request request(*this);
    return download_song(path, data, error, request.signals());
}

bool HvscClient::search_songs(const std::string& query, std::vector<HvscSong>* out, std::string* error,
                              RequestSignals signals) const {
    if (!start_output(out, error)) return false;
    if (!http_client_) return fail(error, kNoHttpClient);
    std::string body;
    const std::string url = search_base_ + "/api/hvsc.php?search=" + networking::http::Client::url_encode(query);
    if (!http_client_->get(url, &body, error, signals)) return false;

    // Tunes without a path are dropped; a STIL miss leaves song.stil empty because find_entry
    // writes only on a hit.
    auto add = [&](HvscSong song) {
        if (song.path.empty()) return;
        song.download_url = download_address(song.path);
        stil_.find_entry(song.path, &song.stil);
        out->push_back(std::move(song));
    };
    // read becomes true only after parsing and the whole loop; songs added before a throw remain
    // in out when the line reading adds more.
    bool read = false;
    try {
        const json root = json::parse(body);
        // Valid JSON of neither shape, such as an object without "results", still counts as read
        // and yields success with no songs.
        if (root.is_object() && root.contains("results") && root.at("results").is_array()) {
            for (const json& element : root.at("results")) {
                if (element.is_object()) add(read_result(element));
            }
        } else if (root.is_array()) {
            for (const json& element : root) {
                if (element.is_object()) add(read_entry(element));
            }
        }
        read = true;
    } catch (const json::exception&) {
    }
    if (!read) {
        // Not JSON, or not the JSON expected: one tune path per line.
        const std::string_view all = body;
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string_view::npos) end = all.size();
            const std::string_view line = all.substr(start, end - start);
            // Only ".sid" or ".SID" is recognised; the whole line becomes the path and its last
            // path part the title.
            if (line.find(".sid") != std::string_view::npos || line.find(".SID") != std::string_view::npos) {
                HvscSong song;
                song.path = std::string(line);
                song.title = std::string(text::last_path_part(line));
                add(std::move(song));
            }
            start = end + 1;
        }
    }
    // Success does not depend on finding any tune.
    return true;
}

bool HvscClient::download_song(const std::string& path, std::string* data, std::string* error,
                               RequestSignals signals) const {
    // A missing output fails without writing any error text.
    if (!data) return false;
    if (!http_client_) return fail(error, kNoHttpClient);
    std::string url;
    if (path.starts_with("http://") || path.starts_with("https://")) {
        if (!download_address_allowed(path, {collection_base_, search_base_})) {
            return fail(error, kDownloadAddressNotAllowed);
        }
        url = path;
    } else {
        // Leading slashes are dropped, so "///" leaves an empty rest, which fails.
        const size_t first = path.find_first_not_of('/');
        const std::string_view rest = std::string_view(path).substr(first == std::string::npos ? path.size() : first);
        // Every folder and file name of the collection path is checked, so the
        // request stays inside the collection's tree.
        bool valid = !rest.empty();
        // The <= bound also checks an empty last component after a trailing "/", and an empty
        // middle one in "a//b"; "MUSICIANS/H/x.sid" checks "MUSICIANS", "H" and "x.sid", then
        // start passes the size.
        for (size_t start = 0; valid && start <= rest.size();) {
            size_t end = rest.find('/', start);
            if (end == std::string_view::npos) end = rest.size();
            valid = text::is_path_identifier(rest.substr(start, end - start));
            start = end + 1;
        }
        if (!valid) return fail(error, "Invalid SID collection path: " + path);
        url = download_address(rest);
    }
    // BodyKind::download raises the body cap from max_answer_bytes to max_download_bytes.
    return http_client_->get(url, data, error, signals, BodyKind::download);
}

}  // namespace vantrel::web_services
