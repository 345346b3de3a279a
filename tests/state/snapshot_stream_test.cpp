// The saved-state stream: layout, round trips into a fresh machine, the
// versions read, and every refusal of the reader.
#include <algorithm>
#include <sstream>

#include "core/cpu/cpu65816.h"
#include "core/cpu/opcode_dispatch.h"
#include "core/state/time_travel.h"
#include "support/paths.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;

namespace {

// A machine with something of its own in every part the fixed block holds.
void make_distinct(C64& m) {
    for (uint16_t a = 0x0400; a < 0x07E8; ++a) m.memory->ram()[a] = uint8_t(a * 7);
    for (int i = 0; i < 1000; ++i) m.memory->color_ram()[i] = uint8_t(i % 16);
    m.memory->ram()[0xC000] = 0x5A;
    m.memory->write_byte(0xD020, 2);  // border
    m.memory->write_byte(0xD021, 5);
    m.memory->write_byte(0xD015, 0x01);  // sprite 0 on
    m.memory->write_byte(0xD000, 100);
    m.memory->write_byte(0xD001, 120);
    m.memory->write_byte(0xDC04, 0x34);  // CIA 1 timer A latch
    m.run_frame();
}

// What TIM0 holds after the processor's bytes: the rest of each CIA, then
// the frames the rewind history counted.
constexpr size_t kTim0BytesAfterProcessor = 2 * Cia1::kRestSize + 8;

}  // namespace

TEST_F(SnapshotTest, AStateLoadsIntoAFreshMachineAndTheNextFrameMatches) {
    auto a = make();
    make_distinct(*a);
    a->cpu->A = 0x11;
    a->cpu->X = 0x22;
    a->cpu->Y = 0x33;
    const Bytes state = save(*a);

    auto b = make();
    ASSERT_EQ(load(*b, state), "");
    EXPECT_EQ(b->cpu->PC, a->cpu->PC);
    EXPECT_EQ(b->cpu->SP, a->cpu->SP);
    EXPECT_EQ(b->cpu->A, 0x11);
    EXPECT_EQ(b->cpu->X, 0x22);
    EXPECT_EQ(b->cpu->Y, 0x33);
    EXPECT_EQ(b->cpu->flags(), a->cpu->flags());
    EXPECT_EQ(0, std::memcmp(b->memory->ram() + 2, a->memory->ram() + 2, 0xFFFE));
    EXPECT_EQ(b->memory->port_ddr, a->memory->port_ddr);
    EXPECT_EQ(b->memory->port_data, a->memory->port_data);
    EXPECT_EQ(0, std::memcmp(b->memory->color_ram(), a->memory->color_ram(), 1000));
    EXPECT_EQ(b->vic->border_color, 2);
    // Save, load, save: the same bytes.
    EXPECT_EQ(save(*b), state);

    a->run_frame();
    b->run_frame();
    const size_t pixels = size_t(a->get_frame_buffer_width()) * size_t(a->get_frame_buffer_height());
    EXPECT_TRUE(std::equal(a->get_frame_buffer(), a->get_frame_buffer() + pixels, b->get_frame_buffer()));
}

