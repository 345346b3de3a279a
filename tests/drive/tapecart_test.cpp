// The tapecart's cassette-port protocol, driven through the memory map's
// processor port ($00/$01) as a program drives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/chips/cia.h"
#include "core/cpu/cpu.h"
#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/tape_builder.h"
#include "support/temp_dir.h"

namespace {

using vantrel::test::TempDir;

constexpr uint8_t kDdr = 0x2F;          // write line and motor outputs, sense input
constexpr uint8_t kDdrDriveSense = 0x3F;  // the sense line driven as well
constexpr uint8_t kIcrFlag = 0x10;
constexpr uint16_t kFastLoadSignal = 0xCA65;
constexpr uint16_t kCommandSignal = 0xFCE2;

// Port values with the ROMs in: motor off (bit 5 high) unless said.
constexpr uint8_t port_value(bool write, bool sense, bool motor_on) {
    return uint8_t(0x07 | (write ? 0x08 : 0) | (sense ? 0x10 : 0) | (motor_on ? 0 : 0x20));
}

class TapecartPort : public ::testing::Test {
protected:
    void SetUp() override {
        Memory::set_rom_base_path(roms_.path());
        mem = std::make_unique<Memory>(false, false, false, false, rom_profiles::StockKernal);
        tapecart.flag.cia = &cia;
        tapecart.cpu_cycle_count = &cpu.cycle_count;
        cia.cpu = &cpu;
        mem->tapecart = &tapecart;
    }
    void TearDown() override {
        mem.reset();
        Memory::set_rom_base_path("");
    }

    // A flash of `size` bytes counting up from 0, a program with load address
    // $C000 at offset 16.
    void load_image(uint16_t length = 0, uint16_t call = 0, size_t size = 64, const std::string& name = "GAME") {
        std::vector<uint8_t> flash(size);
        for (size_t i = 0; i < size; ++i) flash[i] = uint8_t(i);
        flash[16] = 0x00;
        flash[17] = 0xC0;
        vantrel::test::TcrtHeader h;
        h.data_offset = 16;
        h.data_length = length;
        h.call_address = call;
        h.name = name;
        const std::string path = files_.file("image.tcrt");
        vantrel::test::write_file(path, vantrel::test::tcrt_image(h, flash));
        std::string error;
        ASSERT_TRUE(tapecart.load_tcrt(path, &error)) << error;
        mem->write_byte(0x0000, kDdr);
        port(port_value(false, false, false));
    }

    void port(uint8_t value) { mem->write_byte(0x0001, value); }
    void ddr(uint8_t value) { mem->write_byte(0x0000, value); }
    int sense() { return (mem->read_byte(0x0001) & 0x10) ? 1 : 0; }

    // Runs cycles; the cycles (1 = the first one run here) in which a FLAG
    // edge reached CIA 1.
    std::vector<uint64_t> run(uint64_t cycles) {
        std::vector<uint64_t> edges;
        for (uint64_t i = 1; i <= cycles; ++i) {
            tapecart.tick(1);
            if (cia.read_register(0x0D) & kIcrFlag) edges.push_back(i);
        }
        return edges;
    }
    void idle(uint64_t cycles) { tapecart.tick(uint32_t(cycles)); }

    // A signal shifted in from bit 15, one bit per motor start: the write
    // and sense data bits carry it.
    void signal_by_motor(uint16_t value, int bits = 16) {
        for (int i = 15; i > 15 - bits; --i) {
            const bool bit = (value >> i) & 1;
            port(port_value(bit, bit, true));
            port(port_value(bit, bit, false));
        }
    }

    // Command mode after the write line's high-low answer to its pulses.
    void enter_command_mode() {
        signal_by_motor(kCommandSignal);
        ASSERT_EQ(tapecart.mode, Tapecart::kModeCommand);
        port(port_value(true, false, false));
        port(port_value(false, false, false));
        ASSERT_FALSE(tapecart.idle_pulses || tapecart.write_high_phase);
    }

    // A byte to the command interpreter: each bit on the sense line, taken
    // with the write line's rise; the fall acknowledges.
    void send(uint8_t byte) {
        ddr(kDdrDriveSense);
        for (int i = 7; i >= 0; --i) {
            const bool bit = (byte >> i) & 1;
            port(port_value(true, bit, false));
            port(port_value(false, bit, false));
        }
        ddr(kDdr);
    }
    // One reply byte: a bit on the sense line after each fall of the write
    // line, bit 7 first; one more fall closes the byte.
    uint8_t receive() {
        uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) {
            port(port_value(true, false, false));
            port(port_value(false, false, false));
            byte = uint8_t(byte << 1 | sense());
        }
        port(port_value(true, false, false));
        port(port_value(false, false, false));
        return byte;
    }

