#include "platform/headless/headless_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/common/asset_roots.h"
#include "core/common/file_turn.h"
#include "core/common/image_file_io.h"
#include "core/common/machine_timing.h"
#include "core/common/rom_catalog.h"
#include "core/loader/archive_helper.h"
#include "core/loader/loader_text.h"
#include "core/state/av_recorder.h"
#include "core/state/snapshot.h"
#include "platform/common/command_line.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/image_audio_files.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_core_interface.h"

namespace vantrel::headless {

namespace {

constexpr double kSampleRate = 44100.0;

constexpr double kMaxSeconds = 1.0e7;

bool parse_seconds(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0.0 || v > kMaxSeconds) return false;
    out = v;
    return true;
}

bool parse_frames(const std::string& text, int64_t& out) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    if (text.size() > 12) return false;
    out = std::stoll(text);
    return true;
}

bool parse_reu_kb(const std::string& text, int32_t& out) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int32_t v = std::stoi(text);
    if (v > kMaxReuKb) return false;
    out = v;
    return true;
}

// Why a file given on the command line cannot be read; empty when it can.
// A pipe or device is refused without being opened, so it never blocks.
std::string unreadable(const std::string& path) {
    return image_file_io::unreadable_reason(image_file_io::probe(path));
}

// One line for a refusal of `path`: the file named once (a message that
// names it already loses that name), a list of items joined on the line.
std::string refusal_line(const std::string& path, std::string message) {
    const std::string name = image_file_io::file_name(path) + ": ";
    if (message.compare(0, name.size(), name) == 0) message.erase(0, name.size());
    std::string line;
    std::istringstream lines(message);
    std::string part;
    bool listing = false;
    while (std::getline(lines, part)) {
        if (part.empty()) continue;
        const bool item = part.compare(0, 2, "- ") == 0;
        if (item) part.erase(0, 2);
        if (!line.empty()) line += item && listing ? ", " : " ";
        listing = item;
        line += part;
    }
    return "vantrel-headless: " + path + ": " + line + "\n";
}

std::string trim_right(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

bool screen_shows_ready(const std::string& screen) {
    std::istringstream lines(screen);
    std::string line;
    while (std::getline(lines, line)) {
        if (trim_right(line) == "READY.") return true;
    }
    return false;
}

// The last line with anything on it reads "READY.": BASIC waits for input
// below everything the program printed.
bool screen_ends_ready(const std::string& screen) {
    std::istringstream lines(screen);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        line = trim_right(line);
        if (!line.empty()) last = line;
    }
    return last == "READY.";
}

enum class AttachKind { None, Disk, Tape };

// By the lower-cased text after the last dot of the file name.
AttachKind attach_kind(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return AttachKind::None;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (is_disk_extension(ext)) return AttachKind::Disk;
    return ext == "tap" ? AttachKind::Tape : AttachKind::None;
}

// Types --type's text as a typist at the keyboard who waits to be asked. At the
// start and after each RETURN the typist watches until the machine looks for a
// key and finds none: the KERNAL at READY or in a line input, a GET, GETIN or
// SCNKEY, the program reading the KERNAL's keyboard locations or the keyboard
// matrix itself, in its main code or its own interrupt routine (never the
// KERNAL's own scan or look at STOP in a hardware interrupt, from its ROM or a
// copy in RAM, unless the program itself called GETIN, CHRIN or SCNKEY there,
// straight or through its own jump, and the call has not returned, however many
// frames it waits; nor the screen editor's look at CTRL while it scrolls). Then
// it types that line key after key: each character's key goes down on the
// matrix, stays down until the machine has read it and at least kKeyFrames
// frames, and is up as long before the next (SHIFT goes down before a key that
// needs it and up after); a key going up waits for no read. A key goes down
// while the KERNAL's keyboard buffer has room, or, for a program that reads the
// matrix itself and takes nothing from the buffer, whatever the buffer holds.
// So a program that clears the buffer before its prompt loses nothing, a full
// buffer drops no key, and a character counts as typed only once the machine
// has read its key: what it never reads is named when the run ends. A rewind
// takes the typist back with the machine, and what it undid is typed again once
// the rewound machine asks for it; while its steps are still going back, what
// the point on the machine lacks counts as untyped. Time is counted in the
// machine's frames, which a rewind's steps are none of, so a warp run and a
// paced one type alike.
class Typist {
public:
    // Long enough for the KERNAL's scan (60 times a second) to see every key
    // go down and up again, and for a BASIC loop polling the matrix.
    static constexpr int64_t kKeyFrames = 3;

    Typist(std::string text, bool after_file) : text_(std::move(text)), after_file_(after_file) {}

    // Every key has gone down and up again, and the machine has read it.
    bool done() const { return at_.next >= text_.size() && at_.events.empty() && at_.last_read; }

    // The frames the machine may run before the typist looks again.
    int64_t frames_to_next_look() const {
        if (done()) return std::numeric_limits<int64_t>::max();
        return at_.last_read && wait_ > 0 ? wait_ : 1;
    }

    // Called after each call that ran `frames` frames once the machine has started.
    void after_frames(EmulatorBridge& bridge, int64_t frames) {
        if (frames <= 0) return;
        const Rewind rewind = follow_rewind(bridge);
        if (rewind == Rewind::Stepping) return;
        // A call that ended a rewind ran only its steps (the core ends the
        // call there): the machine has run none of its own frames from the
        // point, however many steps the call held.
        if (rewind == Rewind::Ended) frames = 0;
        // The program's looks at the keyboard count while keys are still to come.
        watch(bridge, !done());
        if (done()) return;
        wait_ -= frames;
        if (!at_.last_read) {
            // A machine that cannot tell reads every key.
            if (bridge.keyReadSinceChange(at_.last.key.row, at_.last.key.column) == false) return;
            at_.last_read = true;
            if (at_.last.down && same_key(at_.last.key, at_.key)) at_.taken = true;
        }
        if (wait_ > 0) return;
        // Where a rewind to before this event takes the typing back to:
        // before the character's line was asked for, when it was asked now.
        const Place before = at_;
        if (at_.events.empty() && !start_character(bridge)) return;
        history_.push_back({stamp_, before});
        const vantrel::apple::TypeEvent event = at_.events.front();
        at_.events.pop_front();
        press(bridge, event);
        at_.last = event;
        // Only a key going down waits to be seen: a program that reads
        // other columns never holds the typing up at a key's release.
        at_.last_read = !event.down;
        wait_ = kKeyFrames;
        if (const std::optional<uint64_t> reads = bridge.programMatrixReadCount()) matrix_reads_ = *reads;
        if (done()) watch(bridge, false);
    }

