/*
 * Saves and restores the BASIC runtime's state for one machine as a versioned, little-endian byte
 * payload. A single template, runtime_fields, lists every field once and runs with either a
 * Writer, which appends bytes, or a Reader, which consumes them and records failure in ok. The
 * field overloads pick an encoding per type and recurse through optionals, vectors, pairs and
 * maps. Saving writes the version, then the state together with extras gathered from the runner,
 * SYS tracking and keyboard scanning. Loading decodes into a staged state, refuses short, overlong
 * or inconsistent payloads, clamps cursor positions, and only then replaces the live state and
 * hands the extras back.
 */
#include "core/softkernal/soft_runtime_snapshot.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_statement_flow.h"
#include "core/softkernal/basic/basic_statement_memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"
#include "core/common/snapshot_bytes.h"

namespace {

// Version 2 adds where the program's lines lie in RAM: the current, jump
// and CONT lines' and each frame's. A version 1 state loads with them
// unknown, its lines found by their numbers.
constexpr uint16_t kPayloadVersion = 2;
// Oldest payload accepted: a load refuses any version below this or above kPayloadVersion.
constexpr uint16_t kFirstPayloadVersion = 1;
// Used only to clamp the input position on load, to rows 0..24 and columns 0..39.
constexpr int32_t kScreenRows = 25;
constexpr int32_t kScreenColumns = 40;
// The output cursor may stand past the screen: at column 40 after a full
// row in a state saved before the cursor moved on at once, or wherever PLOT
// put it from its byte registers. The editor brings it back on screen itself.
constexpr int32_t kCursorPlaceLimit = 255;
// Bits of RuntimeExtras::sys_pending: ORed together on save and tested one by one on load.
constexpr uint8_t kDirectSysPending = 0x01;
constexpr uint8_t kSysRegistersPending = 0x02;

// What the runtime keeps beside SoftRuntimeState, per machine.
struct RuntimeExtras {
    // For-stack depths kept per GOSUB, copied out of the BASIC runner on save and put back into it
    // on load.
    std::vector<size_t> for_depths_at_gosub;
    // Bit 0: a direct-mode SYS has not returned; bit 1: a SYS routine's
    // registers are still to be kept. Older states hold 0 or 1 here.
    uint8_t sys_pending = 0;
    // Last signatures held by the keyboard scan and the matrix poll, copied out and back
    // unchanged.
    uint64_t scan_signature = 0;
    uint64_t poll_signature = 0;
    // The byte where quote mode stood before it moved to $D4, which the
    // saved RAM carries: written as 0, read and dropped, so states keep
    // their layout both ways.
    bool former_quote_mode = false;
};

// Encoder: appends to the caller's vector and never fails, so ok stays true; its version is the
// current one, so address fields are always written.
class Writer {
public:
    static constexpr bool kReading = false;
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    bool ok = true;
    uint16_t version = kPayloadVersion;

    // Writes exactly sizeof(T) bytes, low byte first: uint16_t 0x1234 gives 34 12, and int32_t -1
    // gives FF FF FF FF, because the sign-extended 64 bits are cut to T's width.
    template <typename T>
    void integer(T& v) {
        const uint64_t bits = uint64_t(v);
        for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(uint8_t(bits >> (8 * i)));
    }
    void boolean(bool& v) { out_.push_back(v ? 1 : 0); }
    // The double's raw bit pattern as 8 bytes, so the value comes back bit for bit.
    void real(double& v) {
        uint64_t bits = std::bit_cast<uint64_t>(v);
        integer(bits);
    }
    // A 32-bit length, then the raw characters with no terminator.
    void text(std::string& v) {
        uint32_t length = uint32_t(v.size());
        integer(length);
        out_.insert(out_.end(), v.begin(), v.end());
    }
    // Writes the element count as 32 bits; the size hint only matters when reading.
    bool count(size_t& n, size_t) {
        uint32_t c = uint32_t(n);
        integer(c);
        return true;
    }

private:
    std::vector<uint8_t>& out_;
};

// Decoder over its own copy of the byte cursor. After the first failure every later read is
// skipped and leaves its field as it was.
class Reader {
public:
    static constexpr bool kReading = true;
    // Reads on from where `in` stands.
    explicit Reader(const snapshot_bytes::ByteReader& in, uint16_t payload_version)
        : version(payload_version), in_(in) {}
    bool ok = true;
    uint16_t version;

