#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/http_fixture_server.h"

namespace vantrel::test {

// The catalogue services on one loopback server with canned answers: the
// Internet Archive (search "giana_sisters" and "paradroid_1985", metadata and
// downloads of "giana_sisters", whose file "endless.prg" never ends), CSDb (releases 1001 and 1002, details and
// download page of 1001), the SID search ("Commando" by Rob Hubbard) and the
// collection's tree; plus /status/N, /redirect/N (N more redirects, then
// "landed"), /redirect-ftp, /sized (64 KiB with its length), /slow (no
// length, in pauses), /endless and /huge (announces 200 MiB, sends nothing).
class CatalogueFixture {
public:
    static constexpr const char* kGianaPrgName = "giana.prg";
    static constexpr const char* kEndlessName = "endless.prg";
    static constexpr const char* kSidPath = "/MUSICIANS/H/Hubbard_Rob/Commando.sid";

    // `lifetime` bounds the server (a whole app's run needs longer).
    explicit CatalogueFixture(std::optional<HttpFixtureServer::Tls> tls = std::nullopt,
                              std::chrono::seconds lifetime = std::chrono::seconds(20));

    HttpFixtureServer& server() { return *server_; }
    std::string base() const { return server_->base(); }
    // Replaces the answer for one path (the query is not part of it).
    void set(const std::string& path, HttpFixtureServer::Handler handler);

    // A BASIC program that prints CLOUD OK, as a PRG file.
    static std::string prg();
    static std::string sid();

    // The canned answers: Internet Archive search and the metadata of
    // "giana_sisters", CSDb search and the details of release 1001, the SID
    // search.
    static std::string archive_search_answer();
    static std::string archive_metadata_answer();
    static std::string csdb_search_answer();
    static std::string csdb_details_answer();
    static std::string hvsc_search_answer();

private:
    HttpResponse answer(const HttpRequest& request);

    std::mutex mutex_;
    std::map<std::string, HttpFixtureServer::Handler> overrides_;
    std::unique_ptr<HttpFixtureServer> server_;
};

// Points the four catalogue services at one base for the life of the object.
class CatalogueEnvironment {
public:
    explicit CatalogueEnvironment(const std::string& base);

private:
    ScopedEnv archive_, csdb_, sid_search_, sid_collection_;
};

}  // namespace vantrel::test
