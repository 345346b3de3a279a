#include "app/scene_delegate.h"

#include "app/app_log.h"

namespace vantrel::app {

void SceneDelegate::willConnect(EmulatorScreen& screen, const ConnectionOptions& options) {
    screen_ = &screen;
    screen.viewDidLoad();
    if (options.shortcutItemType) {
        handleShortcutItem(*options.shortcutItemType);
    } else if (!options.urls.empty()) {
        handleOpenURL(options.urls.front());
    }
}

void SceneDelegate::openURLContexts(const std::vector<std::string>& urls) {
    if (!urls.empty()) handleOpenURL(urls.front());
}

void SceneDelegate::handleOpenURL(const std::string& path) {
    ui_log("[SceneDelegate] Opening URL: %s", path.c_str());
    if (!screen_) return;
    // Into the assets folder for its kind, then opened plainly; the machine
    // runs on or stays paused as it was.
    screen_->loadFile(screen_->ensureAssetCopyIfNeeded(path), false);
}

bool SceneDelegate::handleShortcutItem(const std::string& type) {
    ui_log("[SceneDelegate] Handling quick action shortcut item: %s", type.c_str());
    if (type == kBootMenuAction || type == kSetupAction) {
        if (screen_) screen_->openBootMenuOrSettings();
        return true;
    }
    if (type == kLoadFileAction) {
        if (screen_) screen_->openFilePicker();
        return true;
    }
    return false;
}

void SceneDelegate::sceneDidBecomeActive() {
    // Tried at most once per screen, by this or by the screen's own start.
    if (!screen_ || screen_->didAttemptAutosuspendRestore) return;
    screen_->restoreSuspendedSession();
}

void SceneDelegate::sceneWillResignActive() {
    if (!screen_) return;
    // Paused until the user resumes it; coming back does not resume.
    screen_->pauseEmulation(true);
    screen_->saveQuickState();
}

void SceneDelegate::applicationWillTerminate() {
    if (!screen_) {
        if (bridge_.isAVRecording()) bridge_.stopAVRecording();
        return;
    }
    screen_->makeQuitWrites([this] {
        sceneWillResignActive();
        sceneDidEnterBackground();
    });
}

bool SceneDelegate::applicationShouldTerminate() {
    if (!screen_) {
        applicationWillTerminate();
        return true;
    }
    return screen_->quitAfterWrites([this] { applicationWillTerminate(); });
}

void SceneDelegate::sceneDidEnterBackground() {
    // The second save replaces the first.
    if (screen_) screen_->saveQuickState();
}

}  // namespace vantrel::app
