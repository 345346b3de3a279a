// The 65816's registers, memory access, reset and cycle-mode loop.
#include "core/cpu/cpu65816.h"

#include <algorithm>

#include "core/machine/memory.h"

namespace {
constexpr uint16_t kResetVector = 0xFFFC;
constexpr uint16_t kStackPage = 0x0100;
constexpr uint8_t kStatusC = 0x01, kStatusZ = 0x02, kStatusI = 0x04, kStatusD = 0x08;
constexpr uint8_t kStatusX = 0x10, kStatusM = 0x20, kStatusV = 0x40, kStatusN = 0x80;
constexpr uint8_t kStatusBreak = 0x10;
constexpr uint32_t kEmulationInterruptCycles = 7;
constexpr uint32_t kNativeInterruptCycles = 8;

// Holds for the eight opcodes whose low five bits are $10: $10, $30, $50 and so on up to $F0.
bool is_conditional_branch(uint8_t op) { return (op & 0x1F) == 0x10; }
}  // namespace

// Bits 7-6 of a conditional branch pick the flag (N, V, C, Z), bit 5 the
// value that takes the branch.
bool Cpu65816::branch_taken(uint8_t op) const {
    // For $D0, bits 7-6 give 3, picking Z, and bit 5 is 0, so the branch is taken while Z is
    // clear.
    const bool flag[4] = {N, V, C, Z};
    return flag[op >> 6] == ((op & 0x20) != 0);
}

// Only the 8-bit power-on view is set here; reset() builds the 16-bit registers, banks and modes
// from it.
Cpu65816::Cpu65816() {
    SP = 0xFD;
    I = true;
}

Cpu65816::~Cpu65816() = default;

// ---------------------------------------------------------------------------
// Status byte and mode rules

uint8_t Cpu65816::make_status_byte() const {
    uint8_t p = uint8_t((C ? kStatusC : 0) | (Z ? kStatusZ : 0) | (I ? kStatusI : 0) | (D ? kStatusD : 0) |
                        (V ? kStatusV : 0) | (N ? kStatusN : 0));
    // In emulation mode bits 4 and 5 always read 1, whatever the width flags hold.
    if (emulation_mode) return uint8_t(p | kStatusX | kStatusM);
    return uint8_t(p | (index_is_8bit ? kStatusX : 0) | (accumulator_is_8bit ? kStatusM : 0));
}

void Cpu65816::apply_status_from_byte(uint8_t value) {
    C = value & kStatusC;
    Z = value & kStatusZ;
    I = value & kStatusI;
    D = value & kStatusD;
    V = value & kStatusV;
    N = value & kStatusN;
    // While e is set m and x stay set whatever the byte says.
    if (emulation_mode) return;
    accumulator_is_8bit = value & kStatusM;
    index_is_8bit = value & kStatusX;
    // Narrowing the index registers clears the high bytes of X and Y; the accumulator's high byte
    // is kept whatever m becomes.
    if (index_is_8bit) {
        x_index &= 0x00FF;
        y_index &= 0x00FF;
    }
}

void Cpu65816::enter_emulation_mode() {
    emulation_mode = true;
    accumulator_is_8bit = true;
    index_is_8bit = true;
    x_index &= 0x00FF;
    y_index &= 0x00FF;
    // The stack keeps only its low byte in page 1: stack_pointer16 $1FA3 becomes $01A3.
    stack_pointer16 = uint16_t(kStackPage | (stack_pointer16 & 0xFF));
}

void Cpu65816::set_stack(uint16_t value) {
    // The page-1 rule makes the stack wrap inside the page: a pop from $01FF lands on $0100, a
    // push from $0100 on $01FF.
    stack_pointer16 = emulation_mode ? uint16_t(kStackPage | (value & 0xFF)) : value;
}

void Cpu65816::mirror_registers() {
    // Copies the low bytes into the base's 8-bit registers that host code reads; it runs after
    // each executed operation and each debug change so both views agree.
    A = uint8_t(accumulator);
    X = uint8_t(x_index);
    Y = uint8_t(y_index);
    SP = uint8_t(stack_pointer16);
}

// ---------------------------------------------------------------------------
// Memory access

uint8_t Cpu65816::bus_read(uint8_t bank, uint16_t address, BusKind kind) {
    // A bank_read callback replaces the whole path, keyboard notes and the null-memory fallback
    // included.
    if (bank_read) [[unlikely]]
        return bank_read(bank, address, kind);
    if (memory == nullptr) [[unlikely]]
        return 0xFF;
    const uint8_t value = memory->read_byte_bank(bank, address);
    // Bank-0 reads of keyboard locations are reported to memory together with the value read.
    if (bank == 0 && Memory::keyboard_location(address)) [[unlikely]]
        memory->note_keyboard_read(address, value);
    return value;
}

void Cpu65816::bus_write(uint8_t bank, uint16_t address, uint8_t value) {
    if (bank_write) [[unlikely]] {
        bank_write(bank, address, value);
        return;
    }
    if (memory == nullptr) [[unlikely]]
        return;
    memory->write_byte_bank(bank, address, value);
}

