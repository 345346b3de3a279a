// The drive's line-level serial side: the listener's handshake, command
// bytes and receivers, the turnaround and watchdog, the SOFT model's
// cycle-stepped machine, the command decoder and the soft talker, driven
// through the bus by a KERNAL-timed bus master.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "drive/disk_fixtures.h"
#include "drive/drive_fixtures.h"
#include "support/iec_bus_master.h"
#include "support/temp_dir.h"

using disktest::Format;
using vantrel::test::IecBusMaster;
using vantrel::test::TempDir;

namespace {

// A true drive's ROM of our own: VIA 1's port B set up with CLK and DATA
// released and ATNA low, then an idle loop.
const std::vector<uint8_t> kIdleDriveRom = {
    0xA9, 0x1A, 0x8D, 0x02, 0x18,  // LDA #$1A; STA $1802 (DDRB)
    0xA9, 0x00, 0x8D, 0x00, 0x18,  // LDA #$00; STA $1800 (ORB)
    0x4C, 0x0A, 0xC0,  // JMP *
};

// Builds `size` bytes where byte i is (i * 7 + 1) truncated to 8 bits, for example 1, 8, 15 and so
// on. Byte 37 wraps to 4. No byte is zero below i = 73, so for the sizes used here a zero in RAM
// past the copied bytes shows that nothing was stored there.
std::vector<uint8_t> counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

// A drive of the given model with a disk of its own, on a bus driven by a
// bus master. True drives run the idle ROM in lockstep.
struct LineRig {
    // Holds the disk image and the ROM file written for true drives.
    TempDir dir;
    TempDir roms;
    // Points the drive's ROM lookup at the `roms` directory for the rig's lifetime; it is declared
    // after `roms`, so that directory exists first.
    drivetest::RomBaseGuard base{roms.path()};
    IecBus bus;
    Drive15xx drive;
    std::unique_ptr<IecBusMaster> master;
    // Each program handed over through `deliver_program`, in order.
    std::vector<std::vector<uint8_t>> delivered;
    // Counts calls to `release_iec_lines`; tests compare it before and after a step to see whether
    // the drive let its lines go.
    int releases = 0;

    // Formats a disk and saves five files on it: THREE is a 3-byte PRG, ONE is a 1-byte SEQ, TEXT
    // is a 3-byte SEQ, and F40 and F31 hold 40 and 31 counting bytes, one on each side of the
    // 32-byte whole-file case tested below. The image is written out and mounted writable.
    explicit LineRig(DriveModel model, Format format = Format::D64) {
        D64Image image = disktest::formatted(format, "lines", "ln");
        std::string error;
        EXPECT_TRUE(image.save_prg_file("THREE", {0x01, 0x08, 0x60}, &error)) << error;
        EXPECT_TRUE(image.save_prg_file("ONE", {'X'}, &error, D64Image::kFileTypeSeq)) << error;
        EXPECT_TRUE(image.save_prg_file("TEXT", {'H', 'I', '\r'}, &error, D64Image::kFileTypeSeq)) << error;
        EXPECT_TRUE(image.save_prg_file("F40", counting(40), &error)) << error;
        EXPECT_TRUE(image.save_prg_file("F31", counting(31), &error)) << error;
        const std::string path = dir.file(format == Format::D71 ? "disk.d71" : "disk.d64");
        EXPECT_TRUE(image.save_to_file(path, &error)) << error;

        drive.model = model;
        // The SOFT model runs no ROM; every other model loads the idle program padded to a 16K
        // image.
        if (model != DriveModel::Soft) {
            EXPECT_TRUE(drive.load_rom_file(drivetest::write_rom(dir.file("drive.bin"), drivetest::rom16k(kIdleDriveRom))));
        }
        EXPECT_TRUE(drive.mount_image(path, false));
        drive.model = model;
        drive.deliver_program = [this](const std::vector<uint8_t>& bytes) { delivered.push_back(bytes); };
        drive.release_iec_lines = [this] { ++releases; };
        // The drive must be attached before the master is built on the bus, and the 20-cycle run
        // lets the idle ROM set its port before any test drives the lines.
        bus.attach_device(&drive);
        master = std::make_unique<IecBusMaster>(bus, 1000);
        // The idle ROM sets up its port.
        master->run(20);
    }

    // The drive's own lines joined with the machine's, for a drive whose
    // lines the bus does not carry (served through the traps).
    void watch_drive_lines() {
        // Replaces the master's view of the other side: the result is a wired AND, so a line reads
        // low if either the machine or the drive's latch pulls it. `clk_out` and `data_out` are
        // true when released. ATN comes from the machine alone.
        master->device_view = [this] {
            const IecLines own = bus.c64_output;
            return IecLines{own.atn, uint8_t(own.clk & (drive.clk_out ? 1 : 0)),
                            uint8_t(own.data & (drive.data_out ? 1 : 0))};
        };
    }

