// The whole program in a window on a virtual X display: it boots to READY,
// takes PRINT 6*7 and RETURN as key events, and its window shows exactly the
// picture the same machine makes without a window, only scaled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/keyboard_map.h"
#include "core/softkernal/basic/basic_program.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/image_audio_files.h"
#include "platform/apple/platform_core.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/catalogue_fixture.h"
#include "tests/app/sid_panel.h"
#include "tests/support/sid_file.h"
#include "tests/support/test_places.h"
#include "tests/support/x_window_capture.h"

extern char** environ;

#ifdef VANTREL_APP_BINARY

namespace {

using Clock = std::chrono::steady_clock;

std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// A child process with its standard input and output on pipes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Descriptors made without close-on-exec are inherited.
    bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipe_stdio = true) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (pipe_stdio && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipe_stdio) {
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_stdio) {
            close(in[0]);
            close(out[1]);
            to_child_ = in[1];
            from_child_ = out[0];
        }
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(to_child_, text.data(), text.size()) != ssize_t(text.size())) transcript_ += "<write failed>\n";
    }

    // The first line starting with `prefix`, or empty after the time-out.
    std::string read_until(const std::string& prefix, double seconds = 30.0) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
        for (;;) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                transcript_ += line + "\n";
                lines_.push_back(line);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return {};
            pollfd p{from_child_, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(from_child_, buffer, sizeof buffer);
            if (n <= 0) return {};
            pending_.append(buffer, size_t(n));
        }
    }

    // The exit status, or -1 when the child does not end in time.
    int wait_exit(double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    void stop() {
        if (to_child_ >= 0) close(to_child_);
        if (from_child_ >= 0) close(from_child_);
        to_child_ = from_child_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (wait_exit(5.0) < 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
    }

    pid_t pid() const { return pid_; }
    const std::string& transcript() const { return transcript_; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string pending_;
    std::string transcript_;
    std::vector<std::string> lines_;
};

// A virtual X server on a display number it picks itself.
class VirtualDisplay {
public:
    VirtualDisplay() {
        const std::string xvfb = find_in_path("Xvfb");
        if (xvfb.empty()) {
            why_not_ = "Xvfb is not installed (scripts/deps installs it)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            why_not_ = "no pipe";
            return;
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        const bool spawned = server_.spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                            "-nolisten", "tcp", "-noreset"},
                                           env, /*pipe_stdio=*/false);
        close(fds[1]);
        if (!spawned) {
            close(fds[0]);
            why_not_ = "Xvfb did not start";
            return;
        }
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
            if (poll(&p, 1, 200) <= 0) continue;
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, size_t(n));
        }
        close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) {
            why_not_ = "Xvfb reported no display";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    const std::string& why_not() const { return why_not_; }

private:
    Child server_;
    std::string display_;
    std::string why_not_;
};

struct KeyEvent {
    int scancode;
    bool down;
    uint64_t frame;
};

// "@keys-done 19+0 19-2 ..." -> scancode, down or up, emulated frame.
std::vector<KeyEvent> parse_timeline(const std::string& line) {
    std::vector<KeyEvent> events;
    std::istringstream words(line.substr(std::strlen("@keys-done")));
    for (std::string w; words >> w;) {
        const size_t sign = w.find_first_of("+-");
        events.push_back({std::stoi(w.substr(0, sign)), w[sign] == '+', std::stoull(w.substr(sign + 1))});
    }
    return events;
}

std::vector<int> numbers_after(const std::string& line) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    std::vector<int> n;
    for (long long v; words >> v;) n.push_back(int(v));
    return n;
}

// The same machine without a window, fed the same keys before the same
// emulated frames, run to the frame the app stopped at.
std::vector<uint32_t> replay_without_window(const std::vector<KeyEvent>& keys, uint64_t last_frame,
                                            std::string* screen_text) {
    vantrel::test::ScratchDir data;
    vantrel::test::ManualClock clock;
    vantrel::apple::PlatformOptions options;
    options.data_dir = data.path();
    options.clock = &clock;
    EmulatorBridge bridge(std::make_unique<vantrel::apple::ApplePlatformCore>(options));
    BridgeError error;
    if (!bridge.initializeWithError(&error)) {
        ADD_FAILURE() << error.message;
        return {};
    }
    bridge.start();
    auto run_to = [&](uint64_t frame) {
        while (bridge.emulatedFrameCount() < frame) {
            clock.advance_ms(25);  // always owed a frame; the cap keeps it to one
            bridge.runFrameAtMost(1);
        }
    };
    for (const KeyEvent& k : keys) {
        run_to(k.frame);
        const auto matrix = vantrel::app::c64_key(static_cast<vantrel::app::KeyCode>(k.scancode));
        if (!matrix) continue;
        if (k.down) {
            bridge.pressKeyRow(matrix->column, matrix->row);
        } else {
            bridge.releaseKeyRow(matrix->column, matrix->row);
        }
    }
    run_to(last_frame);
    *screen_text = bridge.getScreenText();
    const C64VideoFrame f = bridge.currentFrameBuffer();
    const auto* p = reinterpret_cast<const uint32_t*>(f.pixels);
    return std::vector<uint32_t>(p, p + size_t(f.width) * size_t(f.height));
}

// An element as "@ui" lists it: kind, text, detail and rectangle.
struct UiElement {
    std::string kind;
    std::string text;
    std::string detail;
    int x = 0, y = 0, w = 0, h = 0;
};

// '@ui KIND "TEXT"[ "DETAIL"] X Y W H[ disabled][ on|off]'
UiElement parse_ui_line(const std::string& line) {
    UiElement e;
    std::istringstream in(line.substr(std::strlen("@ui ")));
    in >> e.kind;
    auto quoted = [&in]() {
        std::string text;
        in >> std::ws;
        if (in.get() != '"') return text;
        for (int c; (c = in.get()) != EOF && c != '"';) {
            if (c == '\\') {
                c = in.get();
                if (c == 'n') c = '\n';
            }
            text += char(c);
        }
        return text;
    };
    e.text = quoted();
    in >> std::ws;
    if (in.peek() == '"') e.detail = quoted();
    in >> e.x >> e.y >> e.w >> e.h;
    return e;
}

// Sends "ui" and collects the elements up to "@ui-end".
std::vector<UiElement> ui_elements(Child& app) {
    app.send("ui");
    std::vector<UiElement> elements;
    for (;;) {
        const std::string line = app.read_until("@ui");
        if (line.empty() || line == "@ui-end") break;
        elements.push_back(parse_ui_line(line));
    }
    return elements;
}

// The machine's screen, line by line, without trailing spaces.
std::string screen_text(Child& app) {
    app.send("screen-text");
    std::string text;
    for (;;) {
        std::string line = app.read_until("@");
        if (line.empty() || line == "@screen-text") break;
        if (line.rfind("@| ", 0) != 0) continue;
        line = line.substr(3);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

bool has_element(const std::vector<UiElement>& elements, const std::string& kind, const std::string& text) {
    for (const UiElement& e : elements) {
        if (e.kind == kind && e.text == text) return true;
    }
    return false;
}

const UiElement* find_element(const std::vector<UiElement>& elements, const std::string& kind,
                              const std::string& text) {
    for (const UiElement& e : elements) {
        if (e.kind == kind && e.text == text) return &e;
    }
    return nullptr;
}

// The last line of the machine's screen that is not blank.
std::string last_screen_line(Child& app) {
    std::istringstream lines(screen_text(app));
    std::string last;
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty()) last = l;
    }
    return last;
}