// The chip's internal cycles put an address on the bus without VDA or VPA;
// here they become a read nobody charges wait cycles for.
void Cpu65816::dummy_read(uint8_t bank, uint16_t address) {
    // With a callback the access is tagged DummyRead; otherwise memory sees an ordinary read whose
    // value is dropped, bank 0 through the plain read_byte map.
    if (bank_read) {
        bank_read(bank, address, BusKind::DummyRead);
        return;
    }
    if (memory == nullptr) return;
    if (bank == 0) {
        memory->read_byte(address);
    } else {
        memory->read_byte_bank(bank, address);
    }
}

uint8_t Cpu65816::read_u8(uint16_t address) {
    // Each data read is charged its SuperCPU wait cycles before the bus access.
    note_fast_access_wait(0, address, false, false);
    return bus_read(0, address, BusKind::Data);
}

uint8_t Cpu65816::read_u8_bank(uint8_t bank, uint16_t address) {
    note_fast_access_wait(bank, address, false, false);
    return bus_read(bank, address, BusKind::Data);
}

uint8_t Cpu65816::read_code_u8(uint16_t address) {
    // While an instruction is tracked, operand bytes fetched in earlier cycles come from
    // prefetched_operands, so the final cycle does not read code again; offset 2 is served only if
    // bit 1 of prefetch_mask is set and operand_count is at least 2.
    if (latches_live()) {
        // Unsigned wrap: an address below instruction_pc gives a large offset and falls through to
        // the bus.
        const uint16_t offset = uint16_t(address - instruction_pc);
        if (offset >= 1 && offset <= 3 && offset <= operand_count && (prefetch_mask >> (offset - 1)) & 1)
            return prefetched_operands[offset - 1];
    }
    // Code reads use program_bank and are marked as fetches, which the firmware case charges
    // nothing.
    note_fast_access_wait(program_bank, address, false, true);
    return bus_read(program_bank, address, BusKind::Code);
}

uint16_t Cpu65816::read_code_u16(uint16_t address) {
    const uint8_t low = read_code_u8(address);
    // Low byte first; the second address wraps inside the bank through uint16_t, so $FFFF is
    // followed by $0000 of the same bank.
    return uint16_t(low | (read_code_u8(uint16_t(address + 1)) << 8));
}

uint32_t Cpu65816::read_code_u24(uint16_t address) {
    const uint16_t low = read_code_u16(address);
    return uint32_t(low | (read_code_u8(uint16_t(address + 2)) << 16));
}

uint16_t Cpu65816::read_u16(uint16_t address) {
    const uint8_t low = read_u8(address);
    return uint16_t(low | (read_u8(uint16_t(address + 1)) << 8));
}

void Cpu65816::write_u8(uint16_t address, uint8_t value) {
    // The bank-0 write path depends on the machine: the DTV map, the SuperCPU's bank map, or the
    // standard C64 map, whereas bus_write always uses the bank map.
    note_fast_access_wait(0, address, true, false);
    if (bank_write) [[unlikely]] {
        bank_write(0, address, value);
        return;
    }
    if (memory == nullptr) [[unlikely]]
        return;
    if (is_dtv_machine(memory->machine_type)) {
        memory->write_byte_dtv(address, value);
    } else if (memory->supercpu_active) {
        memory->write_byte_bank(0, address, value);
    } else {
        memory->write_byte_c64_standard(address, value);
    }
}

void Cpu65816::write_u8_bank(uint8_t bank, uint16_t address, uint8_t value) {
    note_fast_access_wait(bank, address, true, false);
    bus_write(bank, address, value);
}

uint16_t Cpu65816::read_dp_indirect_u16(uint8_t offset) {
    // The lambda routes every pointer byte through read_u8, so pointer reads are charged wait
    // cycles like data.
    return dp_indirect_u16(offset, [this](uint16_t a) { return read_u8(a); });
}

uint16_t Cpu65816::read_dp_indexed_indirect_u16(uint8_t offset, uint16_t index) {
    return dp_indexed_indirect_u16(offset, index, [this](uint16_t a) { return read_u8(a); });
}

uint32_t Cpu65816::read_dp_u24(uint8_t offset) {
    return dp_u24(offset, [this](uint16_t a) { return read_u8(a); });
}

uint16_t Cpu65816::dp_indexed(uint8_t d, uint16_t index) const {
    // In emulation mode with a page-aligned direct page the sum wraps in the page: D $0200, d $F0
    // and index $20 give $0210; otherwise it carries to $0310.
    if (emulation_mode && (direct_page & 0xFF) == 0) return uint16_t(direct_page | ((d + index) & 0xFF));
    return uint16_t(direct_page + d + index);
}

void Cpu65816::push8(uint8_t value) {
    // Store then decrement, so stack_pointer16 points at the next free byte; pop8 increments
    // before reading to match.
    write_u8(stack_pointer16, value);
    set_stack(uint16_t(stack_pointer16 - 1));
}

