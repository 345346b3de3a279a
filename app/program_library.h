#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/assets_browser.h"
#include "app/emulator_screen.h"

namespace vantrel::app {

// The category folders the program library shows at its top level.
inline const std::vector<std::string> kProgramLibraryFolders = {"Programs", "Basic", "Disks",     "Cartridges",
                                                                "Music",    "Tapes", "Compressed"};

// Presents the program library over the emulator screen the way the
// "Program Library" source of Fresh Start and Run does (machine paused, the
// pending flag set, the browser at the assets root), and takes its outcome
// as the screen's delegate: a pick reads and clears the flag, dismisses the
// browser and, once it is gone, hands the file to the loader, resuming the
// machine unless a fresh start takes over; a cancel clears the flag,
// dismisses and resumes. The window that draws the browser calls
// finishDismissal() after each frame.
class ProgramLibraryPresenter final : public AssetsBrowserDelegate,
                                      public std::enable_shared_from_this<ProgramLibraryPresenter> {
public:
    using FileLoader = std::function<void(const std::string& path, bool magicLoadAndRun)>;

    ProgramLibraryPresenter(EmulatorScreen& screen, ICloudContainer* container, FileLoader loadFile)
        : screen_(screen), container_(container), loadFile_(std::move(loadFile)) {}

    // False, with nothing shown, while the screen has no assets root.
    bool presentProgramLibrary();
    // The browser on screen, or none.
    AssetsBrowserViewController* presented() const { return browser_.get(); }
    // Removes a dismissed browser and runs what waits for its dismissal.
    void finishDismissal();

    void assetsBrowser(AssetsBrowserViewController& browser, const std::string& file) override;
    void assetsBrowserDidCancel(AssetsBrowserViewController& browser) override;

private:
    void dismiss(std::function<void()> completion);

    EmulatorScreen& screen_;
    ICloudContainer* container_;
    FileLoader loadFile_;
    std::unique_ptr<AssetsBrowserViewController> browser_;
    bool dismissing_ = false;
    std::function<void()> completion_;
};

}  // namespace vantrel::app
