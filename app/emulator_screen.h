#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/audio_manager.h"
#include "app/bridge_port.h"
#include "app/cfg_manager.h"
#include "app/frame_renderer.h"
#include "app/frame_timer.h"
#include "app/game_controller_manager.h"
#include "app/icloud_assets.h"
#include "app/preferences_store.h"

namespace vantrel::app {

inline constexpr const char* kPrefVirtualAutofire = "vantrel.virtualAutofire";
inline constexpr const char* kPrefVirtualFire2Mode = "vantrel.virtualFire2Mode";

// Control-mapping keys of the interface and the bridge's mapping ids.
int controlPortMappingType(const std::string& key);
bool isPointerControlMapping(const std::string& key);
std::string controlPortMappingKey(int id);

// The emulator screen without its window: it drives the machine from the
// display link (one bridge frame per tick, the tick's sound to the audio
// output, the picture into the renderer's texture, the status every 25th
// tick), pauses and resumes, and turns controller and keyboard reports into
// control-port and keyboard-matrix input. Everything runs on the main thread.
class EmulatorScreen final : public GameControllerManagerDelegate {
public:
    enum class VirtualFire2Mode { disabled = 0, space = 1 };

    static constexpr int kStatusRefreshTicks = 25;
    static constexpr float kStickDeadZone = 0.3f;

    EmulatorScreen(IEmulatorBridge& bridge, AudioManager& audio, DisplayLink& link, PreferencesStore& preferences,
                   GameControllerManager* controllers = nullptr);
    ~EmulatorScreen() override;
    EmulatorScreen(const EmulatorScreen&) = delete;
    EmulatorScreen& operator=(const EmulatorScreen&) = delete;

    // The GPU renderer, or none (the picture step is then skipped).
    void setRenderer(FrameRenderer* renderer) { renderer_ = renderer; }
    FrameRenderer* renderer() const { return renderer_; }
    // Redraws the status (window title, status strip); called every 25th tick
    // and at each pause and resume.
    void setStatusBarUpdater(std::function<void()> updater) { status_updater_ = std::move(updater); }

    // The assets tree the view set-up lays out (none: no tree, no library).
    void setAssets(const ICloudAssets* assets) { assets_ = assets; }

    // View set-up: the assets tree, preferences, the controller manager,
    // then the machine.
    void viewDidLoad();
    bool initializeEmulator();
    void viewDidAppear();
    void viewWillDisappear();

    void startEmulation();
    void updateEmulatorFrame();
    void pauseEmulation(bool requiresManualResume);
    void resumeEmulation(bool force);
    // Sets the display link's rate from the bridge's video standard.
    void applyDisplayLinkRate();
    // Switches the video standard and the link's rate with it.
    void setVideoStandard(bool pal);
    void updateStatusBar();

    // Touch-style fire buttons (index 0 fire, any other fire 2).
    void virtualFirePressed(bool pressed, int buttonIndex);
    void applyVirtualFireToJoystick();
    void syncSecondaryFireKeyFromSources();
    void updateJoystickFromAllSources();

    // GameControllerManagerDelegate.
    void controllerDidConnect(const GameController& controller) override;
    void controllerDidDisconnect(const GameController& controller) override;
    void controllerInput(float x, float y, bool fire, bool fire2, int controllerIndex) override;
    void keyboardJoystickInput(bool up, bool down, bool left, bool right, bool fire, bool fire2) override;
    void keyboardMatrixInput(int row, int column, bool pressed) override;
    void keyboardRestoreKey(bool pressed) override;

    // The port numbers sent to the bridge.
    int touchPort() const { return touchJoystickPortIndex + 1; }
    int controllerPort() const;

    // Frame-loop state.
    bool isRunning = false;
    bool isPaused = false;
    bool pauseRequiresManualResume = false;
    bool pauseOverlayDismissed = false;
    int warpFrameCount = 0;
    bool virtualAutofireEnabled = false;
    bool virtualFireHeld = false;
    bool autofirePhaseOn = true;
    int autofireFrameCounter = 0;
    int autofireHalfPeriodFrames = 2;
    bool spaceKeyInjected = false;

    // Files: the root of the assets tree and the per-program settings in it
    // (both none until the view has loaded, or without an assets tree); set
    // while a Zodaz Azid & Edu source is being chosen.
    std::optional<std::string> assetsRootURL;
    std::optional<CFGManager> cfgManager;
    bool pendingMagicLoadAndRun = false;

    // Input state.
    int touchJoystickPortIndex = 1;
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
    void resumeOnFirePress();

    IEmulatorBridge& bridge_;
    AudioManager& audio_;
    DisplayLink& link_;
    PreferencesStore& preferences_;
    GameControllerManager* controllers_;
    FrameRenderer* renderer_ = nullptr;
    const ICloudAssets* assets_ = nullptr;
    std::function<void()> status_updater_;
    bool link_started_ = false;
};

}  // namespace vantrel::app
