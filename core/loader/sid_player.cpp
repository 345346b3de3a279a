// PSID/RSID tunes: the header reader, the machine set-up and the small 6502
// driver that calls the tune's init once and its play routine from an IRQ.
#include "core/loader/sid_player.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/chips/cia.h"
#include "core/chips/sid.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/cpu/opcode_dispatch.h"
#include "core/common/image_file_io.h"
#include "core/drive/datasette.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"

namespace {

constexpr size_t kHeaderMinimum = 118;  // up to the end of the released text
// The flags word sits at bytes 118 and 119, so it is read only when the file reaches this length;
// a file of exactly 118 bytes still parses, with no flags.
constexpr size_t kFlagsEnd = 120;
constexpr size_t kTextLength = 32;
constexpr size_t kNameOffset = 22;
constexpr size_t kAuthorOffset = 54;
constexpr size_t kReleasedOffset = 86;
constexpr size_t kFlagsOffset = 118;
constexpr size_t kSid2Offset = 122;
constexpr size_t kSid3Offset = 123;
constexpr size_t kSid4Offset = 124;
// Data bytes after the data offset that still fit in memory: 64 KB and an
// embedded load address.
constexpr size_t kMaxDataBytes = 0x10000 + 2;
// The largest file worth reading: the highest data offset plus the above,
// and one byte more to see that a file is longer.
constexpr size_t kReadLimit = 0xFFFF + kMaxDataBytes + 1;
// Ties the read buffer to the class limit: the buffer is one byte larger than the biggest accepted
// file.
static_assert(kReadLimit == SidPlayer::kMaxFileBytes + 1);

// Cells the driver and the tune expect.
constexpr uint16_t kPortDirection = 0x0000;
constexpr uint16_t kPort = 0x0001;
constexpr uint16_t kPalNtscFlag = 0x02A6;
constexpr uint16_t kSysAccumulator = 0x030C;
constexpr uint16_t kSysX = 0x030D;
constexpr uint16_t kSysY = 0x030E;
constexpr uint16_t kIrqVector = 0x0314;
constexpr uint16_t kNmiVector = 0x0318;

// Chip registers the driver programs.
constexpr uint16_t kVicControl1 = 0xD011;
constexpr uint16_t kVicRaster = 0xD012;
constexpr uint16_t kVicIrqLatch = 0xD019;
constexpr uint16_t kVicIrqMask = 0xD01A;
constexpr uint16_t kSidVolume = 0xD418;
constexpr uint16_t kCia1TimerALow = 0xDC04;
constexpr uint16_t kCia1TimerAHigh = 0xDC05;
constexpr uint16_t kCia1Icr = 0xDC0D;
constexpr uint16_t kCia1ControlA = 0xDC0E;
constexpr uint16_t kCia2Icr = 0xDD0D;

constexpr uint8_t kControl1Normal = 0x1B;  // screen on, 25 rows, raster bit 8 clear
constexpr uint8_t kIcrClearAll = 0x7F;
constexpr uint8_t kIcrEnableTimerA = 0x81;
constexpr uint8_t kTimerStart = 0x01;
constexpr uint8_t kRasterIrqOn = 0x81;
constexpr uint8_t kVolumeFull = 0x0F;
// 16,421 PAL and 17,045 NTSC cycles: the 60 Hz CIA rate of CIA-timed tunes.
constexpr uint16_t kPalTimer = 0x4025;
constexpr uint16_t kNtscTimer = 0x4295;

// The direction value the driver stores at $0000 before it sets the bank through $0001 for init.
constexpr uint8_t kPortDirectionDefault = 0x2F;
constexpr uint8_t kBankAllRam = 0x34;
constexpr uint8_t kBankIoOnly = 0x35;
constexpr uint8_t kBankKernal = 0x36;
constexpr uint8_t kBankBasicKernal = 0x37;

constexpr uint8_t kSei = 0x78;
constexpr uint8_t kCli = 0x58;
constexpr uint8_t kLdaImmediate = 0xA9;
constexpr uint8_t kLdaAbsolute = 0xAD;
constexpr uint8_t kStaAbsolute = 0x8D;
constexpr uint8_t kStaZeroPage = 0x85;
constexpr uint8_t kBitAbsolute = 0x2C;
constexpr uint8_t kTax = 0xAA;
constexpr uint8_t kTay = 0xA8;
constexpr uint8_t kPla = 0x68;
constexpr uint8_t kJsr = 0x20;
constexpr uint8_t kJmpAbsolute = 0x4C;
constexpr uint8_t kJmpIndirect = 0x6C;
constexpr uint8_t kRti = 0x40;

// The stack pointer a parked CPU gets, leaving room below $01FF that an interrupt can push into.
constexpr uint8_t kIdleStackPointer = 0xFD;

// Header fields are big-endian, unlike the little-endian embedded load address read in
// parse_sid_tune.
uint16_t be_word(const std::vector<uint8_t>& b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }

uint32_t be_long(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// A header text: up to 32 bytes, ended early by a NUL.
std::string header_text(const std::vector<uint8_t>& b, size_t at) {
    // At most 32 bytes are read; a text with no NUL keeps all 32. Because the parser first
    // requires 118 bytes, every text field lies inside the buffer.
    std::string s;
    for (size_t i = 0; i < kTextLength && b[at + i] != 0; ++i) s += char(b[at + i]);
    return s;
}

// The driver's bytes as they are laid down, with the addresses of the labels
// the second pass needs.
class DriverWriter {
public:
    // base is the address the first byte will have in C64 memory, so here() turns the buffer
    // length into the address of the next instruction.
    explicit DriverWriter(uint16_t base) : base_(base) {}

    uint16_t here() const { return uint16_t(base_ + bytes_.size()); }
    std::vector<uint8_t>& bytes() { return bytes_; }

    void op(uint8_t opcode) { bytes_.push_back(opcode); }
    void immediate(uint8_t opcode, uint8_t value) {
        bytes_.push_back(opcode);
        bytes_.push_back(value);
    }
    void absolute(uint8_t opcode, uint16_t address) {
        bytes_.push_back(opcode);
        word(address);
    }
    void word(uint16_t value) {
        bytes_.push_back(uint8_t(value));
        bytes_.push_back(uint8_t(value >> 8));
    }
    void store(uint8_t value, uint16_t address) {
        immediate(kLdaImmediate, value);
        absolute(kStaAbsolute, address);
    }
    // JMP (next two bytes) followed by the target.
    void trampoline(uint16_t target) {
        // here() is taken at the JMP's own opcode, and the JMP is three bytes, so the pointer
        // lands on the word written next. Example: at $C010 this emits JMP ($C013) and then the
        // target at $C013.
        absolute(kJmpIndirect, uint16_t(here() + 3));
        word(target);
    }

private:
    uint16_t base_;
    std::vector<uint8_t> bytes_;
};

// Addresses inside the driver that code before them refers to; the first assembly pass leaves them
// at 0 and records where they land.
struct DriverLabels {
    uint16_t init_trampoline = 0;
    uint16_t irq = 0;
    uint16_t nmi = 0;
    uint16_t play_trampoline = 0;
    uint16_t idle = 0;
};

}  // namespace

// Only even bytes in $42-$7F or $E0-$FE give an address, as $D000 plus 16 times the byte: $42
// gives $D420, $E0 gives $DE00, $FE gives $DFE0. An odd or out-of-range byte gives 0, which the
// caller treats as no extra SID.
uint16_t sid_address_from_header_byte(uint8_t b) {
    const bool in_range = (b >= 0x42 && b <= 0x7F) || (b >= 0xE0 && b <= 0xFE);
    if (!in_range || (b & 1) != 0) return 0;
    return uint16_t(0xD000 + 16 * b);
}

bool parse_sid_tune(const std::vector<uint8_t>& bytes, SidTuneFile& out, std::string& error) {
    const size_t size = bytes.size();
    if (size < kHeaderMinimum) {
        error = "SID file too small / truncated";
        return false;
    }
    const bool psid = bytes[0] == 'P' && bytes[1] == 'S' && bytes[2] == 'I' && bytes[3] == 'D';
    const bool rsid = bytes[0] == 'R' && bytes[1] == 'S' && bytes[2] == 'I' && bytes[3] == 'D';
    if (!psid && !rsid) {
        error = "Not a PSID/RSID file";
        return false;
    }
    SidTuneFile t;
    t.is_rsid = rsid;
    t.version = be_word(bytes, 4);
    t.data_offset = be_word(bytes, 6);
    // The payload must start inside the file; an offset at or past the end has no data behind it.
    if (t.data_offset >= size) {
        error = "Invalid data offset in SID file";
        return false;
    }
    // More than 64 KB plus a two-byte load address could not fit in memory. Example: data offset
    // $7C with $10003 bytes after it is refused.
    if (size - t.data_offset > kMaxDataBytes) {
        error = "SID file too large";
        return false;
    }
    t.header_load_address = be_word(bytes, 8);
    size_t data = t.data_offset;
    // A header load address of 0 means the payload begins with its own little-endian load address,
    // which is taken out of the payload here.
    if (t.header_load_address == 0) {
        if (size - data < 2) {
            error = "SID file too small to contain embedded load address";
            return false;
        }
        t.load_address = uint16_t(bytes[data] | (bytes[data + 1] << 8));
        data += 2;
    } else {
        t.load_address = t.header_load_address;
    }
    if (data >= size) {
        error = "SID file has no payload data";
        return false;
    }

    t.init_address = be_word(bytes, 10);
    t.play_address = be_word(bytes, 12);
    t.songs = be_word(bytes, 14);
    t.start_song = be_word(bytes, 16);
    t.speed = be_long(bytes, 18);
    t.name = header_text(bytes, kNameOffset);
    t.author = header_text(bytes, kAuthorOffset);
    t.released = header_text(bytes, kReleasedOffset);
    // Version 1 files, and shorter files, keep the flags and models that SidTuneFile starts with.
    // Each chip model is a two-bit field: bits 4-5 for the first SID, then 6-7, 8-9 and 10-11.
    if (t.version >= 2 && size >= kFlagsEnd) {
        t.flags = be_word(bytes, kFlagsOffset);
        t.sid1_model = uint8_t((t.flags >> 4) & 3);
        t.sid2_model = uint8_t((t.flags >> 6) & 3);
        t.sid3_model = uint8_t((t.flags >> 8) & 3);
        t.sid4_model = uint8_t((t.flags >> 10) & 3);
        // The extra SID bytes count only when the header is long enough, as given by the data
        // offset, to hold them; otherwise the address stays as SidTuneFile starts it.
        if (t.version >= 3 && size > kSid2Offset && t.data_offset >= 124)
            t.sid2_address = sid_address_from_header_byte(bytes[kSid2Offset]);
        if (t.version >= 4 && size > kSid3Offset && t.data_offset >= 124)
            t.sid3_address = sid_address_from_header_byte(bytes[kSid3Offset]);
        if (t.version >= 4 && size > kSid4Offset && t.data_offset >= 126)
            t.sid4_address = sid_address_from_header_byte(bytes[kSid4Offset]);
    }
    // The payload starts after any embedded load address, so its first byte belongs at
    // load_address.
    t.payload.assign(bytes.begin() + std::ptrdiff_t(data), bytes.end());
    out = std::move(t);
    return true;
}

// ---------------------------------------------------------------------------
// Loading and starting

bool SidPlayer::read_tune_file(const std::string& path, SidTuneFile& tune, std::string& error) {
    // Only a regular file is opened (a pipe would block), and only one the
    // size of a tune.
    const image_file_io::FileProbe found = image_file_io::probe(path);
    // A missing file and a file that exists but is not a regular file get different messages.
    if (!found.regular()) {
        error = found.kind == image_file_io::FileProbe::Kind::Missing ? "Cannot open SID file"
                                                                       : image_file_io::unreadable_reason(found);
        return false;
    }
    if (found.size > kMaxFileBytes) {
        error = image_file_io::too_large_reason(found.size, "SID tune", kMaxFileBytes);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot open SID file";
        return false;
    }
    // The buffer is sized for one byte more than the largest accepted file, so a file that grew
    // after the probe arrives longer than the parser allows and its size check refuses it. The
    // read then shrinks the buffer to the bytes actually read.
    std::vector<uint8_t> bytes(kReadLimit);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return parse_sid_tune(bytes, tune, error);
}

bool SidPlayer::load_and_init(C64* c64, const std::string& path, int song, std::string& error,
                              const std::optional<SidOverrides>& overrides, bool apply_video_hint) {
    // The first machine handed in is kept; later calls keep using it whatever c64 they pass.
    if (machine == nullptr) machine = c64;
    if (machine == nullptr) {
        error = "C64 instance is null";
        return false;
    }
    if (!machine->memory || !machine->cpu) {
        error = "C64 memory or CPU not available";
        return false;
    }
    SidTuneFile tune;
    if (!read_tune_file(path, tune, error)) return false;

    if (apply_video_hint) {
        const uint16_t clock = uint16_t((tune.flags >> kClockShift) & 3);
        if (clock == kClockPal || clock == kClockNtsc) {
            const Vic::VideoStandard wanted = clock == kClockNtsc ? Vic::NTSC : Vic::PAL;
            if (!machine->vic || (machine->vic->standard != wanted && !machine->set_video_standard(wanted))) {
                error = "Failed to apply SID PAL/NTSC video hint";
                return false;
            }
        }
    }

    // SidPlayer is itself a SidTuneFile: every header field and the payload become the player's
    // own members here, replacing those of the tune played before.
    static_cast<SidTuneFile&>(*this) = std::move(tune);
    if (songs == 0) songs = 1;
    // song is zero-based and wins when valid; start_song is one-based. Example: songs 5, song -1,
    // start_song 3 gives current_song 2.
    if (song >= 0 && song < songs) current_song = song;
    // A start song the header cannot mean (0, or past the last) is song 1.
    else if (start_song >= 1 && start_song <= songs) current_song = start_song - 1;
    else current_song = 0;
    start_current_song(overrides);
    error.clear();
    return true;
}

bool SidPlayer::play_song(int song) {
    if (machine == nullptr || !playing) return false;
    playing = false;
    if (songs == 0) songs = 1;
    // Only a playing tune can switch songs. With songs forced to at least 1 the clamp range is
    // never empty: any song below 0 becomes 0, any past the end the last.
    current_song = std::clamp(song, 0, songs - 1);
    start_current_song(std::nullopt);
    return true;
}

// A fresh machine, the SIDs the tune asks for, the tune in RAM, the driver,
// and init run to its end.
void SidPlayer::start_current_song(const std::optional<SidOverrides>& overrides) {
    playing = false;
    elapsed_frames = 0;
    C64& m = *machine;
    // The reset ejects the datasette with its latch sound; with no tape in,
    // nothing was ejected and the tune starts without that click.
    const bool tape_in = m.datasette && m.datasette->tape_loaded;
    // The tape sound state is saved before the reset so it can be put back when no tape was in.
    const vantrel::TapeSoundCore tape_sound = m.audio.tape_sound;
    m.hard_reset();
    if (!tape_in) m.audio.tape_sound = tape_sound;
    apply_sid_chips(overrides);

    // A tune with no init address is started at its load address.
    if (init_address == 0) init_address = load_address;
    const uint16_t end = end_address();
    Memory& memory = *m.memory;
    uint8_t port = kBankKernal;
    // The all-RAM flag, or a tune reaching past $E000, gets a map with the KERNAL out; a load
    // address of $FFFF is left out of the second test. Example: load $1000 ending $9000 gets the
    // BASIC and KERNAL map, load $A000 ending $B000 gets the KERNAL-only map.
    if ((flags & kFlagAllRam) != 0 || (end > 0xE000 && load_address != 0xFFFF)) port = kBankIoOnly;
    else if (end < 0xA000 && load_address < 0xA000) port = kBankBasicKernal;
    memory.write_byte_no_io(kPort, port);

    // Straight into RAM: bytes for $D000-$DFFF belong to the RAM under the
    // chips, not to the chips.
    for (size_t i = 0; i < payload.size(); ++i) memory.write_byte_no_io(uint16_t(load_address + i), payload[i]);

    const bool ntsc = m.vic && m.vic->standard == Vic::NTSC;
    memory.write_byte_no_io(kPalNtscFlag, ntsc ? 0 : 1);
    memory.write_byte_no_io(kSysAccumulator, uint8_t(current_song));
    memory.write_byte_no_io(kSysX, 0);
    memory.write_byte_no_io(kSysY, 0);

    // A tune that overlaps $C000-$C080 would overwrite the driver at its high base, so the low one
    // is used. Example: load $C000 ending $C500 gives the low base.
    const bool covers_high_base = load_address < 0xC081 && end > 0xC000;
    install_driver(covers_high_base ? kLowDriverBase : kHighDriverBase);

    Cpu& cpu = *m.cpu;
    cpu.PC = driver_address;
    cpu.I = false;
    // The CPU starts at the driver's first instruction on an empty stack, with any pending stall
    // cleared, so init runs from a known state.
    cpu.SP = 0xFF;
    cpu.micro_state = micro::kFetch;
    cpu.stall_cycles = cpu.step_stall_cycles = 0;
    // Runs until init returns to the idle loop or reaches the play routine, within the cycle
    // limit; after that the chips are settled and the voice mutes applied before playing is set.
    run_init_cycles(m, kInitCycleLimit);
    settle_sids(m);
    update_voice_masks();
    playing = true;
}

// A real machine has stood at the registers init left for a long while
// before anyone listens: its output rises from silence. Here the chips were
// reset a moment ago, and the driver's and init's writes (the volume from 0
// up, above all) would make the first samples a step near full scale.
void SidPlayer::settle_sids(C64& m) {
    // Each SID is first brought up to the current cycle so the settling sees every register write
    // the driver and init made; empty slots are skipped.
    const uint64_t now = m.master_clock ? m.master_clock->cycle : 0;
    for (auto& sid : m.sid_slots) {
        if (!sid) continue;
        sid->execute_until(now);
        sid->settle_output();
    }
}

void SidPlayer::apply_sid_chips(const std::optional<SidOverrides>& overrides) {
    C64& m = *machine;
    // Header model 1 and kModel8580 choose a chip; any other value leaves the first SID's model as
    // the reset left it.
    if (Sid* sid1 = m.sid_slots[0].get()) {
        if (sid1_model == kModel8580) sid1->setChipModel(Sid::MOS8580);
        else if (sid1_model == 1) sid1->setChipModel(Sid::MOS6581);
    }
    struct Extra {
        uint16_t address;
        uint8_t model;
        uint16_t override_address;
        int override_model;
    };
    const SidOverrides none;
    const SidOverrides& o = overrides ? *overrides : none;
    const Extra extras[3] = {
        {sid2_address, sid2_model, o.sid2_address, o.sid2_model},
        {sid3_address, sid3_model, o.sid3_address, o.sid3_model},
        {sid4_address, sid4_model, o.sid4_address, o.sid4_model},
    };
    for (int k = 0; k < 3; ++k) {
        uint16_t address = extras[k].address;
        uint8_t model = extras[k].model;
        // With overrides, a nonzero address replaces the header's, and clear_unset removes an
        // extra SID the overrides do not set; a model override counts only from 0 to 2.
        if (overrides) {
            if (extras[k].override_address != 0) address = extras[k].override_address;
            else if (o.clear_unset) address = 0;
            if (extras[k].override_model >= 0 && extras[k].override_model <= 2) model = uint8_t(extras[k].override_model);
        }
        // For the extra SIDs, any model other than kModel8580 becomes a 6581, including an unknown
        // one.
        const Sid::ChipModel chip = model == kModel8580 ? Sid::MOS8580 : Sid::MOS6581;
        // k picks the slot: 0 is the second SID, 1 the third, 2 the fourth. An address of 0 turns
        // that slot off.
        if (address == 0) {
            if (k == 0) m.disable_sid2();
            else if (k == 1) m.disable_sid3();
            else m.disable_sid4();
        } else if (k == 0) {
            m.enable_sid2(address, chip);
        } else if (k == 1) {
            m.enable_sid3(address, chip);
        } else {
            m.enable_sid4(address, chip);
        }
    }
}

// ---------------------------------------------------------------------------
// The driver

uint8_t SidPlayer::routine_bank(uint16_t routine, bool init) const {
    // The order of tests matters. A routine at $E000 or above always gets the KERNAL switched out,
    // and so does init under the all-RAM flag. A routine at $D000-$DFFF gets the all-RAM map, so
    // it runs from the RAM under the chips. A routine below $A000 in a tune ending below $A000
    // keeps BASIC and the KERNAL in; anything else gets the KERNAL-only map.
    if (routine >= 0xE000) return kBankIoOnly;
    if (init && (flags & kFlagAllRam) != 0) return kBankIoOnly;
    if (routine >= 0xD000) return kBankAllRam;
    if (routine < 0xA000 && end_address() < 0xA000) return kBankBasicKernal;
    return kBankKernal;
}

std::vector<uint8_t> SidPlayer::assemble_driver(uint16_t base) {
    const bool ntsc = machine && machine->vic && machine->vic->standard == Vic::NTSC;
    // Bit n of the speed word picks CIA timing for song n, counted modulo 32: song 33 uses bit 1.
    const bool cia_speed = (speed >> (unsigned(current_song) % 32)) & 1;
    const bool with_play = play_address != 0;
    const uint16_t timer = ntsc ? kNtscTimer : kPalTimer;

    // The second pass knows where the routines after the idle loop landed.
    DriverLabels labels;
    std::vector<uint8_t> bytes;
    // Every instruction's size is fixed whatever its operand, so both passes lay out the same
    // bytes. The first pass records where the labels land, and the second fills in the JSR and
    // vector operands that were still 0 the first time.
    for (int pass = 0; pass < 2; ++pass) {
        DriverWriter w(base);
        w.op(kSei);
        w.store(0x00, kVicIrqMask);
        // Reading the VIC interrupt latch and writing the value back acknowledges whatever was
        // pending.
        w.absolute(kLdaAbsolute, kVicIrqLatch);
        w.absolute(kStaAbsolute, kVicIrqLatch);
        w.store(kIcrClearAll, kCia1Icr);
        // A still holds kIcrClearAll, so CIA 2's interrupts are switched off too.
        w.absolute(kStaAbsolute, kCia2Icr);
        // Reading both interrupt control registers clears anything they had pending.
        w.absolute(kLdaAbsolute, kCia1Icr);
        w.absolute(kLdaAbsolute, kCia2Icr);
        w.store(kControl1Normal, kVicControl1);
        w.store(0x00, kVicRaster);
        w.store(uint8_t(timer), kCia1TimerALow);
        w.store(uint8_t(timer >> 8), kCia1TimerAHigh);
        w.store(kVolumeFull, kSidVolume);
        // A tune without a play routine gets no IRQ or NMI handler, so the vectors are left alone.
        if (with_play) {
            w.store(uint8_t(labels.irq), kIrqVector);
            w.store(uint8_t(labels.irq >> 8), kIrqVector + 1);
            w.store(uint8_t(labels.nmi), kNmiVector);
            w.store(uint8_t(labels.nmi >> 8), kNmiVector + 1);
        }
        if (cia_speed) {
            w.store(kIcrEnableTimerA, kCia1Icr);
            w.store(kTimerStart, kCia1ControlA);
        } else {
            w.store(kRasterIrqOn, kVicIrqMask);
        }
        // init is entered with the song number in A, X and Y, in the bank routine_bank picks for
        // it. The JSR goes through a trampoline, so init's RTS returns to the driver.
        w.immediate(kLdaImmediate, kPortDirectionDefault);
        w.immediate(kStaZeroPage, uint8_t(kPortDirection));
        w.immediate(kLdaImmediate, routine_bank(init_address, true));
        w.immediate(kStaZeroPage, uint8_t(kPort));
        w.immediate(kLdaImmediate, uint8_t(current_song));
        w.op(kTax);
        w.op(kTay);
        w.absolute(kJsr, labels.init_trampoline);
        // The IRQ arrives through the KERNAL's vector at $0314, so the KERNAL is mapped back in
        // before interrupts are enabled.
        if (with_play) {
            w.immediate(kLdaImmediate, kBankKernal);
            w.immediate(kStaZeroPage, uint8_t(kPort));
        }
        w.op(kCli);
        // The idle loop is a JMP to itself. The CPU waits here between interrupts, and
        // run_init_cycles treats arriving here as the end of init.
        labels.idle = w.here();
        w.absolute(kJmpAbsolute, labels.idle);
        labels.init_trampoline = w.here();
        w.trampoline(init_address);
        if (with_play) {
            labels.irq = w.here();
            // Each call to play gets its bank, and the KERNAL map comes back afterwards for the
            // KERNAL's interrupt exit.
            w.immediate(kLdaImmediate, routine_bank(play_address, false));
            w.immediate(kStaZeroPage, uint8_t(kPort));
            w.absolute(kJsr, labels.play_trampoline);
            w.immediate(kLdaImmediate, kBankKernal);
            w.immediate(kStaZeroPage, uint8_t(kPort));
            // Both interrupt sources are acknowledged, VIC by writing its latch back and CIA 1 by
            // reading its control register, so the interrupt that just ran does not fire again at
            // once.
            w.absolute(kLdaAbsolute, kVicIrqLatch);
            w.absolute(kStaAbsolute, kVicIrqLatch);
            w.absolute(kLdaAbsolute, kCia1Icr);
            // The KERNAL's IRQ entry pushed A, X and Y.
            w.op(kPla);
            w.op(kTay);
            w.op(kPla);
            w.op(kTax);
            w.op(kPla);
            w.op(kRti);
            labels.nmi = w.here();
            // BIT reads CIA 2's interrupt register, which acknowledges the NMI, and leaves A as it
            // was.
            w.absolute(kBitAbsolute, kCia2Icr);
            w.op(kRti);
            labels.play_trampoline = w.here();
            w.trampoline(play_address);
        }
        bytes = std::move(w.bytes());
    }
    // Kept for run_init_cycles and park_in_idle_loop, which use it to recognise and re-enter the
    // idle loop.
    idle_address = labels.idle;
    return bytes;
}

void SidPlayer::install_driver(uint16_t base) {
    // Set before assembly because start_current_song points the CPU at this address once the
    // driver is in memory.
    driver_address = base;
    const std::vector<uint8_t> bytes = assemble_driver(base);
    Memory& memory = *machine->memory;
    for (size_t i = 0; i < bytes.size(); ++i) memory.write_byte(uint16_t(base + i), bytes[i]);
}

void SidPlayer::park_in_idle_loop() {
    Cpu& cpu = *machine->cpu;
    cpu.micro_state = micro::kFetch;
    cpu.stall_cycles = cpu.step_stall_cycles = 0;
    cpu.PC = idle_address;
    cpu.SP = kIdleStackPointer;
    cpu.I = false;
}

void SidPlayer::run_init_cycles(C64& m, uint32_t cycles) {
    if (machine == nullptr) machine = &m;
    if (!m.master_clock || !m.cpu) return;
    Cpu& cpu = *m.cpu;
    // Positions are looked at between instructions only: an operand byte
    // that happens to sit at the play address is no arrival.
    for (uint32_t n = 0; n < cycles; ++n) {
        // The machine advances one cycle at a time, so at most the given number of cycles run.
        m.master_clock->step();
        if (cpu.micro_state != micro::kFetch) continue;
        if (cpu.PC == idle_address || cpu.PC == uint16_t(idle_address + 1)) {
            cpu.I = false;
            return;
        }
        // An init that jumps into the play routine has done its set-up: the CPU is moved to the
        // idle loop rather than running play outside an interrupt.
        if (play_address != 0 && cpu.PC == play_address) {
            park_in_idle_loop();
            return;
        }
    }
    park_in_idle_loop();
    if (play_address == 0) return;
    // Init never came back: start the interrupt source the driver would have.
    const bool cia_speed = (speed >> (unsigned(current_song) % 32)) & 1;
    if (cia_speed) {
        if (m.cia1) {
            // The register index is the low bits of the address: $DC0D gives 13 for CIA 1, $D01A
            // gives $1A for the VIC.
            m.cia1->write_register(kCia1Icr & 0x0F, kIcrEnableTimerA);
            m.cia1->write_register(kCia1ControlA & 0x0F, kTimerStart);
        }
    } else if (m.vic) {
        m.vic->write_register(kVicControl1 & 0x3F, kControl1Normal, true);
        m.vic->write_register(kVicRaster & 0x3F, 0x00, true);
        // Writing all ones to the latch clears every pending VIC interrupt before the raster
        // interrupt is enabled.
        m.vic->write_register(kVicIrqLatch & 0x3F, 0xFF, true);
        m.vic->write_register(kVicIrqMask & 0x3F, kRasterIrqOn, true);
    }
}

// ---------------------------------------------------------------------------
// Stopping, progress and voices

void SidPlayer::reset() {
    // Only a machine the player drove goes back to the stock map: a program
    // running beside a stopped player keeps its own.
    if (machine != nullptr && playing && machine->memory) {
        // Puts back the BASIC and KERNAL map and the normal screen setting that the driver or the
        // tune may have changed.
        machine->memory->write_byte(kPort, kBankBasicKernal);
        machine->memory->write_byte(kVicControl1, kControl1Normal);
    }
    forget();
}

void SidPlayer::forget() {
    playing = false;
    current_song = 0;
    elapsed_frames = 0;
    // All voices are unmuted and the masks pushed to the chips, so the next tune starts with every
    // voice audible.
    voice_muted.fill(false);
    update_voice_masks();
}

float SidPlayer::song_progress_01() const {
    const bool ntsc = machine && machine->vic && machine->vic->standard == Vic::NTSC;
    // Whole seconds at 50 or 60 frames a second: 125 PAL frames count as 2 s. The fraction of
    // kSongSeconds is clamped to 1 once that time has passed.
    const double seconds = std::floor(double(elapsed_frames) / (ntsc ? 60.0 : 50.0));
    return float(std::clamp(seconds / kSongSeconds, 0.0, 1.0));
}

void SidPlayer::update_voice_masks() {
    if (machine == nullptr) return;
    for (size_t s = 0; s < machine->sid_slots.size(); ++s) {
        Sid* sid = machine->sid_slots[s].get();
        if (sid == nullptr) continue;
        uint8_t mask = 0;
        for (size_t v = 0; v < 3; ++v) {
            // Mute flags are three per slot, slot s voice v at s*3+v: slot 1 voice 2 is index 5. A
            // set mask bit keeps that voice audible.
            if (!voice_muted[s * 3 + v]) mask |= uint8_t(1u << v);
        }
        sid->set_voice_mask(mask);
    }
}
