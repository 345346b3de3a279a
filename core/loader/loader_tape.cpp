// Tapes: TAP files, the software decoder of the KERNAL's tape format, and the
// autostart that presses the datasette's keys while the KERNAL loads.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/drive/datasette.h"
#include "core/common/image_file_io.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"

namespace {

// TAP file header.
constexpr char kTapSignature[12] = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'};
constexpr size_t kTapHeaderSize = 20;
constexpr uint8_t kTapPlatformC64 = 0;
// A non-zero data byte counts pulses in units of 8 cycles.
constexpr uint32_t kTapCycleUnit = 8;
// Read in steps so that a file cut short costs no more than what it holds.
constexpr size_t kTapReadChunk = size_t(1) << 20;

// Pulse classes of the KERNAL's tape format, in machine cycles.
constexpr uint32_t kShortMax = 451;
constexpr uint32_t kMediumMax = 603;

// Block layout: nine countdown bytes, then the block; the header is 192 bytes.
constexpr uint8_t kCountdownFirst = 0x89;
constexpr int kCountdownLength = 9;
constexpr size_t kHeaderBlockSize = 192;
constexpr uint8_t kHeaderRelocatable = 1;
constexpr uint8_t kHeaderAbsolute = 3;
// A block this short followed by this much tape is a turbo loader's bootstrap:
// only the real tape routines can read what follows it.
constexpr size_t kBootstrapBlockMax = 4095;
constexpr size_t kBootstrapTrailingPulses = 20001;

constexpr uint16_t kBasicStart = 0x0801;
constexpr uint16_t kTxtTab = 0x002B;
constexpr uint16_t kVarTab = 0x002D;
constexpr uint16_t kAryTab = 0x002F;
constexpr uint16_t kStrEnd = 0x0031;
constexpr uint16_t kLoadEnd = 0x00AE;
constexpr uint16_t kLoadStart = 0x00C1;
constexpr uint16_t kKernalStatus = 0x0090;
constexpr uint8_t kStatusEndOfFile = 0x40;
constexpr uint16_t kCursorColumn = 0x00D3;
constexpr uint16_t kCursorRow = 0x00D6;

constexpr const char* kJiffyTapeText =
    "Tape autoload is not supported by current KERNAL ROM. Use stock KERNAL or convert TAP to PRG/T64.";
constexpr const char* kLoadTapeCommand = "LOAD\"\",1\n";
constexpr const char* kBlankTapeLabel = "BLANK";

// Autostart.
constexpr int kPhaseIdle = 0;
constexpr int kPhaseWaitPrompt = 1;
constexpr int kPhasePlaying = 2;
constexpr int kStableReadyFrames = 30;
constexpr uint8_t kD018 = 0x18;
constexpr int kScreenColumns = 40;
constexpr int kScreenRows = 25;

enum class PulseClass : uint8_t { Short, Medium, Long };

PulseClass classify(uint32_t cycles) {
    if (cycles <= kShortMax) return PulseClass::Short;
    if (cycles <= kMediumMax) return PulseClass::Medium;
    return PulseClass::Long;
}

// ---------------------------------------------------------------------------
// TAP files

struct TapHeader {
    uint8_t version = 0;
    uint8_t platform = 0;
    uint32_t data_size = 0;
};

bool supported_layout(const TapHeader& h) { return h.version <= 1 && h.platform == kTapPlatformC64; }

// Opens the file on the loader's stream and reads the header; the signature
// must match. The stream stands at the pulse data. Only a regular file of a
// tape's size is opened; `why` says what refused one.
bool open_tap(std::ifstream& file, const std::string& path, TapHeader& header, uint64_t& data_available,
              std::string& why) {
    file.close();
    file.clear();
    why = image_file_io::refusal(path, Loader::kMaxTapFileBytes, "tape image");
    if (!why.empty()) return false;
    file.open(path, std::ios::binary);
    if (!file) return false;
    std::array<uint8_t, kTapHeaderSize> h{};
    file.read(reinterpret_cast<char*>(h.data()), std::streamsize(h.size()));
    if (size_t(file.gcount()) != h.size() || std::memcmp(h.data(), kTapSignature, sizeof kTapSignature) != 0) {
        why = "bad TAP signature";
        return false;
    }
    header.version = h[12];
    header.platform = h[13];
    header.data_size = uint32_t(h[16]) | uint32_t(h[17]) << 8 | uint32_t(h[18]) << 16 | uint32_t(h[19]) << 24;

    data_available = std::numeric_limits<uint64_t>::max();
    const std::istream::pos_type here = file.tellg();
    file.seekg(0, std::ios::end);
    const std::istream::pos_type end = file.tellg();
    file.clear();
    file.seekg(here);
    if (here != std::istream::pos_type(-1) && end != std::istream::pos_type(-1) && end >= here) {
        data_available = uint64_t(end - here);
    }
    return bool(file);
}

// Pulse data to pulse list. Version 0 skips a zero byte; version 1 reads the
// three bytes after it as a cycle count, and a zero byte without three bytes
// after it ends the data.
void convert_tap_data(const std::vector<uint8_t>& data, uint8_t version, std::vector<uint32_t>& pulses) {
    // At most a pulse per byte: written in place, then cut to the count.
    pulses.resize(data.size());
    size_t count = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const uint8_t b = data[i];
        if (b != 0) {
            pulses[count++] = b * kTapCycleUnit;
            continue;
        }
        if (version == 0) continue;
        if (data.size() - i - 1 < 3) break;
        const uint32_t cycles = uint32_t(data[i + 1]) | uint32_t(data[i + 2]) << 8 | uint32_t(data[i + 3]) << 16;
        i += 3;
        if (cycles != 0) pulses[count++] = cycles;
    }
    pulses.resize(count);
}