// Waits (a few seconds at most) until the screen's last line reads `line`.
bool wait_last_line(Child& app, const std::string& line) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (last_screen_line(app) == line) return true;
        usleep(20000);
    }
    return false;
}

// Every window pixel of the picture rectangle against the frame's pixel
// under it (nearest, no filtering), except where the screen's elements are
// drawn over it; "" when all match.
std::string compare_window(const std::string& shot_path, const std::vector<int>& shot,
                           const std::vector<uint32_t>& frame, int fw, int fh, const std::vector<UiElement>& over) {
    std::vector<uint32_t> window;
    int ww = 0, wh = 0;
    std::string error;
    if (!vantrel::apple::read_png_rgba(shot_path, window, ww, wh, &error)) return error;
    if (shot.size() != 6 || ww != shot[0] || wh != shot[1]) return "screenshot size does not match its report";
    const int px = shot[2], py = shot[3], pw = shot[4], ph = shot[5];
    auto covered = [&](int x, int y) {
        // Edges of drawn shapes are smoothed a pixel or two beyond them.
        for (const UiElement& e : over) {
            if (x >= e.x - 2 && x < e.x + e.w + 2 && y >= e.y - 2 && y < e.y + e.h + 2) return true;
        }
        return false;
    };
    int mismatches = 0, compared = 0;
    std::string first;
    for (int y = py; y < py + ph; ++y) {
        for (int x = px; x < px + pw; ++x) {
            if (covered(x, y)) continue;
            ++compared;
            const uint32_t got = window[size_t(y) * size_t(ww) + size_t(x)] & 0xFFFFFFu;
            const uint32_t want = frame[size_t((y - py) * fh / ph) * size_t(fw) + size_t((x - px) * fw / pw)] & 0xFFFFFFu;
            if (got != want && mismatches++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d,%d): window %06X, picture %06X", x, y, got, want);
                first = text;
            }
        }
    }
    if (compared < pw * ph / 2) return "most of the picture is covered";
    return mismatches == 0 ? std::string() : std::to_string(mismatches) + " pixels differ, first at " + first;
}

// Keeps a window picture for people to look at (the build's test artefacts).
// A build folder the tester may not write keeps none: that is no fault of
// what the test looks at.
void keep_artefact(const std::string& path, const std::string& name) {
#ifdef VANTREL_TEST_ARTEFACTS_DIR
    const std::string dir = VANTREL_TEST_ARTEFACTS_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::filesystem::copy_file(path, dir + "/" + name, std::filesystem::copy_options::overwrite_existing, ignored);
#else
    (void)path;
    (void)name;
#endif
}

// The test's environment for the app on the virtual display, with the
// states kept across a suspension in the test's own folder.
std::vector<std::string> app_environment(const VirtualDisplay& x, const vantrel::test::ScratchDir& data) {
    std::vector<std::string> env = {"DISPLAY=" + x.display(), "VANTREL_STATE_DIR=" + (data / "state"),
                                    // No sound card here, whatever the host has: the app must run silently.
                                    "SDL_AUDIODRIVER=vantrel-no-audio"};
#ifdef VANTREL_TEST_APP_PRELOAD
    // Under the leak checker the build names system libraries the app must
    // keep loaded to its end (the GL driver that SDL unloads at exit): the
    // memory they point to would look leaked once they are gone.
    env.push_back("LD_PRELOAD=" VANTREL_TEST_APP_PRELOAD);
#endif
    env = vantrel::test::child_environment(env);
    std::erase_if(env, [](const std::string& v) { return v.rfind("WAYLAND_DISPLAY=", 0) == 0; });
    return env;
}

// Starts the app on the display over the test's data folder, with the extra
// arguments, and waits until BASIC is ready.
::testing::AssertionResult start_app_ready(Child& app, const VirtualDisplay& x, const vantrel::test::ScratchDir& data,
                                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {VANTREL_APP_BINARY, "--remote", "--data-dir", data.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!app.spawn(argv, app_environment(x, data))) return ::testing::AssertionFailure() << "the app did not start";
    app.send("wait-ready");
    if (app.read_until("@ready").empty()) return ::testing::AssertionFailure() << app.transcript();
    return ::testing::AssertionSuccess();
}

// Types a line into the system keyboard's field, ends it with Return and
// waits for the screen to show the answer.
::testing::AssertionResult type_line_through_system_keyboard(Child& app, const std::string& line,
                                                             const std::string& answer) {
    const struct {
        std::string command, reply;
        bool next;  // the reply must be the next "@" line, not merely come
    } steps[] = {{"ui-press systemKeyboard", "@pressed", true},
                 {"ui-type " + line, "@typed", true},
                 {"keys Return", "@keys-done", false},
                 {"wait-text " + answer, "@text", false}};
    for (const auto& step : steps) {
        app.send(step.command);
        const std::string got = app.read_until(step.next ? "@" : step.reply);
        if (got.empty() || got.rfind(step.reply, 0) != 0) {
            return ::testing::AssertionFailure() << step.command << ": " << got << "\n" << app.transcript();
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(AppWindow, TypedLineShowsTheSamePictureAsWithoutAWindow) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();

    // The on-screen stopwatch must count emulated time on both sides; every
    // other setting reaches the app and the replay alike.
    unsetenv("VANTREL_AUTOINPUT_TIMEBASE");
    vantrel::test::ScratchDir data;

    Child app;
    // Landscape with the touch controls beside the picture: 140-point
    // columns leave 768 by 600, twice the picture with a bar above and below.
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "1048x600"}));
    app.send("keys P R I N T Space 6 ] 7 Return");
    const std::string timeline = app.read_until("@keys-done");
    ASSERT_FALSE(timeline.empty()) << app.transcript();
    app.send("wait-text  42");
    ASSERT_FALSE(app.read_until("@text").empty()) << app.transcript();
    app.send("pause");
    ASSERT_FALSE(app.read_until("@paused").empty()) << app.transcript();
    const std::string shot_path = data / "wide.png";
    const std::string frame_path = data / "frame.png";
    app.send("screenshot " + shot_path);
    const std::vector<int> shot = numbers_after(app.read_until("@screenshot"));
    const std::vector<UiElement> wide_ui = ui_elements(app);
    app.send("frame " + frame_path);
    const std::vector<int> frame_info = numbers_after(app.read_until("@frame"));
    // Portrait: the picture across the width, under the warp and pause row
    // (which ends at 118) and centred above the touch controls' 300 points.
    const std::string tall_path = data / "tall.png";
    app.send("resize 788x1000");
    const std::vector<int> resized = numbers_after(app.read_until("@resized"));
    app.send("screenshot " + tall_path);
    const std::vector<int> tall = numbers_after(app.read_until("@screenshot"));
    const std::vector<UiElement> tall_ui = ui_elements(app);
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
    ASSERT_EQ(shot.size(), 6u) << app.transcript();
    ASSERT_EQ(frame_info.size(), 3u) << app.transcript();

    int no_sound_lines = 0;
    for (const std::string& l : app.lines()) no_sound_lines += l.rfind("[AudioManager] No audio output", 0) == 0;
    EXPECT_EQ(no_sound_lines, 1) << app.transcript();

    std::vector<uint32_t> frame;
    int fw = 0, fh = 0;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(frame_path, frame, fw, fh, &error)) << error;
    ASSERT_EQ(fw, 384);
    ASSERT_EQ(fh, 272);
    EXPECT_EQ(shot, (std::vector<int>{1048, 600, 140, 28, 768, 544}));
    EXPECT_EQ(compare_window(shot_path, shot, frame, fw, fh, wide_ui), "");
    keep_artefact(shot_path, "app-landscape.png");
    // Paused: the overlay says so.
    EXPECT_TRUE(has_element(wide_ui, "text", "Emulator in pause")) << app.transcript();
    if (resized == std::vector<int>{788, 1000}) {
        EXPECT_EQ(tall, (std::vector<int>{788, 1000, 10, 141, 768, 544}));
        EXPECT_EQ(compare_window(tall_path, tall, frame, fw, fh, tall_ui), "");
        keep_artefact(tall_path, "app-portrait.png");
    } else {
        ADD_FAILURE() << "the window was not resized: " << app.transcript();
    }

    // The app's frame is the machine's own: the same keys at the same
    // emulated frames give the same picture without any window.
    std::string replay_text;
    const std::vector<uint32_t> replay =
        replay_without_window(parse_timeline(timeline), uint64_t(frame_info[2]), &replay_text);
    EXPECT_NE(replay_text.find("PRINT 6*7\n 42\n"), std::string::npos) << replay_text;
    ASSERT_EQ(replay.size(), frame.size());
    int differing = 0;
    for (size_t i = 0; i < frame.size(); ++i) differing += (replay[i] & 0xFFFFFFu) != (frame[i] & 0xFFFFFFu);
    EXPECT_EQ(differing, 0);
}

