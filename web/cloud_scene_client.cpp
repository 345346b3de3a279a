/*
 * Puts one catalogue interface in front of three sources. The constructor builds an Internet
 * Archive client, and CSDb and SID clients each over their own HTTP client, and allows plain http
 * only where that source's configured base is an http address. A search queries every present
 * source under one Request and prefixes each hit's identifier with its source. A listing or
 * download strips that prefix and passes the rest to the matching client with the same request
 * signals, and an identifier without a known prefix goes to the Internet Archive whole.
 */
#include "web/cloud_scene_client.h"

#include <string_view>

#include "web/catalogue_text.h"

namespace vantrel::web_services {

using networking::CloudFile;
using networking::CloudItem;
using networking::http::BodyKind;
using networking::http::Settings;

namespace {

// search_games writes these prefixes and the other two operations dispatch on them. "ra:" is
// answered only by fetch_item_metadata; download_file treats it as an unprefixed identifier.
constexpr std::string_view kArchivePrefix = "archive:";
constexpr std::string_view kCsdbPrefix = "csdb:";
constexpr std::string_view kHvscPrefix = "hvsc:";
constexpr std::string_view kRetroAchievementsPrefix = "ra:";

// Settings are taken by value, so each source gets its own copy with only the plain-http flag
// changed.
Settings with_plain_http(Settings settings, bool allow) {
    settings.allow_plain_http = allow;
    return settings;
}

bool invalid_csdb_id(const std::string& rest, std::string* error) {
    return fail(error, "Invalid CSDb release ID: " + rest);
}

}  // namespace

std::string archive_item_title(const std::string& title) { return "[Game] " + title; }

std::string csdb_item_title(const CsdbRelease& r) {
    // Example: type "Demo", name "X", released_by "G" and year 1988 give "[Demo] X by G (1988)".
    // An empty type becomes "Scene", and a zero year is left out.
    std::string title = "[" + (r.type.empty() ? std::string("Scene") : r.type) + "] " + r.name;
    if (!r.released_by.empty()) title += " by " + r.released_by;
    if (r.year != 0) title += " (" + std::to_string(r.year) + ")";
    return title;
}

std::string hvsc_item_title(const HvscSong& song) {
    std::string title = "[SID Music] " + song.title;
    if (!song.author.empty()) title += " - " + song.author;
    return title;
}

CloudSceneClient::CloudSceneClient()
    : CloudSceneClient(ServiceBases::from_environment(), Settings::from_environment()) {}

CloudSceneClient::CloudSceneClient(ServiceBases bases, Settings settings) : bases_(std::move(bases)) {
    // Plain http only towards a service configured at an http address.
    archive_client_ =
        std::make_unique<ArchiveOrgClient>(bases_.archive, with_plain_http(settings, is_plain_http(bases_.archive)));
    csdb_client_ = std::make_unique<CsdbClient>(
        std::make_shared<networking::http::Client>(with_plain_http(settings, is_plain_http(bases_.csdb))),
        bases_.csdb);
    // One HTTP client serves both SID bases, so plain http is allowed for both when either of them
    // is an http address.
    const bool sid_plain = is_plain_http(bases_.sid_search) || is_plain_http(bases_.sid_collection);
    hvsc_client_ = std::make_unique<HvscClient>(
        std::make_shared<networking::http::Client>(with_plain_http(settings, sid_plain)), bases_.sid_search,
        bases_.sid_collection);
}

CloudSceneClient::~CloudSceneClient() = default;

bool CloudSceneClient::search_games(const std::string& query, std::vector<CloudItem>* out,
                                    std::string* error) const {
    if (!start_output(out, error)) return false;
    // One Request spans all three sources in turn, so cancel_async stops whichever source is
    // running at the time.
    Request request(*this);
    bool answered = false;
    // The sources' own error texts are dropped: a source that fails adds nothing.
    if (archive_client_) {
        std::vector<CloudItem> hits;
        std::string source_error;
        if (archive_client_->search_games(query, &hits, &source_error, request.signals())) {
            answered = true;
            for (CloudItem& hit : hits) {
                out->push_back({std::string(kArchivePrefix) + hit.identifier, archive_item_title(hit.title)});
            }
        }
    }
    if (csdb_client_) {
        std::vector<CsdbRelease> releases;
        std::string source_error;
        if (csdb_client_->search_releases(query, "", &releases, &source_error, request.signals())) {
            answered = true;
            for (const CsdbRelease& r : releases) {
                out->push_back({std::string(kCsdbPrefix) + std::to_string(r.id), csdb_item_title(r)});
            }
        }
    }
    if (hvsc_client_) {
        std::vector<HvscSong> songs;
        std::string source_error;
        if (hvsc_client_->search_songs(query, &songs, &source_error, request.signals())) {
            answered = true;
            for (const HvscSong& song : songs) {
                out->push_back({std::string(kHvscPrefix) + song.path, hvsc_item_title(song)});
            }
        }
    }
    // Success means at least one source answered, even with zero hits. Only when every source
    // fails is an error set, and then only if the caller's error text is still empty.
    if (answered) return true;
    if (error && error->empty()) *error = "No results found across cloud sources";
    return false;
}

bool CloudSceneClient::fetch_item_metadata(const std::string& identifier, std::vector<CloudFile>* out,
                                           std::string* error) const {
    if (!start_output(out, error)) return false;
    Request request(*this);
    const std::string_view id = identifier;
    if (id.starts_with(kArchivePrefix)) {
        if (!archive_client_) return false;
        return archive_client_->fetch_item_metadata(std::string(id.substr(kArchivePrefix.size())), out, error,
                                                    request.signals());
    }
    if (id.starts_with(kCsdbPrefix)) {
        const std::string rest(id.substr(kCsdbPrefix.size()));
        const auto release_id = text::strict_decimal_u32(rest);
        // The CSDb part must be plain decimal within 32 bits: "csdb:12a" fails with "Invalid CSDb
        // release ID: 12a" before any request is made.
        if (!release_id) return invalid_csdb_id(rest, error);
        if (!csdb_client_) return false;
        // A listing needs only the files, so the release's own fields are read into a scratch
        // value and dropped.
        CsdbRelease scratch;
        return csdb_client_->fetch_release_details(*release_id, &scratch, out, error, request.signals());
    }
    if (id.starts_with(kHvscPrefix)) {
        // SID songs are listed without a request: "hvsc:/MUSICIANS/X/song.sid" gives the single
        // entry {"song.sid", "sid", 0}.
        out->push_back({std::string(text::last_path_part(id.substr(kHvscPrefix.size()))), "sid", 0});
        return true;
    }
    if (id.starts_with(kRetroAchievementsPrefix)) {
        // Achievement identifiers list one fixed JSON file, also without a request.
        out->push_back({"achievements.json", "json", 0});
        return true;
    }
    // Anything without a known prefix is taken as a bare Internet Archive identifier.
    if (!archive_client_) return false;
    return archive_client_->fetch_item_metadata(identifier, out, error, request.signals());
}

bool CloudSceneClient::download_file(const std::string& identifier, const std::string& file_name,
                                     std::string* data, std::string* error) const {
    // There is no output list to reset here; data is checked for null only on the CSDb path below.
    Request request(*this);
    const std::string_view id = identifier;
    if (id.starts_with(kArchivePrefix)) {
        if (!archive_client_) return false;
        return archive_client_->download_file(std::string(id.substr(kArchivePrefix.size())), file_name, data,
                                              error, request.signals());
    }
    if (id.starts_with(kCsdbPrefix)) {
        if (!csdb_client_ || !data) return false;
        const auto& http = csdb_client_->http_client();
        if (!http) return fail(error, kNoHttpClient);
        std::string url;
        // A full address is used only when download_address_allowed accepts it against the CSDb
        // base. Otherwise the call fails with kDownloadAddressNotAllowed before any network
        // traffic.
        if (file_name.starts_with("http://") || file_name.starts_with("https://")) {
            if (!download_address_allowed(file_name, {bases_.csdb})) return fail(error, kDownloadAddressNotAllowed);
            url = file_name;
        } else {
            // A listed file is named after its link's last part, so every
            // choice fetches the release's download page.
            const std::string rest(id.substr(kCsdbPrefix.size()));
            const auto release_id = text::strict_decimal_u32(rest);
            if (!release_id) return invalid_csdb_id(rest, error);
            // Example: "csdb:1234" fetches the CSDb base followed by
            // "/release/download.php?id=1234".
            url = bases_.csdb + "/release/download.php?id=" + std::to_string(*release_id);
        }
        // BodyKind::download makes the transfer use max_download_bytes instead of
        // max_answer_bytes.
        return http->get(url, data, error, request.signals(), BodyKind::download);
    }
    if (id.starts_with(kHvscPrefix)) {
        if (!hvsc_client_) return false;
        // The rest after "hvsc:" is the song path, passed on as it is; file_name is not used on
        // this path.
        return hvsc_client_->download_song(std::string(id.substr(kHvscPrefix.size())), data, error,
                                           request.signals());
    }
    // "ra:" identifiers also arrive here and are passed on whole.
    if (!archive_client_) return false;
    return archive_client_->download_file(identifier, file_name, data, error, request.signals());
}

}  // namespace vantrel::web_services
