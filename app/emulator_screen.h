#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/about_text.h"
#include "app/alert.h"
#include "app/audio_manager.h"
#include "app/bridge_port.h"
#include "app/c64_keyboard_view.h"
#include "app/c64_quick_command_bar.h"
#include "app/cfg_manager.h"
#include "app/cloud_storage_manager.h"
#include "app/device_info.h"
#include "app/dialog_presenter.h"
#include "app/document_picker.h"
#include "app/frame_renderer.h"
#include "app/frame_timer.h"
#include "app/game_controller_manager.h"
#include "app/icloud_assets.h"
#include "app/preferences_store.h"
#include "app/private_temp_folder.h"
#include "app/screen_layout.h"
#include "app/settings_view.h"
#include "app/sheet_element.h"
#include "app/status_bar.h"
#include "app/virtual_controls_view.h"
#include "platform/apple/frame_pacer.h"
#include "platform/common/main_queue.h"

namespace vantrel::app {

inline constexpr const char* kPrefVirtualAutofire = "vantrel.virtualAutofire";
inline constexpr const char* kPrefVirtualFire2Mode = "vantrel.virtualFire2Mode";
inline constexpr const char* kPrefStatusBarHidden = "statusBarHidden";
inline constexpr const char* kPrefShowSidMeters = "showSidMeters";
inline constexpr const char* kPrefSidCount = "sidCount";
inline constexpr const char* kPrefSidEngineNew = "sidEngineNew";
inline constexpr const char* kPrefSidNewSimpler = "sidNewSimpler";
// Boolean: a program's settings file ruled the screen's settings when the
// session was last left, so the user's own are those the app starts with.
inline constexpr const char* kPrefProgramSettingsInForce = "vantrel.programSettingsInForce";
// Text: that program's file name, which its settings file is kept under (a
// key to the settings folder only, never a path); empty for none.
inline constexpr const char* kPrefProgramSettingsName = "vantrel.programSettingsName";

// The prefix of the entry in use in selector sheets.
inline constexpr const char* kCurrentMarker = "\u25CF ";
inline std::string markedCurrent(bool current, const std::string& title) {
    return current ? kCurrentMarker + title : title;
}
// The documents' folder of the user's screenshots and recordings.
inline constexpr const char* kSavesFolder = "Saves";
// The configuration file's name when no program has been opened.
inline constexpr const char* kDefaultConfigName = "default";

// Control-mapping keys of the interface (compared lower-cased) and the
// bridge's mapping ids.
int controlPortMappingType(const std::string& key);
bool isPointerControlMapping(const std::string& key);
std::string controlPortMappingKey(int id);
// The mapping's name in menus ("Joystick" for any key that names no device).
std::string controlPortMappingDisplayName(const std::string& key);

// "Saved " and the local date and time of a save (milliseconds since 1970),
// or "Saved time unavailable" for a time below 1.
std::string formattedSnapshotTimestamp(int64_t modifiedMs);

// The emulator screen without its window: it drives the machine from the
// display link (one bridge frame per tick, the tick's sound to the audio
// output, the picture into the renderer's texture, the status every 25th
// tick), pauses and resumes, lays out and fills its overlay buttons, status
// strip, on-screen keyboard, touch controls, quick commands and saved-state
// carousel, turns touches on them into actions, turns the touch controls,
// taps and drags on the picture, controllers and keys into control-port and
// keyboard-matrix input, and opens the files it is handed. Everything runs
// on the main thread; coordinates are window points.
class EmulatorScreen final : public GameControllerManagerDelegate, public VirtualControlsDelegate {
public:
    enum class VirtualFire2Mode { disabled = 0, space = 1 };
    // What a plain open does with a file.
    enum class OpenKind { program, disk, cartridge, tape, tune, tapecart, unknown };

    // One saved state of the carousel.
    struct SnapshotCarouselItem {
        std::string path;
        std::string previewPath;  // empty: none
        int64_t modifiedMs = 0;
    };

    // A picture of the machine: 0xFFRRGGBB pixels, rows packed.
    struct Picture {
        std::vector<uint32_t> pixels;
        int width = 0;
        int height = 0;
        uint64_t generation = 0;  // changes with every new picture
    };

    // The PNG of the current picture, and the picture.
    struct SnapshotPreview {
        std::vector<uint8_t> png;
        Picture picture;
    };

    // Where the save flash stands at a moment: the white veil's alpha, the
    // picture's rectangle and alpha; none once it has ended.
    struct FlashFrame {
        double whiteAlpha = 0.0;
        Rect picture;
        double pictureAlpha = 0.0;
    };