TEST(AppWindow, TheProgramLibraryListsAProgramAndPickingItRunsIt) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    const std::vector<uint8_t> program =
        vantrel::softkernal::serialize_basic_program({{10, "PRINT \"LIBRARY\";6*7"}}, 0x0801);
    data.write("Programs/hello.prg", std::string(program.begin(), program.end()));

    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data));
    app.send("library");
    ASSERT_EQ(app.read_until("@library"), "@library \"Program Library\"") << app.transcript();
    EXPECT_TRUE(has_element(ui_elements(app), "sheet", "Program Library")) << app.transcript();
    app.send("ui-press Programs");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    const std::vector<UiElement> rows = ui_elements(app);
    EXPECT_TRUE(has_element(rows, "sheet", "Programs")) << app.transcript();
    EXPECT_TRUE(has_element(rows, "row", "..")) << app.transcript();
    EXPECT_TRUE(has_element(rows, "row", "hello.prg")) << app.transcript();
    app.send("ui-press hello.prg");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    // The library opens programs with Fresh Start and Run, which asks first.
    const std::vector<UiElement> asked = ui_elements(app);
    EXPECT_TRUE(has_element(asked, "sheet", "Fresh Start and Run")) << app.transcript();
    app.send("ui-press Reboot");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    // Only a run prints the product.
    app.send("wait-text LIBRARY 42");
    EXPECT_FALSE(app.read_until("@text").empty()) << app.transcript();
    // The library is gone once the program runs.
    EXPECT_FALSE(has_element(ui_elements(app), "row", "hello.prg"));
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

TEST(AppWindow, OnScreenKeyboardQuickCommandAndScreenshot) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;

    Child app;
    // Portrait, where the quick commands come up with the keyboard.
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "700x1000"}));
    app.send("ui-press keyboard");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    const std::vector<UiElement> shown = ui_elements(app);
    EXPECT_TRUE(has_element(shown, "key", "RUN/STOP")) << app.transcript();
    EXPECT_TRUE(has_element(shown, "button", "NEW")) << app.transcript();

    // The command types its line; the keyboard goes away.
    app.send("ui-press NEW");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    bool new_then_ready = false;
    for (int attempt = 0; attempt < 100 && !new_then_ready; ++attempt) {
        const std::string text = screen_text(app);
        const size_t typed = text.find("\nNEW\n");
        new_then_ready = typed != std::string::npos && text.find("READY.", typed) != std::string::npos;
        if (!new_then_ready) usleep(50000);
    }
    ASSERT_TRUE(new_then_ready) << app.transcript();
    const std::vector<UiElement> hidden = ui_elements(app);
    EXPECT_FALSE(has_element(hidden, "key", "RUN/STOP"));
    EXPECT_FALSE(has_element(hidden, "button", "NEW"));
    app.send("ui-press NEW");
    EXPECT_EQ(app.read_until("@"), "@error no element \"NEW\"");

    // The menu's screenshot: one PNG of the machine's picture in Saves.
    app.send("menu");
    ASSERT_FALSE(app.read_until("@menu").empty()) << app.transcript();
    EXPECT_TRUE(has_element(ui_elements(app), "button", "Screenshot")) << app.transcript();
    app.send("ui-press Screenshot");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    const std::string portrait_path = data / "portrait.png";
    app.send("screenshot " + portrait_path);
    ASSERT_FALSE(app.read_until("@screenshot").empty()) << app.transcript();
    keep_artefact(portrait_path, "app-portrait-keyboard-used.png");
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);

    std::vector<std::string> shots;
    for (const auto& entry : std::filesystem::directory_iterator(data / "Saves")) {
        shots.push_back(entry.path().string());
    }
    ASSERT_EQ(shots.size(), 1u) << app.transcript();
    EXPECT_EQ(std::filesystem::path(shots[0]).filename().string().rfind("screenshot-", 0), 0u);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(shots[0], pixels, w, h, &error)) << error;
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 272);
}

TEST(AppWindow, TouchControlsDriveTheJoystickPort) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    vantrel::test::ScratchDir outside;
    const std::vector<uint8_t> program =
        vantrel::softkernal::serialize_basic_program({{10, "PRINT PEEK(56320)AND31:GOTO 10"}}, 0x0801);
    outside.write("peek.prg", std::string(program.begin(), program.end()));
    // The FILE argument starts where it lies once BASIC is ready.
    Child app;
    ASSERT_TRUE(app.spawn({VANTREL_APP_BINARY, "--remote", "--data-dir", data.path(), "--window-size", "1048x600",
                           outside / "peek.prg"},
                          app_environment(x, data)));
    ASSERT_TRUE(wait_last_line(app, " 31")) << screen_text(app);
    EXPECT_FALSE(std::filesystem::exists(data / "Programs/peek.prg"));

    const std::vector<UiElement> ui = ui_elements(app);
    const UiElement* stick = find_element(ui, "control", "stick");
    const UiElement* fire = find_element(ui, "control", "FIRE");
    ASSERT_TRUE(stick && fire) << app.transcript();
    EXPECT_TRUE(find_element(ui, "control", "FIRE 2")) << app.transcript();
    auto touch = [&](const char* phase, int finger, int px, int py) {
        app.send(std::string("touch ") + phase + " " + std::to_string(finger) + " " + std::to_string(px) + " " +
                 std::to_string(py));
        ASSERT_EQ(app.read_until("@"), "@touched") << app.transcript();
    };
    // Port 2 is CIA 1's port A, active low: up clears bit 0, fire bit 4.
    touch("down", 1, stick->x + stick->w / 2, stick->y + 3);
    EXPECT_TRUE(wait_last_line(app, " 30")) << screen_text(app);
    touch("up", 1, stick->x + stick->w / 2, stick->y + 3);
    EXPECT_TRUE(wait_last_line(app, " 31")) << screen_text(app);
    touch("down", 2, fire->x + fire->w / 2, fire->y + fire->h / 2);
    EXPECT_TRUE(wait_last_line(app, " 15")) << screen_text(app);
    touch("up", 2, fire->x + fire->w / 2, fire->y + fire->h / 2);
    EXPECT_TRUE(wait_last_line(app, " 31")) << screen_text(app);
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

