// The fake load: the disk's start program chosen from its directory and
// placed straight into RAM, then started by a typed RUN or SYS.
#include "core/loader/loader_fake_load.h"

#include <algorithm>
#include <string_view>

#include "core/drive/d64_image.h"
#include "core/loader/loader.h"
#include "core/loader/loader_basic_pointers.h"

namespace {

using namespace loader_basic;

// A load address at or below $0800 counts as low: the BASIC and entry-point tests below look only
// at such files, while a file loading above it is always a candidate.
constexpr uint16_t kHighestLowLoad = 0x0800;
// The lowest link accepted for the first BASIC line at $0801.
constexpr uint16_t kFirstLineEnd = 0x0805;

constexpr uint8_t kTokenSys = 0x9E;
constexpr uint8_t kTokenLoad = 0x93;
// BASIC line numbers stop at 63999: a high byte above $9F is no line number.
constexpr uint8_t kMaxLineNumberHigh = 0x9F;
// Only the start of a program is searched for tokens and title texts.
constexpr size_t kTokenWindow = 512;
// The title search looks only at the first 130 file bytes, the load address included, and needs a
// title run of at least three bytes.
constexpr size_t kTailWindow = 130;
constexpr size_t kMinTitleRun = 3;
// An entry pointer further into the file than this is taken for data.
constexpr uint16_t kMaxEntryDistance = 512;

// Lower scores win, so MAIN beats the boot names, which beat files holding SYS; data and document
// names rank last.
constexpr int kScoreMain = 0;
constexpr int kScoreBoot = 1;
constexpr int kScoreSys = 5;
constexpr int kScoreLoad = 10;
constexpr int kScoreOther = 20;
constexpr int kScoreBasic = 40;
constexpr int kScoreData = 70;
constexpr int kScoreDocument = 80;

constexpr std::string_view kBootNames[] = {"BOOT", "MENU", "START", "LOADER"};
constexpr std::string_view kDocumentWords[] = {"DOC", "README", "INSTRUCT", "FLYER"};
constexpr std::string_view kDataSuffixes[] = {".PIC", ".PIC0", ".PIC1", ".PIC2", ".PIC3",
                                              ".CHR", ".FNT",  ".SID",  ".DTA"};

// The six characters the C locale's isspace accepts.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_title_byte(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '+' ||
           c == '-' || c == '.' || c == '/' || c == '_';
}

// Reads a little-endian word; the caller must keep index + 1 inside the file.
uint16_t word_at(const std::vector<uint8_t>& p, size_t index) { return uint16_t(p[index] | (p[index + 1] << 8)); }

uint16_t load_address(const std::vector<uint8_t>& p) { return word_at(p, 0); }

// The address after the last byte, modulo 64 KB.
uint16_t end_address(const std::vector<uint8_t>& p) { return uint16_t(load_address(p) + p.size() - 2); }

// The file index of the byte that lands at `address`.
size_t index_of(const std::vector<uint8_t>& p, uint16_t address) { return size_t(address - load_address(p)) + 2; }

// Searches the program bytes after the load address, within the first 512 file bytes; a 100-byte
// file is searched from index 2 to 99.
bool contains_byte(const std::vector<uint8_t>& p, uint8_t value) {
    const auto end = p.begin() + std::ptrdiff_t(std::min(p.size(), kTokenWindow));
    return std::find(p.begin() + 2, end, value) != end;
}

template <size_t N>
bool equals_any(const std::string& name, const std::string_view (&words)[N]) {
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view w) { return name == w; });
}

}  // namespace

// Upper-cases ASCII letters only, then trims whitespace at both ends, so " main " and "Main" both
// become "MAIN".
std::string loader_normalize_directory_name(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    while (!out.empty() && is_space(out.back())) out.pop_back();
    const auto first = std::find_if_not(out.begin(), out.end(), is_space);
    out.erase(out.begin(), first);
    return out;
}

