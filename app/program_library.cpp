#include "app/program_library.h"

namespace vantrel::app {

bool ProgramLibraryPresenter::presentProgramLibrary() {
    if (!screen_.assetsRootURL || browser_) return false;
    screen_.pauseEmulation(false);
    screen_.pendingMagicLoadAndRun = true;
    browser_ = std::make_unique<AssetsBrowserViewController>(*screen_.assetsRootURL, *screen_.assetsRootURL,
                                                             kProgramLibraryFolders, container_);
    browser_->delegate = weak_from_this();
    browser_->viewDidLoad();
    return true;
}

void ProgramLibraryPresenter::dismiss(std::function<void()> completion) {
    // The first outcome holds: a close (Escape) that comes after a pick in
    // the same frame does not take the pick's place.
    if (dismissing_) return;
    // The browser is still running the call that brought us here: it goes
    // after the frame, and the completion with it.
    dismissing_ = true;
    completion_ = std::move(completion);
}

void ProgramLibraryPresenter::finishDismissal() {
    if (!dismissing_) return;
    dismissing_ = false;
    browser_.reset();
    std::function<void()> completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion();
}

void ProgramLibraryPresenter::assetsBrowser(AssetsBrowserViewController&, const std::string& file) {
    const bool magic = screen_.pendingMagicLoadAndRun;
    screen_.pendingMagicLoadAndRun = false;
    dismiss([this, file, magic] {
        if (loadFile_) loadFile_(file, magic);
        if (!magic) screen_.resumeEmulation(false);
    });
}

void ProgramLibraryPresenter::assetsBrowserDidCancel(AssetsBrowserViewController&) {
    screen_.pendingMagicLoadAndRun = false;
    dismiss([this] { screen_.resumeEmulation(false); });
}

}  // namespace vantrel::app
