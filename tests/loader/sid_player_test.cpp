// The SID tune player: the header reader, the driver it writes, and tunes
// run on a machine with the soft KERNAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/chips/sid.h"
#include "core/loader/sid_player.h"
#include "machine/machine_fixture.h"
#include "support/sid_file.h"
#include "support/sound_pitch.h"

using vantrel::test::kSidTuneFrequency;
using vantrel::test::kSidTuneTwoSidInit;
using vantrel::test::measured_pitch;
using vantrel::test::register_pitch;
using vantrel::test::SidFileSpec;
using vantrel::test::sid_file_bytes;

namespace {

// Tune entry points and read-back cells (tests/asm/sid_tune.s).
constexpr uint16_t kInit = 0x1000;
constexpr uint16_t kPlay = 0x1003;
// An init that never returns, used to check that the player stops init after
// SidPlayer::kInitCycleLimit cycles.
constexpr uint16_t kHangingInit = 0x1006;
// Cells the test tune writes: the song number init saw, the X register init saw, 1 on a PAL
// machine and 0 on NTSC, and a 16-bit play counter whose low byte is at kPlays and high byte at
// kPlays + 1.
constexpr uint16_t kSongSeen = 0x1080;
constexpr uint16_t kXSeen = 0x1081;
constexpr uint16_t kPalSeen = 0x1082;
constexpr uint16_t kPlays = 0x1083;

// Builds a tune from the assembled test program; every header field but the data and name keeps
// SidFileSpec's default.
SidFileSpec tune_spec() {
    SidFileSpec s;
    s.data = vantrel::test::asm_program("sid_tune");
    s.name = "TEST TUNE";
    return s;
}

// An RSID whose data starts with its load address, playing from its own interrupt.
SidFileSpec rsid_spec(uint16_t init) {
    SidFileSpec s;
    s.magic = "RSID";
    s.load_address = 0;
    s.init_address = init;
    s.play_address = 0;
    return s;
}

// Parses bytes that must be a valid tune; on failure the test records the parser's error text, and
// the tune object is still returned so the test can go on.
SidTuneFile parsed(const std::vector<uint8_t>& bytes) {
    SidTuneFile t;
    std::string error;
    EXPECT_TRUE(parse_sid_tune(bytes, t, error)) << error;
    return t;
}

// Parses bytes that must be refused and hands back the parser's error text for comparison.
std::string parse_error(const std::vector<uint8_t>& bytes) {
    SidTuneFile t;
    std::string error;
    EXPECT_FALSE(parse_sid_tune(bytes, t, error));
    return error;
}

// Each test gets a fresh machine from make(); tunes reach the player as real files written into a
// temporary folder owned by the fixture.
class SidPlayerMachine : public machine_test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m = make();
    }

    // Writes the spec under the given name in the temporary folder and returns the path that
    // write_sid_file reports.
    std::string file(const SidFileSpec& spec, const std::string& name = "tune.sid") {
        return vantrel::test::write_sid_file(files_.file(name), spec);
    }

    // Sets error to "stale" first, so a test can tell whether load_and_init wrote it; a successful
    // load leaves it empty, as InitSeesTheSongAndPlayRunsOncePerFrame checks.
    bool load(const SidFileSpec& spec, int song = 0) {
        error = "stale";
        return player().load_and_init(m.get(), file(spec), song, error);
    }

    SidPlayer& player() { return *m->sid_player; }
    uint8_t ram(uint16_t a) const { return m->memory->ram()[a]; }
    // Little-endian, as the tune stores its counter: low byte at kPlays, high byte at kPlays + 1.
    unsigned plays() const { return ram(kPlays) | (ram(kPlays + 1) << 8); }
    // Copies n bytes of raw RAM starting at from; callers keep the range inside the 64K array.
    std::vector<uint8_t> ram_bytes(uint16_t from, size_t n) const {
        return std::vector<uint8_t>(m->memory->ram() + from, m->memory->ram() + from + n);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) m->run_frame();
    }
    // What the SIDs made in `n` frames, as the host pulls it, without the
    // first `skipped` frames.
    std::vector<float> sound(int n, int skipped) {
        std::vector<float> samples;
        std::vector<float> buffer;
        // Samples are interleaved, so one read frame holds one float per channel.
        const size_t channels = size_t(m->audio_channels());
        for (int f = 0; f < n; ++f) {
            m->run_frame();
            // Only what is queued: more would pad the sound with silence.
            size_t queued = m->sid_slots[0]->queued_samples();
            // Each SID keeps its own queue, and the smallest count over the present chips is read,
            // so every channel has a sample for every frame read; empty slots are skipped.
            for (size_t s = 1; s < m->sid_slots.size(); ++s) {
                if (m->sid_slots[s]) queued = std::min<size_t>(queued, m->sid_slots[s]->queued_samples());
            }
            // read_audio_samples counts frames, so the buffer needs queued × channels floats.
            buffer.resize(queued * channels);
            m->read_audio_samples(buffer.data(), queued);
            // Skipped frames still run and are drained, so no backlog from them leaks into the
            // kept samples.
            if (f >= skipped) samples.insert(samples.end(), buffer.begin(), buffer.end());
        }
        return samples;
    }

    std::unique_ptr<C64> m;
    std::string error;
    vantrel::test::TempDir files_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Header reader

