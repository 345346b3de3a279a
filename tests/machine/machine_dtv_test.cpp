// The machine as a C64 Direct-to-TV: the parts it is built with, its flash
// directory and the switch of machine type.
#include <gtest/gtest.h>

#include "core/cpu/dtv_blitter.h"
#include "core/loader/loader.h"
#include "machine_fixture.h"
#include "support/media_images.h"

namespace {

using machine_test::MachineTest;

// Fixture whose machines are built as the Direct-to-TV; make() passes this profile through
// unchanged, since it only replaces the stock KERNAL profile.
class MachineDtv : public MachineTest {
protected:
    std::unique_ptr<C64> make_dtv() {
        C64::Options o;
        o.rom_profile = rom_profiles::C64DirectToTV;
        o.warp = true;
        return make(o);
    }
};

// With no dtv/flash.u2 in the ROM folder, the machine type stays DTV but the profile falls back to
// the soft KERNAL, so forty frames must reach READY without a jam.
TEST_F(MachineDtv, WithoutFlashTheSoftKernalRunsTheDirectToTv) {
    auto m = make_dtv();
    EXPECT_EQ(m->machine_type, MachineType::C64Dtv);
    EXPECT_STREQ(m->cpu->backend_name(), "6510DTV");
    EXPECT_TRUE(m->vic->dtv_mode());
    EXPECT_EQ(m->vic->dtv_palette_reg(1), 0x0F) << "the palette is built";
    EXPECT_EQ(m->rom_profile, rom_profiles::SoftKernal);
    EXPECT_TRUE(m->loader->dtv_flash.entries().empty());
    for (int i = 0; i < 40; ++i) m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);
    EXPECT_NE(m->get_screen_text().find("READY."), std::string::npos) << m->get_screen_text();
}

// Two entries are written to the flash image, yet only "Uridium" is expected in the scanned
// directory; with a flash present, the profile stays C64DirectToTV.
TEST_F(MachineDtv, FlashDirectoryIsScannedWhenTheMachineIsBuilt) {
    vantrel::test::write_file(roms_.file("dtv/flash.u2"),
                              vantrel::test::dtv_flash_image({{"intro", 0x20000}, {"Uridium", 0x30000, 0x0801}}));
    auto m = make_dtv();
    EXPECT_EQ(m->rom_profile, rom_profiles::C64DirectToTV);
    ASSERT_EQ(m->loader->dtv_flash.entries().size(), 1u);
    EXPECT_EQ(m->loader->dtv_flash.entries()[0].title, "Uridium");
    EXPECT_EQ(m->loader->dtv_flash.entries()[0].start_address, 0x0900);
    for (int i = 0; i < 5; ++i) m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);
    // A program counter at $E000 or above shows the processor is running in the flash KERNAL's
    // area.
    EXPECT_GE(m->cpu->PC, 0xE000) << "the flash KERNAL runs";
    EXPECT_EQ(m->get_screen_text().substr(0, 14), "DMA FROM FLASH");
}

// A machine built as a C64 is switched to DTV and back on the same object, so each switch must
// replace the processor backend, the VIC mode and the blitter revision.
TEST_F(MachineDtv, MachineTypeSwitchBuildsTheOtherProcessorAndVic) {
    auto m = make();
    m->set_machine_type(MachineType::C64Dtv);
    EXPECT_STREQ(m->cpu->backend_name(), "6510DTV");
    EXPECT_EQ(m->cpu->dtv_register(8), 0x55);
    ASSERT_TRUE(m->vic->dtv_mode());
    EXPECT_EQ(m->vic->get_color(15), 0xFFAAAAAAu);
    EXPECT_EQ(m->memory->dtv_blitter->revision, 3u);
    m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);

    // Switching back must clear the DTV modes on both the processor and the VIC, and drop the
    // blitter to revision 0.
    m->set_machine_type(MachineType::C64);
    EXPECT_STREQ(m->cpu->backend_name(), "6510");
    EXPECT_FALSE(m->cpu->dtv_mode());
    EXPECT_FALSE(m->vic->dtv_mode());
    EXPECT_EQ(m->memory->dtv_blitter->revision, 0u);
    m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);
}

}  // namespace