// Between two instructions the processor may still owe cycles a trap
// charged, hold latched interrupts, or stand inside an interrupt entry:
// TIM0 carries all of it, and a TIM0 of version 2, which had none of it,
// still loads with nothing owed.
TEST_F(SnapshotTest, TheProcessorsOwedCyclesAndInterruptEntryTravelInTim0) {
    auto a = make();
    Cpu& cpu = *a->cpu;
    cpu.stall_cycles = 5000;
    cpu.step_stall_cycles = 4000;
    cpu.irq_pending = true;
    cpu.micro_state = micro::kNmiEntry + 5;
    cpu.effective_address = 0x47;
    const Bytes state = save(*a);
    EXPECT_EQ(cpu.stall_cycles, 5000u) << "saved where it stood";

    auto b = make();
    ASSERT_EQ(load(*b, state), "");
    EXPECT_EQ(b->cpu->stall_cycles, 5000u);
    EXPECT_EQ(b->cpu->step_stall_cycles, 4000u);
    EXPECT_TRUE(b->cpu->irq_pending);
    EXPECT_FALSE(b->cpu->nmi_pending);
    EXPECT_EQ(b->cpu->micro_state, micro::kNmiEntry + 5);
    EXPECT_EQ(b->cpu->effective_address, 0x47);
    EXPECT_EQ(save(*b), state);
    for (C64* m : {a.get(), b.get()}) m->run_frame();
    EXPECT_EQ(save(*b), save(*a));

    Bytes v2 = chunk_payload(state, "TIM0");
    constexpr size_t kProcessorBytes = 12;
    v2.resize(v2.size() - kProcessorBytes - kTim0BytesAfterProcessor);
    v2[0] = 2;
    const Bytes fixed(state.begin(), state.begin() + kChunksOffset);
    auto c = make();
    c->cpu->stall_cycles = 77;
    ASSERT_EQ(load(*c, fixed + chunk("TIM0", v2) + chunk("END0", {})), "");
    EXPECT_EQ(c->cpu->stall_cycles, 0u);
    EXPECT_EQ(c->cpu->micro_state, 0u);
    EXPECT_FALSE(c->cpu->irq_pending);

    Bytes bad_entry = chunk_payload(state, "TIM0");
    bad_entry[bad_entry.size() - kTim0BytesAfterProcessor - 3] = 9;  // an entry has six steps
    EXPECT_EQ(load(*c, fixed + chunk("TIM0", bad_entry) + chunk("END0", {})), "corrupt snapshot timing state");
}

// A state saved while CIA 1's timer interrupt stands unserved (the
// processor busy or masked) keeps the output asserted, as do TIM0 payloads
// of version 3, which had no field for it: theirs follows the flags and the
// mask. The loading machine's own output never carries over; a byte the
// chip never holds is refused.
TEST_F(SnapshotTest, TheCiaInterruptOutputTravelsInTim0) {
    auto a = make();
    const uint8_t masked_loop[] = {0x78, 0x4C, 0x01, 0xC0};  // SEI, then JMP to itself
    std::copy(std::begin(masked_loop), std::end(masked_loop), a->memory->ram() + 0xC000);
    a->cpu->PC = 0xC000;
    a->run_frame();
    ASSERT_TRUE(a->cia1->interrupt_asserted());
    const Bytes state = save(*a);
    const Bytes quiet = save(*make());
    const Bytes fixed(state.begin(), state.begin() + kChunksOffset);
    Bytes v3 = chunk_payload(state, "TIM0");
    v3.resize(v3.size() - kTim0BytesAfterProcessor);
    v3[0] = 3;

    for (const Bytes& asserting : {state, fixed + chunk("TIM0", v3) + chunk("END0", {})}) {
        auto b = make();
        ASSERT_FALSE(b->cia1->interrupt_asserted());
        ASSERT_EQ(load(*b, asserting), "");
        EXPECT_TRUE(b->cia1->interrupt_asserted());
        EXPECT_TRUE(b->cpu->irq_line);
        ASSERT_EQ(load(*b, quiet), "");
        EXPECT_FALSE(b->cia1->interrupt_asserted());
        EXPECT_FALSE(b->cpu->irq_line);
    }

    Bytes bad = chunk_payload(state, "TIM0");
    bad[bad.size() - kTim0BytesAfterProcessor + 2] = 4;  // CIA 1's hold-off counts from 3
    EXPECT_EQ(load(*make(), fixed + chunk("TIM0", bad) + chunk("END0", {})), "corrupt snapshot timing state");
}

