// Tapecart images opened in the app, over the real machine, with boot
// programs that write their own flash through the command mode
// (tests/asm/tapecart_client.s and its script): every image opened starts,
// whatever ran before, and an image back with the changes its file could not
// take boots the program those changes hold. A program the loader started
// directly (a tapecart's boot program, a BIN file's) still has the machine
// in a state saved while it ran: a file opened after that state is loaded
// starts after a power cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/drive/tapecart.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "tests/app/machine_screen.h"
#include "tests/support/disk_builder.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/media_images.h"
#include "tests/support/paths.h"

using vantrel::test::MachineScreen;

namespace {

constexpr uint32_t kMarkAt = 0x1000;
constexpr size_t kFlashSize = 0x2000;
// The client's script follows its code at $C800, so at this flash offset
// (the load address comes first).
constexpr uint32_t kScriptAt = 2 + 0x800;

// Command $12: `text` written to the flash at `offset`; one reply byte.
std::vector<uint8_t> write_step(uint32_t offset, const std::string& text) {
    std::vector<uint8_t> step = {uint8_t(6 + text.size()), 0x12, uint8_t(offset), uint8_t(offset >> 8),
                                 uint8_t(offset >> 16), uint8_t(text.size()), 0x00};
    step.insert(step.end(), text.begin(), text.end());
    step.push_back(1);
    return step;
}

// An image whose boot program, the client at $C000, works through `steps`.
std::vector<uint8_t> client_image(const std::vector<std::vector<uint8_t>>& steps) {
    std::vector<uint8_t> flash = {0x00, 0xC0};
    const std::vector<uint8_t> client = vantrel::test::asm_program("tapecart_client");
    flash.insert(flash.end(), client.begin(), client.end());
    flash.resize(kScriptAt, 0x00);
    for (const std::vector<uint8_t>& step : steps) flash.insert(flash.end(), step.begin(), step.end());
    flash.push_back(0xFF);
    vantrel::test::TcrtHeader header;
    header.data_length = uint16_t(flash.size());
    flash.resize(kFlashSize, 0xFF);
    return vantrel::test::tcrt_image(header, flash);
}

// What the image's file holds at the mark.
std::string mark_in_file(const std::string& path) {
    Tapecart image;
    if (!image.load_tcrt(path, nullptr)) return "(unreadable)";
    return std::string(image.flash.begin() + kMarkAt, image.flash.begin() + kMarkAt + 3);
}

void ready_for_images(MachineScreen& m) {
    m.port->setAutoWarpEnabled(false);
    ASSERT_TRUE(m.tick_until("READY.", 300)) << m.bridge->getScreenText();
}

// Ticks until the file holds `mark` (its program wrote it and the write-back
// came), at most about 20 seconds of the machine.
bool file_gets(MachineScreen& m, const std::string& path, const std::string& mark) {
    for (int i = 0; i < 1000; ++i) {
        if (mark_in_file(path) == mark) return true;
        m.tick();
    }
    return mark_in_file(path) == mark;
}

// At $C000: "@" at the top left, then a loop with interrupts off. The open
// ROM set's READY. and cursor stay on the screen below.
const std::vector<uint8_t> kAtLoop = {0x78, 0xA9, 0x00, 0x8D, 0x00, 0x04, 0x4C, 0x06, 0xC0};

std::vector<uint8_t> at_loop_tapecart() {
    std::vector<uint8_t> flash = {0x00, 0xC0};
    flash.insert(flash.end(), kAtLoop.begin(), kAtLoop.end());
    vantrel::test::TcrtHeader header;
    header.data_length = uint16_t(flash.size());
    flash.resize(kFlashSize, 0xFF);
    return vantrel::test::tcrt_image(header, flash);
}

// A BIN file is 8 KB for $C000, started there.
std::vector<uint8_t> at_loop_bin() {
    std::vector<uint8_t> bin = kAtLoop;
    bin.resize(0x2000, 0xEA);
    return bin;
}

bool at_loop_runs(MachineScreen& m) { return m.bridge->getScreenText().substr(0, 1) == "@"; }

// hello.prg opened: started after a power cycle, not typed into the loop.
void expect_hello_starts(MachineScreen& m) {
    for (int i = 0; i < 200; ++i) m.tick();  // 4 s, as the user waits
    ASSERT_TRUE(at_loop_runs(m)) << m.bridge->getScreenText();
    const std::string hello = m.data / "hello.prg";
    vantrel::test::write_file(hello, vantrel::test::basic_program_file("PRINT \"HELLO\""));
    vantrel::test::UiLogCapture log;
    m.screen->loadFile(hello, false);
    EXPECT_TRUE(m.tick_until("HELLO", 1000)) << m.bridge->getScreenText();
    EXPECT_TRUE(std::find(log.lines.begin(), log.lines.end(), "[Emulator] Power cycle to start hello.prg") !=
                log.lines.end())
        << "typed into the loop";
}

}  // namespace