uint8_t Cpu65816::pop8() {
    set_stack(uint16_t(stack_pointer16 + 1));
    return read_u8(stack_pointer16);
}

void Cpu65816::push16(uint16_t value) {
    // High byte first, so the low byte ends at the lower address and pop16 reads it first.
    push8(uint8_t(value >> 8));
    push8(uint8_t(value));
}

uint16_t Cpu65816::pop16() {
    const uint8_t low = pop8();
    return uint16_t(low | (pop8() << 8));
}

// ---------------------------------------------------------------------------
// Interface overrides

bool Cpu65816::supercpu_fast_mode() const {
    // Fast needs the flag and neither slow switch; with no memory the flag alone decides.
    return supercpu_fast_mode_flag && (memory == nullptr || (!memory->system_slow && !memory->software_slow));
}

uint32_t Cpu65816::supercpu_cycles_per_tick() const { return supercpu_fast_mode() ? 20 : 1; }

void Cpu65816::debug_set_emulation_mode(bool on) {
    // The flag is set first; clearing it leaves widths, index high bytes and stack as they were.
    emulation_mode = on;
    if (on) enter_emulation_mode();
    mirror_registers();
}

void Cpu65816::debug_set_accumulator_is_8bit(bool on) {
    accumulator_is_8bit = on;
    // Narrowing clears the high byte; widening keeps whatever it holds.
    if (on) accumulator &= 0x00FF;
    mirror_registers();
}

void Cpu65816::debug_set_index_is_8bit(bool on) {
    index_is_8bit = on;
    if (on) {
        x_index &= 0x00FF;
        y_index &= 0x00FF;
    }
    mirror_registers();
}

void Cpu65816::debug_set_accumulator(uint16_t value) {
    // The value is cut to the current width: $1234 stores $0034 with an 8-bit accumulator.
    accumulator = accumulator_is_8bit ? uint16_t(value & 0xFF) : value;
    mirror_registers();
}

void Cpu65816::debug_set_x_index(uint16_t value) {
    x_index = index_is_8bit ? uint16_t(value & 0xFF) : value;
    mirror_registers();
}

void Cpu65816::debug_set_y_index(uint16_t value) {
    y_index = index_is_8bit ? uint16_t(value & 0xFF) : value;
    mirror_registers();
}

void Cpu65816::debug_set_stack_pointer16(uint16_t value) {
    // set_stack keeps the page-1 rule, so in emulation mode $1234 becomes $0134.
    set_stack(value);
    mirror_registers();
}

// Each setter mirrors only its own register: host code (the soft KERNAL's
// interrupt exits) moves SP in the 8-bit view between the calls, and that
// change is taken over after the trap, not overwritten here.
void Cpu65816::a(uint8_t value) {
    // With a 16-bit accumulator only the low byte changes: accumulator $12FF and value $34 give
    // $1234.
    accumulator = accumulator_is_8bit ? value : uint16_t((accumulator & 0xFF00) | value);
    A = uint8_t(accumulator);
}

void Cpu65816::x(uint8_t value) {
    x_index = index_is_8bit ? value : uint16_t((x_index & 0xFF00) | value);
    X = uint8_t(x_index);
}

void Cpu65816::y(uint8_t value) {
    y_index = index_is_8bit ? value : uint16_t((y_index & 0xFF00) | value);
    Y = uint8_t(y_index);
}

void Cpu65816::reset() {
    // The 16-bit registers below are built from the 8-bit registers the base reset leaves.
    Cpu::reset();
    // The bank-aware bus stands in for the memory map, reset vector included.
    if (bank_read) {
        const uint8_t low = bank_read(0, kResetVector, BusKind::Data);
        // Little-endian: low byte from $FFFC, high byte from $FFFD, both in bank 0.
        PC = uint16_t(low | (bank_read(0, uint16_t(kResetVector + 1), BusKind::Data) << 8));
    }
    program_bank = 0;
    data_bank = 0;
    emulation_mode = true;
    accumulator_is_8bit = true;
    index_is_8bit = true;
    direct_page = 0;
    accumulator = A;
    x_index = X;
    y_index = Y;
    // SP $FD gives stack_pointer16 $01FD.
    stack_pointer16 = uint16_t(kStackPage | SP);
    // Any overrun carried over from an earlier slice is dropped.
    slice_overrun = 0;
    clear_progress();
}

void Cpu65816::clear_in_flight_state() {
    // Dropping the per-instruction progress too makes the next execute_cycle begin with a fresh
    // opcode fetch.
    Cpu::clear_in_flight_state();
    clear_progress();
}

void Cpu65816::clear_progress() {
    // Every field returns to idle: instruction_active false starts the next cycle with a fetch,
    // and prefetch_mask 0 stops read_code_u8 serving old operand bytes.
    instruction_active = false;
    servicing_interrupt = false;
    interrupt_is_nmi = false;
    operation_done = false;
    final_cycle_stalled = false;
    pointer_latched = false;
    data_latched = false;
    opcode = 0;
    pointer_latch_mask = 0;
    data_latch_mask = 0;
    move_byte = 0;
    latched_data = 0;
    pointer_latch = 0;
    instruction_pc = 0;
    operand_count = 0;
    prefetched_operands = {};
    prefetch_mask = 0;
    micro_op_index = 0;
    wait_cycles_left = 0;
    instruction_cycles = 0;
    cycle_index = 0;
    pending_wait_cycles = 0;
    wait_accounting = false;
    stalled = false;
}