    template <typename T>
    void integer(T& v) {
        // Checked before any byte is taken, so a value is never half read.
        if (!ok || in_.left() < sizeof(T)) {
            ok = false;
            return;
        }
        uint64_t bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            uint8_t b = 0;
            in_.u8(b);
            bits |= uint64_t(b) << (8 * i);
        }
        // Casting back to T's width restores signed values: FF FF FF FF read into int32_t gives
        // -1.
        v = T(bits);
    }
    void boolean(bool& v) {
        uint8_t b = 0;
        integer(b);
        v = b != 0;
    }
    void real(double& v) {
        uint64_t bits = 0;
        integer(bits);
        v = std::bit_cast<double>(bits);
    }
    void text(std::string& v) {
        uint32_t length = 0;
        integer(length);
        if (ok && !in_.text(length, v)) ok = false;
    }
    // A count from the payload: every element takes at least `min_bytes`,
    // so a count the payload cannot hold is refused before anything grows.
    bool count(size_t& n, size_t min_bytes) {
        uint32_t c = 0;
        integer(c);
        // The product is taken in 64 bits so it cannot wrap: a count of 1,000,000 at 2 bytes each
        // against 100 bytes left fails here before any container is sized.
        if (!ok || uint64_t(c) * min_bytes > in_.left()) {
            ok = false;
            return false;
        }
        n = c;
        return true;
    }
    // Lets the loader refuse payloads with bytes left over after the last field.
    bool at_end() const { return in_.left() == 0; }

private:
    snapshot_bytes::ByteReader in_;
};

// bool is excluded here so it goes through boolean as one byte.
template <typename Io, typename T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
void field(Io& io, T& v) {
    io.integer(v);
}
template <typename Io>
void field(Io& io, bool& v) {
    io.boolean(v);
}
template <typename Io>
void field(Io& io, double& v) {
    io.real(v);
}
template <typename Io>
void field(Io& io, std::string& v) {
    io.text(v);
}

// Declared ahead so the pair and struct overloads can call them: ordinary lookup at a template's
// definition does not see later templates, and lookup by argument type only searches std for std
// containers.
template <typename Io, typename T>
void field(Io& io, std::optional<T>& v);
template <typename Io, typename T>
void field(Io& io, std::vector<T>& v);
template <typename Io, typename K, typename V>
void field(Io& io, std::map<K, V>& m);
template <typename Io, typename K, typename V>
void field(Io& io, std::unordered_map<K, V>& m);

template <typename Io, typename A, typename B>
void field(Io& io, std::pair<A, B>& p) {
    field(io, p.first);
    field(io, p.second);
}
// A line's address, in the payloads that have it.
template <typename Io>
void address_field(Io& io, uint16_t& address) {
    // Version 1 payloads carry no address, so the field keeps the value of the freshly constructed
    // state.
    if (io.version >= 2) field(io, address);
}
// The order of fields in each struct is part of the format; reordering them breaks states already
// saved.
template <typename Io>
void field(Io& io, SoftGosubFrame& f) {
    field(io, f.line);
    field(io, f.statement);
    field(io, f.typed_line);
    address_field(io, f.address);
}
template <typename Io>
void field(Io& io, SoftForLoop& f) {
    field(io, f.variable);
    field(io, f.limit);
    field(io, f.step);
    field(io, f.line);
    field(io, f.statement);
    field(io, f.typed_line);
    address_field(io, f.address);
}
template <typename Io>
void field(Io& io, SoftProcFrame& f) {
    field(io, f.name);
    field(io, f.line);
    field(io, f.statement);
    field(io, f.typed_line);
    address_field(io, f.address);
}
template <typename Io>
void field(Io& io, SoftArray& a) {
    field(io, a.name);
    field(io, a.bounds);
    field(io, a.is_string);
    field(io, a.numbers);
    field(io, a.strings);
}
template <typename Io>
void field(Io& io, SoftUserFunction& f) {
    field(io, f.name);
    field(io, f.parameter);
    field(io, f.body);
}
template <typename Io>
void field(Io& io, SoftOpenFile& f) {
    field(io, f.device);
    field(io, f.secondary_address);
    field(io, f.open);
    field(io, f.host_channel);
    field(io, f.read_data);
    field(io, f.read_position);
    field(io, f.write_data);
}