    // The text whose keys the machine has not read going down, or that a
    // rewind still stepping back has taken back.
    std::string untyped() const {
        const Place& held = stepped_back_to_ ? history_[*stepped_back_to_].place : at_;
        return text_.substr(held.taken ? held.next : held.current);
    }

private:
    // Where the typing stands: kept before every key event, so that a rewind
    // can go back to it.
    struct Place {
        size_t next = 0;     // the first byte of the next character to type
        size_t current = 0;  // the first byte of the character being typed
        KeyPosition key;     // its key
        bool taken = true;   // the machine has read its key going down
        std::deque<vantrel::apple::TypeEvent> events;  // its events still to come
        vantrel::apple::TypeEvent last;                // the event before them
        bool last_read = true;                         // the machine has read it
        uint64_t held = 0;                             // keys down, bit 8 * column + row
        bool asked = false;                            // the machine asked for this line
        uint64_t asked_at = 0;                         // the rewind history's frame it asked at
    };
    struct Mark {
        uint64_t frame;  // the rewind history's frame its event went in at
        Place place;
    };
    // What a call did to the machine's time: nothing, steps back of a rewind
    // still going on, or the end of one.
    enum class Rewind { None, Stepping, Ended };

    static bool same_key(KeyPosition a, KeyPosition b) { return a.row == b.row && a.column == b.column; }
    static uint64_t key_bit(KeyPosition key) { return uint64_t(1) << (8 * key.column + key.row); }

    void press(EmulatorBridge& bridge, const vantrel::apple::TypeEvent& event) {
        if (event.down) {
            bridge.pressKeyRow(event.key.row, event.key.column);
            at_.held |= key_bit(event.key);
        } else {
            bridge.releaseKeyRow(event.key.row, event.key.column);
            at_.held &= ~key_bit(event.key);
        }
    }

    // The next character's events, once the machine asks for its line and
    // has room for the key; false while it waits.
    bool start_character(EmulatorBridge& bridge) {
        if (at_.next >= text_.size()) return false;
        if (!at_.asked) {
            if (!machine_asks(bridge)) return false;
            at_.asked = true;
            at_.asked_at = stamp_;
        }
        if (!room_for_a_key(bridge)) return false;
        bool shift = false;
        bool found = false;
        at_.current = at_.next;
        at_.next += next_typed_key(std::string_view(text_).substr(at_.next), at_.key, shift, found);
        at_.taken = !found;  // refused before the run
        if (!found) return false;
        vantrel::apple::append_key_events(at_.events, at_.key, shift);
        // After RETURN the next line waits to be asked for.
        if (text_[at_.current] == '\n') at_.asked = false;
        return true;
    }

    bool machine_asks(EmulatorBridge& bridge) {
        if (const std::optional<uint64_t> waits = bridge.keyboardWaitCount()) {
            const uint64_t asks = *waits + bridge.programMatrixReadCount().value_or(0);
            // Asked since the typist began to watch.
            if (!asks_when_watched_) asks_when_watched_ = asks;
            if (asks == *asks_when_watched_) return false;
            asks_when_watched_.reset();
            matrix_reads_ = bridge.programMatrixReadCount().value_or(0);
            buffer_reads_at_ask_ = bridge.keyboardBufferReadCount().value_or(0);
            return true;
        }
        // A machine that cannot tell: its screen's READY prompt stands for it.
        const std::string screen = bridge.getScreenText();
        return after_file_ ? screen_ends_ready(screen) : screen_shows_ready(screen);
    }

    bool room_for_a_key(EmulatorBridge& bridge) const {
        // A program that reads the matrix itself, and takes nothing from the
        // KERNAL's buffer, gets its keys wherever the buffer stands; one that
        // takes its keys from the buffer loses those a full buffer drops.
        const std::optional<uint64_t> reads = bridge.programMatrixReadCount();
        const bool reads_matrix = reads && *reads != matrix_reads_;
        const bool takes_from_buffer = bridge.keyboardBufferReadCount().value_or(0) != buffer_reads_at_ask_;
        if (reads_matrix && !takes_from_buffer) return true;
        // A machine that cannot tell takes every key.
        return bridge.keyboardBufferHasRoom() != false;
    }

    // Watching slows the processor, so only while keys are still to come;
    // asked again on every call, as a processor switched since keeps its own
    // loads.
    void watch(EmulatorBridge& bridge, bool on) {
        if (!on && !watching_) return;
        bridge.watchKeyboardLocations(on);
        watching_ = on;
    }

    // The first key event a rewind to the point taken at `restored_at` undid.
    std::vector<Mark>::const_iterator first_undone(uint64_t restored_at) const {
        return std::find_if(history_.begin(), history_.end(),
                            [&](const Mark& mark) { return mark.frame >= restored_at; });
    }

