#include "core/softkernal/soft_keyboard.h"

#include <bit>
#include <iterator>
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
constexpr uint16_t kCurrentKey = 0x00CB;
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
constexpr uint8_t kLineFeed = 0x0A;  // CTRL J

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

// PETSCII by matrix byte and bit, one table for each decode the stock KERNAL
// picks by $028D (its tables at $EB81, $EBC2, $EC03 and $EC78); 0 for keys
// without a character.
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
// SHIFT: the upper sign of a key, the right-hand graphic of a letter and of
// + - @ * pound and the up arrow (pi), shifted space, and $83 on RUN/STOP.
constexpr uint8_t kShiftedMap[8][8] = {
    {0x94, 0x8D, 0x9D, 0x8C, 0x89, 0x8A, 0x8B, 0x91},
    {0x23, 0xD7, 0xC1, 0x24, 0xDA, 0xD3, 0xC5, 0x00},
    {0x25, 0xD2, 0xC4, 0x26, 0xC3, 0xC6, 0xD4, 0xD8},
    {0x27, 0xD9, 0xC7, 0x28, 0xC2, 0xC8, 0xD5, 0xD6},
    {0x29, 0xC9, 0xCA, 0x30, 0xCD, 0xCB, 0xCF, 0xCE},
    {0xDB, 0xD0, 0xCC, 0xDD, 0x3E, 0x5B, 0xBA, 0x3C},
    {0xA9, 0xC0, 0x5D, 0x93, 0x00, 0x3D, 0xDE, 0x3F},
    {0x21, 0x5F, 0x00, 0x22, 0xA0, 0x00, 0xD1, 0x83},
};
// C=: the left-hand graphics, and the second eight colours on 1-8.
constexpr uint8_t kCommodoreMap[8][8] = {
    {0x94, 0x8D, 0x9D, 0x8C, 0x89, 0x8A, 0x8B, 0x91},
    {0x96, 0xB3, 0xB0, 0x97, 0xAD, 0xAE, 0xB1, 0x00},
    {0x98, 0xB2, 0xAC, 0x99, 0xBC, 0xBB, 0xA3, 0xBD},
    {0x9A, 0xB7, 0xA5, 0x9B, 0xBF, 0xB4, 0xB8, 0xBE},
    {0x29, 0xA2, 0xB5, 0x30, 0xA7, 0xA1, 0xB9, 0xAA},
    {0xA6, 0xAF, 0xB6, 0xDC, 0x3E, 0x5B, 0xA4, 0x3C},
    {0xA8, 0xDF, 0x5D, 0x93, 0x00, 0x3D, 0xDE, 0x3F},
    {0x81, 0x5F, 0x00, 0x95, 0xA0, 0x00, 0xAB, 0x83},
};
// CTRL: a letter's control code 1-26, the first eight colours on 1-8, RVS
// ON and OFF on 9 and 0.
constexpr uint8_t kControlMap[8][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x1C, 0x17, 0x01, 0x9F, 0x1A, 0x13, 0x05, 0x00},
    {0x9C, 0x12, 0x04, 0x1E, 0x03, 0x06, 0x14, 0x18},
    {0x1F, 0x19, 0x07, 0x9E, 0x02, 0x08, 0x15, 0x16},
    {0x12, 0x09, 0x0A, 0x92, 0x0D, 0x0B, 0x0F, 0x0E},
    {0x00, 0x10, 0x0C, 0x00, 0x00, 0x1B, 0x00, 0x00},
    {0x1C, 0x00, 0x1D, 0x00, 0x00, 0x1F, 0x1E, 0x00},
    {0x90, 0x06, 0x00, 0x05, 0x00, 0x00, 0x11, 0x00},
};

// $028D's bits.
constexpr uint8_t kShiftBit = 0x01;
constexpr uint8_t kCommodoreBit = 0x02;
constexpr uint8_t kControlBit = 0x04;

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

constexpr uint64_t pattern_bit(MatrixKey key) { return uint64_t(1) << (8 * key.byte + key.bit); }
constexpr uint64_t kShiftKeys = pattern_bit(kLeftShift) | pattern_bit(kRightShift);
constexpr uint64_t kModifierKeys = kShiftKeys | pattern_bit(kCtrl) | pattern_bit(kCommodore);

