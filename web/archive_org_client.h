#pragma once

#include <string>
#include <vector>

#include "web/http_client.h"

namespace vantrel::web_services {

// The Internet Archive's C64 games collection: advanced search, an item's
// metadata and one file's download. Item identifiers must be one path
// component ([A-Za-z0-9._-]+); others fail without a request with
// "Invalid Internet Archive identifier: " and the identifier.
class ArchiveOrgClient : public networking::http::Client {
public:
    // base_url: scheme and host, no trailing slash.
    explicit ArchiveOrgClient(std::string base_url,
                              networking::http::Settings settings = networking::http::Settings::from_environment());

    // Each runs as a request of this client (cancel_async, get_async_progress).
    bool search_games(const std::string& query, std::vector<networking::CloudItem>* out,
                      std::string* error) const override;
    bool fetch_item_metadata(const std::string& identifier, std::vector<networking::CloudFile>* out,
                             std::string* error) const override;
    bool download_file(const std::string& identifier, const std::string& file_name, std::string* data,
                       std::string* error) const override;

    // The same with the signals of a caller's request.
    bool search_games(const std::string& query, std::vector<networking::CloudItem>* out, std::string* error,
                      networking::RequestSignals signals) const;
    bool fetch_item_metadata(const std::string& identifier, std::vector<networking::CloudFile>* out,
                             std::string* error, networking::RequestSignals signals) const;
    bool download_file(const std::string& identifier, const std::string& file_name, std::string* data,
                       std::string* error, networking::RequestSignals signals) const;

    const std::string& base_url() const { return base_url_; }

private:
    std::string base_url_;
};

// Whether a file of an item is offered: by its extension, any case.
bool IsSupportedCommodoreFile(const std::string& name);

}  // namespace vantrel::web_services
