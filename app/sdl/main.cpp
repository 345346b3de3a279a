// vantrel: the C64 in a window. SDL2 delivers events, sound and controllers,
// OpenGL draws; every decision lives in the app core's screen classes.
#include <SDL.h>
#include <imgui.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_log.h"
#include "app/app_options.h"
#include "app/audio_manager.h"
#include "app/bridge_port.h"
#include "app/cloud_storage_manager.h"
#include "app/emulator_screen.h"
#include "app/frame_timer.h"
#include "app/game_controller_manager.h"
#include "app/icon_glyphs.h"
#include "app/preferences_store.h"
#include "app/program_library.h"
#include "app/scene_delegate.h"
#include "app/screen_layout.h"
#include "app/sdl/dialog_windows.h"
#include "app/sdl/file_windows.h"
#include "app/sdl/gl_renderer.h"
#include "app/sdl/imgui_layer.h"
#include "app/sdl/overlay_window.h"
#include "app/sdl/screen_fonts.h"
#include "app/sdl/screen_painter.h"
#include "app/sdl/sdl_audio_engine.h"
#include "app/sdl/sdl_controllers.h"
#include "app/sdl/settings_window.h"
#include "platform/apple/documents_tree.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/image_audio_files.h"
#include "platform/apple/platform_core.h"
#include "platform/common/main_queue.h"
#include "web/ui/cloud_scene_bridge.h"
#include "web/ui/cloud_scene_view.h"

using namespace vantrel::app;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 2;

// Emulated frames a remote key is held down, and then left up before the
// next one: the KERNAL scans the keyboard once per frame and must see both.
// Counted in frames, not ticks: a tick may run no frame or two.
constexpr uint64_t kRemoteKeyFrames = 3;

bool readable_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

// The window with its OpenGL context, or nothing with a reason.
struct GlWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    const char* glsl_version = "#version 330 core";
};

bool open_window(const AppOptions& o, GlWindow& w, std::string* error) {
    // OpenGL 3.3 core first, 3.0 for older drivers.
    struct Attempt {
        int major, minor, profile;
        const char* glsl;
    };
    const Attempt attempts[] = {{3, 3, SDL_GL_CONTEXT_PROFILE_CORE, "#version 330 core"}, {3, 0, 0, "#version 130"}};
    const int width = o.window_width > 0 ? o.window_width : 2 * vantrel::apple::ApplePlatformCore::kFrameWidth;
    const int height = o.window_height > 0 ? o.window_height
                                           : 2 * (o.ntsc ? vantrel::apple::ApplePlatformCore::kNtscFrameHeight
                                                         : vantrel::apple::ApplePlatformCore::kPalFrameHeight);
    for (const Attempt& a : attempts) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, a.major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, a.minor);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, a.profile);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        w.window = SDL_CreateWindow("vantrel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!w.window) break;
        w.context = SDL_GL_CreateContext(w.window);
        if (w.context) {
            w.glsl_version = a.glsl;
            SDL_SetWindowMinimumSize(w.window, 192, 136);
            return true;
        }
        SDL_DestroyWindow(w.window);
        w.window = nullptr;
    }
    if (error) *error = SDL_GetError();
    return false;
}

// Commands on standard input, answered on standard output with lines that
// begin with "@" (for automated tests of the whole program).
class RemoteControl {
public:
    RemoteControl(IEmulatorBridge& bridge, EmulatorScreen& screen, Uint32 event_type,
                  std::function<uint64_t()> frame_count)
        : bridge_(bridge), screen_(screen), event_type_(event_type), frame_count_(std::move(frame_count)) {}