    // One byte of the fast sender: the write line rises, the four pairs are
    // read in the middle of their windows, the line falls once the sender
    // waits for it.
    uint8_t fast_receive() {
        port(port_value(true, false, false));
        uint8_t byte = 0;
        uint64_t at = 0;
        struct Window {
            uint64_t cycle;
            int shift;
        };
        for (const Window w : {Window{4, 4}, Window{13, 6}, Window{22, 0}, Window{31, 2}}) {
            idle(w.cycle - at);
            at = w.cycle;
            const uint8_t v = mem->read_byte(0x0001);
            byte = uint8_t(byte | ((v >> 4) & 1) << (w.shift + 1) | ((v >> 3) & 1) << w.shift);
        }
        idle(38 - at);
        port(port_value(false, false, false));
        idle(1);
        return byte;
    }

    std::unique_ptr<Memory> mem;
    Cia1 cia;
    Cpu6510 cpu;
    Tapecart tapecart;

private:
    TempDir roms_;
    TempDir files_;
};

TEST(TapecartStream, IsAKernalTapeOfTheLoaderAndAPointerToIt) {
    Tapecart tapecart;
    tapecart.name = "A LONG NAME OF 20 CHARS";
    tapecart.construct_pulse_stream();
    ASSERT_EQ(tapecart.pulses.size(), 11908u);

    std::vector<uint8_t> header = vantrel::test::tape_header_bytes(0x0302, 0x0304, 3, "A LONG NAME OF 2");
    std::copy(Tapecart::kDefaultLoader.begin(), Tapecart::kDefaultLoader.end(), header.begin() + 21);
    const std::vector<uint8_t> data = {0x51, 0x03};
    vantrel::test::KernalTapeBuilder tape;
    tape.leader(1500).block(header).leader(60).block(header, true).leader(60);
    tape.leader(1500).block(data).leader(60).block(data, true).leader(60).leader(100);
    EXPECT_EQ(tapecart.pulses, tape.pulses);

    Loader::TapPrgImage image;
    std::string why;
    ASSERT_TRUE(Loader::decode_tap_to_prg({tapecart.pulses, 1}, image, why, false)) << why;
    EXPECT_EQ(image.start, 0x0302);
    EXPECT_EQ(image.bytes, data);
}

TEST_F(TapecartPort, PlaysTheLoaderTapeWhileTheMotorRunsThenPausesAndReplays) {
    load_image();
    ASSERT_EQ(tapecart.mode, Tapecart::kModeStreaming);
    EXPECT_EQ(sense(), 0);  // a key held down
    EXPECT_TRUE(run(1000).empty());

    // A motor start lets the first pulse end after 10 cycles.
    port(port_value(false, false, true));
    EXPECT_EQ(tapecart.remaining, 10u);
    EXPECT_EQ(run(10 + 384 + 384), (std::vector<uint64_t>{10, 394, 778}));
    // Stopped, nothing plays; a motor start with few cycles left keeps them.
    port(port_value(false, false, false));
    idle(1000);
    const size_t index = tapecart.pulse_index;
    tapecart.remaining = 7;
    port(port_value(false, false, true));
    EXPECT_EQ(tapecart.remaining, 7u);

    while (tapecart.mode == Tapecart::kModeStreaming) idle(1);
    EXPECT_EQ(tapecart.pulse_index, 11908u);
    EXPECT_GT(tapecart.pulse_index, index);
    EXPECT_EQ(tapecart.mode, Tapecart::kModePause);
    EXPECT_EQ(sense(), 1);
    idle(209999);
    EXPECT_EQ(tapecart.mode, Tapecart::kModePause);
    idle(1);
    EXPECT_EQ(tapecart.mode, Tapecart::kModeStreaming);
    EXPECT_EQ(sense(), 0);
    EXPECT_EQ(tapecart.pulse_index, 0u);
    EXPECT_EQ(tapecart.remaining, Tapecart::kShortPulse);
}

