// BASIC-level disk commands intercepted at the 6510's opcode fetch: the
// OpenROMs BASIC's OPEN of a command channel, which it answers with an
// error, and the DOS wedge of the DolphinDOS and JiffyDOS-family KERNALs,
// whose device selection and disk commands would otherwise go over the bus.
#include "core/traps/host_drive_commands.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/chips/vic.h"
#include "core/traps/kernal_serial_traps.h"
#include "core/drive/iec_device.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"

using namespace kernal_traps;
using Exit = Cpu::HostTrapExit;

namespace {

constexpr uint16_t kScreen = 0x0400;
constexpr int kScreenColumns = 40;
constexpr uint16_t kInputBuffer = 0x0200;
constexpr uint16_t kKeyboardBuffer = 0x0277;
constexpr uint16_t kKeyboardCount = 0x00C6;
constexpr uint8_t kKeyboardBufferSize = 10;
constexpr uint16_t kBasicMainVector = 0x0302;
constexpr uint16_t kBasicMainLoop = 0xA483;
constexpr uint16_t kBasicReady = 0xA474;
constexpr uint16_t kDolphinDevice = 0x0294;
constexpr uint16_t kDolphinLoadGoesOn = 0xF035;
constexpr int kDrainBytes = 256;
constexpr uint8_t kOpenCommandChannel = 0xFF;

const std::string kNotImplemented = "NOT IMPLEMENTED";

std::vector<std::string> screen_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

std::string without_trailing_spaces(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Optional spaces, at least one digit, optional spaces; at most 255.
std::optional<uint8_t> read_number(const std::string& s, size_t& at) {
    while (at < s.size() && s[at] == ' ') ++at;
    if (at >= s.size() || !digit(s[at])) return std::nullopt;
    uint32_t value = 0;
    while (at < s.size() && digit(s[at])) {
        value = value * 10 + uint32_t(s[at++] - '0');
        if (value > 255) return std::nullopt;
    }
    while (at < s.size() && s[at] == ' ') ++at;
    return uint8_t(value);
}

bool read_comma(const std::string& s, size_t& at) {
    if (at >= s.size() || s[at] != ',') return false;
    ++at;
    return true;
}

// "OPEN" then logical file, device and secondary, and the command in quotes.
std::optional<OpenRomsBasicOpenCommand> parse_open_statement(const std::string& statement) {
    size_t at = 4;
    OpenRomsBasicOpenCommand cmd;
    const auto file = read_number(statement, at);
    if (!file || !read_comma(statement, at)) return std::nullopt;
    const auto device = read_number(statement, at);
    if (!device || !read_comma(statement, at)) return std::nullopt;
    const auto secondary = read_number(statement, at);
    if (!secondary) return std::nullopt;
    cmd.logical_file = *file;
    cmd.device = *device;
    cmd.secondary = *secondary;
    while (at < statement.size() && statement[at] == ' ') ++at;
    if (!read_comma(statement, at)) return cmd;
    while (at < statement.size() && statement[at] == ' ') ++at;
    if (at >= statement.size() || statement[at] != '"') return cmd;
    const size_t close = statement.find('"', at + 1);
    cmd.command = statement.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    return cmd;
}

// The bytes of a buffer as the wedge reads them: up to $00 or $0D, the
// skipped characters left out, the rest without bit 7.
std::string wedge_text(const Memory& memory, uint16_t from, size_t count, bool keep_quotes) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = memory.read_byte_no_io(uint16_t(from + i));
        if (b == 0x00 || b == 0x0D) break;
        if (b == ' ' || b == '@' || b == 0xA0 || (b == '"' && !keep_quotes)) continue;
        text.push_back(char(b & 0x7F));
    }
    return text;
}

// The line the KERNAL copied into the input buffer starts with the wedge's
// prefix, so it is on the screen as the last "@" or "." line.
bool input_is_wedge_line(const Memory& memory) {
    for (size_t i = 0; i < HostCommandWatch::kInputBufferBytes; ++i) {
        const uint8_t b = memory.read_byte_no_io(uint16_t(kInputBuffer + i));
        if (b == ' ') continue;
        return b == '@' || b == '.';
    }
    return false;
}