    // Channel 0 opened on a file and talked, as LOAD does.
    void open_for_talk(uint8_t channel, const std::string& name) {
        // Opens the channel straight in the backend, without bus traffic; on failure the backend
        // status is printed.
        ASSERT_TRUE(drive.open_host_channel_direct(channel, name)) << drive.soft_backend.status;
        // The TALK secondary is 0x60 ORed with the channel, so channel 2 gives 0x62.
        drive.soft_handle_talk_secondary(uint8_t(0x60 | channel));
        ASSERT_TRUE(drive.soft_backend.talk_active);
    }

    // A talk from the turnaround on, read by the KERNAL's receive loop; a
    // listener that lets DATA go after the last byte ends the transfer.
    std::vector<uint8_t> talk_to_kernal() {
        // ATN and CLK released and DATA held by the listener, the line state the KERNAL leaves
        // after the turnaround.
        master->set_lines(true, true, false);
        EXPECT_TRUE(drive.soft_start_talk_transfer(master->now()));
        // Reads bytes until the talker ends the transfer; `master->status` tells whether it ended
        // with EOI.
        std::vector<uint8_t> bytes = master->receive_all();
        // The acknowledge of the last byte, then DATA let go.
        master->run(200);
        // Releasing DATA after the final acknowledge is what lets the talker finish and return to
        // idle.
        master->set_data(true);
        master->run(20);
        return bytes;
    }
};

// Records the talker's state changes: (from, to, cycle).
struct StateTrace {
    // One observed change of the watched state: its old value, its new value and the master cycle
    // on which it was seen.
    struct Change {
        uint32_t from;
        uint32_t to;
        uint64_t cycle;
    };
    std::vector<Change> changes;
    // The value seen on the previous cycle; a change is recorded only when the current value
    // differs from it.
    uint32_t last = 0;