    // A rewind that put the machine before keys went in takes the typist
    // back to where it stood then: the keys it holds become those, and the
    // last of them waits to be read again. A line the machine asked for only
    // from then on waits to be asked for again, so the rewound machine gets
    // it whole when it looks for it. While the rewind still steps back the
    // machine runs nothing of its own, and the typist waits for where it
    // ends; what the point it stands on lacks counts as untyped meanwhile,
    // so a run ending there names it.
    Rewind follow_rewind(EmulatorBridge& bridge) {
        const std::optional<vantrel::apple::RewindCount> count = bridge.rewindCount();
        if (!count) return Rewind::None;
        stamp_ = count->frames;
        if (count->stepping) {
            if (count->restores != restores_) {
                const auto undone = first_undone(count->restored_at);
                if (undone == history_.end()) stepped_back_to_.reset();
                else stepped_back_to_ = size_t(undone - history_.begin());
            }
            return Rewind::Stepping;
        }
        stepped_back_to_.reset();
        if (count->restores == restores_) return Rewind::None;
        restores_ = count->restores;
        const auto undone = first_undone(count->restored_at);
        const bool ask_undone = at_.asked && at_.asked_at >= count->restored_at;
        // What the machine did before it was put back asks for nothing.
        asks_when_watched_.reset();
        if (undone == history_.end() && !ask_undone) return Rewind::Ended;
        if (undone != history_.end()) {
            const bool typed_before = undone != history_.begin();
            const uint64_t held = at_.held;
            at_ = undone->place;
            history_.erase(undone, history_.end());
            for (uint64_t keys = held | at_.held; keys != 0; keys &= keys - 1) {
                const int bit = std::countr_zero(keys);
                const KeyPosition key{uint8_t(bit % 8), uint8_t(bit / 8)};
                press(bridge, {key, (at_.held & key_bit(key)) != 0});
            }
            if (typed_before) {
                press(bridge, at_.last);
                at_.last_read = !at_.last.down;
            }
        }
        if (at_.asked && at_.asked_at >= count->restored_at) at_.asked = false;
        wait_ = kKeyFrames;
        return Rewind::Ended;
    }

    std::string text_;
    bool after_file_ = false;
    Place at_;
    int64_t wait_ = 0;  // frames until the next event
    std::vector<Mark> history_;
    uint64_t stamp_ = 0;     // the rewind history's count at the last look
    uint64_t restores_ = 0;  // its rewinds then
    uint64_t matrix_reads_ = 0;  // the program's matrix reads at the last event or ask
    uint64_t buffer_reads_at_ask_ = 0;  // its takes from the keyboard buffer at the line's ask
    bool watching_ = false;
    std::optional<uint64_t> asks_when_watched_;
    // While a rewind steps back: the first mark the point on the machine undid.
    std::optional<size_t> stepped_back_to_;
};

// Text as the user writes it on one line: RETURN as backslash and n.
std::string shown_on_one_line(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\n') shown += "\\n";
        else if (c == '\r') shown += "\\r";
        else shown += c;
    }
    return shown;
}

// The characters of UTF-8 text: a broken sequence counts as one.
size_t character_count(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        KeyPosition key;
        bool shift = false;
        bool found = false;
        i += std::max<size_t>(1, next_typed_key(text.substr(i), key, shift, found));
    }
    return count;
}

// A character as a refusal names it: itself when printable ASCII, else its
// code point, or its first byte when it is no UTF-8.
std::string character_name(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (lead >= 0x20 && lead < 0x7F) return "'" + std::string(character) + "'";
    char hex[16];
    // By the lead byte's leading ones; 0 for a byte no sequence starts with.
    static constexpr size_t kSequenceLength[9] = {1, 0, 2, 3, 4, 0, 0, 0, 0};
    const size_t length = kSequenceLength[std::countl_one(lead)];
    if (length == 0 || character.size() != length) {
        std::snprintf(hex, sizeof hex, "byte 0x%02X", lead);
        return hex;
    }
    uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) code = code << 6 | (static_cast<unsigned char>(character[i]) & 0x3Fu);
    std::snprintf(hex, sizeof hex, "U+%04X", code);
    return hex;
}

// The first character of --type's text, as given, that no key types, named
// with its place; empty when every one can be typed.
std::string untypable_character(std::string_view given) {
    size_t place = 1;
    for (size_t i = 0; i < given.size(); ++place) {
        if (given.substr(i, 2) == "\\n") {
            i += 2;
            ++place;
            continue;
        }
        KeyPosition key;
        bool shift = false;
        bool found = false;
        const size_t used = std::max<size_t>(1, next_typed_key(given.substr(i), key, shift, found));
        if (!found) return character_name(given.substr(i, used)) + " (character " + std::to_string(place) + ")";
        i += used;
    }
    return {};
}

// The signs --type types besides letters, digits and space, as --help lists them.
std::string typable_signs() {
    std::string signs;
    for (char c = '!'; c <= '~'; ++c) {
        KeyPosition key;
        bool shift = false;
        if (std::isalnum(static_cast<unsigned char>(c)) || !ascii_to_key(c, key, shift)) continue;
        if (!signs.empty()) signs += ' ';
        signs += c;
    }
    return signs;
}

// Takes from the bridge exactly the sound the emulated frames produced.
class AudioCapture {
public:
    explicit AudioCapture(EmulatorBridge& bridge) : bridge_(bridge) {}

    // Without a file the sound is still taken (a recording gets it).
    void open(const std::string& path) { path_ = path; }

    // Pulls what is due after `frames` emulated frames in all; the frames
    // since the last call ran under the machine's present video standard (a
    // tune may switch it).
    bool pull(int64_t frames, bool ntsc, std::string* error) {
        due_exact_ += static_cast<double>(frames - frames_seen_) * machine_timing::samples_per_frame(ntsc, kSampleRate);
        frames_seen_ = frames;
        const int64_t due_total = static_cast<int64_t>(std::floor(due_exact_));
        int64_t due = due_total - pulled_;
        while (due > 0) {
            const int ask = static_cast<int>(std::min<int64_t>(due, EmulatorBridge::kAudioBufferFloats));
            const C64AudioBuffer buffer = bridge_.getAudioSamples(ask);
            if (buffer.frameCount <= 0 || buffer.channels <= 0) {
                // No sound source: the run's sound is silence.
                if (path_.empty()) return true;
                if (!ensure_writer(1, error)) return false;
                std::vector<float> silence(static_cast<size_t>(due), 0.0f);
                writer_.write(silence.data(), silence.size());
                pulled_ += due;
                return true;
            }
            if (path_.empty()) {
                pulled_ += buffer.frameCount;
                due -= buffer.frameCount;
                continue;
            }
            if (!ensure_writer(buffer.channels, error)) return false;
            if (!writer_.write(buffer.samples, static_cast<size_t>(buffer.frameCount))) {
                if (error) *error = "cannot write " + path_ + ": " + std::strerror(errno);
                return false;
            }
            pulled_ += buffer.frameCount;
            due -= buffer.frameCount;
        }
        return true;
    }

