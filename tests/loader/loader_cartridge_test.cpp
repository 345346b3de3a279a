// Cartridge and tapecart files on a machine built here (no ROM images: the
// soft KERNAL runs it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/loader/loader.h"
#include "core/machine/cartridge.h"
#include "machine/machine_fixture.h"
#include "support/media_images.h"
#include "support/paths.h"

using vantrel::test::crt_image;
using vantrel::test::CrtHeader;
using vantrel::test::tcrt_image;
using vantrel::test::TcrtHeader;

namespace {

class CartridgeFiles : public machine_test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        C64::Options o;
        o.cartridge = &cart;
        m = make(o);
    }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = files_.file(name);
        vantrel::test::write_file(path, bytes);
        return path;
    }
    std::string path(const std::string& name) const { return files_.file(name); }
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) m->run_frame();
    }
    std::string screen() { return m->get_screen_text(); }

    Cartridge cart;
    std::unique_ptr<C64> m;

private:
    vantrel::test::TempDir files_;
};

// A program of `size` bytes at the data offset of a flash of `flash_size`
// bytes, loading at `load`.
std::vector<uint8_t> flash_with_program(uint16_t data_offset, uint16_t load, const std::vector<uint8_t>& code,
                                        size_t flash_size) {
    std::vector<uint8_t> flash(flash_size, 0xFF);
    flash[data_offset] = uint8_t(load);
    flash[data_offset + 1u] = uint8_t(load >> 8);
    std::copy(code.begin(), code.end(), flash.begin() + data_offset + 2);
    return flash;
}

// Writes "OK" to the top-left screen cells and stays.
const std::vector<uint8_t> kShowOk = {0xA9, 0x0F, 0x8D, 0x00, 0x04, 0xA9, 0x0B, 0x8D, 0x01, 0x04, 0x4C, 0x0A, 0xC0};

}  // namespace

TEST_F(CartridgeFiles, AutostartCartridgeTakesOverTheMachine) {
    const std::string file = write("hello.crt", crt_image({}, {{vantrel::test::asm_program("cart_hello")}}));
    run_frames(5);
    ASSERT_TRUE(m->loader->load_crt(file));
    EXPECT_TRUE(cart.loaded);
    EXPECT_EQ(m->cpu->PC, 0x8009);  // the cartridge's cold start
    run_frames(20);
    EXPECT_NE(screen().find("HELLO FROM THE CARTRIDGE"), std::string::npos) << screen();
    // The ROM is visible where the processor runs it.
    EXPECT_EQ(m->memory->read_byte(0x8004), 0xC3);
}

TEST_F(CartridgeFiles, RefusedCartridgeLeavesTheMachineRunning) {
    const std::string good = write("hello.crt", crt_image({}, {{vantrel::test::asm_program("cart_hello")}}));
    ASSERT_TRUE(m->loader->load_crt(good));
    run_frames(20);
    const std::string before = screen();
    ASSERT_NE(before.find("HELLO FROM THE CARTRIDGE"), std::string::npos) << before;
    std::vector<uint8_t> damaged = crt_image({}, {{vantrel::test::cbm80_rom(0x8009)}});
    damaged[0] = 'X';
    const uint64_t cycle = m->master_clock->cycle;
    EXPECT_FALSE(m->loader->load_crt(write("damaged.crt", damaged)));
    EXPECT_FALSE(m->loader->load_crt(write("plain.prg", {0x01, 0x08})));
    EXPECT_EQ(m->master_clock->cycle, cycle);
    EXPECT_EQ(cart.path, good);
    run_frames(2);
    EXPECT_EQ(screen(), before);

    m->loader->cartridge = nullptr;
    EXPECT_FALSE(m->loader->load_crt(good));
}

TEST_F(CartridgeFiles, TcrtBootProgramStartsAtItsCallAddress) {
    struct Case {
        uint16_t call;
        uint16_t pc;
    };
    for (const Case c : {Case{0xC010, 0xC010}, Case{0x0000, 0xC000}}) {
        TcrtHeader h;
        h.data_offset = 0x10;
        h.data_length = uint16_t(kShowOk.size() + 2);
        h.call_address = c.call;
        const std::string file = write("boot.tcrt", tcrt_image(h, flash_with_program(0x10, 0xC000, kShowOk, 0x100)));
        ASSERT_TRUE(m->loader->load_tcrt(file));
        EXPECT_EQ(m->cpu->PC, c.pc);
        EXPECT_EQ(m->memory->ram()[0xC000], 0xA9);
        EXPECT_EQ(m->memory->ram()[0xC00C], 0xC0);
        EXPECT_EQ(m->memory->ram()[0xC00D], 0x00);  // the flash bytes after the program are not placed
        EXPECT_EQ(m->memory->read_word_no_io(0xAE), 0xC00D);
    }
    run_frames(2);
    EXPECT_EQ(screen().substr(0, 2), "OK");
}