// Reads the announced pulse data and closes the file. A size beyond the end
// of the file is refused before anything is allocated for it.
bool read_tap_pulses(std::ifstream& file, const TapHeader& header, uint64_t data_available,
                     Loader::TapPulseStream& stream) {
    std::vector<uint8_t> data;
    bool ok = header.data_size <= data_available;
    while (ok && data.size() < header.data_size) {
        const size_t n = std::min<size_t>(kTapReadChunk, header.data_size - data.size());
        const size_t at = data.size();
        data.resize(at + n);
        file.read(reinterpret_cast<char*>(data.data() + at), std::streamsize(n));
        ok = size_t(file.gcount()) == n;
    }
    file.close();
    if (!ok) return false;
    stream.version = header.version;
    convert_tap_data(data, header.version, stream.pulses);
    return true;
}

// ---------------------------------------------------------------------------
// Decoder

constexpr uint32_t kNoMarker = std::numeric_limits<uint32_t>::max();

enum class ReadResult { Byte, EndOfData, Failed };

// Reads bytes of the KERNAL's tape encoding by index. A byte is a marker pair
// (long, medium), eight bit pairs lowest bit first (short-medium 0,
// medium-short 1) and a parity pair; (long, short) marks the end of a block.
// The marker search walks pairs, so from any position it finds the first
// marker at the same parity: next_marker holds that index for every
// position, which makes each search one look-up.
class TapeByteReader {
public:
    explicit TapeByteReader(const std::vector<uint32_t>& pulses) : p_(pulses), next_marker_(pulses.size(), kNoMarker) {
        // Backwards, each pulse classified once: the class of the pulse
        // after it is carried over.
        const size_t n = p_.size();
        if (n < 2) return;
        PulseClass after = classify(p_[n - 1]);
        for (size_t i = n - 1; i-- > 0;) {
            const PulseClass here = classify(p_[i]);
            if (here == PulseClass::Long && after != PulseClass::Long) next_marker_[i] = uint32_t(i);
            else if (i + 2 < n) next_marker_[i] = next_marker_[i + 2];
            after = here;
        }
    }

