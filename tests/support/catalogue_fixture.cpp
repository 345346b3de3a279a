/*
 * Serves canned catalogue answers from one HttpFixtureServer whose handler is answer. A request
 * first looks for an override registered through set, under the mutex both share; otherwise its
 * path picks a fixed reply, a few paths reading a number from the path or a query parameter, and
 * anything unmatched gets a 404. The static answer functions return the same bodies, so a test can
 * compare what a client parsed with what was served. CatalogueEnvironment points the four service
 * variables at one base through ScopedEnv.
 */
#include "tests/support/catalogue_fixture.h"

#include <cstdlib>

#include "tests/support/tape_builder.h"

namespace vantrel::test {

namespace {

// The second document gives its title as an array rather than a string, so both shapes are served.
constexpr const char* kArchiveSearch = R"j({"response":{"numFound":2,"docs":[
  {"identifier":"giana_sisters","title":"Giana Sisters"},
  {"identifier":"paradroid_1985","title":["Paradroid","Paradroid (alt)"]}]}})j";

// Release 1002 carries only an ID and a name, with none of the other fields 1001 has.
constexpr const char* kCsdbSearch = R"(<?xml version="1.0"?><CSDbData>
<Release><ID>1001</ID><Name>Edge of Disgrace</Name><Type>C64 Demo</Type><ReleaseYear>2008</ReleaseYear>
<ReleasedBy>Booze Design</ReleasedBy></Release>
<Release><ID>1002</ID><Name>Paradroid Redux</Name></Release>
</CSDbData>)";

// The details of release 1001 list two download links, one on the service's own host and one on
// another host.
constexpr const char* kCsdbDetails = R"(<?xml version="1.0"?><CSDbData><Release><ID>1001</ID><Name>Edge of Disgrace</Name>
<Type>C64 Demo</Type><DownloadLinks>
<DownloadLink><ID>1</ID><Link>https://csdb.dk/getinternalfile.php/99/eod.prg?x=1</Link></DownloadLink>
<DownloadLink><ID>2</ID><Link>http://mirror.example/demos/eod.d64</Link></DownloadLink>
</DownloadLinks></Release></CSDbData>)";

constexpr const char* kHvscSearch = R"({"results":[
  {"path":"/MUSICIANS/H/Hubbard_Rob/Commando.sid","title":"Commando","author":"Rob Hubbard",
   "copyright":"1985 Elite","subtunes":3}]})";

HttpResponse not_found() { return HttpResponse::text("no such thing", 404); }

}  // namespace

// server_ is the last member, so it is built after mutex_ and overrides_ and destroyed before
// them, while answer uses both.
CatalogueFixture::CatalogueFixture(std::optional<HttpFixtureServer::Tls> tls, std::chrono::seconds lifetime)
    : server_(std::make_unique<HttpFixtureServer>([this](const HttpRequest& r) { return answer(r); }, tls, 200,
                                                  lifetime)) {}

// A later set for the same path replaces the earlier handler.
void CatalogueFixture::set(const std::string& path, HttpFixtureServer::Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_[path] = std::move(handler);
}

std::string CatalogueFixture::prg() {
    // The two leading bytes are the load address $0801, low byte first, ahead of the program's
    // bytes.
    const std::vector<uint8_t> program = basic_print_program("\"CLOUD OK\"");
    std::string bytes = {'\x01', '\x08'};
    bytes.append(program.begin(), program.end());
    return bytes;
}

// The six bytes of magic followed by 118 zeros, 124 bytes in all.
std::string CatalogueFixture::sid() { return std::string("PSID\x00\x02", 6) + std::string(118, '\0'); }

std::string CatalogueFixture::archive_search_answer() { return kArchiveSearch; }