TEST(AppWindow, QuickActionDroppedFileAndSuspension) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    vantrel::test::ScratchDir outside;
    const std::vector<uint8_t> program =
        vantrel::softkernal::serialize_basic_program({{10, "PRINT \"DROPPED\";6*7"}}, 0x0801);
    outside.write("drop.prg", std::string(program.begin(), program.end()));

    Child app;
    ASSERT_TRUE(app.spawn({VANTREL_APP_BINARY, "--remote", "--data-dir", data.path(), "--quick-action", "setup"},
                          app_environment(x, data)));
    // The action menu comes up once the app runs.
    bool menu = false;
    for (int attempt = 0; attempt < 100 && !menu; ++attempt) {
        // On a large screen the sheet is a popover whose "Back" is a click outside.
        menu = has_element(ui_elements(app), "sheet", "vantrel");
        if (!menu) usleep(20000);
    }
    ASSERT_TRUE(menu) << app.transcript();
    EXPECT_NE(app.transcript().find("[SceneDelegate] Handling quick action shortcut item: vantrel.app.setup\n"),
              std::string::npos);
    app.send("ui-press Back");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    app.send("wait-ready");
    ASSERT_FALSE(app.read_until("@ready").empty()) << app.transcript();

    // The system keyboard's field types into the machine; Return sends a
    // line feed and ends it.
    ASSERT_TRUE(type_line_through_system_keyboard(app, "PRINT 6*7", " 42"));
    app.send("ui-type X");
    EXPECT_EQ(app.read_until("@"), "@error no field") << app.transcript();

    // A dropped file is copied into its folder and runs from there.
    app.send("open " + (outside / "drop.prg"));
    ASSERT_EQ(app.read_until("@"), "@opened") << app.transcript();
    app.send("wait-text DROPPED 42");
    ASSERT_FALSE(app.read_until("@text").empty()) << app.transcript();
    EXPECT_TRUE(std::filesystem::exists(data / "Programs/drop.prg"));

    // Minimised: paused, and the state kept across a suspension is written.
    app.send("minimize");
    ASSERT_FALSE(app.read_until("@minimized").empty()) << app.transcript();
    EXPECT_TRUE(std::filesystem::exists(data / "state/autosuspend.csf")) << app.transcript();
    EXPECT_TRUE(has_element(ui_elements(app), "text", "Emulator in pause")) << app.transcript();
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);

    // Started again soon after, the app comes back where it was.
    Child again;
    ASSERT_TRUE(again.spawn({VANTREL_APP_BINARY, "--remote", "--data-dir", data.path()}, app_environment(x, data)));
    EXPECT_FALSE(again.read_until("[Emulator] Autosuspend state restored").empty()) << again.transcript();
    EXPECT_NE(screen_text(again).find("DROPPED 42"), std::string::npos) << again.transcript();
    again.send("quit");
    ASSERT_FALSE(again.read_until("@bye").empty()) << again.transcript();
    EXPECT_EQ(again.wait_exit(10.0), 0);
}

TEST(AppWindow, ActionMenuSettingsSheetPowerCycleAndExit) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "1048x600"}));

    // The menu's rows, in order, after its title; on a large screen the
    // popover has no "Back" row.
    auto menu_rows = [&] {
        app.send("menu");
        EXPECT_FALSE(app.read_until("@menu").empty()) << app.transcript();
        const std::vector<UiElement> ui = ui_elements(app);
        std::vector<std::string> rows;
        bool in_menu = false;
        for (const UiElement& e : ui) {
            if (e.kind == "sheet") in_menu = e.text == "vantrel";
            if (in_menu && e.kind == "button") rows.push_back(e.text);
        }
        return rows;
    };
    const std::vector<std::string> rows = menu_rows();
    ASSERT_GE(rows.size(), 22u) << app.transcript();
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 5),
              (std::vector<std::string>{"Fresh Start and Run...", "Cloud Scene Browser...", "High Scores",
                                        "Hide Status Bar", "Show Virtual Keyboard"}));
    EXPECT_EQ(std::vector<std::string>(rows.end() - 7, rows.end()),
              (std::vector<std::string>{"Save State", "Load Last State", "Load State...", "Screenshot",
                                        "About vantrel", "Settings... (F10 Menu)", "Exit"}));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Drive 8: SOFT"), rows.end());

    // The settings sheet covers the window until "Close".
    app.send("ui-press Settings... (F10 Menu)");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    std::vector<UiElement> ui = ui_elements(app);
    EXPECT_TRUE(has_element(ui, "sheet", "vantrel Settings \u2014 F10 Menu")) << app.transcript();
    EXPECT_TRUE(has_element(ui, "text", "Forensic image: none")) << app.transcript();
    app.send("ui-press Close");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    EXPECT_FALSE(has_element(ui_elements(app), "sheet", "vantrel Settings \u2014 F10 Menu")) << app.transcript();

    // The sheet leaves the machine paused until the screen resumes it.
    app.send("resume");
    ASSERT_EQ(app.read_until("@"), "@resumed") << app.transcript();

    // Power Cycle, confirmed, boots the machine afresh.
    ASSERT_TRUE(type_line_through_system_keyboard(app, "PRINT 6*7", " 42"));
    menu_rows();
    app.send("ui-press Power Cycle");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    ui = ui_elements(app);
    EXPECT_TRUE(has_element(ui, "sheet", "Power Cycle")) << app.transcript();
    EXPECT_TRUE(has_element(ui, "text", "Power cycle the C64?")) << app.transcript();
    app.send("ui-press Reboot");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    bool rebooted = false;
    for (int attempt = 0; attempt < 200 && !rebooted; ++attempt) {
        const std::string text = screen_text(app);
        rebooted = text.find(" 42") == std::string::npos && last_screen_line(app) == "READY.";
        if (!rebooted) usleep(25000);
    }
    EXPECT_TRUE(rebooted) << screen_text(app) << app.transcript();

    // "Exit" ends the program with status 0 and keeps the session as closing
    // the window does: the next start has the program typed before.
    ASSERT_TRUE(type_line_through_system_keyboard(app, "10 PRINT 6*7+1", "10 PRINT 6*7+1"));
    ASSERT_TRUE(type_line_through_system_keyboard(app, "LIST", "LIST"));
    ASSERT_TRUE(wait_last_line(app, "READY.")) << screen_text(app);
    menu_rows();
    app.send("ui-press Exit");
    EXPECT_FALSE(app.read_until("@exit 0").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
    EXPECT_TRUE(std::filesystem::exists(data / "state/autosuspend.csf"));
    Child again;
    ASSERT_TRUE(again.spawn({VANTREL_APP_BINARY, "--remote", "--data-dir", data.path()}, app_environment(x, data)));
    EXPECT_FALSE(again.read_until("[Emulator] Autosuspend state restored").empty()) << again.transcript();
    ASSERT_TRUE(type_line_through_system_keyboard(again, "RUN", " 43")) << screen_text(again);
    again.send("quit");
    ASSERT_FALSE(again.read_until("@bye").empty()) << again.transcript();
    EXPECT_EQ(again.wait_exit(10.0), 0);
}

