// BASIC programs the app places and starts itself (a program file, a disk's
// or a tapecart's program) start as the machine's LOAD leaves them: every
// line's link made anew from the start of BASIC, whatever links the file was
// saved with (cross tools store placeholders such as $0101), and a
// machine-code program behind a SYS line touched no further than that.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "tests/app/machine_screen.h"
#include "tests/support/disk_builder.h"
#include "tests/support/media_images.h"
#include "tests/support/paths.h"

using vantrel::test::MachineScreen;

namespace {

constexpr uint16_t kBasicStart = 0x0801;
// Where the code below the SYS line marks that it ran.
constexpr uint16_t kCodeMark = 0xC000;

// 10 PRINT"HELLO" at $0801, its link as stored; $080E is the right one.
std::vector<uint8_t> hello_file(uint16_t link) {
    return {0x01, 0x08, uint8_t(link), uint8_t(link >> 8), 0x0A, 0x00, 0x99, '"', 'H', 'E', 'L', 'L', 'O', '"',
            0x00, 0x00, 0x00};
}

// 10 SYS2061 at $0801, its link as stored ($080B is right), the end of the
// text, then code at $080D: LDA #$2A, STA $C000, RTS, and bytes that a
// relink going on past the end of the text would take for lines.
std::vector<uint8_t> sys_file(uint16_t link) {
    return {0x01, 0x08, uint8_t(link), uint8_t(link >> 8), 0x0A, 0x00, 0x9E, '2', '0', '6', '1', 0x00, 0x00, 0x00,
            0xA9, 0x2A, 0x8D, 0x00, 0xC0, 0x60, 0x01, 0x01, 0x0A, 0x00, 0x00, 0xFF, 0x00};
}

// The file's bytes as LOAD leaves them: the SYS line's link made anew,
// nothing behind the end of its text changed.
std::vector<uint8_t> sys_as_loaded() {
    const std::vector<uint8_t> file = sys_file(0x080B);
    return {file.begin() + 2, file.end()};
}

struct BasicCase {
    const char* name;
    std::vector<uint8_t> file;
    bool machine_code;
};

const std::vector<BasicCase>& cases() {
    static const std::vector<BasicCase> all = {
        {"good.prg", hello_file(0x080E), false}, {"off.prg", hello_file(0x080F), false},
        {"ph.prg", hello_file(0x0101), false},   {"sys.prg", sys_file(0x080B), true},
        {"sysph.prg", sys_file(0x0101), true},
    };
    return all;
}

std::vector<uint8_t> basic_bytes(MachineScreen& m, size_t count) {
    const Memory& memory = *m.core->machine()->memory;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(memory.read_byte_no_io(uint16_t(kBasicStart + i)));
    return bytes;
}

// Opens the file and lets the machine run about four seconds.
void open_and_wait(MachineScreen& m, const std::string& path) {
    m.core->machine()->memory->write_byte_no_io(kCodeMark, 0);
    m.screen->loadFile(path, false);
    for (int i = 0; i < 200; ++i) m.tick();
}

void expect_started(MachineScreen& m, const BasicCase& c) {
    Memory& memory = *m.core->machine()->memory;
    if (c.machine_code) {
        EXPECT_EQ(memory.read_byte_no_io(kCodeMark), 0x2A) << m.bridge->getScreenText();
        EXPECT_EQ(basic_bytes(m, sys_as_loaded().size()), sys_as_loaded());
        return;
    }
    EXPECT_NE(m.bridge->getScreenText().find("HELLO\n"), std::string::npos) << m.bridge->getScreenText();
    EXPECT_EQ(memory.read_word_no_io(kBasicStart), 0x080E);
}

std::function<void(const vantrel::test::ScratchDir&)> rom_set(bool open_roms) {
    return open_roms ? vantrel::test::link_open_roms : nullptr;
}

enum class Before { ready, running, restored };

// At READY; while a program runs (the app power cycles the machine to start
// another); in the session of a program that ran, restored at the next start.
std::unique_ptr<MachineScreen> machine_before(Before before, bool open_roms) {
    const auto roms = rom_set(open_roms);
    auto m = std::make_unique<MachineScreen>(std::vector<uint8_t>{}, std::map<std::string, std::vector<uint8_t>>{},
                                             vantrel::app::MemoryPreferences{}, std::string{}, roms);
    m->port->setAutoWarpEnabled(false);
    EXPECT_TRUE(m->tick_until("READY.", 300)) << m->bridge->getScreenText();
    if (before == Before::ready) return m;
    m->port->typeString("10 GOTO 10\nRUN\n");
    for (int i = 0; i < 100; ++i) m->tick();
    EXPECT_FALSE(m->port->basicWaitsAtReady()) << m->bridge->getScreenText();
    if (before == Before::running) return m;
    const std::vector<uint8_t> state = m->exit_app();
    EXPECT_FALSE(state.empty());
    // One at a time: each points the state folder at its own.
    m.reset();
    m = std::make_unique<MachineScreen>(state, std::map<std::string, std::vector<uint8_t>>{},
                                        vantrel::app::MemoryPreferences{}, std::string{}, roms);
    m->port->setAutoWarpEnabled(false);
    for (int i = 0; i < 50; ++i) m->tick();
    EXPECT_FALSE(m->port->basicWaitsAtReady()) << m->bridge->getScreenText();
    return m;
}

}  // namespace

