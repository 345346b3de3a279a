// Saved states and pictures of the emulator screen: saving with the flash,
// loading with the ROM-fallback question, the carousel of saved states, the
// screenshot, and the alerts they show.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/app_log.h"
#include "app/emulator_screen.h"
#include "app/file_placement.h"
#include "core/common/image_file_io.h"
#include "platform/apple/image_audio_files.h"

namespace vantrel::app {

namespace {

constexpr double kFlashWhiteIn = 0.12;
constexpr double kFlashWhiteOut = 0.18;
constexpr double kFlashShrink = 0.6;
constexpr double kFlashFadeOut = 0.2;
// Long enough to read the refusal of a state while a tune plays.
constexpr double kStateRefusedSeconds = 3.0;

double seconds_since(int64_t start_ns, int64_t now_ns) { return static_cast<double>(now_ns - start_ns) / 1e9; }

}  // namespace

std::string formattedSnapshotTimestamp(int64_t modifiedMs) {
    if (modifiedMs < 1) return "Saved time unavailable";
    const std::time_t t = static_cast<std::time_t>(modifiedMs / 1000);
    std::tm local{};
    if (!localtime_r(&t, &local)) return "Saved time unavailable";
    char text[96];
    // The locale's date and a short time.
    if (std::strftime(text, sizeof text, "%x %H:%M", &local) == 0) return "Saved time unavailable";
    return std::string("Saved ") + text;
}

// ---- previews and the save flash ----

namespace {

// The frame's pixels, rows packed; false without a whole frame.
bool copy_frame(const C64VideoFrame& f, EmulatorScreen::Picture& p) {
    if (!f.pixels || f.width <= 0 || f.height <= 0 || f.bytesPerRow < f.width * 4) return false;
    p.width = f.width;
    p.height = f.height;
    p.pixels.resize(size_t(f.width) * size_t(f.height));
    for (int y = 0; y < f.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(f.pixels + size_t(y) * size_t(f.bytesPerRow));
        std::copy_n(row, f.width, p.pixels.begin() + ptrdiff_t(y) * f.width);
    }
    return true;
}

}  // namespace

std::optional<EmulatorScreen::SnapshotPreview> EmulatorScreen::previewOf(Picture picture) {
    SnapshotPreview preview;
    preview.picture = std::move(picture);
    Picture& p = preview.picture;
    p.generation = ++picture_generation_;
    std::string error;
    if (!vantrel::apple::encode_png_rgba(p.pixels.data(), p.width, p.height, p.width * 4, preview.png, &error)) {
        return std::nullopt;
    }
    return preview;
}

std::optional<EmulatorScreen::SnapshotPreview> EmulatorScreen::captureSnapshotPreview() {
    Picture p;
    if (!copy_frame(bridge_.currentFrameBuffer(), p)) return std::nullopt;
    return previewOf(std::move(p));
}

void EmulatorScreen::keepPresentedPicture(const C64VideoFrame& frame) {
    if (!copy_frame(frame, presented_)) presented_ = Picture{};
}

void EmulatorScreen::runSnapshotFlash(Picture picture, bool shouldResume) {
    // A flash still running ends at once: its resume is owed.
    if (flash_active_) {
        flash_active_ = false;
        if (flash_should_resume_) resumeEmulation(true);
    }
    flash_picture_ = std::move(picture);
    flash_from_ = displayRect.empty() ? bounds_ : displayRect;
    flash_start_ns_ = nowNs();
    flash_should_resume_ = shouldResume;
    flash_active_ = true;
}

std::optional<EmulatorScreen::FlashFrame> EmulatorScreen::flashFrame() const {
    if (!flash_active_) return std::nullopt;
    const double t = seconds_since(flash_start_ns_, nowNs());
    FlashFrame f;
    if (t < kFlashWhiteIn) {
        f.whiteAlpha = t / kFlashWhiteIn;
    } else if (t < kFlashWhiteIn + kFlashWhiteOut) {
        f.whiteAlpha = 1.0 - (t - kFlashWhiteIn) / kFlashWhiteOut;
    }
    // The picture shrinks (easing out) to a thumbnail in the bottom right
    // corner, then fades away.
    const double k = std::clamp(t / kFlashShrink, 0.0, 1.0);
    const double eased = 1.0 - (1.0 - k) * (1.0 - k);
    const Rect to{bounds_.width - 16.0 - 0.28 * flash_from_.width, bounds_.height - 24.0 - 0.28 * flash_from_.height,
                  0.28 * flash_from_.width, 0.28 * flash_from_.height};
    f.picture = {flash_from_.x + (to.x - flash_from_.x) * eased, flash_from_.y + (to.y - flash_from_.y) * eased,
                 flash_from_.width + (to.width - flash_from_.width) * eased,
                 flash_from_.height + (to.height - flash_from_.height) * eased};
    if (t < kFlashShrink) {
        f.pictureAlpha = 0.95 + (0.85 - 0.95) * eased;
    } else {
        f.pictureAlpha = 0.85 * std::max(0.0, 1.0 - (t - kFlashShrink) / kFlashFadeOut);
    }
    return f;
}

// ---- saving and loading ----

void EmulatorScreen::saveStateTapped() {
    if (isHighScoreModeActive) return;
    if (bridge_.sidPlayerActive()) {
        // The bridge takes no state of a playing tune; the user is told why
        // nothing was saved instead of seeing the save's flash.
        setTransientMessage("No state is saved while a SID tune plays", kStateRefusedSeconds);
        ui_log("[Emulator] Manual state not saved while a SID tune plays");
        updateStatusBar();
        return;
    }
    const bool wasRunning = !isPaused;
    std::optional<SnapshotPreview> preview = captureSnapshotPreview();
    pauseEmulation(false);
    const bool saved = bridge_.saveManualStateWithPreview(preview ? &preview->png : nullptr);
    const std::string failure = bridge_.stateWriteFailure();
    // Only a state that was saved flashes.
    if (preview && saved) {
        runSnapshotFlash(std::move(preview->picture), wasRunning);
    } else if (wasRunning) {
        resumeEmulation(true);
    }
    if (saved) ui_log("[Emulator] Manual state saved");
    else if (failure.empty()) ui_log("[Emulator] Manual state save failed");
    if (const std::string passed = bridge_.stateSlotPassedOver(); saved && !passed.empty()) {
        sayStateFailure("State saved in the next free slot, passed over ", passed);
    }
    if (!failure.empty()) {
        sayStateFailure(saved ? "State saved without its picture: " : "State not saved: ", failure);
    }
}

void EmulatorScreen::sayStateFailure(const std::string& what, const std::string& cause, MessageKind kind) {
    setTransientMessage(what + cause, kStateRefusedSeconds, kind);
    ui_log("[Emulator] %s%s", what.c_str(), cause.c_str());
    updateStatusBar();
}

void EmulatorScreen::loadLastStateTapped() {
    if (isHighScoreModeActive) return;
    pauseEmulation(true);
    const std::string latest = bridge_.latestManualSnapshotURLIfAvailable();
    if (latest.empty()) {
        showNoSavedStateAlert("Load Last State");
        updateStatusBar();
        return;
    }
    attemptSnapshotLoad(latest, false, [this] {
        ui_log("[Emulator] Manual state restored");
        updateStatusBar();
    });
    updateStatusBar();
}

void EmulatorScreen::loadStateTapped() {
    if (!isHighScoreModeActive) showSnapshotCarousel();
}

void EmulatorScreen::attemptSnapshotLoad(const std::string& path, bool allowRomFallback,
                                         std::function<void()> onSuccess) {
    BridgeError error;
    if (bridge_.loadStateAtURL(path, allowRomFallback, &error)) {
        // The restored picture is shown at once: the frame loop may stand
        // still (a load pauses it) until the user resumes.
        showFrame(bridge_.currentFrameBuffer());
        syncControlStateFromEmulatorSnapshot();
        if (onSuccess) onSuccess();
        return;
    }
    if (!allowRomFallback && error.domain == EmulatorBridgeErrorDomain && error.code == kBridgeErrorNeedsRomFallback) {
        Alert alert{"ROM Warning", error.message, false, {}};
        alert.actions.push_back({"Cancel", AlertAction::Style::cancel, nullptr});
        alert.actions.push_back({"Load Anyway", AlertAction::Style::destructive,
                                 [this, path, onSuccess] { attemptSnapshotLoad(path, true, onSuccess); }});
        presentAlert(std::move(alert));
        return;
    }
    presentAlert({"Load Failed", error.message, false, {{"OK", AlertAction::Style::normal, nullptr}}});
}

void EmulatorScreen::showNoSavedStateAlert(const std::string& title) {
    presentAlert({title, "No saved states found.", false, {{"OK", AlertAction::Style::normal, nullptr}}});
}

// ---- the carousel ----

void EmulatorScreen::showSnapshotCarousel() {
    pauseEmulation(true);
    snapshotCarouselItems_.clear();
    for (const SnapshotListRecord& r : bridge_.manualSnapshotList()) {
        // An entry without a usable path is left out.
        if (r.path.empty()) continue;
        snapshotCarouselItems_.push_back({r.path, r.previewPath, r.modifiedMs});
        // The state still loads; only its picture file was not made again.
        if (!r.previewFailure.empty()) sayStateFailure("State picture not kept: ", r.previewFailure);
    }
    if (snapshotCarouselItems_.empty()) {
        showNoSavedStateAlert("Load State");
        return;
    }
    snapshotCarouselIndex_ = 0;
    carousel_visible_ = true;
    updateSnapshotCarouselDisplay();
}

CarouselLayout EmulatorScreen::carouselLayout() const {
    return compute_carousel_layout(bounds_, safe_area_, static_cast<int>(snapshotCarouselItems_.size()));
}

void EmulatorScreen::updateSnapshotCarouselDisplay() {
    if (snapshotCarouselItems_.empty()) return;
    const SnapshotCarouselItem& item = snapshotCarouselItems_[size_t(snapshotCarouselIndex_)];
    carousel_preview_ = Picture{};
    if (!item.previewPath.empty()) {
        std::string error;
        Picture p;
        if (vantrel::apple::read_state_picture(item.previewPath, p.pixels, p.width, p.height, &error)) {
            p.generation = ++picture_generation_;
            carousel_preview_ = std::move(p);
        } else {
            // The state itself may still load; only its picture is refused.
            ui_log("[Emulator] Preview not shown: %s", error.c_str());
        }
    }
    carousel_timestamp_ = formattedSnapshotTimestamp(item.modifiedMs);
}

void EmulatorScreen::snapshotCarouselSwiped(bool left) {
    const int count = static_cast<int>(snapshotCarouselItems_.size());
    if (count == 0) return;
    snapshotCarouselIndex_ = left ? (snapshotCarouselIndex_ + 1) % count : (snapshotCarouselIndex_ + count - 1) % count;
    updateSnapshotCarouselDisplay();
}

Rect EmulatorScreen::snapshotCarouselPreviewRect() const {
    const Rect area = carouselLayout().preview;
    if (carousel_preview_.pixels.empty()) return area;
    return aspect_fit(area, carousel_preview_.width, carousel_preview_.height);
}

void EmulatorScreen::snapshotCarouselTapped(double x, double y) {
    const CarouselLayout c = carouselLayout();
    if (c.deleteButton.contains(x, y)) return;
    // Only the picture shown loads its state; a click anywhere else closes
    // the carousel, which leaves the machine paused (it was paused for a
    // manual resume).
    if (!snapshotCarouselPreviewRect().contains(x, y) || snapshotCarouselItems_.empty()) {
        carousel_visible_ = false;
        return;
    }
    const std::string path = snapshotCarouselItems_[size_t(snapshotCarouselIndex_)].path;
    attemptSnapshotLoad(path, false, [this] {
        ui_log("[Emulator] Manual state restored");
        carousel_visible_ = false;
        updateStatusBar();
    });
}

void EmulatorScreen::snapshotCarouselLongPressed(double x, double y) {
    if (carouselLayout().panel.contains(x, y)) confirmDeleteSnapshotFromCarousel();
}

void EmulatorScreen::confirmDeleteSnapshotFromCarousel() {
    if (snapshotCarouselIndex_ < 0 || snapshotCarouselIndex_ >= static_cast<int>(snapshotCarouselItems_.size())) {
        return;
    }
    Alert alert{"Delete State?",
                formattedSnapshotTimestamp(snapshotCarouselItems_[size_t(snapshotCarouselIndex_)].modifiedMs) +
                    "\nThis cannot be undone.",
                false,
                {}};
    alert.actions.push_back({"Cancel", AlertAction::Style::cancel, nullptr});
    alert.actions.push_back({"Delete", AlertAction::Style::destructive, [this] { deleteSnapshotFromCarousel(); }});
    presentAlert(std::move(alert));
}

void EmulatorScreen::deleteSnapshotFromCarousel() {
    if (snapshotCarouselIndex_ < 0 || snapshotCarouselIndex_ >= static_cast<int>(snapshotCarouselItems_.size())) {
        return;
    }
    BridgeError error;
    if (!bridge_.deleteManualStateAtURL(snapshotCarouselItems_[size_t(snapshotCarouselIndex_)].path, &error)) {
        presentAlert({"Delete Failed", error.message, false, {{"OK", AlertAction::Style::normal, nullptr}}});
        return;
    }
    snapshotCarouselItems_.erase(snapshotCarouselItems_.begin() + snapshotCarouselIndex_);
    if (snapshotCarouselItems_.empty()) {
        carousel_visible_ = false;
        return;
    }
    snapshotCarouselIndex_ = std::min(snapshotCarouselIndex_, static_cast<int>(snapshotCarouselItems_.size()) - 1);
    updateSnapshotCarouselDisplay();
}

// ---- screenshot ----

bool EmulatorScreen::screenshotTo(const std::string& root, const std::vector<uint8_t>& png, std::string* name,
                                  std::string* reason) {
    const std::chrono::system_clock::time_point now = wall_clock_();
    // A name already taken gets "-2", "-3"...: an earlier screenshot is
    // never overwritten. The picture is written beside its name and appears
    // under it whole, only where nothing stands, so no race replaces one;
    // the folder is the tree's own, never one a link stands for.
    for (int n = 1; n < kMaxDatedNameTries; ++n) {
        const std::string candidate = std::string(kSavesFolder) + "/" + datedFileName("screenshot", now, n, ".png");
        bool taken = false;
        bool link = false;
        if (image_file_io::write_own_new_file(root, candidate, png, &taken, reason, &link)) {
            *name = image_file_io::file_name(candidate);
            return true;
        }
        // A name where anything stands is passed over; any other failure
        // (a link at the folder, no room) ends the save.
        if (link || (!taken && image_file_io::output_refusal(root + "/" + candidate).empty())) return false;
    }
    *reason = "no free name for this second";
    return false;
}

void EmulatorScreen::takeScreenshot() {
    if (!assetsRootURL) {
        resumeEmulation(false);
        return;
    }
    // The picture the window shows, never the machine's buffer before any
    // frame reached the window: without one nothing is written.
    const std::optional<SnapshotPreview> preview =
        presented_.pixels.empty() ? std::nullopt : previewOf(presented_);
    if (!preview) {
        setTransientMessage("No picture to save yet", kTransientMessageSeconds);
        resumeEmulation(false);
        updateStatusBar();
        ui_log("[Emulator] Screenshot not saved: no picture shown yet");
        return;
    }
    std::string name;
    std::string reason;
    if (!screenshotTo(*assetsRootURL, preview->png, &name, &reason)) {
        setTransientMessage("Screenshot not saved: " + reason, kTransientMessageSeconds, MessageKind::refusal);
        ui_log("[Emulator] Screenshot save failed: %s", reason.c_str());
        resumeEmulation(false);
        updateStatusBar();
        return;
    }
    // Where a phone shows its share sheet, the screen says where the file went.
    setTransientMessage("Screenshot saved: " + name, kTransientMessageSeconds);
    resumeEmulation(false);
    updateStatusBar();
    ui_log("[Emulator] Screenshot saved: %s", name.c_str());
}

// ---- time ----

void EmulatorScreen::updateTimers() {
    // A waiting message comes up also while the machine stands still.
    if (!waiting_messages_.empty() && nowNs() >= transientStatusCenterUntil) updateStatusBar();
    if (flash_active_ &&
        seconds_since(flash_start_ns_, nowNs()) >= kFlashShrink + kFlashFadeOut) {
        flash_active_ = false;
        flash_picture_ = Picture{};
        if (flash_should_resume_) resumeEmulation(true);
    }
    // A finger held still on the carousel for half a second is a long press.
    for (auto& [finger, t] : fingers_) {
        if (t.kind != FingerTarget::carousel || t.longPressed) continue;
        if (seconds_since(t.startNs, nowNs()) >= 0.5 && std::hypot(t.x - t.startX, t.y - t.startY) < 10.0) {
            t.longPressed = true;
            snapshotCarouselLongPressed(t.startX, t.startY);
        }
    }
}

}  // namespace vantrel::app