// A loaded state brings the frames its machine's history counted, so points
// (which run the machine on to an instruction boundary) come on the same
// frames as in the run that saved; the history's own restores keep its count.
TEST_F(SnapshotTest, ALoadedStateBringsTheHistorysFrameCount) {
    auto a = make();
    a->time_travel->counted_frames = 37;
    const Bytes state = save(*a);
    auto b = make();
    ASSERT_EQ(load(*b, state), "");
    EXPECT_EQ(b->time_travel->counted_frames, 37u);
    for (int f = 0; f < 2; ++f) b->run_frame();
    EXPECT_TRUE(b->time_travel->history.empty());
    b->run_frame();
    ASSERT_EQ(b->time_travel->history.size(), 1u);
    EXPECT_EQ(b->time_travel->history[0].frame_number, 40u);
}

TEST_F(SnapshotTest, TheWriterLaysOutVersionFiveEndingInEnd0) {
    auto m = make();
    const Bytes preview = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2};
    std::ostringstream out;
    ASSERT_TRUE(write_snapshot_stream(m.get(), out, &preview));
    const std::string s = out.str();
    const Bytes state(s.begin(), s.end());
    EXPECT_EQ(std::string(s, 0, 8), "VANTREL1");
    EXPECT_EQ(Bytes(state.begin() + 8, state.begin() + 13), (Bytes{5, 0, 0, 0, 0}));  // version, 6510 backend
    EXPECT_EQ(state[19] & 0x30, 0x30);
    // Colour RAM keeps only the low nibble.
    EXPECT_EQ(state[kColorOffset] & 0xF0, 0);
    // The built-in KERNAL's runtime rides in its own chunk, the SIDs in theirs.
    EXPECT_EQ(chunk_tags(state),
              (std::vector<std::string>{"CFG0", "MED0", "DRV0", "PNG0", "SKB0", "SID0", "TIM0", "END0"}));
    EXPECT_EQ(chunk_payload(state, "PNG0"), preview);
    EXPECT_EQ(Bytes(state.end() - 8, state.end()), (text_bytes("END0") + Bytes{0, 0, 0, 0}));

    // A machine missing a part writes nothing. The part is held aside, not
    // destroyed: the master clock still points at it.
    std::unique_ptr<Cia2> held = std::move(m->cia2);
    std::ostringstream none;
    EXPECT_FALSE(write_snapshot_stream(m.get(), none, nullptr));
    EXPECT_TRUE(none.str().empty());
    m->cia2 = std::move(held);
}

TEST_F(SnapshotTest, A65816StateCarriesThirteenMoreRegisterBytes) {
    C64::Options o;
    o.supercpu = true;
    auto native = make(o);
    ASSERT_TRUE(native->cpu->is_65816_backend());
    native->cpu->debug_set_emulation_mode(false);
    native->cpu->debug_set_accumulator_is_8bit(false);
    native->cpu->debug_set_accumulator(0xBEEF);
    native->cpu->debug_set_data_bank(0x12);
    native->cpu->debug_set_direct_page(0x3400);
    native->memory->ram()[0x1234] = 0xA5;
    const Bytes state = save(*native);
    EXPECT_EQ(state[12], 1);
    EXPECT_EQ(state[20 + 1], 0x12);  // data bank
    EXPECT_EQ(state[20 + 4], 0xEF);  // the 16-bit accumulator, after the direct page
    EXPECT_EQ(state[kRamOffset + 13 + 0x1234], 0xA5);
    EXPECT_EQ(chunk_tags(state, kChunksOffset + 13).front(), "CFG0");

    // A 6510 machine becomes a 65816 one with the registers of the state.
    auto plain = make();
    ASSERT_EQ(load(*plain, state), "");
    ASSERT_TRUE(plain->cpu->is_65816_backend());
    EXPECT_FALSE(plain->cpu->debug_emulation_mode());
    EXPECT_EQ(plain->cpu->debug_accumulator(), 0xBEEF);
    EXPECT_EQ(plain->cpu->debug_data_bank(), 0x12);
    EXPECT_EQ(plain->cpu->debug_direct_page(), 0x3400);
}

namespace {

// `count` one-byte chunks of a tag no reader knows.
Bytes many_chunks(size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) out = out + chunk("ABCD", {1});
    return out;
}

}  // namespace

