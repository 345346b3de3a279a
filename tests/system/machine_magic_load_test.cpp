// Fresh start and run on the machine: the profile a file asks for, the media
// taken out, the power cycle and the boot action that waits for READY.
#include <string>
#include <vector>

#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "core/machine/cartridge.h"
#include "core/common/rom_catalog.h"
#include "machine/machine_fixture.h"
#include "support/media_images.h"

namespace machine_test {

namespace {

class MachineMagicLoad : public MachineTest {
protected:
    void TearDown() override { Memory::set_jiffydos_rom_base_path(""); }

    // A made-up image the catalogue knows, written into a folder.
    static void put(const TempDir& dir, rom_profiles::RomImageId id, const std::string& name, size_t size,
                    uint8_t fill) {
        const std::vector<uint8_t> bytes(size, fill);
        vantrel::test::write_file(dir.file(name), bytes);
        rom_profiles::ValidatedRomEntry row;
        row.id = id;
        row.path = "magic-load/" + name;
        row.sha256 = rom_profiles::sha256_hex_data(bytes.data(), bytes.size());
        row.file_size = row.image_size = bytes.size();
        rom_profiles::add_rom_catalog_entry(row);
    }

    // Runs frames until the boot action is gone; the frames it took.
    static int frames_until_started(C64& m, int limit = 400) {
        int frames = 0;
        while (m.per_frame_action && frames < limit) {
            m.run_frame();
            ++frames;
        }
        return frames;
    }

    std::string program(const std::string& name, const std::vector<uint8_t>& bytes) {
        vantrel::test::write_file(files_.file(name), bytes);
        return files_.file(name);
    }

