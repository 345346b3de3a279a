// The tapecart's commands as a program on the machine's 6510 uses them:
// tests/asm/tapecart_client.s works through a script of commands and keeps
// every reply byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/drive/tapecart.h"
#include "machine/machine_fixture.h"
#include "support/media_images.h"
#include "support/paths.h"

namespace {

constexpr uint16_t kClient = 0xC000;
constexpr uint16_t kScript = 0xC800;
constexpr uint16_t kReplies = 0xCA00;
constexpr uint16_t kDoneFlag = 0x0002;
constexpr size_t kFlashSize = 0x2000;

struct Step {
    std::vector<uint8_t> send;
    size_t receive = 0;
};

// Offsets and lengths low byte first.
std::vector<uint8_t> le(uint32_t value, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}
// Puts the command code in front of its parameters; for example, cmd(0x10, {le(0x3F, 3), le(5,
// 2)}) gives 10 3F 00 00 05 00.
std::vector<uint8_t> cmd(uint8_t code, std::initializer_list<std::vector<uint8_t>> parts = {}) {
    std::vector<uint8_t> out = {code};
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class TapecartClient : public machine_test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m = make();
        flash.resize(kFlashSize);
        // Each byte depends on its offset, so a read from the wrong offset shows up. For example,
        // offset $100 gives 0x700 + 1, stored as $01.
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = uint8_t(i * 7 + (i >> 8));
    }

    // A failed ASSERT here returns only from this helper, and the test that called it goes on.
    void insert(const vantrel::test::TcrtHeader& header = {}) {
        const std::string path = files_.file("client.tcrt");
        vantrel::test::write_file(path, vantrel::test::tcrt_image(header, flash));
        std::string error;
        ASSERT_TRUE(m->tapecart->load_tcrt(path, &error)) << error;
    }

    // Runs the client over the steps; the reply bytes in order.
    std::vector<uint8_t> run(const std::vector<Step>& steps) {
        std::vector<uint8_t> script;
        size_t expected = 0;
        // Each step is stored as a send-length byte, the bytes to send, then a reply count. The
        // $FF after the last step sits where the next send length would go.
        for (const Step& s : steps) {
            script.push_back(uint8_t(s.send.size()));
            script.insert(script.end(), s.send.begin(), s.send.end());
            script.push_back(uint8_t(s.receive));
            expected += s.receive;
        }
        script.push_back(0xFF);
        uint8_t* ram = m->memory->ram();
        std::copy(script.begin(), script.end(), ram + kScript);
        ram[kDoneFlag] = 0;
        load_program(*m, "tapecart_client", kClient);
        // Stops early once the client has set the done flag to $FF, and gives up after 50 frames.
        for (int frame = 0; frame < 50 && ram[kDoneFlag] != 0xFF; ++frame) m->run_frame();
        EXPECT_EQ(ram[kDoneFlag], 0xFF) << "the client did not finish";
        // Only as many bytes as the steps asked for are returned, read from RAM even if the client
        // never finished.
        return std::vector<uint8_t>(ram + kReplies, ram + kReplies + expected);
    }

    std::unique_ptr<C64> m;
    std::vector<uint8_t> flash;

private:
    vantrel::test::TempDir files_;
};

TEST_F(TapecartClient, DeviceInformation) {
    insert();
    // The three commands get 24, 7 and 4 reply bytes. The 24 are the 23-character text and its
    // $00.
    const std::vector<uint8_t> replies = run({{{0x01}, 24}, {{0x02}, 7}, {{0x03}, 4}});
    const std::string info = "TAPECART V1.0 W25QFLASH";
    std::vector<uint8_t> want(info.begin(), info.end());
    want.push_back(0x00);
    want.insert(want.end(), {0x00, 0x20, 0x00, 0x00, 0x01, 0x10, 0x00});
    want.insert(want.end(), 4, 0x00);
    EXPECT_EQ(replies, want);
    // Known commands leave the tapecart in command mode for the next one.
    EXPECT_EQ(m->tapecart->mode, Tapecart::kModeCommand);
}

TEST_F(TapecartClient, ReadsAndWritesTheFlash) {
    insert();
    const std::vector<uint8_t> replies = run({
        {cmd(0x10, {le(0x1FFE, 3), le(8, 2)}), 2},            // clipped at the end
        {cmd(0x10, {le(0x100, 3), le(0, 2)}), 0},             // length 0: no reply at all
        {cmd(0x10, {le(kFlashSize, 3), le(4, 2)}), 1},        // outside: $00
        {cmd(0x12, {le(0x40, 3), le(0, 2)}), 0},              // count 0: no data, no reply
        {cmd(0x12, {le(0x40, 3), le(3, 2), {0xAA, 0xBB, 0xCC}}), 1},
        {cmd(0x12, {le(kFlashSize, 3), le(3, 2)}), 1},        // outside: $00 at once
        {cmd(0x10, {le(0x3F, 3), le(5, 2)}), 5},
    });
    // The reply stream, traced step by step: the clipped read gives 2 bytes and the outside read
    // gives $00. The writes reply $00, then $00 again outside the flash. The last read shows
    // offset $3F, the three written bytes, and offset $43.
    EXPECT_EQ(replies, (std::vector<uint8_t>{flash[0x1FFE], flash[0x1FFF], 0x00, 0x00, 0x00, flash[0x3F], 0xAA,
                                             0xBB, 0xCC, flash[0x43]}));
    EXPECT_TRUE(m->tapecart->flash_changed);
    // Writes never grow the flash, even at its end.
    EXPECT_EQ(m->tapecart->flash.size(), kFlashSize);
}

