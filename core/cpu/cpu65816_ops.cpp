// The 65816's instructions: handle_65816_opcode runs one whole instruction,
// reading its operands, doing the operation and leaving PC at the next one.
#include "core/cpu/cpu65816.h"

namespace {

// The eight accumulator operations of the regular columns, by bits 7-5.
enum AluOp : uint8_t { kOra, kAnd, kEor, kAdc, kSta, kLda, kCmp, kSbc };
// Shifts and increments on A or memory, by bits 7-5.
enum RmwOp : uint8_t { kAsl = 0, kRol = 1, kLsr = 2, kRor = 3, kDec = 6, kInc = 7 };

constexpr uint32_t kAddressMask = 0xFFFFFF;

// Long-mode instructions whose 16-bit datum continues into the next bank
// ($12:FFFF then $13:0000); the other long-mode ORA, AND, EOR and CMP forms
// wrap inside the bank ($12:0000).
bool long_high_byte_carries(uint8_t op) {
    switch (op) {
        case 0x0F: case 0x1F: case 0x27: case 0x3F: case 0x4F: case 0x5F:
            return true;
        default: {
            const uint8_t g = op >> 5;
            return g == kAdc || g == kSta || g == kLda || g == kSbc;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Operands

Cpu65816::Ea Cpu65816::take_operand(Mode mode, Wrap long_wrap) {
    const uint16_t at = uint16_t(PC + 1);
    const Ea ea = form_operand(
        mode, at, [this](uint16_t a) { return read_code_u8(a); }, [this](uint16_t a) { return read_u8(a); },
        long_wrap);
    PC = uint16_t(at + operand_length(mode));
    return ea;
}

// Columns x1, x3, x5, x7, x9, xD, xF and the (d) column x2 of the odd rows
// hold ORA, AND, EOR, ADC, STA, LDA, CMP and SBC; $89 is BIT #, not STA #.
bool Cpu65816::is_alu_opcode(uint8_t op) {
    if (op == 0x89) return false;
    switch (op & 0x1F) {
        case 0x01: case 0x03: case 0x05: case 0x07: case 0x09: case 0x0D: case 0x0F: case 0x11:
        case 0x12: case 0x13: case 0x15: case 0x17: case 0x19: case 0x1D: case 0x1F:
            return true;
        default:
            return false;
    }
}

// The column of an accumulator operation gives its mode (the immediate
// column x9 has none and reads as Dp here).
Cpu65816::Mode Cpu65816::alu_operand_mode(uint8_t op) {
    switch (op & 0x1F) {
        case 0x01: return Mode::DpXInd;
        case 0x03: return Mode::Sr;
        case 0x07: return Mode::DpLong;
        case 0x0D: return Mode::Abs;
        case 0x0F: return Mode::Long;
        case 0x11: return Mode::DpIndY;
        case 0x12: return Mode::DpInd;
        case 0x13: return Mode::SrIndY;
        case 0x15: return Mode::DpX;
        case 0x17: return Mode::DpLongY;
        case 0x19: return Mode::AbsY;
        case 0x1D: return Mode::AbsX;
        case 0x1F: return Mode::LongX;
        default: return Mode::Dp;
    }
}

// BIT, STZ, STY, STX, LDY, LDX, CPY and CPX by their columns 4, C and E of
// the rows 0/1 (direct page, absolute) and the indexed rows.
Cpu65816::Mode Cpu65816::memory_operand_mode(uint8_t op) {
    if (is_alu_opcode(op)) return alu_operand_mode(op);
    switch (op) {
        case 0x24: case 0x64: case 0x84: case 0x86: case 0xA4: case 0xA6: case 0xC4: case 0xE4: return Mode::Dp;
        case 0x2C: case 0x8C: case 0x8E: case 0x9C: case 0xAC: case 0xAE: case 0xCC: case 0xEC: return Mode::Abs;
        case 0x34: case 0x74: case 0x94: case 0xB4: return Mode::DpX;
        case 0x96: case 0xB6: return Mode::DpY;
        case 0x3C: case 0x9E: case 0xBC: return Mode::AbsX;
        case 0xBE: return Mode::AbsY;
        default: return Mode::Dp;
    }
}

uint16_t Cpu65816::take_immediate(bool wide) {
    const uint16_t at = uint16_t(PC + 1);
    const uint16_t value = wide ? read_code_u16(at) : read_code_u8(at);
    PC = uint16_t(PC + (wide ? 3 : 2));
    return value;
}

uint8_t Cpu65816::read_ea(const Ea& ea) {
    return ea.wrap == Wrap::Bank0 ? read_u8(ea.address) : read_u8_bank(ea.bank, ea.address);
}

void Cpu65816::write_ea(const Ea& ea, uint8_t value) {
    if (ea.wrap == Wrap::Bank0) {
        write_u8(ea.address, value);
    } else {
        write_u8_bank(ea.bank, ea.address, value);
    }
}

Cpu65816::Ea Cpu65816::next_ea(const Ea& ea) {
    if (ea.wrap != Wrap::Linear) return {ea.bank, uint16_t(ea.address + 1), ea.wrap};
    const uint32_t next = ((uint32_t(ea.bank) << 16 | ea.address) + 1) & kAddressMask;
    return {uint8_t(next >> 16), uint16_t(next), ea.wrap};
}

uint16_t Cpu65816::load(const Ea& ea, bool wide) {
    const uint8_t low = read_ea(ea);
    if (!wide) return low;
    return uint16_t(low | (read_ea(next_ea(ea)) << 8));
}

void Cpu65816::store(const Ea& ea, uint16_t value, bool wide) {
    write_ea(ea, uint8_t(value));
    if (wide) write_ea(next_ea(ea), uint8_t(value >> 8));
}

// ---------------------------------------------------------------------------
// Operations in a width

void Cpu65816::set_nz(uint16_t value, bool wide) {
    if (wide) {
        Z = value == 0;
        N = (value & 0x8000) != 0;
    } else {
        Z = (value & 0xFF) == 0;
        N = (value & 0x80) != 0;
    }
}

// An 8-bit result replaces only A; B keeps its value.
void Cpu65816::set_accumulator(uint16_t value) {
    accumulator = accumulator_is_8bit ? uint16_t((accumulator & 0xFF00) | (value & 0xFF)) : value;
}

void Cpu65816::set_index(uint16_t& reg, uint16_t value) {
    reg = index_is_8bit ? uint16_t((reg & 0xFF00) | (value & 0xFF)) : value;
}

// ADC and SBC, binary or decimal. In decimal mode each digit is corrected as
// it is formed, so the carry out and Z and N come from the decimal result;
// V is taken from the sum before the top digit's correction, as on the
// 65C816.
uint16_t Cpu65816::add_decimal_or_binary(uint16_t a, uint16_t b, bool wide, bool subtract) {
    const int top = wide ? 0xFFFF : 0xFF;
    const int sign = wide ? 0x8000 : 0x80;
    const int digits = wide ? 4 : 2;
    const int last_shift = 4 * (digits - 1);
    if (subtract) b = uint16_t(~b & top);
    int r;
    if (!D) {
        r = a + b + (C ? 1 : 0);
    } else {
        int carry = C ? 1 : 0;
        r = 0;
        for (int i = 0; i < digits; ++i) {
            const int shift = 4 * i;
            r = (a & (0xF << shift)) + (b & (0xF << shift)) + (carry << shift) + (r & ((1 << shift) - 1));
            if (i == digits - 1) break;
            if (subtract) {
                if (r < (0x10 << shift)) r -= 0x6 << shift;
            } else if (r >= (0xA << shift)) {
                r += 0x6 << shift;
            }
            carry = r >= (0x10 << shift) ? 1 : 0;
        }
    }
    V = (~(a ^ b) & (a ^ r) & sign) != 0;
    if (D) {
        if (subtract) {
            if (r <= top) r -= 0x6 << last_shift;
        } else if (r >= (0xA << last_shift)) {
            r += 0x6 << last_shift;
        }
    }
    C = r > top;
    const uint16_t result = uint16_t(r & top);
    set_nz(result, wide);
    return result;
}

void Cpu65816::compare(uint16_t reg, uint16_t datum, bool wide) {
    const uint16_t mask = wide ? 0xFFFF : 0x00FF;
    reg &= mask;
    datum &= mask;
    C = reg >= datum;
    set_nz(uint16_t((reg - datum) & mask), wide);
}

uint16_t Cpu65816::shift(uint8_t op, uint16_t value, bool wide) {
    const uint16_t top = wide ? 0x8000 : 0x80;
    const uint16_t mask = wide ? 0xFFFF : 0xFF;
    value &= mask;
    uint16_t result = value;
    switch (op >> 5) {
        case kAsl:
            result = uint16_t((value << 1) & mask);
            C = value & top;
            break;
        case kRol:
            result = uint16_t(((value << 1) | (C ? 1 : 0)) & mask);
            C = value & top;
            break;
        case kLsr:
            result = uint16_t(value >> 1);
            C = value & 1;
            break;
        case kRor:
            result = uint16_t((value >> 1) | (C ? top : 0));
            C = value & 1;
            break;
        case kDec:
            result = uint16_t((value - 1) & mask);
            break;
        case kInc:
            result = uint16_t((value + 1) & mask);
            break;
        default:
            break;
    }
    set_nz(result, wide);
    return result;
}

void Cpu65816::run_alu_opcode(uint8_t op) {
    const bool wide = !accumulator_is_8bit;
    const uint8_t group = op >> 5;
    const Wrap long_wrap = long_high_byte_carries(op) ? Wrap::Linear : Wrap::InBank;
    const Mode mode = alu_operand_mode(op);

    uint16_t datum;
    if ((op & 0x1F) == 0x09) {
        datum = take_immediate(wide);
    } else {
        const Ea ea = take_operand(mode, long_wrap);
        if (group == kSta) {
            store(ea, accumulator, wide);
            return;
        }
        // Bytes the intermediate cycles already read are not read again.
        const bool live = latches_live();
        if (live && (op == 0xAD || op == 0xCD) && wide && (data_latch_mask & 0x01)) {
            datum = uint16_t((latched_data & 0xFF) | (read_ea(next_ea(ea)) << 8));
        } else if (live && op == 0x63 && (data_latch_mask & 0x01) && (!wide || data_latch_mask == 0x03)) {
            datum = wide ? latched_data : uint16_t(latched_data & 0xFF);
        } else {
            datum = load(ea, wide);
        }
    }

    const uint16_t a = wide ? accumulator : uint16_t(accumulator & 0xFF);
    switch (group) {
        case kOra:
            set_accumulator(uint16_t(a | datum));
            set_nz(uint16_t(a | datum), wide);
            break;
        case kAnd:
            set_accumulator(uint16_t(a & datum));
            set_nz(uint16_t(a & datum), wide);
            break;
        case kEor:
            set_accumulator(uint16_t(a ^ datum));
            set_nz(uint16_t(a ^ datum), wide);
            break;
        case kAdc:
            set_accumulator(add_decimal_or_binary(a, datum, wide, false));
            break;
        case kLda:
            set_accumulator(datum);
            set_nz(datum, wide);
            break;
        case kCmp:
            compare(a, datum, wide);
            break;
        case kSbc:
            set_accumulator(add_decimal_or_binary(a, datum, wide, true));
            break;
        default:
            break;
    }
}

// Memory read-modify-write: a 16-bit datum is read low byte first and
// written low byte first.
void Cpu65816::read_modify_write(uint8_t op, Mode mode) {
    const bool wide = !accumulator_is_8bit;
    const Ea ea = take_operand(mode);
    const uint16_t value = load(ea, wide);
    const uint16_t a = wide ? accumulator : uint16_t(accumulator & 0xFF);
    uint16_t result;
    switch (op) {
        case 0x04: case 0x0C:  // TSB
            Z = (a & value) == 0;
            result = uint16_t(value | a);
            break;
        case 0x14: case 0x1C:  // TRB
            Z = (a & value) == 0;
            result = uint16_t(value & ~a);
            break;
        default:
            result = shift(op, value, wide);
            break;
    }
    store(ea, result, wide);
}

void Cpu65816::pull_status(uint8_t value) {
    const bool was_masked = I;
    apply_status_from_byte(value);
    // An IRQ waiting behind I gets in only after the next instruction.
    if (was_masked && !I) irq_delay = true;
}

void Cpu65816::software_interrupt(uint16_t native_vector, uint16_t emulation_vector) {
    const uint16_t return_address = uint16_t(PC + 2);  // the signature byte is skipped
    if (!emulation_mode) push8(program_bank);
    push16(return_address);
    push8(make_status_byte());
    I = true;
    D = false;
    program_bank = 0;
    PC = read_u16(emulation_mode ? emulation_vector : native_vector);
}

// One execution moves one byte; PC stays on the instruction until C has
// counted down past zero, so interrupts can come between the bytes.
void Cpu65816::block_move(int step) {
    const uint16_t at = PC;
    const uint8_t destination = read_code_u8(uint16_t(at + 1));
    const uint8_t source = read_code_u8(uint16_t(at + 2));
    data_bank = destination;
    if (accumulator == 0xFFFF) {
        PC = uint16_t(at + 3);
        mirror_registers();
        return;
    }
    if (!(latches_live() && data_latched)) write_u8_bank(destination, y_index, read_u8_bank(source, x_index));
    --accumulator;
    // With x set the index registers step as 8-bit registers.
    const uint16_t mask = index_is_8bit ? 0x00FF : 0xFFFF;
    x_index = uint16_t((x_index + step) & mask);
    y_index = uint16_t((y_index + step) & mask);
    mirror_registers();
}

// ---------------------------------------------------------------------------
// The instruction

void Cpu65816::handle_65816_opcode(uint8_t op, uint32_t* cycles) {
    const bool m16 = !accumulator_is_8bit;
    const bool x16 = !index_is_8bit;
    uint32_t length = cpu65816_cycle_table(emulation_mode, accumulator_is_8bit, index_is_8bit)[op];
    const uint16_t pc = PC;
    const uint16_t a = m16 ? accumulator : uint16_t(accumulator & 0xFF);

    if (is_alu_opcode(op)) {
        run_alu_opcode(op);
        *cycles = length;
        return;
    }

    switch (op) {
        // ---- Shifts, increments, TSB and TRB
        case 0x06: case 0x26: case 0x46: case 0x66: case 0xC6: case 0xE6: case 0x04: case 0x14:
            read_modify_write(op, Mode::Dp);
            break;
        case 0x0E: case 0x2E: case 0x4E: case 0x6E: case 0xCE: case 0xEE: case 0x0C: case 0x1C:
            read_modify_write(op, Mode::Abs);
            break;
        case 0x16: case 0x36: case 0x56: case 0x76: case 0xD6: case 0xF6:
            read_modify_write(op, Mode::DpX);
            break;
        case 0x1E: case 0x3E: case 0x5E: case 0x7E: case 0xDE: case 0xFE:
            read_modify_write(op, Mode::AbsX);
            break;
        case 0x0A: case 0x2A: case 0x4A: case 0x6A:
            set_accumulator(shift(op, a, m16));
            PC = uint16_t(pc + 1);
            break;
        case 0x1A:  // INC A
            set_accumulator(shift(0xE0, a, m16));
            PC = uint16_t(pc + 1);
            break;
        case 0x3A:  // DEC A
            set_accumulator(shift(0xC0, a, m16));
            PC = uint16_t(pc + 1);
            break;

        // ---- BIT
        case 0x24: case 0x2C: case 0x34: case 0x3C: {
            const Mode mode = op == 0x24 ? Mode::Dp : op == 0x2C ? Mode::Abs : op == 0x34 ? Mode::DpX : Mode::AbsX;
            const uint16_t datum = load(take_operand(mode), m16);
            Z = (a & datum) == 0;
            N = (datum & (m16 ? 0x8000 : 0x80)) != 0;
            V = (datum & (m16 ? 0x4000 : 0x40)) != 0;
            break;
        }
        case 0x89:
            Z = (a & take_immediate(m16)) == 0;
            break;

        // ---- Stores of zero and of the index registers
        case 0x64: store(take_operand(Mode::Dp), 0, m16); break;
        case 0x74: store(take_operand(Mode::DpX), 0, m16); break;
        case 0x9C: store(take_operand(Mode::Abs), 0, m16); break;
        case 0x9E: store(take_operand(Mode::AbsX), 0, m16); break;
        case 0x84: store(take_operand(Mode::Dp), y_index, x16); break;
        case 0x8C: store(take_operand(Mode::Abs), y_index, x16); break;
        case 0x94: store(take_operand(Mode::DpX), y_index, x16); break;
        case 0x86: store(take_operand(Mode::Dp), x_index, x16); break;
        case 0x8E: store(take_operand(Mode::Abs), x_index, x16); break;
        case 0x96: store(take_operand(Mode::DpY), x_index, x16); break;

        // ---- Index loads and compares
        case 0xA0: case 0xA4: case 0xAC: case 0xB4: case 0xBC:
        case 0xA2: case 0xA6: case 0xAE: case 0xB6: case 0xBE: {
            uint16_t datum;
            switch (op & 0x1C) {
                case 0x00: datum = take_immediate(x16); break;
                case 0x04: datum = load(take_operand(Mode::Dp), x16); break;
                case 0x0C: datum = load(take_operand(Mode::Abs), x16); break;
                case 0x14: datum = load(take_operand(op == 0xB4 ? Mode::DpX : Mode::DpY), x16); break;
                default: datum = load(take_operand(op == 0xBC ? Mode::AbsX : Mode::AbsY), x16); break;
            }
            set_index((op & 0x02) ? x_index : y_index, datum);
            set_nz(datum, x16);
            break;
        }
        case 0xC0: compare(y_index, take_immediate(x16), x16); break;
        case 0xC4: compare(y_index, load(take_operand(Mode::Dp), x16), x16); break;
        case 0xCC: compare(y_index, load(take_operand(Mode::Abs), x16), x16); break;
        case 0xE0: compare(x_index, take_immediate(x16), x16); break;
        case 0xE4: compare(x_index, load(take_operand(Mode::Dp), x16), x16); break;
        case 0xEC: compare(x_index, load(take_operand(Mode::Abs), x16), x16); break;

        // ---- Index increments
        case 0xE8: set_index(x_index, uint16_t(x_index + 1)); set_nz(x_index, x16); PC = uint16_t(pc + 1); break;
        case 0xC8: set_index(y_index, uint16_t(y_index + 1)); set_nz(y_index, x16); PC = uint16_t(pc + 1); break;
        case 0xCA: set_index(x_index, uint16_t(x_index - 1)); set_nz(x_index, x16); PC = uint16_t(pc + 1); break;
        case 0x88: set_index(y_index, uint16_t(y_index - 1)); set_nz(y_index, x16); PC = uint16_t(pc + 1); break;

        // ---- Register transfers
        // TAX and TAY move as many bits as the index registers hold: with x
        // clear all of C, B included, whatever m is.
        case 0xAA:  // TAX
        case 0xA8:  // TAY
        {
            uint16_t& reg = op == 0xAA ? x_index : y_index;
            set_index(reg, accumulator);
            set_nz(reg, x16);
            PC = uint16_t(pc + 1);
            break;
        }
        case 0x8A:  // TXA
        case 0x98:  // TYA
            set_accumulator(op == 0x8A ? x_index : y_index);
            set_nz(accumulator, m16);
            PC = uint16_t(pc + 1);
            break;
        case 0x9B:  // TXY
            set_index(y_index, x_index);
            set_nz(y_index, x16);
            PC = uint16_t(pc + 1);
            break;
        case 0xBB:  // TYX: with x set X takes Y's low byte, high byte 0
            x_index = x16 ? y_index : uint16_t(y_index & 0xFF);
            set_nz(x_index, x16);
            PC = uint16_t(pc + 1);
            break;
        case 0xBA:  // TSX
            set_index(x_index, stack_pointer16);
            set_nz(x_index, x16);
            PC = uint16_t(pc + 1);
            break;
        case 0x9A:  // TXS: all of X, whose high byte is 0 while x is set
            set_stack(x_index);
            PC = uint16_t(pc + 1);
            break;
        case 0x1B:  // TCS
            set_stack(accumulator);
            PC = uint16_t(pc + 1);
            break;
        // TSC and TDC are 16-bit transfers in every mode, flags included.
        case 0x3B:  // TSC
            accumulator = stack_pointer16;
            set_nz(accumulator, true);
            PC = uint16_t(pc + 1);
            break;
        case 0x7B:  // TDC
            accumulator = direct_page;
            set_nz(accumulator, true);
            PC = uint16_t(pc + 1);
            break;
        case 0x5B:  // TCD
            direct_page = accumulator;
            set_nz(direct_page, true);
            PC = uint16_t(pc + 1);
            break;
        case 0xEB:  // XBA
            accumulator = uint16_t((accumulator << 8) | (accumulator >> 8));
            set_nz(accumulator, false);
            PC = uint16_t(pc + 1);
            break;

        // ---- Flags and modes
        case 0x18: C = false; PC = uint16_t(pc + 1); break;
        case 0x38: C = true; PC = uint16_t(pc + 1); break;
        case 0xD8: D = false; PC = uint16_t(pc + 1); break;
        case 0xF8: D = true; PC = uint16_t(pc + 1); break;
        case 0xB8: V = false; PC = uint16_t(pc + 1); break;
        case 0x78: I = true; PC = uint16_t(pc + 1); break;
        case 0x58:  // CLI
            if (I) irq_delay = true;
            I = false;
            PC = uint16_t(pc + 1);
            break;
        case 0xC2:  // REP
            apply_status_from_byte(uint8_t(make_status_byte() & ~take_immediate(false)));
            break;
        case 0xE2:  // SEP
            apply_status_from_byte(uint8_t(make_status_byte() | take_immediate(false)));
            break;
        case 0xFB: {  // XCE
            const bool carry = C;
            C = emulation_mode;
            emulation_mode = carry;
            if (emulation_mode) enter_emulation_mode();
            PC = uint16_t(pc + 1);
            break;
        }
        case 0xEA: PC = uint16_t(pc + 1); break;
        case 0x42: PC = uint16_t(pc + 2); break;  // WDM
        // WAI and STP neither wait nor stop: interrupts come as after any
        // instruction.
        case 0xCB: case 0xDB: PC = uint16_t(pc + 1); break;

        // ---- Stack
        case 0x48: if (m16) push16(accumulator); else push8(uint8_t(accumulator)); PC = uint16_t(pc + 1); break;
        case 0xDA: if (x16) push16(x_index); else push8(uint8_t(x_index)); PC = uint16_t(pc + 1); break;
        case 0x5A: if (x16) push16(y_index); else push8(uint8_t(y_index)); PC = uint16_t(pc + 1); break;
        case 0x68:  // PLA
            set_accumulator(m16 ? pop16() : pop8());
            set_nz(accumulator, m16);
            PC = uint16_t(pc + 1);
            break;
        case 0xFA:  // PLX
        case 0x7A:  // PLY
        {
            uint16_t& reg = op == 0xFA ? x_index : y_index;
            reg = x16 ? pop16() : pop8();
            set_nz(reg, x16);
            PC = uint16_t(pc + 1);
            break;
        }
        case 0x08: push8(make_status_byte()); PC = uint16_t(pc + 1); break;
        case 0x28: pull_status(pop8()); PC = uint16_t(pc + 1); break;
        case 0x8B: push8(data_bank); PC = uint16_t(pc + 1); break;
        case 0xAB:  // PLB
            data_bank = pop8();
            set_nz(data_bank, false);
            PC = uint16_t(pc + 1);
            break;
        case 0x4B: push8(program_bank); PC = uint16_t(pc + 1); break;
        case 0x0B: push16(direct_page); PC = uint16_t(pc + 1); break;
        case 0x2B:  // PLD
            direct_page = pop16();
            set_nz(direct_page, true);
            PC = uint16_t(pc + 1);
            break;
        case 0xF4:  // PEA
            push16(read_code_u16(uint16_t(pc + 1)));
            PC = uint16_t(pc + 3);
            break;
        case 0xD4: {  // PEI: no page wrap, also in emulation mode
            const uint16_t at = uint16_t(direct_page + read_code_u8(uint16_t(pc + 1)));
            const uint8_t low = read_u8(at);
            push16(uint16_t(low | (read_u8(uint16_t(at + 1)) << 8)));
            PC = uint16_t(pc + 2);
            break;
        }
        case 0x62:  // PER
            push16(uint16_t(pc + 3 + read_code_u16(uint16_t(pc + 1))));
            PC = uint16_t(pc + 3);
            break;

        // ---- Branches
        case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: {
            const int8_t r = int8_t(read_code_u8(uint16_t(pc + 1)));
            PC = uint16_t(pc + 2);
            if (branch_taken(op)) {
                PC = uint16_t(PC + r);
                length = 3;
            }
            break;
        }
        case 0x80:  // BRA
            PC = uint16_t(pc + 2 + int8_t(read_code_u8(uint16_t(pc + 1))));
            break;
        case 0x82:  // BRL
            PC = uint16_t(pc + 3 + read_code_u16(uint16_t(pc + 1)));
            break;

        // ---- Jumps, calls and returns
        case 0x4C: PC = read_code_u16(uint16_t(pc + 1)); break;
        case 0x6C: {  // JMP (a): the 6502's page wrap stays in emulation mode
            const uint16_t at = read_code_u16(uint16_t(pc + 1));
            const bool wraps = emulation_mode && (at & 0xFF) == 0xFF;
            const uint8_t low = read_u8(at);
            PC = uint16_t(low | (read_u8(wraps ? uint16_t(at & 0xFF00) : uint16_t(at + 1)) << 8));
            break;
        }
        case 0x7C:  // JMP (a,X)
        case 0xFC:  // JSR (a,X)
        {
            const uint16_t at = uint16_t(read_code_u16(uint16_t(pc + 1)) + index_x());
            const uint8_t low = read_u8_bank(program_bank, at);
            const uint16_t target = uint16_t(low | (read_u8_bank(program_bank, uint16_t(at + 1)) << 8));
            if (op == 0xFC) push16(uint16_t(pc + 2));
            PC = target;
            break;
        }
        case 0x5C: {  // JML al
            const uint32_t target = read_code_u24(uint16_t(pc + 1));
            PC = uint16_t(target);
            program_bank = uint8_t(target >> 16);
            break;
        }
        case 0xDC: {  // JML [a]
            const uint16_t at = read_code_u16(uint16_t(pc + 1));
            const uint8_t low = read_u8(at);
            const uint8_t high = read_u8(uint16_t(at + 1));
            program_bank = read_u8(uint16_t(at + 2));
            PC = uint16_t(low | (high << 8));
            break;
        }
        case 0x20: {  // JSR a: pushes the address of its last byte
            const uint16_t target = read_code_u16(uint16_t(pc + 1));
            push16(uint16_t(pc + 2));
            PC = target;
            break;
        }
        case 0x22: {  // JSL al
            const uint32_t target = read_code_u24(uint16_t(pc + 1));
            push8(program_bank);
            push16(uint16_t(pc + 3));
            PC = uint16_t(target);
            program_bank = uint8_t(target >> 16);
            break;
        }
        case 0x60: PC = uint16_t(pop16() + 1); break;  // RTS
        case 0x6B: {  // RTL
            const uint16_t address = pop16();
            program_bank = pop8();
            PC = uint16_t(address + 1);
            break;
        }
        case 0x40: {  // RTI
            const bool native = !emulation_mode;
            // I is back before the poll, unlike PLP: a waiting IRQ enters at once.
            apply_status_from_byte(pop8());
            PC = pop16();
            if (native) program_bank = pop8();
            break;
        }
        case 0x00: software_interrupt(0xFFE6, 0xFFFE); break;  // BRK
        case 0x02: software_interrupt(0xFFE4, 0xFFF4); break;  // COP

        // ---- Block moves
        case 0x44: block_move(-1); break;  // MVP
        case 0x54: block_move(+1); break;  // MVN

        default:
            PC = uint16_t(pc + 1);
            break;
    }
    *cycles = length;
}
