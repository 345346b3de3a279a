// VICE and Frodo snapshots, built from their layouts in the test.
#include <sstream>

#include "core/machine/master_clock.h"
#include "core/state/snapshot_import.h"
#include "support/outside_snapshots.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;
using vantrel::test::CiaFields;
using vantrel::test::VsfModuleSpec;

namespace {

Bytes pattern_ram() {
    Bytes ram(0x10000);
    // The uint8_t cast keeps only the low byte, so the values cycle through a non-uniform pattern:
    // address 1 holds 20, address 20 holds 267 truncated to 11.
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 13 + 7);
    return ram;
}

CiaFields cia_fields() {
    CiaFields c;
    c.ddr_a = 0xFF;
    c.port_a = 0x7F;
    c.timer_a_counter = 0x1111;
    c.timer_b_counter = 0x2222;
    c.timer_a_latch = 0x4025;
    c.timer_b_latch = 0x0203;
    c.tod = {0x03, 0x45, 0x21, 0x05};
    c.alarm = {0x01, 0x02, 0x03, 0x04};
    // Only bit 0 survives the import: the test expects icr_mask 0x01, with bit 7 dropped.
    c.mask = 0x81;  // timer A
    return c;
}

std::vector<VsfModuleSpec> core_modules(const Bytes& ram) {
    // The status byte 0xC3 sets bits 7, 6, 1 and 0, which is why the first test expects N, V, Z
    // and C all set; the C64MEM arguments come back as port_data 0x35 and port_ddr 0x2F.
    return {{"MAINCPU", vantrel::test::vsf_maincpu(123456789, 0x11, 0x22, 0x33, 0xF0, 0xC123, 0xC3)},
            {"C64MEM", vantrel::test::vsf_c64mem(0x35, 0x2F, ram)}};
}

}  // namespace

