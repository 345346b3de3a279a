#include "core/softkernal/soft_keyboard.h"

#include <string>

#include "core/chips/cia.h"
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/chips/input_source.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_kernal_calls.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace sk = vantrel::softkernal;

namespace {

constexpr uint16_t kIdle = 0xFFF6;
constexpr uint16_t kStopKeyFlag = 0x0091;
constexpr uint16_t kLastKey = 0x00C5;
constexpr uint16_t kKeyboardCount = 0x00C6;
constexpr uint16_t kKeyboardBuffer = 0x0277;
constexpr uint16_t kBufferSize = 0x0289;
constexpr uint16_t kRepeatMode = 0x028A;
constexpr uint16_t kShiftFlags = 0x028D;
constexpr uint16_t kCharsetLock = 0x0291;
constexpr uint16_t kVicMemoryPointers = 0xD018;
constexpr uint8_t kNoKey = 0x40;
constexpr uint8_t kStopPressed = 0x7F;
constexpr uint8_t kCharsetBit = 0x02;
constexpr uint8_t kCharsetLocked = 0x80;
constexpr uint8_t kMaxBuffer = 10;

// First scan that repeats a held key, and the spacing of later repeats.
constexpr uint32_t kRepeatDelay = 25;
constexpr uint32_t kRepeatSpacing = 4;

// Special keys as (matrix byte, bit).
struct MatrixKey {
    int byte;
    int bit;
};
constexpr MatrixKey kLeftShift{1, 7};
constexpr MatrixKey kRightShift{6, 4};
constexpr MatrixKey kCtrl{7, 2};
constexpr MatrixKey kCommodore{7, 5};
constexpr MatrixKey kRunStop{7, 7};

// PETSCII by matrix byte and bit; 0 for keys without a character.
constexpr uint8_t kUnshiftedMap[8][8] = {
    {0x14, 0x0D, 0x1D, 0x88, 0x85, 0x86, 0x87, 0x11},
    {0x33, 0x57, 0x41, 0x34, 0x5A, 0x53, 0x45, 0x00},
    {0x35, 0x52, 0x44, 0x36, 0x43, 0x46, 0x54, 0x58},
    {0x37, 0x59, 0x47, 0x38, 0x42, 0x48, 0x55, 0x56},
    {0x39, 0x49, 0x4A, 0x30, 0x4D, 0x4B, 0x4F, 0x4E},
    {0x2B, 0x50, 0x4C, 0x2D, 0x2E, 0x3A, 0x40, 0x2C},
    {0x5C, 0x2A, 0x3B, 0x13, 0x00, 0x3D, 0x5E, 0x2F},
    {0x31, 0x5F, 0x00, 0x32, 0x20, 0x00, 0x51, 0x03},
};
constexpr uint8_t kShiftedMap[8][8] = {
    {0x94, 0x8D, 0x9D, 0x8C, 0x89, 0x8A, 0x8B, 0x91},
    {0x23, 0xD7, 0xC1, 0x24, 0xDA, 0xD3, 0xC5, 0x00},
    {0x25, 0xD2, 0xC4, 0x26, 0xC3, 0xC6, 0xD4, 0xD8},
    {0x27, 0xD9, 0xC7, 0x28, 0xC2, 0xC8, 0xD5, 0xD6},
    {0x29, 0xC9, 0xCA, 0x30, 0xCD, 0xCB, 0xCF, 0xCE},
    {0x2B, 0xD0, 0xCC, 0x2D, 0x3E, 0x5B, 0x40, 0x3C},
    {0x5C, 0x2A, 0x5D, 0x93, 0x00, 0x3D, 0x5E, 0x3F},
    {0x21, 0x5F, 0x00, 0x22, 0x20, 0x00, 0xD1, 0x03},
};

// Keys that repeat when $028A is 0: cursor keys, DEL, INST and space.
bool repeats_by_default(uint8_t code) {
    switch (code) {
        case 0x11: case 0x14: case 0x1D: case 0x20: case 0x91: case 0x94: case 0x9D: return true;
        default: return false;
    }
}

bool pressed(const std::array<uint8_t, 8>& matrix, MatrixKey key) {
    return (matrix[size_t(key.byte)] & (1u << key.bit)) == 0;
}

bool is_shift_key(int byte, int bit) {
    return (byte == kLeftShift.byte && bit == kLeftShift.bit) || (byte == kRightShift.byte && bit == kRightShift.bit);
}

bool any_shift(const std::array<uint8_t, 8>& matrix) {
    return pressed(matrix, kLeftShift) || pressed(matrix, kRightShift);
}

// SHIFT with C=, or CTRL with RUN/STOP, switch between the two character sets.
bool charset_switch_held(const std::array<uint8_t, 8>& matrix) {
    return (any_shift(matrix) && pressed(matrix, kCommodore)) || (pressed(matrix, kCtrl) && pressed(matrix, kRunStop));
}

void toggle_charset(Memory& m) {
    if ((m.ram()[kCharsetLock] & kCharsetLocked) != 0) return;
    m.write_byte(kVicMemoryPointers, uint8_t(m.read_byte(kVicMemoryPointers) ^ kCharsetBit));
}

// The same held pattern lets a key through on the 25th sighting and every 4th
// after; a new pattern always does.
bool repeat_lets_through(uint64_t pattern, uint64_t& last, uint32_t& count) {
    if (pattern == last) {
        const uint32_t before = count++;
        return count >= kRepeatDelay && before % kRepeatSpacing == 0;
    }
    last = pattern;
    count = 0;
    return true;
}

std::optional<uint8_t> decode_key(const std::array<uint8_t, 8>& matrix) {
    if (soft_keyboard_signature(matrix) == 0) return std::nullopt;
    const auto& map = any_shift(matrix) ? kShiftedMap : kUnshiftedMap;
    for (int byte = 0; byte < 8; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if ((matrix[size_t(byte)] & (1u << bit)) != 0 || is_shift_key(byte, bit)) continue;
            if (map[byte][bit] != 0) return map[byte][bit];
        }
    }
    return std::nullopt;
}

