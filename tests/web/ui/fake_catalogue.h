/*
 * FakeCatalogue stands in for the emulator bridge's catalogue calls. Each call records its
 * arguments and stores its completion in a first-in, first-out list per kind, and a test later
 * answers or fails the oldest open call synchronously. A completion gets either a result pointer
 * or an error pointer, with the other null, or both null for end_download_empty. hit and
 * file_entry build the JSON of a search hit and of a listing entry in the shape the bridge reads.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "web/ui/cloud_scene_bridge.h"

namespace vantrel::test {

// The emulator bridge's catalogue calls, held until the test answers them as
// the main queue would deliver them.
class FakeCatalogue final : public app::ICloudCatalogue {
public:
    void cloudSearchGamesWithQuery(const std::string& query, EmulatorBridge::CloudListCompletion completion) override {
        // The query is stored as received, so tests can check the exact text the bridge sent.
        searches.push_back(query);
        search_done.push_back(std::move(completion));
    }
    void cloudFetchFilesForIdentifier(const std::string& identifier,
                                      EmulatorBridge::CloudListCompletion completion) override {
        listings.push_back(identifier);
        list_done.push_back(std::move(completion));
    }
    void cloudDownloadFileForIdentifier(const std::string& identifier, const std::string& filename,
                                        EmulatorBridge::CloudProgressHandler progress,
                                        EmulatorBridge::CloudDataCompletion completion) override {
        downloads.emplace_back(identifier, filename);
        // Progress handlers are never removed, so back() is the handler of the latest download.
        progress_handlers.push_back(std::move(progress));
        download_done.push_back(std::move(completion));
    }
    // Only counts the call. No completion fires, so tests must answer or fail the open call
    // themselves.
    void cloudCancelCurrentOperation() override { ++cancels; }

    // Answers the oldest open call of its kind.
    void answer_search(const nlohmann::json& results) { take(search_done)(&results, nullptr); }
    void fail_search(const std::string& error) { take(search_done)(nullptr, &error); }
    void answer_listing(const nlohmann::json& results) { take(list_done)(&results, nullptr); }
    void fail_listing(const std::string& error) { take(list_done)(nullptr, &error); }
    void answer_download(const std::string& bytes) {
        // The bytes live only for the duration of the call, and the completion gets a pointer to
        // this local.
        const std::vector<uint8_t> data(bytes.begin(), bytes.end());
        take(download_done)(&data, nullptr);
    }
    void fail_download(const std::string& error) { take(download_done)(nullptr, &error); }
    // Neither bytes nor an error text.
    void end_download_empty() { take(download_done)(nullptr, nullptr); }

    std::vector<std::string> searches;
    std::vector<std::string> listings;
    std::vector<std::pair<std::string, std::string>> downloads;
    // Open completions per kind, oldest first.
    std::vector<EmulatorBridge::CloudProgressHandler> progress_handlers;
    std::vector<EmulatorBridge::CloudListCompletion> search_done;
    std::vector<EmulatorBridge::CloudListCompletion> list_done;
    std::vector<EmulatorBridge::CloudDataCompletion> download_done;
    int cancels = 0;

private:
    // Moves the completion out and erases it before it is called, so a completion that starts a
    // new call of the same kind queues behind it without disturbing this one.
    template <typename F>
    static F take(std::vector<F>& open) {
        F f = std::move(open.front());
        open.erase(open.begin());
        return f;
    }
};

inline nlohmann::json hit(const std::string& id, const std::string& title) {
    return {{"identifier", id}, {"title", title}};
}

inline nlohmann::json file_entry(const std::string& name, const std::string& format, uint64_t size) {
    // Size is unsigned 64-bit, so tests can send values beyond what int64_t holds.
    return {{"name", name}, {"format", format}, {"size", size}};
}

}  // namespace vantrel::test