    // The buttons floating over the screen.
    enum class Button { menu, keyboard, systemKeyboard, warp, pause, saveState, loadLastState, loadState, autofire };

    static constexpr int kStatusRefreshTicks = 25;
    // Emulated frames a key stays in the matrix at least (three PAL frames,
    // 60 ms: about three of the KERNAL's keyboard scans), and out of it
    // before it goes down again (a frame holds one scan at least).
    static constexpr uint64_t kMinimumKeyHoldFrames = 3;
    static constexpr uint64_t kMinimumKeyGapFrames = 1;
    static constexpr float kStickDeadZone = 0.3f;
    static constexpr double kTransientMessageSeconds = 2.5;
    // Looks for READY after a power cycle, a tenth of a second apart.
    static constexpr int kReadyPollAttempts = 150;

    EmulatorScreen(IEmulatorBridge& bridge, AudioManager& audio, DisplayLink& link, PreferencesStore& preferences,
                   GameControllerManager* controllers = nullptr);
    ~EmulatorScreen() override;
    EmulatorScreen(const EmulatorScreen&) = delete;
    EmulatorScreen& operator=(const EmulatorScreen&) = delete;

    // The GPU renderer, or none (the picture step is then skipped).
    void setRenderer(FrameRenderer* renderer) { renderer_ = renderer; }
    FrameRenderer* renderer() const { return renderer_; }
    // Called after every status refresh (the window title follows it).
    void setStatusBarUpdater(std::function<void()> updater) { status_updater_ = std::move(updater); }
    // The assets tree the view set-up lays out (none: no tree, no library).
    void setAssets(const ICloudAssets* assets) { assets_ = assets; }
    // Delayed work (the RUN/STOP-with-RESTORE steps, delayed key releases).
    void setMainQueue(IMainQueue& queue) { main_queue_ = &queue; }
    // Media time: double taps, animations, long presses, centre messages.
    void setClock(vantrel::apple::MonotonicClock& clock);
    // Local date and time: screenshot names, the recording mark's blink.
    void setWallClock(std::function<std::chrono::system_clock::time_point()> clock) { wall_clock_ = std::move(clock); }
    void setDeviceInfo(const IDeviceInfo* device) { device_ = device; }
    // The program library over the screen (false: nothing was shown).
    void setProgramLibraryPresenter(std::function<bool()> present) { library_presenter_ = std::move(present); }
    // The settings sheet: shown full window until it closes itself.
    void setSettingsPresenter(std::function<void(std::unique_ptr<SettingsView>)> present) {
        settings_presenter_ = std::move(present);
    }
    // The catalogue browser sheet: shown with its two callbacks; dismissed
    // by the window, which then runs the completion.
    using FileDownloaded = std::function<void(const std::vector<uint8_t>& bytes, const std::string& name)>;
    using CataloguePresenter = std::function<void(FileDownloaded onFileDownloaded, std::function<void()> onDismiss)>;
    void setCatalogueSheet(CataloguePresenter present, std::function<void(std::function<void()> completion)> dismiss) {
        catalogue_present_ = std::move(present);
        catalogue_dismiss_ = std::move(dismiss);
    }
    // The host's clipboard text, read and written (none: the settings rows
    // that paste and copy are disabled).
    void setClipboard(std::function<std::string()> get, std::function<void(const std::string&)> set) {
        clipboard_get_ = std::move(get);
        clipboard_set_ = std::move(set);
    }
    // Ends the program with a status (the "Exit" row; default: exit()).
    void setExitHandler(std::function<void(int)> exit) { exit_handler_ = std::move(exit); }
    // Where the sheets write the files they make (default: the process's
    // private temporary folder).
    void setTemporaryFolder(PrivateTempFolder& folder) { temp_folder_ = &folder; }
    PrivateTempFolder& temporaryFolder() const { return *temp_folder_; }
    // The touch controls' haptic taps.
    void setHaptics(IHaptics& haptics) { virtual_controls_.setHaptics(haptics); }
    // Document pickers: made by the storage, shown and dismissed by the
    // window (none: there is no picker).
    using PickerFactory = std::function<std::unique_ptr<DocumentPicker>(std::weak_ptr<DocumentPickerDelegate>)>;
    void setDocumentPickers(PickerFactory make, std::function<void(std::unique_ptr<DocumentPicker>)> present,
                            std::function<void()> dismiss);

    // ---- set-up and lifecycle ----
    void viewDidLoad();
    bool initializeEmulator();
    void viewDidAppear();
    void viewWillDisappear();
    // The interface idiom changed (none: there was no earlier one).
    void traitCollectionDidChange(std::optional<IDeviceInfo::Idiom> previous);
    void enforceInputModePolicy();
    IDeviceInfo::Idiom idiom() const;