    bool finish(std::string* error) {
        if (path_.empty()) return true;
        if (!ensure_writer(1, error)) return false;
        return writer_.close(error);
    }

    // A run that failed leaves no sound file behind; what stood at the path
    // stays as it was.
    void discard() { writer_.discard(); }

private:
    bool ensure_writer(int channels, std::string* error) {
        if (writer_.is_open()) return true;
        if (opened_) return false;
        opened_ = true;
        return writer_.open(path_, static_cast<int>(kSampleRate), channels, error);
    }

    EmulatorBridge& bridge_;
    std::string path_;
    vantrel::apple::WavWriter writer_;
    bool opened_ = false;
    int64_t frames_seen_ = 0;
    double due_exact_ = 0.0;
    int64_t pulled_ = 0;
};

// SIGINT or SIGTERM, once received: the run ends as at the end of its time.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void note_stop_signal(int signal) { g_stop_signal.store(signal); }

// The handlers for the length of a run; the ones before come back after it.
class StopSignals {
public:
    StopSignals() {
        g_stop_signal.store(0);
        struct sigaction action {};
        action.sa_handler = note_stop_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &old_int_);
        ::sigaction(SIGTERM, &action, &old_term_);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal received, or 0.
    static int received() { return g_stop_signal.load(); }

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// For the length of a run a write past a file-size limit (ulimit -f) fails
// with EFBIG, said with its cause like any failing write, instead of the
// signal ending the run with a partial temporary beside its file.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGXFSZ, &action, &old_);
    }
    ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &old_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction old_ {};
};

// A file the run reads, and what the user named it by.
struct RunInput {
    std::string label;
    std::string path;
    bool state = false;  // a state, which --save-state may write back
};

// Device and inode of an existing file, links followed: two spellings of
// one file, or two hard links to it, are the same.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

bool is_state_name(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".csf" || ext == ".vsf";
}

// The files of the command line the run reads.
std::vector<RunInput> command_line_inputs(const Options& o) {
    std::vector<RunInput> inputs;
    // A path into an archive reads the archive.
    if (!o.file.empty())
        inputs.push_back({"the started file " + o.file, ArchiveHelper::split_path(o.file).first, is_state_name(o.file)});
    if (!o.attach_path.empty()) inputs.push_back({"--attach " + o.attach_path, o.attach_path});
    if (!o.load_state_path.empty()) inputs.push_back({"--load-state " + o.load_state_path, o.load_state_path, true});
    if (o.supercpu_firmware) inputs.push_back({"--supercpu-firmware " + *o.supercpu_firmware, *o.supercpu_firmware});
    if (const char* firmware = std::getenv("VANTREL_SUPERCPU_ROM"); firmware && *firmware)
        inputs.push_back({std::string("$VANTREL_SUPERCPU_ROM ") + firmware, firmware});
    return inputs;
}

// The ROM images found in the ROM folders, any of which the machine may load.
std::vector<RunInput> rom_inputs() {
    std::vector<RunInput> inputs;
    for (const std::string& root : asset_path::rom_search_roots(std::string())) {
        for (const rom_profiles::DiscoveredRomImage& image : rom_profiles::cached_discovery_for_root(root))
            inputs.push_back({"the ROM image " + image.found_path, image.found_path});
    }
    return inputs;
}

// The first output that is the same file as an input, as a refusal line;
// empty when none is. A state loaded may be saved back over its own file.
std::string output_over_input(const Options& o, const std::string& preview_path, const std::vector<RunInput>& inputs) {
    for (const std::string& output : {o.png_path, o.wav_path, o.avi_path, o.save_state_path, preview_path}) {
        const auto written = file_identity(output);
        if (!written) continue;
        for (const RunInput& input : inputs) {
            if (input.state && output == o.save_state_path) continue;
            if (file_identity(input.path) == written) {
                return "vantrel-headless: cannot write " + output + ": the same file as " + input.label +
                       ", which the run reads\n";
            }
        }
    }
    return {};
}

enum class StateSaved { Whole, WithoutPicture, Not };

// The state and, beside it, the last frame as its preview picture; when
// either is not written, `message` says which and why.
StateSaved save_state_with_preview(EmulatorBridge& bridge, const std::string& path, std::string* message) {
    const C64VideoFrame frame = bridge.currentFrameBuffer();
    std::vector<uint8_t> preview;
    if (!vantrel::apple::encode_png_rgba(reinterpret_cast<const uint32_t*>(frame.pixels), frame.width, frame.height,
                                         frame.bytesPerRow, preview, message)) {
        return StateSaved::Not;
    }
    BridgeError error;
    if (bridge.saveState(path, &preview, &error)) return StateSaved::Whole;
    const std::string why = bridge.stateWriteFailure();
    if (!bridge.stateSavedWithoutPicture()) {
        *message = "cannot write " + path + ": " + why;
        return StateSaved::Not;
    }
    *message = path + " saved without its picture: cannot write " + make_preview_path_for_snapshot(path) + ": " + why;
    return StateSaved::WithoutPicture;
}