TEST(SidTuneReader, RefusesEachBrokenFileWithItsText) {
    // Load address 0 makes the parser take the load address from the first two data bytes.
    SidFileSpec embedded;
    embedded.load_address = 0;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // With data offset 117 and no data the file is 117 bytes long; with the one data byte added at
    // the end of the test it is 118 bytes and parses.
    SidFileSpec short117;
    short117.data_offset = 117;
    // Offset 118 makes the file long enough, so the magic check is what refuses it.
    SidFileSpec bad_magic;
    bad_magic.magic = "MUS!";
    bad_magic.data_offset = 118;
    SidFileSpec one_byte = embedded;
    one_byte.data = {0x00};
    SidFileSpec only_address = embedded;
    only_address.data = {0x00, 0x10};
    // Two address bytes plus exactly 64K of payload, the most that memory holds; too_large adds
    // one byte and is refused.
    SidFileSpec largest = embedded;
    largest.data.assign(0x10000 + 2, 0xEA);
    SidFileSpec too_large = largest;
    too_large.data.push_back(0xEA);
    const Case cases[] = {
        {"117 bytes", sid_file_bytes(short117), "SID file too small / truncated"},
        {"118 bytes, not a tune", sid_file_bytes(bad_magic), "Not a PSID/RSID file"},
        {"data offset = file size", sid_file_bytes(SidFileSpec{}), "Invalid data offset in SID file"},
        {"embedded address, one data byte", sid_file_bytes(one_byte),
         "SID file too small to contain embedded load address"},
        {"embedded address, no payload", sid_file_bytes(only_address), "SID file has no payload data"},
        {"one byte more than memory holds", sid_file_bytes(too_large), "SID file too large"},
    };
    // Each case is checked by its exact error text, and the case label is printed on a mismatch.
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.bytes), c.error) << c.what;

    // The boundaries themselves are tunes.
    EXPECT_EQ(parsed(sid_file_bytes(largest)).payload.size(), 0x10000u);
    short117.data = {0x60};
    EXPECT_EQ(parsed(sid_file_bytes(short117)).payload, std::vector<uint8_t>{0x60});
}

TEST(SidTuneReader, ReadsTheFieldsBigEndianAndTheEmbeddedLoadAddress) {
    SidFileSpec s = rsid_spec(0xC000);
    s.songs = 12;
    s.start_song = 3;
    // Stored as a 32-bit big-endian field and read back unchanged.
    s.speed = 0x80000005;
    s.name = "A NAME THAT FILLS ALL 32 BYTES!!";
    s.author = "Someone";
    s.released = "1987 Somebody";
    s.flags = 0x0A5B;
    s.data = {0x00, 0xC0, 0x60, 0xEA};
    SidTuneFile t = parsed(sid_file_bytes(s));
    EXPECT_TRUE(t.is_rsid);
    EXPECT_EQ(t.version, 2);
    // 0x7C is 124.
    EXPECT_EQ(t.data_offset, 0x7C);
    // The header's own load address stays 0, while load_address holds the one taken from the data.
    EXPECT_EQ(t.header_load_address, 0);
    EXPECT_EQ(t.load_address, 0xC000);
    // The payload is the data without its first two bytes, which held $C000.
    EXPECT_EQ(t.payload, (std::vector<uint8_t>{0x60, 0xEA}));
    EXPECT_EQ(t.init_address, 0xC000);
    EXPECT_EQ(t.songs, 12);
    EXPECT_EQ(t.start_song, 3);
    EXPECT_EQ(t.speed, 0x80000005u);
    EXPECT_EQ(t.name, "A NAME THAT FILLS ALL 32 BYTES!!");
    EXPECT_EQ(t.author, "Someone");
    EXPECT_EQ(t.released, "1987 Somebody");
    // $0A5B: RAM map, clock 2 (NTSC), SID 1 model 1, SID 2 model 1, SID 3 model 2, SID 4 model 2.
    EXPECT_EQ(t.flags, 0x0A5B);
    EXPECT_EQ(t.sid1_model, 1);
    EXPECT_EQ(t.sid2_model, 1);
    EXPECT_EQ(t.sid3_model, 2);
    EXPECT_EQ(t.sid4_model, 2);

    // Version 1, or a file too short for the flags word, has no flags.
    s.version = 1;
    // Under version 1 the same flags written to the file are ignored and read as 0.
    EXPECT_EQ(parsed(sid_file_bytes(s)).flags, 0);
    s.version = 2;
    s.data_offset = 119;
    s.data = {0x00, 0xC0, 0x60};
    EXPECT_EQ(parsed(sid_file_bytes(s)).flags, 0);
}

