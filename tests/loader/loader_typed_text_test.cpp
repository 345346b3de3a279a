#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "softkernal/soft_trap_rig.h"

namespace {

struct TypedText : ::testing::Test {
    softtest::EmptyRomFolder roms;
    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    Loader loader{nullptr};
    uint8_t* ram = memory.ram();

    void SetUp() override {
        loader.memory = &memory;
        ram[0xC6] = 0;
        ram[0x0A] = 0;
    }
    void TearDown() override { SoftKernalRuntime::cleanup_memory_state(memory); }

    std::string buffer() { return std::string(reinterpret_cast<const char*>(ram + 0x0277), ram[0xC6]); }
    // The screen editor takes the buffer.
    void editor_takes() { ram[0xC6] = 0; }
};

}  // namespace

TEST_F(TypedText, ShortLineGoesInAtOnce) {
    ASSERT_TRUE(loader.queue_basic_command("RUN\n"));
    EXPECT_EQ(buffer(), "RUN\r");
    EXPECT_EQ(ram[0xC6], 4);
    EXPECT_TRUE(loader.typed_text_queue.empty());
    EXPECT_EQ(loader.typed_text_position, 0u);
}

TEST_F(TypedText, LongLineIsTypedInTenCharacterPiecesAsTheEditorEmptiesTheBuffer) {
    ASSERT_TRUE(loader.queue_basic_command("PRINT 12345678\n"));  // 14 characters and RETURN
    EXPECT_EQ(buffer(), "PRINT 1234");
    loader.service_keyboard_text_queue();
    EXPECT_EQ(buffer(), "PRINT 1234");  // not yet taken: nothing changes
    editor_takes();
    loader.check_load_timeout();
    EXPECT_EQ(buffer(), "5678\r");
    EXPECT_TRUE(loader.typed_text_queue.empty());
}

TEST_F(TypedText, EachLineWaitsForThePreviousOne) {
    ASSERT_TRUE(loader.queue_basic_command("LOAD\"\",1\n"));
    ASSERT_TRUE(loader.queue_basic_command("RUN\n"));
    EXPECT_EQ(buffer(), "LOAD\"\",1\r");
    editor_takes();
    loader.service_keyboard_text_queue();
    EXPECT_EQ(buffer(), "RUN\r");
}

TEST_F(TypedText, DamagedCountIsResetAndTheChunkTyped) {
    ram[0xC6] = 200;
    ASSERT_TRUE(loader.queue_basic_command("LIST\n"));
    EXPECT_EQ(buffer(), "LIST\r");
}

TEST_F(TypedText, BoundsOfTheBufferAndTheQueue) {
    EXPECT_FALSE(loader.inject_kernal_keyboard_command(""));
    EXPECT_FALSE(loader.inject_kernal_keyboard_command("ABCDEFGHIJK"));
    EXPECT_EQ(ram[0xC6], 0);
    EXPECT_FALSE(loader.queue_basic_command(""));

    // The queue holds what waits; more than its bound is refused whole and the
    // queue stays as it was.
    ram[0xC6] = 5;  // the editor is busy, so nothing leaves the queue
    const std::string block(Loader::kTypedTextQueueLimit - 10, 'A');
    ASSERT_TRUE(loader.queue_basic_command(block));
    EXPECT_FALSE(loader.queue_basic_command(std::string(11, 'B')));
    EXPECT_EQ(loader.pending_typed_text(), block.size());
    EXPECT_TRUE(loader.queue_basic_command(std::string(10, 'C')));

    // Typed text makes room again; nothing is ever written past $0280.
    ram[0x0281] = 0x77;
    size_t rounds = 0;
    while (loader.pending_typed_text() > 0 && rounds++ < 1000) {
        editor_takes();
        loader.service_keyboard_text_queue();
        EXPECT_LE(ram[0xC6], 10);
    }
    EXPECT_EQ(ram[0x0281], 0x77);
    EXPECT_TRUE(loader.queue_basic_command(std::string(100, 'D')));

    Loader without_memory{nullptr};
    EXPECT_FALSE(without_memory.queue_basic_command("RUN\n"));
    EXPECT_FALSE(without_memory.inject_kernal_keyboard_command("RUN"));
}

TEST_F(TypedText, LoadStoreRuleAndVerify) {
    // A word across $D000: low byte through the processor's view, high byte
    // into the RAM beneath the I/O area.
    loader.write_loaded_word(0xCFFF, 0xBBAA);
    EXPECT_EQ(ram[0xCFFF], 0xAA);
    EXPECT_EQ(ram[0xD000], 0xBB);

    // Under VERIFY nothing is written; a difference sets ST bit 4, typed text
    // still goes in.
    ram[0x0A] = 1;
    ram[0x90] = 0;
    ram[0xC000] = 0x12;
    ram[0xC001] = 0x00;
    loader.write_loaded_word(0xC000, 0x0012);
    EXPECT_EQ(ram[0x90], 0x00);
    loader.store_loaded_byte(0xC000, 0x13);
    EXPECT_EQ(ram[0xC000], 0x12);
    EXPECT_EQ(ram[0x90], 0x10);
    ASSERT_TRUE(loader.queue_basic_command("RUN\n"));
    EXPECT_EQ(buffer(), "RUN\r");
}

TEST_F(TypedText, BasicErrorReportGoesThroughTheHooks) {
    std::vector<std::pair<std::string, bool>> statuses;
    loader.set_frontend_hooks({}, {}, {}, {}, [&](const std::string& text, bool error) {
        statuses.emplace_back(text, error);
    });
    loader.report_basic_error("FILE NOT FOUND");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, "FILE NOT FOUND ERROR");
    EXPECT_TRUE(statuses[0].second);
    EXPECT_EQ(ram[0xC6], 0);  // nothing typed

    std::vector<std::string> calls;
    loader.set_frontend_hooks([&](const std::string& text) { calls.push_back("type:" + text); },
                              [&] { calls.push_back("before"); }, {}, {}, {});
    loader.report_basic_error("DEVICE NOT PRESENT");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "before");
    EXPECT_EQ(calls[1], "type:?DEVICE NOT PRESENT ERROR\nREADY.\n");
}
