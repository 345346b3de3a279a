// The 65816 as the SuperCPU runs it: slices of 20 cycles, the wait cycles of
// its memory, the final-cycle hold, interrupt entry and the host traps, on
// the machine's memory map with the SuperCPU state in it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/cpu/cpu65816.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "support/trap_device.h"
#include "support/temp_dir.h"

namespace {

constexpr uint8_t kNop = 0xEA;

// A 65816 whose LOAD trap answers with a fixed result.
class LoadTrapCpu : public Cpu65816 {
public:
    int result = 0;
    int calls = 0;

protected:
    int serve_kernal_load() override {
        ++calls;
        return result;
    }
};

// A 65816 on a SuperCPU memory map without firmware (the vectors come from
// SIMM bank 1 then), at 20 MHz with accurate timing, and a loader.
class SuperCpuRun : public ::testing::Test {
protected:
    void SetUp() override {
        Memory::set_rom_base_path(roms_.path());
        mem = std::make_unique<Memory>(false, false, false, false, rom_profiles::StockKernal);
        // The ROM's own KERNAL entries: no soft KERNAL trap in the way.
        mem->rom_profile = rom_profiles::StockKernal;
        mem->cpu = &cpu;
        cpu.memory = mem.get();
        loader.memory = mem.get();
        cpu.loader = &loader;
        mem->set_supercpu_firmware({});
        // Plain RAM everywhere in bank 0: no mirrored writes, no wait cycles.
        mem->mirror_mode = 0x00;
        cpu.set_supercpu_fast_mode(true);
        cpu.set_supercpu_accurate_timing(true);
        cpu.reset();
        cpu.PC = 0x1000;
    }
    void TearDown() override { Memory::set_rom_base_path(""); }

    void poke(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (const uint8_t b : bytes) mem->write_byte_bank(0, at++, b);
    }
    void nops(uint16_t at, int count) {
        for (int i = 0; i < count; ++i) poke(uint16_t(at + i), {kNop});
    }
    // Machine cycles of cycle mode until an instruction completes.
    int cycles_of_next_instruction() {
        for (int n = 1; n < 50; ++n) {
            if (cpu.execute_cycle()) return n;
        }
        return -1;
    }
    // What one access charges between instructions.
    uint32_t wait_of(uint8_t bank, uint16_t address, bool write, bool code) {
        cpu.wait_accounting = true;
        cpu.pending_wait_cycles = 0;
        cpu.note_fast_access_wait(bank, address, write, code);
        cpu.wait_accounting = false;
        return cpu.pending_wait_cycles;
    }

    vantrel::test::TempDir roms_;
    std::unique_ptr<Memory> mem;
    LoadTrapCpu cpu;
    Loader loader{nullptr};
};

}  // namespace

TEST_F(SuperCpuRun, SliceOverrunIsTakenFromTheNextSlice) {
    const uint8_t inc = cpu65816_cycle_table(true, true, true)[0xFE];
    ASSERT_EQ(inc, 7);
    nops(0x1000, 9);                   // 18 cycles
    poke(0x1009, {0xFE, 0x34, 0x12});  // INC $1234,X: 7 cycles from 2 left
    nops(0x100C, 16);
    EXPECT_EQ(cpu.execute_slice(20), 25u);
    EXPECT_EQ(cpu.slice_overrun, 5u);
    EXPECT_EQ(mem->read_byte_bank(0, 0x1234), mem->ram()[0x1234]);
    // 15 cycles left: eight NOPs, the last running one cycle over.
    EXPECT_EQ(cpu.execute_slice(20), 16u);
    EXPECT_EQ(cpu.slice_overrun, 1u);
    EXPECT_EQ(cpu.PC, 0x100C + 8);
}