TEST_F(TapecartPort, SignalsMatchInAnyOfTheirThreeForms) {
    struct Case {
        uint16_t signal;
        uint8_t mode;
    };
    const Case cases[] = {{0xFCE2, Tapecart::kModeCommand}, {0xE2FC, Tapecart::kModeCommand},
                          {0x473F, Tapecart::kModeCommand}, {0xCA65, Tapecart::kModeFastLoad},
                          {0x65CA, Tapecart::kModeFastLoad}, {0xA653, Tapecart::kModeFastLoad}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        // While the tape streams, each motor start shifts a bit in.
        load_image();
        signal_by_motor(c.signal);
        EXPECT_EQ(tapecart.mode, c.mode);
        EXPECT_EQ(tapecart.shift_register, 0);

        // In the pause a change of the write line alone shifts a bit too: a
        // rise a 1, a fall the sense bit. ($E2FC ends in two zeros, which
        // this way cannot follow each other.)
        load_image();
        tapecart.mode = Tapecart::kModePause;
        signal_by_motor(c.signal, 15);
        const bool line_high = (c.signal >> 1) & 1;
        const bool last = c.signal & 1;
        if (!line_high && !last) continue;
        EXPECT_EQ(tapecart.mode, Tapecart::kModePause);
        port(line_high ? port_value(false, last, false) : port_value(true, false, false));
        EXPECT_EQ(tapecart.mode, c.mode);
    }
    // While streaming, the write line alone shifts nothing.
    load_image();
    const uint16_t before = tapecart.shift_register;
    port(port_value(true, true, false));
    port(port_value(false, false, false));
    EXPECT_EQ(tapecart.shift_register, before);
}

TEST_F(TapecartPort, CommandModeTakesBitsOnlyAfterTheWriteLineHandshake) {
    load_image();
    signal_by_motor(kCommandSignal);
    ASSERT_EQ(tapecart.mode, Tapecart::kModeCommand);

    // Idle pulses every 4,096 cycles hold the sense line low for 2,048;
    // fine pulses come every 384 cycles.
    std::vector<uint64_t> expected;
    for (uint64_t c = 384; c < 4200; c += 384) expected.push_back(c);
    expected.insert(expected.begin() + 10, 4096);
    EXPECT_EQ(run(4200), expected);
    EXPECT_EQ(sense(), 0);
    idle(2048 - 104);
    EXPECT_EQ(sense(), 1);

    // The first rise of the write line answers the pulses: no bit.
    ddr(kDdrDriveSense);
    port(port_value(true, true, false));
    EXPECT_TRUE(tapecart.write_high_phase);
    EXPECT_EQ(tapecart.bit_count, 0);
    // Its fall ends the handshake; from now on each rise carries a bit.
    cpu.cycle_count = 0xFFFFFFFFu - 1000;  // the grace period wraps
    port(port_value(false, true, false));
    EXPECT_FALSE(tapecart.write_high_phase || tapecart.fine_pulses);
    EXPECT_EQ(tapecart.bit_count, 0);
    send(0x31);  // LED on
    EXPECT_TRUE(tapecart.led);

    // A motor start within 500,000 processor cycles stays in command mode,
    // even with nothing under way; later it returns to the tape.
    cpu.cycle_count += 499999;
    port(port_value(false, false, true));
    EXPECT_EQ(tapecart.mode, Tapecart::kModeCommand);
    port(port_value(false, false, false));
    cpu.cycle_count += 1;
    port(port_value(false, false, true));
    EXPECT_EQ(tapecart.mode, Tapecart::kModeStreaming);
}

TEST_F(TapecartPort, IdlePulsesTurnIntoABurstAfter750000Cycles) {
    load_image();
    signal_by_motor(kCommandSignal);
    idle(749999);
    EXPECT_FALSE(tapecart.burst);
    idle(1);
    EXPECT_TRUE(tapecart.burst);
    EXPECT_EQ(tapecart.burst_pulses_left, 8u);
    idle(8 * 1024 - 1);
    EXPECT_EQ(tapecart.burst_pulses_left, 1u);
    idle(1);
    EXPECT_FALSE(tapecart.burst);
    EXPECT_EQ(tapecart.idle_phase_cycles, 0u);
}

TEST_F(TapecartPort, RepliesGoOutBit7FirstAndEachByteNeedsAClosingEdge) {
    load_image();
    enter_command_mode();
    send(0x33);  // debug flags: no reply
    send(0xA5);
    send(0x3C);
    EXPECT_TRUE(tapecart.reply_queue.empty());
    EXPECT_EQ(tapecart.debug_flags, 0x3CA5);

    send(0x32);
    ASSERT_EQ(tapecart.reply_queue.size(), 2u);
    std::vector<int> bits;
    auto next_bit = [&] {
        port(port_value(true, false, false));
        port(port_value(false, false, false));
        bits.push_back(sense());
    };
    for (int i = 0; i < 4; ++i) next_bit();
    // A bit sent while the reply is unread is dropped, and its edges move
    // nothing out.
    ddr(kDdrDriveSense);
    port(port_value(true, true, false));
    port(port_value(false, true, false));
    ddr(kDdr);
    EXPECT_EQ(tapecart.bit_count, 0);
    for (int i = 0; i < 4; ++i) next_bit();
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
    EXPECT_TRUE(tapecart.last_bit);
    // The closing edge holds the line low for 5 cycles; the next byte follows.
    port(port_value(true, false, false));
    port(port_value(false, false, false));
    EXPECT_FALSE(tapecart.last_bit);
    EXPECT_EQ(sense(), 0);
    idle(5);
    EXPECT_EQ(sense(), 1);
    EXPECT_EQ(receive(), 0x3C);
    EXPECT_TRUE(tapecart.reply_queue.empty());
    EXPECT_FALSE(tapecart.last_bit);
}