// With `entered_line_only` the command must come from the line just
// entered: the screen completes it only when it is a wedge line, and an
// empty line takes nothing from the screen (an old "@N:" line there would
// format the disk again).
std::optional<FastHostWedgeCommand> parse_wedge(Memory* memory, bool entered_line_only) {
    if (memory == nullptr) return std::nullopt;
    const Memory& m = *memory;
    const std::string input = wedge_text(m, kInputBuffer, HostCommandWatch::kInputBufferBytes, false);
    const uint8_t keys = m.read_byte_no_io(kKeyboardCount);
    if (input.size() == 1 && digit(input[0]) && keys >= 1 && keys <= kKeyboardBufferSize) {
        const std::string typed = wedge_text(m, kKeyboardBuffer, keys, true);
        if (typed.size() > input.size() && typed.starts_with(input)) return parse_fast_host_wedge_command_text(typed);
    }
    const bool screen_counts = !entered_line_only || input_is_wedge_line(m);
    const std::string screen = screen_counts ? read_fast_host_wedge_screen_command(memory) : std::string();
    std::string text;
    if (input.empty()) {
        const bool format = screen.starts_with("N:") || screen.starts_with("NEW:");
        if (!entered_line_only && !(format && m.read_byte_no_io(kFileNameLength) == 0)) text = screen;
    } else {
        text = screen.size() > input.size() && screen.starts_with(input) ? screen : input;
    }
    return parse_fast_host_wedge_command_text(text);
}

// ---------------------------------------------------------------------------
// What the hooks share

HostCommandWatch& watch(Cpu& cpu) { return cpu.host_command_watch(); }

// True once for each line entered into the BASIC input buffer, until the
// line is taken.
bool entered_line_waiting(Cpu& cpu) {
    HostCommandWatch& w = watch(cpu);
    std::array<uint8_t, HostCommandWatch::kInputBufferBytes> now{};
    for (size_t i = 0; i < now.size(); ++i) now[i] = cpu.memory->read_byte_no_io(uint16_t(kInputBuffer + i));
    if (now != w.input) {
        w.input = now;
        w.input_taken = false;
    }
    return !w.input_taken;
}

// The screen differs from the one seen last; looked at once per frame.
bool screen_changed(Cpu& cpu) {
    HostCommandWatch& w = watch(cpu);
    if (cpu.vic != nullptr) {
        const uint32_t frame = cpu.vic->frame_counter;
        if (w.screen_seen && frame == w.screen_frame) return false;
        w.screen_frame = frame;
    }
    std::string text = cpu.memory->screen_text_ascii();
    if (w.screen_seen && text == w.screen) return false;
    w.screen = std::move(text);
    w.screen_seen = true;
    return true;
}

void store(Cpu& cpu, uint16_t address, uint8_t value) {
    if (cpu.memory != nullptr) cpu.memory->write_byte_no_io(address, value);
}

// The before-typing hook, then the keyboard buffer, the file name and the
// input buffer emptied; the emptied buffer is no new line.
void clear_input(Cpu& cpu) {
    if (cpu.loader->hooks.before_typing) cpu.loader->hooks.before_typing();
    if (cpu.memory == nullptr) return;
    for (const uint16_t cell : {kKeyboardCount, kFileNameLength, kFileNamePointer, uint16_t(kFileNamePointer + 1)})
        store(cpu, cell, 0);
    for (uint16_t i = 0; i < HostCommandWatch::kInputBufferBytes; ++i) store(cpu, uint16_t(kInputBuffer + i), 0);
    HostCommandWatch& w = watch(cpu);
    w.input.fill(0);
    w.input_taken = true;
}

// UNLISTEN or UNTALK to the active trap device, which is then forgotten.
void end_conversation(Loader& loader, uint8_t byte) {
    if (IIecDevice* device = loader.active_serial_trap_device()) {
        device->inject_serial_trap_byte(byte);
        loader.active_serial_device = nullptr;
    }
}

// The bytes the drive still wants to talk, taken off it, then UNTALK and
// UNLISTEN.
void drain_drive(Cpu& cpu, TalkSpin& spin) {
    Loader& loader = *cpu.loader;
    for (int i = 0; i < kDrainBytes; ++i) {
        IIecDevice* device = loader.active_serial_trap_device();
        if (device == nullptr || !device->expecting_talk_data()) break;
        uint8_t byte = 0;
        bool eoi = false;
        if (!take_talk_byte(*device, &byte, &eoi, spin) || eoi) break;
    }
    end_conversation(loader, kUntalkByte);
    end_conversation(loader, kUnlistenByte);
    clear_input(cpu);
}

void select_device(Cpu& cpu, uint8_t device) {
    cpu.loader->fast_host_device = device;
    cpu.loader->fast_host_device_selected = true;
    store(cpu, kDeviceNumber, device);
}