// ---------------------------------------------------------------------------
// Wait cycles of the SuperCPU's memory

void Cpu65816::note_fast_access_wait(uint8_t bank, uint16_t address, bool is_write, bool is_code_fetch) {
    // Nothing is charged unless fast mode is on and memory exists, and nothing while a slow switch
    // is on or the SuperCPU is inactive.
    if (!supercpu_fast_mode_flag || memory == nullptr) return;
    const Memory& m = *memory;
    if (m.system_slow || m.software_slow || !m.supercpu_active) return;
    uint32_t w = 0;
    // Each access class has a fixed cost in extra cycles; classes not listed cost none.
    switch (m.classify_supercpu_fast_access(bank, address, is_write)) {
        case Memory::kScpuMirroredWrite: w = 1; break;
        case Memory::kScpuIo: w = 2; break;
        case Memory::kScpuCiaWrite: w = 3; break;
        case Memory::kScpuFf00Write: w = 4; break;
        // The firmware ROM answers code fetches at full speed.
        case Memory::kScpuFirmware: w = is_code_fetch ? 0 : 3; break;
        case Memory::kScpuSimm: {
            // The SIMM's DRAM: a new row costs more than a column in the open
            // one, and reads run ahead into the next four-byte group.
            const int32_t p = m.supercpu_resolve_simm_physical_address(bank, address);
            if (p >= 0) {
                const int64_t last = last_simm_address;
                const uint32_t bits = m.simm_page_bits;
                // With more than 30 page bits only bit 31 of the two addresses is compared;
                // otherwise both are shifted right by simm_page_bits and compared.
                const bool other_page = bits > 30 ? ((uint32_t(p) ^ uint32_t(last)) & 0x80000000u) != 0
                                                  : (int64_t(p) >> bits) != (last >> bits);
                // Worked costs with 11 page bits: no previous address costs 1; $1000 after $1002
                // shares a four-byte group (XOR 2) and costs 0; a read of $1004 after $1000 is the
                // next group and costs 0; $1800 after $1000 is a new page, 3 to read and 2 to
                // write; $1010 after $1000 costs 1.
                if (last < 0) w = 1;
                else if ((p ^ last) < 4) w = 0;
                else if (!is_write && (p ^ (last + 4)) < 4) w = 0;
                else if (other_page) w = is_write ? 2 : 3;
                else w = 1;
            }
            // Stored even when p is negative, so the next SIMM access after an unresolved one pays
            // the no-previous cost of 1.
            last_simm_address = p;
            break;
        }
        default: break;
    }
    // Costs count only while wait_accounting is on; inside an instruction they lengthen it,
    // otherwise they collect in pending_wait_cycles, which both loops add to the instruction's
    // cost.
    if (w == 0 || !wait_accounting) return;
    if (instruction_active) {
        wait_cycles_left += w;
        instruction_cycles += w;
    } else {
        pending_wait_cycles += w;
    }
}

// ---------------------------------------------------------------------------
// Final-cycle hold

namespace {

enum HoldRule : uint8_t { kNoHold, kHoldStore, kHoldRead };

// Stores are held by the class of their target, reads only for a bank-0 target in $D000-$DFFF; an
// opcode in neither list is never held.
constexpr std::array<uint8_t, 256> make_hold_rules() {
    std::array<uint8_t, 256> rules{};
    constexpr uint8_t kStores[] = {0x64, 0x74, 0x81, 0x84, 0x85, 0x86, 0x8C, 0x8D, 0x8E, 0x8F,
                                   0x91, 0x92, 0x94, 0x95, 0x96, 0x99, 0x9C, 0x9D, 0x9E};
    constexpr uint8_t kReads[] = {
        // 16-bit operand addresses
        0x01, 0x03, 0x05, 0x0D, 0x11, 0x12, 0x13, 0x15, 0x19, 0x1D, 0x21, 0x23, 0x24, 0x25, 0x2C, 0x2D,
        0x31, 0x32, 0x33, 0x34, 0x35, 0x39, 0x3C, 0x3D, 0x41, 0x43, 0x45, 0x4D, 0x51, 0x52, 0x53, 0x55,
        0x59, 0x5D, 0x61, 0x63, 0x65, 0x6D, 0x71, 0x72, 0x73, 0x75, 0x79, 0x7D, 0xA1, 0xA3, 0xA4, 0xA5,
        0xA6, 0xAC, 0xAD, 0xAE, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB9, 0xBC, 0xBD, 0xBE, 0xC1, 0xC3,
        0xC4, 0xC5, 0xCC, 0xCD, 0xD1, 0xD2, 0xD3, 0xD9, 0xDD, 0xE1, 0xE3, 0xE4, 0xE5, 0xEC, 0xED, 0xF1,
        0xF2, 0xF3, 0xF9, 0xFD,
        // 24-bit operand addresses
        0x07, 0x0F, 0x17, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x47, 0x4F, 0x57, 0x5F, 0x67, 0x6F, 0x77, 0x7F,
        0xA7, 0xAF, 0xB7, 0xBF, 0xC7, 0xCF, 0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF};
    for (const uint8_t op : kStores) rules[op] = kHoldStore;
    for (const uint8_t op : kReads) rules[op] = kHoldRead;
    return rules;
}

constexpr std::array<uint8_t, 256> kHoldRules = make_hold_rules();

}  // namespace

