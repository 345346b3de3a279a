/*
 * Talks to the Internet Archive over HTTP: it searches one C64 games collection, lists an item's
 * files and downloads a single file. Each public three-argument method opens a Request on this
 * client and passes its signals to the overload of the same name. That overload builds a URL from
 * base_url_ and fetches it with get. Search and metadata answers are then parsed as JSON, and a
 * wrong shape raises an nlohmann exception. That exception is caught in the same place as
 * malformed JSON and reported as "JSON parse error" through fail.
 */
#include "web/archive_org_client.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

#include "web/catalogue_text.h"

namespace vantrel::web_services {

using networking::CloudFile;
using networking::CloudItem;
using networking::RequestSignals;
using networking::http::BodyKind;

namespace {

// Compared against the lowercased text from the last dot, so "GAME.D64" matches; "x.tar.gz" is
// judged by ".gz" alone and fails.
constexpr std::array<std::string_view, 14> kSupportedExtensions = {
    ".prg", ".crt", ".d64", ".g64", ".d81", ".d71", ".g71", ".tap", ".t64", ".sid", ".zip", ".7z", ".rar", ".bas",
};

// Throwing an nlohmann type error makes a wrong JSON shape land in the same catch, and so the same
// message, as unparsable JSON.
[[noreturn]] void not_an_object(const char* what, const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(302, std::string(what) + " is not an object", &value);
}

// Valid identifiers give true; otherwise the result of fail with the message becomes the return
// value, so callers can return it directly.
bool check_identifier(const std::string& identifier, std::string* error) {
    return text::is_path_identifier(identifier) || fail(error, "Invalid Internet Archive identifier: " + identifier);
}

}  // namespace

// A name with no dot, such as "README", is rejected before any lowercasing.
bool IsSupportedCommodoreFile(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = text::lower_ascii(std::string_view(name).substr(dot));
    for (std::string_view e : kSupportedExtensions) {
        if (extension == e) return true;
    }
    return false;
}

ArchiveOrgClient::ArchiveOrgClient(std::string base_url, networking::http::Settings settings)
    : Client(std::move(settings)), base_url_(std::move(base_url)) {}

// The Request lives only for this call; the overload that does the work receives its signals.
bool ArchiveOrgClient::search_games(const std::string& query, std::vector<CloudItem>* out,
                                    std::string* error) const {
    Request request(*this);
    return search_games(query, out, error, request.signals());
}

bool ArchiveOrgClient::fetch_item_metadata(const std::string& identifier, std::vector<CloudFile>* out,
                                           std::string* error) const {
    Request request(*this);
    return fetch_item_metadata(identifier, out, error, request.signals());
}

bool ArchiveOrgClient::download_file(const std::string& identifier, const std::string& file_name,
                                     std::string* data, std::string* error) const {
    Request request(*this);
    return download_file(identifier, file_name, data, error, request.signals());
}

bool ArchiveOrgClient::search_games(const std::string& query, std::vector<CloudItem>* out, std::string* error,
                                    RequestSignals signals) const {
    // A null output returns false without touching error.
    if (!out) return false;
    out->clear();
    // The query goes into the expression as typed; only the whole expression
    // is encoded.
    const std::string expression = "collection:(softwarelibrary_c64_games) AND title:(" + query + ")";
    // Only the identifier and title fields are asked for, and at most 50 rows come back.
    const std::string url = base_url_ + "/advancedsearch.php?q=" + url_encode(expression) +
                            "&fl[]=identifier,title&output=json&rows=50";
    std::string body;
    if (!get(url, &body, error, signals)) return false;
    try {
        const nlohmann::json root = nlohmann::json::parse(body);
        nlohmann::json docs;
        // A null answer, or one with no "response" or "docs", leaves docs null; iterating a null
        // json visits nothing, so the result is true with an empty list.
        if (!root.is_null()) {
            if (!root.is_object()) not_an_object("the answer", root);
            const nlohmann::json& response = root.contains("response") ? root.at("response") : nlohmann::json();
            if (!response.is_null()) {
                if (!response.is_object()) not_an_object("\"response\"", response);
                if (response.contains("docs")) docs = response.at("docs");
            }
        }
        for (const nlohmann::json& entry : docs) {
            if (!entry.is_object()) not_an_object("a search entry", entry);
            CloudItem item;
            if (entry.contains("identifier")) item.identifier = entry.at("identifier").get<std::string>();
            // A title may be a string or an array, and an array contributes its first element. Any
            // other type, or an empty array, leaves the title empty.
            if (entry.contains("title")) {
                const nlohmann::json& title = entry.at("title");
                if (title.is_string()) {
                    item.title = title.get<std::string>();
                } else if (title.is_array() && !title.empty()) {
                    item.title = title.at(0).get<std::string>();
                }
            }
            // Entries without an identifier are dropped, since nothing could be fetched for them.
            if (!item.identifier.empty()) out->push_back(std::move(item));
        }
    } catch (const nlohmann::json::exception& e) {
        return fail(error, std::string("JSON parse error: ") + e.what());
    }
    return true;
}

bool ArchiveOrgClient::fetch_item_metadata(const std::string& identifier, std::vector<CloudFile>* out,
                                           std::string* error, RequestSignals signals) const {
    if (!out) return false;
    out->clear();
    if (!check_identifier(identifier, error)) return false;
    std::string body;
    if (!get(base_url_ + "/metadata/" + identifier, &body, error, signals)) return false;
    try {
        const nlohmann::json root = nlohmann::json::parse(body);
        // An answer that is not an object, or that has no "files" array, counts as success with no
        // files.
        if (!root.is_object() || !root.contains("files") || !root.at("files").is_array()) return true;
        for (const nlohmann::json& element : root.at("files")) {
            if (!element.is_object()) not_an_object("a file entry", element);
            CloudFile file;
            if (element.contains("name")) file.name = element.at("name").get<std::string>();
            if (element.contains("format")) file.format = element.at("format").get<std::string>();
            // The size is read as a string; a size of any other type throws and ends in the catch
            // below. When leading_unsigned yields nothing, the size is 0.
            const std::string size = element.contains("size") ? element.at("size").get<std::string>() : "0";
            file.size = text::leading_unsigned(size).value_or(0);
            // Only entries with a name and a supported extension are kept.
            if (!file.name.empty() && IsSupportedCommodoreFile(file.name)) out->push_back(std::move(file));
        }
    } catch (const nlohmann::json::exception& e) {
        return fail(error, std::string("JSON parse error: ") + e.what());
    }
    return true;
}

bool ArchiveOrgClient::download_file(const std::string& identifier, const std::string& file_name,
                                     std::string* data, std::string* error, RequestSignals signals) const {
    // Unlike the other two calls, data is not cleared here; filling it is left to get.
    if (!data) return false;
    if (!check_identifier(identifier, error)) return false;
    // A slash inside the file name is sent encoded, as part of the one name.
    const std::string url = base_url_ + "/download/" + identifier + "/" + url_encode(file_name);
    return get(url, data, error, signals, BodyKind::download);
}

}  // namespace vantrel::web_services