// A presence byte, then the value if there is one; on read an empty optional is first given a
// default value to read into.
template <typename Io, typename T>
void field(Io& io, std::optional<T>& v) {
    bool present = v.has_value();
    field(io, present);
    if (!present) {
        v.reset();
        return;
    }
    if (!v) v.emplace();
    field(io, *v);
}

// Every element takes at least one byte, hence the minimum of 1. On read the vector is resized to
// n defaults and filled in place, stopping at the first failure.
template <typename Io, typename T>
void field(Io& io, std::vector<T>& v) {
    size_t n = v.size();
    if (!io.count(n, 1)) return;
    if constexpr (Io::kReading) v.assign(n, T{});
    for (T& item : v) {
        field(io, item);
        if (!io.ok) return;
    }
}

// Maps go out in key order, so the same runtime always gives the same bytes.
template <typename Io, typename Map>
void map_field(Io& io, Map& m) {
    using Key = typename Map::key_type;
    using Value = typename Map::mapped_type;
    size_t n = m.size();
    // A key and a value each take at least one byte, so an entry takes at least 2.
    if (!io.count(n, 2)) return;
    if constexpr (Io::kReading) {
        m.clear();
        for (size_t i = 0; i < n && io.ok; ++i) {
            Key key{};
            Value value{};
            field(io, key);
            field(io, value);
            // A key repeated in the payload keeps its last value.
            if (io.ok) m[std::move(key)] = std::move(value);
        }
    } else {
        // Keys are sorted before writing because unordered_map iteration order is unspecified.
        // m[key] inserts nothing, since every key came from m.
        std::vector<Key> keys;
        for (const auto& entry : m) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        for (Key key : keys) {
            field(io, key);
            field(io, m[key]);
        }
    }
}
template <typename Io, typename K, typename V>
void field(Io& io, std::map<K, V>& m) {
    map_field(io, m);
}
template <typename Io, typename K, typename V>
void field(Io& io, std::unordered_map<K, V>& m) {
    map_field(io, m);
}

// One field list for both directions. A field added to SoftRuntimeState
// belongs here too.
template <typename Io>
void runtime_fields(Io& io, SoftRuntimeState& s, RuntimeExtras& x) {
    // The payload is these fields in exactly this order. Fields that only newer versions have go
    // at the end behind a version test, as the three address fields do.
    field(io, s.program_lines);
    field(io, s.line_addresses);
    field(io, s.numeric_variables);
    field(io, s.string_variables);
    field(io, s.open_files);
    field(io, s.pending_direct_command);
    field(io, s.input_file);
    field(io, s.output_file);
    field(io, s.input_redirected);
    field(io, s.output_redirected);
    field(io, s.program_running);
    field(io, s.stop_requested);
    field(io, s.rerun_after_end);
    field(io, s.user_irq_active);
    field(io, s.user_irq_stack);
    field(io, s.jiffy_cycles);
    field(io, s.jump_line);
    field(io, s.current_line);
    field(io, s.cont_line);
    field(io, s.cont_statement);
    field(io, s.for_stack);
    field(io, s.gosub_stack);
    field(io, s.repeat_stack);
    field(io, s.do_stack);
    field(io, s.loop_stack);
    field(io, s.proc_labels);
    field(io, s.proc_stack);
    field(io, s.resume_statement);
    field(io, s.resume_valid);
    field(io, s.statement_index);
    field(io, s.direct_statements);
    field(io, s.direct_next);
    field(io, s.direct_line_id);
    field(io, s.direct_running);
    field(io, s.direct_ready_wanted);
    field(io, s.data_items);
    field(io, s.data_index);
    field(io, s.rnd_seed);
    field(io, s.cursor_row);
    field(io, s.cursor_column);
    field(io, s.input_row);
    field(io, s.input_column);
    field(io, s.cursor_drawn);
    field(io, s.awaiting_input);
    field(io, s.input_targets);
    field(io, s.input_prompt);
    // Kept in its slot so the layout of older states still lines up.
    field(io, x.former_quote_mode);
    field(io, s.arrays);
    field(io, s.user_functions);
    field(io, s.default_device);
    field(io, s.dos_wedge);
    field(io, s.patch_multiply_bug);
    field(io, s.fix_basic_quirks);
    field(io, s.host_speed);
    field(io, s.classic_colours);
    field(io, s.simons_basic_at_start);
    field(io, s.simons_basic);
    field(io, s.draw_rotation);
    field(io, s.draw_scale);
    field(io, s.on_error_line);
    field(io, s.else_pending);
    field(io, s.key_repeat_count);
    field(io, s.ready_shown);
    field(io, x.for_depths_at_gosub);
    field(io, x.sys_pending);
    field(io, x.scan_signature);
    field(io, x.poll_signature);
    address_field(io, s.jump_address);
    address_field(io, s.current_address);
    address_field(io, s.cont_address);
}