    // Keeps a reference to `state`, which must outlive the master's hook. It samples the state
    // once per master cycle, so a change that reverts within one cycle is not recorded. It
    // replaces any earlier `on_cycle` hook.
    void attach(LineRig& rig, const uint32_t& state) {
        last = state;
        rig.master->on_cycle = [this, &state](uint64_t cycle) {
            if (state != last) changes.push_back({last, state, cycle});
            last = state;
        };
    }
    // True if any recorded change went directly from `from` to `to`.
    bool saw(uint32_t from, uint32_t to) const {
        for (const Change& c : changes) {
            if (c.from == from && c.to == to) return true;
        }
        return false;
    }
    // Cycles from entering `state` to leaving it, for each visit.
    std::vector<uint64_t> stays(uint32_t state) const {
        std::vector<uint64_t> out;
        // Each entry into `state` is paired with the next recorded change. For example, entering
        // at cycle 100 and leaving at 170 gives 70. A last visit with no later change is left out.
        for (size_t i = 0; i + 1 < changes.size(); ++i) {
            if (changes[i].to == state) out.push_back(changes[i + 1].cycle - changes[i].cycle);
        }
        return out;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Outputs

TEST(DriveSerial, SoftOutputRule) {
    // Each case sets drive fields through a function, then gives the CLK and DATA levels the soft
    // rule must report (true means released).
    struct Case {
        const char* name;
        void (*set)(Drive15xx&);
        bool clk;
        bool data;
    };
    // The lambdas use the comma operator to set several fields in one expression.
    const Case cases[] = {
        {"idle: released whatever the latches", [](Drive15xx& d) { d.clk_out = d.data_out = false; }, true, true},
        {"talk: the latches", [](Drive15xx& d) { d.talk_state = 5, d.clk_out = false, d.data_out = true; }, false, true},
        {"CLK hold pulls CLK", [](Drive15xx& d) { d.clk_hold_assist = true, d.clk_out = d.data_out = true; }, false, true},
        {"ATN acknowledge pulls DATA", [](Drive15xx& d) { d.atn_ack_hold = true; }, true, false},
        {"byte acknowledge pulls DATA", [](Drive15xx& d) { d.hold_byte_ack = true, d.data_out = true; }, true, false},
        {"a byte on the lines wins over a hold",
         [](Drive15xx& d) { d.talk_state = 6, d.listen_ack_hold = true, d.data_out = true; }, true, true},
    };
    // A fresh drive for each case, so holds and latches from one case cannot leak into the next.
    for (const Case& c : cases) {
        Drive15xx drive;
        drive.model = DriveModel::Soft;
        c.set(drive);
        // Both outputs start false, so a case expecting a release shows that `soft_output_levels`
        // wrote the value.
        bool clk = false;
        bool data = false;
        drive.soft_output_levels(clk, data);
        EXPECT_EQ(clk, c.clk) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(drive.iec_get_output(), (IecLines{1, 1, 1})) << c.name << ": served by traps, off the lines";
    }
}

// ---------------------------------------------------------------------------
// Listener

TEST(DriveSerial, ListenerHandshakeTakesAByteAndAcknowledgesEoiOnce) {
    // 0x28 is LISTEN to device 8 and 0x62 the secondary for channel 2. After them the drive must
    // be listening with the listener state machine running.
    LineRig rig(DriveModel::D1541);
    IecBusMaster& m = *rig.master;
    Drive15xx& d = rig.drive;
    m.blind = true;
    ASSERT_TRUE(m.atn_bytes({0x28, 0x62}));
    EXPECT_TRUE(d.listening);
    m.set_lines(true, true, true);  // ATN and CLK released together
    ASSERT_TRUE(d.listen_fsm_on);

    struct Step {
        const char* what;
        bool clk;
        uint32_t state;
        bool not_ready;
    };
    // Each step sets CLK only if it differs from the master's own output, runs one cycle, then
    // checks the listener state and the not-ready hold.
    const Step steps[] = {
        {"ATN off with CLK released", true, 2, true},
        {"the talker pulls CLK", false, 3, true},
        {"ready to send: the listener lets DATA go", true, 4, false},
        {"the talker clocks", false, 5, false},
    };
    for (const Step& s : steps) {
        if ((m.own().clk & 1) != s.clk) m.set_clk(s.clk);
        m.run(1);
        EXPECT_EQ(d.listen_state, s.state) << s.what;
        EXPECT_EQ(d.hold_not_ready, s.not_ready) << s.what;
    }

    // Eight bits, then the byte acknowledge for 120 cycles without a CLK fall.
    for (int bit = 0; bit < 8; ++bit) {
        m.set_clk(false);
        m.set_data((0xA5 >> bit) & 1);
        m.run(10);
        m.set_clk(true);
        m.run(10);
    }
    EXPECT_EQ(d.listen_state, 7u);
    EXPECT_TRUE(d.hold_byte_ack);
    // The acknowledge started at the last rise. With the 10 cycles already run it is still held
    // after 119 cycles and ends at 120, which returns the listener to state 2.
    m.run(109);
    EXPECT_TRUE(d.hold_byte_ack);
    m.run(1);
    EXPECT_FALSE(d.hold_byte_ack);
    EXPECT_EQ(d.listen_state, 2u) << "CLK released at the deadline";

    // The next byte's "ready to send", then 200 quiet cycles: EOI, held 60.
    m.set_clk(false);
    m.run(5);
    m.set_clk(true);
    EXPECT_EQ(d.listen_state, 4u);
    // EOI is inferred only after 200 cycles with no CLK fall: not at 199, but at 200.
    m.run(199);
    EXPECT_FALSE(d.hold_eoi_ack);
    m.run(1);
    EXPECT_TRUE(d.hold_eoi_ack);
    bool clk = true;
    bool data = true;
    d.soft_output_levels(clk, data);
    EXPECT_FALSE(data) << "the EOI acknowledge pulls DATA";
    // The EOI acknowledge lasts exactly 60 cycles, and the 1000 further quiet cycles show it does
    // not repeat for the same byte.
    m.run(59);
    EXPECT_TRUE(d.hold_eoi_ack);
    m.run(1);
    EXPECT_FALSE(d.hold_eoi_ack);
    m.run(1000);
    EXPECT_FALSE(d.hold_eoi_ack) << "one acknowledge per byte, however long the talker waits";
    m.set_clk(false);
    m.run(1);
    EXPECT_EQ(d.listen_state, 5u) << "the talker sends the last byte";
}

// Feeds the listener the last bit of a byte and checks where the byte lands in the command buffer
// at $0200. A fill of 255 writes $02FF; a fill of 256 would be $0300, past the buffer, so nothing
// is stored there.
TEST(DriveSerial, SoftSerialListenerStoresUpToCommandBufferEnd) {
    LineRig rig(DriveModel::D1571, Format::D71);
    Drive15xx& d = rig.drive;
    ASSERT_TRUE(d.soft_serial());
    // 0x6F opens the command channel 15 as the listen target.
    d.soft_backend.handle_listen_secondary(0x6F);  // the command channel takes every byte
    struct Case {
        uint32_t fill;
        bool stored;
    };
    for (const Case c : {Case{255, true}, Case{256, false}}) {
        // Both RAM cells are cleared in each case, so the checks see only this case's write.
        d.ram[0x02FF] = 0;
        d.ram[0x0300] = 0;
        d.atn_in = true;
        d.listen_fsm_on = true;
        // State 5 with seven bits in: `listen_byte` 0x41 plus a final high DATA bit in the top
        // place gives 0xC1.
        d.listen_state = 5;
        d.listen_bits = 7;
        d.listen_byte = 0x41;
        d.data_in = true;
        d.command_buffer_fill = c.fill;
        d.advance_listen_fsm(rig.master->now(), true, false);
        EXPECT_EQ(d.ram[0x02FF], c.stored ? 0xC1 : 0x00) << c.fill;
        EXPECT_EQ(d.ram[0x0300], 0x00) << c.fill;
        EXPECT_EQ(d.soft_backend.channel(15)->command_bytes.back(), 0xC1) << c.fill << ": the DOS gets it";
        // The fill counter advances even when the byte is not stored in RAM.
        EXPECT_EQ(d.command_buffer_fill, c.fill + 1);
        EXPECT_EQ(d.listen_state, 7u);
    }
}

// 0x29 is LISTEN for device 9, followed by secondaries 1 to 7 and UNLISTEN, nine bytes in one ATN
// period. Only the first eight are logged, so `log[7]` is 0x67.
TEST(DriveSerial, CommandBytesUnderAtnAtMostEightPerAtn) {
    LineRig rig(DriveModel::D1541);
    IecBusMaster& m = *rig.master;
    m.blind = true;
    // LISTEN and secondaries for other devices: logged, nothing else.
    ASSERT_TRUE(m.atn_bytes({0x29, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x3F}));
    EXPECT_EQ(rig.drive.atn_command_count, 8u);
    EXPECT_EQ(rig.drive.atn_command_log[7], 0x67);
    // Releasing all lines ends the ATN period, so the next byte under a new ATN is logged as the
    // ninth.
    m.set_lines(true, true, true);
    m.run(10);
    ASSERT_TRUE(m.atn_bytes({0x3F}));
    EXPECT_EQ(rig.drive.atn_command_count, 9u) << "a new ATN period counts afresh";
    EXPECT_EQ(rig.drive.atn_command_log[8], 0x3F);
}

// LISTEN 8 with secondary 15, after which the assisting receiver takes data bytes into RAM from
// $0200.
TEST(DriveSerial, AssistingReceiverFillsThirtyTwoBytesOfTheCommandBuffer) {
    LineRig rig(DriveModel::D1541);
    IecBusMaster& m = *rig.master;
    Drive15xx& d = rig.drive;
    m.blind = true;
    ASSERT_TRUE(m.atn_bytes({0x28, 0x6F}));
    m.release_atn();
    m.run(10);
    ASSERT_TRUE(d.listen_assist);
    const std::vector<uint8_t> bytes = counting(40);
    ASSERT_TRUE(m.send(bytes));
    // Only 32 of the 40 bytes are stored, and the assist switches off once it reaches that count.
    EXPECT_EQ(d.command_buffer_fill, 32u);
    EXPECT_FALSE(d.listen_assist);
    EXPECT_EQ(std::vector<uint8_t>(d.ram.begin() + 0x0200, d.ram.begin() + 0x0220),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32))
        << "each byte framed by its own ready-to-send";
    // Byte 32 of the counting data is 225, so a zero here shows the 33rd byte was not stored.
    EXPECT_EQ(d.ram[0x0220], 0x00);
    // $0255 holds the same count of 32 as `command_buffer_fill`.
    EXPECT_EQ(d.ram[0x0255], 32);
    EXPECT_EQ(d.ram[0x002F], 1);
}

TEST(DriveSerial, AtnAcknowledgeEndsAtAClkRiseOrAfterAHundredThousandCycles) {
    LineRig rig(DriveModel::Soft);
    Drive15xx& d = rig.drive;
    // The SOFT model takes its inputs in its own step; fed here directly.
    auto feed = [&](bool atn, bool clk) {
        d.atn_in = atn;
        d.clk_in = clk;
        d.apply_iec_inputs();
    };
    // ATN and CLK both pulled starts the ATN acknowledge.
    feed(false, false);
    ASSERT_TRUE(d.atn_ack_hold);
    // 500 cycles with CLK still low keep the hold, which ends as soon as CLK is seen released.
    rig.master->run(500);
    feed(false, false);
    EXPECT_TRUE(d.atn_ack_hold);
    feed(false, true);
    EXPECT_FALSE(d.atn_ack_hold) << "the machine raised CLK";

    // Releasing ATN and pulling it again arms a new acknowledge for the timeout check.
    feed(true, true);
    feed(false, false);
    ASSERT_TRUE(d.atn_ack_hold);
    // The hold survives 99,999 cycles and ends at exactly 100,000 with no CLK rise.
    rig.master->skip(99999);
    feed(false, false);
    EXPECT_TRUE(d.atn_ack_hold);
    rig.master->skip(1);
    feed(false, false);
    EXPECT_FALSE(d.atn_ack_hold) << "the machine never answered";
}

// ---------------------------------------------------------------------------
// Talker turnaround and watchdog

TEST(DriveSerial, TurnaroundEndsAfterSixtyFourBytes) {
    LineRig rig(DriveModel::D1541);
    IecBusMaster& m = *rig.master;
    Drive15xx& d = rig.drive;
    m.blind = true;
    // TALK 8 with secondary 0; ATN released with CLK still held starts the turnaround, before the
    // drive counts as talking.
    ASSERT_TRUE(m.atn_bytes({0x48, 0x60}));
    m.set_lines(true, false, true);
    ASSERT_TRUE(d.talk_turnaround);
    EXPECT_FALSE(d.talking);
    // One CLK pulse, 4 cycles long.
    auto clock_bit = [&] {
        m.set_clk(false);
        m.run(2);
        m.set_clk(true);
        m.run(2);
    };
    clock_bit();  // the first rise after ATN is not a bit
    // 511 bits are 63 whole bytes plus 7 bits, so the turnaround is still running; the 512th bit
    // completes byte 64 and ends it.
    for (int bit = 0; bit < 64 * 8 - 1; ++bit) clock_bit();
    EXPECT_TRUE(d.talk_turnaround);
    EXPECT_EQ(d.turnaround_bytes, 63u);
    clock_bit();
    EXPECT_FALSE(d.talk_turnaround);
}

TEST(DriveSerial, TalkerClkHoldEndsAtTheWatchdog) {
    LineRig rig(DriveModel::D1571);  // a D64: a true 1571, not soft serial
    IecBusMaster& m = *rig.master;
    Drive15xx& d = rig.drive;
    ASSERT_FALSE(d.soft_serial());
    m.blind = true;
    ASSERT_TRUE(m.atn_bytes({0x48, 0x60}));
    m.set_lines(true, true, true);  // ATN off, the listener ready at once
    // The watchdog start is stamped on the cycle ATN is released.
    const uint64_t start = m.now();
    ASSERT_TRUE(d.clk_hold_assist) << "the 1571 takes CLK as ATN goes";
    EXPECT_EQ(d.talk_watchdog_start, start);
    // After 2,999,999 cycles the CLK hold is still on; the next cycle, 3,000,000, drops it and
    // clears the release flag too.
    m.skip(3000000 - 2);
    m.run(1);
    EXPECT_TRUE(d.clk_hold_assist);
    m.run(1);
    EXPECT_FALSE(d.clk_hold_assist);
    EXPECT_FALSE(d.clk_hold_release);
}

// ---------------------------------------------------------------------------
// The SOFT model's cycle-stepped machine

TEST(DriveSerial, SoftTickMachineTakesCommandsAndDataOffTheLines) {
    LineRig rig(DriveModel::Soft);
    IecBusMaster& m = *rig.master;
    Drive15xx& d = rig.drive;
    bool lines_released = true;
    // Checks every cycle that the drive's slot on the bus shows all three lines released.
    m.on_cycle = [&](uint64_t) {
        if (!(rig.bus.device_outputs[0] == IecLines{1, 1, 1})) lines_released = false;
    };
    // Its own framing: the first rise under ATN is skipped, then eight bits
    // per byte; each byte is followed by a 20-cycle wait.
    auto bits = [&](uint8_t byte) {
        for (int bit = 0; bit < 8; ++bit) {
            m.set_clk(false);
            m.set_data((byte >> bit) & 1);
            m.run(2);
            m.set_clk(true);
            m.run(2);
        }
    };
    // ATN and CLK pulled with DATA released; the CLK rise after 2 cycles is the one the machine
    // skips.
    m.set_lines(false, false, true);
    m.run(2);
    m.set_clk(true);
    m.run(2);
    // 0x28 is LISTEN 8. The byte starts the post-byte wait, which still has 19 cycles to run.
    bits(0x28);
    EXPECT_TRUE(d.listening);
    EXPECT_TRUE(rig.bus.command_active);
    EXPECT_EQ(d.tick_wait, 19u);
    // A bit clocked inside the wait is not taken; the first after it is.
    m.set_clk(false);
    m.run(2);
    m.set_clk(true);
    m.run(2);
    EXPECT_EQ(d.tick_bits, 0u);
    // 20 cycles outlast the wait before the secondary 0x6F (channel 15) is clocked in.
    m.run(20);
    bits(0x6F);
    EXPECT_TRUE(d.listen_secondary_seen);
    m.run(30);
    // ATN released with CLK held moves the machine to data state 2.
    m.set_lines(true, false, true);
    m.run(2);
    EXPECT_EQ(d.tick_state, 2u);
    // Each data character is followed by 30 idle cycles, longer than the 20-cycle wait, so both
    // reach the command channel.
    for (char c : std::string("UI")) {
        bits(uint8_t(c));
        m.run(30);
    }
    EXPECT_EQ(d.soft_backend.channel(15)->command_bytes, (std::vector<uint8_t>{'U', 'I'}));
    EXPECT_TRUE(lines_released) << "the SOFT model's lines never reach the bus";
    EXPECT_TRUE(d.clk_out && d.data_out) << "and the soft rule releases its latches between transfers";
}

// ---------------------------------------------------------------------------
// Command decoding

TEST(DriveSerial, SoftSerialCloseWaitsForUnlistenAndReleasesTheLinesAfterOk) {
    // Runs once on a writable disk and once write-protected. On a 1571 with a D71, `soft_serial()`
    // holds.
    for (const bool protect : {false, true}) {
        LineRig rig(DriveModel::D1571, Format::D71);
        Drive15xx& d = rig.drive;
        ASSERT_TRUE(d.soft_serial());
        // Bytes under ATN go to the command decoder, while data bytes go straight to the backend
        // as the listener would hand them over.
        auto command = [&](std::initializer_list<uint8_t> bytes) {
            for (uint8_t b : bytes) d.decode_serial_command(b);
        };
        auto data = [&](const std::string& text) {
            for (char c : text) d.soft_backend.handle_data_byte(uint8_t(c));
        };
        // LISTEN 8, OPEN channel 1 with name "OUT", UNLISTEN; then LISTEN 8, secondary 1, the data
        // "abc", UNLISTEN.
        command({0x28, 0xF1});
        data("OUT");
        command({0x3F});
        command({0x28, 0x61});
        data("abc");
        command({0x3F});
        // Write protection is set only after the open and the data, so only the save at close can
        // hit it.
        d.d64->write_protected = protect;
        const int before = rig.releases;
        // CLOSE channel 1 (0xE1) is held as pending; the channel stays open and no lines are
        // released until UNLISTEN.
        command({0x28, 0xE1});
        EXPECT_EQ(d.pending_close, 0xE1);
        EXPECT_TRUE(d.soft_backend.channel(1)->open) << "held for the UNLISTEN";
        EXPECT_EQ(rig.releases, before);
        command({0x3F});
        EXPECT_EQ(d.pending_close, -1);
        EXPECT_FALSE(d.soft_backend.channel(1)->open);
        EXPECT_EQ(d.ram[0x022C], 0xFF);
        EXPECT_EQ(d.ram[0x0082], 1);
        // Whether the file landed on the disk, looked up by name after the close.
        const auto file = resolve_file_request(*d.d64, "OUT");
        if (protect) {
            // On the protected disk the status starts with "26", the lines stay held and no file
            // is written.
            EXPECT_TRUE(d.soft_backend.status.starts_with("26")) << d.soft_backend.status;
            EXPECT_EQ(rig.releases, before) << "no release after an error";
            EXPECT_FALSE(file);
        } else {
            EXPECT_TRUE(d.soft_backend.status.starts_with("00")) << d.soft_backend.status;
            EXPECT_GT(rig.releases, before);
            ASSERT_TRUE(file);
            EXPECT_EQ(*file, (std::vector<uint8_t>{'a', 'b', 'c'}));
        }
    }
}

TEST(DriveSerial, SoftSerialCloseOfEmptyWriteChannelSavesTheSavePayload) {
    LineRig rig(DriveModel::D1571, Format::D71);
    Drive15xx& d = rig.drive;
    // The payload is returned by the hook, not sent over the bus.
    d.save_payload = [] { return std::vector<uint8_t>{0x01, 0x08, 0xEA, 0x60}; };
    // OPEN channel 1 named "SAVED", with no data bytes, then UNLISTEN, LISTEN, CLOSE 1, UNLISTEN.
    // The empty channel is saved with the payload bytes instead.
    for (uint8_t b : {0x28, 0xF1}) d.decode_serial_command(b);
    for (char c : std::string("SAVED")) d.soft_backend.handle_data_byte(uint8_t(c));
    for (uint8_t b : {0x3F, 0x28, 0xE1, 0x3F}) d.decode_serial_command(b);
    const auto file = resolve_file_request(*d.d64, "SAVED");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, (std::vector<uint8_t>{0x01, 0x08, 0xEA, 0x60}));
}

TEST(DriveSerial, SoftSerialCloseOfReadChannelClosesAtOnce) {
    LineRig rig(DriveModel::D1571, Format::D71);
    Drive15xx& d = rig.drive;
    // A read channel opened straight in the backend.
    ASSERT_TRUE(d.open_host_channel_direct(2, "TEXT"));
    const int before = rig.releases;
    // CLOSE 2 on a read channel takes effect at once: nothing is left pending and no lines are
    // released.
    for (uint8_t b : {0x28, 0xE2}) d.decode_serial_command(b);
    EXPECT_FALSE(d.soft_backend.channel(2)->open);
    EXPECT_EQ(d.pending_close, -1);
    EXPECT_EQ(rig.releases, before);
}

TEST(DriveSerial, RolesFollowTheDeviceNumber) {
    LineRig rig(DriveModel::D1571, Format::D71);
    Drive15xx& d = rig.drive;
    // LISTEN and TALK to device 8 set the roles; the same commands for device 9 clear them.
    d.decode_serial_command(0x28);
    EXPECT_TRUE(d.listening);
    d.decode_serial_command(0x29);
    EXPECT_FALSE(d.listening);
    d.decode_serial_command(0x48);
    EXPECT_TRUE(d.talking);
    d.decode_serial_command(0x49);
    EXPECT_FALSE(d.talking);
    ASSERT_TRUE(d.open_host_channel_direct(2, "TEXT"));
    // With the talk flag cleared, a TALK secondary (0x62) that arrives after another device's TALK
    // must not set it again.
    d.soft_backend.talk_active = false;
    d.decode_serial_command(0x62);
    EXPECT_FALSE(d.soft_backend.talk_active) << "a secondary after another device's TALK";
}

// DolphinDOS loads "$" with LISTEN 8, OPEN 0, "$", UNLISTEN, TALK 8, $60:
// the listing, based at $0401, goes over the lines and then whole into RAM.
TEST(DriveSerial, DolphinDosDirectoryLoadOverTheLines) {
    LineRig rig(DriveModel::D1541);
    IecBusMaster& m = *rig.master;
    Drive15xx& d = rig.drive;
    d.dolphin_rom = true;  // the test's stand-in for the DolphinDOS drive ROM
    m.blind = true;
    // LISTEN 8, OPEN 0, the name "$", UNLISTEN, then TALK 8 with secondary 0.
    ASSERT_TRUE(m.atn_bytes({0x28, 0xF0}));
    m.release_atn();
    ASSERT_TRUE(m.send({'$'}));
    ASSERT_TRUE(m.unlisten());
    ASSERT_TRUE(m.atn_bytes({0x48, 0x60}));
    const DriveSoftBackend::ChannelState* ch = d.soft_backend.channel(0);
    // The listing is built when TALK arrives; its first two bytes, 0x01 0x04, are the load address
    // $0401, low byte first.
    ASSERT_TRUE(d.soft_talk_override);
    ASSERT_GE(ch->data.size(), 32u);
    EXPECT_EQ(ch->data[0], 0x01);
    EXPECT_EQ(ch->data[1], 0x04);
    const std::vector<uint8_t> listing = ch->data;

    m.blind = false;
    // With the master now following the lines, it performs the turnaround and reads the whole
    // listing, ending with EOI.
    ASSERT_TRUE(m.turnaround());
    const std::vector<uint8_t> received = m.receive_all();
    EXPECT_EQ(m.status, IecBusMaster::kEoi);
    EXPECT_EQ(received, listing);
    // After the final acknowledge and DATA release, the listing is delivered once as a whole.
    // $0084 reads 0xE0, the lines are released and the override is cleared.
    m.run(200);
    m.set_data(true);
    m.run(20);
    ASSERT_EQ(rig.delivered.size(), 1u);
    EXPECT_EQ(rig.delivered[0], listing);
    EXPECT_EQ(d.ram[0x0084], 0xE0);
    EXPECT_GE(rig.releases, 1);
    EXPECT_FALSE(d.soft_talk_override);
}

// ---------------------------------------------------------------------------
// The soft talker

TEST(DriveSerial, TalkerSendsAFileWithTheByteHandshakeAndEoi) {
    LineRig rig(DriveModel::Soft);
    rig.watch_drive_lines();
    // The 3-byte PRG on channel 0, with `talk_state` sampled each cycle.
    rig.open_for_talk(0, "THREE");
    StateTrace trace;
    trace.attach(rig, rig.drive.talk_state);
    const std::vector<uint8_t> bytes = rig.talk_to_kernal();
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x08, 0x60}));
    EXPECT_EQ(rig.master->status, IecBusMaster::kEoi);
    EXPECT_TRUE(trace.saw(1, 2)) << "the first byte after the turnaround";
    EXPECT_TRUE(trace.saw(11, 12)) << "the second once the listener is ready";
    EXPECT_TRUE(trace.saw(12, 5));
    // Every stay in state 12 lasts exactly 70 cycles.
    for (uint64_t stay : trace.stays(12)) EXPECT_EQ(stay, 70u) << "the listener sees DATA high first";
    EXPECT_TRUE(trace.saw(11, 3)) << "the last with EOI";
    // The EOI state is left within 1250 cycles, once the listener acknowledges.
    for (uint64_t stay : trace.stays(3)) EXPECT_LE(stay, 1250u);
    EXPECT_EQ(rig.drive.talk_state, 0u);
    // Three bytes are sent; a transfer of under 32 bytes does not set `talk_complete`.
    EXPECT_FALSE(rig.drive.talk_complete) << "fewer than 32 bytes";
    EXPECT_EQ(rig.drive.talk_bytes_total, 3u);
    EXPECT_TRUE(rig.drive.clk_out && rig.drive.data_out);
}