TEST_F(SnapshotTest, TheReaderRefusesWhatItCannotRead) {
    auto source = make();
    const Bytes good = save(*source);
    const Bytes fixed(good.begin(), good.begin() + kChunksOffset);
    auto prefix = [&](size_t n) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    Bytes backend2 = good;
    backend2[12] = 2;
    Bytes version6 = good;
    version6[8] = 6;
    Bytes native_short = prefix(kRamOffset + 5);
    native_short[12] = 1;
    Bytes cfg4 = {4, 0};

    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"18 bytes", prefix(18), "snapshot file is too short"},
        {"foreign", text_bytes("NOT A STATE FILE AT ALL"), "unknown snapshot format"},
        {"version 0", text_bytes("VANTREL1") + Bytes(11, 0), "unsupported snapshot version"},
        {"version 6", version6, "unsupported snapshot version"},
        {"backend 2", backend2, "unsupported snapshot CPU backend"},
        {"registers short", prefix(19), "corrupt snapshot CPU state"},
        {"65816 registers short", native_short, "corrupt snapshot 65816 CPU state"},
        {"RAM short", prefix(kRamOffset + 1000), "corrupt snapshot memory state"},
        {"colour short", prefix(kColorOffset + 10), "corrupt snapshot color RAM state"},
        {"VIC short", prefix(kVicOffset + 50), "failed to load VIC state"},
        {"CIA 1 short", prefix(kVicOffset + 92 + 10), "failed to load CIA1 state"},
        {"CIA 2 short", prefix(kVicOffset + 92 + 30), "failed to load CIA2 state"},
        {"chunk header short", fixed + text_bytes("CFG0") + Bytes{1, 0}, "corrupt snapshot chunk header"},
        {"chunk payload short", fixed + text_bytes("CFG0") + Bytes{100, 0, 0, 0} + Bytes(10, 0),
         "corrupt snapshot chunk payload"},
        // Four gigabytes announced, none there: refused before any allocation.
        {"4 GiB chunk", fixed + text_bytes("CFG0") + Bytes{0xFF, 0xFF, 0xFF, 0xFF} + Bytes(16, 0),
         "corrupt snapshot chunk payload"},
        // Only END0 is ever empty; a tag is four printable characters; a state
        // has a few chunks, not thousands: each ends the read at that header.
        {"empty chunk", fixed + chunk("ABCD", {}) + chunk("END0", {}), "snapshot chunk ABCD is empty"},
        {"zero bytes for a chunk", fixed + Bytes(100, 0), "corrupt snapshot chunk header"},
        {"65 chunks", fixed + many_chunks(65) + chunk("END0", {}), "too many snapshot chunks (more than 64)"},
        {"CFG0 version 4", fixed + chunk("CFG0", cfg4 + Bytes(40, 0)) + chunk("END0", {}),
         "failed to inspect runtime configuration"},
        {"CFG0 cut short", fixed + chunk("CFG0", {3, 0, 1}) + chunk("END0", {}), "failed to inspect runtime configuration"},
        {"DRV0 cut short", fixed + chunk("DRV0", {1, 0, 5, 0}) + chunk("END0", {}), "failed to inspect drive/device state"},
        {"MED0 version 2", fixed + chunk("MED0", {2, 0}) + chunk("END0", {}), "unsupported media payload version"},
        {"MED0 cut in the cartridge", fixed + chunk("MED0", {1, 0, 1, 9, 0, 'x'}) + chunk("END0", {}), "corrupt media payload (cartridge)"},
        // The writer names the file of every medium it marks present.
        {"MED0 cartridge without its file", fixed + chunk("MED0", Bytes{1, 0, 1, 0, 0} + Bytes(30, 0)) + chunk("END0", {}),
         "corrupt media payload (cartridge)"},
        {"MED0 cut in the cartridge state", fixed + chunk("MED0", Bytes{1, 0, 0, 0, 0, 9, 0, 0, 0, 1}) + chunk("END0", {}),
         "corrupt media payload (cartridge state)"},
        {"MED0 cut in the drive list", fixed + chunk("MED0", Bytes{1, 0} + Bytes(7, 0) + Bytes(7, 0) + Bytes(3, 0) +
                                                               Bytes{1, 0, 0, 0, 5, 0}) +
                                           chunk("END0", {}),
         "corrupt media payload (drive path)"},
        {"DRV0 version 2", fixed + chunk("DRV0", {2, 0, 0, 0}) + chunk("END0", {}), "failed to inspect drive/device state"},
        {"SKB0 garbage", fixed + chunk("SKB0", {1, 0, 7}) + chunk("END0", {}), "failed to restore BASIC runtime state"},
        {"SCP0 cut short", fixed + chunk("SCP0", {1}) + chunk("END0", {}), "failed to restore SuperCPU state"},
        {"TIM0 cut in the owed cycles", fixed + chunk("TIM0", {2, 0, 1, 0, 0, 0, 4, 0}) + chunk("END0", {}),
         "corrupt snapshot timing state"},
        {"SID0 of version 2", fixed + chunk("SID0", {2, 0, 0}) + chunk("END0", {}), "corrupt snapshot SID state"},
        {"SID0 without SID 1", fixed + chunk("SID0", {1, 0, 1, 1, 0x20, 0xD4, 0, 0, 0, 0}) + chunk("END0", {}),
         "corrupt snapshot SID state"},
        {"SID0 block cut short", fixed + chunk("SID0", {1, 0, 1, 0, 0, 0xD4, 3, 0, 0, 0, 0, 0, 0}) + chunk("END0", {}),
         "corrupt snapshot SID state"},
    };
    for (const Case& c : cases) {
        auto m = make();
        bool confirmation = true;
        EXPECT_EQ(load(*m, c.bytes, false, &confirmation), c.message) << c.what;
        EXPECT_FALSE(confirmation) << c.what;
    }
}

