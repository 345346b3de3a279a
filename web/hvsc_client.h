#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_client.h"

namespace vantrel::web_services {

struct StilSubtuneEntry {
    uint16_t subtune = 0;
    std::string title;
    std::string artist;
    std::string comment;
    std::string name;
};

struct StilEntry {
    std::string path;
    std::string comment;
    std::vector<StilSubtuneEntry> subtunes;
};

// Entries of the SID Tune Information List by normalised collection path.
// Nothing loads STIL data yet, so the table stays empty and every lookup
// misses; a loader would fill `entries` keyed by normalize_path.
class StilParser {
public:
    // "\" becomes "/", ASCII letters lower case, leading "/" dropped.
    static std::string normalize_path(std::string_view path);
    // The exact key, else (for a path with a folder) the first key in order
    // that ends with the path's file part.
    bool find_entry(std::string_view path, StilEntry* entry) const;

    std::map<std::string, StilEntry> entries;
};

// One tune of the High Voltage SID Collection.
struct HvscSong {
    std::string path;
    std::string title;
    std::string author;
    std::string copyright;
    uint16_t start_song = 1;
    uint16_t songs = 1;
    std::string download_url;
    StilEntry stil;
};

// SID tunes: found through a public SID search service (JSON, or one path per
// line), downloaded from the collection's download tree. Collection paths
// must be path components of [A-Za-z0-9._-]; full addresses are fetched only
// over https from the configured hosts. The catalogue operations are the
// base's; the combined client calls search_songs and download_song.
class HvscClient : public networking::Networking {
public:
    HvscClient(std::shared_ptr<networking::http::Client> http_client, std::string search_base,
               std::string collection_base);

    bool search_songs(const std::string& query, std::vector<HvscSong>* out, std::string* error) const;
    bool download_song(const std::string& path, std::string* data, std::string* error) const;

    // The same with the signals of a caller's request.
    bool search_songs(const std::string& query, std::vector<HvscSong>* out, std::string* error,
                      networking::RequestSignals signals) const;
    bool download_song(const std::string& path, std::string* data, std::string* error,
                       networking::RequestSignals signals) const;

    const StilParser& stil() const { return stil_; }

private:
    std::string download_address(std::string_view path) const;

    std::shared_ptr<networking::http::Client> http_client_;
    std::string search_base_;
    std::string collection_base_;
    StilParser stil_;
};

}  // namespace vantrel::web_services
