#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/icloud_container.h"

namespace vantrel::test {

// A cloud container that is a plain folder: the test signs in and out,
// marks files as not downloaded and reads which downloads were asked for.
class FolderICloudContainer final : public vantrel::app::ICloudContainer {
public:
    explicit FolderICloudContainer(std::string folder) : folder_(std::move(folder)) {}

    std::optional<std::string> token = std::string("token");
    bool resolves = true;
    bool failDownloads = false;
    std::set<std::string> notDownloaded;  // paths
    std::vector<std::string> downloadLog;  // paths, in order asked

    const std::string& folder() const { return folder_; }

    // Signs in (a token and a container) or out, and reports the change.
    void setSignedIn(bool in) {
        token = in ? std::optional<std::string>("token") : std::nullopt;
        resolves = in;
        if (handler_) handler_();
    }

    std::optional<std::string> identityToken() const override { return token; }
    std::optional<std::string> containerURL(const std::string&) const override {
        return resolves ? std::optional<std::string>(folder_) : std::nullopt;
    }
    std::optional<vantrel::app::UbiquitousDownloadingStatus> downloadingStatus(const std::string& path) const override {
        if (path.rfind(folder_ + "/", 0) != 0) return std::nullopt;
        return notDownloaded.count(path) ? vantrel::app::UbiquitousDownloadingStatus::notDownloaded
                                         : vantrel::app::UbiquitousDownloadingStatus::current;
    }
    bool startDownloading(const std::string& path, std::string* error) override {
        downloadLog.push_back(path);
        if (failDownloads) {
            if (error) *error = "The operation couldn't be completed.";
            return false;
        }
        return true;
    }
    void setIdentityChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

private:
    std::string folder_;
    std::function<void()> handler_;
};

}  // namespace vantrel::test