// Arrays are indexed through their bounds: the element store must match them.
bool arrays_consistent(const SoftRuntimeState& s) {
    for (const auto& [key, array] : s.arrays) {
        uint64_t elements = 1;
        for (const int32_t bound : array.bounds) {
            if (bound < 0) return false;
            elements *= uint64_t(bound) + 1;
            // Comparing the running product with the total stored ends the loop before it could
            // overflow on large bounds.
            if (elements > array.numbers.size() + array.strings.size()) return false;
        }
        const size_t stored = array.is_string ? array.strings.size() : array.numbers.size();
        const size_t other = array.is_string ? array.numbers.size() : array.strings.size();
        if (array.bounds.empty() || elements != stored || other != 0) return false;
    }
    return true;
}

}  // namespace

// Clears out, writes the version as u16, then every field; the result is the Writer's ok, which
// stays true.
bool save_soft_runtime_snapshot(Memory& memory, std::vector<uint8_t>& out) {
    out.clear();
    snapshot_bytes::put_u16(out, kPayloadVersion);
    SoftRuntimeState& state = runtime_state(memory);
    RuntimeExtras extras;
    extras.for_depths_at_gosub = vantrel::softkernal::basic_for_depths_at_gosub(memory);
    extras.sys_pending = uint8_t((vantrel::softkernal::direct_sys_outstanding(memory) ? kDirectSysPending : 0) |
                                 (vantrel::softkernal::sys_registers_outstanding(memory) ? kSysRegistersPending : 0));
    extras.scan_signature = scan_keyboard_last_signature(memory);
    extras.poll_signature = poll_matrix_last_signature(memory);
    Writer writer(out);
    runtime_fields(writer, state, extras);
    return writer.ok;
}

// All or nothing: every check runs on the staged copy, and the live state and extras change only
// after they all pass.
bool load_soft_runtime_snapshot(Memory& memory, const std::vector<uint8_t>& payload) {
    snapshot_bytes::ByteReader head(payload);
    uint16_t version = 0;
    if (!head.u16(version) || version < kFirstPayloadVersion || version > kPayloadVersion) return false;
    Reader reader(head, version);
    SoftRuntimeState staged;
    RuntimeExtras extras;
    runtime_fields(reader, staged, extras);
    if (!reader.ok || !reader.at_end() || !arrays_consistent(staged)) return false;
    // The output cursor may stand anywhere up to 255, while the input position must lie on the
    // screen.
    staged.cursor_row = std::clamp(staged.cursor_row, 0, kCursorPlaceLimit);
    staged.input_row = std::clamp(staged.input_row, 0, kScreenRows - 1);
    staged.cursor_column = std::clamp(staged.cursor_column, 0, kCursorPlaceLimit);
    staged.input_column = std::clamp(staged.input_column, 0, kScreenColumns - 1);

    runtime_state(memory) = std::move(staged);
    SoftScreenEditor::count_saved_column_in_line(memory);
    // The decoded program is rebuilt from the restored RAM.
    vantrel::softkernal::release_basic_runner_state(memory);
    vantrel::softkernal::basic_for_depths_at_gosub(memory) = std::move(extras.for_depths_at_gosub);
    // Any SYS expectation the running machine has is dropped first, so only the bits from the
    // payload re-arm one.
    vantrel::softkernal::forget_direct_sys(memory);
    if (extras.sys_pending & kDirectSysPending) vantrel::softkernal::expect_direct_sys_return(memory);
    if (extras.sys_pending & kSysRegistersPending) vantrel::softkernal::expect_sys_registers(memory);
    scan_keyboard_last_signature(memory) = extras.scan_signature;
    poll_matrix_last_signature(memory) = extras.poll_signature;
    return true;
}