// A program file opened at READY, while a program runs, or in a restored
// session: the same start each time.
TEST(AppBasicStart, AProgramOpenedStartsWithItsLinesMadeAnew) {
    for (const bool open_roms : {false, true}) {
        SCOPED_TRACE(open_roms ? "open ROM set" : "built-in KERNAL");
        if (open_roms) {
            REQUIRE_OPEN_ROMS();
        }
        for (const Before before : {Before::ready, Before::running, Before::restored}) {
            SCOPED_TRACE(before == Before::ready ? "opened at READY"
                         : before == Before::running ? "opened while a program runs"
                                                     : "opened in a restored session");
            for (const BasicCase& c : cases()) {
                SCOPED_TRACE(c.name);
                const std::unique_ptr<MachineScreen> m = machine_before(before, open_roms);
                const std::string path = m->data / c.name;
                vantrel::test::write_file(path, c.file);
                open_and_wait(*m, path);
                expect_started(*m, c);
            }
        }
    }
}

// A disk opened starts its first program (without a drive ROM drive 8 is
// the software drive, and the loader places the program from the image); a
// tapecart image its boot program. Neither goes through the KERNAL's LOAD.
TEST(AppBasicStart, AnImagesProgramStartsWithItsLinesMadeAnew) {
    for (const bool open_roms : {false, true}) {
        SCOPED_TRACE(open_roms ? "open ROM set" : "built-in KERNAL");
        if (open_roms) {
            REQUIRE_OPEN_ROMS();
        }
        for (const bool disk : {true, false}) {
            for (const BasicCase& c : cases()) {
                SCOPED_TRACE(std::string(c.name) + (disk ? " on a disk" : " on a tapecart"));
                const std::unique_ptr<MachineScreen> m = machine_before(Before::ready, open_roms);
                ASSERT_FALSE(m->port->isDriveOnForDevice(8));
                std::string path;
                if (disk) {
                    path = vantrel::test::write_disk(m->data / "disk.d64", "DISK", {{"PROGRAM", c.file}});
                } else {
                    vantrel::test::TcrtHeader header;
                    header.data_length = uint16_t(c.file.size());
                    path = m->data / "boot.tcrt";
                    vantrel::test::write_file(path, vantrel::test::tcrt_image(header, c.file));
                }
                open_and_wait(*m, path);
                expect_started(*m, c);
            }
        }
    }
}

// Files holding a line with no text run as the ROM set's own LOAD leaves
// them: the built-in BASIC runs what the stock LOAD's links make of them,
// and on the open ROM set the lines are linked as its LOAD links them.
TEST(AppBasicStart, AProgramWithALineWithNoTextRunsAsAfterTheRomSetsLoad) {
    const std::vector<uint8_t> mid = vantrel::test::no_text_middle_file();
    const std::vector<uint8_t> no_text = vantrel::test::no_text_first_file();
    for (const bool open_roms : {false, true}) {
        SCOPED_TRACE(open_roms ? "open ROM set" : "built-in KERNAL");
        if (open_roms) {
            REQUIRE_OPEN_ROMS();
        }
        struct Case {
            const char* name;
            const std::vector<uint8_t>& file;
            const char* printed;
        };
        for (const Case& c : {Case{"mid.prg", mid, "\nA\n"}, Case{"nt.prg", no_text, "\nNOTEXT\n"}}) {
            if (!open_roms && &c.file == &no_text) continue;
            SCOPED_TRACE(c.name);
            const std::unique_ptr<MachineScreen> m = machine_before(Before::ready, open_roms);
            const std::string path = m->data / c.name;
            vantrel::test::write_file(path, c.file);
            open_and_wait(*m, path);
            EXPECT_NE(m->bridge->getScreenText().find(c.printed), std::string::npos) << m->bridge->getScreenText();
        }
    }
}

// A file without the zero link behind its last line, opened at READY, while
// a program runs (the app switches the machine off and on first), in a
// restored session, or started afresh: it lies over RAM as power-on leaves
// it, zero behind it, so it runs as after power-on and LOAD.
TEST(AppBasicStart, AFileWithoutItsEndLinkRunsAsAfterPowerOnAndLoad) {
    const std::vector<uint8_t> noend = vantrel::test::basic_lines_file({{10, "PRINT\"X\""}, {20, "PRINT\"Y\""}}, false);
    for (const Before before : {Before::ready, Before::running, Before::restored}) {
        for (const bool afresh : {false, true}) {
            SCOPED_TRACE(std::string(before == Before::ready     ? "at READY"
                                     : before == Before::running ? "while a program runs"
                                                                 : "in a restored session") +
                         (afresh ? ", started afresh" : ", opened"));
            const std::unique_ptr<MachineScreen> m = machine_before(before, false);
            const std::string path = m->data / "noend.prg";
            vantrel::test::write_file(path, noend);
            if (afresh) {
                m->screen->startFileAtLaunch(path);
            } else {
                m->screen->loadFile(path, false);
            }
            EXPECT_TRUE(m->tick_until("\nX\nY\n\nREADY.", 300)) << m->bridge->getScreenText();
        }
    }
}