// One line naming the media a saved state names where a later run does not
// open them by itself (outside the data folder and the state's folder);
// empty when there are none.
std::string media_a_later_run_needs(const std::string& state_path) {
    std::vector<uint8_t> bytes;
    if (image_file_io::read_up_to(state_path, Snapshot::kMaxFileBytes, bytes) != image_file_io::ReadResult::Ok)
        return {};
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(state_path, ec);
    if (ec) return {};
    const std::vector<std::string> files = snapshot_media::files_outside(bytes, absolute.parent_path().string());
    if (files.empty()) return {};
    std::string line = "vantrel-headless: " + state_path +
                       " names media outside the data folder and its own folder; a later run loads it with them "
                       "given with --attach or put beside it:";
    for (size_t i = 0; i < files.size(); ++i) line += (i == 0 ? " " : ", ") + files[i];
    return line + "\n";
}

// The AVI size limit as --help and the message name it.
std::string avi_limit_text() { return std::to_string(AvRecorder::kMaxFileBytes >> 30) + " GiB"; }

}  // namespace

std::string usage_text() {
    return "Usage: vantrel-headless [options] [FILE | --attach FILE]\n"
           "Runs the C64 without a window and reports what it shows.\n"
           "\n"
           "  --seconds S      seconds of the machine's own clock from power-on (default 5),\n"
           "                   at 50.12 frames a second on PAL and 59.83 on NTSC, also\n"
           "                   after FILE switched the machine to its own standard\n"
           "  --frames N       emulated frames instead of seconds\n"
           "  --warp           run as fast as the host allows (else paced to real time)\n"
           "  --ntsc           NTSC machine (default PAL)\n"
           "  --simons-basic   power on with Simons' BASIC (built-in BASIC only)\n"
           "  --data-dir DIR   documents root (default: the private data folder)\n"
           "  --type TEXT      type TEXT line by line, each line once the machine looks for\n"
           "                   a key and finds none (READY, a line input, GET, GETIN or\n"
           "                   SCNKEY, a program reading the KERNAL's keyboard locations or\n"
           "                   the keyboard matrix, also from its own interrupt routine;\n"
           "                   with FILE once it has started): key after key, timed in the\n"
           "                   machine's frames, each once the KERNAL's keyboard buffer has\n"
           "                   room (whatever it holds for a program that reads only the\n"
           "                   matrix), and held until the machine has read it; keys a\n"
           "                   rewind undid are typed again once the machine asks;\n"
           "                   a newline, or backslash and n, is RETURN; it types letters,\n"
           "                   digits, space\n"
           "                   and " + typable_signs() + "\n"
           "                   (^ is the up arrow, \\ or \xC2\xA3 the pound sign, _ the left arrow)\n"
           "                   and refuses any other character; at most 4096 characters; text\n"
           "                   left untyped when the run ends is named on standard error\n"
           "  --screen-text    print the 25 screen lines after the run\n"
           "  --png FILE       write the last frame as PNG\n"
           "  --wav FILE       write the run's sound as 16-bit PCM WAV at 44,100 Hz\n"
           "  --avi FILE       record the run's pictures and sound as AVI, at most " + avi_limit_text() +
           "\n"
           "                   (about 100 s); a run that goes on past it says so\n"
           "  --rewind-at N    rewind once, as the rewind key does, after frame N\n"
           "  --reu KB         add a RAM Expansion Unit of KB kilobytes, 0-16384 (default 0: none)\n"
           "  --profile TOKEN  power on under this ROM profile: st, or, dp, jd, mj, sk, sc or dtv\n"
           "                   (default: the first whose ROMs are found; see below)\n"
           "  --load-state FILE  load a saved state before the first frame\n"
           "  --rom-fallback   let that state run on the ROMs at hand when it names missing ones\n"
           "  --save-state FILE  save the state after the last frame, its picture as PNG beside it\n"
           "  --supercpu       power on with the SuperCPU (65816 at 20 MHz)\n"
           "  --supercpu-firmware SELECTOR\n"
           "                   the SuperCPU's firmware: AUTO (default: $VANTREL_SUPERCPU_ROM,\n"
           "                   then the ROM folders), a version (2.04, 1.4, base) or a file\n"
           "  --attach FILE    put a disk image (d64, d71, d81, g64, g71, g41, x64, d2m, d4m)\n"
           "                   into drive 8 or a tape (tap) into the datasette; nothing starts\n"
           "  --help           show this text\n"
           "\n"
           "FILE is a program or media file to start: the machine is switched on afresh\n"
           "and loads and runs it once BASIC is ready; a SID tune plays at once.\n"
           "A processor jam is told on standard error after the run (address and opcode,\n"
           "and why its RAM dump, c64_jam_ram.bin in the data folder, was not written).\n"
           "Exit status: 0 success; 2 unknown option, unreadable or unsupported file, refused\n"
           "state, or FILE refused at once, when the machine loads it, or not started before\n"
           "the run ended (one line on standard error, nothing else written); 1 the machine\n"
           "cannot start, a file cannot be written (the run's changes to a disk or to the\n"
           "tapecart's flash too, each said with its cause; a state saved without its\n"
           "picture is kept, and the run's other files written) or an output names a file\n"
           "the run reads; 130 or 143 after Ctrl-C or SIGTERM, which end the run as its\n"
           "time would.\n"
           "\n" +
           rom_profiles::rom_file_names_text(79);
}

std::string expand_typed_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int64_t frames_left(const Options& options, int64_t frames_run, double seconds_run, bool ntsc) {
    if (options.frames) return std::max<int64_t>(0, *options.frames - frames_run);
    const double left = (options.seconds - seconds_run) / machine_timing::frame_seconds(ntsc);
    return std::max<int64_t>(0, std::llround(left));
}

int64_t frames_to_run(const Options& options) { return frames_left(options, 0, 0.0, options.ntsc); }

