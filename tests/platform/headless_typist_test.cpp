// --type's typist over the real machine: it waits until the machine looks
// for a key (READY, a line input, GET, GETIN or SCNKEY, a program reading the
// KERNAL's keyboard locations or the matrix itself, from its own interrupt
// routine too), so a program that clears the keyboard buffer loses nothing
// and programs started as FILE or from a state get their keys; a key counts
// as typed once the machine has read it, and a rewind has the undone keys
// typed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;

namespace {

bool typist_screen_has(const HeadlessRun& r, const std::string& line) {
    for (const std::string& l : r.lines) {
        if (l == line) return true;
    }
    return false;
}

// A BASIC program as text, given to the runner as a FILE.
std::string typist_basic_file(const ScratchDir& dir, const std::string& text) {
    const std::string path = dir / "program.bas";
    dir.write("program.bas", text);
    return path;
}

// Machine code for $C000 as a program file.
std::string typist_code_file(const ScratchDir& dir, const std::vector<uint8_t>& code) {
    const std::string path = dir / "code.prg";
    vantrel::test::write_file(path, vantrel::test::program_file(0xC000, code));
    return path;
}

// At $C000: waits with the keyboard matrix until SPACE is down (column 7,
// row 4), then writes "OK" at the screen's top left and stays.
const std::vector<uint8_t> kSpacePoller = {0xA9, 0x7F, 0x8D, 0x00, 0xDC,  // LDA #$7F, STA $DC00
                                           0xAD, 0x01, 0xDC, 0x29, 0x10,  // LDA $DC01, AND #$10
                                           0xD0, 0xF4,                    // BNE $C000
                                           0xA9, 0x0F, 0x8D, 0x00, 0x04,  // LDA #"O", STA $0400
                                           0xA9, 0x0B, 0x8D, 0x01, 0x04,  // LDA #"K", STA $0401
                                           0x4C, 0x16, 0xC0};             // JMP *

}  // namespace