    // ---- frame loop ----
    void startEmulation();
    void updateEmulatorFrame();
    void pauseEmulation(bool requiresManualResume);
    void resumeEmulation(bool force);
    // Sets the display link's rate from the bridge's video standard.
    void applyDisplayLinkRate();
    // Switches the video standard and the link's rate with it.
    void setVideoStandard(bool pal);
    // Animations, long presses and delayed steps that depend on time; the
    // main loop calls it on every pass.
    void updateTimers();

    // ---- layout ----
    void setViewBounds(const Rect& bounds, const Insets& safeArea);
    void updateLayout();
    void positionOverlayButtons() { updateLayout(); }
    const ScreenLayout& layout() const { return layout_; }
    const Rect& viewBounds() const { return bounds_; }

    // ---- status ----
    void updateStatusBar();
    const StatusBarContent& statusBar() const { return status_; }
    // The centre label as shown: names shortened to fit the room it has.
    const std::vector<StatusRun>& statusCenterShown() const { return status_center_shown_; }
    // How wide a text is on the strip (default: an estimate for its
    // 15-point monospaced face); the window gives the font's own measure.
    void setStatusTextWidth(StatusTextWidth width);
    const std::string& title() const { return status_.title; }

    // ---- the action menu ----
    void showMenu();
    void toggleVirtualControls();
    void exitApp();
    // The settings sheet ("Settings... (F10 Menu)" and the F10 key); its
    // window calls settingsSheetClosed once the sheet has gone.
    void showSettings();
    void settingsSheetClosed();
    // A picker of the kind's files whose pick goes into drive 8 or the
    // datasette without starting anything.
    void presentAttachPicker(FileCategory category);
    // The mounted disk's directory: a program in it starts when chosen.
    void showDiskContent();

    // ---- the menu's dialogs ----
    void toggleLandscapeMode();
    void toggleVirtualFire2Mode();
    void showJoystickPortSelector();
    void showSidSettings();
    void showKeyboardMappingSelector();
    void showControllerInfo();
    void showSuperCpuToggleConfirmation(bool enable);
    void showHighScores();
    void showAbout();
    void showFullLicenses();
    void showCloudSceneBrowser();
    // The catalogue sheet's callbacks: a downloaded file is written under a
    // safe name and started with Fresh Start and Run; a dismissal resumes.
    void catalogueFileDownloaded(const std::vector<uint8_t>& bytes, const std::string& name);
    void catalogueSheetDismissed();
    void showLoadAndRunSourcePicker();
    void runMagicFromMountedDisk();
    void showAssetsBrowser();

    // ---- selector sheets ----
    void showResetConfirmation(const std::string& title, const std::string& message, bool resumeOnCancel,
                               bool resumeAfterConfirm, std::function<void()> action,
                               std::function<void()> onCancel = nullptr);
    void showMediaStatusSelector();
    void showRomProfileSelector();
    void showDriveConfigSelector(int device);
    void showDatasetteSelector();
    void presentTapePicker();

    // ---- overlay and status-strip actions ----
    void showKeyboardHelper() { toggleKeyboard(); }
    void toggleKeyboard();
    void showSystemKeyboard();
    // The system keyboard's text field: what was typed, return, focus lost.
    void textFieldDidChange(const std::string& text);
    bool textFieldShouldReturn();
    void textFieldDidEndEditing();
    // A key of the host's keyboard: to the system keyboard's field while it
    // has the focus, Escape to the carousel while it is up, F10 to the
    // settings sheet, the arrow keys to the SID player while a tune plays,
    // every other key to the keyboard joystick and matrix.
    void hardwareKeyChanged(KeyCode key, bool down);
    void toggleWarpMode();
    void statusBarSpeedTapped() { toggleWarpMode(); }
    void toggleAutofireFromOverlay();
    void statusBarLeftTapped();
    void statusBarCenterTapped();
    void statusBarVideoTapped();
    void statusBarScpuTapped();
    void statusBarPauseTapped();
    void saveStateTapped();
    void loadLastStateTapped();
    void loadStateTapped();
    void pauseOverlayTapped();
    void takeScreenshot();
    void cycleCurrentPortMapping();
    void cycleSinglePlayerPortAndMapping();
    void updateVirtualControlStyle();
    void applyMappingStateToJoystickOutput();
    void syncControlStateFromEmulatorSnapshot();
    void persistCurrentProgramControlConfig();
    // "Save in CFG": every setting the program's file holds, warp included,
    // into the file of the program opened last ("default" without one).
    void saveProgramConfiguration();
    std::optional<SnapshotPreview> captureSnapshotPreview();
    // The action menu and the document picker, shown once the current event
    // has been handled (the home-screen quick actions).
    void openBootMenuOrSettings();
    void openFilePicker();
    void pressButton(Button button);