// The keys of a pressed pattern as the stock scan sees them: the matrix code
// of the last pressed key in scan order with the modifiers aside ($CB, $40
// for none; RUN/STOP is a key), and the modifiers as $028D holds them.
struct Keys {
    uint8_t code = kNoKey;
    uint8_t modifiers = 0;
};

Keys keys_of(uint64_t pattern) {
    Keys keys;
    if (const uint64_t plain = pattern & ~kModifierKeys; plain != 0) keys.code = uint8_t(63 - std::countl_zero(plain));
    if ((pattern & kShiftKeys) != 0) keys.modifiers |= kShiftBit;
    if ((pattern & pattern_bit(kCommodore)) != 0) keys.modifiers |= kCommodoreBit;
    if ((pattern & pattern_bit(kCtrl)) != 0) keys.modifiers |= kControlBit;
    return keys;
}

// The character the key types with its modifiers: CTRL wins; SHIFT with C=
// switches the character set and leaves the key unshifted.
uint8_t character_of(Keys keys) {
    if (keys.code == kNoKey) return 0;
    const auto& map = (keys.modifiers & kControlBit) != 0     ? kControlMap
                      : keys.modifiers == kCommodoreBit       ? kCommodoreMap
                      : keys.modifiers == kShiftBit           ? kShiftedMap
                                                              : kUnshiftedMap;
    return map[keys.code / 8][keys.code % 8];
}

// SHIFT with C=, or CTRL with RUN/STOP, switch between the two character sets.
bool charset_switch_held(uint64_t pattern) {
    const Keys keys = keys_of(pattern);
    return keys.modifiers == (kShiftBit | kCommodoreBit) ||
           ((keys.modifiers & kControlBit) != 0 && (pattern & pattern_bit(kRunStop)) != 0);
}

void toggle_charset(Memory& m) {
    if ((m.ram()[kCharsetLock] & kCharsetLocked) != 0) return;
    m.write_byte(kVicMemoryPointers, uint8_t(m.read_byte(kVicMemoryPointers) ^ kCharsetBit));
}

// What one look at the keys does against the last one. A key is new when its
// matrix code differs from the last one's, as the stock scan compares $CB with
// $C5: a change of SHIFT, C= or CTRL alone types nothing. A new key types at
// once, the same key held on its 25th sighting and every 4th after.
struct KeyStep {
    Keys keys;
    bool switch_charset = false;  // the switch combination just went down
    bool types = false;
    bool repeat = false;
};

KeyStep next_key_step(uint64_t pattern, uint64_t& last, uint32_t& count) {
    KeyStep step;
    step.keys = keys_of(pattern);
    step.switch_charset = charset_switch_held(pattern) && !charset_switch_held(last);
    const uint8_t last_code = keys_of(last).code;
    last = pattern;
    if (step.keys.code == kNoKey) {
        count = 0;
    } else if (step.keys.code != last_code) {
        count = 0;
        step.types = true;
    } else {
        const uint32_t before = count++;
        step.types = step.repeat = count >= kRepeatDelay && before % kRepeatSpacing == 0;
    }
    return step;
}

}  // namespace

uint8_t soft_keyboard_buffer_size(Memory& m) {
    const uint8_t size = m.ram()[kBufferSize];
    return size >= 1 && size <= kMaxBuffer ? size : kMaxBuffer;
}

namespace {

// Matrix byte k alone, as a scan that selects only column k reads it.
uint8_t matrix_column(Memory& m, int k) {
    const Cia1* cia = m.cia1;
    if (cia == nullptr) return 0xFF;
    const vantrel::IInputSource* source = cia->input_source != nullptr ? cia->input_source : m.input_source;
    const uint8_t stand_in = cia->keyboard_matrix[size_t(k)];
    return source != nullptr ? uint8_t(stand_in & source->get_keyboard_matrix(k)) : stand_in;
}

}  // namespace

std::array<uint8_t, 8> soft_keyboard_matrix(Memory& m) {
    std::array<uint8_t, 8> matrix;
    for (int k = 0; k < 8; ++k) matrix[size_t(k)] = matrix_column(m, k);
    return matrix;
}

uint64_t soft_keyboard_signature(const std::array<uint8_t, 8>& matrix) {
    uint64_t signature = 0;
    for (int k = 0; k < 8; ++k) signature |= uint64_t(uint8_t(~matrix[size_t(k)])) << (8 * k);
    return signature;
}