TEST_F(SnapshotTest, AViceSnapshotRestoresTheCoreOfTheMachine) {
    const Bytes ram = pattern_ram();
    std::array<uint8_t, 64> vic{};
    vic[0x20] = 0x06;  // border
    vic[0x21] = 0x0E;
    vic[0x19] = 0x0F;  // the interrupt latch is not restored
    Bytes colour(1024, 0xF9);
    std::vector<VsfModuleSpec> modules = core_modules(ram);
    modules.push_back({"VIC-II", vantrel::test::vsf_vic(colour, vic)});
    modules.push_back({"CIA1", vantrel::test::vsf_cia(cia_fields(), true)});
    modules.push_back({"CIA2", vantrel::test::vsf_cia(cia_fields(), false)});
    const Bytes file = vantrel::test::vsf_file(modules);

    auto m = make();
    // Read before loading, so the check below shows that the 0x0F written at register 0x19 leaves
    // the latch as the fresh machine had it.
    const uint8_t latch = m->vic->irq_latch;
    ASSERT_EQ(load(*m, file), "");
    EXPECT_EQ(m->cpu->a(), 0x11);
    EXPECT_EQ(m->cpu->x(), 0x22);
    EXPECT_EQ(m->cpu->y(), 0x33);
    EXPECT_EQ(m->cpu->SP, 0xF0);
    EXPECT_EQ(m->cpu->PC, 0xC123);
    EXPECT_TRUE(m->cpu->C && m->cpu->Z && m->cpu->V && m->cpu->N);
    EXPECT_EQ(m->master_clock->cycle, 123456789u);
    EXPECT_EQ(m->memory->port_ddr, 0x2F);
    EXPECT_EQ(m->memory->port_data, 0x35);
    // The comparison starts at address 2 because the first two bytes are checked through port_ddr
    // and port_data instead.
    EXPECT_EQ(0, std::memcmp(m->memory->ram() + 2, ram.data() + 2, 0xFFFE));
    // The colour bytes were written as 0xF9 and come back as 0x09, so only the low four bits are
    // kept.
    EXPECT_EQ(m->memory->color_ram()[500], 0x09);
    EXPECT_EQ(m->vic->border_color & 0x0F, 0x06);
    EXPECT_EQ(m->vic->irq_latch, latch);

    // CIA 1 from the long form: latches, alarm and the mask at 47.
    const CiaState& one = m->cia1->state();
    EXPECT_EQ(one.timer_a.latch, 0x4025);
    EXPECT_EQ(one.timer_b.latch, 0x0203);
    EXPECT_EQ(one.alarm, (std::array<uint8_t, 4>{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(one.tod, (std::array<uint8_t, 4>{0x03, 0x45, 0x21, 0x05}));
    EXPECT_TRUE(one.tod_running);
    EXPECT_EQ(one.icr_mask, 0x01);
    // CIA 2 from the short form: the counters, no alarm.
    const CiaState& two = m->cia2->state();
    EXPECT_EQ(two.timer_a.latch, 0x1111);
    EXPECT_EQ(two.alarm, (std::array<uint8_t, 4>{0, 0, 0, 0}));

    // The file rides along in the machine's own states.
    EXPECT_EQ(m->kept_outside_snapshot, file);
    // save() writes the kept file back unchanged as the payload of a "VSF0" chunk.
    EXPECT_EQ(chunk_payload(save(*m), "VSF0"), file);
}

TEST_F(SnapshotTest, ViceFilesThatAreRefusedOrTakenAsTheyAre) {
    const Bytes ram = pattern_ram();
    auto m = make();
    const uint8_t border = m->vic->border_color;

    // Only the processor and memory: the chips keep their state.
    ASSERT_EQ(load(*m, vantrel::test::vsf_file(core_modules(ram))), "");
    // With no VIC-II module in the file, the border keeps the value the fresh machine had before
    // the load.
    EXPECT_EQ(m->vic->border_color, border);
    // Up to 21 bytes after the last module are allowed.
    EXPECT_EQ(load(*m, vantrel::test::vsf_file(core_modules(ram), true, 10)), "");

    std::vector<VsfModuleSpec> short_mem = core_modules(ram);
    short_mem[1].data.resize(65539);
    std::vector<VsfModuleSpec> short_cpu = core_modules(ram);
    short_cpu[0].data.resize(14);
    std::vector<VsfModuleSpec> short_vic = core_modules(ram);
    short_vic.push_back({"VIC-II", Bytes(1182, 0)});
    std::vector<VsfModuleSpec> short_cia = core_modules(ram);
    short_cia.push_back({"CIA1", Bytes(15, 0)});
    Bytes huge = vantrel::test::vsf_file(core_modules(ram));
    // Setting all four bytes to 0xFF gives 4294967295 whatever their byte order.
    huge[58 + 18] = huge[58 + 19] = huge[58 + 20] = huge[58 + 21] = 0xFF;  // MAINCPU says 4 GB

    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"no version block", vantrel::test::vsf_file(core_modules(ram), false)},
        {"30 bytes after the last module", vantrel::test::vsf_file(core_modules(ram), true, 30)},
        {"no C64MEM", vantrel::test::vsf_file({core_modules(ram)[0]})},
        {"short C64MEM", vantrel::test::vsf_file(short_mem)},
        {"short MAINCPU", vantrel::test::vsf_file(short_cpu)},
        {"short VIC-II", vantrel::test::vsf_file(short_vic)},
        {"short CIA1", vantrel::test::vsf_file(short_cia)},
        {"4 GB module", huge},
        {"signature only", text_bytes(std::string("VICE Snapshot File\x1A", 19)) + Bytes(70, 0)},
    };
    // Every refused file yields the same message, so `what` is streamed to name the case that
    // failed.
    for (const auto& [what, file] : refused) EXPECT_EQ(load(*m, file), "failed to load VSF snapshot") << what;

    // The empty stream goes straight to import_vice_snapshot, which reports it with its own
    // message rather than the general refusal.
    std::istringstream empty;
    std::string error;
    EXPECT_FALSE(import_vice_snapshot(m.get(), empty, &error));
    EXPECT_EQ(error, "VSF snapshot is empty");
}

TEST_F(SnapshotTest, FrodoSnapshotsInEitherByteOrder) {
    vantrel::test::FssContents c;
    c.ram = pattern_ram();
    for (size_t i = 0; i < 1024; ++i) c.color_ram[i] = uint8_t(i);
    c.cycles = 0x01020304;
    c.a = 0x44;
    c.x = 0x55;
    c.y = 0x66;
    c.status = 0x01;
    c.pc = 0x1234;
    // Only the low byte 0xE0 reaches the stack pointer.
    c.sp = 0x01E0;
    c.port_data = 0x36;
    c.vic[0x20] = 0x03;
    c.vic[0x2E] = 0x07;  // sprite 7 colour, register 46
    c.cia1 = cia_fields();
    c.cia2.timer_a_latch = 0x5566;

    // Both byte orders must give the same machine state, so every check runs for little-endian
    // (false) and big-endian (true).
    for (const bool big : {false, true}) {
        c.raster = big ? 0x0138 : 0x0100;  // 312 big-endian reads $3801 the other way round
        c.horizontal = 10;
        auto m = make();
        ASSERT_EQ(load(*m, vantrel::test::fss_file(c, big)), "") << big;
        EXPECT_EQ(m->cpu->a(), 0x44);
        EXPECT_EQ(m->cpu->SP, 0xE0);
        EXPECT_EQ(m->cpu->PC, 0x1234) << big;
        EXPECT_TRUE(m->cpu->C);
        EXPECT_EQ(m->master_clock->cycle, 0x01020304u) << big;
        EXPECT_EQ(m->memory->port_data, 0x36);
        EXPECT_EQ(0, std::memcmp(m->memory->ram() + 2, c.ram.data() + 2, 0xFFFE));
        // Colour RAM was filled with its own index, so address 0x123 holds 0x23, and only the low
        // nibble 0x03 is read back.
        EXPECT_EQ(m->memory->color_ram()[0x123], 0x03);
        EXPECT_EQ(m->vic->border_color & 0x0F, 0x03);
        EXPECT_EQ(m->vic->sprite_color[7] & 0x0F, 0x07);
        EXPECT_EQ(m->cia1->state().timer_a.latch, 0x4025) << big;
        EXPECT_EQ(m->cia1->state().alarm, (std::array<uint8_t, 4>{0x01, 0x02, 0x03, 0x04}));
        EXPECT_EQ(m->cia2->state().timer_a.latch, 0x5566) << big;
        // Only the own format and VICE files are kept.
        EXPECT_TRUE(m->kept_outside_snapshot.empty());
    }

    Bytes short_file = vantrel::test::fss_file(c, false);
    // Dropping a single byte is enough for the size check to refuse the file.
    short_file.pop_back();
    auto m = make();
    EXPECT_EQ(load(*m, short_file), "FSS snapshot size mismatch (expected 32-bit struct dump)");
    std::string error;
    // The null machine is reported even though the file is also short, so that check runs first.
    EXPECT_FALSE(vantrel::fss::load_fss_snapshot(nullptr, short_file, &error));
    EXPECT_EQ(error, "machine is null");
}
