// The machine with the SuperCPU: firmware from the selector, the clock's
// dispatch following the speed switches, and the requests that take effect
// at the next power cycle or at once from a saved state.
#include "core/cpu/cpu65816.h"
#include "core/common/rom_catalog.h"
#include "support/supercpu_images.h"
#include "tests/machine/machine_fixture.h"

namespace machine_test {
namespace {

// Each test gets its own firmware file, which make_supercpu() or the selector calls then point at.
class MachineSuperCpu : public MachineTest {
protected:
    // A generated 64 KB firmware image is written before any machine is built; tests that select
    // missing.bin use the same folder, where that file was never written.
    void SetUp() override {
        MachineTest::SetUp();
        firmware_ = firmware_dir_.file("scpu.bin");
        vantrel::test::write_file(firmware_, vantrel::test::soft_kernal_supercpu_firmware(0x10000));
    }
    // Builds the machine with the SuperCPU on from the start, its selector naming the file written
    // in SetUp.
    std::unique_ptr<C64> make_supercpu() {
        C64::Options o;
        o.supercpu = true;
        o.supercpu_firmware_selector = firmware_;
        return make(o);
    }

    TempDir firmware_dir_;
    std::string firmware_;
};

}  // namespace

// Construction alone must switch everything on: the 65816 backend, the loaded firmware, the
// memory's firmware flags, the fast clock tied to this processor, and a 20 MHz rate.
TEST_F(MachineSuperCpu, BuiltWithTheSuperCpuRunsItsFirmwareAtTwentyMegahertz) {
    auto m = make_supercpu();
    ASSERT_TRUE(m->cpu->is_65816_backend());
    EXPECT_TRUE(m->supercpu_firmware_loaded);
    EXPECT_TRUE(m->cpu->supercpu_rom_backed());
    EXPECT_TRUE(m->memory->firmware_present && m->memory->firmware_large && m->memory->supercpu_active);
    EXPECT_TRUE(m->master_clock->fast);
    EXPECT_EQ(m->master_clock->cpu65816, m->cpu.get());
    EXPECT_DOUBLE_EQ(m->current_cpu_mhz(), 20.0);
    m->run_frame();
    EXPECT_NE(m->get_screen_text().find("SUPERCPU"), std::string::npos);
    // One slice of 20 processor cycles per machine cycle (a charged stall
    // cycle counts two).
    const uint32_t before = m->cpu->cycle_count;
    for (int i = 0; i < 100; ++i) m->master_clock->step();
    // 100 machine cycles at 20 processor cycles each give 2000; a stall charged as two only raises
    // the count, hence at least rather than equal.
    EXPECT_GE(m->cpu->cycle_count - before, 2000u);
}

TEST_F(MachineSuperCpu, SpeedRegistersAndTheToggleRebuildTheDispatch) {
    auto m = make_supercpu();
    MasterClock& clock = *m->master_clock;
    struct Row {
        uint16_t address;
        bool fast;
    };
    // Every row writes 0, so only the address chooses the speed; the rows alternate so that most
    // writes flip the state and a write that did nothing would fail.
    const Row rows[] = {{0xD07A, false}, {0xD07B, true}, {0xD072, false}, {0xD073, true}, {0xD079, true}};
    for (const Row& row : rows) {
        m->memory->write_byte(row.address, 0);
        EXPECT_EQ(clock.fast, row.fast) << std::hex << row.address;
        // The dispatch follows the speed: 20 steps per machine cycle when fast, 1 when slow.
        EXPECT_EQ(clock.steps_per_cycle, row.fast ? 20u : 1u);
    }
    // The table ends fast, so this first toggle goes to slow; each toggle returns true only on a
    // machine with the SuperCPU.
    EXPECT_TRUE(m->toggle_supercpu_speed());
    EXPECT_FALSE(clock.fast);
    EXPECT_DOUBLE_EQ(m->current_cpu_mhz(), 0.985248);
    EXPECT_TRUE(m->toggle_supercpu_speed());
    EXPECT_DOUBLE_EQ(m->current_cpu_mhz(), 20.0);

    // A machine without the SuperCPU refuses the toggle and keeps its own rate.
    auto plain = make();
    EXPECT_FALSE(plain->toggle_supercpu_speed());
    EXPECT_DOUBLE_EQ(plain->current_cpu_mhz(), 0.985248);
}

TEST_F(MachineSuperCpu, EnablingIsCheckedAtOnceAndAppliedAtThePowerCycle) {
    auto m = make();
    m->set_supercpu_firmware_selector(firmware_dir_.file("missing.bin"));
    // While the SuperCPU is off a new selector leaves nothing pending.
    EXPECT_FALSE(m->supercpu_change_pending);  // not enabled: nothing to reload
    EXPECT_FALSE(m->supercpu_firmware_available());
    // The request is checked at once: with no firmware file it is refused and the enabled flag
    // stays false.
    EXPECT_FALSE(m->request_supercpu_enabled(true));
    EXPECT_FALSE(m->supercpu_enabled);

    m->set_supercpu_firmware_selector(firmware_);
    // An accepted request only marks the change; the processor stays a 6510 until the power cycle.
    ASSERT_TRUE(m->request_supercpu_enabled(true));
    EXPECT_TRUE(m->supercpu_change_pending);
    EXPECT_FALSE(m->cpu->is_65816_backend());
    // The power cycle applies the change and clears the pending mark.
    m->hard_reset();
    ASSERT_TRUE(m->cpu->is_65816_backend());
    EXPECT_FALSE(m->supercpu_change_pending);
    EXPECT_TRUE(m->memory->firmware_present);
    EXPECT_TRUE(m->master_clock->fast);
    m->run_frame();
    EXPECT_NE(m->get_screen_text().find("SUPERCPU"), std::string::npos);

    // The same selector again changes nothing; a new one reloads at the next power cycle.
    m->set_supercpu_firmware_selector(firmware_);
    EXPECT_FALSE(m->supercpu_change_pending);
    // Slowing down first shows that the power cycle brings back 20 MHz rather than keeping the
    // toggled speed.
    m->toggle_supercpu_speed();
    // A leading space makes a different selector string, which counts as new and marks a reload.
    m->set_supercpu_firmware_selector(" " + firmware_);
    EXPECT_TRUE(m->supercpu_change_pending);
    m->hard_reset();
    // The 65816 stayed and takes the machine's 20 MHz with the new firmware.
    EXPECT_TRUE(m->cpu->supercpu_fast_mode());
    EXPECT_TRUE(m->master_clock->fast);

    // Disabling also waits for the power cycle, after which the memory flags are cleared and the
    // clock no longer refers to a 65816.
    ASSERT_TRUE(m->request_supercpu_enabled(false));
    m->hard_reset();
    EXPECT_FALSE(m->cpu->is_65816_backend());
    EXPECT_FALSE(m->memory->supercpu_active);
    EXPECT_FALSE(m->memory->firmware_present);
    EXPECT_EQ(m->master_clock->cpu65816, nullptr);
}

TEST_F(MachineSuperCpu, SnapshotRestoreSwitchesAtOnce) {
    auto m = make();
    m->set_supercpu_firmware_selector(firmware_dir_.file("missing.bin"));
    // Firmware required but missing: refused, processor as it was.
    EXPECT_FALSE(m->restore_supercpu_for_snapshot(true, true, true, true, false));
    EXPECT_FALSE(m->cpu->is_65816_backend());
    // With the second argument false the same missing firmware is accepted: the 65816 arrives at
    // once, without firmware, on the slow clock, with nothing left pending.
    ASSERT_TRUE(m->restore_supercpu_for_snapshot(true, false, true, true, true));
    EXPECT_TRUE(m->cpu->is_65816_backend());
    EXPECT_FALSE(m->supercpu_firmware_loaded);
    EXPECT_FALSE(m->master_clock->fast);
    EXPECT_FALSE(m->supercpu_change_pending);

    m->set_supercpu_firmware_selector(firmware_);
    // With the firmware present it loads at once and the clock runs fast, while the third argument
    // false leaves accurate timing off.
    ASSERT_TRUE(m->restore_supercpu_for_snapshot(true, true, false, true, false));
    EXPECT_TRUE(m->supercpu_firmware_loaded);
    EXPECT_FALSE(m->cpu->supercpu_accurate_timing());
    EXPECT_TRUE(m->master_clock->fast);
    // With the first argument false the machine returns to the 6510 at once, with no power cycle.
    ASSERT_TRUE(m->restore_supercpu_for_snapshot(false, true, true, false, false));
    EXPECT_FALSE(m->cpu->is_65816_backend());
}

TEST_F(MachineSuperCpu, RomProfileRequestsNeedTheirImages) {
    auto m = make();
    ASSERT_EQ(m->rom_profile, rom_profiles::SoftKernal);
    // The ROM folder holds no JiffyDOS images, so the request is refused and neither the requested
    // profile nor the pending mark changes.
    EXPECT_FALSE(m->request_rom_profile(rom_profiles::JiffyDOS));
    EXPECT_EQ(m->requested_rom_profile, rom_profiles::SoftKernal);
    EXPECT_FALSE(m->rom_profile_change_pending);
    // The SuperCPU profile needs the stock images as well as firmware.
    m->set_supercpu_firmware_selector(firmware_);
    // Firmware alone is not enough for the SuperCPU profile, and the refused request does not
    // enable the SuperCPU on the side.
    EXPECT_FALSE(m->request_rom_profile(rom_profiles::SuperCPU));
    EXPECT_FALSE(m->supercpu_enabled);

    // The profile already loaded is not loaded again.
    m->memory->rom()[0xE100] ^= 0xFF;
    const uint8_t marked = m->memory->rom()[0xE100];
    EXPECT_TRUE(m->restore_rom_profile_for_snapshot(rom_profiles::SoftKernal));
    EXPECT_EQ(m->memory->rom()[0xE100], marked);
    // Asking for the current profile succeeds without marking a change.
    EXPECT_TRUE(m->request_rom_profile(rom_profiles::SoftKernal));
    EXPECT_FALSE(m->rom_profile_change_pending);
}

// Made-up stock images and firmware that the catalogue knows, in the ROM
// folder: the SuperCPU profile is available.
TEST_F(MachineSuperCpu, SuperCpuProfileComesAndGoesWithTheSuperCpu) {
    // Writes the bytes into the test's ROM folder and registers a catalogue entry with their
    // SHA-256 and size, so the catalogue recognises these made-up images.
    auto put = [this](rom_profiles::RomImageId id, const std::string& name, std::vector<uint8_t> bytes) {
        vantrel::test::write_file(roms_.file(name), bytes);
        rom_profiles::ValidatedRomEntry row;
        row.id = id;
        row.path = id == rom_profiles::kSuperCpuFirmware ? "scpu/scpu64.rom" : "test/" + name;
        row.sha256 = rom_profiles::sha256_hex_data(bytes.data(), bytes.size());
        row.file_size = row.image_size = bytes.size();
        rom_profiles::add_rom_catalog_entry(row);
    };
    put(rom_profiles::kC64Basic, "scpu-test-basic.bin", std::vector<uint8_t>(8192, 0x46));
    put(rom_profiles::kC64Chargen, "scpu-test-chargen.bin", std::vector<uint8_t>(4096, 0x47));
    put(rom_profiles::kC64Kernal, "scpu-test-kernal.bin", std::vector<uint8_t>(8192, 0x48));
    std::vector<uint8_t> firmware = vantrel::test::soft_kernal_supercpu_firmware(0x10000);
    // One changed byte makes this firmware differ from the image written in SetUp, so the
    // comparison below can only pass with this file.
    firmware[0x1234] = 0x5C;  // a dump of its own
    put(rom_profiles::kSuperCpuFirmware, "scpu-test.rom", firmware);

    auto m = make();
    // One request enables the SuperCPU and marks both the processor and the profile change; the
    // hard reset below applies both.
    ASSERT_TRUE(m->request_rom_profile(rom_profiles::SuperCPU));
    EXPECT_TRUE(m->supercpu_enabled && m->supercpu_change_pending && m->rom_profile_change_pending);
    m->hard_reset();
    EXPECT_TRUE(m->cpu->is_65816_backend());
    EXPECT_EQ(m->rom_profile, rom_profiles::SuperCPU);
    // The KERNAL file was filled with 0x48, so this byte at $E000 comes from the catalogued stock
    // image.
    EXPECT_EQ(m->memory->rom()[0xE000], 0x48);  // the stock images
    EXPECT_EQ(m->memory->supercpu_firmware, firmware);

    // Leaving the SuperCPU profile disables the SuperCPU again, once more pending until the power
    // cycle.
    ASSERT_TRUE(m->request_rom_profile(rom_profiles::StockKernal));
    EXPECT_FALSE(m->supercpu_enabled);
    EXPECT_TRUE(m->supercpu_change_pending && m->rom_profile_change_pending);
    m->hard_reset();
    EXPECT_FALSE(m->cpu->is_65816_backend());
    EXPECT_EQ(m->rom_profile, rom_profiles::StockKernal);
    EXPECT_EQ(m->memory->rom_profile, rom_profiles::StockKernal);
}

}  // namespace machine_test