    void start_reader() {
        const Uint32 type = event_type_;
        std::thread([type] {
            std::string pending;
            char buffer[512];
            for (;;) {
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) return;
                pending.append(buffer, static_cast<size_t>(n));
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    SDL_Event e{};
                    e.type = type;
                    e.user.data1 = new std::string(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                    if (SDL_PushEvent(&e) != 1) delete static_cast<std::string*>(e.user.data1);
                }
            }
        }).detach();
    }

    // Returns true when the program is asked to end (answered by the caller).
    bool handle(const std::string& line, const std::function<void(const std::string&)>& screenshot,
                const std::function<void(int, int)>& resize,
                const std::function<void(const RemoteCommand&)>& library,
                const std::function<void(const RemoteCommand&)>& ui) {
        const RemoteCommand c = parse_remote_command(line);
        using K = RemoteCommand::Kind;
        switch (c.kind) {
            case K::Invalid: answer("@error " + c.error); break;
            case K::WaitReady: wait_ready_ = true; check_waits(); break;
            case K::WaitText: wait_text_ = c.argument; check_waits(); break;
            case K::Type: bridge_.typeString(c.argument); answer("@typed"); break;
            case K::Keys: queue_keys(c.key_names); break;
            case K::Tap: start_tap(c.key_names.front(), c.milliseconds); break;
            case K::Screenshot: screenshot(c.argument); break;
            case K::Resize: resize(c.width, c.height); break;
            case K::Frame: write_frame(c.argument); break;
            case K::ScreenText: {
                std::istringstream lines(bridge_.getScreenText());
                for (std::string l; std::getline(lines, l);) answer("@| " + l);
                answer("@screen-text");
                break;
            }
            case K::Pause: screen_.pauseEmulation(true); answer("@paused"); break;
            case K::Resume: screen_.resumeEmulation(true); answer("@resumed"); break;
            case K::Library: library(c); break;
            case K::Ui:
            case K::UiPress:
            case K::UiType:
            case K::Touch:
            case K::Click:
            case K::Open:
            case K::Menu:
            case K::Minimize: ui(c); break;
            case K::Quit: return true;
        }
        return false;
    }

    // On every pass of the main loop: a tapped key goes up once its time is over.
    void on_pass() {
        if (!tap_ || tap_->up_sent || std::chrono::steady_clock::now() < tap_->up_at) return;
        push_key(tap_->scancode, false);
        tap_->up_sent = true;
    }

    // After each tick of the frame loop.
    void on_tick() {
        if (!keys_.empty() && !awaiting_ && frame_count_() >= next_key_frame_) {
            const KeyEvent k = keys_.front();
            if (push_key(k.scancode, k.down)) awaiting_ = true;
        }
        check_waits();
    }

    // Every key event as it reaches the machine, with the emulated frame it
    // precedes: a run without a window can replay the same input exactly.
    void note_key(SDL_Scancode scancode, bool down, uint64_t frame) {
        if (tap_ && scancode == tap_->scancode) {
            if (!down && tap_->up_sent) {
                tap_.reset();
                answer("@tapped");
            }
            return;
        }
        timeline_ += " " + std::to_string(static_cast<int>(scancode)) + (down ? "+" : "-") + std::to_string(frame);
        if (awaiting_ && !keys_.empty() && keys_.front().scancode == scancode && keys_.front().down == down) {
            // The next one waits until the machine has run with this one.
            awaiting_ = false;
            keys_.pop_front();
            next_key_frame_ = frame + kRemoteKeyFrames;
            if (keys_.empty()) keys_done_ = true;
        }
    }

    // Once the last synthetic key event has been handled.
    void after_events() {
        if (keys_done_) {
            keys_done_ = false;
            answer("@keys-done" + timeline_);
            timeline_.clear();
        }
    }

    static void answer(const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }

private:
    struct KeyEvent {
        SDL_Scancode scancode;
        bool down;
    };

    static bool push_key(SDL_Scancode scancode, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        return SDL_PushEvent(&e) == 1;
    }

    // A key down now and up after that many milliseconds of wall time, as
    // a person taps it, whatever the frames in between.
    void start_tap(const std::string& name, int milliseconds) {
        const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
        if (sc == SDL_SCANCODE_UNKNOWN) {
            answer("@error unknown key '" + name + "'");
            return;
        }
        if (tap_) {
            answer("@error a tap is under way");
            return;
        }
        tap_ = Tap{sc, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds), false};
        if (!push_key(sc, true)) {
            tap_.reset();
            answer("@error tap");
        }
    }

    void queue_keys(const std::vector<std::string>& names) {
        std::vector<SDL_Scancode> codes;
        for (const std::string& name : names) {
            const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
            if (sc == SDL_SCANCODE_UNKNOWN) {
                answer("@error unknown key '" + name + "'");
                return;
            }
            codes.push_back(sc);
        }
        for (const SDL_Scancode sc : codes) {
            keys_.push_back({sc, true});
            keys_.push_back({sc, false});
        }
    }

    void check_waits() {
        if (!wait_ready_ && wait_text_.empty()) return;
        const std::string text = bridge_.getScreenText();
        if (wait_ready_ && screen_shows_ready(text)) {
            wait_ready_ = false;
            answer("@ready");
        }
        if (!wait_text_.empty() && text.find(wait_text_) != std::string::npos) {
            wait_text_.clear();
            answer("@text");
        }
    }

    void write_frame(const std::string& path) {
        const C64VideoFrame f = bridge_.currentFrameBuffer();
        std::string error;
        if (!f.pixels || !vantrel::apple::write_png_rgba(path, reinterpret_cast<const uint32_t*>(f.pixels), f.width,
                                                         f.height, f.bytesPerRow, &error)) {
            answer("@error frame: " + (f.pixels ? error : std::string("no picture")));
            return;
        }
        answer("@frame " + std::to_string(f.width) + " " + std::to_string(f.height) + " " +
               std::to_string(frame_count_()));
    }

    IEmulatorBridge& bridge_;
    EmulatorScreen& screen_;
    Uint32 event_type_;
    std::function<uint64_t()> frame_count_;
    std::deque<KeyEvent> keys_;
    struct Tap {
        SDL_Scancode scancode;
        std::chrono::steady_clock::time_point up_at;
        bool up_sent;
    };
    std::optional<Tap> tap_;
    bool awaiting_ = false;
    uint64_t next_key_frame_ = 0;
    bool keys_done_ = false;
    std::string timeline_;
    bool wait_ready_ = false;
    std::string wait_text_;
};