uint8_t Cpu65816::peek_byte(uint8_t bank, uint16_t address) const {
    // The I/O area and the port are read without reaching a chip.
    if (bank == 0 && (address < 0x0002 || (address & 0xF000) == 0xD000)) return memory->read_byte_no_io(address);
    return memory->read_byte_bank(bank, address);
}

bool Cpu65816::should_stall_fast_accurate_final_micro_op() const {
    // Only an opcode in progress can be held; interrupt entries never are.
    if (!instruction_active || servicing_interrupt || memory == nullptr) return false;
    const uint8_t rule = kHoldRules[opcode];
    if (rule == kNoHold) return false;
    // A store is held for one cycle at most: after the first hold final_cycle_stalled lets it
    // complete.
    if (rule == kHoldStore && final_cycle_stalled) return false;
    // A read is held only in fast, accurate SuperCPU mode with the I/O area visible, and only
    // while the bus is not ready, so it is released when bus_ready returns.
    if (rule == kHoldRead && (!supercpu_fast_mode() || !supercpu_accurate_timing_flag || bus_ready ||
                              !memory->supercpu_active || memory->io_area_mode != Memory::kIoVisible))
        return false;
    // The address is formed without side effects: operand bytes from the prefetch buffer or peeks,
    // pointer bytes through read_byte_no_io, with linear wrapping.
    const Ea ea = form_operand(
        memory_operand_mode(opcode), uint16_t(instruction_pc + 1),
        [this](uint16_t a) {
            const uint16_t n = uint16_t(a - instruction_pc);
            if (n >= 1 && n <= 3 && ((prefetch_mask >> (n - 1)) & 1)) return prefetched_operands[n - 1];
            return peek_byte(program_bank, a);
        },
        [this](uint16_t a) { return memory->read_byte_no_io(a); }, Wrap::Linear);
    // An address form_operand marks as bank-0 wrapped ignores its bank byte.
    const uint8_t bank = ea.wrap == Wrap::Bank0 ? 0 : ea.bank;
    if (rule == kHoldStore) {
        const uint8_t c = memory->classify_supercpu_fast_access(bank, ea.address, true);
        return c == Memory::kScpuIo || c == Memory::kScpuCiaWrite || c == Memory::kScpuFf00Write;
    }
    return bank == 0 && (ea.address & 0xF000) == 0xD000;
}

// ---------------------------------------------------------------------------
// Register view shared with host code

void Cpu65816::adopt_base_registers() {
    // The bytes host code left in the 8-bit view.
    const uint8_t a8 = A, x8 = X, y8 = Y, sp8 = SP;
    // Only registers whose 8-bit view differs are taken over, so the high bytes of untouched
    // 16-bit registers survive.
    if (a8 != uint8_t(accumulator)) a(a8);
    if (x8 != uint8_t(x_index)) x(x8);
    if (y8 != uint8_t(y_index)) y(y8);
    if (sp8 != uint8_t(stack_pointer16)) {
        // In native mode only the stack's low byte changes: $1F80 with SP $40 gives $1F40; in
        // emulation mode the result stays in page 1.
        stack_pointer16 = emulation_mode ? uint16_t(kStackPage | sp8) : uint16_t((stack_pointer16 & 0xFF00) | sp8);
    }
    mirror_registers();
}

// ---------------------------------------------------------------------------
// Interrupt entry

void Cpu65816::service_pending_interrupt(bool nmi, uint32_t* cycles) {
    if (emulation_mode) {
        push16(PC);
        // Emulation entry pushes PC high, PC low, then status with bit 5 set and the break bit
        // clear: 7 cycles.
        push8(uint8_t((make_status_byte() | kStatusM) & ~kStatusBreak));
        *cycles = kEmulationInterruptCycles;
    } else {
        // Native entry saves program_bank first and pushes status with its real width bits: 8
        // cycles.
        push8(program_bank);
        push16(PC);
        push8(make_status_byte());
        *cycles = kNativeInterruptCycles;
    }
    // Both modes mask interrupts, clear decimal and continue in bank 0.
    I = true;
    D = false;
    program_bank = 0;
    uint16_t vector;
    if (emulation_mode) {
        vector = nmi ? 0xFFFA : 0xFFFE;
    } else {
        vector = nmi ? 0xFFEA : 0xFFEE;
    }
    // The vector is read from bank 0 through read_u16, so its bytes are charged wait cycles.
    PC = read_u16(vector);
}