    TempDir files_;
};

}  // namespace

// With the JiffyDOS set present a disk image is started under JiffyDOS: the
// request is applied by the power cycle the start makes itself.
TEST_F(MachineMagicLoad, ADiskPicksJiffyDosWhenItsImagesArePresent) {
    TempDir jiffy;
    put(roms_, rom_profiles::kC64Basic, "ml-basic.bin", 8192, 0x31);
    put(roms_, rom_profiles::kC64Chargen, "ml-chargen.bin", 4096, 0x32);
    put(jiffy, rom_profiles::kJiffyDosKernal, "ml-jd-kernal.bin", 8192, 0x33);
    put(jiffy, rom_profiles::kJiffyDos1541, "ml-jd-1541.bin", 16384, 0x34);
    Memory::set_rom_base_path(roms_.path());
    Memory::set_jiffydos_rom_base_path(jiffy.path());

    auto m = make();
    ASSERT_EQ(m->rom_profile, rom_profiles::SoftKernal);
    // The keep flag and a program file leave the profile alone.
    EXPECT_TRUE(m->select_magic_load_rom_profile("GAME.D64", true));
    EXPECT_TRUE(m->select_magic_load_rom_profile("game.prg", false));
    EXPECT_FALSE(m->rom_profile_change_pending);

    ASSERT_TRUE(m->magic_load_file("/games/GAME.D64"));
    EXPECT_EQ(m->rom_profile, rom_profiles::JiffyDOS);
    EXPECT_FALSE(m->rom_profile_change_pending);
    EXPECT_EQ(m->memory->rom()[0xE000], 0x33);
    EXPECT_TRUE(m->per_frame_action);

    // A path without a file name keeps the profile and still starts.
    m->per_frame_action = nullptr;
    ASSERT_TRUE(m->magic_load_file("/games/"));
    EXPECT_EQ(m->rom_profile, rom_profiles::JiffyDOS);
    EXPECT_TRUE(m->per_frame_action);
}

TEST_F(MachineMagicLoad, WithoutALoaderNothingHappens) {
    auto m = make();
    m->memory->ram()[0x4000] = 0x5A;
    m->run_frame();
    const uint64_t cycles = m->cpu->cycle_count;
    Loader* loader = m->loader;
    m->loader = nullptr;
    EXPECT_FALSE(m->magic_load_file(program("x.prg", {0x00, 0x40, 0x00})));
    m->loader = loader;
    EXPECT_FALSE(m->per_frame_action);
    EXPECT_EQ(m->cpu->cycle_count, cycles) << "no reset";
    EXPECT_EQ(m->memory->ram()[0x4000], 0x5A);
}

// The machine's own cartridge stays in; one loaded into it later goes.
TEST_F(MachineMagicLoad, OnlyTheStartUpCartridgeStaysPluggedIn) {
    std::vector<uint8_t> rom(0x2000, 0xEA);
    rom[4] = 0xC3, rom[5] = 0xC2, rom[6] = 0xCD, rom[7] = 0x38, rom[8] = 0x30;  // CBM80
    vantrel::test::write_file(files_.file("first.crt"), vantrel::test::crt_image({}, {{rom}}));
    rom[0x100] = 0x01;
    vantrel::test::write_file(files_.file("second.crt"), vantrel::test::crt_image({}, {{rom}}));

    Cartridge cart;
    ASSERT_TRUE(cart.load(files_.file("first.crt")));
    C64::Options options;
    options.cartridge = &cart;
    auto m = make(options);
    ASSERT_TRUE(m->construction_cartridge_loaded);
    const std::string prg = program("x.prg", {0x00, 0x40, 0x00});
    ASSERT_TRUE(m->magic_load_file(prg));
    EXPECT_TRUE(cart.loaded);

    ASSERT_TRUE(cart.load(files_.file("second.crt")));
    cart.easyflash.jumper = true;
    ASSERT_TRUE(m->magic_load_file(prg));
    EXPECT_FALSE(cart.loaded);
    EXPECT_TRUE(cart.easyflash.jumper) << "the jumper survives, as across a load";
}

// The disk, the tape and text still waiting to be typed go before the power cycle.
TEST_F(MachineMagicLoad, TheMediaInUseAreTakenOut) {
    auto m = make();
    Loader& loader = *m->loader;
    loader.tape_mounted = true;
    loader.tape_path = "old.tap";
    m->datasette->mount_tap({100, 200, 300});
    loader.queue_basic_command("RUN\r");
    loader.disk_attached = true;
    loader.attached_image_path = "old.d64";
    ASSERT_TRUE(m->magic_load_file(program("x.prg", {0x00, 0x40, 0x00})));
    EXPECT_FALSE(loader.tape_mounted);
    EXPECT_TRUE(loader.tape_path.empty());
    EXPECT_TRUE(m->datasette->pulses.empty());
    EXPECT_EQ(loader.pending_typed_text(), 0u);
    EXPECT_FALSE(loader.disk_attached);
    EXPECT_TRUE(loader.attached_image_path.empty());
}

// The soft KERNAL shows READY at once; the file waits until the machine has
// also run 3,000,000 cycles, then loads in one frame.
TEST_F(MachineMagicLoad, TheFileLoadsOnceReadyHasStoodLongEnough) {
    auto m = make();
    // JMP to itself at $2000.
    const std::string prg = program("loop.prg", {0x00, 0x20, 0x4C, 0x00, 0x20});
    ASSERT_TRUE(m->magic_load_file(prg));
    const int frames = frames_until_started(*m);
    EXPECT_GE(frames, 152);
    EXPECT_LE(frames, 155);
    EXPECT_GT(m->cpu->cycle_count, 3'000'000u);
    EXPECT_EQ(m->memory->ram()[0x2000], 0x4C);
    EXPECT_FALSE(m->loader->boot_load_failed);
    EXPECT_EQ(m->media_file_name, "loop.prg");

    // A second start while one waits replaces it and power-cycles again.
    ASSERT_TRUE(m->magic_load_file(prg));
    m->run_frame();
    ASSERT_TRUE(m->magic_load_file(files_.file("missing.prg")));
    EXPECT_LT(m->cpu->cycle_count, 10u);
    frames_until_started(*m);
    EXPECT_TRUE(m->loader->boot_load_failed);
    EXPECT_EQ(m->loader->boot_load_error, "missing.prg: no such file");
}

// A program that keeps the cursor off a line below READY. holds the start
// back until the cycle limit; the 6510 then loads anyway.
TEST_F(MachineMagicLoad, WithoutAPromptTheCycleLimitStartsTheFile) {
    auto m = make();
    const std::string prg = program("mark.prg", {0x00, 0x30, 0x4C, 0x00, 0x30});
    ASSERT_TRUE(m->magic_load_file(prg));
    // LDA #0; STA $D6; JMP $C000: the cursor row stays 0.
    const std::vector<uint8_t> hold = {0xA9, 0x00, 0x85, 0xD6, 0x4C, 0x00, 0xC0};
    std::copy(hold.begin(), hold.end(), m->memory->ram() + 0xC000);
    m->cpu->PC = 0xC000;
    const int frames = frames_until_started(*m);
    EXPECT_EQ(m->loader->ready_frames, 0u);
    EXPECT_GE(frames, 152);
    EXPECT_LE(frames, 154);
    EXPECT_EQ(m->memory->ram()[0x3000], 0x4C);
}

}  // namespace machine_test