uint8_t buffer_size(Memory& m) {
    const uint8_t size = m.ram()[kBufferSize];
    return size >= 1 && size <= kMaxBuffer ? size : kMaxBuffer;
}

}  // namespace

std::array<uint8_t, 8> soft_keyboard_matrix(Memory& m) {
    std::array<uint8_t, 8> matrix;
    matrix.fill(0xFF);
    const Cia1* cia = m.cia1;
    if (cia == nullptr) return matrix;
    const vantrel::IInputSource* source = cia->input_source != nullptr ? cia->input_source : m.input_source;
    for (int k = 0; k < 8; ++k) {
        matrix[size_t(k)] = cia->keyboard_matrix[size_t(k)];
        if (source != nullptr) matrix[size_t(k)] &= source->get_keyboard_matrix(k);
    }
    return matrix;
}

uint64_t soft_keyboard_signature(const std::array<uint8_t, 8>& matrix) {
    uint64_t signature = 0;
    for (int k = 0; k < 8; ++k) signature |= uint64_t(uint8_t(~matrix[size_t(k)])) << (8 * k);
    return signature;
}

std::optional<uint8_t> decode_single_matrix_key(Memory& m) { return decode_key(soft_keyboard_matrix(m)); }

void scan_keyboard_matrix_and_populate_buffer(Memory& m) {
    if (m.cia1 == nullptr) return;
    const auto matrix = soft_keyboard_matrix(m);
    const uint8_t* ram = m.ram();

    // Updated on every scan, the interrupt's included (the processor always has
    // interrupts masked there), so the STOP call sees the key.
    if (pressed(matrix, kRunStop)) {
        m.write_byte_no_io(kStopKeyFlag, kStopPressed);
    } else if (ram[kStopKeyFlag] != 0) {
        m.write_byte_no_io(kStopKeyFlag, uint8_t(ram[kStopKeyFlag] - 1));
    }

    const uint64_t pattern = soft_keyboard_signature(matrix);
    uint64_t& last = scan_keyboard_last_signature(m);
    if (pattern == 0) {
        m.write_byte_no_io(kLastKey, kNoKey);
        m.write_byte_no_io(kShiftFlags, 0);
        last = 0;
        runtime_state(m).key_repeat_count = 0;
        return;
    }

    m.write_byte_no_io(kShiftFlags, uint8_t((any_shift(matrix) ? 1 : 0) | (pressed(matrix, kCommodore) ? 2 : 0) |
                                            (pressed(matrix, kCtrl) ? 4 : 0)));
    uint8_t last_key = kNoKey;
    for (int byte = 0; byte < 8 && last_key == kNoKey; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if ((matrix[size_t(byte)] & (1u << bit)) == 0 && !is_shift_key(byte, bit)) {
                last_key = uint8_t(8 * byte + bit);
                break;
            }
        }
    }
    m.write_byte_no_io(kLastKey, last_key);

    uint32_t& count = runtime_state(m).key_repeat_count;
    if (!repeat_lets_through(pattern, last, count)) return;

    if (charset_switch_held(matrix)) {
        toggle_charset(m);
        return;
    }
    const auto code = decode_key(matrix);
    if (!code) return;
    if (count != 0) {
        const uint8_t mode = ram[kRepeatMode];
        if (mode == 0x40) return;
        if (mode == 0x00 && !repeats_by_default(*code)) return;
    }
    const uint8_t queued = ram[kKeyboardCount];
    if (queued >= buffer_size(m)) return;  // a full buffer drops the key, as the stock KERNAL does
    m.write_byte_no_io(uint16_t(kKeyboardBuffer + queued), *code == '\n' ? uint8_t('\r') : *code);
    m.write_byte_no_io(kKeyboardCount, uint8_t(queued + 1));
}

