// The built-in boot loader on the machine's 6510: placed where the KERNAL's
// tape LOAD puts it, it asks the tapecart for a fast load, receives the
// program two bits at a time and starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/drive/tapecart.h"
#include "machine/machine_fixture.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/tape_builder.h"

namespace {

constexpr uint16_t kCassetteBuffer = 0x033C;
constexpr uint16_t kLoaderStart = 0x0351;

// Writes "OK" to the top-left screen cells and stays.
const std::vector<uint8_t> kShowOk = {0xA9, 0x0F, 0x8D, 0x00, 0x04, 0xA9, 0x0B, 0x8D, 0x01, 0x04, 0x4C, 0x0A, 0xC0};

class TapecartBootLoader : public machine_test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m = make();
        for (int i = 0; i < 10; ++i) m->run_frame();
    }

    // The program at flash offset 0x20 behind filler, as a TCRT image in the
    // tapecart; then the tape's header and data block in RAM as the KERNAL
    // leaves them, and BASIC's idle loop on its way into the loader.
    void boot(uint16_t load, const std::vector<uint8_t>& program, uint16_t call = 0) {
        std::vector<uint8_t> flash(0x20, 0xEE);
        flash.push_back(uint8_t(load));
        flash.push_back(uint8_t(load >> 8));
        flash.insert(flash.end(), program.begin(), program.end());
        flash.resize(flash.size() + 100, 0xFF);
        vantrel::test::TcrtHeader h;
        h.data_offset = 0x20;
        h.data_length = uint16_t(program.size() + 2);
        h.call_address = call;
        const std::string path = files_.file("boot.tcrt");
        vantrel::test::write_file(path, vantrel::test::tcrt_image(h, flash));
        ASSERT_TRUE(m->tapecart->load_tcrt(path, nullptr));

        std::vector<uint8_t> header = vantrel::test::tape_header_bytes(0x0302, 0x0304, 3, "");
        std::copy(m->tapecart->loader.begin(), m->tapecart->loader.end(), header.begin() + 21);
        uint8_t* ram = m->memory->ram();
        std::copy(header.begin(), header.end(), ram + kCassetteBuffer);
        ram[0x0302] = uint8_t(kLoaderStart);
        ram[0x0303] = uint8_t(kLoaderStart >> 8);
        // The KERNAL's interrupt runs the motor while the sense line reads
        // low, as the tapecart holds it while it streams.
        m->memory->write_byte(0x0001, 0x17);
        m->cpu->PC = kLoaderStart;
    }

    void run_frames(int n) {
        for (int i = 0; i < n; ++i) m->run_frame();
    }

    std::unique_ptr<C64> m;

private:
    vantrel::test::TempDir files_;
};

TEST_F(TapecartBootLoader, LoadsAndCallsAMachineCodeProgram) {
    boot(0xC000, kShowOk);
    run_frames(10);
    EXPECT_EQ(m->get_screen_text().substr(0, 2), "OK") << m->get_screen_text();
    EXPECT_TRUE(std::equal(kShowOk.begin(), kShowOk.end(), m->memory->ram() + 0xC000));
    EXPECT_EQ(m->tapecart->mode, Tapecart::kModeFastLoad);
    EXPECT_FALSE(m->tapecart->sending);
    // The machine as BASIC knows it again: ROMs in, motor off, display on,
    // the idle-loop vector back.
    EXPECT_EQ(m->memory->read_byte_no_io(0x0001), 0x37);
    EXPECT_EQ(m->memory->read_word_no_io(0x0302), 0xA483);
    EXPECT_EQ(m->vic->read_register(0x11) & 0x10, 0x10);
}

TEST_F(TapecartBootLoader, RunsABasicProgram) {
    const std::vector<uint8_t> basic = vantrel::test::basic_print_program("1000+42");
    boot(0x0801, basic);
    run_frames(60);
    const std::string screen = m->get_screen_text();
    EXPECT_NE(screen.find("\n 1042"), std::string::npos) << screen;
    EXPECT_EQ(m->memory->read_word_no_io(0x2D), 0x0801 + basic.size());
}

TEST_F(TapecartBootLoader, AnExplicitCallAddressWins) {
    std::vector<uint8_t> program(0x10, 0xEA);
    program.insert(program.end(), kShowOk.begin(), kShowOk.end());
    program[0x10 + 11] = 0x1A;  // the loop's own address moves with it
    boot(0xC000, program, 0xC010);
    run_frames(10);
    EXPECT_EQ(m->get_screen_text().substr(0, 2), "OK") << m->get_screen_text();
}

}  // namespace