    // ---- on-screen keyboard and quick commands ----
    C64KeyboardView& keyboardView() { return *keyboard_view_; }
    const C64KeyboardView& keyboardView() const { return *keyboard_view_; }
    C64QuickCommandBar& quickCommandBar() { return quick_bar_; }
    const C64QuickCommandBar& quickCommandBar() const { return quick_bar_; }
    void performQuickCommand(const std::string& text);

    // ---- files ----
    // Opens a file: with Fresh Start and Run after a confirmation, else with the
    // program's settings applied.
    void loadFile(const std::string& path, bool magicLoadAndRun);
    void performMagicLoadAndRun(const std::string& path);
    // The file named at launch: started with a fresh start at once, without
    // the confirmation and where it lies, so that nothing is typed into the
    // machine before BASIC is ready; the program's settings apply as on a
    // plain open.
    void startFileAtLaunch(const std::string& path);
    // The file to open: itself when it lies in the assets tree (or cannot be
    // copied), else its copy in the tree's folder for its kind.
    std::string ensureAssetCopyIfNeeded(const std::string& path);
    // Outcomes of a document picker the screen presented.
    void documentPicker(const std::vector<std::string>& urls);
    void documentPickerWasCancelled();
    // The media's changes written to their files now, as at quit; what did
    // not get there is said.
    void writeBackMedia();
    // How a message names a file: by its path below the data folder (the
    // assets tree's root) when it lies there, else by its full path; by its
    // own name alone while there is no data folder.
    std::string messageFileName(const std::string& path) const;

    // ---- quitting ----
    // The quit's writes, made by `writes` (the media written back, the state
    // for the next start, a recording closed), while the machine stands
    // paused. True when every one reached its file: the app may end now.
    // Otherwise the app stays under an alert that names each file not
    // written with its cause: Try Again makes the writes again and ends the
    // app once they all succeed (else the alert comes back with what still
    // fails); Quit Without Them ends it as it is. Either ends it through the
    // exit handler. Asked again while that alert is up, it only says stay.
    bool quitAfterWrites(std::function<void()> writes);
    // The quit's writes, the one list of them for every way out: the
    // media's changes, the state for the next start (`saveState`: the quick
    // state, or the scene's leaving the foreground), a recording closed.
    void makeQuitWrites(const std::function<void()>& saveState);
    // Closes a running recording, as a quit does.
    void closeRecording();

    // ---- saved states ----
    // The state kept across a suspension.
    void saveQuickState();
    // Offers the state kept across a suspension, once per screen: restored,
    // the session goes on with its control ports and video standard. True
    // when it was restored.
    bool restoreSuspendedSession();
    void showSnapshotCarousel();
    void attemptSnapshotLoad(const std::string& path, bool allowRomFallback, std::function<void()> onSuccess);
    void showNoSavedStateAlert(const std::string& title);
    void runSnapshotFlash(Picture picture, bool shouldResume);
    void snapshotCarouselSwiped(bool left);
    void snapshotCarouselTapped(double x, double y);
    void snapshotCarouselLongPressed(double x, double y);
    void snapshotCarouselDeleteTapped() { confirmDeleteSnapshotFromCarousel(); }
    // Closes the carousel; the machine stays paused.
    void hideSnapshotCarousel() { carousel_visible_ = false; }
    void confirmDeleteSnapshotFromCarousel();
    void deleteSnapshotFromCarousel();
    void updateSnapshotCarouselDisplay();
    bool snapshotCarouselVisible() const { return carousel_visible_; }
    const std::vector<SnapshotCarouselItem>& snapshotCarouselItems() const { return snapshotCarouselItems_; }
    int snapshotCarouselIndex() const { return snapshotCarouselIndex_; }
    // The preview shown (no pixels: none) and its time label.
    const Picture& snapshotCarouselPreview() const { return carousel_preview_; }
    const std::string& snapshotCarouselTimestamp() const { return carousel_timestamp_; }
    CarouselLayout carouselLayout() const;
    // The preview picture as drawn (aspect-fit in the panel's preview
    // area), or that area while there is no picture: a tap there loads.
    Rect snapshotCarouselPreviewRect() const;
    std::optional<FlashFrame> flashFrame() const;
    const Picture& flashPicture() const { return flash_picture_; }