namespace {

bool run_stop_held(Memory& m) { return m.cia1 != nullptr && pressed(soft_keyboard_matrix(m), kRunStop); }

}  // namespace

void SoftKernalRuntime::poll_basic_input(Cpu& cpu, Memory& m, Loader* loader) {
    if (m.rom_profile != rom_profiles::SoftKernal || cpu.PC != kIdle) return;

    // A routine that SYS entered from direct mode is back: its READY comes
    // before anything typed meanwhile (the idle trap usually sees it first).
    if (!runtime_state(m).program_running) {
        if (sk::take_direct_sys_return(m, cpu)) sk::write_ready_prompt(m);
        sk::drop_direct_sys_left_early(m, cpu);
    }

    {
        // At READY, or at a program's INPUT, with nothing typed or about to
        // be, the machine waits for keys.
        const auto& s = runtime_state(m);
        const bool at_ready = !s.program_running && !s.direct_running && s.pending_direct_command.empty();
        const bool nothing_typed =
            m.ram()[kKeyboardCount] == 0 && (loader == nullptr || loader->pending_typed_text() == 0);
        if ((at_ready || s.awaiting_input) && nothing_typed) ++keyboard_wait_count(m);
    }

    if (loader != nullptr) loader->service_keyboard_text_queue();
    service_pending_direct_command(m);

    {
        const auto& s = runtime_state(m);
        if (s.program_running && !s.awaiting_input) {
            if (run_stop_held(m)) {
                sk::request_basic_break(m);
            } else {
                sk::run_basic_program(m, &cpu, loader, std::nullopt, true);
            }
        }
    }
    // A typed line that loops, or whose subroutine or SYS routine is back,
    // goes on a portion per frame.
    if (cpu.PC == kIdle && sk::direct_line_waiting(m)) {
        if (run_stop_held(m)) {
            sk::break_direct_line(m);
        } else {
            sk::continue_direct_line(m, &cpu, loader);
        }
    }

    const uint8_t queued = m.ram()[kKeyboardCount];
    if (queued >= 1 && queued <= kMaxBuffer) {
        std::string text;
        for (uint8_t i = 0; i < queued; ++i) {
            const uint8_t c = m.ram()[kKeyboardBuffer + i];
            text += c == '\r' ? '\n' : char(c);
        }
        m.write_byte_no_io(kKeyboardCount, 0);
        sk::append_basic_input_text(&cpu, m, loader, text);
        if (loader != nullptr && cpu.PC == kIdle) loader->service_keyboard_text_queue();
        return;
    }
    if (queued > kMaxBuffer) {
        m.write_byte_no_io(kKeyboardCount, 0);
        return;
    }

    if (m.cia1 != nullptr) {
        const auto matrix = soft_keyboard_matrix(m);
        const uint64_t pattern = soft_keyboard_signature(matrix);
        uint64_t& last = poll_matrix_last_signature(m);
        if (pattern == 0) {
            last = 0;
            runtime_state(m).key_repeat_count = 0;
            // Keys pressed while the interrupt does not scan are the poll's.
            scan_keyboard_last_signature(m) = 0;
        } else if (pattern == scan_keyboard_last_signature(m)) {
            // The interrupt scan serves this key (and its repeats).
            last = pattern;
        } else if (repeat_lets_through(pattern, last, runtime_state(m).key_repeat_count)) {
            if (charset_switch_held(matrix)) {
                toggle_charset(m);
            } else if (const auto code = decode_key(matrix)) {
                sk::append_basic_input_text(&cpu, m, loader, std::string(1, char(*code)));
            }
        }
    }
    // No blink step here: the interrupt's work counts the cursor's phase in
    // jiffies, as the stock KERNAL does, and a second count would halve it.
}