    size_t size() const { return p_.size(); }
    bool long_short_pair(size_t pos) const {
        return pos + 1 < p_.size() && classify(p_[pos]) == PulseClass::Long &&
               classify(p_[pos + 1]) == PulseClass::Short;
    }
    uint32_t marker_from(size_t pos) const { return pos < p_.size() ? next_marker_[pos] : kNoMarker; }

    ReadResult read(size_t& pos, uint8_t& value, const char*& error) const {
        const uint32_t marker = marker_from(pos);
        if (marker == kNoMarker) {
            error = "ran out of pulses while searching for byte marker";
            return ReadResult::Failed;
        }
        pos = size_t(marker) + 2;
        if (classify(p_[marker + 1]) == PulseClass::Short) return ReadResult::EndOfData;
        value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (pos + 1 >= p_.size()) {
                error = "ran out of pulses while reading byte data";
                return ReadResult::Failed;
            }
            const PulseClass a = classify(p_[pos]);
            const PulseClass b = classify(p_[pos + 1]);
            pos += 2;
            if (a == PulseClass::Medium && b == PulseClass::Short) {
                value = uint8_t(value | (1u << bit));
            } else if (!(a == PulseClass::Short && b == PulseClass::Medium)) {
                error = "invalid bit pulse combination";
                return ReadResult::Failed;
            }
        }
        if (pos + 1 >= p_.size()) {
            error = "ran out of pulses while reading parity bit";
            return ReadResult::Failed;
        }
        const PulseClass a = classify(p_[pos]);
        const PulseClass b = classify(p_[pos + 1]);
        pos += 2;
        // The parity's value is not checked, only its shape.
        if (!((a == PulseClass::Short && b == PulseClass::Medium) || (a == PulseClass::Medium && b == PulseClass::Short))) {
            error = "invalid parity pulse combination";
            return ReadResult::Failed;
        }
        return ReadResult::Byte;
    }

    // The countdown $89 ... $81 that opens the first copy of a block.
    bool read_countdown(size_t& pos) const {
        const char* ignored = nullptr;
        for (int k = 0; k < kCountdownLength; ++k) {
            uint8_t value = 0;
            if (read(pos, value, ignored) != ReadResult::Byte || value != uint8_t(kCountdownFirst - k)) return false;
        }
        return true;
    }

    // The first start position from `from` on at which a countdown reads.
    // The outcome from a position depends only on the marker it finds first,
    // so each marker is tried once and every pulse is looked at a bounded
    // number of times, while the answer is that of trying every position.
    bool find_countdown(size_t from, size_t& after) const {
        uint32_t failed[2] = {kNoMarker, kNoMarker};
        bool exhausted[2] = {false, false};
        for (size_t p = from; p < p_.size(); ++p) {
            const size_t parity = p & 1;
            const uint32_t marker = next_marker_[p];
            if (marker == kNoMarker) {
                exhausted[parity] = true;
                if (exhausted[0] && exhausted[1]) break;
                continue;
            }
            if (marker == failed[parity]) continue;
            size_t pos = p;
            if (read_countdown(pos)) {
                after = pos;
                return true;
            }
            failed[parity] = marker;
        }
        return false;
    }

private:
    const std::vector<uint32_t>& p_;
    std::vector<uint32_t> next_marker_;
};

// ---------------------------------------------------------------------------
// Autostart

// The screen as the autostart reads it: 25 rows of 40 codes from RAM, each
// row ending in a line feed; letters and $20-$3F kept, everything else '.'.
std::string autostart_screen_text(const Memory& memory, C64* machine) {
    if (machine == nullptr || !machine->cia2 || !machine->vic) return memory.screen_text_ascii();
    const Cia2& cia2 = *machine->cia2;
    const uint32_t bank = uint32_t(cia2.port_a_ddr() & uint8_t(~cia2.port_a_data())) & 0x03;
    const uint32_t base = bank * 0x4000 + uint32_t(machine->vic->read_register(kD018) >> 4) * 0x400;
    const uint8_t* ram = memory.ram();
    std::string text;
    text.reserve(kScreenRows * (kScreenColumns + 1));
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            const uint8_t code = ram[(base + uint32_t(row * kScreenColumns + column)) & 0xFFFF];
            char c = '.';
            if (code >= 1 && code <= 26) c = char('A' + code - 1);
            else if (code >= 0x20 && code <= 0x3F) c = char(code);
            text.push_back(c);
        }
        text.push_back('\n');
    }
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    });
    return text;
}