TEST(SidTuneReader, ExtraSidAddressBytes) {
    struct Row {
        uint8_t b;
        uint16_t address;
    };
    // For every accepted byte the address is $D000 + 16 × byte: $42 gives $D420, $E0 gives $DE00,
    // $FE gives $DFE0. The odd bytes, $80, $DE and $00 all give 0.
    const Row rows[] = {{0x42, 0xD420}, {0x41, 0}, {0x43, 0}, {0x7E, 0xD7E0}, {0x7F, 0}, {0x80, 0},
                        {0xDE, 0},      {0xE0, 0xDE00}, {0xE1, 0}, {0xFE, 0xDFE0}, {0xFF, 0}, {0x00, 0}};
    for (const Row& r : rows) EXPECT_EQ(sid_address_from_header_byte(r.b), r.address) << int(r.b);

    // SID 4's byte lies past the standard header: only a data offset of
    // 126 or more makes room for it.
    SidFileSpec s;
    // Version 4 with data offset 126 is the one layout in this test that carries a byte for each
    // of SID 2, SID 3 and SID 4.
    s.version = 4;
    s.data_offset = 126;
    s.sid2 = 0x42;
    s.sid3 = 0xE0;
    s.sid4 = 0xFE;
    s.data = {0x60};
    SidTuneFile t = parsed(sid_file_bytes(s));
    EXPECT_EQ(t.sid2_address, 0xD420);
    EXPECT_EQ(t.sid3_address, 0xDE00);
    EXPECT_EQ(t.sid4_address, 0xDFE0);
    // Version 3 knows only SID 2; version 2 none.
    s.version = 3;
    t = parsed(sid_file_bytes(s));
    EXPECT_EQ(t.sid2_address, 0xD420);
    EXPECT_EQ(t.sid3_address, 0);
    EXPECT_EQ(t.sid4_address, 0);
    s.version = 2;
    EXPECT_EQ(parsed(sid_file_bytes(s)).sid2_address, 0);
    s.version = 4;
    // At offsets 124 and 125 SID 3's byte is still read, but SID 4's byte is not.
    for (uint16_t offset : {124, 125}) {
        s.data_offset = offset;
        t = parsed(sid_file_bytes(s));
        EXPECT_EQ(t.sid3_address, 0xDE00);
        EXPECT_EQ(t.sid4_address, 0) << offset;
    }
}

// ---------------------------------------------------------------------------
// Bank rule and driver

TEST(SidPlayerDriver, BankOfEachRoutine) {
    // routine_bank reads only the player's flags, load address and payload length, so those are
    // set directly on a bare player for each row.
    SidPlayer p;
    struct Row {
        uint16_t routine;
        bool init;
        uint16_t flags;
        uint16_t load;
        size_t length;
        uint8_t bank;
    };
    // Each row gives the routine address, whether it is init, the flags, the payload's start and
    // length, and the bank byte that must come back. Routine $9FFF with a $0FFF-byte payload at
    // $9000 gives $37, but a $1000-byte payload, which reaches $A000, gives $36.
    const Row rows[] = {
        {0xE000, false, 0, 0x1000, 0x100, 0x35}, {0xFFF0, true, 0, 0x1000, 0x100, 0x35},
        {0x1000, true, 1, 0x1000, 0x100, 0x35},  {0x1000, false, 1, 0x1000, 0x100, 0x37},
        {0xD000, false, 0, 0x1000, 0x100, 0x34}, {0xDFFF, true, 0, 0x1000, 0x100, 0x34},
        {0x1000, true, 0, 0x1000, 0x100, 0x37},  {0x9FFF, false, 0, 0x9000, 0x0FFF, 0x37},
        {0x9000, false, 0, 0x9000, 0x1000, 0x36}, {0xA000, true, 0, 0x1000, 0x100, 0x36},
        {0xC000, false, 0, 0xC000, 0x100, 0x36},
    };
    for (const Row& r : rows) {
        p.flags = r.flags;
        p.load_address = r.load;
        p.payload.assign(r.length, 0);
        // The routine address is printed in hex on a mismatch.
        EXPECT_EQ(p.routine_bank(r.routine, r.init), r.bank) << std::hex << r.routine;
    }
}