TEST_F(SnapshotTest, AMachineWithoutItsChipsLoadsNothing) {
    auto source = make();
    const Bytes state = save(*source);
    auto m = make();
    m->vic.reset();
    EXPECT_EQ(load(*m, state), "snapshot subsystems are unavailable");
}

TEST_F(SnapshotTest, ABackend2IsRefusedBeforeAnyRegisterChanges) {
    auto source = make();
    source->cpu->A = 0x77;
    Bytes state = save(*source);
    state[12] = 2;
    auto m = make();
    m->cpu->A = 0x01;
    const uint16_t pc = m->cpu->PC;
    EXPECT_EQ(load(*m, state), "unsupported snapshot CPU backend");
    EXPECT_EQ(m->cpu->A, 0x01);
    EXPECT_EQ(m->cpu->PC, pc);
}

TEST_F(SnapshotTest, ChunksAreReadLikeTheWriterMeantThem) {
    auto source = make();
    const Bytes good = save(*source);
    const Bytes fixed(good.begin(), good.begin() + kChunksOffset);
    const Bytes cfg = chunk_payload(good, "CFG0");
    const Bytes med = chunk_payload(good, "MED0");
    const Bytes drv = chunk_payload(good, "DRV0");
    Bytes bad_med = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    bad_med = bad_med + Bytes{1} + str("not-there.tap") + Bytes{0, 0, 0, 0} + Bytes{0, 0, 0} + Bytes{0, 0};

    // An unknown chunk and a PNG0 on the way, two MED0: the second one counts.
    const Bytes stream = fixed + chunk("CFG0", cfg) + chunk("ABCD", {1, 2, 3, 4, 5}) + chunk("MED0", bad_med) +
                         chunk("PNG0", {1, 2}) + chunk("MED0", med) + chunk("DRV0", drv) + chunk("END0", {});
    auto m = make();
    EXPECT_EQ(load(*m, stream), "");
    // The first MED0 alone would have failed.
    EXPECT_EQ(load(*m, fixed + chunk("MED0", bad_med) + chunk("END0", {})),
              "missing required media:\n- datasette tape: not-there.tap");
}