// After a DolphinDOS disk command: back to BASIC through its main loop for
// device 8, else on past the KERNAL's send.
Exit dolphin_command_done(Cpu& cpu, uint8_t device, TalkSpin& spin, bool empty_keyboard) {
    store(cpu, kDeviceNumber, device);
    store(cpu, kDolphinDevice, device);
    store(cpu, kStatus, kStatusOk);
    if (device == kHostDrive) {
        drain_drive(cpu, spin);
        cpu.memory->write_word_no_io(kBasicMainVector, kBasicMainLoop);
        if (empty_keyboard) store(cpu, kKeyboardCount, 0);
        cpu.PC = kBasicReady;
        return Exit::Jump;
    }
    clear_input(cpu);
    cpu.I = false;
    cpu.PC = kAfterSendShortcut;
    return Exit::Jump;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsers

std::optional<OpenRomsBasicOpenCommand> parse_openroms_basic_open_command(Memory* memory) {
    if (memory == nullptr) return std::nullopt;
    const std::vector<std::string> lines = screen_lines(memory->screen_text_ascii());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string line = without_trailing_spaces(*it);
        if (line.empty()) continue;
        // A BASIC line number and the spaces after it are dropped.
        std::string statement = line;
        size_t at = line.find_first_not_of(' ');
        const size_t digits_end = std::find_if_not(line.begin() + long(at), line.end(), digit) - line.begin();
        if (digits_end > at && digits_end < line.size() && line[digits_end] == ' ')
            statement = line.substr(line.find_first_not_of(' ', digits_end));
        if (!statement.starts_with("OPEN")) continue;
        return parse_open_statement(statement);
    }
    return std::nullopt;
}

bool execute_openroms_basic_command_channel_open(Loader* loader, Memory* memory,
                                                 const OpenRomsBasicOpenCommand& cmd) {
    if (loader == nullptr || memory == nullptr || (cmd.secondary & 0x0F) != 0x0F || cmd.command.empty()) return false;
    const uint8_t listen = uint8_t((cmd.device & 0x1F) | 0x20);
    if (!loader->should_trap_serial_command(listen)) return false;
    loader->inject_drive_serial_trap(listen);
    loader->inject_drive_serial_trap(uint8_t(cmd.secondary | 0xF0));
    if (IIecDevice* device = loader->active_serial_trap_device()) {
        for (const char c : cmd.command) device->inject_serial_trap_data(uint8_t(c));
    }
    end_conversation(*loader, kUnlistenByte);
    loader->inject_drive_serial_trap(listen);
    loader->inject_drive_serial_trap(uint8_t((cmd.secondary & 0x0F) | 0xE0));
    end_conversation(*loader, kUnlistenByte);
    memory->write_byte_no_io(kStatus, kStatusOk);
    return true;
}

void clear_basic_screen_line_containing(Memory* memory, const std::string& needle) {
    if (memory == nullptr || needle.empty()) return;
    const std::vector<std::string> lines = screen_lines(memory->screen_text_ascii());
    for (size_t row = 0; row < lines.size(); ++row) {
        if (lines[row].find(needle) == std::string::npos) continue;
        for (int column = 0; column < kScreenColumns; ++column)
            memory->write_byte_no_io(uint16_t(kScreen + kScreenColumns * row + column), ' ');
        return;
    }
}

std::optional<FastHostWedgeCommand> parse_fast_host_wedge_command(Memory* memory) { return parse_wedge(memory, false); }

std::optional<FastHostWedgeCommand> parse_fast_host_wedge_command_text(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const std::string number = text.starts_with("#") ? text.substr(1) : text;
    for (const char* device : {"8", "9", "10", "11"}) {
        if (number == device) {
            FastHostWedgeCommand cmd;
            cmd.kind = FastHostWedgeCommand::kSelectDevice;
            cmd.device = uint8_t(std::stoi(number));
            return cmd;
        }
    }
    if (text.starts_with("N:") || text.starts_with("NEW:")) {
        FastHostWedgeCommand cmd;
        cmd.kind = FastHostWedgeCommand::kDosCommand;
        cmd.device = kHostDrive;
        cmd.text = text;
        return cmd;
    }
    return std::nullopt;
}

std::string read_fast_host_wedge_screen_command(Memory* memory) {
    if (memory == nullptr) return std::string();
    const std::vector<std::string> lines = screen_lines(memory->screen_text_ascii());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string line = without_trailing_spaces(*it);
        if (line.size() >= 2 && (line[0] == '@' || line[0] == '.')) return line.substr(1);
    }
    return std::string();
}

uint16_t parse_dolphin_default_device_command(Memory* memory) {
    const auto cmd = parse_fast_host_wedge_command(memory);
    if (!cmd || cmd->kind != FastHostWedgeCommand::kSelectDevice) return 0;
    return uint16_t(256 + cmd->device);
}

// ---------------------------------------------------------------------------
// The hooks

HostCommandWatch& Cpu::host_command_watch() {
    if (!host_command_watch_) host_command_watch_.reset(new HostCommandWatch());
    return *host_command_watch_;
}