TEST_F(SidPlayerMachine, DriverForARasterTuneWithPlayAddressAtC000) {
    ASSERT_TRUE(load(tune_spec())) << error;
    // The test tune leaves $C000 free, so the driver goes there and its idle loop starts at $C060.
    EXPECT_EQ(player().driver_address, 0xC000);
    EXPECT_EQ(player().idle_address, 0xC060);
    const std::vector<uint8_t> expected = {
        0x78, 0xA9, 0x00, 0x8D, 0x1A, 0xD0, 0xAD, 0x19, 0xD0, 0x8D, 0x19, 0xD0, 0xA9, 0x7F, 0x8D, 0x0D,
        0xDC, 0x8D, 0x0D, 0xDD, 0xAD, 0x0D, 0xDC, 0xAD, 0x0D, 0xDD, 0xA9, 0x1B, 0x8D, 0x11, 0xD0, 0xA9,
        0x00, 0x8D, 0x12, 0xD0, 0xA9, 0x25, 0x8D, 0x04, 0xDC, 0xA9, 0x40, 0x8D, 0x05, 0xDC, 0xA9, 0x0F,
        0x8D, 0x18, 0xD4,
        // vectors: IRQ $C068, NMI $C082
        0xA9, 0x68, 0x8D, 0x14, 0x03, 0xA9, 0xC0, 0x8D, 0x15, 0x03, 0xA9, 0x82, 0x8D, 0x18, 0x03, 0xA9,
        0xC0, 0x8D, 0x19, 0x03,
        // raster interrupt
        0xA9, 0x81, 0x8D, 0x1A, 0xD0,
        // init call, bank $37, song 0
        0xA9, 0x2F, 0x85, 0x00, 0xA9, 0x37, 0x85, 0x01, 0xA9, 0x00, 0xAA, 0xA8, 0x20, 0x63, 0xC0, 0xA9,
        0x36, 0x85, 0x01,
        // idle
        0x58, 0x4C, 0x60, 0xC0,
        // init trampoline
        0x6C, 0x66, 0xC0, 0x00, 0x10,
        // irq
        0xA9, 0x37, 0x85, 0x01, 0x20, 0x86, 0xC0, 0xA9, 0x36, 0x85, 0x01, 0xAD, 0x19, 0xD0, 0x8D, 0x19,
        0xD0, 0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40,
        // nmi
        0x2C, 0x0D, 0xDD, 0x40,
        // play trampoline
        0x6C, 0x89, 0xC0, 0x03, 0x10,
    };
    EXPECT_EQ(ram_bytes(0xC000, expected.size()), expected);
    // assemble_driver at the same address yields the same bytes that loading wrote, so the driver
    // depends only on the player's state and that address.
    EXPECT_EQ(player().assemble_driver(0xC000), expected);
    // The tune's registers for init and the vectors the driver set.
    EXPECT_EQ(ram(0x030C), 0);
    // $030C holds the song passed to the tune (0 here, 1 in the NTSC test), and the next two cells
    // hold the tune's other init registers.
    EXPECT_EQ(ram(0x030D), 0);
    EXPECT_EQ(ram(0x030E), 0);
    // Vectors are read from RAM without going through I/O, to see what the driver stored.
    EXPECT_EQ(m->memory->read_word_no_io(0x0314), 0xC068);
    EXPECT_EQ(m->memory->read_word_no_io(0x0318), 0xC082);
}

TEST_F(SidPlayerMachine, DriverForAnNtscCiaTuneWithoutPlayAddressInTheTapeBuffer) {
    // RSID over $BF00-$C0FF: every byte an RTS, init at $C000 (bank $36).
    SidFileSpec s = rsid_spec(0xC000);
    s.songs = 2;
    s.speed = 0x00000002;
    // The NTSC clock value is shifted into the clock field of the flags word.
    s.flags = SidTuneFile::kClockNtsc << SidTuneFile::kClockShift;
    s.data = {0x00, 0xBF};
    s.data.insert(s.data.end(), 0x200, 0x60);
    // Song 1 is passed to load_and_init, and it reaches $030C below.
    ASSERT_TRUE(load(s, 1)) << error;
    EXPECT_EQ(m->vic->standard, Vic::NTSC);
    // The tune covers $C000, so the driver moves to $033C.
    EXPECT_EQ(player().driver_address, 0x033C);
    const std::vector<uint8_t> expected = {
        0x78, 0xA9, 0x00, 0x8D, 0x1A, 0xD0, 0xAD, 0x19, 0xD0, 0x8D, 0x19, 0xD0, 0xA9, 0x7F, 0x8D, 0x0D,
        0xDC, 0x8D, 0x0D, 0xDD, 0xAD, 0x0D, 0xDC, 0xAD, 0x0D, 0xDD, 0xA9, 0x1B, 0x8D, 0x11, 0xD0, 0xA9,
        0x00, 0x8D, 0x12, 0xD0, 0xA9, 0x95, 0x8D, 0x04, 0xDC, 0xA9, 0x42, 0x8D, 0x05, 0xDC, 0xA9, 0x0F,
        0x8D, 0x18, 0xD4,
        // CIA 1 timer A interrupt
        0xA9, 0x81, 0x8D, 0x0D, 0xDC, 0xA9, 0x01, 0x8D, 0x0E, 0xDC,
        // init call, bank $36, song 1
        0xA9, 0x2F, 0x85, 0x00, 0xA9, 0x36, 0x85, 0x01, 0xA9, 0x01, 0xAA, 0xA8, 0x20, 0x8C, 0x03,
        // idle
        0x58, 0x4C, 0x89, 0x03,
        // init trampoline
        0x6C, 0x8F, 0x03, 0x00, 0xC0,
    };
    EXPECT_EQ(ram_bytes(0x033C, expected.size()), expected);
    EXPECT_EQ(player().assemble_driver(0x033C), expected);
    // The idle loop at $0389 lies inside the range that the PC check below accepts.
    EXPECT_EQ(player().idle_address, 0x0389);
    EXPECT_EQ(ram(0x030C), 1);
    // Init returned: the processor waits in the idle loop, the KERNAL's vectors stand.
    EXPECT_TRUE(m->cpu->PC >= 0x0388 && m->cpu->PC <= 0x038B) << std::hex << m->cpu->PC;
    EXPECT_EQ(m->memory->read_word_no_io(0x0314), 0xEA31);
}