TEST(DriveSerial, TalkerSendsASingleByteWithEoi) {
    LineRig rig(DriveModel::Soft);
    rig.watch_drive_lines();
    rig.open_for_talk(2, "ONE");
    EXPECT_EQ(rig.talk_to_kernal(), (std::vector<uint8_t>{'X'}));
    // DATA is already low from the turnaround when the only byte is due, yet the talker still
    // waits for a fresh EOI acknowledge.
    EXPECT_EQ(rig.master->status, IecBusMaster::kEoi) << "DATA still held from the turnaround is no EOI acknowledge";
}

TEST(DriveSerial, TalkerSendsTheLastByteAfterTheLongestEoiWait) {
    LineRig rig(DriveModel::Soft);
    rig.watch_drive_lines();
    rig.open_for_talk(2, "ONE");
    StateTrace trace;
    trace.attach(rig, rig.drive.talk_state);
    // A listener that never acknowledges the EOI.
    rig.master->set_lines(true, true, true);
    ASSERT_TRUE(rig.drive.soft_start_talk_transfer(rig.master->now()));
    rig.master->run(3000);
    ASSERT_EQ(trace.stays(3).size(), 1u);
    // The talker waits exactly 1250 cycles in state 3, then sends the byte (state 4 to 5).
    EXPECT_EQ(trace.stays(3)[0], 1250u);
    EXPECT_TRUE(trace.saw(4, 5));
}