// The file name without its folders and its last extension.
std::string tape_label(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

bool Loader::decode_tap_to_prg(const TapPulseStream& stream, TapPrgImage& image, std::string& error,
                               bool reject_bootstrap_only) {
    const std::vector<uint32_t>& pulses = stream.pulses;
    if (pulses.empty()) {
        error = "empty pulse stream";
        return false;
    }
    if (pulses.size() >= kNoMarker) {
        error = "pulse stream too long";
        return false;
    }
    const TapeByteReader reader(pulses);
    size_t pos = 0;
    if (!reader.find_countdown(0, pos)) {
        error = "no valid countdown found";
        return false;
    }

    std::array<uint8_t, kHeaderBlockSize> header{};
    for (uint8_t& byte : header) {
        const char* why = nullptr;
        const ReadResult r = reader.read(pos, byte, why);
        if (r == ReadResult::EndOfData) {
            error = "unexpected end-of-data inside header block";
            return false;
        }
        if (r == ReadResult::Failed) {
            error = why;
            return false;
        }
    }
    if (header[0] != kHeaderRelocatable && header[0] != kHeaderAbsolute) {
        error = "unsupported tape header type";
        return false;
    }
    const uint16_t start = uint16_t(header[1] | header[2] << 8);
    const uint16_t end = uint16_t(header[3] | header[4] << 8);
    if (end < start) {
        error.clear();
        return false;
    }

    while (reader.long_short_pair(pos)) pos += 2;
    if (!reader.find_countdown(pos, pos)) {
        error = "no valid countdown found";
        return false;
    }

    std::vector<uint8_t> block;
    for (;;) {
        uint8_t byte = 0;
        const char* why = nullptr;
        const ReadResult r = reader.read(pos, byte, why);
        if (r == ReadResult::EndOfData) break;
        if (r == ReadResult::Failed) {
            error = why;
            return false;
        }
        block.push_back(byte);
    }
    if (block.empty()) {
        error = "empty data block";
        return false;
    }

    // The block's last byte is the XOR of the program bytes before it.
    const size_t checksum_at = std::min<size_t>(block.size() - 1, size_t(end - start));
    uint8_t sum = 0;
    for (size_t i = 0; i < checksum_at; ++i) sum ^= block[i];
    if (sum != block[checksum_at]) {
        error = "data block checksum mismatch";
        return false;
    }
    if (reject_bootstrap_only && pulses.size() - pos >= kBootstrapTrailingPulses &&
        checksum_at + 1 <= kBootstrapBlockMax) {
        error = "decoded bootstrap block only; prefer datasette path";
        return false;
    }

    image.start = start;
    image.bytes.assign(block.begin(), block.begin() + std::ptrdiff_t(checksum_at));
    image.relocatable = header[0] == kHeaderRelocatable;
    error.clear();
    return true;
}

// ---------------------------------------------------------------------------
// Loading, attaching and detaching

namespace {

Datasette* machine_datasette(C64* machine) { return machine != nullptr ? machine->datasette.get() : nullptr; }

// PLAY up and the keys honoured: the tape waits for PLAY. The STOP click.
void release_and_require_play(Datasette& deck) {
    deck.play_key = false;
    deck.keys_honoured = true;
    if (deck.tape_sound) deck.tape_sound->trigger_button(true);
}

// PLAY up and the keys no longer honoured: the tape moves with the motor.
void free_tape(Datasette& deck) {
    deck.play_key = false;
    if (deck.tape_sound) deck.tape_sound->trigger_button(true);
    deck.keys_honoured = false;
}

}  // namespace

bool Loader::read_tap_file(const std::string& path, TapPulseStream& stream, bool& blank, std::string& why) {
    std::ifstream file;
    TapHeader header;
    uint64_t available = 0;
    stream = TapPulseStream{};
    blank = false;
    if (!open_tap(file, path, header, available, why)) return false;
    // A blank tape, whatever its version and platform bytes say.
    if (header.data_size == 0) {
        blank = true;
        return true;
    }
    if (!supported_layout(header)) {
        why = "unsupported TAP version or platform";
        return false;
    }
    if (!read_tap_pulses(file, header, available, stream)) {
        why = "pulse data cut short";
        return false;
    }
    return true;
}

bool Loader::load_tap(const std::string& path) {
    if (!ensure_machine_parts()) return false;
    TapPulseStream stream;
    bool blank = false;
    std::string refused;
    if (!read_tap_file(path, stream, blank, refused)) {
        last_error = named_refusal(path, refused);
        return false;
    }
    if (stream.pulses.empty()) return false;

    Datasette* deck = machine_datasette(machine);
    TapPrgImage image;
    std::string why;
    if (decode_tap_to_prg(stream, image, why, true)) {
        const uint16_t end = uint16_t(image.start + image.bytes.size());
        for (size_t i = 0; i < image.bytes.size(); ++i) store_loaded_byte(uint16_t(image.start + i), image.bytes[i]);
        if (image.start == kBasicStart) {
            set_basic_pointers(kBasicStart, end);
            queue_basic_command("RUN\n");
        } else {
            // As a program file's machine code: setting the program counter
            // would leave its RTS nothing to return to.
            type_sys_to(image.start);
        }
        if (deck) deck->eject();
        tape_mounted = false;
        tape_path.clear();
        tape_autostart = TapeAutostartState{};
        return true;
    }

    const bool jiffy_kernal = memory->jiffy_dos || memory->macc_jiffy_dos;
    if (memory->rom_profile != rom_profiles::SoftKernal && jiffy_kernal) {
        last_error = kJiffyTapeText;
        if (hooks.status_message) hooks.status_message(last_error, true);
        return false;
    }
    if (deck == nullptr) return false;

    deck->mount_tap(stream.pulses);
    release_and_require_play(*deck);
    const bool soft = memory->rom_profile == rom_profiles::SoftKernal;
    tape_autostart = TapeAutostartState{};
    tape_autostart.phase = soft ? kPhasePlaying : kPhaseWaitPrompt;
    tape_autostart.armed = true;
    tape_autostart.post_load_command = true;
    tape_mounted = true;
    tape_path = path;
    if (hooks.tape_attached) hooks.tape_attached(tape_label(path));
    if (hooks.before_typing) hooks.before_typing();
    queue_basic_command(kLoadTapeCommand);
    return true;
}

bool Loader::attach_tap(const std::string& path) {
    TapPulseStream stream;
    bool blank = false;
    std::string refused;
    if (!read_tap_file(path, stream, blank, refused)) {
        last_error = named_refusal(path, refused);
        return false;
    }
    Datasette* deck = machine_datasette(machine);
    if (deck == nullptr || (!blank && stream.pulses.empty())) return false;
    if (blank) {
        deck->mount_blank_tape();
        release_and_require_play(*deck);
        if (hooks.tape_attached) hooks.tape_attached(kBlankTapeLabel);
    } else {
        deck->mount_tap(stream.pulses);
        release_and_require_play(*deck);
    }
    tape_mounted = true;
    tape_path = path;
    tape_autostart = TapeAutostartState{};
    return true;
}

void Loader::detach_tap() {
    if (Datasette* deck = machine_datasette(machine)) deck->eject();
    tape_mounted = false;
    tape_path.clear();
    tape_autostart = TapeAutostartState{};
}

// ---------------------------------------------------------------------------
// The KERNAL LOAD from tape

namespace {

// The RAM vectors a tape loader overwrites to start itself, in the order
// they are looked at: a program loaded over them points one of them into
// the cassette buffer, where its code waits.
constexpr uint16_t kAutostartVectors[] = {0x0328, 0x0314, 0x0316, 0x0318, 0x031A, 0x031C, 0x031E, 0x0320,
                                          0x0322, 0x0324, 0x0326, 0x032A, 0x032C, 0x032E, 0x0330, 0x0332};
constexpr uint16_t kVectorAreaStart = 0x0300;
constexpr uint16_t kVectorAreaEnd = 0x033B;
constexpr uint16_t kCassetteBufferStart = 0x033C;
constexpr uint16_t kCassetteBufferEnd = 0x03FC;
// Programs loading up to here keep their address on a relocating load.
constexpr uint16_t kHighestFixedTapeLoad = 0x07FF;

}  // namespace

int Loader::kernal_load_from_tape(std::optional<uint16_t> relocation) {
    Datasette* deck = machine_datasette(machine);
    if (deck == nullptr || memory == nullptr) return 0;
    TapPulseStream stream;
    stream.pulses = deck->pulses;
    TapPrgImage image;
    std::string why;
    if (!decode_tap_to_prg(stream, image, why, false)) {
        // Under the soft KERNAL no ROM routine could read the tape instead.
        report_basic_error("FILE NOT FOUND");
        return 2;
    }

    // As the KERNAL's tape LOAD: only a relocatable program follows the
    // secondary address; one saved as absolute keeps its address.
    const bool relocate = relocation && image.relocatable && image.start > kHighestFixedTapeLoad;
    const uint16_t start = relocate ? *relocation : image.start;
    for (size_t i = 0; i < image.bytes.size(); ++i) store_loaded_byte(uint16_t(start + i), image.bytes[i]);
    const uint16_t end = uint16_t(start + image.bytes.size());
    write_loaded_word(kLoadEnd, end);

    uint16_t entry = start;
    if (start >= kVectorAreaStart && start <= kVectorAreaEnd) {
        for (const uint16_t vector : kAutostartVectors) {
            const uint16_t target = memory->read_word_no_io(vector);
            if (target >= kCassetteBufferStart && target <= kCassetteBufferEnd) {
                entry = target;
                break;
            }
        }
    }
    write_loaded_word(kLoadStart, entry);
    if (entry == kBasicStart) {
        write_loaded_word(kTxtTab, kBasicStart);
        for (const uint16_t pointer : {kVarTab, kAryTab, kStrEnd}) write_loaded_word(pointer, end);
    }
    // The tape goes on playing for what follows the program (a turbo
    // loader's data), as after PRESS PLAY ON TAPE.
    deck->record_key = false;
    deck->play();
    boot_loaded = true;
    tape_autostart.program_loaded = true;
    return 1;
}

bool Loader::tape_load_succeeded() const {
    if (memory == nullptr) return false;
    if (memory->rom_profile == rom_profiles::SoftKernal) return tape_autostart.program_loaded;
    // The stock KERNAL's own tape LOAD: ST as BASIC tests it for ?LOAD ERROR
    // (the end-of-file bit aside).
    return (memory->ram()[kKernalStatus] & ~kStatusEndOfFile) == 0;
}

// ---------------------------------------------------------------------------
// Autostart

void Loader::queue_tape_postload_autorun() {
    if (memory == nullptr) return;
    const uint8_t* ram = memory->ram();
    const uint16_t start = uint16_t(ram[kLoadStart] | ram[kLoadStart + 1] << 8);
    if (start == 0) return;
    const std::string command = start == kBasicStart ? "RUN" : "SYS" + std::to_string(start);
    queue_basic_command(command + "\n");
    if (Datasette* deck = machine_datasette(machine)) free_tape(*deck);
    if (g_log_level > 0) debug_log("Tape autostart: post-load command %squeued: %s\n", "", command);
}

void Loader::poll_tape_autostart() {
    if (memory == nullptr) return;
    TapeAutostartState& s = tape_autostart;
    Datasette* deck = machine_datasette(machine);
    const bool has_pulses = deck != nullptr && !deck->pulses.empty();

    // Idle and not armed: only the keyboard-buffer repair is left to do, so
    // the screen is not read every frame.
    if (s.phase == kPhaseIdle && !s.armed) {
        if (memory->ram()[kKeyboardCount] > kKeyboardBufferSize) memory->write_byte_no_io(kKeyboardCount, 0);
        if (!has_pulses) s = TapeAutostartState{};
        return;
    }

    const std::string text = autostart_screen_text(*memory, machine);
    if (text.empty()) return;
    const uint8_t* ram = memory->ram();
    if (ram[kKeyboardCount] > kKeyboardBufferSize) memory->write_byte_no_io(kKeyboardCount, 0);
    const uint8_t keys_waiting = ram[kKeyboardCount];

    const bool prompt = text.find("PRESS PLAY ON TAPE") != std::string::npos;
    const auto canonical_ready = [&] {
        const uint8_t column = ram[kCursorColumn];
        const uint8_t row = ram[kCursorRow];
        if (keys_waiting != 0 || column % kScreenColumns != 0 || row < 1 || row > kScreenRows - 1) return false;
        return text.compare(size_t(row - 1) * (kScreenColumns + 1), 6, "READY.") == 0;
    };
    const bool any_ready = keys_waiting == 0 && text.find("READY.") != std::string::npos;
    const bool soft = memory->rom_profile == rom_profiles::SoftKernal;

    if (!has_pulses) {
        s.phase = kPhaseIdle;
        s.seen_moving = false;
        s.ready_counter = 0;
        s.post_load_command = false;
        return;
    }
    const bool moving = deck->transport_running();
    const auto press_play = [&] { deck->play(); };

    if (s.phase == kPhaseIdle) {
        if (!s.armed) return;
        if (prompt) {
            release_and_require_play(*deck);
            s.post_load_command = true;
            press_play();
            s.phase = kPhasePlaying;
            s.seen_moving = false;
            s.ready_counter = 0;
            return;
        }
        if (!moving) return;
        s.phase = kPhasePlaying;
        s.seen_moving = true;
        s.ready_counter = 0;
        s.post_load_command = true;
    } else if (s.phase == kPhaseWaitPrompt) {
        if (prompt) {
            press_play();
            s.phase = kPhasePlaying;
            s.seen_moving = false;
            s.ready_counter = 0;
        }
        return;
    }

    if (moving || soft) {
        s.seen_moving = true;
    } else if (!s.seen_moving) {
        return;
    }
    const bool canonical = canonical_ready();
    if (canonical || (!moving && any_ready)) {
        if (++s.ready_counter < kStableReadyFrames) return;
        // After a failed load nothing is started, least of all a SYS to the
        // start address of some earlier load.
        const bool queued = s.post_load_command && tape_load_succeeded();
        s.post_load_command = false;
        if (queued) {
            queue_tape_postload_autorun();
            s.program_loaded = false;
        } else {
            free_tape(*deck);
        }
        s.phase = kPhaseIdle;
        s.seen_moving = false;
        s.ready_counter = 0;
        if (g_log_level > 0) {
            debug_log(queued ? "Tape autostart: stable %sREADY prompt detected, queued post-load command\n"
                             : "Tape autostart: stable %sREADY prompt detected, no post-load command needed\n",
                      canonical ? "" : "noncanonical ");
        }
        return;
    }
    if (moving || soft) {
        s.ready_counter = 0;
    } else if (!prompt) {
        s.phase = kPhaseIdle;
        s.seen_moving = false;
        s.ready_counter = 0;
    } else {
        s.phase = kPhaseWaitPrompt;
        s.seen_moving = false;
        s.ready_counter = 0;
        s.post_load_command = true;
        release_and_require_play(*deck);
    }
}