// ---------------------------------------------------------------------------
// Tunes on the machine

TEST_F(SidPlayerMachine, InitSeesTheSongAndPlayRunsOncePerFrame) {
    SidFileSpec s = tune_spec();
    s.songs = 3;
    s.start_song = 2;
    // Song 0 is used even though the header's start song is 2: an explicit song within range wins.
    ASSERT_TRUE(load(s, 0)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(player().playing);
    EXPECT_EQ(player().name, "TEST TUNE");
    EXPECT_EQ(ram(kSongSeen), 0);
    EXPECT_EQ(ram(kXSeen), 0);
    // The test machine runs PAL, so the tune's PAL cell reads 1.
    EXPECT_EQ(ram(kPalSeen), 1);
    EXPECT_EQ(plays(), 0u);

    frames(50);
    // Play runs about once per frame; a slack of one allows for where the first interrupt falls.
    EXPECT_NEAR(double(plays()), 50.0, 1.0);
    EXPECT_EQ(player().elapsed_frames, 50u);

    // Changing song runs init again with the new number in A and X, as both read-back cells show,
    // and restarts the frame count.
    ASSERT_TRUE(player().play_song(2));
    EXPECT_EQ(player().current_song, 2);
    EXPECT_EQ(ram(kSongSeen), 2);
    EXPECT_EQ(ram(kXSeen), 2);
    EXPECT_EQ(player().elapsed_frames, 0u);
    frames(10);
    EXPECT_NEAR(double(plays()), 10.0, 1.0);
}

TEST_F(SidPlayerMachine, CiaTunePlaysAtTheTimerRate) {
    SidFileSpec s = tune_spec();
    // Speed bit 0 set means song 0 is played from the CIA timer instead of the raster interrupt.
    s.speed = 1;
    ASSERT_TRUE(load(s)) << error;
    const uint64_t start = m->master_clock->cycle;
    frames(50);
    // 16,421 cycles a call once the timer runs from its latch.
    const double expected = double(m->master_clock->cycle - start) / 16421.0;
    EXPECT_NEAR(double(plays()), expected, 2.0);
    EXPECT_GT(plays(), 55u);
}

TEST_F(SidPlayerMachine, SongNumbersPastTheLast) {
    SidFileSpec s = tune_spec();
    s.songs = 3;
    s.start_song = 2;
    // Song 7 of 3 falls back to index 1, the header's start song 2 counted from one.
    ASSERT_TRUE(load(s, 7)) << error;
    EXPECT_EQ(player().current_song, 1);
    EXPECT_EQ(ram(kSongSeen), 1);
    // play_song keeps out-of-range numbers at the ends: 9 becomes the last index 2, and -4 becomes
    // 0.
    ASSERT_TRUE(player().play_song(9));
    EXPECT_EQ(player().current_song, 2);
    EXPECT_EQ(ram(kSongSeen), 2);
    ASSERT_TRUE(player().play_song(-4));
    EXPECT_EQ(ram(kSongSeen), 0);

    // No songs counts as one; a start song the tune lacks is the first.
    s.songs = 0;
    s.start_song = 5;
    // With songs 0 read as one song, the requested song 3 and the missing start song 5 both end at
    // index 0.
    ASSERT_TRUE(load(s, 3)) << error;
    EXPECT_EQ(player().songs, 1);
    EXPECT_EQ(player().current_song, 0);
}

TEST_F(SidPlayerMachine, InitThatNeverReturnsIsCutAfterHalfAMillionCycles) {
    SidFileSpec s = tune_spec();
    s.init_address = kHangingInit;
    const uint64_t before = m->master_clock->cycle;
    ASSERT_TRUE(load(s)) << error;
    // The load uses exactly the limit, no cycle more, before the player takes over from the
    // hanging init.
    EXPECT_EQ(m->master_clock->cycle - before, SidPlayer::kInitCycleLimit);
    EXPECT_EQ(m->cpu->PC, player().idle_address);
    // After the cut the stack is reset, interrupts are on and the raster interrupt is enabled, so
    // the tune plays as if init had returned.
    EXPECT_EQ(m->cpu->SP, 0xFD);
    EXPECT_FALSE(m->cpu->I);
    EXPECT_EQ(m->vic->read_register(0x1A) & 0x0F, 0x01);
    // Play runs from the raster interrupt all the same.
    frames(20);
    EXPECT_NEAR(double(plays()), 20.0, 1.0);
}

TEST_F(SidPlayerMachine, InitRunningIntoPlayIsParkedThere) {
    SidFileSpec s = tune_spec();
    s.init_address = kPlay;
    const uint64_t before = m->master_clock->cycle;
    ASSERT_TRUE(load(s)) << error;
    // Well under the cycle limit: init reaching play ends the init run at once, instead of hanging
    // until the cut.
    EXPECT_LT(m->master_clock->cycle - before, 1000u);
    EXPECT_EQ(m->cpu->PC, player().idle_address);
    EXPECT_EQ(m->cpu->SP, 0xFD);
}

TEST_F(SidPlayerMachine, NtscHintReachesTheTune) {
    SidFileSpec s = tune_spec();
    s.flags = SidTuneFile::kClockNtsc << SidTuneFile::kClockShift;
    ASSERT_TRUE(load(s)) << error;
    EXPECT_EQ(m->vic->standard, Vic::NTSC);
    EXPECT_EQ(ram(kPalSeen), 0);
    frames(60);
    EXPECT_NEAR(double(plays()), 60.0, 1.0);
    // One second of NTSC frames.
    EXPECT_FLOAT_EQ(player().song_progress_01(), 1.0f / 180.0f);

    // Without the hint the machine keeps its standard.
    s.flags = SidTuneFile::kClockPal << SidTuneFile::kClockShift;
    // The final false keeps the machine's video standard, so the PAL flag leaves it on NTSC;
    // std::nullopt means no SID overrides.
    ASSERT_TRUE(player().load_and_init(m.get(), file(s), 0, error, std::nullopt, false)) << error;
    EXPECT_EQ(m->vic->standard, Vic::NTSC);
}

TEST_F(SidPlayerMachine, PayloadUnderTheChipsGoesToRam) {
    // $C000-$D2FF: RTS at init, the rest $0E.
    SidFileSpec s;
    s.load_address = 0xC000;
    s.init_address = 0xC000;
    s.play_address = 0;
    // $1300 bytes from $C000 end at $D2FF, running through the I/O range.
    s.data.assign(0x1300, 0x0E);
    s.data[0] = 0x60;
    const uint8_t border = m->vic->read_register(0x20);
    ASSERT_TRUE(load(s)) << error;
    // The bytes land in RAM under the chips, and the VIC border register keeps its value, so the
    // load did not write through I/O.
    EXPECT_EQ(ram(0xD020), 0x0E);
    EXPECT_EQ(ram(0xD2FF), 0x0E);
    EXPECT_EQ(m->vic->read_register(0x20), border);
    // The tune covers $C000: the driver moves to the tape buffer.
    EXPECT_EQ(player().driver_address, 0x033C);
}

TEST_F(SidPlayerMachine, ExtraSidsFollowTheHeader) {
    SidFileSpec s = tune_spec();
    s.version = 4;
    s.flags = 0x0020 | 0x0080 | 0x0100;  // SID 1 8580, SID 2 8580, SID 3 6581
    s.sid2 = 0x42;
    s.sid3 = 0xE0;
    ASSERT_TRUE(load(s)) << error;
    EXPECT_EQ(m->sid_slots[0]->getChipModel(), Sid::MOS8580);
    ASSERT_NE(m->sid_slots[1], nullptr);
    ASSERT_NE(m->sid_slots[2], nullptr);
    EXPECT_EQ(m->sid_slots[3], nullptr);
    // sid_base_addresses[0] holds the second SID's address, so each index there is one lower than
    // the matching sid_slots index.
    EXPECT_EQ(m->sid_base_addresses[0], 0xD420);
    EXPECT_EQ(m->sid_base_addresses[1], 0xDE00);
    EXPECT_EQ(m->sid_slots[1]->getChipModel(), Sid::MOS8580);
    EXPECT_EQ(m->sid_slots[2]->getChipModel(), Sid::MOS6581);

    // Overrides: SID 2 moves and becomes a 6581, SID 3 goes, SID 4 comes.
    SidPlayer::SidOverrides o;
    o.sid2_address = 0xD500;
    o.sid2_model = 1;
    o.sid4_address = 0xDF00;
    o.sid4_model = 2;
    // With clear_unset, any extra SID the overrides do not set is removed, which is why SID 3 goes
    // even though the header still names it.
    o.clear_unset = true;
    ASSERT_TRUE(player().load_and_init(m.get(), file(s), 0, error, o)) << error;
    EXPECT_EQ(m->sid_base_addresses[0], 0xD500);
    EXPECT_EQ(m->sid_slots[1]->getChipModel(), Sid::MOS6581);
    EXPECT_EQ(m->sid_slots[2], nullptr);
    ASSERT_NE(m->sid_slots[3], nullptr);
    EXPECT_EQ(m->sid_slots[3]->getChipModel(), Sid::MOS8580);

    // The next tune without extra SIDs removes them.
    ASSERT_TRUE(load(tune_spec())) << error;
    EXPECT_EQ(m->sid_slots[1], nullptr);
    EXPECT_EQ(m->sid_slots[3], nullptr);
    EXPECT_EQ(m->audio_channels(), 1);
}

TEST_F(SidPlayerMachine, FailuresLeaveThePlayerAndMachineAlone) {
    ASSERT_TRUE(load(tune_spec())) << error;
    frames(5);
    const uint64_t cycle = m->master_clock->cycle;

    // Each failed load leaves the current tune and the machine as they were: still playing, same
    // name, same frame count, and no cycles run.
    EXPECT_FALSE(player().load_and_init(m.get(), files_.file("missing.sid"), 0, error));
    EXPECT_EQ(error, "Cannot open SID file");
    SidFileSpec broken = tune_spec();
    broken.magic = "PSIX";
    EXPECT_FALSE(load(broken));
    EXPECT_EQ(error, "Not a PSID/RSID file");

    EXPECT_TRUE(player().playing);
    EXPECT_EQ(player().name, "TEST TUNE");
    EXPECT_EQ(player().elapsed_frames, 5u);
    EXPECT_EQ(m->master_clock->cycle, cycle);

    // The CPU is taken out to reach the missing-part error, then put back so the fixture's machine
    // is whole again.
    std::unique_ptr<Cpu> cpu = std::move(m->cpu);
    EXPECT_FALSE(load(tune_spec()));
    EXPECT_EQ(error, "C64 memory or CPU not available");
    m->cpu = std::move(cpu);

    SidPlayer unbound;
    // A player given no machine refuses to load, and since it has no tune it also refuses
    // play_song.
    EXPECT_FALSE(unbound.load_and_init(nullptr, files_.file("missing.sid"), 0, error));
    EXPECT_EQ(error, "C64 instance is null");
    EXPECT_FALSE(unbound.play_song(0));
}

TEST_F(SidPlayerMachine, ProgressCountsWholeSecondsOfThreeMinutes) {
    ASSERT_TRUE(load(tune_spec())) << error;
    struct Row {
        uint64_t frames;
        float progress;
    };
    // Progress counts whole seconds of 50 frames over 180 seconds: 49 frames is still 0, 149
    // frames is 2/180, and 9000 frames or more is 1.0.
    const Row rows[] = {{0, 0.0f}, {49, 0.0f}, {50, 1.0f / 180.0f}, {149, 2.0f / 180.0f},
                        {9000, 1.0f}, {20000, 1.0f}};
    for (const Row& r : rows) {
        player().elapsed_frames = r.frames;
        EXPECT_FLOAT_EQ(player().song_progress_01(), r.progress) << r.frames;
    }
}

TEST_F(SidPlayerMachine, ResetLeavesPlayerModeAndUnmutes) {
    SidFileSpec s = tune_spec();
    s.version = 3;
    s.sid2 = 0x42;
    ASSERT_TRUE(load(s)) << error;
    // Voice indexes run across the chips, 0-2 for SID 1 and 3-5 for SID 2: muting voice 1 turns
    // SID 1's mask from $07 into $05, and muting voice 3 turns SID 2's mask into $06.
    player().voice_muted[1] = true;
    player().voice_muted[3] = true;
    player().update_voice_masks();
    EXPECT_EQ(m->sid_slots[0]->get_voice_mask(), 0x05);
    EXPECT_EQ(m->sid_slots[1]->get_voice_mask(), 0x06);

    frames(3);
    // The memory map and screen are changed by hand so the test can see that reset puts back $37
    // and the display bits $1B.
    m->memory->write_byte(0x0001, 0x35);
    m->memory->write_byte(0xD011, 0x0B);
    player().reset();
    EXPECT_FALSE(player().playing);
    EXPECT_EQ(player().current_song, 0);
    EXPECT_EQ(player().elapsed_frames, 0u);
    EXPECT_EQ(m->memory->port_data, 0x37);
    EXPECT_EQ(m->vic->read_register(0x11) & 0x7F, 0x1B);
    EXPECT_EQ(m->sid_slots[0]->get_voice_mask(), 0x07);
    EXPECT_EQ(m->sid_slots[1]->get_voice_mask(), 0x07);
    // After reset the player no longer plays: play_song refuses, and frames no longer count.
    EXPECT_FALSE(player().play_song(1));
    frames(3);
    EXPECT_EQ(player().elapsed_frames, 0u);

    // A program that runs after the player stopped keeps its memory map.
    m->memory->write_byte(0x0001, 0x35);
    // A second reset, with the player already stopped, leaves the port value the program wrote.
    player().reset();
    EXPECT_EQ(m->memory->port_data, 0x35);
}

// ---------------------------------------------------------------------------
// Sound

TEST_F(SidPlayerMachine, VoiceOneSoundsAtItsRegisterPitch) {
    ASSERT_TRUE(load(tune_spec())) << error;
    ASSERT_EQ(m->audio_channels(), 1);
    // Three seconds; the first is left for the envelope to settle.
    const std::vector<float> samples = sound(150, 50);
    const double expected = register_pitch(kSidTuneFrequency, C64::kPalClockHz);
    EXPECT_NEAR(measured_pitch(samples, 1, 0, C64::kSampleRateHz), expected, expected * 0.02);
}

TEST_F(SidPlayerMachine, SecondSidGivesTwoChannels) {
    SidFileSpec s = tune_spec();
    s.version = 3;
    s.sid2 = 0x42;
    s.init_address = kSidTuneTwoSidInit;
    ASSERT_TRUE(load(s)) << error;
    ASSERT_EQ(m->audio_channels(), 2);
    Sid::VoiceMeter meters[3];
    // The register read-back shows SID 2 was set up by init before any sound is measured.
    m->sid_slots[1]->get_voice_debug(meters);
    EXPECT_EQ(meters[0].frequency, kSidTuneFrequency);
    EXPECT_EQ(meters[0].gate, 1);

    const std::vector<float> samples = sound(100, 50);
    const double expected = register_pitch(kSidTuneFrequency, C64::kPalClockHz);
    for (int channel : {0, 1}) {
        // Both interleaved channels must carry the same pitch, since each SID feeds its own
        // channel.
        EXPECT_NEAR(measured_pitch(samples, 2, channel, C64::kSampleRateHz), expected, expected * 0.02);
    }
}

// The player's start makes no sound of its own: the driver's volume write
// and init's writes come before the first sample, so a tune that plays
// nothing yet is silent, and one that sounds at once starts no louder than
// it goes on. Both chip models; each tune is a few bytes at $1000.
TEST_F(SidPlayerMachine, TunesStartFromSilence) {
    const std::vector<uint8_t> clear_chip = {0xA2, 0x18, 0xA9, 0x00, 0x9D, 0x00, 0xD4, 0xCA, 0x10, 0xFA};
    const std::vector<uint8_t> volume_up = {0xA9, 0x0F, 0x8D, 0x18, 0xD4};
    const uint8_t rts = 0x60;
    // Three sawtooths at full sustain, gated again on every call.
    std::vector<uint8_t> chord;
    for (uint8_t v = 0; v < 3; ++v) {
        // Each voice's registers start 7 above the previous one's from $D400. Each pair names a
        // register within the voice and the value stored there, and is emitted as a load-immediate
        // and store-absolute of $D400 + base + register.
        const uint8_t base = uint8_t(7 * v);
        const uint8_t writes[][2] = {{5, 0x00}, {6, 0xF0}, {1, uint8_t(0x10 + 3 * v)}, {4, 0x21}};
        for (const auto& w : writes) chord.insert(chord.end(), {0xA9, w[1], 0x8D, uint8_t(base + w[0]), 0xD4});
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> init, play;
        bool sounds;
    };
    // Takes a by value and appends b, so the building blocks above stay unchanged.
    auto then = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"nothing played, the driver's volume", {rts}, {rts}, false},
        {"init clears the chip and sets the volume", then(then(clear_chip, volume_up), {rts}), {rts}, false},
        {"a chord from the first play", then(then(clear_chip, volume_up), {rts}), then(chord, {rts}), true},
    };
    constexpr size_t kTenthSecond = C64::kSampleRateHz / 10;
    for (const Case& c : cases) {
        // Flags $10 and $20 choose the 6581 and the 8580 for SID 1, as the trace label names them.
        for (uint16_t model_flags : {uint16_t(0x10), uint16_t(0x20)}) {
            SCOPED_TRACE(std::string(c.name) + (model_flags == 0x10 ? ", 6581" : ", 8580"));
            SidFileSpec s;
            s.init_address = 0x1000;
            // Play follows init's bytes directly, so each case's two routines lie end to end from
            // $1000.
            s.play_address = uint16_t(0x1000 + c.init.size());
            s.flags = model_flags;
            s.data = then(c.init, c.play);
            ASSERT_TRUE(load(s)) << error;
            const std::vector<float> samples = sound(50, 0);
            // Fifty PAL frames must give at least 99 percent of one second of samples, so the peak
            // windows below have data.
            ASSERT_GE(samples.size(), size_t(C64::kSampleRateHz) * 99 / 100);
            auto peak = [&](size_t from, size_t to) {
                float p = 0.0f;
                for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(samples[i]));
                return p;
            };
            const float start = peak(0, kTenthSecond);
            // start covers the first tenth of a second, and later covers everything from half a
            // second on.
            const float later = peak(5 * kTenthSecond, samples.size());
            if (!c.sounds) {
                EXPECT_LT(start, 0.001f);
            } else {
                EXPECT_GT(later, 0.1f) << "the chord sounds";
                EXPECT_LT(start, later * 1.25f) << "no louder at the start than later";
                EXPECT_LT(peak(0, samples.size()), 0.9f) << "nothing near full scale";
            }
        }
    }
}