TEST_F(CartridgeFiles, TcrtBasicProgramSetsPointersAndTypesRun) {
    // 10 PRINT"TCRT": a tokenised BASIC line at $0801.
    const std::vector<uint8_t> basic = {0x0D, 0x08, 0x0A, 0x00, 0x99, 0x22, 'T', 'C', 'R', 'T', 0x22, 0x00, 0x00, 0x00};
    TcrtHeader h;  // data length 0: the program runs to the end of the flash
    const std::string file = write("basic.tcrt", tcrt_image(h, flash_with_program(0, 0x0801, basic, basic.size() + 2)));
    run_frames(5);
    ASSERT_TRUE(m->loader->load_tcrt(file));
    const uint16_t end = uint16_t(0x0801 + basic.size());
    EXPECT_EQ(m->memory->read_word_no_io(0x2B), 0x0801);
    for (uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(m->memory->read_word_no_io(pointer), end) << pointer;
    const uint8_t* ram = m->memory->ram();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram + 0x0277), ram[0xC6]), "RUN\r");
    run_frames(30);
    EXPECT_NE(screen().find("\nTCRT"), std::string::npos) << screen();
}

// A BASIC boot program is started as after LOAD: its lines linked anew,
// whatever links it was saved with (here a placeholder), and nothing behind
// the end of its text touched.
TEST_F(CartridgeFiles, TcrtBasicProgramRunsWithItsLinesMadeAnew) {
    // 10 PRINT"TCRT" linked to $0101, then bytes a relink going on would change.
    const std::vector<uint8_t> basic = {0x01, 0x01, 0x0A, 0x00, 0x99, 0x22, 'T', 'C', 'R', 'T', 0x22, 0x00,
                                        0x00, 0x00, 0x01, 0x01, 0x0A, 0x00, 0x00};
    TcrtHeader h;
    const std::string file = write("basic.tcrt", tcrt_image(h, flash_with_program(0, 0x0801, basic, basic.size() + 2)));
    run_frames(5);
    ASSERT_TRUE(m->loader->load_tcrt(file));
    std::vector<uint8_t> loaded = basic;
    loaded[0] = 0x0D;
    loaded[1] = 0x08;
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), m->memory->ram() + 0x0801));
    run_frames(30);
    EXPECT_NE(screen().find("\nTCRT"), std::string::npos) << screen();
}

// The boot program is placed as a program file is: one running past $FFFF
// is refused, memory as it was.
TEST_F(CartridgeFiles, ATcrtBootProgramRunningPastFFFFIsRefused) {
    TcrtHeader h;
    h.data_length = 34;
    const std::string file =
        write("wrap.tcrt", tcrt_image(h, flash_with_program(0, 0xFFF0, std::vector<uint8_t>(32, 0xEA), 0x40)));
    const std::string zero_page(reinterpret_cast<const char*>(m->memory->ram()), 0x100);
    EXPECT_FALSE(m->loader->load_tcrt(file));
    EXPECT_EQ(m->loader->last_error, "wrap.tcrt: its boot program: 32 bytes from $FFF0 run past $FFFF (at most 16 fit)");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->memory->ram()), 0x100), zero_page);
}

TEST_F(CartridgeFiles, TcrtHeaderAndBootProgramChecks) {
    const std::vector<uint8_t> flash = flash_with_program(0, 0xC000, kShowOk, 0x40);
    auto image = [&](TcrtHeader h) { return tcrt_image(h, flash); };
    TcrtHeader plain;
    plain.data_length = uint16_t(kShowOk.size() + 2);
    TcrtHeader version2 = plain;
    version2.version = 2;
    TcrtHeader one = plain;
    one.data_length = 1;
    TcrtHeader two = plain;
    two.data_length = 2;  // the load address alone: no program
    TcrtHeader offset = plain;
    offset.data_offset = 0x3F;  // the load address would run past the flash
    TcrtHeader too_large = plain;
    too_large.flash_size = 0x1000000;

    std::vector<uint8_t> signature = image(plain);
    signature[13] = '\n';
    std::vector<uint8_t> no_flash = image(plain);
    no_flash.resize(216);
    std::vector<uint8_t> zero_size = no_flash;
    zero_size[212] = zero_size[213] = zero_size[214] = zero_size[215] = 0;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"215 bytes", std::vector<uint8_t>(signature.begin(), signature.begin() + 215)},
        {"216 bytes, flash size 0", zero_size},
        {"216 bytes, no flash contents", no_flash},
        {"signature", signature},
        {"version 2", image(version2)},
        {"data length 1", image(one)},
        {"data length 2", image(two)},
        {"data offset", image(offset)},
        {"flash size above 24 bits", image(too_large)},
    };
    m->memory->ram()[0xC000] = 0x55;
    const uint16_t pc = m->cpu->PC;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(m->loader->load_tcrt(write("bad.tcrt", c.bytes)));
        EXPECT_EQ(m->memory->ram()[0xC000], 0x55);
        EXPECT_EQ(m->cpu->PC, pc);
    }
    EXPECT_FALSE(m->loader->load_tcrt(path("missing.tcrt")));

    // A flash size beyond the file uses the bytes there are.
    TcrtHeader short_flash;
    short_flash.flash_size = 0x8000;
    ASSERT_TRUE(m->loader->load_tcrt(write("short.tcrt", image(short_flash))));
    EXPECT_EQ(m->cpu->PC, 0xC000);
    EXPECT_EQ(m->memory->read_word_no_io(0xAE), 0xC000 + 0x3E);  // to the end of the 64 bytes present
}