ParseResult parse_options(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    bool seconds_given = false;
    auto fail = [&](std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return result;
    };

    const auto line = vantrel::cli::split_command_line(
        args, {"--seconds", "--frames", "--data-dir", "--type", "--png", "--wav", "--avi", "--rewind-at", "--reu",
               "--profile", "--load-state", "--save-state", "--supercpu-firmware", "--attach"},
        {"--warp", "--ntsc", "--simons-basic", "--screen-text", "--rom-fallback", "--supercpu", "--help", "-h"});
    if (!line.ok) return fail(line.error);
    o.file = line.file;
    for (const auto& [arg, value] : line.options) {
        if (arg == "--seconds") {
            if (!parse_seconds(value, o.seconds)) return fail("--seconds needs a number of seconds, not '" + value + "'");
            seconds_given = true;
        } else if (arg == "--frames") {
            int64_t frames = 0;
            if (!parse_frames(value, frames)) return fail("--frames needs a whole number, not '" + value + "'");
            o.frames = frames;
        } else if (arg == "--data-dir") {
            if (value.empty()) return fail("--data-dir needs a folder");
            o.data_dir = value;
        } else if (arg == "--type") {
            o.type_text = value;
        } else if (arg == "--png") {
            if (value.empty()) return fail("--png needs a file name");
            o.png_path = value;
        } else if (arg == "--wav") {
            if (value.empty()) return fail("--wav needs a file name");
            o.wav_path = value;
        } else if (arg == "--avi") {
            if (value.empty()) return fail("--avi needs a file name");
            o.avi_path = value;
        } else if (arg == "--rewind-at") {
            int64_t frame = 0;
            if (!parse_frames(value, frame)) return fail("--rewind-at needs a frame number, not '" + value + "'");
            o.rewind_at = frame;
        } else if (arg == "--reu") {
            if (!parse_reu_kb(value, o.reu_kb)) {
                return fail("--reu needs a size in KB from 0 to " + std::to_string(kMaxReuKb) + ", not '" + value +
                            "'");
            }
        } else if (arg == "--profile") {
            o.rom_profile = rom_profiles::find_rom_profile_token(value);
            if (!o.rom_profile) {
                return fail("--profile needs a ROM profile (st, or, dp, jd, mj, sk, sc or dtv), not '" + value + "'");
            }
        } else if (arg == "--load-state") {
            if (value.empty()) return fail("--load-state needs a file name");
            o.load_state_path = value;
        } else if (arg == "--save-state") {
            if (value.empty()) return fail("--save-state needs a file name");
            o.save_state_path = value;
        } else if (arg == "--rom-fallback") {
            o.rom_fallback = true;
        } else if (arg == "--attach") {
            if (value.empty()) return fail("--attach needs a disk or tape image");
            if (!o.attach_path.empty()) return fail("--attach is given once");
            o.attach_path = value;
        } else if (arg == "--supercpu-firmware") {
            o.supercpu_firmware = value;
        } else if (arg == "--supercpu") {
            o.supercpu = true;
        } else if (arg == "--warp") {
            o.warp = true;
        } else if (arg == "--ntsc") {
            o.ntsc = true;
        } else if (arg == "--simons-basic") {
            o.simons_basic = true;
        } else if (arg == "--screen-text") {
            o.screen_text = true;
        } else {
            o.help = true;
        }
    }
    if (seconds_given && o.frames) return fail("--seconds and --frames exclude each other");
    result.ok = true;
    return result;
}