TEST(DriveSerial, TalkerGivesUpOnAListenerThatNeverAcknowledges) {
    struct Case {
        bool override;
        uint64_t give_up;
    };
    // Without the override, the talker gives up after 500,000 cycles in state 10; with it, after
    // 4000.
    for (const Case c : {Case{false, 500000}, Case{true, 4000}}) {
        LineRig rig(DriveModel::Soft);
        IecBusMaster& m = *rig.master;
        Drive15xx& d = rig.drive;
        rig.open_for_talk(0, "THREE");
        d.soft_talk_override = c.override;
        m.set_lines(true, true, false);
        ASSERT_TRUE(d.soft_start_talk_transfer(m.now()));
        // Waits for the first byte to go out, then releases DATA so the listener takes no bits.
        ASSERT_TRUE(m.wait_until([&](const IecLines&) { return d.talk_state == 5; }, 10000));
        m.set_data(true);  // takes no bits and never acknowledges
        ASSERT_TRUE(m.wait_until([&](const IecLines&) { return d.talk_state == 10; }, 10000));
        // Still in state 10 one cycle before the limit, back to 0 on it. The channel position
        // stays at 1 and the transfer is not marked complete.
        m.skip(c.give_up - 1);
        EXPECT_EQ(d.talk_state, 10u) << c.give_up;
        m.skip(1);
        EXPECT_EQ(d.talk_state, 0u) << c.give_up;
        EXPECT_FALSE(d.talk_complete);
        EXPECT_EQ(d.soft_backend.channel(0)->position, 1u) << "the channel stays where it stood";
        const int before = rig.releases;
        // UNTALK releases the lines once, because a transfer had been started.
        d.soft_handle_untalk();
        EXPECT_EQ(rig.releases, before + 1) << "a transfer was started";
    }
}

