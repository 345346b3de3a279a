#include <gtest/gtest.h>

#include <string>

#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "machine/machine_fixture.h"

namespace {

// The autostart on a screen the test writes itself; no frame runs.
class TapeAutostart : public machine_test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m = make();
        loader = m->loader;
        ASSERT_TRUE(loader->ensure_machine_parts());  // as the load that armed it did
        deck = m->datasette.get();
        ram = m->memory->ram();
        // The stock KERNAL's rules unless a test says otherwise.
        m->memory->rom_profile = rom_profiles::StockKernal;
        deck->mount_tap({500, 500, 500});
        ram[0xC6] = 0;
        set_start(0x0801);
        clear_screen();
    }
    void TearDown() override { m->memory->rom_profile = rom_profiles::SoftKernal; }

    void clear_screen() { std::fill(ram + screen_, ram + screen_ + 1000, 0x20); }
    void put(int row, int column, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            ram[screen_ + row * 40 + column + int(i)] = uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 1 : c);
        }
    }
    // READY. on a row with the cursor at the start of the next one.
    void ready_at(int row, int cursor_column = 0) {
        put(row, 0, "READY.");
        ram[0xD6] = uint8_t(row + 1);
        ram[0xD3] = uint8_t(cursor_column);
    }
    void set_start(uint16_t start) {
        ram[0xC1] = uint8_t(start);
        ram[0xC2] = uint8_t(start >> 8);
    }
    void arm(int phase, bool seen_moving) {
        loader->tape_autostart = TapeAutostartState{phase, seen_moving, 0, true, true};
    }
    void moving(bool on) {
        deck->keys_honoured = true;
        deck->motor_at_speed = on;
        deck->play_key = on;
        ASSERT_EQ(deck->transport_running(), on);
    }
    void poll(int frames) {
        for (int i = 0; i < frames; ++i) loader->poll_tape_autostart();
    }
    std::string keyboard() const { return std::string(reinterpret_cast<const char*>(ram + 0x0277), ram[0xC6]); }
    const TapeAutostartState& state() const { return loader->tape_autostart; }

    std::unique_ptr<C64> m;
    Loader* loader = nullptr;
    Datasette* deck = nullptr;
    uint8_t* ram = nullptr;
    int screen_ = 0x0400;
};

TEST_F(TapeAutostart, ReadyMustStandThirtyFramesBeforeRunIsTyped) {
    arm(2, true);
    moving(true);
    ready_at(5);
    poll(29);
    EXPECT_EQ(state().ready_counter, 29);
    clear_screen();
    poll(1);
    EXPECT_EQ(state().ready_counter, 0);
    EXPECT_EQ(ram[0xC6], 0);

    ready_at(5);
    poll(29);
    EXPECT_EQ(keyboard(), "");
    poll(1);
    EXPECT_EQ(keyboard(), "RUN\r");
    EXPECT_EQ(state().phase, 0);
    EXPECT_TRUE(state().armed);
    EXPECT_FALSE(state().post_load_command);
    // The tape is free again: PLAY up, keys no longer honoured.
    EXPECT_FALSE(deck->play_key);
    EXPECT_FALSE(deck->keys_honoured);
    EXPECT_EQ(m->audio.tape_sound.click_volume, 80);
}

TEST_F(TapeAutostart, ReadiesThatDoNotCount) {
    arm(2, true);
    moving(true);
    ready_at(5);
    ram[0xC6] = 3;  // keys waiting
    poll(5);
    EXPECT_EQ(state().ready_counter, 0);

    // Under the cursor at column 5 it is only "any READY", which counts while
    // the tape stands.
    ram[0xC6] = 0;
    ready_at(5, 5);
    poll(5);
    EXPECT_EQ(state().ready_counter, 0);
    moving(false);
    poll(5);
    EXPECT_EQ(state().ready_counter, 5);
    poll(25);
    EXPECT_EQ(keyboard(), "RUN\r");
}

TEST_F(TapeAutostart, KeyboardCountOutOfRangeIsRepaired) {
    ram[0xC6] = 200;
    poll(1);  // idle and unarmed
    EXPECT_EQ(ram[0xC6], 0);
    arm(2, true);
    ram[0xC6] = 11;
    poll(1);
    EXPECT_EQ(ram[0xC6], 0);
}

TEST_F(TapeAutostart, TheStartAddressDecidesTheCommand) {
    struct Case {
        uint16_t start;
        std::string typed;
    };
    for (const Case& c : {Case{0xC000, "SYS49152\r"}, Case{0x0000, ""}}) {
        ram[0xC6] = 0;
        set_start(c.start);
        arm(2, true);
        moving(false);
        ready_at(5);
        poll(30);
        EXPECT_EQ(keyboard(), c.typed) << c.start;
        EXPECT_EQ(state().phase, 0) << c.start;
        EXPECT_FALSE(state().post_load_command);
    }
}

