/*
 * Tests Loader's TAP handling on a machine built by the MachineTest fixture. attach_tap parses a
 * .tap file into the datasette's pulse list and inserts it, waiting for PLAY. load_tap decodes the
 * pulses: a program it can read is placed in RAM, with BASIC's pointers set, RUN or SYS typed into
 * the keyboard buffer and the tape taken out. A tape it cannot read is inserted instead, with
 * LOAD"",1 typed and the autostart armed according to the KERNAL profile. Detaching and a machine
 * reset both take the tape out again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cpu/cpu.h"
#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "machine/machine_fixture.h"
#include "support/tape_builder.h"

namespace {

using vantrel::test::KernalTapeBuilder;
using vantrel::test::tap_file_bytes;
using vantrel::test::tap_v1_data;
using vantrel::test::write_file;

class TapeLoader : public machine_test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m = make();
        loader = m->loader;
        deck = m->datasette.get();
        ram = m->memory->ram();
        // Empties the keyboard buffer count, so keyboard() shows only what the loader types.
        ram[0xC6] = 0;
    }

    std::string tap(const std::string& name, const std::vector<uint8_t>& file) {
        const std::string path = files_.file(name);
        write_file(path, file);
        return path;
    }
    std::string tap_of(const std::string& name, const std::vector<uint32_t>& pulses) {
        return tap(name, tap_file_bytes(tap_v1_data(pulses)));
    }
    // Reads as many characters from the buffer at 0x0277 as the count at 0xC6 holds.
    std::string keyboard() const { return std::string(reinterpret_cast<const char*>(ram + 0x0277), ram[0xC6]); }
    // A little-endian 16-bit word from RAM.
    uint16_t word(uint16_t at) const { return uint16_t(ram[at] | ram[at + 1] << 8); }

    std::unique_ptr<C64> m;
    Loader* loader = nullptr;
    Datasette* deck = nullptr;
    uint8_t* ram = nullptr;
    vantrel::test::TempDir files_;
};

// A bootstrap of a few bytes followed by a long stretch of turbo data.
std::vector<uint32_t> turbo_tape() {
    KernalTapeBuilder b;
    b.program(0x033C, {0xA9, 0x01, 0x60});
    // Places 25,000 pulses after the short program. That is more than the 20,001 the bootstrap
    // rule counts, so the program reads as a bootstrap only and the tape is inserted rather than
    // placed.
    b.pulses.insert(b.pulses.end(), 25000, 240);
    return b.pulses;
}

TEST_F(TapeLoader, TapFilesBecomePulseLists) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool ok;
        std::vector<uint32_t> pulses;
    };
    std::vector<uint8_t> short_data = tap_file_bytes({0x10, 0x20, 0x30});
    // Drops the last data byte, so the length in the header exceeds the data the file holds.
    short_data.pop_back();
    std::vector<uint8_t> bad_signature = tap_file_bytes({0x10});
    bad_signature[0] = 'D';
    std::vector<uint8_t> header_cut = tap_file_bytes({});
    header_cut.pop_back();
    // In version 1, a zero byte is followed by a three-byte little-endian length. For example, 00
    // 10 00 gives 0x001000 = 4096. A zero length is skipped, and a length cut short by the end of
    // the file is dropped.
    const Case cases[] = {
        {"v0 skips zero bytes", tap_file_bytes({0x10, 0x00, 0x20}, 0), true, {0x80, 0x100}},
        {"v1 long pulse", tap_file_bytes({0x10, 0x00, 0x00, 0x10, 0x00}, 1), true, {0x80, 4096}},
        {"v1 zero count skipped", tap_file_bytes({0x00, 0x00, 0x00, 0x00, 0x20}, 1), true, {0x100}},
        {"v1 cut long pulse", tap_file_bytes({0x10, 0x00, 0x01, 0x02}, 1), true, {0x80}},
        {"no pulses", tap_file_bytes({0x00, 0x00, 0x00, 0x00}, 1), false, {}},
        {"signature", bad_signature, false, {}},
        {"version 2", tap_file_bytes({0x10}, 2), false, {}},
        {"platform 1", tap_file_bytes({0x10}, 1, 1), false, {}},
        {"header cut", header_cut, false, {}},
        {"data beyond the file", short_data, false, {}},
    };
    for (const Case& c : cases) {
        // Detaches first, so that one case's mount cannot leak into the next case's expectations.
        loader->detach_tap();
        const std::string path = tap("case.tap", c.file);
        EXPECT_EQ(loader->attach_tap(path), c.ok) << c.what;
        EXPECT_EQ(deck->pulses, c.pulses) << c.what;
        EXPECT_EQ(loader->tape_mounted, c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(loader->tape_path, path);
        // Inserted and waiting for PLAY; nothing typed, nothing armed.
        EXPECT_TRUE(deck->keys_honoured);
        EXPECT_FALSE(deck->play_key);
        // A mounted tape sets the click volume to 80; detaching returns it to 75.
        EXPECT_EQ(m->audio.tape_sound.click_volume, 80);
        EXPECT_EQ(ram[0xC6], 0);
        EXPECT_FALSE(loader->tape_autostart.armed);
    }
    // A file announcing 4 GB of data is refused without reading it.
    std::vector<uint8_t> forged = tap_file_bytes({0x10});
    // Bytes 16 to 19 hold the data length, here set to 0xFFFFFFFF.
    forged[16] = forged[17] = forged[18] = forged[19] = 0xFF;
    EXPECT_FALSE(loader->attach_tap(tap("forged.tap", forged)));
    EXPECT_FALSE(loader->load_tap(tap("forged.tap", forged)));
}

TEST_F(TapeLoader, AnEmptyTapIsABlankTapeToAttachAndNothingToLoad) {
    std::string label;
    loader->hooks.tape_attached = [&](const std::string& l) { label = l; };
    // A file with no pulses can be attached as a blank, writable tape, but there is nothing to
    // load from it.
    const std::string path = tap("blank.tap", tap_file_bytes({}, 7, 3));  // layout bytes do not matter
    EXPECT_FALSE(loader->load_tap(path));
    EXPECT_TRUE(label.empty());
    ASSERT_TRUE(loader->attach_tap(path));
    EXPECT_EQ(label, "BLANK");
    EXPECT_TRUE(deck->tape_loaded && deck->blank && deck->writable && deck->keys_honoured);
    EXPECT_TRUE(loader->tape_mounted);
}

TEST_F(TapeLoader, BasicProgramIsPlacedAndRun) {
    // Another tape is mounted first, to show that a successful load takes it out.
    ASSERT_TRUE(loader->attach_tap(tap_of("other.tap", {400, 500})));
    const std::vector<uint8_t> program = vantrel::test::basic_print_program("1000+42");
    KernalTapeBuilder b;
    b.program(0x0801, program);
    ASSERT_TRUE(loader->load_tap(tap_of("prog.tap", b.pulses)));

    EXPECT_TRUE(std::equal(program.begin(), program.end(), ram + 0x0801));
    const uint16_t end = uint16_t(0x0801 + program.size());
    EXPECT_EQ(word(0x2B), 0x0801);
    // The start pointer is 0x0801, and the variable, array, free-space and load-end pointers all
    // equal the end of the program.
    for (const uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(word(pointer), end) << pointer;
    EXPECT_EQ(keyboard(), "RUN\r");
    // The tape that was in the recorder is taken out.
    EXPECT_FALSE(deck->tape_loaded);
    EXPECT_FALSE(deck->keys_honoured);
    EXPECT_FALSE(loader->tape_mounted);
    EXPECT_TRUE(loader->tape_path.empty());
    EXPECT_FALSE(loader->tape_autostart.armed);
}

// Machine code is started as a program file's is: by SYS typed at READY,
// so that its RTS comes back to BASIC.
TEST_F(TapeLoader, MachineCodeIsStartedByATypedSys) {
    const std::vector<uint8_t> code = {0xEE, 0x20, 0xD0, 0x60};  // INC $D020, RTS
    KernalTapeBuilder b;
    b.program(0xC000, code);
    // The program counter is recorded to show that loading does not jump into the code.
    const uint16_t pc = m->cpu->PC;
    ASSERT_TRUE(loader->load_tap(tap_of("code.tap", b.pulses)));
    EXPECT_TRUE(std::equal(code.begin(), code.end(), ram + 0xC000));
    EXPECT_EQ(keyboard(), "SYS49152\r");
    EXPECT_EQ(m->cpu->PC, pc);
    EXPECT_FALSE(loader->tape_mounted);
}

TEST_F(TapeLoader, UndecodableTapeIsInsertedAndLoadTyped) {
    std::vector<std::string> calls;
    loader->hooks.tape_attached = [&](const std::string& label) { calls.push_back("attached " + label); };
    loader->hooks.before_typing = [&] { calls.push_back("before typing"); };
    const std::vector<uint32_t> pulses = turbo_tape();
    // Only the final extension is stripped from the label: "my.game.tap" is reported as "my.game".
    const std::string path = files_.path() + "/my.game.tap";
    write_file(path, tap_file_bytes(tap_v1_data(pulses)));
    ASSERT_TRUE(loader->load_tap(path));

    EXPECT_EQ(deck->pulses, pulses);
    EXPECT_TRUE(deck->keys_honoured);
    EXPECT_FALSE(deck->play_key);
    EXPECT_EQ(keyboard(), "LOAD\"\",1\r");
    // Nine characters is the length of LOAD"",1 followed by a return.
    EXPECT_EQ(ram[0xC6], 9);
    EXPECT_EQ(calls, (std::vector<std::string>{"attached my.game", "before typing"}));
    EXPECT_TRUE(loader->tape_mounted);
    EXPECT_EQ(loader->tape_path, path);
    // Under the soft KERNAL the load itself plays the tape: the autostart
    // waits for READY.
    const TapeAutostartState& a = loader->tape_autostart;
    EXPECT_EQ(a.phase, 2);
    EXPECT_TRUE(a.armed && a.post_load_command);
    EXPECT_FALSE(a.seen_moving);

    // The stock KERNAL prints its PLAY prompt first.
    m->memory->rom_profile = rom_profiles::StockKernal;
    ram[0xC6] = 0;
    ASSERT_TRUE(loader->load_tap(path));
    EXPECT_EQ(loader->tape_autostart.phase, 1);

    // JiffyDOS cannot load from tape.
    m->memory->jiffy_dos = true;
    std::string status;
    loader->hooks.status_message = [&](const std::string& text, bool) { status = text; };
    // With JiffyDOS active, load_tap refuses the tape and reports the same text in last_error and
    // through the status hook.
    EXPECT_FALSE(loader->load_tap(path));
    const std::string text =
        "Tape autoload is not supported by current KERNAL ROM. Use stock KERNAL or convert TAP to PRG/T64.";
    EXPECT_EQ(loader->last_error, text);
    EXPECT_EQ(status, text);
    // Puts the soft KERNAL profile back for the tests that follow.
    m->memory->rom_profile = rom_profiles::SoftKernal;
}

TEST_F(TapeLoader, DetachAndResetTakeTheTapeOut) {
    const std::string path = tap_of("turbo.tap", turbo_tape());
    ASSERT_TRUE(loader->load_tap(path));
    loader->detach_tap();
    EXPECT_FALSE(deck->tape_loaded || deck->keys_honoured);
    EXPECT_FALSE(loader->tape_mounted);
    EXPECT_FALSE(loader->tape_autostart.armed);
    EXPECT_EQ(m->audio.tape_sound.click_volume, 75);

    ASSERT_TRUE(loader->load_tap(path));
    // A machine reset empties the deck, clears the path and returns the autostart to phase 0.
    m->reset();
    EXPECT_FALSE(deck->tape_loaded || deck->keys_honoured);
    EXPECT_TRUE(loader->tape_path.empty());
    EXPECT_EQ(loader->tape_autostart.phase, 0);
}

}  // namespace