// The memory map reads the port after each write (for the banking), which
// takes the one-shot's first read; the interface shows both.
TEST_F(TapecartPort, AMotorClockedBitArmsAOneShotAcknowledge) {
    load_image();
    enter_command_mode();
    const uint8_t motor_on = port_value(false, true, true);
    tapecart.on_cpu_port_change(kDdrDriveSense, motor_on);
    EXPECT_EQ(tapecart.bit_count, 1);
    EXPECT_TRUE(tapecart.ack_armed);
    EXPECT_EQ(tapecart.read_cpu_port(kDdr, 0, 0xFF) & 0x10, 0x00);
    EXPECT_EQ(tapecart.read_cpu_port(kDdr, 0, 0xEF) & 0x10, 0x10);
    EXPECT_FALSE(tapecart.ack_armed);
    EXPECT_EQ(tapecart.sense_output, 0);

    // With the sense line driven the second read shows the port's own value.
    tapecart.on_cpu_port_change(kDdrDriveSense, port_value(false, true, false));
    EXPECT_EQ(tapecart.bit_count, 2);
    EXPECT_EQ(tapecart.read_cpu_port(kDdrDriveSense, 0, 0xFF), 0xEF);
    EXPECT_EQ(tapecart.read_cpu_port(kDdrDriveSense, 0, 0xFF), 0xFF);
    EXPECT_EQ(tapecart.sense_output, 1);
}

TEST_F(TapecartPort, FastLoadSendsAddressesAndProgramTwoBitsAtATime) {
    load_image(/*length*/ 0, /*call*/ 0xC010);
    signal_by_motor(kFastLoadSignal);
    ASSERT_EQ(tapecart.mode, Tapecart::kModeFastLoad);
    ASSERT_TRUE(tapecart.sending);
    port(port_value(false, false, false));

    // The pairs' windows, from the rise: 5/4 for 8 cycles, 7/6, 1/0 for 9,
    // 3/2 for 10, then 1/1 for one; the sender waits from cycle 38 on.
    const uint8_t first = tapecart.sender_queue[0];
    port(port_value(true, false, false));
    std::vector<int> pairs;
    for (int c = 1; c <= 37; ++c) {
        idle(1);
        const uint8_t v = mem->read_byte(0x0001);
        pairs.push_back((v >> 3) & 3);
    }
    auto pair = [first](int hi) { return (first >> hi) & 3; };
    std::vector<int> expected;
    expected.insert(expected.end(), 8, pair(4));
    expected.insert(expected.end(), 9, pair(6));
    expected.insert(expected.end(), 9, pair(0));
    expected.insert(expected.end(), 10, pair(2));
    expected.push_back(3);
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(tapecart.sender_state, 6);
    idle(1);
    EXPECT_EQ(tapecart.sender_state, 7);
    port(port_value(false, false, false));
    idle(1);
    EXPECT_EQ(tapecart.sender_index, 1u);

    // Call address, end and load address, then the rest of the flash.
    std::vector<uint8_t> got = {first};
    while (tapecart.sending) got.push_back(fast_receive());
    std::vector<uint8_t> want = {0x10, 0xC0, 46, 0xC0, 0x00, 0xC0};
    for (uint8_t b = 18; b < 64; ++b) want.push_back(b);
    EXPECT_EQ(got, want);

    // Done: a motor start returns to the tape.
    port(port_value(false, false, true));
    EXPECT_EQ(tapecart.mode, Tapecart::kModeStreaming);
}

TEST_F(TapecartPort, FastLoadLengths) {
    struct Case {
        uint16_t length;
        size_t queued;  // addresses and data
    };
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 7}, Case{0, 6 + 46}, Case{1000, 6 + 46}}) {
        SCOPED_TRACE(c.length);
        load_image(c.length);
        signal_by_motor(kFastLoadSignal);
        EXPECT_EQ(tapecart.mode, Tapecart::kModeFastLoad);
        EXPECT_EQ(tapecart.sender_queue.size(), c.queued);
        EXPECT_EQ(tapecart.sending, c.queued != 0);
        EXPECT_EQ(tapecart.fast_load_pending, c.queued == 0);
    }
}

}  // namespace
