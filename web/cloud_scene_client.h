#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/archive_org_client.h"
#include "web/csdb_client.h"
#include "web/hvsc_client.h"
#include "web/service_bases.h"

namespace vantrel::web_services {

// The one catalogue client the rest of the system sees. A search asks the
// Internet Archive, CSDb and the SID collection in turn and merges their hits
// under identifiers that carry the source ("archive:", "csdb:", "hvsc:");
// listings and downloads go back to the source by that prefix. Each operation
// is one request of this client: cancel_async stops it, get_async_progress
// reads its transfer's percentage.
class CloudSceneClient : public networking::Networking {
public:
    // Service addresses and the CA bundle from the environment.
    CloudSceneClient();
    CloudSceneClient(ServiceBases bases, networking::http::Settings settings);
    ~CloudSceneClient() override;

    bool search_games(const std::string& query, std::vector<networking::CloudItem>* out,
                      std::string* error) const override;
    bool fetch_item_metadata(const std::string& identifier, std::vector<networking::CloudFile>* out,
                             std::string* error) const override;
    bool download_file(const std::string& identifier, const std::string& file_name, std::string* data,
                       std::string* error) const override;

    const ServiceBases& bases() const { return bases_; }

private:
    ServiceBases bases_;
    std::unique_ptr<ArchiveOrgClient> archive_client_;
    std::unique_ptr<CsdbClient> csdb_client_;
    std::unique_ptr<HvscClient> hvsc_client_;
};

// The merged hits' titles.
std::string archive_item_title(const std::string& title);
std::string csdb_item_title(const CsdbRelease& release);
std::string hvsc_item_title(const HvscSong& song);

}  // namespace vantrel::web_services
