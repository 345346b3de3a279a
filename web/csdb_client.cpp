/*
 * Reads CSDb's web-service XML by substring scanning rather than with a parser. Searches and
 * detail lookups build a webservice address, fetch it through the shared HTTP client with the
 * caller's request signals, and hand the body to parse_csdb_xml_response. That function cuts the
 * body into release blocks and fills one CsdbRelease per block, using the first non-empty tag
 * among several alternative spellings. Detail lookups also scan DownloadLink blocks into file
 * entries named after each link's last part. The overloads without signals only open a Request on
 * this client and forward to the others.
 */
#include "web/csdb_client.h"

#include <charconv>
#include <initializer_list>

#include "web/catalogue_text.h"

namespace vantrel::web_services {

using networking::CloudFile;
using networking::RequestSignals;

namespace csdb {

// Nesting is not tracked: for "<A><A>x</A></A>" the value of A is "<A>x". An opening tag with
// attributes, such as "<Name lang=\"x\">", does not match, because the text must be exactly
// "<Name>".
std::string extract_tag_value(std::string_view block, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const size_t start = block.find(open);
    if (start == std::string_view::npos) return {};
    const size_t value_start = start + open.size();
    const size_t end = block.find(close, value_start);
    if (end == std::string_view::npos) return {};
    return std::string(block.substr(value_start, end - value_start));
}

std::string unescape_xml(std::string_view text) {
    struct Entity {
        std::string_view reference;
        char character;
    };
    static constexpr Entity kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    // A single pass means "&amp;lt;" becomes "&lt;", not "<". Numeric references and unknown ones
    // such as "&nbsp;" are copied unchanged.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const Entity& e : kEntities) {
                if (text.substr(i).starts_with(e.reference)) {
                    out += e.character;
                    i += e.reference.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string sanitize_filename(std::string_view link) {
    std::string_view name = text::last_path_part(link);
    return std::string(name.substr(0, name.find('?')));
}

}  // namespace csdb

namespace {

using csdb::extract_tag_value;

// The first tag of the row whose text is not empty.
std::string first_tag(std::string_view block, std::initializer_list<std::string_view> tags) {
    // Tags are tried in the order listed, so "Name" wins over "Title" when both are present. An
    // empty tag counts as missing.
    for (std::string_view tag : tags) {
        std::string value = extract_tag_value(block, tag);
        if (!value.empty()) return value;
    }
    return {};
}

// A number too large for its field keeps its low bits, as a narrowing store does.
template <typename T>
T tag_number(std::string_view block, std::initializer_list<std::string_view> tags) {
    // Example: "<ReleaseYear>70000</ReleaseYear>" stores 4464 in the 16-bit year. Text that does
    // not start with a digit, or passes 64 bits, gives 0.
    return static_cast<T>(text::leading_unsigned(first_tag(block, tags)).value_or(0));
}

float tag_float(std::string_view block, std::string_view tag) {
    const std::string value = extract_tag_value(block, tag);
    // from_chars does not skip white space, so it is skipped here first. "4.5 stars" gives 4.5,
    // and "n/a" or an empty tag gives 0.
    size_t i = value.find_first_not_of(" \t\r\n\f\v");
    if (i == std::string::npos) return 0.0f;
    float f = 0.0f;
    const auto [end, ec] = std::from_chars(value.data() + i, value.data() + value.size(), f);
    (void)end;
    return ec == std::errc() ? f : 0.0f;
}

CsdbRelease read_release(std::string_view block) {
    CsdbRelease r;
    r.id = tag_number<uint32_t>(block, {"ID", "id"});
    r.name = csdb::unescape_xml(first_tag(block, {"Name", "name", "Title"}));
    r.type = csdb::unescape_xml(first_tag(block, {"Type", "type"}));
    r.year = tag_number<uint16_t>(block, {"ReleaseYear", "year"});
    r.month = tag_number<uint8_t>(block, {"ReleaseMonth"});
    r.day = tag_number<uint8_t>(block, {"ReleaseDay"});
    r.released_by = csdb::unescape_xml(first_tag(block, {"ReleasedBy", "group", "author"}));
    r.rating = tag_float(block, "Rating");
    // download_url is kept as written, without unescaping, and file_name is derived from it.
    r.download_url = first_tag(block, {"Link", "download", "url"});
    r.file_name = csdb::sanitize_filename(r.download_url);
    r.screenshot_url = first_tag(block, {"ScreenShot", "screenshot"});
    return r;
}

// The tag in its capitalised form, or only when that is nowhere further on,
// in lower case.
size_t find_either(std::string_view xml, std::string_view upper, std::string_view lower, size_t from) {
    // The capitalised form is preferred even when the lower-case one comes earlier. In
    // "<release>a</release><Release>b</Release>", the scan from the start finds the second block
    // first, and the first block is never read.
    const size_t at = xml.find(upper, from);
    return at != std::string_view::npos ? at : xml.find(lower, from);
}

}  // namespace

CsdbClient::CsdbClient(std::shared_ptr<networking::http::Client> http_client, std::string base_url)
    : http_client_(std::move(http_client)), base_url_(std::move(base_url)) {}

bool CsdbClient::search_releases(const std::string& query, const std::string& type_filter,
                                 std::vector<CsdbRelease>* out, std::string* error) const {
    // The Request lives for the whole call, so cancel_async and get_async_progress reach its
    // transfer.
    Request request(*this);
    return search_releases(query, type_filter, out, error, request.signals());
}

bool CsdbClient::fetch_release_details(uint32_t id, CsdbRelease* release, std::vector<CloudFile>* files,
                                       std::string* error) const {
    Request request(*this);
    return fetch_release_details(id, release, files, error, request.signals());
}

bool CsdbClient::search_releases(const std::string& query, const std::string& type_filter,
                                 std::vector<CsdbRelease>* out, std::string* error, RequestSignals signals) const {
    if (!start_output(out, error)) return false;
    // out is already emptied when the client is missing, so a failure never leaves results from an
    // earlier call.
    if (!http_client_) return fail(error, kNoHttpClient);
    const std::string url =
        base_url_ + "/webservice/?type=release&text=" + networking::http::Client::url_encode(query);
    std::string body;
    if (!http_client_->get(url, &body, error, signals)) return false;
    parse_csdb_xml_response(body, *out);
    // The filter is a case-insensitive substring of the type, so "demo" keeps both "Demo" and "C64
    // Demo".
    if (!type_filter.empty()) {
        const std::string filter = text::lower_ascii(type_filter);
        std::erase_if(*out, [&](const CsdbRelease& r) {
            return text::lower_ascii(r.type).find(filter) == std::string::npos;
        });
    }
    return true;
}

bool CsdbClient::fetch_release_details(uint32_t id, CsdbRelease* release, std::vector<CloudFile>* files,
                                       std::string* error, RequestSignals signals) const {
    if (!http_client_) return fail(error, kNoHttpClient);
    std::string body;
    if (!http_client_->get(base_url_ + "/webservice/?type=release&id=" + std::to_string(id), &body, error,
                           signals)) {
        return false;
    }
    std::vector<CsdbRelease> releases;
    // A body with no release leaves *release untouched, and the call still succeeds. front() is
    // reached only after the parse has reported at least one release.
    if (parse_csdb_xml_response(body, releases) && release) *release = releases.front();
    if (files) {
        // The release and files outputs are each optional. The file list is cleared only here,
        // after the fetch has succeeded.
        files->clear();
        constexpr std::string_view kOpen = "<DownloadLink>";
        constexpr std::string_view kClose = "</DownloadLink>";
        const std::string_view xml = body;
        size_t pos = 0;
        while ((pos = xml.find(kOpen, pos)) != std::string_view::npos) {
            const size_t close = xml.find(kClose, pos + kOpen.size());
            // An unclosed DownloadLink ends the scan, and the files found so far are kept.
            if (close == std::string_view::npos) break;
            const size_t end = close + kClose.size();
            // Link is looked for only inside this DownloadLink block, so a release's own top-level
            // Link does not add a file.
            const std::string link = extract_tag_value(xml.substr(pos, end - pos), "Link");
            if (!link.empty()) {
                CloudFile file;
                file.name = csdb::sanitize_filename(link);
                const size_t dot = file.name.rfind('.');
                // The format is the text after the last dot: "game.d64" gives "d64". A name
                // without a dot leaves the format empty.
                if (dot != std::string::npos) file.format = file.name.substr(dot + 1);
                files->push_back(std::move(file));
            }
            pos = end;
        }
    }
    return true;
}

bool CsdbClient::parse_csdb_xml_response(std::string_view xml, std::vector<CsdbRelease>& out) {
    out.clear();
    size_t pos = 0;
    for (;;) {
        const size_t start = find_either(xml, "<Release>", "<release>", pos);
        if (start == std::string_view::npos) break;
        const size_t close = find_either(xml, "</Release>", "</release>", start);
        if (close == std::string_view::npos) break;
        // Both spellings of the closing tag are ten characters long, so one length serves either.
        const size_t end = close + std::string_view("</Release>").size();
        CsdbRelease release = read_release(xml.substr(start, end - start));
        // A block with neither an id nor a name is dropped, so a body made only of such blocks
        // counts as having no release.
        if (release.id != 0 || !release.name.empty()) out.push_back(std::move(release));
        pos = end;
    }
    return !out.empty();
}

}  // namespace vantrel::web_services