// A text for a remote answer: in double quotes, with " and \\ escaped and
// a line feed written as \n, so that an answer stays on one line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// "@ui KIND "TEXT"[ "DETAIL"] X Y W H[ disabled][ on|off]"
std::string ui_line(const SheetElement& e) {
    std::string line = "@ui " + e.kind + " " + quoted(e.text);
    if (!e.detail.empty()) line += " " + quoted(e.detail);
    for (const float n : {e.x, e.y, e.w, e.h}) line += " " + std::to_string(std::lround(n));
    if (!e.enabled) line += " disabled";
    if (e.on) line += *e.on ? " on" : " off";
    return line;
}

// The catalogue sheet, while one is shown, as a window over the picture.
class CatalogueWindow final : public OverlayWindow {
public:
    explicit CatalogueWindow(const std::unique_ptr<CloudSceneView>& view) : view_(view) {}
    bool active() const override { return view_ != nullptr; }
    const std::vector<SheetElement>& elements() const override { return view_->elements(); }
    bool press(const std::string& text) override { return view_->press(text); }
    void escape() override { view_->model().close(); }

private:
    const std::unique_ptr<CloudSceneView>& view_;
};

// The app in its window until the window closes or the remote says quit.
int run_app(const AppOptions& options, const std::string& data_dir, GlWindow& gl) {
    // Launch work: the documents root with its category folders. No cloud
    // container exists here, so the root is the private data folder, where
    // the view set-up also lays out the assets tree.
    UnavailableICloudContainer cloud;
    const std::string resources = vantrel::apple::default_resources_dir();
    CloudStorageManager storage(cloud, data_dir, resources);
    if (!data_dir.empty()) storage.ensureFolderStructure();
    const ICloudAssets assets(cloud, data_dir, resources);

    std::string error;
    std::unique_ptr<GlRenderer> renderer(GlRenderer::make(gl.glsl_version, &error));
    if (!renderer) ui_log("[GLRenderer] Setup failed: %s", error.c_str());
    std::unique_ptr<ImGuiLayer> imgui = ImGuiLayer::make(gl.window, gl.context, gl.glsl_version, &error);
    if (!imgui) ui_log("[ImGui] Setup failed: %s", error.c_str());
    ScreenFonts fonts;
    std::unique_ptr<ScreenPainter> painter;
    if (imgui) {
        std::string warning;
        if (!fonts.build(&warning) && !warning.empty()) ui_log("[ImGui] %s", warning.c_str());
        painter = std::make_unique<ScreenPainter>(fonts);
    }

    std::unique_ptr<PreferencesStore> preferences;
    if (data_dir.empty()) {
        preferences = std::make_unique<MemoryPreferences>();
    } else {
        preferences = std::make_unique<FilePreferences>(data_dir + "/preferences.json");
    }
    if (options.keyboard_joystick) {
        preferences->set_integer(kPrefKeyboardMapping, static_cast<int64_t>(*options.keyboard_joystick));
    }

    vantrel::apple::PlatformOptions platform;
    platform.data_dir = data_dir;
    EmulatorBridge bridge(std::make_unique<vantrel::apple::ApplePlatformCore>(std::move(platform)));
    if (options.ntsc) bridge.setPALMode(false);
    BridgeAdapter bridge_port(bridge);

    FrameTimer timer(vantrel::apple::SteadyClock::instance());
    AudioManager audio(std::make_unique<SdlAudioEngine>());
    SdlControllerHost controller_host;
    controller_host.setObserver([](const GameController& c, bool connected) {
        ui_log("[GameController] %s: %s", connected ? "Connected" : "Disconnected",
               c.vendorName.empty() ? "Unknown" : c.vendorName.c_str());
    });
    GameControllerManager controllers(controller_host, *preferences);
    controller_host.setManager(&controllers);

    const FixedDeviceInfo device(options.phone ? IDeviceInfo::Idiom::phone : IDeviceInfo::Idiom::pad);
    EmulatorScreen screen(bridge_port, audio, timer, *preferences, &controllers);
    if (fonts.mono15) {
        screen.setStatusTextWidth([font = fonts.mono15](const std::string& text) {
            const std::string drawn = drawable_text(text);
            return double(font->CalcTextSizeA(font->FontSize, 1e9f, 0.0f, drawn.c_str(), drawn.c_str() + drawn.size()).x);
        });
    }
    screen.setRenderer(renderer.get());
    screen.setDeviceInfo(&device);
    if (!data_dir.empty()) screen.setAssets(&assets);
    auto apply_window_size = [&] {
        int w = 0, h = 0;
        SDL_GetWindowSize(gl.window, &w, &h);
        screen.setViewBounds(Rect{0.0, 0.0, double(w), double(h)}, Insets{});
    };
    apply_window_size();
    std::string window_title;
    // The window is drawn again after every status refresh: while the
    // machine is paused no tick draws it.
    bool dirty = true;
    screen.setStatusBarUpdater([&] {
        dirty = true;
        if (screen.title() == window_title) return;
        window_title = screen.title();
        SDL_SetWindowTitle(gl.window, window_title.c_str());
    });
    // The library and the document picker hand their files to the screen.
    auto library = std::make_shared<ProgramLibraryPresenter>(
        screen, &cloud,
        [&screen](const std::string& path, bool magicLoadAndRun) { screen.loadFile(path, magicLoadAndRun); });
    FileSheets sheets(*library, fonts.regular15);
    screen.setDocumentPickers(
        [&storage](std::weak_ptr<DocumentPickerDelegate> delegate) {
            return storage.createDocumentPicker(std::move(delegate));
        },
        [&sheets](std::unique_ptr<DocumentPicker> picker) { sheets.presentDocumentPicker(std::move(picker)); },
        [&sheets] { sheets.dismissDocumentPicker(); });

    // The menu's dialogs, the settings sheet and the catalogue browser. On
    // a large screen an action sheet is a popover at its anchor.
    DialogWindows dialogs(screen.dialogs(), fonts, [&device] { return device.idiom() == IDeviceInfo::Idiom::pad; });
    SettingsSheet settings(fonts);
    screen.setSettingsPresenter([&screen, &settings](std::unique_ptr<SettingsView> view) {
        // The sheet covers the screen: the screen disappears, and appears
        // again once the sheet has gone.
        screen.viewWillDisappear();
        settings.present(std::move(view), [&screen] { screen.settingsSheetClosed(); });
    });
    screen.setClipboard(
        [] {
            char* text = SDL_GetClipboardText();
            std::string out = text ? text : "";
            SDL_free(text);
            return out;
        },
        [](const std::string& text) { SDL_SetClipboardText(text.c_str()); });
    screen.setProgramLibraryPresenter([library] { return library->presentProgramLibrary(); });
    EmulatorBridgeCatalogue catalogue(bridge);
    CloudSceneBridge cloud_scene(catalogue, vantrel::MainQueue::shared());
    std::unique_ptr<CloudSceneView> catalogue_view;
    // Set by the sheet's dismissal: the view goes after the frame that asked.
    std::function<void()> catalogue_dismissed;
    bool catalogue_closing = false;
    screen.setCatalogueSheet(
        [&](EmulatorScreen::FileDownloaded onFileDownloaded, std::function<void()> onDismiss) {
            catalogue_view = std::make_unique<CloudSceneView>(cloud_scene, vantrel::MainQueue::shared(),
                                                              std::move(onFileDownloaded), std::move(onDismiss));
            catalogue_view->setFonts({fonts.regular15, fonts.bold15});
        },
        [&](std::function<void()> completion) {
            catalogue_closing = true;
            catalogue_dismissed = std::move(completion);
        });
    CatalogueWindow catalogue_window(catalogue_view);
    // The windows over the picture, topmost first: dialogs lie over the
    // settings sheet, which covers the catalogue sheet and the file windows.
    const std::array<OverlayWindow*, 4> overlays = {&dialogs, &settings, &catalogue_window, &sheets};
    // The window that takes the input, or none: the screen takes it.
    auto topmost = [&]() -> OverlayWindow* {
        for (OverlayWindow* w : overlays) {
            if (w->active()) return w;
        }
        return nullptr;
    };
    auto overlay_active = [&] { return topmost() != nullptr; };
    // A key pressed while a window is up goes to the topmost one, as on a
    // desktop: Escape cancels it, Return (or Space) presses its default
    // button; F10 closes the settings sheet it opens.
    auto overlay_key = [&](SDL_Scancode key) {
        OverlayWindow* top = topmost();
        if (!top) return;
        switch (key) {
            case SDL_SCANCODE_ESCAPE: top->escape(); break;
            case SDL_SCANCODE_RETURN:
            case SDL_SCANCODE_KP_ENTER:
            case SDL_SCANCODE_SPACE: top->confirm(); break;
            case SDL_SCANCODE_F10:
                if (top == &settings) settings.close();
                break;
            default: break;
        }
    };

    // Start-up is the scene's connection: the screen goes up, then the quick
    // action or the FILE argument is handled.
    SceneDelegate scene(bridge_port);
    SceneDelegate::ConnectionOptions connection;
    connection.shortcutItemType = options.quick_action;
    scene.willConnect(screen, connection);
    // The standard named on the command line goes before the one the user
    // saved as the default.
    if (options.ntsc) screen.setVideoStandard(false);
    // The FILE argument starts as the headless runner's does: no question,
    // no copy, and nothing typed before BASIC stands at READY.
    if (!options.file.empty()) screen.startFileAtLaunch(options.file);

    const Uint32 remote_event = SDL_RegisterEvents(1);
    std::unique_ptr<RemoteControl> remote;
    if (options.remote && remote_event != static_cast<Uint32>(-1)) {
        remote = std::make_unique<RemoteControl>(bridge_port, screen, remote_event,
                                                 [&bridge] { return bridge.emulatedFrameCount(); });
        remote->start_reader();
    }

    screen.viewDidAppear();
    screen.updateStatusBar();

    bool quit = false;
    // The screen ends the program ("Exit", the quit alert answered) once it
    // has made the quit's writes.
    bool exit_now = false;
    screen.setExitHandler([&](int) {
        exit_now = true;
        quit = true;
    });
    // Whether a window over the picture was drawn last: one that has gone
    // is drawn away at once, even while nothing else changes.
    bool drawn_with_overlay = false;
    auto present = [&] {
        drawn_with_overlay = overlay_active();
        int dw = 0, dh = 0, ww = 0, wh = 0;
        SDL_GL_GetDrawableSize(gl.window, &dw, &dh);
        SDL_GetWindowSize(gl.window, &ww, &wh);
        // The screen lays out in window points; the drawable may have more pixels.
        const PixelRect picture = to_pixels(screen.layout().pictureView, double(dw) / std::max(ww, 1),
                                            double(dh) / std::max(wh, 1));
        if (renderer) {
            renderer->draw(dw, dh, picture);
        } else {
            clear_drawable(dw, dh);
        }
        if (imgui) {
            imgui->beginFrame();
            if (painter) painter->paint(screen);
            if (sheets.active()) sheets.draw();
            if (catalogue_view) catalogue_view->draw();
            if (settings.active()) settings.draw();
            // Dialogs lie over everything else.
            dialogs.draw();
            imgui->endFrame();
        }
        return picture;
    };
    auto screenshot = [&](const std::string& path) {
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(gl.window, &dw, &dh);
        const PixelRect picture = present();
        const std::vector<uint32_t> pixels = read_drawable(dw, dh);
        SDL_GL_SwapWindow(gl.window);
        std::string write_error;
        if (!vantrel::apple::write_png_rgba(path, pixels.data(), dw, dh, dw * 4, &write_error)) {
            RemoteControl::answer("@error screenshot: " + write_error);
            return;
        }
        RemoteControl::answer("@screenshot " + std::to_string(dw) + " " + std::to_string(dh) + " " +
                              std::to_string(picture.x) + " " + std::to_string(picture.y) + " " +
                              std::to_string(picture.width) + " " + std::to_string(picture.height));
    };

    auto resize = [&](int width, int height) {
        SDL_SetWindowSize(gl.window, width, height);
        // The window system answers in its own time; wait for the new size a little.
        int dw = 0, dh = 0;
        for (int i = 0; i < 100; ++i) {
            SDL_PumpEvents();
            SDL_GL_GetDrawableSize(gl.window, &dw, &dh);
            if (dw == width && dh == height) break;
            SDL_Delay(10);
        }
        dirty = true;
        RemoteControl::answer("@resized " + std::to_string(dw) + " " + std::to_string(dh));
    };

    // Opens the program library; its rows are listed and picked with ui and ui-press.
    auto library_command = [&](const RemoteCommand&) {
        if (!library->presented()) library->presentProgramLibrary();
        AssetsBrowserViewController* browser = library->presented();
        RemoteControl::answer(browser ? "@library " + quoted(browser->title()) : "@error no program library");
        dirty = true;
    };

    // A remote-opened file arrives as a dropped one does.
    auto open_file = [&](const std::string& path) -> bool {
        if (!readable_file(path)) return false;
        scene.openURLContexts({path});
        return true;
    };
    // Set while a remote "minimize" waits for its window event.
    bool remote_minimize = false;
    // A remote click: its button events wait in the queue, then two frames
    // are drawn before the answer (Dear ImGui takes a click in one frame and
    // its windows show the outcome in the next).
    bool click_pending = false;
    int frames_before_click_answer = 0;

    auto ui_command = [&](const RemoteCommand& c) {
        using K = RemoteCommand::Kind;
        dirty = true;
        switch (c.kind) {
            case K::Ui: {
                // Drawn afresh, so the windows' elements are those on screen now.
                present();
                SDL_GL_SwapWindow(gl.window);
                for (const SheetElement& e : screen.elements()) RemoteControl::answer(ui_line(e));
                for (auto w = overlays.rbegin(); w != overlays.rend(); ++w) {
                    if (!(*w)->active()) continue;
                    for (const SheetElement& e : (*w)->elements()) RemoteControl::answer(ui_line(e));
                }
                RemoteControl::answer("@ui-end");
                break;
            }
            case K::UiPress: {
                present();
                SDL_GL_SwapWindow(gl.window);
                // The topmost window takes the press, else the screen.
                OverlayWindow* top = topmost();
                const bool pressed = top ? top->press(c.argument) : screen.pressElement(c.argument);
                RemoteControl::answer(pressed ? "@pressed" : "@error no element " + quoted(c.argument));
                break;
            }
            case K::UiType:
                // The catalogue browser's search field, else the system keyboard's.
                if (catalogue_view && !dialogs.active() && !settings.active()) {
                    catalogue_view->type(c.argument);
                    RemoteControl::answer("@typed");
                    break;
                }
                if (!screen.systemKeyboardActive) {
                    RemoteControl::answer("@error no field");
                    break;
                }
                screen.textFieldDidChange(c.argument);
                RemoteControl::answer("@typed");
                break;
            case K::Touch: {
                const auto phase = c.touch_phase == RemoteCommand::TouchPhase::Down   ? EmulatorScreen::kTouchDown
                                   : c.touch_phase == RemoteCommand::TouchPhase::Move ? EmulatorScreen::kTouchMove
                                                                                      : EmulatorScreen::kTouchUp;
                screen.touch(phase, c.touch_id, c.x, c.y);
                RemoteControl::answer("@touched");
                break;
            }
            case K::Click: {
                // The pointer goes there and the left button is pressed and
                // let go, as a person clicks: the windows and the screen get
                // the click from the event queue, each as it takes clicks.
                const int x = static_cast<int>(std::lround(c.x)), y = static_cast<int>(std::lround(c.y));
                SDL_WarpMouseInWindow(gl.window, x, y);
                bool pushed = true;
                for (const bool down : {true, false}) {
                    SDL_Event e{};
                    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                    e.button.windowID = SDL_GetWindowID(gl.window);
                    e.button.button = SDL_BUTTON_LEFT;
                    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
                    e.button.clicks = 1;
                    e.button.x = x;
                    e.button.y = y;
                    pushed = pushed && SDL_PushEvent(&e) == 1;
                }
                if (pushed) {
                    click_pending = true;
                } else {
                    RemoteControl::answer("@error click");
                }
                break;
            }
            case K::Open:
                RemoteControl::answer(open_file(c.argument) ? "@opened" : "@error cannot open " + quoted(c.argument));
                break;
            case K::Menu:
                screen.showMenu();
                RemoteControl::answer("@menu");
                break;
            case K::Minimize: {
                // The event a window manager sends; without one (a bare X
                // server) a real minimise request would go unanswered.
                SDL_Event e{};
                e.type = SDL_WINDOWEVENT;
                e.window.windowID = SDL_GetWindowID(gl.window);
                e.window.event = SDL_WINDOWEVENT_MINIMIZED;
                remote_minimize = SDL_PushEvent(&e) == 1;
                if (!remote_minimize) RemoteControl::answer("@error minimize");
                break;
            }
            default:
                break;
        }
    };

    // The mouse is one finger; touches that SDL also reports as mouse
    // events are taken once, as fingers.
    constexpr int64_t kMouseFinger = -1;
    bool mouse_down = false;
    auto touch_point = [&](const SDL_TouchFingerEvent& f, double& x, double& y) {
        int w = 0, h = 0;
        SDL_GetWindowSize(gl.window, &w, &h);
        x = f.x * w;
        y = f.y * h;
    };

    // Every way out (the window's close button, the remote's quit) makes
    // the quit's writes first: the window stays while an alert says what
    // failed, and goes once the alert is answered (the exit handler).
    auto request_quit = [&](bool remote_asked) {
        const bool may_end = scene.applicationShouldTerminate();
        if (remote_asked) RemoteControl::answer(may_end ? "@bye" : "@quit-held");
        if (may_end) quit = true;
        dirty = true;
    };

    auto handle_event = [&](const SDL_Event& e) {
        if (imgui) imgui->processEvent(e);
        if (controller_host.handle(e)) return;
        if (remote && e.type == remote_event) {
            std::unique_ptr<std::string> line(static_cast<std::string*>(e.user.data1));
            if (remote->handle(*line, screenshot, resize, library_command, ui_command)) request_quit(true);
            return;
        }
        switch (e.type) {
            case SDL_QUIT:
                request_quit(false);
                break;
            case SDL_TEXTINPUT:
                if (screen.systemKeyboardActive && !overlay_active()) screen.textFieldDidChange(e.text.text);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (e.key.repeat) break;
                const bool down = e.type == SDL_KEYDOWN;
                // A window over the picture takes the keyboard; the machine
                // stands still meanwhile. A release still reaches the screen,
                // which lets go of a key it had pressed.
                if (remote) remote->note_key(e.key.keysym.scancode, down, bridge.emulatedFrameCount());
                if (down && overlay_active()) {
                    overlay_key(e.key.keysym.scancode);
                    break;
                }
                if (e.key.keysym.scancode == SDL_SCANCODE_PAUSE) {
                    // The pause key is a hard pause, lifted only by itself or a fire button.
                    if (down) {
                        if (screen.isPaused) {
                            screen.resumeEmulation(true);
                        } else {
                            screen.pauseEmulation(true);
                        }
                    }
                    break;
                }
                if (e.key.keysym.scancode < 256) {
                    screen.hardwareKeyChanged(static_cast<KeyCode>(e.key.keysym.scancode), down);
                }
                dirty = true;
                break;
            }
            case SDL_WINDOWEVENT:
                // Losing the focus alone does not pause: a desktop switches
                // windows all the time. Minimised is the scene resigning
                // active, hidden is the background; showing again does not
                // resume.
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_MINIMIZED:
                        scene.sceneWillResignActive();
                        if (remote_minimize) {
                            remote_minimize = false;
                            RemoteControl::answer("@minimized");
                        }
                        dirty = true;
                        break;
                    case SDL_WINDOWEVENT_HIDDEN: scene.sceneDidEnterBackground(); break;
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                    case SDL_WINDOWEVENT_RESTORED:
                        scene.sceneDidBecomeActive();
                        dirty = true;
                        break;
                    case SDL_WINDOWEVENT_EXPOSED: dirty = true; break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        apply_window_size();
                        dirty = true;
                        break;
                    default: break;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (click_pending && e.type == SDL_MOUSEBUTTONUP) {
                    click_pending = false;
                    frames_before_click_answer = 2;
                }
                if (overlay_active() || e.button.which == SDL_TOUCH_MOUSEID) break;
                if (e.button.button != SDL_BUTTON_LEFT) break;
                mouse_down = e.type == SDL_MOUSEBUTTONDOWN;
                screen.touch(mouse_down ? EmulatorScreen::kTouchDown : EmulatorScreen::kTouchUp, kMouseFinger,
                             e.button.x, e.button.y);
                dirty = true;
                break;
            case SDL_MOUSEMOTION:
                if (overlay_active() || e.motion.which == SDL_TOUCH_MOUSEID || !mouse_down) break;
                screen.touch(EmulatorScreen::kTouchMove, kMouseFinger, e.motion.x, e.motion.y);
                dirty = true;
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                if (overlay_active()) break;
                double x = 0.0, y = 0.0;
                touch_point(e.tfinger, x, y);
                const auto phase = e.type == SDL_FINGERDOWN     ? EmulatorScreen::kTouchDown
                                   : e.type == SDL_FINGERMOTION ? EmulatorScreen::kTouchMove
                                                                : EmulatorScreen::kTouchUp;
                screen.touch(phase, static_cast<int64_t>(e.tfinger.fingerId), x, y);
                dirty = true;
                break;
            }
            case SDL_DROPFILE:
                if (e.drop.file) {
                    scene.openURLContexts({e.drop.file});
                    SDL_free(e.drop.file);
                    dirty = true;
                }
                break;
            default:
                break;
        }
    };

    while (!quit) {
        const int64_t wait_ns = timer.nanosUntilNextTick();
        // While the machine pauses the loop still wakes often enough for
        // delayed steps (the quick commands' RESTORE) and long presses.
        int timeout_ms = wait_ns < 0 ? 20 : static_cast<int>((wait_ns + 999'999) / 1'000'000);
        // A file window or an animation is redrawn at about 60 per second.
        const bool animating = overlay_active() || screen.flashFrame().has_value();
        if (animating) timeout_ms = std::min(timeout_ms, 16);
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, timeout_ms)) {
            handle_event(e);
            while (!quit && SDL_PollEvent(&e)) handle_event(e);
        }
        if (quit) break;
        // Text input runs exactly while a field takes it: the system
        // keyboard's, or one of a window (the catalogue sheet's search).
        const bool text_field = screen.systemKeyboardActive || (imgui && ImGui::GetIO().WantTextInput);
        if (text_field != (SDL_IsTextInputActive() == SDL_TRUE)) {
            if (text_field) {
                SDL_StartTextInput();
            } else {
                SDL_StopTextInput();
            }
        }
        // Results of background work (catalogue requests); the loop wakes at
        // least once per frame tick.
        vantrel::MainQueue::shared().runPending();
        screen.updateTimers();
        if (remote) {
            remote->after_events();
            remote->on_pass();
        }
        const int ticks = timer.poll();
        for (int i = 0; i < ticks; ++i) {
            screen.updateEmulatorFrame();
            if (remote) remote->on_tick();
        }
        if (ticks > 0 || dirty || animating || overlay_active() != drawn_with_overlay || screen.flashFrame() ||
            frames_before_click_answer > 0 ||
            (imgui && imgui->releasesPending()) || (renderer && renderer->changedSinceDrawn())) {
            present();
            SDL_GL_SwapWindow(gl.window);
            dirty = false;
            if (frames_before_click_answer > 0 && --frames_before_click_answer == 0) RemoteControl::answer("@clicked");
        }
        sheets.afterFrame();
        settings.afterFrame();
        if (catalogue_closing) {
            catalogue_closing = false;
            catalogue_view.reset();
            std::function<void()> dismissed = std::move(catalogue_dismissed);
            catalogue_dismissed = nullptr;
            if (dismissed) dismissed();
        }
    }

    // The quit's writes were made before the loop ended.
    if (exit_now) RemoteControl::answer("@exit 0");
    audio.stop();
    bridge.shutdown();
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit (ulimit -f) fails with EFBIG and is said
    // in the strip like any failing write, instead of the signal ending the app.
    std::signal(SIGXFSZ, SIG_IGN);
    const AppOptionsResult parsed = parse_app_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "vantrel: %s (see --help)\n", parsed.error.c_str());
        return kExitUsage;
    }
    const AppOptions& options = parsed.options;
    if (options.help) {
        std::fputs(app_usage_text().c_str(), stdout);
        return kExitOk;
    }
    if (!options.file.empty() && !readable_file(options.file)) {
        std::fprintf(stderr, "vantrel: cannot read %s\n", options.file.c_str());
        return kExitUsage;
    }

    // Dates (saved states) are written the user's way.
    std::setlocale(LC_TIME, "");
    const std::string data_dir = options.data_dir.empty() ? vantrel::apple::default_data_dir() : options.data_dir;

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "vantrel: cannot open a window: %s\n", SDL_GetError());
        return kExitStartFailed;
    }
    // Without a display SDL falls back to drivers that show nothing.
    const std::string video_driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!std::getenv("SDL_VIDEODRIVER") &&
        (video_driver == "offscreen" || video_driver == "dummy" || video_driver == "evdev")) {
        std::fprintf(stderr, "vantrel: no display to open a window on (set DISPLAY, or run vantrel-headless)\n");
        SDL_Quit();
        return kExitStartFailed;
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        ui_log("[GameController] Game controllers unavailable: %s", SDL_GetError());
    }
    GlWindow gl;
    std::string error;
    if (!open_window(options, gl, &error)) {
        std::fprintf(stderr, "vantrel: cannot open an OpenGL 3 window: %s\n", error.c_str());
        SDL_Quit();
        return kExitStartFailed;
    }
    // Ticks come from the frame timer, never from the monitor's refresh.
    SDL_GL_SetSwapInterval(0);
    SDL_StopTextInput();

    // Every SDL and GL object of the app is gone when this returns.
    const int status = run_app(options, data_dir, gl);
    SDL_GL_DeleteContext(gl.context);
    SDL_DestroyWindow(gl.window);
    SDL_Quit();
    return status;
}