    // ---- dialogs ----
    void presentAlert(Alert alert) { dialogs_.present(std::move(alert)); }
    const std::vector<Alert>& alerts() const { return dialogs_.dialogs(); }
    DialogPresenter& dialogs() { return dialogs_; }
    // The newest dialog's action with that title: closes the dialog, then
    // runs the action. False when there is none.
    bool pressAlertAction(const std::string& title) { return dialogs_.press(title); }
    // Where a sheet of the menu's dialogs, and of the selector sheets,
    // points on a large screen.
    Rect menuAnchor() const { return layout_.menuButton; }
    Rect statusCenterAnchor() const;

    // ---- what is on screen, and touches ----
    // Every visible element, topmost sheet last.
    std::vector<SheetElement> elements() const;
    // Presses the first enabled element (of the topmost modal sheet, when
    // one is up) whose text or name matches; false when there is none.
    bool pressElement(const std::string& textOrName);
    // Touch phases of one finger (the mouse is one finger too).
    enum TouchPhase { kTouchDown = 0, kTouchMove = 1, kTouchUp = 2 };
    void touch(TouchPhase phase, int64_t finger, double x, double y);

    // ---- touch controls, picture gestures and other input ----
    VirtualControlsView& virtualControlsView() { return virtual_controls_; }
    const VirtualControlsView& virtualControlsView() const { return virtual_controls_; }
    // VirtualControlsDelegate.
    void virtualControlsJoystickMoved(VirtualControlsView& view, float x, float y) override;
    void virtualControlsPaddleMoved(VirtualControlsView& view, float x, float y) override;
    void virtualControlsFirePressed(VirtualControlsView&, bool pressed, int buttonIndex) override {
        virtualFirePressed(pressed, buttonIndex);
    }
    // Touch fire buttons (index 0 fire, any other fire 2).
    void virtualFirePressed(bool pressed, int buttonIndex);
    // A tap and a drag on the picture, at window points.
    void handleDisplayTap(double x, double y);
    void handleDisplayPan(double x, double y);
    // A window point as a place in the picture, 0 to 1 from its left and top
    // edges to its right and bottom ones (edges inside); none outside it.
    std::optional<std::pair<float, float>> pictureUnitPoint(double x, double y) const;
    void applyVirtualFireToJoystick();
    void syncSecondaryFireKeyFromSources();
    void updateJoystickFromAllSources();
    void handleSidSwipeLeft();
    void handleSidSwipeRight();

    // GameControllerManagerDelegate.
    void controllerDidConnect(const GameController& controller) override;
    void controllerDidDisconnect(const GameController& controller) override;
    void controllerInput(float x, float y, bool fire, bool fire2, int controllerIndex) override;
    void keyboardJoystickInput(bool up, bool down, bool left, bool right, bool fire, bool fire2) override;
    void keyboardMatrixInput(int row, int column, bool pressed) override;
    void keyboardRestoreKey(bool pressed) override;

    // The port numbers sent to the bridge.
    int touchPort() const { return virtual_controls_.joystickPort + 1; }
    int controllerPort() const;

    // Frame-loop state.
    bool isRunning = false;
    bool isPaused = false;
    bool pauseRequiresManualResume = false;
    bool pauseOverlayDismissed = false;
    // The state kept across a suspension has been offered once.
    bool didAttemptAutosuspendRestore = false;
    int warpFrameCount = 0;
    bool virtualAutofireEnabled = false;
    bool virtualFireHeld = false;
    bool autofirePhaseOn = true;
    int autofireFrameCounter = 0;
    int autofireHalfPeriodFrames = 2;
    bool spaceKeyInjected = false;

    // Screen state.
    bool keyboardVisible = false;
    bool statusBarHidden = true;
    bool virtualControlsVisible = true;
    bool isHighScoreModeActive = false;
    LandscapeMode landscapeMode = LandscapeMode::sideControls;
    Rect displayRect;
    std::optional<std::string> mountedDiskName;
    // The file the mounted disk was opened from (none: not opened here).
    std::optional<std::string> mountedDiskURL;
    std::optional<std::string> transientStatusCenterMessage;
    int64_t transientStatusCenterUntil = INT64_MIN;  // media time, ns
    // The system keyboard is up (the hidden text field has the focus).
    bool systemKeyboardActive = false;

    // Files: the root of the assets tree and the per-program settings in it
    // (both none until the view has loaded, or without an assets tree); the
    // program being opened; set while a Fresh Start and Run source is chosen.
    std::optional<std::string> assetsRootURL;
    std::optional<CFGManager> cfgManager;
    std::optional<std::string> currentFileURL;
    // The program's settings name its ROMs.
    bool currentCfgLocksRomProfile = false;
    bool pendingMagicLoadAndRun = false;

