#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vantrel::app {

// What the platform reports of a file in a cloud container.
enum class UbiquitousDownloadingStatus { notDownloaded, downloaded, current };

// The cloud document container as the file management sees it: the signed-in
// identity, the container folders, the download state of their files and
// the request to fetch one. Linux has no such service
// (UnavailableICloudContainer); tests use a folder-backed stand-in.
class ICloudContainer {
public:
    virtual ~ICloudContainer() = default;

    // The signed-in identity's token; none when nobody is signed in.
    virtual std::optional<std::string> identityToken() const = 0;
    // The folder of the container with that identifier (empty: the app's
    // default container); none when it does not resolve.
    virtual std::optional<std::string> containerURL(const std::string& identifier) const = 0;
    // The item's download state; none when it cannot be read or is not reported.
    virtual std::optional<UbiquitousDownloadingStatus> downloadingStatus(const std::string& path) const = 0;
    // Asks for the item to be downloaded; false with a reason when that fails.
    virtual bool startDownloading(const std::string& path, std::string* error) = 0;
    // Called after each change of the signed-in identity; null removes it.
    virtual void setIdentityChangeHandler(std::function<void()> handler) = 0;
};

// No cloud service: no identity, no container, nothing to download.
class UnavailableICloudContainer final : public ICloudContainer {
public:
    std::optional<std::string> identityToken() const override { return std::nullopt; }
    std::optional<std::string> containerURL(const std::string&) const override { return std::nullopt; }
    std::optional<UbiquitousDownloadingStatus> downloadingStatus(const std::string&) const override {
        return std::nullopt;
    }
    bool startDownloading(const std::string&, std::string* error) override {
        if (error) *error = "The file is not in a cloud container.";
        return false;
    }
    void setIdentityChangeHandler(std::function<void()>) override {}
};

}  // namespace vantrel::app