TEST_F(TapecartClient, ErasesStopAtTheEndOfTheFlash) {
    insert();
    const std::vector<uint8_t> replies = run({
        {cmd(0x15, {le(kFlashSize - 100, 3)}), 1},
        {cmd(0x14, {le(kFlashSize, 3)}), 1},
    });
    EXPECT_EQ(replies, (std::vector<uint8_t>{0x00, 0x00}));
    const std::vector<uint8_t>& now = m->tapecart->flash;
    ASSERT_EQ(now.size(), kFlashSize);
    // An erase starting 100 bytes before the end touches only those last 100 bytes. An erase at
    // the very end replies $00 and changes nothing.
    EXPECT_TRUE(std::equal(now.begin(), now.end() - 100, flash.begin()));
    EXPECT_TRUE(std::all_of(now.end() - 100, now.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(TapecartClient, ChecksumsAreZlibsCrc32) {
    insert();
    const std::vector<uint8_t> replies = run({
        {cmd(0x16, {le(0x10, 3), le(0, 3)}), 4},
        {cmd(0x16, {le(0, 3), le(0xFFFFFF, 3)}), 4},
        {cmd(0x16, {le(kFlashSize, 3), le(1, 3)}), 1},
    });
    // A length of 0 replies four zero bytes. A length of $FFFFFF is clipped to the whole flash, so
    // its reply is zlib's CRC-32 of all 8 KiB, low byte first.
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), flash.data(), uInt(flash.size())));
    std::vector<uint8_t> want(4, 0x00);
    const std::vector<uint8_t> whole = le(crc, 4);
    want.insert(want.end(), whole.begin(), whole.end());
    want.push_back(0x00);
    EXPECT_EQ(replies, want);
}

TEST_F(TapecartClient, LoadInformationIsDerivedForALengthOfZero) {
    vantrel::test::TcrtHeader h;
    h.data_offset = 0x100;
    h.name = "demo";
    flash[0x100] = 0x00;
    flash[0x101] = 0x30;  // load address $3000
    insert(h);
    const std::string name = "NEW NAME";
    std::vector<uint8_t> info = {0x20, 0x00, 0x12, 0x00, 0x34, 0x12};
    info.insert(info.end(), name.begin(), name.end());
    info.resize(22, 0x00);
    const std::vector<uint8_t> replies = run({{{0x21}, 22}, {cmd(0x23, {info}), 1}, {{0x21}, 22}});

    // The derived entry, traced: offset $0100, then length $1F00, which is $2000 minus $100. After
    // that comes $3000, taken from the first two flash bytes. Last is the name in capitals, padded
    // with spaces.
    std::vector<uint8_t> want = {0x00, 0x01, 0x00, 0x1F, 0x00, 0x30, 'D', 'E', 'M', 'O'};
    want.resize(22, 0x20);
    want.push_back(0x00);
    want.insert(want.end(), info.begin(), info.begin() + 6 + name.size());
    // Once written, the info is read back as it was set, but the name is padded with spaces
    // instead of the zeros sent.
    want.resize(22 + 1 + 22, 0x20);
    EXPECT_EQ(replies, want);
    EXPECT_EQ(m->tapecart->name, name);
    EXPECT_TRUE(m->tapecart->flash_changed);
}

TEST_F(TapecartClient, FlashDirectorySearch) {
    // Three entries of a 4-byte name and 2 data bytes at $0200.
    const char* names[] = {"ONE ", "TWO ", "SIX "};
    // Entry i sits at $200 + 6·i. "TWO " is entry 1, so its data bytes are $11 and $21.
    for (size_t i = 0; i < 3; ++i) {
        std::copy_n(names[i], 4, flash.begin() + 0x200 + i * 6);
        flash[0x204 + i * 6] = uint8_t(0x10 + i);
        flash[0x205 + i * 6] = uint8_t(0x20 + i);
    }
    insert();
    const std::vector<uint8_t> replies = run({
        {{0x41}, 1},  // no search set up: $01 at once, no name awaited
        {cmd(0x40, {le(0x200, 3), le(3, 2), {4, 2}}), 1},
        {cmd(0x41, {{'T', 'W', 'O', ' '}}), 3},
        {cmd(0x41, {{'T', 'E', 'N', ' '}}), 1},
    });
    EXPECT_EQ(replies, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x11, 0x21, 0x01}));
}

TEST_F(TapecartClient, AnUnknownCommandReturnsToTheTape) {
    insert();
    // The info reply still arrives before the unknown $7F sends the tapecart back to streaming.
    EXPECT_EQ(run({{{0x01}, 24}, {{0x7F}, 0}}).front(), 'T');
    EXPECT_EQ(m->tapecart->mode, Tapecart::kModeStreaming);
}

}  // namespace