namespace {

int run_machine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const CoreFactory& make_core) {
    const ParseResult parsed = parse_options(args);
    if (!parsed.ok) {
        err << "vantrel-headless: " << parsed.error << " (see --help)\n";
        return kExitUsage;
    }
    const Options& o = parsed.options;
    if (o.help) {
        out << usage_text();
        return kExitOk;
    }
    const StopSignals stop_signals;
    const FileSizeSignalIgnored file_size_signal;
    if (!o.file.empty() && !o.attach_path.empty()) {
        err << "vantrel-headless: FILE and --attach exclude each other\n";
        return kExitUsage;
    }
    const std::string typed = o.type_text ? expand_typed_text(*o.type_text) : std::string();
    if (typed.size() > kMaxTypedChars) {
        err << "vantrel-headless: --type takes at most " << kMaxTypedChars << " characters\n";
        return kExitUsage;
    }
    if (const std::string refused = o.type_text ? untypable_character(*o.type_text) : std::string(); !refused.empty()) {
        err << "vantrel-headless: --type cannot type " << refused << ": no key of the C64 types it (see --help)\n";
        return kExitUsage;
    }
    if (!o.data_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.data_dir, ec);
        if (!std::filesystem::is_directory(o.data_dir, ec)) {
            err << "vantrel-headless: cannot create folder " << o.data_dir << "\n";
            return kExitUsage;
        }
    }
    for (const std::string& path : {o.file, o.attach_path}) {
        if (path.empty()) continue;
        const std::string reason = unreadable(path);
        if (!reason.empty()) {
            err << "vantrel-headless: cannot read " << path << ": " << reason << "\n";
            return kExitUsage;
        }
    }
    // A file the run is to write is refused before anything runs when what
    // stands at its path may not be replaced: a folder, a pipe, a device.
    const std::string preview_path = o.save_state_path.empty() ? "" : make_preview_path_for_snapshot(o.save_state_path);
    for (const std::string& path : {o.png_path, o.wav_path, o.avi_path, o.save_state_path, preview_path}) {
        if (path.empty()) continue;
        const std::string reason = image_file_io::output_refusal(path);
        if (!reason.empty()) {
            err << "vantrel-headless: cannot write " << path << ": " << reason << "\n";
            return kExitStartFailed;
        }
    }
    // Nor does an output replace a file the run reads.
    if (const std::string refused = output_over_input(o, preview_path, command_line_inputs(o)); !refused.empty()) {
        err << refused;
        return kExitStartFailed;
    }
    const AttachKind attach = attach_kind(o.attach_path);
    if (!o.attach_path.empty() && attach == AttachKind::None) {
        err << "vantrel-headless: --attach " << o.attach_path << ": not a disk or tape image\n";
        return kExitUsage;
    }

    std::unique_ptr<vantrel::apple::IPlatformCore> made = make_core(o);
    // The bridge's start-up error is fixed text; the core may know why.
    vantrel::apple::IPlatformCore* core = made.get();
    EmulatorBridge bridge(std::move(made));
    if (!o.file.empty() && !bridge.isSupportedMediaURL(o.file)) {
        err << "vantrel-headless: " << o.file << ": unsupported file type\n";
        return kExitUsage;
    }
    if (o.ntsc) bridge.setPALMode(false);
    if (o.warp) bridge.setWarpMode(true);
    BridgeError error;
    if (!bridge.initializeWithError(&error)) {
        const std::string reason = core ? core->lastOperationError() : std::string();
        if (!reason.empty()) {
            err << "vantrel-headless: " << reason << "\n";
        } else {
            err << "vantrel-headless: " << error.message << " (VANTREL_LOG=1 shows why)\n";
        }
        return kExitStartFailed;
    }
    // The ROM folders are known once the machine is built.
    if (const std::string refused = output_over_input(o, preview_path, rom_inputs()); !refused.empty()) {
        err << refused;
        return kExitStartFailed;
    }
    if (o.supercpu_firmware) bridge.setSuperCpuFirmwareSelector(*o.supercpu_firmware);
    if (o.supercpu && !bridge.setSuperCpuEnabledWithReboot(true)) {
        const std::string reason = core ? core->lastOperationError() : std::string();
        err << "vantrel-headless: no SuperCPU firmware found" << (reason.empty() ? "" : ": " + reason) << "\n";
        return kExitStartFailed;
    }
    // In warp the SIDs make no sound unless asked for it.
    const bool take_sound = !o.wav_path.empty() || !o.avi_path.empty();
    if (o.warp && take_sound) bridge.setWarpAudioEnabled(true);
    bridge.start();

    // Media the user names here are the user's choice: a state may open
    // them wherever they lie.
    for (const std::string& path : {o.file, o.attach_path}) {
        if (!path.empty()) snapshot_media::remember_opened_file(ArchiveHelper::split_path(path).first);
    }
    // Everything refused before the first frame is refused before any file is made.
    if (!o.load_state_path.empty() && !bridge.loadStateAtURL(o.load_state_path, o.rom_fallback, &error)) {
        if (error.code == kBridgeErrorNeedsRomFallback) {
            // The app's question becomes the option that answers it.
            const size_t question = error.message.find("\n\n");
            if (question != std::string::npos) error.message.erase(question);
            error.message += "\n(--rom-fallback loads it with the ROMs at hand)";
        }
        err << refusal_line(o.load_state_path, error.message);
        return kExitUsage;
    }
    // A state whose picture cannot be read runs on without it, and says why.
    if (!o.load_state_path.empty() && core && !core->lastOperationNotice().empty()) {
        err << refusal_line(o.load_state_path, core->lastOperationNotice());
    }
    // The state brings the warp of the run that saved it; this run's pace is
    // its own option, and a machine in warp while the run is paced sounds
    // nothing.
    if (!o.load_state_path.empty()) bridge.setWarpMode(o.warp);
    // A file the state has put in already stays as the state left it (a
    // tape at its position): attached again it would start afresh.
    bool attached_by_state = false;
    if (!o.load_state_path.empty() && attach != AttachKind::None) {
        const auto attached = file_identity(o.attach_path);
        for (const std::string& path : snapshot_media::last_load_files())
            attached_by_state = attached_by_state || (attached && file_identity(path) == attached);
    }
    if (attach != AttachKind::None && !attached_by_state) {
        const bool attached = attach == AttachKind::Disk ? bridge.loadDisk(o.attach_path, 8, &error)
                                                         : bridge.attachTape(o.attach_path, &error);
        if (!attached) {
            err << refusal_line(o.attach_path, error.message);
            return kExitUsage;
        }
    }
    if (!o.file.empty() && !bridge.magicLoadFile(o.file, &error)) {
        err << refusal_line(o.file, error.message);
        return kExitUsage;
    }

    std::unique_ptr<AudioCapture> audio;
    if (take_sound) {
        audio = std::make_unique<AudioCapture>(bridge);
        audio->open(o.wav_path);
    }
    // The core's reason for a failed file, else a fixed one.
    const auto core_reason = [&](const std::string& fallback) {
        const std::string reason = core ? core->lastOperationError() : std::string();
        return reason.empty() ? fallback : reason;
    };
    if (!o.avi_path.empty() && !bridge.startAVRecording(o.avi_path, nullptr)) {
        err << "vantrel-headless: " << core_reason("cannot record to " + o.avi_path) << "\n";
        return kExitStartFailed;
    }
    // A run that fails, or whose start never comes, ends with nothing made:
    // the output paths stay as they were.
    const auto drop_outputs = [&] {
        if (audio) audio->discard();
        if (!o.avi_path.empty()) bridge.cancelAVRecording();
    };
    auto refuse_start = [&](const std::string& line) {
        drop_outputs();
        err << line;
        return kExitUsage;
    };

    Typist typist(typed, !o.file.empty());
    bool start_done = o.file.empty();
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(o.ntsc ? 1.0 / 60.0 : 1.0 / 50.0));
    auto next_tick = std::chrono::steady_clock::now();
    // The run counts from the power cycle the start made.
    const uint64_t first_frame = bridge.emulatedFrameCount();
    int64_t ran = 0;
    // --seconds are the machine's own: each frame counts at the length of the
    // standard it ran under, also after a file switched the machine to its own.
    double seconds_run = 0.0;
    bool rewound = !o.rewind_at;
    std::string message;
    int64_t left = 0;
    while ((left = frames_left(o, ran, seconds_run, bridge.videoStandard() != 0)) > 0 &&
           StopSignals::received() == 0) {
        if (!rewound && ran >= *o.rewind_at) {
            bridge.triggerTimeTravelRewind();
            rewound = true;
        }
        if (!o.warp) {
            // A display link's beat; the bridge's pacing decides what runs.
            next_tick += period;
            std::this_thread::sleep_until(next_tick);
        }
        // One frame per call in warp keeps typing and sound in step with
        // emulated time, and the run ends on the exact frame; paced, the
        // typist looks after the frame it is due.
        int64_t cap = std::min({left, int64_t(o.warp ? 1 : 2), typist.frames_to_next_look()});
        if (!rewound) cap = std::min(cap, *o.rewind_at - ran);
        bridge.runFrameAtMost(static_cast<uint32_t>(cap));
        const int64_t now_ran = static_cast<int64_t>(bridge.emulatedFrameCount() - first_frame);
        const int64_t frames_this_call = now_ran - ran;
        seconds_run += static_cast<double>(frames_this_call) * machine_timing::frame_seconds(bridge.videoStandard() != 0);
        ran = now_ran;
        if (!start_done) {
            const vantrel::apple::MediaStartStatus status = bridge.mediaStartStatus();
            if (status.failed) return refuse_start(refusal_line(o.file, status.error));
            start_done = status.finished;
        }
        if (audio && !audio->pull(ran, bridge.videoStandard() != 0, &message)) {
            drop_outputs();
            err << "vantrel-headless: " << message << "\n";
            return kExitStartFailed;
        }
        if (start_done) typist.after_frames(bridge, frames_this_call);
    }
    // A jammed machine stands still until a reset: one line says where, and
    // why its RAM dump was not written, which fails the run as any file not
    // written does.
    if (const std::optional<std::string> jam = bridge.cpuJamStatusText()) err << "vantrel-headless: " << *jam << "\n";
    const bool jam_dump_lost = bridge.cpuJamDumpFailure().has_value();
    if (const std::string untyped = typist.untyped(); start_done && !untyped.empty()) {
        const size_t count = character_count(untyped);
        err << "vantrel-headless: the run ended before --type typed its last "
            << (count == 1 ? std::string("character") : std::to_string(count) + " characters") << ": "
            << shown_on_one_line(untyped) << "\n";
    }
    // Stopped by a signal before its start, the run has nothing to show.
    if (!start_done && StopSignals::received() != 0) {
        drop_outputs();
        return 128 + StopSignals::received();
    }
    if (!start_done) return refuse_start("vantrel-headless: " + o.file +
                                         " was not started: the run ended before the machine was ready\n");

    // What the run changed on its disks and tapecart goes to their files
    // now, once; a change that did not get there fails the run, said with
    // its cause. What is said not written is given up, so that the lines
    // stay true: nothing after (the shutdown, the drive's end) writes again.
    bridge.writeBackMedia();
    const std::vector<WriteBackFailure> unwritten = bridge.takeWriteBackFailures();
    bool all_written = true;
    for (const WriteBackFailure& failure : unwritten) {
        // Another run's write of a file this run took: said, and no
        // failure of this run's, unless its copy could not go in now.
        if (failure.half_written) {
            err << "vantrel-headless: " << failure.path << ": may be half-written: " << failure.cause << "\n";
            all_written = all_written && !failure.unrepaired;
            continue;
        }
        all_written = false;
        err << "vantrel-headless: " << failure.path << ": changes to the " << failure.medium
            << (failure.kept_as.empty() ? std::string(" not written") : " kept in " + failure.kept_as + ", not written")
            << ": " << failure.cause
            << (failure.whole.empty() ? std::string() : image_file_io::kept_copy_words(failure.whole)) << "\n";
    }
    bridge.giveUpUnwrittenMedia();

    if (!o.avi_path.empty() && !bridge.stopAVRecording()) {
        if (audio) audio->discard();
        err << "vantrel-headless: " << o.avi_path << ": " << core_reason("cannot write the recording") << "\n";
        return kExitStartFailed;
    }
    if (const std::optional<double> cut = o.avi_path.empty() ? std::nullopt : bridge.avRecordingCutAt()) {
        std::ostringstream line;
        line << "vantrel-headless: " << o.avi_path << ": the recording reached the AVI size limit of "
             << avi_limit_text() << " and holds only the first " << std::fixed << std::setprecision(1) << *cut
             << " s of the run\n";
        err << line.str();
    }
    // A state kept without its picture is kept, and said: the run's other
    // files are still written, and the run ends as one that failed a write.
    bool picture_lost = false;
    if (!o.save_state_path.empty()) {
        const StateSaved saved = save_state_with_preview(bridge, o.save_state_path, &message);
        if (saved == StateSaved::Not) {
            if (audio) audio->discard();
            err << "vantrel-headless: " << message << "\n";
            return kExitStartFailed;
        }
        if (saved == StateSaved::WithoutPicture) err << "vantrel-headless: " << message << "\n";
        picture_lost = saved == StateSaved::WithoutPicture;
        err << media_a_later_run_needs(o.save_state_path);
    }
    if (audio && !audio->finish(&message)) {
        err << "vantrel-headless: " << message << "\n";
        return kExitStartFailed;
    }
    if (!o.png_path.empty()) {
        const C64VideoFrame frame = bridge.currentFrameBuffer();
        if (!vantrel::apple::write_png_rgba(o.png_path, reinterpret_cast<const uint32_t*>(frame.pixels),
                                            frame.width, frame.height, frame.bytesPerRow, &message)) {
            err << "vantrel-headless: " << message << "\n";
            return kExitStartFailed;
        }
    }
    if (o.screen_text) {
        std::istringstream lines(bridge.getScreenText());
        std::string line;
        int count = 0;
        while (count < 25 && std::getline(lines, line)) {
            out << trim_right(line) << '\n';
            ++count;
        }
        for (; count < 25; ++count) out << '\n';
    }
    bridge.shutdown();
    // A run ended by a signal says so in its status, as a shell expects.
    if (StopSignals::received() != 0) return 128 + StopSignals::received();
    return all_written && !picture_lost && !jam_dump_lost ? kExitOk : kExitStartFailed;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const CoreFactory& make_core) {
    const int status = run_machine(args, out, err, make_core);
    // What the run found about the turns it takes at files is said once,
    // however it ended: a turns file refused, or a file no turn could be
    // had at, which another run may write at the same time.
    for (const std::string& notice : image_file_io::take_turn_notices()) err << "vantrel-headless: " << notice << "\n";
    return status;
}

}  // namespace vantrel::headless
