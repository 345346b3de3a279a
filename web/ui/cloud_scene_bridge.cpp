/*
 * Turns the emulator bridge's callback-based catalogue calls into CloudSceneResult values for the
 * browser sheet and keeps its busy flag, download progress and last error. Each operation first
 * calls begin, which sets busy and clears the error. It then gives the catalogue a completion that
 * holds only a weak_ptr to the shared State. That completion runs finish, which updates the state
 * if it still exists, and then calls the caller's callback. JSON answers are converted by
 * itemsFromResults and filesFromResults, which skip malformed entries. Download percentages are
 * posted to the main queue.
 */
#include "web/ui/cloud_scene_bridge.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/common/main_queue.h"
#include "platform/common/uuid.h"

namespace vantrel::app {

namespace {

// Every error carries CloudSceneErrorDomain, with the code chosen per operation.
CloudSceneError make_error(int64_t code, std::string text) {
    return {std::string(CloudSceneErrorDomain), code, std::move(text)};
}

// A JSON number that is exactly a signed 64-bit integer.
std::optional<int64_t> exact_int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        // An unsigned value above INT64_MAX, such as 2^63, has no signed form.
        if (u > uint64_t(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    // 3.0 gives 3 while 3.5 gives nothing; NaN also gives nothing, because trunc(NaN) != NaN.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    // Strings, booleans and null give nothing, so a size sent as "123" skips its entry.
    return std::nullopt;
}

}  // namespace

CloudSceneBridge& CloudSceneBridge::shared() {
    // Made once and never destroyed, like the emulator bridge it talks to.
    static CloudSceneBridge* model =
        new CloudSceneBridge(*new EmulatorBridgeCatalogue(EmulatorBridge::shared()), MainQueue::shared());
    return *model;
}

CloudSceneBridge::CloudSceneBridge(ICloudCatalogue& catalogue, IMainQueue& main_queue)
    : catalogue_(catalogue), main_queue_(main_queue) {}

std::vector<CloudSceneItem> CloudSceneBridge::itemsFromResults(const nlohmann::json* results) {
    std::vector<CloudSceneItem> items;
    // No results, or results that are not an array, give an empty list and still count as success.
    if (!results || !results->is_array()) return items;
    for (const nlohmann::json& entry : *results) {
        if (!entry.is_object()) continue;
        auto id = entry.find("identifier");
        auto title = entry.find("title");
        if (id == entry.end() || title == entry.end() || !id->is_string() || !title->is_string()) continue;
        items.push_back({id->get<std::string>(), title->get<std::string>()});
    }
    return items;
}

std::vector<CloudSceneFile> CloudSceneBridge::filesFromResults(const nlohmann::json* results) {
    std::vector<CloudSceneFile> files;
    if (!results || !results->is_array()) return files;
    for (const nlohmann::json& entry : *results) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        auto format = entry.find("format");
        auto size = entry.find("size");
        if (name == entry.end() || format == entry.end() || size == entry.end()) continue;
        if (!name->is_string() || !format->is_string()) continue;
        // Any exact int64_t is accepted, a negative size included.
        const std::optional<int64_t> bytes = exact_int64(*size);
        if (!bytes) continue;
        // A new UUID is made for each file on every listing, so ids do not carry over between
        // listings.
        files.push_back({makeUuid(), name->get<std::string>(), format->get<std::string>(), *bytes});
    }
    return files;
}

void CloudSceneBridge::begin() {
    state_->isBusy = true;
    state_->errorMessage.reset();
}

template <typename T>
CloudSceneResult<T> CloudSceneBridge::finish(const std::weak_ptr<State>& weak, CloudSceneResult<T> result) {
    if (auto state = weak.lock()) {
        state->isBusy = false;
        // On success errorMessage keeps the reset from begin; if the model is gone, the result is
        // still returned and delivered.
        if (!result.ok()) state->errorMessage = result.error().localizedDescription;
    }
    return result;
}

template <typename T>
EmulatorBridge::CloudListCompletion CloudSceneBridge::listCompletion(
    int64_t code, std::vector<T> (*convert)(const nlohmann::json*),
    std::function<void(CloudSceneResult<std::vector<T>>)> done) {
    // begin runs when the completion is built, before the catalogue call receives it, so even a
    // completion that runs at once finds busy already set.
    begin();
    return [weak = std::weak_ptr<State>(state_), code, convert, done = std::move(done)](
               const nlohmann::json* results, const std::string* error) {
        using Result = CloudSceneResult<std::vector<T>>;
        // An error wins even when results are also given; null results without an error convert to
        // an empty list.
        Result result = finish(weak, error ? Result{make_error(code, *error)} : Result{convert(results)});
        if (done) done(std::move(result));
    };
}

void CloudSceneBridge::searchGames(const std::string& query, SearchDone done) {
    catalogue_.cloudSearchGamesWithQuery(query, listCompletion(kCloudSceneSearchFailed, itemsFromResults,
                                                               std::move(done)));
}

void CloudSceneBridge::fetchFiles(const std::string& identifier, FilesDone done) {
    catalogue_.cloudFetchFilesForIdentifier(identifier, listCompletion(kCloudSceneListingFailed, filesFromResults,
                                                                       std::move(done)));
}

void CloudSceneBridge::downloadFile(const std::string& identifier, const std::string& filename, DownloadDone done) {
    begin();
    // Only downloads reset the percentage; searches and listings leave the last value.
    state_->progress = 0;
    std::weak_ptr<State> weak = state_;
    // The report closure refers to the queue rather than the model, and stores each percentage
    // through the weak State, so a report that arrives after the model is gone changes nothing.
    IMainQueue& main = main_queue_;
    // Each report is stored by a job of its own, so one posted just before
    // the completion may land after it.
    auto report = [weak, &main](int32_t percent) {
        main.post([weak, percent] {
            if (auto state = weak.lock()) state->progress = percent;
        });
    };
    catalogue_.cloudDownloadFileForIdentifier(
        identifier, filename, report,
        [weak, done = std::move(done)](const std::vector<uint8_t>* data, const std::string* error) {
            using Result = CloudSceneResult<std::vector<uint8_t>>;
            // The error is checked first, then the data; neither present gives kCloudSceneNoData.
            Result result = error  ? Result{make_error(kCloudSceneDownloadFailed, *error)}
                            : data ? Result{*data}
                                   : Result{make_error(kCloudSceneNoData, "No data received")};
            result = finish(weak, std::move(result));
            if (done) done(std::move(result));
        });
}

// State is not touched here; the cancelled request's completion clears busy and records its error
// text.
void CloudSceneBridge::cancel() { catalogue_.cloudCancelCurrentOperation(); }

}  // namespace vantrel::app
