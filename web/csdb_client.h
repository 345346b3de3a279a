#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_client.h"

namespace vantrel::web_services {

// One CSDb release as read from the web service's XML.
struct CsdbRelease {
    uint32_t id = 0;
    std::string name;
    std::string type;
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    std::string released_by;
    float rating = 0.0f;
    std::string download_url;
    std::string file_name;
    std::string screenshot_url;
};

// The CSDb scene database's web service. Its XML is read with a tag scanner:
// release blocks, and the text between the first opening and closing tag of
// each wanted name. The catalogue operations are the base's (they fail); the
// combined client calls search_releases and fetch_release_details.
class CsdbClient : public networking::Networking {
public:
    // base_url: scheme and host of the service, no trailing slash.
    CsdbClient(std::shared_ptr<networking::http::Client> http_client, std::string base_url);

    bool search_releases(const std::string& query, const std::string& type_filter, std::vector<CsdbRelease>* out,
                         std::string* error) const;
    bool fetch_release_details(uint32_t id, CsdbRelease* release, std::vector<networking::CloudFile>* files,
                               std::string* error) const;

    // The same with the signals of a caller's request.
    bool search_releases(const std::string& query, const std::string& type_filter, std::vector<CsdbRelease>* out,
                         std::string* error, networking::RequestSignals signals) const;
    bool fetch_release_details(uint32_t id, CsdbRelease* release, std::vector<networking::CloudFile>* files,
                               std::string* error, networking::RequestSignals signals) const;

    // True when at least one release was read.
    static bool parse_csdb_xml_response(std::string_view xml, std::vector<CsdbRelease>& out);

    const std::shared_ptr<networking::http::Client>& http_client() const { return http_client_; }
    const std::string& base_url() const { return base_url_; }

private:
    std::shared_ptr<networking::http::Client> http_client_;
    std::string base_url_;
};

// The tag scanner's text functions.
namespace csdb {

// Text between the first "<tag>" and the first "</tag>" after it; empty
// when either is missing.
std::string extract_tag_value(std::string_view block, std::string_view tag);
// The five named entity references, in one left-to-right pass.
std::string unescape_xml(std::string_view text);
// The last part of a link after "/" or "\", cut at its first "?".
std::string sanitize_filename(std::string_view link);

}  // namespace csdb

}  // namespace vantrel::web_services