// ---------------------------------------------------------------------------
// Slice mode

uint32_t Cpu65816::execute_slice(uint32_t budget) {
    // A jammed processor runs nothing unless jam_passes is 1.
    if (jammed && jam_passes != 1) return 0;
    // Cycles overspent by the last slice come off this one: budget 100 with overrun 3 leaves 97.
    int64_t left = int64_t(budget) - int64_t(slice_overrun);
    slice_overrun = 0;
    uint32_t spent = 0;
    auto spend = [&](uint32_t cycles) {
        cycle_count += cycles;
        spent += cycles;
        left -= cycles;
    };
    if (instruction_active) {
        // Cycle mode left an instruction under way (the speed changed): its
        // remaining cycles are paid, and one that had not reached its last
        // step runs again whole, as it has not moved PC.
        if (instruction_cycles > cycle_index) spend(instruction_cycles - cycle_index);
        clear_progress();
        // The hook and the poll run as at any instruction boundary.
        if (instruction_hook) instruction_hook(PC);
        interrupt_poll();
    }
    while (left > 0) {
        if (jammed && jam_passes != 1) return spent;
        if (stall_cycles != 0) {
            // A charged stall cycle counts two processor cycles here.
            --stall_cycles;
            // Only the step-local stall counter is lowered alongside, never below zero.
            if (step_stall_cycles != 0) --step_stall_cycles;
            cycle_count += 2;
            ++spent;
            --left;
            continue;
        }
        if (check_supercpu_drive_traps()) [[unlikely]] {
            clear_progress();
            spend(1);
            // A served trap retires as an instruction does, as in cycle
            // mode: a loop the host serves (the soft KERNAL's idle and key
            // waits) lets its interrupts in.
            interrupt_poll();
            continue;
        }
        // Wait cycles are collected fresh for each instruction and added to its cost below.
        pending_wait_cycles = 0;
        wait_accounting = true;
        // Fetched before the interrupt check, so even an interrupt entry pays for this fetch.
        const uint8_t op = read_code_u8(PC);
        uint32_t cycles = 0;
        // An NMI wins over an IRQ and clears both pending flags and its edge state.
        if (nmi_pending) {
            nmi_edge = nmi_edge_before = false;
            nmi_edge_cycle = 0;
            nmi_edge_unclocked = false;
            nmi_pending = irq_pending = false;
            service_pending_interrupt(true, &cycles);
        } else if (irq_pending) {
            irq_pending = false;
            service_pending_interrupt(false, &cycles);
        } else {
            handle_65816_opcode(op, &cycles);
        }
        wait_accounting = false;
        mirror_registers();
        // Each step costs at least one cycle, even when the handler reports none.
        spend(std::max<uint32_t>(cycles + pending_wait_cycles, 1));
        if (instruction_hook) [[unlikely]]
            instruction_hook(PC);
        interrupt_poll();
    }
    // A step that ran past the budget is remembered: left -5 stores an overrun of 5 for the next
    // slice.
    if (left < 0) slice_overrun = uint32_t(-left);
    return spent;
}

// ---------------------------------------------------------------------------
// Cycle mode