// Closed while the machine stands paused, the settings sheet leaves the
// window at once: what the window shows is what is there (a click on the
// old "Close" would reach the keyboard button under it). With the keyboard
// up at the default size the picture and the controls stand above it.
TEST(AppWindow, TheSheetLeavesTheWindowAtOnceAndTheKeyboardCoversNothing) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data));
    app.send("menu");
    ASSERT_FALSE(app.read_until("@menu").empty()) << app.transcript();
    app.send("ui-press Settings... (F10 Menu)");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    const std::vector<UiElement> sheet = ui_elements(app);
    const UiElement* close = find_element(sheet, "button", "Close");
    ASSERT_TRUE(close) << app.transcript();
    app.send("click " + std::to_string(close->x + close->w / 2) + " " + std::to_string(close->y + close->h / 2));
    ASSERT_EQ(app.read_until("@"), "@clicked") << app.transcript();
    // The machine stays paused: nothing runs that would draw the window.
    usleep(500000);
    std::vector<uint32_t> shown;
    std::string error;
    ASSERT_TRUE(vantrel::test::capture_x_window(x.display(), 768, 544, shown, &error)) << error;
    const std::string drawn_path = data / "drawn.png";
    app.send("screenshot " + drawn_path);
    ASSERT_EQ(numbers_after(app.read_until("@screenshot")).size(), 6u) << app.transcript();
    const std::vector<UiElement> after = ui_elements(app);
    EXPECT_FALSE(has_element(after, "sheet", "vantrel Settings \u2014 F10 Menu")) << app.transcript();
    EXPECT_TRUE(has_element(after, "text", "Emulator in pause")) << app.transcript();
    std::vector<uint32_t> drawn;
    int dw = 0, dh = 0;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(drawn_path, drawn, dw, dh, &error)) << error;
    ASSERT_EQ(size_t(dw) * size_t(dh), shown.size());
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != (drawn[i] & 0xFFFFFFu);
    EXPECT_EQ(differing, 0u);

    // The keyboard button, clicked: the keys below the picture, the strip
    // and every control.
    const UiElement* keyboard = find_element(after, "button", "keyboard");
    ASSERT_TRUE(keyboard) << app.transcript();
    app.send("click " + std::to_string(keyboard->x + keyboard->w / 2) + " " +
             std::to_string(keyboard->y + keyboard->h / 2));
    ASSERT_EQ(app.read_until("@"), "@clicked") << app.transcript();
    app.send("screenshot " + drawn_path);
    const std::vector<int> shot = numbers_after(app.read_until("@screenshot"));
    ASSERT_EQ(shot.size(), 6u) << app.transcript();
    const std::vector<UiElement> up = ui_elements(app);
    int keys_top = shot[1];
    for (const UiElement& e : up) {
        if (e.kind == "key") keys_top = std::min(keys_top, e.y);
    }
    ASSERT_LT(keys_top, shot[1]) << app.transcript();
    EXPECT_LE(shot[3] + shot[5], keys_top);
    for (const UiElement& e : up) {
        if (e.kind == "key") continue;
        EXPECT_LE(e.y + e.h, keys_top) << e.kind << " " << e.text;
    }
    EXPECT_TRUE(find_element(up, "control", "FIRE")) << app.transcript();
    EXPECT_TRUE(find_element(up, "control", "FIRE 2")) << app.transcript();
    keep_artefact(drawn_path, "app-keyboard-default-size.png");
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

// As a desktop user meets them: the action menu goes on a click outside
// it, on its own button and on Escape; Escape leaves the settings and the
// catalogue sheets, the program library, the file picker and an alert,
// whose one button Return and Space press; F10 closes the settings sheet it
// opens.
TEST(AppWindow, MenusAndSheetsCloseAsOnADesktop) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "768x544"}));
    auto send = [&](const std::string& command, const std::string& reply) {
        app.send(command);
        const std::string got = app.read_until("@");
        EXPECT_EQ(got, reply) << command << "\n" << app.transcript();
    };
    auto shown = [&](const std::string& sheet) { return has_element(ui_elements(app), "sheet", sheet); };
    const UiElement* button = nullptr;
    const std::vector<UiElement> screen = ui_elements(app);
    button = find_element(screen, "button", "menu");
    ASSERT_TRUE(button) << app.transcript();
    const std::string menu_click = "click " + std::to_string(button->x + button->w / 2) + " " +
                                   std::to_string(button->y + button->h / 2);

    send(menu_click, "@clicked");
    const std::vector<UiElement> open = ui_elements(app);
    const UiElement* sheet = find_element(open, "sheet", "vantrel");
    ASSERT_TRUE(sheet) << app.transcript();
    // A point on the picture beside the popover.
    send("click " + std::to_string(sheet->x / 2) + " " + std::to_string(sheet->y + sheet->h / 2), "@clicked");
    EXPECT_FALSE(shown("vantrel")) << app.transcript();
    // Dismissed, the menu lets the machine run on as its "Back" does.
    EXPECT_FALSE(has_element(ui_elements(app), "text", "Emulator in pause")) << app.transcript();

    send(menu_click, "@clicked");
    ASSERT_TRUE(shown("vantrel")) << app.transcript();
    send(menu_click, "@clicked");
    EXPECT_FALSE(shown("vantrel")) << app.transcript();

    send(menu_click, "@clicked");
    ASSERT_TRUE(shown("vantrel")) << app.transcript();
    send("tap Escape 60", "@tapped");
    EXPECT_FALSE(shown("vantrel")) << app.transcript();

    const std::string settings = "vantrel Settings \u2014 F10 Menu";
    send("tap F10 60", "@tapped");
    ASSERT_TRUE(shown(settings)) << app.transcript();
    send("tap Escape 60", "@tapped");
    EXPECT_FALSE(shown(settings)) << app.transcript();
    send("tap F10 60", "@tapped");
    ASSERT_TRUE(shown(settings)) << app.transcript();
    send("tap F10 60", "@tapped");
    EXPECT_FALSE(shown(settings)) << app.transcript();

    send("menu", "@menu");
    send("ui-press Cloud Scene Browser...", "@pressed");
    ASSERT_TRUE(shown("Cloud Scene Browser")) << app.transcript();
    send("tap Escape 60", "@tapped");
    EXPECT_FALSE(shown("Cloud Scene Browser")) << app.transcript();

    // The program library and the file picker go on Escape too.
    send("library", "@library \"Program Library\"");
    send("tap Escape 60", "@tapped");
    EXPECT_FALSE(shown("Program Library")) << app.transcript();
    send("menu", "@menu");
    send("ui-press Fresh Start and Run...", "@pressed");
    send("ui-press Files App...", "@pressed");
    ASSERT_TRUE(shown("Open")) << app.transcript();
    send("tap Escape 60", "@tapped");
    EXPECT_FALSE(shown("Open")) << app.transcript();

    // An alert with one button goes on Escape, and Return or Space press it.
    for (const char* key : {"Escape", "Return", "Space"}) {
        SCOPED_TRACE(key);
        send("menu", "@menu");
        send("ui-press Load Last State", "@pressed");
        ASSERT_TRUE(has_element(ui_elements(app), "text", "No saved states found.")) << app.transcript();
        send(std::string("tap ") + key + " 60", "@tapped");
        EXPECT_FALSE(has_element(ui_elements(app), "text", "No saved states found.")) << app.transcript();
    }
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