    // Input state (the touch port is the controls view's joystickPort).
    std::string currentControlPortMapping = "gamepad";
    VirtualFire2Mode virtualFire2Mode = VirtualFire2Mode::space;
    bool currentJoystickUp = false;
    bool currentJoystickDown = false;
    bool currentJoystickLeft = false;
    bool currentJoystickRight = false;
    bool currentFirePressed = false;
    bool virtualFire2Held = false;
    float controllerX = 0.0f;
    float controllerY = 0.0f;
    bool controllerFire = false;
    bool controllerFire2 = false;
    bool kbJoyUp = false;
    bool kbJoyDown = false;
    bool kbJoyLeft = false;
    bool kbJoyRight = false;
    bool kbJoyFire = false;
    bool kbJoyFire2 = false;

private:
    // What a message in the strip is: said in answer to the user (plain, or
    // a refusal or failure of what they asked for), or a failure the app came
    // upon by itself (a write-back, the state for the next start). Answers
    // take the strip at once; a failure of the app's own said while a
    // failure's message still shows waits until that one has had its time,
    // each in turn, and never hides it.
    enum class MessageKind { plain, refusal, report };
    struct ScreenElement {
        SheetElement element;
        std::function<void()> press;
        bool modal = false;  // part of a sheet that takes every touch
    };
    // What a finger landed on.
    struct FingerTarget {
        enum Kind {
            none, carousel, keyboard, quickButton, pauseOverlay, statusLabel, button, controls, picture
        };
        Kind kind = none;
        int index = 0;
        double startX = 0.0, startY = 0.0;
        double x = 0.0, y = 0.0;
        int64_t startNs = 0;
        bool longPressed = false;
    };