bool Cpu65816::execute_cycle() {
    if (jammed && jam_passes != 1) return false;
    stalled = false;
    // A stall costs one cycle here, half of what slice mode charges, and is reported through
    // stalled.
    if (stall_cycles != 0) {
        --stall_cycles;
        if (step_stall_cycles != 0) --step_stall_cycles;
        ++cycle_count;
        stalled = true;
        return false;
    }
    // A trap takes over at any cycle; an instruction under way is dropped.
    if (check_supercpu_drive_traps()) [[unlikely]] {
        clear_progress();
        return true;
    }
    ++cycle_count;

    // First cycle of an instruction: fetch the opcode, decide on an interrupt and fix the cycle
    // count.
    if (!instruction_active) {
        pending_wait_cycles = 0;
        const bool fast = effectively_fast();
        // Wait cycles are charged only when the processor runs fast.
        wait_accounting = fast;
        // At 1 MHz the opcode fetch waits while the VIC-II holds the bus; at
        // 20 MHz with accurate timing only a fetch from I/O does.
        const bool waits = fast ? supercpu_accurate_timing_flag && memory != nullptr &&
                                      memory->classify_supercpu_fast_access(program_bank, PC, false) ==
                                          Memory::kScpuIo
                                : true;
        if (!bus_ready && waits) {
            stalled = true;
            return false;
        }
        // The fetch still goes through prefetch and wait accounting when an interrupt replaces the
        // opcode.
        const uint8_t fetched = read_code_u8(PC);

        bool enter = false;
        bool nmi = false;
        if (nmi_pending) {
            nmi_edge = nmi_edge_before = false;
            nmi_edge_cycle = 0;
            nmi_edge_unclocked = false;
            nmi_pending = irq_pending = false;
            enter = nmi = true;
        } else if (clock_cycle_counter != nullptr) {
            if (irq_pending) {
                irq_pending = false;
                enter = true;
            }
        } else {
            // Without a master clock the NMI edge is found from the level.
            if (nmi_line && !nmi_level_seen) {
                nmi_edge_unclocked = true;
                nmi_level_seen = true;
            } else if (!nmi_line) {
                nmi_level_seen = false;
            }
            if (nmi_edge_unclocked) {
                nmi_edge_unclocked = false;
                enter = nmi = true;
            } else if (irq_pending) {
                irq_pending = false;
                enter = true;
            } else {
                enter = irq_line && !I && !irq_delay;
                irq_delay = false;
            }
        }

        instruction_active = true;
        servicing_interrupt = enter;
        interrupt_is_nmi = nmi;
        instruction_pc = PC;
        // The fetch counts as cycle 1; micro_op_index 1 makes the first intermediate step read
        // operand byte 1.
        cycle_index = 1;
        prefetch_mask = 0;
        micro_op_index = 1;
        if (enter) {
            opcode = 0;
            operand_count = 0;
            // An interrupt entry takes 7 or 8 cycles and does all its pushes on the last one.
            instruction_cycles = emulation_mode ? kEmulationInterruptCycles : kNativeInterruptCycles;
            return false;
        }
        opcode = fetched;
        // The operand length comes from the table for the current register widths.
        operand_count = cpu65816_operand_table(accumulator_is_8bit, index_is_8bit)[fetched];
        if (is_conditional_branch(fetched)) {
            // Branch flags are tested at fetch time; a larger count reported by the handler still
            // raises the total on the last cycle.
            instruction_cycles = branch_taken(fetched) ? 3 : 2;
        } else {
            instruction_cycles = cpu65816_cycle_table(emulation_mode, accumulator_is_8bit, index_is_8bit)[fetched];
        }
        // Waits collected before this point, this fetch's own included, lengthen the instruction.
        instruction_cycles += pending_wait_cycles;
        pending_wait_cycles = 0;
        return false;
    }

    // After the operation ran, the rest of the count passes idle, one cycle per call.
    if (operation_done) {
        ++cycle_index;
        if (cycle_index < instruction_cycles) return false;
        clear_progress();
        return true;
    }
    // Waits charged during the instruction are spent one per cycle before the next step.
    if (wait_cycles_left != 0) {
        --wait_cycles_left;
        ++cycle_index;
        return false;
    }
    if (cycle_index + 1 < instruction_cycles) {
        const bool fast = effectively_fast();
        // At 1 MHz intermediate cycles wait while the bus is held.
        if (!fast && !bus_ready) {
            stalled = true;
            return false;
        }
        // The early accesses run only in slow mode or with accurate timing; otherwise the cycle
        // just counts.
        if (supercpu_accurate_timing_flag || !fast) execute_intermediate_micro_op();
        ++micro_op_index;
        ++cycle_index;
        return false;
    }

    // The last cycle runs the whole operation; it does not wait for the bus.
    if (should_stall_fast_accurate_final_micro_op()) {
        final_cycle_stalled = true;
        stalled = true;
        return false;
    }
    // PC is rewound to the opcode so the handler runs the whole instruction; operand bytes fetched
    // earlier come back from the prefetch buffer.
    PC = instruction_pc;
    uint32_t reported = 0;
    if (servicing_interrupt) {
        service_pending_interrupt(interrupt_is_nmi, &reported);
    } else {
        handle_65816_opcode(opcode, &reported);
    }
    mirror_registers();
    operation_done = true;
    ++micro_op_index;
    ++cycle_index;
    // The handler's count wins when larger: a count of 3 with a report of 4 runs one more idle
    // cycle.
    if (reported > instruction_cycles) instruction_cycles = reported;
    if (cycle_index < instruction_cycles) return false;
    clear_progress();
    return true;
}

// ---------------------------------------------------------------------------
// Early accesses of the intermediate cycles