TEST(DriveSerial, TalkerHandsAWholeFileOverUnderDolphinDos) {
    struct Case {
        const char* file;
        bool delivered;
    };
    // F40 with its 40 bytes is handed over whole and F31 with 31 is not, matching the 32-byte mark
    // of `talk_complete`.
    for (const Case c : {Case{"F40", true}, Case{"F31", false}}) {
        LineRig rig(DriveModel::D1541);
        Drive15xx& d = rig.drive;
        d.dolphin_rom = true;
        // LISTEN 8, OPEN 0, UNLISTEN: the machine opened the file for LOAD.
        d.atn_command_log[0] = 0x28;
        d.atn_command_log[1] = 0xF0;
        d.atn_command_log[2] = 0x3F;
        d.atn_command_count = 3;
        rig.open_for_talk(0, c.file);
        d.soft_talk_override = true;
        const int releases = rig.releases;
        // The channel's data is copied before the talk, since the transfer may change the channel.
        const std::vector<uint8_t> file = d.soft_backend.channel(0)->data;
        EXPECT_EQ(rig.talk_to_kernal(), file) << c.file;
        EXPECT_EQ(rig.delivered.size(), c.delivered ? 1u : 0u) << c.file;
        // A delivered file equals the bytes sent; $0084 reads 0xE0, and the lines are released
        // exactly once more.
        if (c.delivered) {
            EXPECT_EQ(rig.delivered[0], file);
            EXPECT_EQ(d.ram[0x0084], 0xE0);
            EXPECT_EQ(rig.releases, releases + 1);
        }
    }
}

TEST(DriveSerial, TalkerWaitsWithoutADisk) {
    LineRig rig(DriveModel::Soft);
    rig.open_for_talk(0, "THREE");
    // Ejecting after the open leaves the channel's data in place, but the talk flag is set again
    // by hand.
    rig.drive.eject_image();
    rig.drive.soft_backend.talk_active = true;
    ASSERT_TRUE(rig.drive.soft_start_talk_transfer(rig.master->now()));
    // With no disk, the talker stays in state 1 for all 2000 cycles and sends nothing.
    rig.master->run(2000);
    EXPECT_EQ(rig.drive.talk_state, 1u);
}
