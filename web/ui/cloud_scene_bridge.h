#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/apple/emulator_bridge.h"
#include "platform/common/uuid.h"

namespace vantrel {
class IMainQueue;
}

namespace vantrel::app {

// One search hit; `id` carries the source prefix and is passed back as is.
struct CloudSceneItem {
    std::string id;
    std::string title;
};

// One downloadable file; `id` is a new UUID for every listing.
struct CloudSceneFile {
    std::string id;
    std::string name;
    std::string format;
    int64_t size = 0;
};

inline constexpr std::string_view CloudSceneErrorDomain = "CloudScene";

// Codes of CloudSceneErrorDomain.
enum CloudSceneErrorCode : int64_t {
    kCloudSceneSearchFailed = 1,
    kCloudSceneListingFailed = 2,
    kCloudSceneDownloadFailed = 3,
    kCloudSceneNoData = 4,
};

struct CloudSceneError {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;
};

template <typename T>
struct CloudSceneResult {
    std::variant<T, CloudSceneError> outcome;

    bool ok() const { return outcome.index() == 0; }
    T& value() { return std::get<0>(outcome); }
    const T& value() const { return std::get<0>(outcome); }
    const CloudSceneError& error() const { return std::get<1>(outcome); }
};

// The catalogue operations of the emulator bridge that the model uses.
class ICloudCatalogue {
public:
    virtual ~ICloudCatalogue() = default;
    virtual void cloudSearchGamesWithQuery(const std::string& query,
                                           EmulatorBridge::CloudListCompletion completion) = 0;
    virtual void cloudFetchFilesForIdentifier(const std::string& identifier,
                                              EmulatorBridge::CloudListCompletion completion) = 0;
    virtual void cloudDownloadFileForIdentifier(const std::string& identifier, const std::string& filename,
                                                EmulatorBridge::CloudProgressHandler progress,
                                                EmulatorBridge::CloudDataCompletion completion) = 0;
    virtual void cloudCancelCurrentOperation() = 0;
};

class EmulatorBridgeCatalogue final : public ICloudCatalogue {
public:
    explicit EmulatorBridgeCatalogue(EmulatorBridge& bridge) : bridge_(bridge) {}
    void cloudSearchGamesWithQuery(const std::string& query,
                                   EmulatorBridge::CloudListCompletion completion) override {
        bridge_.cloudSearchGamesWithQuery(query, std::move(completion));
    }
    void cloudFetchFilesForIdentifier(const std::string& identifier,
                                      EmulatorBridge::CloudListCompletion completion) override {
        bridge_.cloudFetchFilesForIdentifier(identifier, std::move(completion));
    }
    void cloudDownloadFileForIdentifier(const std::string& identifier, const std::string& filename,
                                        EmulatorBridge::CloudProgressHandler progress,
                                        EmulatorBridge::CloudDataCompletion completion) override {
        bridge_.cloudDownloadFileForIdentifier(identifier, filename, std::move(progress), std::move(completion));
    }
    void cloudCancelCurrentOperation() override { bridge_.cloudCancelCurrentOperation(); }

private:
    EmulatorBridge& bridge_;
};

// The catalogue model the browser sheet observes: the bridge's three
// catalogue calls as operations that end with a result or an error of the
// domain "CloudScene", and the busy flag, download percentage and last error
// text. Main thread only: operations are started there and their results
// arrive there through the main queue.
class CloudSceneBridge {
public:
    using SearchDone = std::function<void(CloudSceneResult<std::vector<CloudSceneItem>>)>;
    using FilesDone = std::function<void(CloudSceneResult<std::vector<CloudSceneFile>>)>;
    using DownloadDone = std::function<void(CloudSceneResult<std::vector<uint8_t>>)>;

    // The process's model over the shared emulator bridge and main queue.
    static CloudSceneBridge& shared();

    CloudSceneBridge(ICloudCatalogue& catalogue, IMainQueue& main_queue);
    CloudSceneBridge(const CloudSceneBridge&) = delete;
    CloudSceneBridge& operator=(const CloudSceneBridge&) = delete;

    void searchGames(const std::string& query, SearchDone done);
    void fetchFiles(const std::string& identifier, FilesDone done);
    void downloadFile(const std::string& identifier, const std::string& filename, DownloadDone done);
    // Stops the request in flight, which then ends as usual.
    void cancel();

    bool isBusy() const { return state_->isBusy; }
    int64_t progress() const { return state_->progress; }
    const std::optional<std::string>& errorMessage() const { return state_->errorMessage; }

    // The conversions of the bridge's dictionaries: entries lacking a key or
    // holding a value of another kind are skipped.
    static std::vector<CloudSceneItem> itemsFromResults(const nlohmann::json* results);
    static std::vector<CloudSceneFile> filesFromResults(const nlohmann::json* results);

private:
    struct State {
        bool isBusy = false;
        int64_t progress = 0;
        std::optional<std::string> errorMessage;
    };
    template <typename T>
    static CloudSceneResult<T> finish(const std::weak_ptr<State>& weak, CloudSceneResult<T> result);
    void begin();
    // Starts a search or listing: the completion that converts its answer.
    template <typename T>
    EmulatorBridge::CloudListCompletion listCompletion(int64_t code,
                                                       std::vector<T> (*convert)(const nlohmann::json*),
                                                       std::function<void(CloudSceneResult<std::vector<T>>)> done);

    ICloudCatalogue& catalogue_;
    IMainQueue& main_queue_;
    // Shared with the completions in flight, which may outlive the model.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

using vantrel::makeUuid;

}  // namespace vantrel::app