void Cpu::HostCommandWatchDelete::operator()(HostCommandWatch* watch) const { delete watch; }

Exit host_commands::openroms_hooks(Cpu& cpu, uint16_t hooks) {
    Loader* loader = cpu.loader;
    Memory* memory = cpu.memory;
    // The BASIC's "NOT IMPLEMENTED" for an OPEN of a command channel: the
    // command goes to the drive and the error line goes.
    if (screen_changed(cpu)) {
        const std::string& screen = watch(cpu).screen;
        const size_t error = screen.find(kNotImplemented);
        if (error != std::string::npos && screen.find("READY.", error) != std::string::npos) {
            const auto cmd = parse_openroms_basic_open_command(memory);
            if (cmd && execute_openroms_basic_command_channel_open(loader, memory, *cmd)) {
                clear_basic_screen_line_containing(memory, kNotImplemented);
                watch(cpu).screen = memory->screen_text_ascii();
            }
        }
    }
    if (!(hooks & kHookOpenRomsOpen)) return Exit::None;
    const auto cmd = parse_openroms_basic_open_command(memory);
    if (!cmd || (cmd->secondary & 0x0F) != 0x0F) return Exit::None;
    const uint8_t listen = uint8_t((cmd->device & 0x1F) | 0x20);
    if (!loader->should_trap_serial_command(listen)) return Exit::None;
    loader->inject_drive_serial_trap(listen);
    if (IIecDevice* device = loader->active_serial_trap_device()) {
        device->inject_serial_trap_byte(kOpenCommandChannel);
        for (const char c : cmd->command) device->inject_serial_trap_data(uint8_t(c));
    }
    end_conversation(*loader, kUnlistenByte);
    store(cpu, kStatus, kStatusOk);
    cpu.a(0);
    cpu.C = false;
    return Exit::Return;
}

Exit host_commands::fast_host_hooks(Cpu& cpu, uint16_t hooks, TalkSpin& spin) {
    Loader& loader = *cpu.loader;
    Memory* memory = cpu.memory;
    const bool dolphin = dolphin_dos(memory->rom_profile);

    // DolphinDOS's default device for LOAD and SAVE: the one a wedge command selected.
    if (dolphin && (hooks & kHookDolphinDevice) && cpu.host_command_throttle()) {
        const uint16_t v = parse_dolphin_default_device_command(memory);
        if (v > 255) {
            const uint8_t device = uint8_t(v & 0xFF);
            select_device(cpu, device);
            store(cpu, kDolphinDevice, device);
            store(cpu, kStatus, kStatusOk);
            cpu.PC = kDolphinLoadGoesOn;
            return Exit::Jump;
        }
    }

    // The wedge line the user entered, seen at the KERNAL's input loop.
    if ((hooks & kHookWedge) && (!dolphin || cpu.host_command_throttle()) && entered_line_waiting(cpu)) {
        const auto cmd = parse_wedge(memory, true);
        // Keys still waiting may complete the line.
        if (cmd || memory->read_byte_no_io(kKeyboardCount) == 0) watch(cpu).input_taken = true;
        if (cmd && cmd->kind == FastHostWedgeCommand::kSelectDevice) {
            select_device(cpu, cmd->device);
            store(cpu, kStatus, kStatusOk);
        } else if (cmd) {
            if (dolphin) {
                const uint8_t device = loader.selected_fast_host_device_number();
                store(cpu, kDeviceNumber, device);
                store(cpu, kDolphinDevice, device);
            }
            if (loader.execute_fast_host_real_drive_command(cmd->text)) {
                const uint8_t device = loader.selected_fast_host_device_number();
                if (dolphin) return dolphin_command_done(cpu, device, spin, true);
                store(cpu, kDeviceNumber, device);
                store(cpu, kStatus, kStatusOk);
                clear_input(cpu);
                cpu.PC = kBasicReady;
                return Exit::Jump;
            }
        }
    }

    // A disk command entered while the drive still talks: the talk is
    // ended and BASIC takes over again.
    if (dolphin && (hooks & kHookDolphinTalkRange) && cpu.host_command_throttle() && entered_line_waiting(cpu)) {
        const IIecDevice* device = loader.active_serial_trap_device();
        if (device != nullptr && device->expecting_talk_data()) {
            const auto cmd = parse_wedge(memory, true);
            if (cmd && cmd->kind == FastHostWedgeCommand::kDosCommand) {
                watch(cpu).input_taken = true;
                return dolphin_command_done(cpu, loader.selected_fast_host_device_number(), spin, false);
            }
        }
    }
    return Exit::None;
}