bool loader_name_has_suffix(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Needs six bytes. A load at $0801 is BASIC outright and any other load above $0800 is not. For a
// low load, the first word must be at least $0805 with a high byte of at most $9F, and the second
// word must not be $FFFF: load $0800 with bytes 0B 08 0A 00 passes.
bool loader_prg_looks_like_basic(const std::vector<uint8_t>& p) {
    if (p.size() < 6) return false;
    const uint16_t load = load_address(p);
    if (load == kBasicStart) return true;
    if (load > kHighestLowLoad) return false;
    return p[3] <= kMaxLineNumberHigh && word_at(p, 2) >= kFirstLineEnd && word_at(p, 4) != 0xFFFF;
}

// For a low load, the link and number are read at the file indices where $0801 and $0803 land;
// load $0400 puts $0801 at index $0403. The size test demands that index $0808 - load, where $0806
// lands, lies inside the file. The link must lie from $0805 up to the end address, and the number
// must not be $FFFF.
bool loader_prg_contains_embedded_basic_start(const std::vector<uint8_t>& p) {
    if (p.size() < 8) return false;
    const uint16_t load = load_address(p);
    if (load > kHighestLowLoad) return false;
    // The file must reach $0806: the first line's link and number.
    if (size_t(0x0808 - load) >= p.size()) return false;
    const uint16_t link = word_at(p, index_of(p, kBasicStart));
    const uint16_t number = word_at(p, index_of(p, kBasicStart + 2));
    return link >= kFirstLineEnd && link < end_address(p) && number != 0xFFFF;
}

// Skips leading zeros, needs an alphanumeric first byte and a title run of three or more, skips
// the zeros after it, and returns the address of the next byte; every stage must stop inside the
// window. Load $0400 with zeros at indices 2-3, "GAME" at 4-7, zeros at 8-9 and $A9 at 10 gives
// $0400 + 10 - 2 = $0408.
std::optional<uint16_t> loader_low_machine_tail_entry(const std::vector<uint8_t>& p) {
    if (p.size() < 8) return std::nullopt;
    const uint16_t load = load_address(p);
    if (load > kHighestLowLoad) return std::nullopt;
    const size_t window = std::min(p.size(), kTailWindow);
    size_t i = 2;
    while (i < window && p[i] == 0) ++i;
    if (i == window) return std::nullopt;
    const uint8_t first = p[i];
    const bool alnum = (first >= '0' && first <= '9') || (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (!alnum) return std::nullopt;
    const size_t run_start = i;
    while (i < window && is_title_byte(p[i])) ++i;
    if (i == window || i - run_start < kMinTitleRun) return std::nullopt;
    while (i < window && p[i] == 0) ++i;
    if (i == window) return std::nullopt;
    return uint16_t(load + i - 2);
}

// The first word is taken as an entry pointer only if it lies past load + 1 and before the end, at
// most 512 bytes from the load address and inside the file, and lands on a listed opcode. Load
// $0400 with pointer $0410 gives distance 16, so the opcode is read at index 18.
std::optional<uint16_t> loader_low_entry_pointer(const std::vector<uint8_t>& p) {
    const uint16_t load = load_address(p);
    if (p.size() < 6 || load > kHighestLowLoad) return std::nullopt;
    const uint16_t target = word_at(p, 2);
    if (!(uint16_t(load + 1) < target && target < end_address(p))) return std::nullopt;
    const uint16_t distance = uint16_t(target - load);
    if (distance > kMaxEntryDistance || size_t(distance) + 2 >= p.size()) return std::nullopt;
    if (!loader_plausible_entry_opcode(p[size_t(distance) + 2])) return std::nullopt;
    return target;
}

// The byte an entry pointer lands on must be one of these opcodes, or the pointer is refused.
bool loader_plausible_entry_opcode(uint8_t opcode) {
    switch (opcode) {
        case 0x08:  // PHP
        case 0x18:  // CLC
        case 0x20:  // JSR
        case 0x4C:  // JMP
        case 0x58:  // CLI
        case 0x78:  // SEI
        case 0x85:  // STA zp
        case 0x8D:  // STA abs
        case 0xA0:  // LDY #
        case 0xA2:  // LDX #
        case 0xA5:  // LDA zp
        case 0xA9:  // LDA #
        case 0xAD:  // LDA abs
        case 0xBA:  // TSX
        case 0xD8:  // CLD
        case 0xE6:  // INC zp
        case 0xEE:  // INC abs
        case 0xF8:  // SED
            return true;
        default:
            return false;
    }
}

// A file needs three bytes; then a load above $0800 or any one of the low-load tests makes it a
// candidate.
bool loader_prg_is_candidate(const std::vector<uint8_t>& p) {
    if (p.size() < 3) return false;
    return load_address(p) > kHighestLowLoad || loader_prg_looks_like_basic(p) ||
           loader_prg_contains_embedded_basic_start(p) || loader_low_machine_tail_entry(p).has_value() ||
           loader_low_entry_pointer(p).has_value();
}

// The name rules come first and in this order, so "README.PIC" scores 80, not 70. Only a name
// matching none of them has its bytes scored: SYS token, then LOAD token, then a BASIC shape.
int loader_start_program_score(const std::string& raw_name, const std::vector<uint8_t>& p) {
    const std::string name = loader_normalize_directory_name(raw_name);
    if (name == "MAIN") return kScoreMain;
    if (equals_any(name, kBootNames)) return kScoreBoot;
    for (std::string_view word : kDocumentWords) {
        if (name.find(word) != std::string::npos) return kScoreDocument;
    }
    for (std::string_view suffix : kDataSuffixes) {
        if (loader_name_has_suffix(name, std::string(suffix))) return kScoreData;
    }
    if (contains_byte(p, kTokenSys)) return kScoreSys;
    if (contains_byte(p, kTokenLoad)) return kScoreLoad;
    if (loader_prg_looks_like_basic(p) || loader_prg_contains_embedded_basic_start(p)) return kScoreBasic;
    return kScoreOther;
}

// At least one of -, = or _ and nothing else but whitespace; an empty or all-space name is no
// divider.
bool loader_is_divider_name(const std::string& name) {
    bool mark = false;
    for (char c : name) {
        if (c == '-' || c == '=' || c == '_') {
            mark = true;
        } else if (!is_space(c)) {
            return false;
        }
    }
    return mark;
}

// A pending name that matches no entry falls back to entry 0 without any scoring. Otherwise only
// PRG entries with a nonzero track and a name that is no divider are read. With no candidate, the
// first such entry is returned even if its read failed; with none at all, 0.
std::optional<size_t> loader_choose_start_program(const D64Image& image, const std::string& pending_name) {
    if (image.entries.empty()) return std::nullopt;
    if (!pending_name.empty()) {
        const std::string wanted = loader_normalize_directory_name(pending_name);
        for (size_t i = 0; i < image.entries.size(); ++i) {
            if (loader_normalize_directory_name(image.entries[i].name) == wanted) return i;
        }
        return 0;
    }
    std::optional<size_t> best;
    std::optional<size_t> first_program;
    int best_score = 0;
    std::vector<bool> doomed;  // blocks of chains already found broken
    for (size_t i = 0; i < image.entries.size(); ++i) {
        const D64Image::FileEntry& entry = image.entries[i];
        if ((entry.type & D64Image::kFileTypeMask) != D64Image::kFileTypePrg || entry.track == 0) continue;
        if (loader_is_divider_name(entry.name)) continue;
        const std::optional<std::vector<uint8_t>> bytes = image.loadFileData(i, doomed);
        // Set before the read is checked, so an unreadable PRG can still be the fallback.
        if (!first_program) first_program = i;
        if (!bytes || !loader_prg_is_candidate(*bytes)) continue;
        const int score = loader_start_program_score(entry.name, *bytes);
        // Strict less-than keeps the earlier entry when scores tie.
        if (!best || score < best_score) {
            best = i;
            best_score = score;
        }
        // Nothing can beat MAIN.
        if (best_score == kScoreMain) break;
    }
    if (best) return best;
    return first_program ? first_program : std::optional<size_t>(0);
}

// ---------------------------------------------------------------------------
// The load

bool Loader::fake_load_from_attached_disk() {
    // With no disk attached this fails without setting last_error.
    if (!disk_attached) return false;
    // Each refusal names the disk and why.
    const auto refuse = [&](const std::string& why) {
        last_error = named_refusal(attached_image_path, why);
        return false;
    };
    const std::optional<size_t> chosen = loader_choose_start_program(attached_image, pending_program_name);
    if (!chosen) return refuse("its directory lists no file");
    const std::string name = "\"" + attached_image.entries[*chosen].name + "\"";
    const std::optional<std::vector<uint8_t>> bytes = attached_image.loadFileData(*chosen);
    if (!bytes) return refuse(name + " cannot be read: its chain of sectors loops or leaves the disk");
    // Whatever the drive, a start places the program at its own address.
    if (std::string reason = disk_program_reason(attached_image.entries[*chosen].name, *bytes); !reason.empty()) {
        return refuse(reason);
    }

    // With a real drive, nothing is placed here: the bytes go to queue_real_drive_load, and
    // boot_loaded is set only if it succeeds.
    if (using_real_drive()) {
        const bool ok = queue_real_drive_load(attached_image.entries[*chosen].name, *bytes);
        if (ok) boot_loaded = true;
        return ok;
    }
    if (!ensure_machine_parts()) return false;
    const std::vector<uint8_t>& program = *bytes;
    // Every return from here on clears loader_busy first.
    loader_busy = true;
    // Two bytes are only the load address; a program needs at least one byte after it.
    if (program.size() < 3) {
        loader_busy = false;
        return refuse(name + " holds no program (" + std::to_string(program.size()) + " bytes)");
    }
    const uint16_t load = load_address(program);
    const uint16_t end = end_address(program);
    uint16_t address = load;
    // The address wraps at 64 KB as a uint16_t, the same way end_address counts.
    for (size_t i = 2; i < program.size(); ++i) store_loaded_byte(address++, program[i]);
    // The KERNAL's load start and end, as its LOAD leaves them: BASIC's SAVE
    // and the program itself may read them.
    write_loaded_word_no_io_coherent(memory, kLoadStartPointer, load);
    write_loaded_word_no_io_coherent(memory, kLoadEndPointer, end);

    // A program loaded below BASIC that carries BASIC at $0801 is started the
    // way its user would: LOAD"X",8,1 and RUN. A SYS to its load address
    // would run the bytes in front of the BASIC text.
    start_placed_program(program);
    // Writes the load end again after start_placed_program, so it holds this program's end once
    // the call returns.
    write_loaded_word_no_io_coherent(memory, kLoadEndPointer, end);
    loader_busy = false;
    // Marks the start-up load done, as the real-drive path does.
    boot_loaded = true;
    return true;
}