// RUN/STOP tapped for 60 ms, as a person taps it, stops a running program
// every time.
TEST(AppWindow, QuickRunStopTapsStopARunningProgram) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data));
    app.send("keys 1 0 Space G O T O Space 1 0 Return");
    ASSERT_FALSE(app.read_until("@keys-done").empty()) << app.transcript();
    for (int tap = 0; tap < 20; ++tap) {
        SCOPED_TRACE(tap);
        app.send("keys R U N Return");
        ASSERT_FALSE(app.read_until("@keys-done").empty()) << app.transcript();
        ASSERT_TRUE(wait_last_line(app, "RUN")) << screen_text(app);
        app.send("tap Tab 60");
        ASSERT_EQ(app.read_until("@"), "@tapped") << app.transcript();
        ASSERT_TRUE(wait_last_line(app, "READY.")) << screen_text(app);
        const std::string text = screen_text(app);
        EXPECT_NE(text.rfind("RUN\n\nBREAK IN 10\nREADY.\n"), std::string::npos) << text;
    }
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

// Quit while a tune plays and start again soon after: no state of the
// tune's machine comes back, the machine boots afresh and answers keys.
TEST(AppWindow, AStartAfterATuneBootsAfresh) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    vantrel::test::ScratchDir outside;
    vantrel::test::SidFileSpec spec;
    spec.data = {0xA9, 0x0F, 0x8D, 0x18, 0xD4, 0x60, 0xEE, 0x20, 0xD0, 0x60};
    spec.play_address = 0x1006;
    const std::string tune = vantrel::test::write_sid_file(outside / "tune.sid", spec);
    {
        Child app;
        ASSERT_TRUE(app.spawn({VANTREL_APP_BINARY, "--remote", "--data-dir", data.path(), tune},
                              app_environment(x, data)));
        // Three seconds of the machine's time: booted, and the tune playing.
        for (uint64_t frames = 0; frames < 150;) {
            app.send("frame " + (data / "frame.png"));
            const std::vector<int> reply = numbers_after(app.read_until("@frame"));
            ASSERT_EQ(reply.size(), 3u) << app.transcript();
            frames = uint64_t(reply[2]);
        }
        app.send("quit");
        ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
        EXPECT_EQ(app.wait_exit(10.0), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(data / "state/autosuspend.csf"));
    Child again;
    ASSERT_TRUE(start_app_ready(again, x, data));
    EXPECT_EQ(again.transcript().find("Autosuspend state restored"), std::string::npos) << again.transcript();
    again.send("keys P R I N T Space 7 Return");
    ASSERT_FALSE(again.read_until("@keys-done").empty()) << again.transcript();
    again.send("wait-text PRINT 7");
    ASSERT_FALSE(again.read_until("@text").empty()) << screen_text(again);
    EXPECT_TRUE(wait_last_line(again, "READY.")) << screen_text(again);
    EXPECT_NE(screen_text(again).find("PRINT 7\n 7\n"), std::string::npos) << screen_text(again);
    again.send("quit");
    ASSERT_FALSE(again.read_until("@bye").empty()) << again.transcript();
    EXPECT_EQ(again.wait_exit(10.0), 0);
}

// At the default size and a small one the controls stand beside the
// picture, none over it, and the strip's labels stand apart; with a disk
// and a tape the strip names both whole at the default size, and with the
// controls over the picture none covers a label of the strip.
TEST(AppWindow, ControlsBesideThePictureAndAStripThatFits) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    vantrel::test::ScratchDir outside;
    outside.write("trial.d64", std::string(174848, '\0'));
    // A TAP of version 1 holding 256 pulses.
    outside.write("hello.tap", std::string("C64-TAPE-RAW\x01\0\0\0", 16) + std::string("\x00\x01\0\0", 4) +
                                   std::string(256, '\x30'));
    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "768x544"}));
    auto intersects = [](const UiElement& a, int px, int py, int pw, int ph) {
        return a.x < px + pw && px < a.x + a.w && a.y < py + ph && py < a.y + a.h;
    };
    for (const char* size : {"768x544", "400x300"}) {
        SCOPED_TRACE(size);
        app.send(std::string("resize ") + size);
        ASSERT_FALSE(app.read_until("@resized").empty()) << app.transcript();
        app.send("screenshot " + (data / "shot.png"));
        const std::vector<int> shot = numbers_after(app.read_until("@screenshot"));
        ASSERT_EQ(shot.size(), 6u) << app.transcript();
        std::vector<UiElement> labels;
        for (const UiElement& e : ui_elements(app)) {
            if (e.kind == "control" || e.kind == "button" || e.kind == "toggle") {
                EXPECT_FALSE(intersects(e, shot[2], shot[3], shot[4], shot[5])) << e.kind << " " << e.text;
            }
            if (e.kind == "text" && e.y > shot[3] + shot[5]) labels.push_back(e);
        }
        EXPECT_GE(labels.size(), 2u) << app.transcript();
        for (size_t i = 0; i < labels.size(); ++i) {
            for (size_t j = i + 1; j < labels.size(); ++j) {
                EXPECT_FALSE(intersects(labels[i], labels[j].x, labels[j].y, labels[j].w, labels[j].h))
                    << labels[i].text << " | " << labels[j].text;
            }
        }
    }
    app.send("resize 768x544");
    ASSERT_FALSE(app.read_until("@resized").empty()) << app.transcript();
    app.send("menu");
    ASSERT_FALSE(app.read_until("@menu").empty()) << app.transcript();
    app.send("ui-press Settings... (F10 Menu)");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    app.send("ui-press Close");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    app.send("open " + (outside / "hello.tap"));
    ASSERT_EQ(app.read_until("@"), "@opened") << app.transcript();
    app.send("open " + (outside / "trial.d64"));
    ASSERT_EQ(app.read_until("@"), "@opened") << app.transcript();
    std::string centre;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const UiElement& e : ui_elements(app)) {
            if (e.kind == "text" && e.text.find("8:") != std::string::npos) centre = e.text;
        }
        if (centre.find("hello.tap") != std::string::npos && centre.find("trial") != std::string::npos) break;
        usleep(50000);
    }
    EXPECT_NE(centre.find("8:trial"), std::string::npos) << centre << app.transcript();
    EXPECT_NE(centre.find("hello.tap"), std::string::npos) << centre;

    // With the controls over the picture none of them, nor a button, covers
    // a label of the strip; on the small window the clock gives way before
    // a name is cut.
    app.send("menu");
    ASSERT_FALSE(app.read_until("@menu").empty()) << app.transcript();
    app.send("ui-press Overlay Controls");
    ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
    for (const char* size : {"768x544", "400x300"}) {
        SCOPED_TRACE(size);
        app.send(std::string("resize ") + size);
        ASSERT_FALSE(app.read_until("@resized").empty()) << app.transcript();
        std::vector<UiElement> ui = ui_elements(app);
        const auto strip_centre = std::find_if(ui.begin(), ui.end(), [](const UiElement& e) {
            return e.kind == "text" && e.text.find("8:") != std::string::npos;
        });
        ASSERT_NE(strip_centre, ui.end()) << app.transcript();
        int labels = 0;
        for (const UiElement& label : ui) {
            if (label.kind != "text" || label.y != strip_centre->y) continue;
            ++labels;
            for (const UiElement& e : ui) {
                if (e.kind == "control" || e.kind == "button" || e.kind == "toggle") {
                    EXPECT_FALSE(intersects(e, label.x, label.y, label.w, label.h)) << e.text << " over " << label.text;
                }
            }
        }
        EXPECT_GE(labels, 3) << app.transcript();
        if (std::string(size) == "400x300") {
            EXPECT_NE(strip_centre->text.find("8:trial  \U0001F4FChello.tap"), std::string::npos) << strip_centre->text;
        }
    }
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