    std::vector<ScreenElement> screenElements() const;
    void resumeOnFirePress();
    void handleKeyboardTouch(TouchPhase phase, int64_t finger, double x, double y);
    FingerTarget hitTest(double x, double y) const;
    void finishTouch(const FingerTarget& t);
    // The picture's tap and pan recognisers: one finger at a time; the pan
    // begins once it has moved, the tap waits for the pan to fail.
    void pictureTouch(TouchPhase phase, int64_t finger, double x, double y);
    // The one step of opening a file that depends on its kind. `copy`: the
    // copy made into the assets tree for this open, which goes when the
    // file is refused.
    void openFileByKind(const std::string& path, const std::optional<std::string>& copy);
    // The file into the machine by its kind; false when it was refused.
    bool openFileNow(const std::string& path, OpenKind kind, const std::optional<std::string>& copy);
    // A refused open: the reason in the status strip's centre, the copy
    // made for it removed.
    void refuseOpen(const std::string& reason, const std::optional<std::string>& copy);
    void dropCopy(const std::string& copy);
    // The copy ensureAssetCopyIfNeeded made, when it is the file this open
    // opens (none otherwise); taken once.
    std::optional<std::string> takeCopyFor(const std::string& path);
    // The program whose settings file a file opened here uses: the file the
    // user opened, also when its copy in the tree took another name.
    std::string configProgramFor(const std::string& path) const;
    // The settings a program's file sets on the screen besides the control
    // mapping, as they stand.
    struct ProgramSettings {
        int touchPort = 1;
        bool autofire = false;
        VirtualFire2Mode fire2 = VirtualFire2Mode::space;
        bool pal = true;
    };
    ProgramSettings currentProgramSettings() const;
    void applyProgramSettings(const ProgramSettings& settings);
    // A program's file record on the screen, as a load applies it.
    void applyProgramConfig(const CFGManager::Config& config);
    // The settings of the program opened: its file's, else the user's own.
    void takeProgramSettings(const std::string& path);
    void noteProgramSettingsInForce(bool inForce);
    // The program whose settings file the session's settings are kept in:
    // the file opened, or the program whose settings ruled a restored
    // session; none for the user's own.
    std::optional<std::string> settingsProgram() const;
    // Which program's settings rule the session, kept with the state kept
    // across a suspension for the start that restores it.
    void noteSettingsProgramForNextStart();
    // That program as the last session left it: none unless its settings
    // ruled, and none for a stored name that is not one plain file name.
    std::optional<std::string> rememberedSettingsProgram() const;
    // The settings in force are the user's own: no program's rule them.
    bool usersOwnSettingsInForce() const { return !settingsProgram() && !user_settings_; }
    // The settings as the program just opened found them, when they were
    // the user's own.
    void noteSettingsAtOpen();
    // The program's settings file was written: its settings rule from now
    // on, and the user's own are those it found when it was opened.
    void programSettingsWritten();
    // Settings saved with no program open are the user's own from now on,
    // also at the next start (applyUsersDefaultSettings).
    void keepAsUsersOwnSettings();
    // The settings Save in CFG kept with no program open, at start: the
    // touch port, its mapping and the video standard (autofire and fire 2
    // follow their preferences, which that save set as well).
    void applyUsersDefaultSettings();
    // The strip's word on settings of `whose` that were not kept, and why.
    void sayProgramSettingsNotSaved(const std::string& whose, const std::string& reason);
    // The strip's and the log's word on a state file not written or not read
    // (or a slot name passed over), with the cause: what stands at a name,
    // or the system's own.
    void sayStateFailure(const std::string& what, const std::string& cause,
                         MessageKind kind = MessageKind::refusal);
    // A start that types into the machine: at once when BASIC was ready
    // as the open began, else after a power cycle once it is, unless a
    // later open (counted by pending_open_) has begun.
    void startWhenReady(const std::string& path, uint64_t open, bool ready, std::function<void()> start);
    // A file was opened: the disk name and file the status strip and the
    // mounted-disk run use (none unless it is a disk image).
    void noteMountedDisk(const std::string& path);
    // The disk name follows what drive 8 holds (at each status refresh).
    void followDriveDisk();
    // The strip's and the log's word on media changes a write-back did not
    // get into their files (at each status refresh).
    void sayWriteBackFailures();
    // The strip's and the log's word on something not written, with its cause.
    void sayNotWritten(const std::string& text, MessageKind kind = MessageKind::refusal);
    // A write of a quit that failed, as the quit alert says it (the file
    // named, its cause); `again`: trying it again may get it there; `lost`:
    // what quitting without it loses besides its changes.
    void noteQuitFailure(const std::string& said, bool again, const std::string& lost = {});
    void presentQuitAlert(std::function<void()> writes);
    // Ends the app (the exit handler; exit() without one).
    void endApp();
    // The mounted-disk run once the power cycle is over: loads the disk
    // again and starts its first program, or types LOAD"*",8,1 and RUN.
    void finishMagicFromMountedDisk(const std::optional<std::string>& image,
                                    const std::optional<std::string>& firstProgram);
    // Runs the job once BASIC stands at READY after a power cycle, looking
    // every tenth of a second while the machine runs, for 15 s at most.
    void whenReadyAfterPowerCycle(std::function<void()> job, int attemptsLeft = kReadyPollAttempts);
    // The two halves of Fresh Start and Run around its confirmation.
    void announceMagicLoad(const std::string& path);
    void magicLoadNow(const std::string& path, const std::optional<std::string>& copy);
    // A message in the strip's centre for `seconds`.
    void setTransientMessage(const std::string& text, double seconds, MessageKind kind = MessageKind::plain);
    // The next waiting message, once the one shown has had its time.
    void showNextMessage();
    void statusLabelTapped(int label);
    std::vector<std::pair<Button, Rect>> visibleButtons() const;
    // The program's file record with the screen's current control, video
    // and touch settings (its warp and other steps as they were).
    CFGManager::Config currentProgramConfig(const std::string& program) const;
    // Keys of the machine's matrix, in the bridge's order. The changes reach
    // the machine in the order they came, each key down for
    // kMinimumKeyHoldFrames and up for kMinimumKeyGapFrames at least; a
    // change that must wait holds back the ones after it until the frame
    // loop has run the frames.
    void pressMatrixKey(int row, int column);
    void releaseMatrixKey(int row, int column);
    void applyMatrixChanges();
    std::string buttonText(Button b) const;
    int64_t nowNs() const { return clock_->now_ns(); }
    // Runs a job on the main queue after a delay, unless the screen is gone.
    void after(std::chrono::nanoseconds delay, std::function<void()> job);
    // The picture as a new file in the tree's Saves folder; false with
    // `reason` saying why not.
    bool screenshotTo(const std::string& root, const std::vector<uint8_t>& png, std::string* name,
                      std::string* reason);
    std::optional<SnapshotPreview> previewOf(Picture picture);
    // The picture step of a tick: the frame into the renderer's texture.
    void showFrame(const C64VideoFrame& frame);
    // Keeps a copy of the frame the renderer was given, for the screenshot.
    void keepPresentedPicture(const C64VideoFrame& frame);