void Cpu65816::execute_intermediate_micro_op() {
    if (!instruction_active) return;
    const uint32_t n = micro_op_index;
    const uint16_t pc = instruction_pc;
    // The first operand_count steps read the operand bytes in order; bytes 1-3 keep their mask
    // bits so the final cycle does not fetch them again.
    if (n <= operand_count) {
        const uint8_t value = read_code_u8(uint16_t(pc + n));
        if (n <= 3) {
            prefetched_operands[n - 1] = value;
            prefetch_mask |= uint8_t(1u << (n - 1));
        }
        return;
    }
    // k numbers the steps after the operand bytes, starting at 1.
    const uint32_t k = n - operand_count;
    switch (opcode) {
        // Direct page: the datum's address, read ahead of the operation.
        case 0x06: case 0x24: case 0x45: case 0x46: case 0x64: case 0x65: case 0x66: case 0x84:
        case 0x85: case 0x86: case 0xA5: case 0xA6: case 0xC4: case 0xC5: case 0xC6: case 0xE4:
        case 0xE5: case 0xE6: {
            const uint8_t d = read_code_u8(uint16_t(pc + 1));
            // A plain 16-bit sum with no page wrap.
            read_u8(uint16_t(direct_page + d));
            return;
        }
        // Absolute, plain or indexed; a 16-bit LDA a and CMP a keep the low byte.
        case 0x0D: case 0x2C: case 0x79: case 0x8C: case 0x99: case 0x9D: case 0xAC: case 0xAD:
        case 0xAE: case 0xB9: case 0xBD: case 0xCD: case 0xDD: case 0xEC: {
            const uint16_t a = read_code_u16(uint16_t(pc + 1));
            uint16_t index = 0;
            if (opcode == 0x79 || opcode == 0x99 || opcode == 0xB9) index = index_y();
            if (opcode == 0x9D || opcode == 0xBD || opcode == 0xDD) index = index_x();
            const uint8_t value = read_u8_bank(data_bank, uint16_t(a + index));
            if ((opcode == 0xAD || opcode == 0xCD) && !accumulator_is_8bit) {
                // The low byte read early is latched for the operation with mask bit 0 set.
                move_byte = value;
                latched_data = uint16_t((latched_data & 0xFF00) | value);
                data_latch_mask |= 0x01;
                data_latched = true;
            }
            return;
        }
        case 0x16: case 0x56: case 0x76: case 0x94: case 0x95: case 0xB4: case 0xB5: {
            const uint8_t d = read_code_u8(uint16_t(pc + 1));
            // Goes through dp_indexed, so the emulation-mode page wrap applies.
            read_u8(dp_indexed(d, index_x()));
            return;
        }
        // (d),Y: the pointer byte by byte, then the whole access again.
        case 0x91: case 0xB1: case 0xD1: {
            const uint8_t d = read_code_u8(uint16_t(pc + 1));
            if (k == 1) {
                read_u8(uint16_t(direct_page + d));
            } else if (k == 2) {
                // In emulation mode with a page-aligned direct page, d $FF wraps to the start of
                // the page for the second pointer byte.
                const bool wraps = emulation_mode && d == 0xFF && (direct_page & 0xFF) == 0;
                read_u8(wraps ? direct_page : uint16_t(direct_page + d + 1));
            } else {
                // The pointer is read again whole and the target touched in data_bank: pointer
                // $2000 with Y $10 reads $2010.
                const uint16_t pointer = read_dp_indirect_u16(d);
                read_u8_bank(data_bank, uint16_t(pointer + index_y()));
            }
            return;
        }
        // [d],Y: the three pointer bytes, kept for the operation.
        case 0x97: case 0xB7: {
            // Only steps 1-3 read; later ones do nothing.
            if (k > 3) return;
            const uint8_t d = read_code_u8(uint16_t(pc + 1));
            const uint8_t value = read_u8(uint16_t(direct_page + d + k - 1));
            const uint32_t shift = 8 * (k - 1);
            // Byte k-1 of the 24-bit pointer lands at bits 8(k-1); pointer_latched turns true once
            // mask $07 shows all three bytes in.
            pointer_latch = (pointer_latch & ~(0xFFu << shift)) | (uint32_t(value) << shift);
            pointer_latch_mask |= uint8_t(1u << (k - 1));
            pointer_latched = pointer_latch_mask == 0x07;
            return;
        }
        case 0x63: {
            const uint8_t d = read_code_u8(uint16_t(pc + 1));
            if (k == 1) {
                // Reads relative to the 16-bit stack pointer: low byte on step 1, high byte on
                // step 2 only with a 16-bit accumulator.
                const uint8_t value = read_u8(uint16_t(stack_pointer16 + d));
                move_byte = value;
                latched_data = uint16_t((latched_data & 0xFF00) | value);
                data_latch_mask |= 0x01;
                data_latched = true;
            } else if (k == 2 && !accumulator_is_8bit) {
                const uint8_t value = read_u8(uint16_t(stack_pointer16 + d + 1));
                latched_data = uint16_t((latched_data & 0x00FF) | (value << 8));
                data_latch_mask |= 0x02;
                data_latched = true;
            }
            return;
        }
        // A block move reads its byte in the first cycle after the two bank
        // bytes and writes it in the next, as the chip does (cycles 4 and 5).
        case 0x44: case 0x54: {
            // With accumulator $FFFF nothing is read or written early.
            if (accumulator == 0xFFFF) return;
            const uint8_t destination = read_code_u8(uint16_t(pc + 1));
            const uint8_t source = read_code_u8(uint16_t(pc + 2));
            // The destination bank is operand byte 1 and the source bank byte 2; the byte moves
            // from source:X to destination:Y.
            if (k == 1) {
                move_byte = read_u8_bank(source, x_index);
                data_latched = true;
            } else if (k == 2 && data_latched) {
                write_u8_bank(destination, y_index, move_byte);
            }
            return;
        }
        default:
            // Every other opcode puts its own address on the bus as a dummy read each intermediate
            // cycle.
            dummy_read(program_bank, pc);
            return;
    }
}