// The version-5 writer always ends with END0, so a stream without it was cut
// short: at every chunk boundary, or inside the last tag, it is refused and
// the machine it was loaded into runs on as before. Version 4 had no such
// promise: it may stop after any chunk.
TEST_F(SnapshotTest, AVersionFiveStreamWithoutEnd0IsRefusedAndVersionFourIsNot) {
    auto source = make();
    const Bytes good = save(*source);
    std::vector<size_t> cuts = {kChunksOffset};
    for (size_t at = kChunksOffset; at + 8 <= good.size();) {
        at += 8 + snapshot_bytes::get_u32(good.data() + at + 4);
        if (at < good.size()) cuts.push_back(at);
    }
    ASSERT_EQ(cuts.size(), chunk_tags(good).size());
    cuts.push_back(good.size() - 6);  // "EN" of the last tag

    auto m = make();
    const Bytes before = save(*m);
    for (size_t cut : cuts) {
        const Bytes cut_state(good.begin(), good.begin() + std::ptrdiff_t(cut));
        // The stream reader alone keeps no backup: it is tried on a machine of its own.
        EXPECT_EQ(load(*make(), cut_state), "snapshot file is truncated (no END0 chunk)") << "cut at " << cut;
        const std::string path = slots_.file("cut.csf");
        vantrel::test::write_file(path, cut_state);
        EXPECT_FALSE(Snapshot::load(m.get(), path, false)) << "cut at " << cut;
        // The file's chunk table is walked before it is read: the refusal names it.
        EXPECT_EQ(Snapshot::last_error(), "cut.csf: snapshot file is truncated (no END0 chunk)");
        EXPECT_EQ(save(*m), before) << "cut at " << cut;
    }

    // The same state as version 4: no backend byte, and it may end anywhere
    // after a chunk.
    Bytes v4 = good;
    v4[8] = 4;
    v4.erase(v4.begin() + 12);
    for (size_t cut : {kChunksOffset - 1, cuts[3] - 1}) {
        auto fresh = make();
        EXPECT_EQ(load(*fresh, Bytes(v4.begin(), v4.begin() + std::ptrdiff_t(cut))), "") << "cut at " << cut;
    }
}

TEST_F(SnapshotTest, AVersionOneStreamLeavesColourRamZeroAndTheChipsAlone) {
    auto source = make();
    make_distinct(*source);
    const Bytes good = save(*source);
    Bytes v1 = text_bytes("VANTREL1") + Bytes{1, 0, 0, 0};
    v1.insert(v1.end(), good.begin() + 13, good.begin() + 20);  // registers, no backend byte
    v1.insert(v1.end(), good.begin() + kRamOffset, good.begin() + kRamOffset + 0x10000);
    ASSERT_EQ(v1.size(), 12u + 7u + 65536u);

    auto m = make();
    const uint8_t border = m->vic->border_color;
    ASSERT_EQ(load(*m, v1), "");
    EXPECT_EQ(m->memory->ram()[0xC000], 0x5A);
    EXPECT_TRUE(std::all_of(m->memory->color_ram(), m->memory->color_ram() + 1024, [](uint8_t c) { return c == 0; }));
    EXPECT_EQ(m->vic->border_color, border);
}