TEST(AppWindow, CloudSceneBrowserSearchesListsAndRunsADownloadedProgram) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::CatalogueFixture fixture(std::nullopt, std::chrono::seconds(120));
    ASSERT_TRUE(fixture.server().ok());
    // The app inherits the services' loopback addresses.
    const vantrel::test::CatalogueEnvironment services(fixture.base());
    vantrel::test::ScratchDir data;
    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "1048x600"}));

    // Asks "ui" until an element of that kind and text shows.
    auto wait_for = [&](const std::string& kind, const std::string& text) {
        for (int attempt = 0; attempt < 250; ++attempt) {
            const std::vector<UiElement> ui = ui_elements(app);
            if (has_element(ui, kind, text)) return ui;
            usleep(20000);
        }
        ADD_FAILURE() << "no " << kind << " \"" << text << "\"\n" << app.transcript();
        return std::vector<UiElement>{};
    };
    auto press = [&](const std::string& text) -> ::testing::AssertionResult {
        app.send("ui-press " + text);
        const std::string answer = app.read_until("@");
        if (answer == "@pressed") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << text << ": " << answer << "\n" << app.transcript();
    };

    app.send("menu");
    ASSERT_FALSE(app.read_until("@menu").empty()) << app.transcript();
    ASSERT_TRUE(press("Cloud Scene Browser..."));
    std::vector<UiElement> ui = wait_for("sheet", "Cloud Scene Browser");
    // "No results found." only once a search found nothing.
    EXPECT_FALSE(has_element(ui, "text", "No results found.")) << app.transcript();
    // An empty field cannot be searched.
    app.send("ui-press Search");
    EXPECT_EQ(app.read_until("@"), "@error no element \"Search\"") << app.transcript();

    app.send("ui-type giana");
    ASSERT_EQ(app.read_until("@"), "@typed") << app.transcript();
    ASSERT_TRUE(press("Search"));
    ui = wait_for("row", "[Game] Giana Sisters");
    for (const char* title : {"[Game] Paradroid", "[C64 Demo] Edge of Disgrace by Booze Design (2008)",
                              "[Scene] Paradroid Redux", "[SID Music] Commando - Rob Hubbard"}) {
        EXPECT_TRUE(has_element(ui, "row", title)) << title << "\n" << app.transcript();
    }

    ASSERT_TRUE(press("[Game] Giana Sisters"));
    ui = wait_for("text", "Files for [Game] Giana Sisters");
    const UiElement* prg = find_element(ui, "row", vantrel::test::CatalogueFixture::kGianaPrgName);
    const UiElement* disk = find_element(ui, "row", "GIANA.D64");
    ASSERT_TRUE(prg && disk) << app.transcript();
    EXPECT_EQ(prg->detail, "C64 Program " + std::to_string(vantrel::test::CatalogueFixture::prg().size()) + " bytes");
    EXPECT_EQ(disk->detail, "Disk Image 174848 bytes");
    EXPECT_FALSE(has_element(ui, "row", "readme.txt"));

    // The download goes, and the program starts once the reboot is confirmed.
    ASSERT_TRUE(press(vantrel::test::CatalogueFixture::kGianaPrgName));
    ui = wait_for("sheet", "Fresh Start and Run");
    EXPECT_FALSE(has_element(ui, "sheet", "Cloud Scene Browser")) << app.transcript();
    ASSERT_TRUE(press("Reboot"));
    app.send("wait-text CLOUD OK");
    ASSERT_FALSE(app.read_until("@text").empty()) << screen_text(app) << app.transcript();
    EXPECT_NE(screen_text(app).find("\nCLOUD OK\n"), std::string::npos) << screen_text(app);
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

// A double-click on a folder of the program library enters it and opens
// nothing, though its second click lands on a file of the new listing.
TEST(AppWindow, AFolderOfTheLibraryDoubleClickedIsOnlyEntered) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    const std::vector<uint8_t> program = vantrel::softkernal::serialize_basic_program({{10, "PRINT 1"}}, 0x0801);
    for (int i = 1; i <= 9; ++i) {
        data.write("Programs/p" + std::to_string(i) + ".prg", std::string(program.begin(), program.end()));
    }
    Child app;
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "768x544"}));
    app.send("library");
    ASSERT_EQ(app.read_until("@library"), "@library \"Program Library\"") << app.transcript();
    const std::vector<UiElement> root = ui_elements(app);
    const UiElement* folder = find_element(root, "row", "Programs");
    ASSERT_TRUE(folder) << app.transcript();
    const std::string click =
        "click " + std::to_string(folder->x + folder->w / 2) + " " + std::to_string(folder->y + folder->h / 2);
    for (int i = 0; i < 2; ++i) {
        app.send(click);
        ASSERT_EQ(app.read_until("@"), "@clicked") << app.transcript();
    }
    const std::vector<UiElement> after = ui_elements(app);
    EXPECT_TRUE(has_element(after, "sheet", "Programs")) << app.transcript();
    EXPECT_TRUE(has_element(after, "row", "p5.prg")) << app.transcript();
    EXPECT_FALSE(has_element(after, "sheet", "Fresh Start and Run")) << app.transcript();
    EXPECT_EQ(app.transcript().find("[Emulator] Loading file"), std::string::npos) << app.transcript();
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