TEST_F(TapeAutostart, ThePlayPromptPressesPlay) {
    arm(1, false);
    poll(3);
    EXPECT_EQ(state().phase, 1);  // LOAD typed, no prompt yet
    put(3, 0, "PRESS PLAY ON TAPE");
    poll(1);
    EXPECT_EQ(state().phase, 2);
    EXPECT_TRUE(deck->play_key);
    EXPECT_EQ(m->audio.tape_sound.click_volume, 65);

    // Armed and idle, a later prompt (a program loading its next part)
    // presses PLAY again and asks for the command once more.
    loader->tape_autostart = TapeAutostartState{0, false, 0, true, false};
    deck->play_key = false;
    deck->keys_honoured = false;
    poll(1);
    EXPECT_EQ(state().phase, 2);
    EXPECT_TRUE(state().post_load_command);
    EXPECT_TRUE(deck->play_key && deck->keys_honoured);
}

TEST_F(TapeAutostart, AStoppedTapeEndsTheWaitAndAMovingOneResumesIt) {
    arm(2, true);
    moving(false);
    poll(1);  // neither READY nor the prompt
    EXPECT_EQ(state().phase, 0);
    EXPECT_FALSE(state().seen_moving);
    moving(true);
    poll(1);
    EXPECT_EQ(state().phase, 2);
    EXPECT_TRUE(state().seen_moving);

    // The prompt again while stopped: back to waiting for it, PLAY released.
    moving(false);
    put(3, 0, "PRESS PLAY ON TAPE");
    poll(1);
    EXPECT_EQ(state().phase, 1);
    EXPECT_FALSE(deck->play_key);

    // Without pulses the autostart idles at once; it stays armed.
    arm(2, true);
    deck->eject();
    poll(1);
    EXPECT_EQ(state().phase, 0);
    EXPECT_FALSE(state().post_load_command);
    EXPECT_TRUE(state().armed);
}

TEST_F(TapeAutostart, ScreenFollowsTheVideoBankAndMatrix) {
    m->memory->write_byte(0xDD02, 0x03);
    m->memory->write_byte(0xDD00, 0x02);  // bank 1
    screen_ = 0x4000 + (m->vic->read_register(0x18) >> 4) * 0x400;
    clear_screen();
    arm(2, true);
    moving(true);
    ready_at(7);
    poll(30);
    EXPECT_EQ(keyboard(), "RUN\r");
}

TEST_F(TapeAutostart, UnderTheSoftKernalTheLoadNeedNotMoveTheTape) {
    m->memory->rom_profile = rom_profiles::SoftKernal;
    arm(2, false);
    loader->tape_autostart.program_loaded = true;
    moving(false);
    poll(40);  // no READY, no prompt, tape still: the wait goes on
    EXPECT_EQ(state().phase, 2);
    EXPECT_TRUE(state().seen_moving);
    ready_at(5);
    poll(30);
    EXPECT_EQ(keyboard(), "RUN\r");
}

// A load that failed is followed by nothing, whatever start address a
// load before it left: the stock KERNAL's ST as BASIC tests it for ?LOAD
// ERROR, the soft KERNAL's own record of its tape LOAD.
TEST_F(TapeAutostart, AFailedLoadIsNotStarted) {
    const struct {
        rom_profiles::C64RomProfile profile;
        uint8_t status;
        bool soft_loaded;
        const char* typed;
    } cases[] = {
        {rom_profiles::StockKernal, 0x10, false, ""},             // checksum error
        {rom_profiles::StockKernal, 0x40, false, "SYS49152\r"},  // end of file: loaded
        {rom_profiles::SoftKernal, 0x00, false, ""},
        {rom_profiles::SoftKernal, 0x00, true, "SYS49152\r"},
    };
    for (const auto& c : cases) {
        m->memory->rom_profile = c.profile;
        ram[0xC6] = 0;
        ram[0x90] = c.status;
        set_start(0xC000);
        arm(2, true);
        loader->tape_autostart.program_loaded = c.soft_loaded;
        moving(false);
        ready_at(5);
        poll(30);
        EXPECT_EQ(keyboard(), c.typed) << int(c.profile) << " " << int(c.status);
        EXPECT_EQ(state().phase, 0);
        EXPECT_FALSE(state().post_load_command);
        EXPECT_FALSE(deck->play_key) << "the tape is free again";
    }
}

}  // namespace