// A program that empties the keyboard buffer before its prompt gets the
// text typed for that prompt: the typist waits until the prompt asks.
TEST(HeadlessTypist, TextForAPromptOutlivesAClearedBuffer) {
    const struct {
        const char* name;
        const char* text;
        const char* shown;
    } cases[] = {
        {"POKE 198,0", "10 FOR I=1 TO 500:NEXT:POKE 198,0:INPUT A$:PRINT \"GOT \";A$\nRUN\nHELLO\n", "GOT HELLO"},
        {"a GET loop that empties the buffer",
         "10 FOR I=1 TO 500:NEXT\n20 GET K$:IF K$<>\"\" THEN 20\n30 INPUT A$:PRINT \"GOT \";A$\nRUN\nHELLO\n",
         "GOT HELLO"},
        {"a clear between two INPUTs",
         "10 INPUT A$:FOR I=1 TO 500:NEXT:POKE 198,0:INPUT B$:PRINT \"GOT \";A$;B$\nRUN\nONE\nTWO\n", "GOT ONETWO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir data;
        const HeadlessRun r = run_headless({"--warp", "--seconds", "20", "--type", c.text, "--screen-text"}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(typist_screen_has(r, c.shown)) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Programs started as FILE get the keys, however they wait for them.
TEST(HeadlessTypist, AProgramStartedAsFileGetsTheKeys) {
    const struct {
        const char* name;
        const char* program;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"WAIT 198,1", "10 WAIT 198,1:GET A$:PRINT \"GOT \";A$\n", "X", "GOT X"},
        {"location 198", "10 IF PEEK(198)<2 THEN 10\n20 GET A$,B$:PRINT \"GOT \";A$;B$\n", "XY", "GOT XY"},
        {"the matrix", "10 POKE56320,127:IF PEEK(56321)AND16 THEN 10\n20 PRINT \"SPACE SEEN\"\n", " ", "SPACE SEEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir data;
        const HeadlessRun r = run_headless(
            {"--warp", "--seconds", "10", "--type", c.typed, "--screen-text", typist_basic_file(data, c.program)}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(typist_screen_has(r, c.shown)) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(HeadlessTypist, MachineCodeStartedAsFilePollingTheMatrixGetsTheKey) {
    ScratchDir data;
    const HeadlessRun r = run_headless(
        {"--warp", "--seconds", "8", "--type", " ", "--screen-text", typist_code_file(data, kSpacePoller)}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0].substr(0, 2), "OK") << r.out;
    EXPECT_EQ(r.err, "");
}

// Under ROM images a FILE that reads keys through GETIN gets them too.
TEST(HeadlessTypist, AGetinEchoLoopStartedAsFileUnderTheOpenRoms) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    vantrel::test::link_open_roms(data);
    // At $C000: JSR GETIN, BEQ back, JSR CHROUT, JMP $C000.
    const std::vector<uint8_t> echo = {0x20, 0xE4, 0xFF, 0xF0, 0xFB, 0x20, 0xD2, 0xFF, 0x4C, 0x00, 0xC0};
    const HeadlessRun r =
        run_headless({"--warp", "--seconds", "10", "--profile", "or", "--type", "HELLO", "--screen-text",
                      typist_code_file(data, echo)},
                     data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HELLO"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// A state saved while a program waits for a key goes on with the key.
TEST(HeadlessTypist, AStateSavedWhileAProgramWaitsGetsTheKeys) {
    ScratchDir data;
    const std::string state = data / "waiting.csf";
    const HeadlessRun save = run_headless(
        {"--warp", "--seconds", "8", "--type", "10 WAIT 198,1:GET A$:PRINT \"GOT \";A$\nRUN\n", "--save-state", state},
        data);
    ASSERT_EQ(save.status, 0) << save.err;
    const HeadlessRun load =
        run_headless({"--warp", "--seconds", "5", "--load-state", state, "--type", "X", "--screen-text"}, data);
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_TRUE(typist_screen_has(load, "GOT X")) << load.out;
    EXPECT_EQ(load.err, "");
}

// A program that reads the matrix itself while the interrupt's scan fills
// the keyboard buffer gets every key: the typist goes on whatever the
// buffer holds.
TEST(HeadlessTypist, AMatrixReaderGetsEveryKeyWithInterruptsOn) {
    ScratchDir data;
    const HeadlessRun r = run_headless(
        {"--warp", "--seconds", "25", "--screen-text", "--type",
         "10 L=0:N=0\n20 POKE 56320,0:K=PEEK(56321):IF K<>255 AND L=255 THEN N=N+1:PRINT \"KEY\";N\n"
         "30 L=K:GOTO 20\nRUN\nABCDEFGHIJKLMNO"},
        data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(typist_screen_has(r, "KEY 15")) << r.out;
    EXPECT_FALSE(typist_screen_has(r, "KEY 16")) << r.out;
    EXPECT_EQ(r.err, "");
}

// Keys the machine never reads are not typed: the run names them, whether
// nothing asks for them or the keyboard scan has stopped.
TEST(HeadlessTypist, KeysTheMachineNeverReadsAreNamed) {
    const struct {
        const char* name;
        const char* text;
        const char* named;
    } cases[] = {
        {"SEI in a loop", "POKE 49152,120:POKE 49153,76:POKE 49154,1:POKE 49155,192:SYS 49152\nAB", "AB"},
        {"a processor jam", "POKE 49152,2:SYS 49152\nAB", "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir data;
        const HeadlessRun r = run_headless({"--warp", "--seconds", "15", "--type", c.text}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("the run ended before --type typed its last 2 characters: " + std::string(c.named) + "\n"),
                  std::string::npos)
            << r.err;
    }
}

// With ROM images and CIA 1's interrupt off, the KERNAL's editor asks for
// keys that nothing scans any more: they are named, not counted as typed.
TEST(HeadlessTypist, KeysLeftUnscannedUnderTheOpenRomsAreNamed) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    vantrel::test::link_open_roms(data);
    const HeadlessRun r = run_headless(
        {"--warp", "--seconds", "8", "--profile", "or", "--type", "POKE 56333,127\nPRINT 1\n"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vantrel-headless: the run ended before --type typed its last 8 characters: PRINT 1\\n\n");
}

// Whatever frame the run ends on, every character is either on the screen
// or named: a key that went down in the last frame and was not read too.
TEST(HeadlessTypist, EveryCharacterIsShownOrNamedWhereverTheRunEnds) {
    const std::string text = "ABCDEF";
    for (int frames = 16; frames < 23; ++frames) {
        SCOPED_TRACE(frames);
        ScratchDir data;
        const HeadlessRun r =
            run_headless({"--warp", "--frames", std::to_string(frames), "--type", text, "--screen-text"}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string shown;
        for (const std::string& line : r.lines) {
            if (!line.empty() && text.rfind(line, 0) == 0) shown = line;
        }
        const std::string prefix = "vantrel-headless: the run ended before --type typed its last ";
        std::string named;
        if (const size_t at = r.err.find(": ", prefix.size()); r.err.rfind(prefix, 0) == 0 && at != std::string::npos)
            named = r.err.substr(at + 2, r.err.size() - at - 3);
        EXPECT_EQ(shown + named, text) << r.out << r.err;
    }
}

// With CIA 1's timer slowed to 40 and 30 interrupts a second, a line typed
// at READY shows each key once.
TEST(HeadlessTypist, EachKeyIsTakenOnceAtSlowInterruptRates) {
    for (const char* latch_high : {"96", "128"}) {
        SCOPED_TRACE(latch_high);
        ScratchDir data;
        const std::string typed = std::string("POKE 56325,") + latch_high +
                                  ":POKE 56324,0\nPRINT \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"\n";
        const HeadlessRun r = run_headless({"--warp", "--seconds", "15", "--type", typed, "--screen-text"}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(typist_screen_has(r, "PRINT \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"")) << r.out;
        EXPECT_TRUE(typist_screen_has(r, "ABCDEFGHIJKLMNOPQRSTUVWXYZ")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A rewind that goes back to before the keys went in has them typed again.
TEST(HeadlessTypist, KeysARewindUndidAreTypedAgain) {
    ScratchDir data;
    const HeadlessRun r = run_headless(
        {"--warp", "--frames", "400", "--rewind-at", "150", "--type", "PRINT 6*7\n", "--screen-text"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(typist_screen_has(r, "PRINT 6*7")) << r.out;
    EXPECT_TRUE(typist_screen_has(r, " 42")) << r.out;
    EXPECT_EQ(r.err, "");
}

namespace {

// The runner with typist_waits.prg given as FILE (it only returns to READY),
// under the built-in KERNAL or the open ROM set, typing `text` for as long as
// `length` says (--seconds or --frames and its count).
// The arguments of such a run, without its pace.
std::vector<std::string> waiting_program_args(const ScratchDir& data, bool open_roms, const std::string& text,
                                              const std::vector<std::string>& length,
                                              const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--type", text, "--screen-text"};
    args.insert(args.end(), length.begin(), length.end());
    args.insert(args.end(), more.begin(), more.end());
    if (open_roms) {
        vantrel::test::link_open_roms(data);
        args.insert(args.end(), {"--profile", "or"});
    }
    const std::string program = data / "waits.prg";
    vantrel::test::write_file(program, vantrel::test::asm_program("typist_waits"));
    args.push_back(program);
    return args;
}

HeadlessRun run_waiting_program_for(const ScratchDir& data, bool open_roms, const std::string& text,
                                    const std::vector<std::string>& length, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = waiting_program_args(data, open_roms, text, length, more);
    args.insert(args.begin(), "--warp");
    return run_headless(args, data);
}

HeadlessRun run_waiting_program(const ScratchDir& data, bool open_roms, const std::string& text, int seconds,
                                const std::vector<std::string>& more = {}) {
    return run_waiting_program_for(data, open_roms, text, {"--seconds", std::to_string(seconds)}, more);
}

// The text the runner names as not typed when the run ends, RETURN as itself;
// empty when it names none.
std::string named_untyped(const HeadlessRun& r) {
    const std::string prefix = "vantrel-headless: the run ended before --type typed its last ";
    const size_t at = r.err.find(": ", prefix.size());
    if (!r.err.starts_with(prefix) || at == std::string::npos) return {};
    std::string named = r.err.substr(at + 2, r.err.find('\n', at) - at - 2);
    for (size_t i = 0; (i = named.find("\\n", i)) != std::string::npos; ++i) named.replace(i, 2, "\n");
    return named;
}

// The built-in KERNAL, then the open ROM set where it is found.
std::vector<bool> rom_sets() {
    if (!std::filesystem::is_directory(vantrel::test::open_rom_folder())) return {false};
    return {false, true};
}

struct WaitCase {
    const char* name;
    const char* text;
    const char* shown;  // a whole line of the screen
};

void expect_each_gets_its_keys(const std::vector<WaitCase>& cases, const std::vector<bool>& sets, int seconds = 10) {
    for (const bool open_roms : sets) {
        for (const WaitCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (open_roms ? ", open ROMs" : ", built-in KERNAL"));
            ScratchDir data;
            const HeadlessRun r = run_waiting_program(data, open_roms, c.text, seconds);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(typist_screen_has(r, c.shown)) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

}  // namespace

// "Press any key" in BASIC: a loop on location 197 or 203 until a key is
// down is a look for a key like any other.
TEST(HeadlessTypist, ABasicLoopOnTheKeyLocationsGetsTheKey) {
    for (const char* location : {"197", "203"}) {
        SCOPED_TRACE(location);
        ScratchDir data;
        const std::string program = std::string("10 IF PEEK(") + location + ")<>64 THEN 10\n20 IF PEEK(" + location +
                                    ")=64 THEN 20\n30 PRINT \"KEY\"\nRUN\nX";
        const HeadlessRun r = run_headless({"--warp", "--seconds", "10", "--type", program, "--screen-text"}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(typist_screen_has(r, "KEY")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Machine code started by a typed SYS that looks for a key itself: at
// location 197, or at one column of the matrix with the system interrupt's
// scan stopped by SEI or by its own interrupt routine.
TEST(HeadlessTypist, MachineCodeLookingAtTheKeyboardItselfGetsTheKey) {
    const std::vector<WaitCase> cases = {
        {"LDA $C5", "SYS49153\nX", "KEY"},
        {"SEI, then one column of the matrix", "SYS49156\n ", "S"},
        {"its own interrupt routine, one column", "SYS49159\n ", "S"},
    };
    expect_each_gets_its_keys(cases, rom_sets());
}

// Under ROM images, GETIN and SCNKEY called by the program are looks for a
// key wherever it calls them: in its own interrupt routine, or in a loop
// with interrupts masked; each key comes once.
TEST(HeadlessTypist, KernalCallsFromTheProgramsOwnInterruptOrMaskedLoopGetTheKeys) {
    REQUIRE_OPEN_ROMS();
    expect_each_gets_its_keys({{"GETIN in its own interrupt routine", "SYS49162\nHELLO", "HELLO"},
                               {"SEI, then SCNKEY and GETIN", "SYS49165\nHELLO Q", "HELLO"}},
                              {true});
}

// A program that reads the matrix once a frame but takes its keys from the
// KERNAL's buffer a few times a second: a key goes down only when the
// buffer has room, so none is dropped.
TEST(HeadlessTypist, ASlowBufferReaderThatAlsoReadsTheMatrixGetsEveryKeyInOrder) {
    const std::vector<WaitCase> alphabet = {
        {"GETIN every 16th frame", "SYS49168\nABCDEFGHIJKLMNOPQRSTUVWXYZ.", "ABCDEFGHIJKLMNOPQRSTUVWXYZ."}};
    expect_each_gets_its_keys(alphabet, rom_sets(), 30);
}

// The screen editor's look at CTRL while a program's output scrolls is no
// look for a key: the line is typed for the program's CHRIN, after it has
// emptied the buffer, not while it prints.
TEST(HeadlessTypist, AScrollingProgramDoesNotAskForTheNextLine) {
    for (const bool open_roms : rom_sets()) {
        SCOPED_TRACE(open_roms ? "open ROMs" : "built-in KERNAL");
        ScratchDir data;
        const HeadlessRun r = run_waiting_program(data, open_roms, "SYS49171\nHELLO\n", 15);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("GOT HELLO"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A program that reads only joystick port 2 never looks for a key, even
// with its own interrupt routine going on into the KERNAL's scan: nothing
// is typed into it and the text is named.
TEST(HeadlessTypist, AJoystickReaderIsNeverAskedForKeys) {
    const std::string named = "vantrel-headless: the run ended before --type typed its last 2 characters: AB\n";
    {
        ScratchDir data;
        const HeadlessRun r = run_headless(
            {"--warp", "--seconds", "10", "--type", "10 POKE 56322,0\n20 WAIT 56320,16,16\nRUN\nAB"}, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, named);
    }
    for (const bool open_roms : rom_sets()) {
        SCOPED_TRACE(open_roms ? "open ROMs" : "built-in KERNAL");
        ScratchDir data;
        const HeadlessRun r = run_waiting_program(data, open_roms, "SYS49174\nAB", 10);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, named);
    }
}

namespace {

// Typed into a program that prints BUSY, waits two seconds reading only the
// jiffy clock, empties the keyboard buffer and reads a line: the line must
// not be typed while it is busy, or its own clear throws it away.
void expect_the_line_after_the_wait(const std::vector<std::pair<const char*, const char*>>& cases, bool open_roms) {
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(std::string(name) + (open_roms ? ", open ROMs" : ", built-in KERNAL"));
        ScratchDir data;
        const HeadlessRun r = run_waiting_program(data, open_roms, text, 10);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("GOT HELLO"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

// The KERNAL's own scan in a hardware interrupt is the system's work
// wherever it runs: with the interrupt flag cleared by the program's own
// routine before it goes on into the KERNAL's, and from a copy of the ROMs
// in the RAM beneath them. Registers the interrupt entry pushes are no
// call of the program's, whatever they hold.
TEST(HeadlessTypist, TheKernalsOwnScanNeverAsksWhereverItRuns) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"its routine lets interrupts in, then goes on into the KERNAL's", "SYS49177\nHELLO\n"},
        {"A and X hold the return address of a JSR GETIN", "SYS49183\nHELLO\n"},
        {"X and Y hold it", "SYS49186\nHELLO\n"},
    };
    for (const bool open_roms : rom_sets()) expect_the_line_after_the_wait(cases, open_roms);
    // The built-in KERNAL runs in the host, never from a copy in RAM.
    REQUIRE_OPEN_ROMS();
    expect_the_line_after_the_wait({{"the ROMs copied to the RAM beneath them", "SYS49180\nHELLO\n"}}, true);
}

// A cartridge's interrupt routine in its own ROM that takes keys with GETIN
// is the program asking, as the same routine in RAM would be.
TEST(HeadlessTypist, ACartridgesOwnGetinCallAsksWhereverItsCodeLies) {
    using namespace vantrel::test;
    for (const bool open_roms : rom_sets()) {
        SCOPED_TRACE(open_roms ? "open ROMs" : "built-in KERNAL");
        ScratchDir data;
        std::vector<std::string> args = {"--warp", "--seconds", "8", "--type", "HELLO", "--screen-text"};
        if (open_roms) {
            link_open_roms(data);
            args.insert(args.end(), {"--profile", "or"});
        }
        write_file(data / "echo.crt", crt_image({}, {{asm_program("cart_irq_getin")}}));
        args.push_back(data / "echo.crt");
        const HeadlessRun r = run_headless(args, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(typist_screen_has(r, "HELLO")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Wherever a rewind puts the machine back to, before, inside or after the
// line's typing, the program gets the line whole when it asks for it again.
TEST(HeadlessTypist, ALineARewindUndidReachesTheProgramWhole) {
    for (const bool open_roms : rom_sets()) {
        for (const char* frame : {"150", "250", "310", "390", "420"}) {
            SCOPED_TRACE(std::string(open_roms ? "open ROMs" : "built-in KERNAL") + ", rewind at " + frame);
            ScratchDir data;
            const HeadlessRun r =
                run_waiting_program(data, open_roms, "SYS49171\nHELLO\n", 20, {"--rewind-at", frame});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(typist_screen_has(r, "GOT HELLO")) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

// A run that ends while a rewind still steps back shows what the machine it
// put back holds of the line, and names the rest: the text typed after the
// point on the machine is taken back until the rewind ends and it is typed
// again. The rewind starts just after the program printed GOT HELLO (the ROM
// sets type at their own pace) and takes 25 frames to step back its points.
TEST(HeadlessTypist, ARunEndingWhileARewindStepsBackShowsOrNamesTheLine) {
    const std::string text = "SYS49177\nHELLO\n";
    for (const bool open_roms : rom_sets()) {
        const int rewind_at = open_roms ? 230 : 340;
        for (int frames = rewind_at + 1; frames <= rewind_at + 25; ++frames) {
            SCOPED_TRACE(std::string(open_roms ? "open ROMs" : "built-in KERNAL") + ", ending at " +
                         std::to_string(frames));
            ScratchDir data;
            const HeadlessRun r = run_waiting_program_for(data, open_roms, text, {"--frames", std::to_string(frames)},
                                                          {"--rewind-at", std::to_string(rewind_at)});
            ASSERT_EQ(r.status, 0) << r.err;
            if (typist_screen_has(r, "GOT HELLO")) {
                EXPECT_EQ(r.err, "");
                continue;
            }
            const std::string named = named_untyped(r);
            if (named.empty() || !text.ends_with(named)) {
                ADD_FAILURE() << "the line is neither shown nor named:\n" << r.out << r.err;
                continue;
            }
            // The machine holds the text before what is named: the line it
            // stops in shows as far as that.
            const std::string held = text.substr(0, text.size() - named.size());
            const std::string typing = held.substr(held.rfind('\n') + 1);
            if (typing.empty()) continue;
            std::string last;
            for (const std::string& line : r.lines) {
                if (!line.empty()) last = line;
            }
            EXPECT_EQ(last, typing) << r.out << r.err;
        }
    }
}

// A program that calls SCNKEY itself, masked so that no interrupt's scan
// moves the column select between its own select and read, gets each key
// once whenever it starts.
TEST(HeadlessTypist, AProgramScanningTheKeyboardItselfGetsEachKeyOnce) {
    for (const bool open_roms : rom_sets()) {
        for (const char* entry : {"49189", "49192"}) {
            for (int delay = 0; delay < 12; ++delay) {
                SCOPED_TRACE(std::string(open_roms ? "open ROMs" : "built-in KERNAL") + ", SYS" + entry + ", delay " +
                             std::to_string(delay));
                ScratchDir data;
                const HeadlessRun r = run_waiting_program(
                    data, open_roms, "POKE251," + std::to_string(delay) + ":SYS" + entry + "\nABCDEFGHIJKLMNOP Q", 8);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(typist_screen_has(r, "ABCDEFGHIJKLMNOP")) << r.out;
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

// A CHRIN the program's own interrupt routine calls, with later interrupts
// let in, asks for its line for as long as it waits, over many frames, and
// reached straight or through the program's own jump or CHRIN's vector.
TEST(HeadlessTypist, ChrinInTheProgramsInterruptGetsEveryLineHoweverItIsReached) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"JSR $FFCF", "SYS49195\nHELLO\nWORLD\n"},
        {"JSR $FFCF after a second's wait", "SYS49198\nHELLO\nWORLD\n"},
        {"its own JMP $FFCF", "SYS49201\nHELLO\nWORLD\n"},
        {"JMP ($0324)", "SYS49204\nHELLO\nWORLD\n"},
    };
    for (const bool open_roms : rom_sets()) {
        for (const auto& [name, text] : cases) {
            SCOPED_TRACE(std::string(name) + (open_roms ? ", open ROMs" : ", built-in KERNAL"));
            ScratchDir data;
            const HeadlessRun r = run_waiting_program(data, open_roms, text, 10);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(typist_screen_has(r, "GOT HELLO")) << r.out;
            EXPECT_TRUE(typist_screen_has(r, "GOT WORLD")) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

// GETIN and SCNKEY the program's interrupt routine reaches through its own
// JMP or GETIN's vector ask for keys as a JSR to them does: the keys come
// while the routine takes them, not later at READY.
TEST(HeadlessTypist, GetinAndScnkeyReachedThroughTheProgramsOwnJumpGetTheKeys) {
    expect_each_gets_its_keys({{"GETIN through its own JMP $FFE4", "SYS49207\nHELLO Q", "HELLO"},
                               {"GETIN through JMP ($032A)", "SYS49210\nHELLO Q", "HELLO"},
                               {"SCNKEY through its own JMP $FF9F", "SYS49213\nHELLO", "GOT HELLO"},
                               {"SCNKEY with JSR $FF9F", "SYS49216\nHELLO", "GOT HELLO"}},
                              rom_sets());
}

// UDTIM's look at STOP, called by the program's own interrupt routine
// straight or through its own jump, is the system's work: the line waits
// for the program's CHRIN.
TEST(HeadlessTypist, UdtimFromTheProgramsInterruptNeverAsks) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"JSR $FFEA", "SYS49219\nHELLO\n"},
        {"its own JMP $FFEA", "SYS49222\nHELLO\n"},
    };
    for (const bool open_roms : rom_sets()) expect_the_line_after_the_wait(cases, open_roms);
}

namespace {

// The runner paced by a clock that is a second later at every read: every
// call owes two frames or more and runs two wherever the runner lets it, as
// after a host tick that came late.
HeadlessRun run_two_frames_a_call(const std::vector<std::string>& args, const ScratchDir& data) {
    vantrel::test::ManualClock clock;
    clock.step_per_read_ns = 1'000'000'000;
    return run_headless(args, data, [&](const vantrel::headless::Options& options) {
        vantrel::apple::PlatformOptions platform;
        platform.data_dir = options.data_dir;
        platform.rom_profile = options.rom_profile;
        platform.clock = &clock;
        return std::unique_ptr<vantrel::apple::IPlatformCore>(
            std::make_unique<vantrel::apple::ApplePlatformCore>(std::move(platform)));
    });
}

}  // namespace

// A paced run whose calls run two frames types as a warp run does, over a
// rewind too, though the rewind's last step may share a call with the
// machine's first frame from its point: the line the rewind took back comes
// again in order and once. The rewinds begin while HELLO is typed and go
// back into the typing of the SYS line, so that its first frame would see a
// key of HELLO down, or none where a key of the line was down.
TEST(HeadlessTypist, APacedRewindTypesTheTextAgainInOrderAndOnce) {
    const std::string text = "SYS49177\nHELLO\n";
    for (const bool open_roms : rom_sets()) {
        for (const int rewind_at : open_roms ? std::vector<int>{212, 233} : std::vector<int>{348, 368}) {
            SCOPED_TRACE(std::string(open_roms ? "open ROMs" : "built-in KERNAL") + ", rewind at " +
                         std::to_string(rewind_at));
            const std::vector<std::string> length = {"--frames", std::to_string(rewind_at + 250)};
            const std::vector<std::string> more = {"--ntsc", "--rewind-at", std::to_string(rewind_at)};
            ScratchDir paced_data;
            const HeadlessRun paced =
                run_two_frames_a_call(waiting_program_args(paced_data, open_roms, text, length, more), paced_data);
            ASSERT_EQ(paced.status, 0) << paced.err;
            EXPECT_TRUE(typist_screen_has(paced, "SYS49177")) << paced.out;
            EXPECT_TRUE(typist_screen_has(paced, "GOT HELLO")) << paced.out;
            EXPECT_EQ(paced.err, "");
            ScratchDir warp_data;
            const HeadlessRun warp = run_waiting_program_for(warp_data, open_roms, text, length, more);
            EXPECT_EQ(paced.out, warp.out);
        }
    }
}

// Wherever a paced run whose calls run two frames ends after a rewind, it
// ends as a warp run does: the frames of the rewind's steps are none of the
// machine's own, and the typing from its point keeps the warp run's time.
// The rewind goes back to the first keys of a line typed at READY.
TEST(HeadlessTypist, APacedRunEndsAsAWarpRunWhereverItEndsAfterARewind) {
    for (const bool open_roms : rom_sets()) {
        for (int frames = 176; frames < 182; ++frames) {
            SCOPED_TRACE(std::string(open_roms ? "open ROMs" : "built-in KERNAL") + ", ending at " +
                         std::to_string(frames));
            std::vector<std::string> args = {"--ntsc", "--frames", std::to_string(frames), "--rewind-at", "150",
                                             "--type", "PRINT 6*7\n", "--screen-text"};
            if (open_roms) args.insert(args.end(), {"--profile", "or"});
            ScratchDir paced_data;
            ScratchDir warp_data;
            if (open_roms) {
                vantrel::test::link_open_roms(paced_data);
                vantrel::test::link_open_roms(warp_data);
            }
            const HeadlessRun paced = run_two_frames_a_call(args, paced_data);
            args.push_back("--warp");
            const HeadlessRun warp = run_headless(args, warp_data);
            ASSERT_EQ(paced.status, 0) << paced.err;
            EXPECT_EQ(paced.out, warp.out);
            EXPECT_EQ(paced.err, warp.err);
        }
    }
}