    IEmulatorBridge& bridge_;
    AudioManager& audio_;
    DisplayLink& link_;
    PreferencesStore& preferences_;
    GameControllerManager* controllers_;
    FrameRenderer* renderer_ = nullptr;
    const ICloudAssets* assets_ = nullptr;
    IMainQueue* main_queue_;
    vantrel::apple::MonotonicClock* clock_;
    std::function<std::chrono::system_clock::time_point()> wall_clock_;
    const IDeviceInfo* device_ = nullptr;
    std::function<void()> status_updater_;
    std::function<bool()> library_presenter_;
    std::function<void(std::unique_ptr<SettingsView>)> settings_presenter_;
    // The sheet on screen (none: closed) and the step its row left for
    // after it has gone.
    SettingsView* settings_view_ = nullptr;
    std::function<void()> settings_after_close_;
    std::shared_ptr<DocumentPickerDelegate> attach_delegate_;
    std::function<std::string()> clipboard_get_;
    std::function<void(const std::string&)> clipboard_set_;
    std::function<void(FileDownloaded, std::function<void()>)> catalogue_present_;
    std::function<void(std::function<void()>)> catalogue_dismiss_;
    std::function<void(int)> exit_handler_;
    PrivateTempFolder* temp_folder_;
    PickerFactory make_picker_;
    std::function<void(std::unique_ptr<DocumentPicker>)> present_picker_;
    std::function<void()> dismiss_picker_;
    std::shared_ptr<DocumentPickerDelegate> picker_delegate_;
    // The copy ensureAssetCopyIfNeeded made for the open that follows it
    // (none: the file is opened where it lies).
    std::optional<std::string> copy_for_pending_open_;
    // Each copy made into the tree, and the file it was copied from.
    std::map<std::string, std::string> copied_from_;
    bool link_started_ = false;
    // Counts the opens begun: one waiting for READY goes ahead only while it
    // is the latest.
    uint64_t pending_open_ = 0;
    // The user's own settings, kept while a program's settings file rules
    // the screen's (none: the user's own are in force).
    std::optional<ProgramSettings> user_settings_;
    // The user's own settings as the program opened last found them; they
    // become user_settings_ once that program's file is written.
    std::optional<ProgramSettings> settings_at_open_;
    // The program (its file name only) whose settings ruled the session
    // restored at start, until a file is opened.
    std::optional<std::string> restored_settings_program_;

    Rect bounds_{0.0, 0.0, 768.0, 544.0};
    Insets safe_area_;
    ScreenLayout layout_;
    StatusBarContent status_;
    std::vector<StatusRun> status_center_shown_;
    StatusTextWidth status_text_width_;
    std::unique_ptr<C64KeyboardView> keyboard_view_;
    C64QuickCommandBar quick_bar_;
    std::map<int64_t, FingerTarget> fingers_;
    VirtualControlsView virtual_controls_;
    struct PictureGesture {
        int64_t finger = 0;
        double startX = 0.0, startY = 0.0;
        bool panning = false;
    };
    std::optional<PictureGesture> picture_gesture_;
    // Host keys down in the keyboard joystick and matrix.
    std::set<KeyCode> machine_keys_;
    struct MatrixChange {
        std::pair<int, int> key;
        bool down = false;
    };
    std::deque<MatrixChange> matrix_changes_;
    // Each key's place in the matrix and the emulated frame it went there.
    struct MatrixKeyState {
        bool down = false;
        uint64_t since = 0;
    };
    std::map<std::pair<int, int>, MatrixKeyState> matrix_keys_;

    std::vector<SnapshotCarouselItem> snapshotCarouselItems_;
    int snapshotCarouselIndex_ = 0;
    bool carousel_visible_ = false;
    Picture carousel_preview_;
    std::string carousel_timestamp_;

    bool flash_active_ = false;
    int64_t flash_start_ns_ = 0;
    bool flash_should_resume_ = false;
    Picture flash_picture_;
    Rect flash_from_;
    uint64_t picture_generation_ = 0;
    // The picture last copied into the renderer's texture (none yet: empty).
    Picture presented_;

    // The app's own failures waiting for the strip, and whether the message
    // shown is a failure's (which those never hide).
    struct WaitingMessage {
        std::string text;
        double seconds = 0.0;
    };
    std::deque<WaitingMessage> waiting_messages_;
    bool message_is_failure_ = false;

    // What failed of the quit's writes while they run (none otherwise), and
    // whether the quit alert is up.
    struct QuitFailure {
        std::string said;
        bool again = false;
        std::string lost;
        bool room = false;  // its cause is a lack of room
    };
    std::optional<std::vector<QuitFailure>> quit_failures_;
    bool quit_alert_up_ = false;

    DialogPresenter dialogs_;
    // Dropped with the screen: delayed jobs check it before they run.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vantrel::app