// The image before ends in a loop with interrupts off, which the app must
// not take for BASIC waiting at READY; and an open comes at any cycle of an
// instruction, at READY or in that loop: each run forces another.
TEST(AppTapecart, AnImageStartsWhenOpenedAtReadyOrAfterAnother) {
    const std::vector<uint8_t> image = client_image({write_step(kMarkAt, "XYZ")});
    for (const bool open_roms : {false, true}) {
        SCOPED_TRACE(open_roms ? "open ROM set" : "built-in KERNAL");
        if (open_roms) {
            REQUIRE_OPEN_ROMS();
        }
        for (const int frames : {20, 50}) {
            for (int cycles = 1; cycles <= 3; ++cycles) {
                SCOPED_TRACE(std::to_string(frames) + " frames after READY, " + std::to_string(cycles) +
                             " cycles into an instruction");
                MachineScreen m({}, {}, {}, {}, open_roms ? vantrel::test::link_open_roms : nullptr);
                if (open_roms) {
                    ASSERT_EQ(m.port->currentRomProfileCode(), "OR");
                }
                ready_for_images(m);
                for (int i = 0; i < frames; ++i) m.tick();
                for (const std::string name : {"writer.tcrt", "other.tcrt"}) {
                    SCOPED_TRACE(name);
                    const std::string path = m.data / name;
                    vantrel::test::write_file(path, image);
                    MasterClock& clock = *m.core->machine()->master_clock;
                    ASSERT_TRUE(clock.run_to_instruction_boundary(100));
                    for (int i = 0; i < cycles; ++i) clock.step();
                    vantrel::test::UiLogCapture log;
                    m.screen->loadFile(path, false);
                    EXPECT_TRUE(file_gets(m, path, "XYZ")) << m.bridge->getScreenText();
                    const bool power_cycled = std::find(log.lines.begin(), log.lines.end(),
                                                        "[Emulator] Power cycle to start " + name) != log.lines.end();
                    EXPECT_EQ(power_cycled, name == "other.tcrt") << "the image before has the machine";
                }
            }
        }
    }
}

// The boot program rewrites its own script in the flash: its first start
// writes XYZ at the mark, every later one QRS.
TEST(AppTapecart, AnImageBackWithHeldChangesBootsTheProgramTheyHold) {
    constexpr uint32_t kFirstText = kScriptAt + 7;  // the first step's data
    const std::vector<uint8_t> writer =
        client_image({write_step(kMarkAt, "XYZ"), write_step(kFirstText, "QRS")});
    MachineScreen m;
    ready_for_images(m);
    const std::string path = m.data / "writer.tcrt";
    const std::string other = m.data / "other.tcrt";
    vantrel::test::write_file(path, writer);
    vantrel::test::write_file(other, client_image({}));
    const std::string said = "Changes to the tapecart not written to writer.tcrt: File too large";
    Tapecart& tapecart = *m.core->machine()->tapecart;
    const auto mark = [&tapecart] {
        return std::string(tapecart.flash.begin() + kMarkAt, tapecart.flash.begin() + kMarkAt + 3);
    };
    {
        vantrel::test::FileSizeLimit full(4096);
        m.screen->loadFile(path, false);
        for (int i = 0; i < 1000 && m.screen->transientStatusCenterMessage != said; ++i) m.tick();
        ASSERT_EQ(m.screen->transientStatusCenterMessage, said);
        ASSERT_EQ(mark(), "XYZ");
        // Taken out for another image and back: its changes come with it.
        m.screen->loadFile(other, false);
        for (int i = 0; i < 300 && tapecart.image_path != other; ++i) m.tick();
        m.screen->loadFile(path, false);
        for (int i = 0; i < 300 && tapecart.image_path != path; ++i) m.tick();
        ASSERT_EQ(tapecart.image_path, path);
        ASSERT_TRUE(tapecart.flash_changed);
        for (int i = 0; i < 300 && mark() != "QRS"; ++i) m.tick();
        EXPECT_EQ(mark(), "QRS");
    }
    m.bridge->shutdown();  // at quit there is room
    EXPECT_EQ(mark_in_file(path), "QRS");
}

// A state saved while a directly started program runs, loaded at the next
// start or by Load Last State after a power cycle took the program away:
// the program has the machine again, whatever the screen still shows.
TEST(AppTapecart, AFileOpenedAfterAStateOfADirectStartStartsAfterAPowerCycle) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } programs[] = {{"loop.tcrt", at_loop_tapecart()}, {"loop.bin", at_loop_bin()}};
    for (const bool open_roms : {false, true}) {
        SCOPED_TRACE(open_roms ? "open ROM set" : "built-in KERNAL");
        if (open_roms) {
            REQUIRE_OPEN_ROMS();
        }
        const auto roms = open_roms ? vantrel::test::link_open_roms : nullptr;
        for (const auto& program : programs) {
            SCOPED_TRACE(program.name);
            for (const bool restart : {true, false}) {
                SCOPED_TRACE(restart ? "restored at the next start" : "Load Last State");
                MachineScreen m({}, {}, {}, {}, roms);
                ready_for_images(m);
                const std::string path = m.data / program.name;
                vantrel::test::write_file(path, program.bytes);
                m.screen->loadFile(path, false);
                for (int i = 0; i < 50 && !at_loop_runs(m); ++i) m.tick();
                ASSERT_TRUE(at_loop_runs(m)) << m.bridge->getScreenText();
                if (restart) {
                    for (int i = 0; i < 200; ++i) m.tick();
                    const std::vector<uint8_t> state = m.exit_app();
                    ASSERT_FALSE(state.empty());
                    MachineScreen again(state, {}, {}, {}, roms);
                    again.port->setAutoWarpEnabled(false);
                    expect_hello_starts(again);
                    continue;
                }
                m.screen->saveStateTapped();
                m.screen->resumeEmulation(true);
                expect_hello_starts(m);
                m.screen->loadLastStateTapped();
                m.screen->resumeEmulation(true);
                expect_hello_starts(m);
            }
        }
    }
}