std::string CatalogueFixture::archive_metadata_answer() {
    const std::string prg_size = std::to_string(prg().size());
    // The size given for giana.prg is the real length of prg(), so it matches the body served at
    // its download path.
    return R"({"files":[{"name":"giana.prg","format":"C64 Program","size":")" + prg_size +
           R"("},{"name":"readme.txt","format":"Text","size":"120"},)"
           R"({"name":"GIANA.D64","format":"Disk Image","size":"174848"}]})";
}

std::string CatalogueFixture::csdb_search_answer() { return kCsdbSearch; }
std::string CatalogueFixture::csdb_details_answer() { return kCsdbDetails; }
std::string CatalogueFixture::hvsc_search_answer() { return kHvscSearch; }

HttpResponse CatalogueFixture::answer(const HttpRequest& r) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The override runs while the lock is held, so a handler that calls set would deadlock.
        if (auto it = overrides_.find(r.path); it != overrides_.end()) return it->second(r);
    }
    const std::string& p = r.path;
    if (p == "/advancedsearch.php") return HttpResponse::text(kArchiveSearch);
    if (p == "/metadata/giana_sisters") return HttpResponse::text(archive_metadata_answer());
    if (p == "/metadata/paradroid_1985") return HttpResponse::text(R"({"files":[]})");
    if (p == std::string("/download/giana_sisters/") + kGianaPrgName) return HttpResponse::text(prg());
    if (p == "/webservice/") {
        // One path answers both calls: id 1001 gets its details, any other non-empty id an empty
        // result, and no id the search list.
        if (r.param("id") == "1001") return HttpResponse::text(kCsdbDetails);
        if (!r.param("id").empty()) return HttpResponse::text("<CSDbData></CSDbData>");
        return HttpResponse::text(kCsdbSearch);
    }
    if (p == "/release/download.php") return r.param("id") == "1001" ? HttpResponse::text(prg()) : not_found();
    if (p == "/api/hvsc.php") return HttpResponse::text(kHvscSearch);
    if (p == std::string("/download/C64Music") + kSidPath) return HttpResponse::text(sid());

    if (p.starts_with("/status/")) {
        const int status = std::atoi(p.c_str() + 8);
        // /status/204 gets an empty body; atoi reads 0 from a non-numeric tail such as /status/x.
        return HttpResponse::text(status == 204 ? "" : "status " + std::to_string(status), status);
    }
    if (p.starts_with("/redirect/")) {
        const int left = std::atoi(p.c_str() + 10);
        // /redirect/2 goes to /redirect/1, then /redirect/0, which answers "landed"; a negative or
        // non-numeric count lands at once.
        if (left > 0) return HttpResponse::redirect("/redirect/" + std::to_string(left - 1));
        return HttpResponse::text("landed");
    }
    // A redirect to a non-HTTP scheme.
    if (p == "/redirect-ftp") return HttpResponse::redirect("ftp://127.0.0.1/file.prg");
    if (p == "/sized") return HttpResponse::text(std::string(64 * 1024, 'x'));
    // The endless download of "giana_sisters" shares this branch with /endless.
    if (p == "/slow" || p == "/endless" || p == std::string("/download/giana_sisters/") + kEndlessName) {
        HttpResponse response = HttpResponse::text(std::string(1024, 's'));
        response.mode = p == "/slow" ? HttpResponse::Body::slow_unsized : HttpResponse::Body::endless;
        return response;
    }
    if (p == "/huge") {
        HttpResponse response;
        response.mode = HttpResponse::Body::announce_only;
        // 200ull << 20 is 209715200 bytes, announced with no body behind it.
        response.announced_length = 200ull << 20;
        return response;
    }
    return not_found();
}

// Each variable is set to the same base for as long as this object lives.
CatalogueEnvironment::CatalogueEnvironment(const std::string& base)
    : archive_("VANTREL_CATALOGUE_ARCHIVE", base),
      csdb_("VANTREL_CATALOGUE_CSDB", base),
      sid_search_("VANTREL_CATALOGUE_SID_SEARCH", base),
      sid_collection_("VANTREL_CATALOGUE_SID_COLLECTION", base) {}

}  // namespace vantrel::test