TEST_F(SuperCpuRun, SliceFinishesAnInstructionCycleModeLeftUnderWay) {
    poke(0x1000, {0xEE, 0x00, 0x20});  // INC $2000: 6 cycles
    mem->write_byte_bank(0, 0x2000, 0x41);
    nops(0x1003, 20);
    cpu.execute_cycle();
    cpu.execute_cycle();
    ASSERT_TRUE(cpu.instruction_active);
    // The rest of the started instruction is paid; it had not moved PC, so
    // it runs whole, once.
    const uint32_t spent = cpu.execute_slice(20);
    EXPECT_EQ(mem->read_byte_bank(0, 0x2000), 0x42);
    EXPECT_FALSE(cpu.instruction_active);
    EXPECT_EQ(spent, 4u + 6u + 10u);
}

TEST_F(SuperCpuRun, WaitCyclesByAccessClass) {
    mem->set_supercpu_firmware(std::vector<uint8_t>(0x10000, kNop));
    mem->mirror_mode = 0xC7;
    struct Row {
        uint8_t bank;
        uint16_t address;
        bool write, code;
        uint32_t wait;
    };
    const Row rows[] = {
        {0xF8, 0x0000, false, true, 0},  {0xF8, 0x0000, false, false, 3}, {0x00, 0xD020, false, false, 2},
        {0x00, 0xD020, true, false, 2},  {0x00, 0xDD00, true, false, 3},  {0x00, 0xFF00, true, false, 4},
        {0x00, 0x1000, true, false, 1},  {0x00, 0x0100, true, false, 1},  {0x00, 0x1000, false, true, 0},
        {0x00, 0x8000, false, false, 3}, {0x00, 0x8000, false, true, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(wait_of(row.bank, row.address, row.write, row.code), row.wait)
            << std::hex << int(row.bank) << ":" << row.address << (row.write ? " w" : " r");
    }
    // Inside an instruction the wait lengthens it.
    cpu.instruction_active = true;
    cpu.instruction_cycles = 4;
    cpu.wait_accounting = true;
    cpu.note_fast_access_wait(0, 0xD020, false, false);
    EXPECT_EQ(cpu.wait_cycles_left, 2u);
    EXPECT_EQ(cpu.instruction_cycles, 6u);
    cpu.clear_progress();
    // Nothing at 1 MHz.
    mem->supercpu_register_write(0xD07A, 0);
    EXPECT_EQ(wait_of(0, 0xD020, false, false), 0u);
}

TEST_F(SuperCpuRun, SimmAccessesAreChargedAgainstThePreviousOne) {
    struct Step {
        uint16_t address;
        bool write;
        uint32_t wait;
    };
    const Step steps[] = {
        {0x1000, false, 1},  // nothing before
        {0x1003, false, 0},  // same four-byte group
        {0x1004, false, 0},  // the group after it, read
        {0x1100, false, 1},  // same 8 KB page
        {0x5100, false, 3},  // another page
        {0x5102, true, 0},   // write in the same group
        {0x5106, true, 1},   // write to the next group: no read-ahead
        {0x9000, true, 2},   // write to another page
    };
    for (const Step& step : steps) {
        EXPECT_EQ(wait_of(2, step.address, step.write, false), step.wait) << std::hex << step.address;
    }
    EXPECT_EQ(cpu.last_simm_address, 0x29000);
    // Bank 0 never takes the page rule.
    EXPECT_EQ(wait_of(0, 0x1000, false, false), 0u);
    EXPECT_EQ(cpu.last_simm_address, 0x29000);
}

TEST_F(SuperCpuRun, StoreToIoIsHeldOneCycleAndReadIsNot) {
    cpu.set_supercpu_fast_mode(false);
    const uint8_t sta = cpu65816_cycle_table(true, true, true)[0x8D];
    const uint8_t lda = cpu65816_cycle_table(true, true, true)[0xAD];
    poke(0x1000, {0x8D, 0x20, 0xD0, 0xAD, 0x20, 0xD0, 0x8D, 0x00, 0x20});
    EXPECT_EQ(cycles_of_next_instruction(), sta + 1);
    EXPECT_EQ(cycles_of_next_instruction(), lda);
    EXPECT_EQ(cycles_of_next_instruction(), sta);  // RAM: no hold
}

TEST_F(SuperCpuRun, AcceleratedIoReadWaitsForTheBusAtTheLastCycle) {
    poke(0x1000, {0xAD, 0x20, 0xD0, kNop});
    cpu.bus_ready = false;
    for (int i = 0; i < 30; ++i) ASSERT_FALSE(cpu.execute_cycle());
    EXPECT_TRUE(cpu.last_execute_cycle_stalled());
    EXPECT_FALSE(cpu.operation_done);
    cpu.bus_ready = true;
    EXPECT_NE(cycles_of_next_instruction(), -1);
    // An opcode fetch from I/O waits too; one from RAM does not.
    cpu.bus_ready = false;
    cpu.PC = 0xD100;
    EXPECT_FALSE(cpu.execute_cycle());
    EXPECT_FALSE(cpu.instruction_active);
    cpu.PC = 0x1003;
    cpu.execute_cycle();
    EXPECT_TRUE(cpu.instruction_active);
}

TEST_F(SuperCpuRun, InterruptEntryTakesSevenOrEightCycles) {
    mem->write_supercpu_banked_ram_direct(1, 0xFFFE, 0x00);  // vectors in SIMM bank 1
    mem->write_supercpu_banked_ram_direct(1, 0xFFFF, 0x20);
    mem->write_supercpu_banked_ram_direct(1, 0xFFEE, 0x00);
    mem->write_supercpu_banked_ram_direct(1, 0xFFEF, 0x20);
    poke(0x2000, {0xC2, 0x10, 0x40});  // REP #$10, RTI
    nops(0x1000, 8);

    cpu.irq_pending = true;
    EXPECT_EQ(cpu.execute_slice(1), 7u);
    EXPECT_EQ(cpu.PC, 0x2000);

    cpu.reset();
    cpu.PC = 0x1000;
    cpu.debug_set_emulation_mode(false);
    cpu.debug_set_index_is_8bit(true);
    cpu.irq_pending = true;
    EXPECT_EQ(cpu.execute_slice(1), 8u);
    // The status byte on the stack keeps x in bit 4: RTI gives 8-bit indexes back.
    EXPECT_EQ(mem->read_byte_bank(0, uint16_t(cpu.stack_pointer16 + 1)) & 0x10, 0x10);
    cpu.slice_overrun = 0;
    cpu.execute_slice(3);  // REP #$10
    cpu.execute_slice(1);  // RTI
    EXPECT_EQ(cpu.PC, 0x1000);
    EXPECT_TRUE(cpu.index_is_8bit);
}

TEST_F(SuperCpuRun, LoadTrapReturnsBehindTheJsrInTheProcessorsWidths) {
    poke(0x1000, {0x20, 0xD5, 0xFF, kNop});  // JSR $FFD5
    mem->write_byte_no_io(0x00AE, 0x34);
    mem->write_byte_no_io(0x00AF, 0x12);
    cpu.result = 1;
    cpu.C = true;
    cpu.execute_slice(7);
    EXPECT_EQ(cpu.calls, 1);
    EXPECT_EQ(cpu.PC, 0x1003);
    EXPECT_EQ(cpu.stack_pointer16, 0x01FD);
    EXPECT_FALSE(cpu.C);
    EXPECT_EQ(cpu.accumulator, 0);
    EXPECT_EQ(cpu.x_index, 0x34);
    EXPECT_EQ(cpu.y_index, 0x12);
    EXPECT_EQ(cpu.SP, 0xFD);
    EXPECT_EQ(mem->read_byte_no_io(0x0090), 0x00);

    // A failed load in native mode with 16-bit registers: the high bytes stay.
    cpu.PC = 0x1000;
    cpu.result = 2;
    cpu.debug_set_emulation_mode(false);
    cpu.debug_set_accumulator_is_8bit(false);
    cpu.debug_set_index_is_8bit(false);
    cpu.debug_set_accumulator(0x7700);
    cpu.debug_set_x_index(0xAB00);
    cpu.debug_set_stack_pointer16(0x2FF0);
    cpu.execute_slice(7);
    EXPECT_EQ(cpu.PC, 0x1003);
    EXPECT_EQ(cpu.stack_pointer16, 0x2FF0);
    EXPECT_TRUE(cpu.C);
    EXPECT_EQ(cpu.accumulator, 0x7704);
    EXPECT_EQ(cpu.x_index, 0xAB34);
    EXPECT_EQ(mem->read_byte_no_io(0x0090), 0x40);
}

TEST_F(SuperCpuRun, TrapsActOnlyInBank0) {
    cpu.result = 1;
    cpu.program_bank = 2;
    cpu.PC = 0xFFD5;
    EXPECT_FALSE(cpu.check_supercpu_drive_traps());
    EXPECT_EQ(cpu.calls, 0);
    cpu.program_bank = 0;
    poke(0x01FE, {0x02, 0x10});  // a return address on the stack
    cpu.debug_set_stack_pointer16(0x01FD);
    EXPECT_TRUE(cpu.check_supercpu_drive_traps());
    EXPECT_EQ(cpu.calls, 1);
    EXPECT_EQ(cpu.PC, 0x1003);
}

TEST_F(SuperCpuRun, HostChangesToTheByteViewReachTheRegisters) {
    cpu.SP = 0xF6;  // as the soft BASIC's SYS leaves it
    cpu.A = 0x12;
    cpu.check_supercpu_drive_traps();
    EXPECT_EQ(cpu.stack_pointer16, 0x01F6);
    EXPECT_EQ(cpu.accumulator, 0x12);
    cpu.debug_set_emulation_mode(false);
    cpu.debug_set_stack_pointer16(0x3F00);
    cpu.SP = 0x80;
    cpu.check_supercpu_drive_traps();
    EXPECT_EQ(cpu.stack_pointer16, 0x3F80);
}

TEST_F(SuperCpuRun, SerialRoutinesGoToTheDeviceAndReturnToTheCaller) {
    IecBus bus;
    vantrel::test::TrapDevice drive;
    drive.talk = {0x41};
    bus.attach_device(&drive);
    loader.iec_bus = &bus;
    mem->write_byte_no_io(0x00BA, 8);
    auto call = [&](uint16_t routine, uint8_t a) {
        poke(0x01FE, {0x02, 0x10});
        cpu.debug_set_stack_pointer16(0x01FD);
        cpu.a(a);
        cpu.PC = routine;
        return cpu.check_supercpu_drive_traps();
    };
    ASSERT_TRUE(call(0xED0C, 0x08));  // LISTEN
    EXPECT_EQ(cpu.PC, 0x1003);
    EXPECT_EQ(cpu.stack_pointer16, 0x01FF);
    ASSERT_TRUE(call(0xEDB9, 0x02));  // SECOND: secondary address 2
    ASSERT_TRUE(call(0xEDDD, 0x58));  // CIOUT
    ASSERT_TRUE(call(0xEDFE, 0x00));  // UNLISTEN
    EXPECT_EQ(drive.commands, (std::vector<uint8_t>{0x28, 0x62, 0x3F}));
    EXPECT_EQ(drive.data, (std::vector<uint8_t>{0x58}));

    EXPECT_FALSE(call(0xEE13, 0x00));  // ACPTR with nothing to talk
    drive.talking = true;
    cpu.debug_set_emulation_mode(false);
    cpu.debug_set_accumulator_is_8bit(false);
    cpu.debug_set_accumulator(0x9900);
    poke(0x01FE, {0x02, 0x10});
    cpu.debug_set_stack_pointer16(0x01FD);
    cpu.PC = 0xEE13;
    ASSERT_TRUE(cpu.check_supercpu_drive_traps());
    EXPECT_EQ(cpu.accumulator, 0x9941);  // the low byte only in 16-bit mode
    EXPECT_EQ(mem->read_byte_no_io(0x0090), 0x40);  // EOI
    EXPECT_FALSE(cpu.C);
}