// A state loaded while the machine stands paused is shown at once: the
// window shows the screen it was saved with, not the one before the load.
TEST(AppWindow, ALoadedStateIsShownWhilePaused) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    Child app;
    // The picture at twice its size, so that each of its pixels is compared.
    ASSERT_TRUE(start_app_ready(app, x, data, {"--window-size", "1048x600"}));
    auto send = [&](const std::string& command, const std::string& reply) {
        app.send(command);
        const std::string got = app.read_until("@");
        EXPECT_EQ(got, reply) << command << "\n" << app.transcript();
    };
    ASSERT_TRUE(type_line_through_system_keyboard(app, "A=1234", "A=1234"));
    ASSERT_TRUE(wait_last_line(app, "READY.")) << screen_text(app);
    send("menu", "@menu");
    send("ui-press Save State", "@pressed");
    // The state's picture lies beside it in the slot folder.
    std::string preview;
    for (int attempt = 0; attempt < 200 && preview.empty(); ++attempt) {
        if (std::filesystem::is_directory(data / "csf")) {
            for (const auto& entry : std::filesystem::directory_iterator(data / "csf")) {
                if (entry.path().extension() == ".png") preview = entry.path().string();
            }
        }
        if (preview.empty()) usleep(20000);
    }
    ASSERT_FALSE(preview.empty()) << app.transcript();
    // The save's picture shrinks to a corner and fades for 0.8 s; gone
    // before the load, it leaves the picture alone.
    usleep(1000000);
    send("resume", "@resumed");
    ASSERT_TRUE(type_line_through_system_keyboard(app, "A=999", "A=999"));
    ASSERT_TRUE(wait_last_line(app, "READY.")) << screen_text(app);

    send("menu", "@menu");
    send("ui-press Load Last State", "@pressed");
    const std::string shot_path = data / "loaded.png";
    app.send("screenshot " + shot_path);
    const std::vector<int> shot = numbers_after(app.read_until("@screenshot"));
    const std::vector<UiElement> ui = ui_elements(app);
    EXPECT_TRUE(has_element(ui, "text", "Emulator in pause")) << app.transcript();
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
    std::vector<uint32_t> saved;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(preview, saved, w, h, &error)) << error;
    EXPECT_EQ(compare_window(shot_path, shot, saved, w, h, ui), "");
    keep_artefact(shot_path, "app-state-loaded-paused.png");
}

// While a tune of three songs plays, Right (and Down) start the next song
// and Left (and Up) the one before, as the panel's hint line says.
TEST(AppWindow, ArrowKeysSwitchTheSongsOfATune) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    vantrel::test::ScratchDir data;
    vantrel::test::ScratchDir outside;
    vantrel::test::SidFileSpec spec;
    spec.data = {0x60, 0x60};  // init and play return at once
    spec.play_address = 0x1001;
    spec.songs = 3;
    spec.name = "THREE";
    const std::string tune = vantrel::test::write_sid_file(outside / "three.sid", spec);
    Child app;
    ASSERT_TRUE(app.spawn({VANTREL_APP_BINARY, "--remote", "--data-dir", data.path(), tune},
                          app_environment(x, data)));
    // The song line of the panel, "SONG n / 3", read off the picture: its
    // glyphs stand at (20, 64), lit on black.
    auto shows = [&](const std::string& line) {
        app.send("frame " + (data / "frame.png"));
        if (numbers_after(app.read_until("@frame")).size() != 3) return false;
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        return vantrel::apple::read_png_rgba(data / "frame.png", pixels, w, h, nullptr) &&
               vantrel::test::sid_panel_shows(pixels.data(), w, h, line);
    };
    auto wait_shows = [&](const std::string& line) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (shows(line)) return true;
            usleep(20000);
        }
        return false;
    };
    ASSERT_TRUE(wait_shows("SONG 1 / 3")) << app.transcript();
    const struct {
        const char* key;
        const char* line;
    } steps[] = {{"Right", "SONG 2 / 3"}, {"Left", "SONG 1 / 3"}, {"Down", "SONG 2 / 3"}, {"Up", "SONG 1 / 3"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        app.send(std::string("tap ") + step.key + " 60");
        ASSERT_EQ(app.read_until("@"), "@tapped") << app.transcript();
        EXPECT_TRUE(wait_shows(step.line)) << app.transcript();
    }
    app.send("quit");
    ASSERT_FALSE(app.read_until("@bye").empty()) << app.transcript();
    EXPECT_EQ(app.wait_exit(10.0), 0);
}

// Every way out of the window makes the quit's writes before it goes: with
// a link standing at the state for the next start (never written through),
// the quit command, the close request (SIGTERM, which SDL turns into one)
// and Exit each leave the window up under the alert that names the file;
// Try Again once the link is gone writes the state and ends the app, Quit
// Without Them ends it as it is.
TEST(AppWindow, AWriteThatFailsAtQuitKeepsTheWindowUnderAnAlert) {
    VirtualDisplay x;
    if (!x.ok()) GTEST_SKIP() << "no virtual display for the app: " << x.why_not();
    enum class Route { quitCommand, close, exitRow };
    for (const Route route : {Route::quitCommand, Route::close, Route::exitRow}) {
        SCOPED_TRACE(route == Route::quitCommand ? "quit" : route == Route::close ? "close" : "Exit");
        vantrel::test::ScratchDir data, outside;
        outside.write("notes.txt", "mine");
        const std::string state = data / "state/autosuspend.csf";
        std::filesystem::create_directories(data / "state");
        std::filesystem::create_symlink(outside / "notes.txt", state);
        Child app;
        ASSERT_TRUE(start_app_ready(app, x, data));
        switch (route) {
            case Route::quitCommand:
                app.send("quit");
                EXPECT_EQ(app.read_until("@"), "@quit-held") << app.transcript();
                break;
            case Route::close: kill(app.pid(), SIGTERM); break;
            case Route::exitRow:
                app.send("menu");
                ASSERT_FALSE(app.read_until("@menu").empty()) << app.transcript();
                app.send("ui-press Exit");
                ASSERT_EQ(app.read_until("@"), "@pressed") << app.transcript();
                break;
        }
        // The state folder lies in the data folder here.
        const std::string said =
            "State for the next start not kept in state/autosuspend.csf: autosuspend.csf: a symbolic link, never "
            "written through";
        const UiElement* message = nullptr;
        std::vector<UiElement> ui;
        for (int attempt = 0; attempt < 100 && !message; ++attempt) {
            ui = ui_elements(app);
            for (const UiElement& e : ui) {
                if (e.kind == "text" && e.text.rfind(said + "\n\n", 0) == 0) message = &e;
            }
            if (!message) usleep(20000);
        }
        ASSERT_NE(message, nullptr) << app.transcript();
        EXPECT_TRUE(has_element(ui, "button", "Try Again")) << app.transcript();
        EXPECT_EQ(app.wait_exit(0.2), -1) << "the window stays";
        if (route == Route::quitCommand) {
            app.send("screenshot " + (data / "quit-alert.png"));
            ASSERT_FALSE(app.read_until("@screenshot").empty()) << app.transcript();
            keep_artefact(data / "quit-alert.png", "app-quit-alert.png");
        }
        const bool tryAgain = route != Route::close;
        if (tryAgain) std::filesystem::remove(state);
        app.send(tryAgain ? "ui-press Try Again" : "ui-press Quit Without Them");
        EXPECT_FALSE(app.read_until("@exit 0").empty()) << app.transcript();
        EXPECT_EQ(app.wait_exit(10.0), 0);
        EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(state)), tryAgain);
    }
}

#endif  // VANTREL_APP_BINARY
