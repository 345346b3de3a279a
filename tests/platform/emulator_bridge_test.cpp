/*
 * Checks EmulatorBridge against a FakePlatformCore. Most tests build a Rig, which owns a bridge
 * over a fresh fake and keeps a pointer to that fake. The test sets the fake's answers, drives the
 * bridge, then reads the fake's call list, its counters and the bridge's own results. Run-state
 * tests use only the bridge's initialise, start, pause, resume and shutdown calls, and compare
 * state() and the log lines caught by LogCapture. Other tests cover error codes and messages, PRG
 * and P00 reading from temporary files, audio request sizing, input translation and the error-text
 * fallback.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_log.h"
#include "tests/platform/fake_platform_core.h"

using vantrel::test::FakePlatformCore;

namespace {

// Catches every line sent to the system log sink while it lives; its destructor sets the sink back
// to null.
class LogCapture {
public:
    LogCapture() {
        // The lambda holds this, so the sink must only run while the capture exists; the
        // destructor below removes it before lines goes away.
        vantrel::apple::set_system_log_sink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { vantrel::apple::set_system_log_sink(nullptr); }
    // Counts exact matches, so a line logged twice gives 2; TypeStringLogsTheText uses it to
    // demand exactly one.
    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines) n += l == line;
        return n;
    }
    std::vector<std::string> lines;
};

// Adds to FakeCoreBridge a way to reach a start state using only public bridge calls, so each case
// begins where real use would leave it.
struct Rig : vantrel::test::FakeCoreBridge {
    // Brings the bridge to a run state through its own operations.
    void enter(int64_t state) {
        // State 0 is where a fresh bridge starts, so nothing is called.
        if (state == 0) return;
        // Initialising alone ends in state 2 (see the table below); state 1 needs the extra
        // start(). A failed ASSERT here returns from enter only: the test is marked failed but
        // keeps running.
        ASSERT_TRUE(bridge->initializeWithError(nullptr));
        if (state == 1) bridge->start();
        ASSERT_EQ(bridge->state(), state);
    }
};

}  // namespace

// Each row is one operation from one start state. The rows show that initialise moves every state
// to 2 and shutdown every state to 0. Start logs and ends in 1 from 1 or 2, resume acts only from
// 2 and pause only from 1. A failed initialise neither moves nor logs.
TEST(EmulatorBridge, RunStateTable) {
    struct Case {
        const char* op;
        int64_t from;
        int64_t to;
        const char* log;  // the line the operation writes, or null for none
    };
    const Case cases[] = {
        {"init ok", 0, 2, "[EmulatorBridge] Initialized (384x272)"},
        {"init ok", 1, 2, "[EmulatorBridge] Initialized (384x272)"},
        {"init ok", 2, 2, "[EmulatorBridge] Initialized (384x272)"},
        {"init fails", 0, 0, nullptr},
        {"init fails", 1, 1, nullptr},
        {"init fails", 2, 2, nullptr},
        {"start", 0, 0, nullptr},
        {"start", 1, 1, "[EmulatorBridge] Started"},
        {"start", 2, 1, "[EmulatorBridge] Started"},
        {"pause", 0, 0, nullptr},
        {"pause", 1, 2, "[EmulatorBridge] Paused"},
        {"pause", 2, 2, nullptr},
        {"resume", 0, 0, nullptr},
        {"resume", 1, 1, nullptr},
        {"resume", 2, 1, "[EmulatorBridge] Resumed"},
        {"shutdown", 0, 0, "[EmulatorBridge] Shutdown"},
        {"shutdown", 1, 0, "[EmulatorBridge] Shutdown"},
        {"shutdown", 2, 0, "[EmulatorBridge] Shutdown"},
    };
    for (const Case& c : cases) {
        // All rows share one loop, so this tags any failure with its row.
        SCOPED_TRACE(std::string(c.op) + " from " + std::to_string(c.from));
        // A fresh rig per row keeps one row's core and bridge state out of the next.
        Rig rig;
        rig.enter(c.from);
        // Made after enter, so only the operation under test is captured, not the lines written
        // while reaching the start state.
        LogCapture log;
        const std::string op = c.op;
        if (op == "init ok") {
            EXPECT_TRUE(rig.bridge->initializeWithError(nullptr));
        } else if (op == "init fails") {
            // Set after enter, so reaching the start state still succeeded and only this call
            // fails.
            rig.core->init_result = false;
            EXPECT_FALSE(rig.bridge->initializeWithError(nullptr));
        } else if (op == "start") {
            rig.bridge->start();
        } else if (op == "pause") {
            rig.bridge->pause();
        } else if (op == "resume") {
            rig.bridge->resume();
        } else if (op == "shutdown") {
            rig.bridge->shutdown();
        }
        EXPECT_EQ(rig.bridge->state(), c.to);
        if (c.log) {
            // Exactly one line: an operation that logs twice fails here.
            EXPECT_EQ(log.lines, std::vector<std::string>{c.log});
        } else {
            // gtest evaluates the streamed message only when the check fails, so front() is
            // reached only when at least one line was captured.
            EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        }
    }
}

// runFrame returns a frame description in every state but asks the core to emulate only in state
// 1.
TEST(EmulatorBridge, RunFrameEmulatesOnlyWhileRunning) {
    for (int64_t state : {0, 1, 2}) {
        SCOPED_TRACE(state);
        Rig rig;
        rig.enter(state);
        const C64VideoFrame frame = rig.bridge->runFrame();
        EXPECT_EQ(rig.core->run_calls, state == 1 ? 1 : 0);
        EXPECT_EQ(frame.width, 384);
        EXPECT_EQ(frame.height, 272);
        // 4 * 384 is 1536 bytes per row.
        EXPECT_EQ(frame.bytesPerRow, 4 * 384);
        // Before initialisation the core has no frame buffer yet.
        EXPECT_EQ(frame.pixels == nullptr, state == 0);
    }
}

// Shutdown leaves state 0 and start from 0 does nothing, so the bridge runs again only after a new
// initialise; the fake's shutdown is called once.
TEST(EmulatorBridge, ShutdownThenStartStaysDownUntilInitialisedAgain) {
    Rig rig;
    rig.enter(1);
    rig.bridge->shutdown();
    rig.bridge->start();
    EXPECT_EQ(rig.bridge->state(), 0);
    EXPECT_EQ(rig.core->shutdown_calls, 1);
    ASSERT_TRUE(rig.bridge->initializeWithError(nullptr));
    rig.bridge->start();
    EXPECT_EQ(rig.bridge->state(), 1);
}

// Initialisation failure uses code 1 and a fixed message; the core's own text set here does not
// appear in it, unlike the media errors below.
TEST(EmulatorBridge, InitialisationFailureIsErrorCodeOne) {
    Rig rig;
    rig.core->init_result = false;
    rig.core->error_text = "the core's own words";
    BridgeError error;
    EXPECT_FALSE(rig.bridge->initializeWithError(&error));
    EXPECT_EQ(error.domain, EmulatorBridgeErrorDomain);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, "Failed to initialize emulator core");
}

// Warp and the video standard chosen on an uninitialised bridge are carried in the config the core
// receives. frameHeight already reports 248 before initialising, and the standard read back
// afterwards is 1.
TEST(EmulatorBridge, SettingsChosenBeforeInitialisationReachTheCore) {
    Rig rig;
    rig.bridge->setWarpMode(true);
    rig.bridge->setPALMode(false);
    EXPECT_EQ(rig.bridge->frameHeight(), 248);
    ASSERT_TRUE(rig.bridge->initializeWithError(nullptr));
    EXPECT_TRUE(rig.core->last_config.warp);
    EXPECT_EQ(rig.core->last_config.video_standard, 1);
    EXPECT_TRUE(rig.core->last_config.machine_flag);
    EXPECT_FALSE(rig.core->last_config.crt_filter);
    EXPECT_EQ(rig.bridge->videoStandard(), 1);
}

// Every media loader shares one error rule: code 4, with the core's last error text as the message
// when it is non-empty and the loader's fixed text otherwise.
TEST(EmulatorBridge, MediaErrorsCarryTheCoreTextOrTheFixedOne) {
    using Method = std::function<bool(EmulatorBridge&, BridgeError*)>;
    struct Case {
        const char* name;
        Method call;
        const char* fixed;
    };
    const Case cases[] = {
        {"magic", [](EmulatorBridge& b, BridgeError* e) { return b.magicLoadFile("/x.d64", e); },
         "Failed to fresh start and run file"},
        {"boot", [](EmulatorBridge& b, BridgeError* e) { return b.bootUpFile("/x.d64", e); },
         "Failed to fresh start and run file"},
        {"disk", [](EmulatorBridge& b, BridgeError* e) { return b.loadDisk("/x.d64", 8, e); },
         "Failed to attach disk"},
        {"crt", [](EmulatorBridge& b, BridgeError* e) { return b.loadCartridge("/x.crt", e); },
         "Failed to load cartridge"},
        {"tap", [](EmulatorBridge& b, BridgeError* e) { return b.loadTape("/x.tap", e); },
         "Failed to load tape"},
        {"sid", [](EmulatorBridge& b, BridgeError* e) { return b.loadSID("/x.sid", e); },
         "Failed to load SID file"},
        {"tcrt", [](EmulatorBridge& b, BridgeError* e) { return b.loadTapecart("/x.tcrt", e); },
         "Failed to load tapecart"},
        {"attach", [](EmulatorBridge& b, BridgeError* e) { return b.attachTape("/x.tap", e); },
         "Failed to attach tape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text tests the fixed fallback and the plain one passes through as is; the third
        // holds bytes that are not valid UTF-8.
        for (const std::string& core_text : {std::string(), std::string("loader is not available"),
                                            std::string("bad \xC3\x28 bytes")}) {
            Rig rig;
            rig.core->error_text = core_text;
            BridgeError error;
            EXPECT_FALSE(c.call(*rig.bridge, &error));
            EXPECT_EQ(error.domain, EmulatorBridgeErrorDomain);
            EXPECT_EQ(error.code, 4);
            // Bytes that are no UTF-8 become U+FFFD: the reason still shows.
            const std::string shown = core_text.empty() ? std::string(c.fixed)
                                      : core_text == "loader is not available" ? core_text
                                                                               : "bad \xEF\xBF\xBD( bytes";
            EXPECT_EQ(error.message, shown);
        }
        // Without an error pointer nothing is built and the core text is not read.
        Rig rig;
        EXPECT_FALSE(c.call(*rig.bridge, nullptr));
        EXPECT_EQ(rig.core->error_reads, 0);
        // Success needs no error.
        rig.core->media_result = true;
        BridgeError untouched;
        EXPECT_TRUE(c.call(*rig.bridge, &untouched));
        EXPECT_EQ(untouched.code, 0);
    }
}

// loadPRG reads the file itself and hands the bytes to the core. A file that cannot be read fails
// with code 2 before the core is called, while a file that is read but refused by the core fails
// with code 4.
TEST(EmulatorBridge, LoadPrgReadsTheFileFirst) {
    Rig rig;
    BridgeError error;
    EXPECT_FALSE(rig.bridge->loadPRG("/nonexistent/dir/game.prg", true, &error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message, "File not found");
    EXPECT_TRUE(rig.core->calls.empty());

    // Reset between calls, so a code left by the previous call cannot satisfy the next check.
    error = {};
    EXPECT_FALSE(rig.bridge->loadPRG("", true, &error));
    EXPECT_EQ(error.code, 2);

    const std::string path = testing::TempDir() + "bridge_test.prg";
    {
        std::ofstream out(path, std::ios::binary);
        // Three bytes with no P00 header; the fake records only their count, hence "prg 3".
        out.write("\x01\x08\x00", 3);
    }
    error = {};
    // media_result is still false, so the fake refuses the data; with the fake's error_text empty,
    // the bridge reports its fixed text.
    EXPECT_FALSE(rig.bridge->loadPRG(path, true, &error));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.message, "Failed to load PRG");
    EXPECT_EQ(rig.core->calls, std::vector<std::string>{"prg 3"});
    std::remove(path.c_str());
}

// A PC64 file reaches the machine as the program after its 26-byte header;
// without the header it is refused and nothing reaches the machine.
TEST(EmulatorBridge, LoadPrgTakesTheProgramOutOfAP00) {
    Rig rig;
    rig.core->media_result = true;
    const std::string path = testing::TempDir() + "bridge_test.P00";
    const auto write = [&](const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    };
    // The first 12 bytes take an explicit length so the embedded null survives; with 14 zero bytes
    // they make the 26-byte header. The last 3 bytes are the program, so the core records "prg 3".
    write(std::string("C64File\0GAME", 12) + std::string(14, '\0') + std::string("\x00\xC0\x60", 3));
    BridgeError error;
    EXPECT_TRUE(rig.bridge->loadPRG(path, true, &error));
    EXPECT_EQ(rig.core->calls, std::vector<std::string>{"prg 3"});

    // Same .P00 path, no header: the refusal names the file, and the core's call list stays at the
    // one earlier entry.
    write("\x01\x08\x00");
    EXPECT_FALSE(rig.bridge->loadPRG(path, true, &error));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.message, "bridge_test.P00: no P00 header (\"C64File\")");
    EXPECT_EQ(rig.core->calls.size(), 1u);
    std::remove(path.c_str());
}

// The frame count asked of the core follows from the channel count and the max argument.
TEST(EmulatorBridge, AudioRequestFollowsTheChannelCount) {
    struct Case {
        int channels;
        int max;
        int expected;
    };
    // The expected counts equal the smaller of max and 2048 divided by the channel count. 4096 on
    // one channel gives 2048 and on two gives 1024, while 882 on one stays 882. Zero channels or a
    // zero max gives 0.
    const Case cases[] = {{1, 4096, 2048}, {2, 4096, 1024}, {0, 4096, 0}, {1, 882, 882}, {2, 0, 0}};
    for (const Case& c : cases) {
        Rig rig;
        rig.core->channels = c.channels;
        const C64AudioBuffer buffer = rig.bridge->getAudioSamples(c.max);
        EXPECT_EQ(rig.core->audio_requested, c.expected) << c.channels << " channels";
        EXPECT_EQ(buffer.frameCount, c.expected);
        EXPECT_EQ(buffer.sampleRate, 44100);
        EXPECT_EQ(buffer.channels, c.channels);
    }
    Rig rig;
    rig.core->channels = 2;
    // Called without an argument, two channels ask for 1024, as with a max of 4096.
    rig.bridge->getAudioSamples();
    EXPECT_EQ(rig.core->audio_requested, 1024);
}

// Each call reaches the core as one line, in call order. The expected list shows that bridge ports
// 2 and 3 both arrive as core port 2, and pointer port 2 arrives as 1. Stick axes count only
// beyond 0.5, with positive y as up. Mapping ports 1 and 7 arrive as 0 and 1.
TEST(EmulatorBridge, JoystickPortsAndStickThresholds) {
    Rig rig;
    rig.bridge->setJoystickPort(1, true, false, false, false, true);
    rig.bridge->setJoystickPort(3, false, true, true, false, false);
    rig.bridge->setJoystickPort(2, 0.6f, -0.6f, false);  // right and down
    rig.bridge->setJoystickPort(2, 0.5f, 0.5f, false);   // exactly on the threshold: nothing
    rig.bridge->setJoystickPort(1, -0.7f, 0.9f, true);   // left and up
    rig.bridge->setControlPortMapping(1, 5);
    rig.bridge->setControlPortMapping(7, 6);
    rig.bridge->setPointerPositionForPort(2, 0.5f, 0.5f);
    rig.bridge->pressKeyRow(4, 7);
    rig.bridge->releaseKeyRow(4, 7);
    const std::vector<std::string> expected = {
        "joystick 1 U---F", "joystick 2 -DL--", "joystick 2 -D-R-", "joystick 2 -----",
        "joystick 1 U-L-F", "mapping 0 5",      "mapping 1 6",      "pointer 1",
        "press 4,7",        "release 4,7",
    };
    EXPECT_EQ(rig.core->calls, expected);
}

// The text reaches the core unchanged, trailing newline included, and is logged exactly once.
TEST(EmulatorBridge, TypeStringLogsTheText) {
    Rig rig;
    LogCapture log;
    rig.bridge->typeString("RUN\n");
    EXPECT_EQ(rig.core->calls, std::vector<std::string>{"type RUN\n"});
    EXPECT_EQ(log.count("[EmulatorBridge] Type string: RUN\n"), 1);
}

// warpMode answers from the core's isWarpMode, so warp the core turned on by itself shows;
// setWarpMode is passed through as a single call.
TEST(EmulatorBridge, WarpModeReadsTheCore) {
    Rig rig;
    rig.core->warp_in_effect = true;  // the machine's automatic warp
    EXPECT_TRUE(rig.bridge->warpMode());
    rig.bridge->setWarpMode(false);
    EXPECT_EQ(rig.core->calls, std::vector<std::string>{"warp off"});
}

// bridge_error_text returns the fixed text only for an empty core text; otherwise it returns the
// core text with each invalid byte replaced.
TEST(EmulatorBridge, ErrorTextFallback) {
    EXPECT_EQ(bridge_error_text("", "fixed"), "fixed");
    EXPECT_EQ(bridge_error_text("core", "fixed"), "core");
    // Bytes that are no UTF-8 (a file name) do not hide the reason.
    EXPECT_EQ(bridge_error_text("missing: /d/\xFF.d64", "fixed"), "missing: /d/\xEF\xBF\xBD.d64");
    // Two trailing bytes that start a sequence but do not finish it give one replacement each.
    EXPECT_EQ(bridge_error_text("cut \xE2\x82", "fixed"), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
    // Valid multi-byte UTF-8 is left untouched.
    EXPECT_EQ(bridge_error_text("caf\xC3\xA9", "fixed"), "caf\xC3\xA9");
}