TEST_F(SnapshotTest, LegacyVicBlocksAreWidened) {
    auto source = make();
    const Bytes good = save(*source);
    const Bytes head(good.begin() + 13, good.begin() + 20);
    const Bytes ram(good.begin() + kRamOffset, good.begin() + kRamOffset + 0x10000);
    const Bytes colour(1024, 3);
    const Bytes cias(good.begin() + kVicOffset + 92, good.begin() + kVicOffset + 132);
    Bytes vic74(74);
    for (size_t i = 0; i < vic74.size(); ++i) vic74[i] = uint8_t(i + 1);
    auto v3 = [&](const Bytes& vic) {
        return text_bytes("VANTREL1") + Bytes{3, 0, 0, 0} + head + ram + colour + vic + cias;
    };

    auto m = make();
    ASSERT_EQ(load(*m, v3(vic74)), "");
    // 74 bytes: in[0..57], 16 zeros, in[58..72], 2 zeros, in[73]; the chip
    // then holds what that 92-byte block gives it.
    Bytes widened(vic74.begin(), vic74.begin() + 58);
    widened = widened + Bytes(16, 0) + Bytes(vic74.begin() + 58, vic74.begin() + 73) + Bytes(2, 0) + Bytes{vic74[73]};
    auto reference = make();
    snapshot_bytes::MemoryInputStream in(widened);
    ASSERT_TRUE(reference->vic->load_state(in));
    std::ostringstream expected, actual;
    ASSERT_TRUE(reference->vic->save_state(expected));
    ASSERT_TRUE(m->vic->save_state(actual));
    EXPECT_EQ(actual.str(), expected.str());
    EXPECT_EQ(m->memory->color_ram()[10], 3);

    EXPECT_EQ(load(*m, v3(Bytes(60, 0))), "unsupported legacy VIC snapshot state");  // R = 100
    const Bytes v2_cut = text_bytes("VANTREL1") + Bytes{2, 0, 0, 0} + head + ram + Bytes(30, 0);
    EXPECT_EQ(load(*m, v2_cut), "corrupt legacy VIC snapshot state");
}

TEST_F(SnapshotTest, AnImportedSnapshotTravelsInVsf0) {
    auto source = make();
    const Bytes good = save(*source);
    const Bytes fixed(good.begin(), good.begin() + kChunksOffset);
    const Bytes kept = text_bytes("VICE Snapshot File\x1A...");

    auto m = make();
    ASSERT_EQ(load(*m, fixed + chunk("VSF0", kept) + chunk("END0", {})), "");
    EXPECT_EQ(m->kept_outside_snapshot, kept);
    const Bytes again = save(*m);
    EXPECT_EQ(chunk_payload(again, "VSF0"), kept);
    // An own state without it empties what was kept.
    ASSERT_EQ(load(*m, good), "");
    EXPECT_TRUE(m->kept_outside_snapshot.empty());
    EXPECT_EQ(chunk_payload(save(*m), "VSF0"), Bytes());
}

// A program the loader started directly travels in LDR0, the one chunk a
// state of it has more; a state without the chunk (one from before the
// start, an older one) leaves no program taken for having the machine.
TEST_F(SnapshotTest, ADirectStartTravelsInLdr0AndOnlyThere) {
    auto a = make();
    a->loader->program_started_directly = true;
    const Bytes started = save(*a);
    a->loader->program_started_directly = false;
    const Bytes plain = save(*a);
    EXPECT_EQ(chunk_tags(plain), (std::vector<std::string>{"CFG0", "MED0", "DRV0", "SKB0", "SID0", "TIM0", "END0"}));
    const Bytes ldr0 = chunk("LDR0", {0x01});
    ASSERT_EQ(started.size(), plain.size() + ldr0.size());
    EXPECT_EQ(started, Bytes(plain.begin(), plain.end() - 8) + ldr0 + Bytes(plain.end() - 8, plain.end()));

    auto b = make();
    ASSERT_EQ(load(*b, started), "");
    EXPECT_TRUE(b->loader->program_started_directly);
    EXPECT_EQ(save(*b), started);
    ASSERT_EQ(load(*b, plain), "");
    EXPECT_FALSE(b->loader->program_started_directly);

    // Bits and bytes a later writer may add are passed over.
    const Bytes fixed(plain.begin(), plain.begin() + kChunksOffset);
    const struct {
        Bytes payload;
        bool started;
    } payloads[] = {{{0x01, 0x99}, true}, {{0x03}, true}, {{0x02}, false}};
    for (const auto& p : payloads) {
        b->loader->program_started_directly = !p.started;
        ASSERT_EQ(load(*b, fixed + chunk("LDR0", p.payload) + chunk("END0", {})), "");
        EXPECT_EQ(b->loader->program_started_directly, p.started) << int(p.payload[0]);
    }
}