std::optional<uint8_t> decode_single_matrix_key(Memory& m) {
    const uint8_t code = character_of(keys_of(soft_keyboard_signature(soft_keyboard_matrix(m))));
    if (code == 0) return std::nullopt;
    return code;
}

void scan_keyboard_matrix_and_populate_buffer(Memory& m) {
    if (m.cia1 == nullptr) return;
    polls_since_keyboard_scan(m) = 0;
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
    const KeyStep step = next_key_step(pattern, scan_keyboard_last_signature(m), runtime_state(m).key_repeat_count);
    m.write_byte_no_io(kShiftFlags, step.keys.modifiers);
    m.write_byte_no_io(kCurrentKey, step.keys.code);
    m.write_byte_no_io(kLastKey, step.keys.code);

    if (step.switch_charset) {
        toggle_charset(m);
        return;
    }
    if (!step.types) return;
    const uint8_t code = character_of(step.keys);
    if (code == 0) return;
    if (step.repeat) {
        const uint8_t mode = ram[kRepeatMode];
        if (mode == 0x40) return;
        if (mode == 0x00 && !repeats_by_default(code)) return;
    }
    const uint8_t queued = ram[kKeyboardCount];
    if (queued >= soft_keyboard_buffer_size(m)) return;  // a full buffer drops the key, as the stock KERNAL does
    m.write_byte_no_io(uint16_t(kKeyboardBuffer + queued), code);
    m.write_byte_no_io(kKeyboardCount, uint8_t(queued + 1));
}

bool soft_stop_key_down(Memory& m) {
    return m.cia1 != nullptr && matrix_column(m, kRunStop.byte) == uint8_t(~(1u << kRunStop.bit));
}

void type_load_and_run(Memory& m) {
    static constexpr uint8_t kLoadRun[] = {'L', 'O', 'A', 'D', '\r', 'R', 'U', 'N', '\r'};
    for (size_t i = 0; i < std::size(kLoadRun); ++i) m.write_byte_no_io(uint16_t(kKeyboardBuffer + i), kLoadRun[i]);
    m.write_byte_no_io(kKeyboardCount, uint8_t(std::size(kLoadRun)));
}

namespace {

// Reads RUN/STOP's column alone, as the stock STOP check does: the other
// keys stay unread for the scan that takes them.
bool run_stop_held(Memory& m) {
    return m.cia1 != nullptr && (matrix_column(m, kRunStop.byte) & (1u << kRunStop.bit)) == 0;
}

}  // namespace

void SoftKernalRuntime::poll_basic_input(Cpu& cpu, Memory& m, Loader* loader) {
    if (m.rom_profile != rom_profiles::SoftKernal || cpu.PC != kIdle) return;

    // A routine that SYS entered is back: its registers are kept, and
    // from direct mode its READY comes before anything typed meanwhile (the
    // idle trap usually sees it first).
    sk::take_sys_registers(m, cpu);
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
            if (c == kLineFeed) continue;  // the line input's RETURN; the stock editor has nothing for it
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
        uint64_t& last = poll_matrix_last_signature(m);
        uint64_t& scanned = scan_keyboard_last_signature(m);
        // The interrupt scanned during the last two frames: the keys are its
        // alone, however slow its timer, and the poll leaves the matrix
        // unread. Otherwise the poll takes them, and the scan, should it come
        // back, finds them already seen.
        uint32_t& polls = polls_since_keyboard_scan(m);
        const bool interrupt_scans = polls < 2;
        if (polls != UINT32_MAX) ++polls;
        if (interrupt_scans) {
            last = scanned;
        } else {
            const uint64_t pattern = soft_keyboard_signature(soft_keyboard_matrix(m));
            scanned = pattern;
            if (pattern == 0) {
                last = 0;
                runtime_state(m).key_repeat_count = 0;
            } else {
                const KeyStep step = next_key_step(pattern, last, runtime_state(m).key_repeat_count);
                if (step.switch_charset) {
                    toggle_charset(m);
                } else if (const uint8_t typed = step.types ? character_of(step.keys) : 0;
                           typed != 0 && typed != kLineFeed) {
                    sk::append_basic_input_text(&cpu, m, loader, std::string(1, char(typed)));
                }
            }
        }
    }
    // No blink step here: the interrupt's work counts the cursor's phase in
    // jiffies, as the stock KERNAL does, and a second count would halve it.
}
