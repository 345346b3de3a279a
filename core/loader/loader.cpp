/*
 * Feeds typed command text into the KERNAL keyboard buffer, stores loaded bytes by the LOAD or
 * VERIFY rule, relinks loaded BASIC, writes restricted log lines, and routes trapped serial-bus
 * command bytes to IEC devices. queue_basic_command appends to typed_text_queue, and
 * service_keyboard_text_queue, which check_load_timeout runs each frame, moves at most ten
 * characters at a time once the screen editor has emptied the buffer count at $C6. On the serial
 * side, a LISTEN or TALK byte sets active_serial_device and UNLISTEN or UNTALK clears it. Device
 * lookups fall back to the number in FA at $BA and then to primary_drive.
 */
#include "core/loader/loader.h"

#include <utility>

#include "core/drive/iec_bus.h"
#include "core/drive/iec_device.h"
#include "core/machine/memory.h"

namespace {

constexpr uint16_t kLoadVerifyFlag = 0x000A;  // 0 LOAD, else VERIFY
constexpr uint16_t kKernalStatus = 0x0090;
constexpr uint16_t kCurrentDevice = 0x00BA;
constexpr uint8_t kStatusVerifyMismatch = 0x10;

constexpr uint8_t kUnlisten = 0x3F;
constexpr uint8_t kUntalk = 0x5F;
// Drive model 0 is the high-level drive; any other model number counts as a true drive in
// using_real_drive.
constexpr int32_t kModelSoft = 0;

// Stores into $D000-$DFFF go to the RAM beneath the I/O chips through write_byte_no_io, never to
// the chips.
bool in_io_area(uint16_t address) { return address >= 0xD000 && address <= 0xDFFF; }

bool is_listen_or_talk(uint8_t command) {
    // The high nibble picks the command and the low nibble the device: 0x28 is LISTEN to device 8,
    // 0x4B is TALK to device 11.
    const uint8_t kind = command & 0xF0;
    return kind == 0x20 || kind == 0x40;
}

bool ends_conversation(uint8_t command) { return command == kUnlisten || command == kUntalk; }

}  // namespace

Loader::Loader(C64* owner) : machine(owner) {}

Loader::~Loader() = default;

void Loader::set_frontend_hooks(std::function<void(const std::string&)> type_text,
                                std::function<void()> before_typing,
                                std::function<void(const std::string&)> tape_attached,
                                std::function<void(int)> reserved,
                                std::function<void(const std::string&, bool)> status_message) {
    hooks.type_text = std::move(type_text);
    hooks.before_typing = std::move(before_typing);
    hooks.tape_attached = std::move(tape_attached);
    hooks.reserved = std::move(reserved);
    hooks.status_message = std::move(status_message);
}

// ---------------------------------------------------------------------------
// Typed text

bool Loader::queue_basic_command(const std::string& text) {
    // Without memory there is no keyboard buffer to type into.
    if (!ensure_machine_parts() || text.empty()) return false;
    // Text already typed is dropped first, so the bound counts waiting text only.
    if (typed_text_position > 0) {
        typed_text_queue.erase(0, typed_text_position);
        typed_text_position = 0;
    }
    // The whole command is refused, never cut: with 4090 characters waiting, a 10-character
    // command gives 4100 > 4096.
    if (typed_text_queue.size() + text.size() > kTypedTextQueueLimit) {
        if (g_log_level > 0) debug_log("typed-text queue full, command refused: %s\n", text);
        return false;
    }
    typed_text_queue += text;
    // Types the first chunk at once when the buffer is already empty.
    service_keyboard_text_queue();
    return true;
}

void Loader::forget_typed_text() {
    typed_text_queue.clear();
    typed_text_position = 0;
}

void Loader::service_keyboard_text_queue() {
    if (memory == nullptr) return;
    if (typed_text_position >= typed_text_queue.size()) {
        typed_text_queue.clear();
        typed_text_position = 0;
        return;
    }
    const uint8_t count = memory->ram()[kKeyboardCount];
    // A count above ten cannot describe the buffer, so it is cleared and typing goes on rather
    // than waiting forever.
    if (count > kKeyboardBufferSize) {
        memory->write_byte_no_io(kKeyboardCount, 0);
    } else if (count != 0) {
        return;  // the screen editor has not taken the last chunk yet
    }
    std::string chunk;
    // A chunk ends after a newline or carriage return, so each line reaches the editor as its own
    // entry: for LOAD"*",8 then RUN, the first chunk holds the nine LOAD characters and the
    // newline, the second "RUN" and its newline.
    while (chunk.size() < kKeyboardBufferSize && typed_text_position < typed_text_queue.size()) {
        const char c = typed_text_queue[typed_text_position++];
        chunk += c;
        if (c == '\n' || c == '\r') break;
    }
    inject_kernal_keyboard_command(chunk);
    if (typed_text_position >= typed_text_queue.size()) {
        typed_text_queue.clear();
        typed_text_position = 0;
    }
}

bool Loader::inject_kernal_keyboard_command(const std::string& text) {
    if (memory == nullptr || text.empty() || text.size() > kKeyboardBufferSize) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A newline becomes a carriage return, the RETURN key's code.
        const uint8_t c = uint8_t(text[i]) == '\n' ? uint8_t('\r') : uint8_t(text[i]);
        memory->write_byte_bank(0, uint16_t(kKeyboardBuffer + i), c);
    }
    // The count goes in last, after every character is already in the buffer.
    memory->write_byte_bank(0, kKeyboardCount, uint8_t(text.size()));
    return true;
}

void Loader::report_basic_error(const std::string& name) {
    const std::string status = name + " ERROR";
    if (hooks.status_message && !status.empty()) hooks.status_message(status, true);
    // With type_text bound, the error is typed on the host side as "?FILE NOT FOUND ERROR"
    // followed by READY.; otherwise only the status message shows it.
    if (hooks.type_text) {
        if (hooks.before_typing) hooks.before_typing();
        hooks.type_text("?" + name + " ERROR\nREADY.\n");
    }
}

// ---------------------------------------------------------------------------
// Load store rule

void loader_store_byte(Memory& memory, uint16_t address, uint8_t value) {
    const bool verify = memory.ram()[kLoadVerifyFlag] != 0;
    if (!verify) {
        if (in_io_area(address)) {
            memory.write_byte_no_io(address, value);
        } else {
            memory.write_byte_bank(0, address, value);
        }
        return;
    }
    // While verifying nothing is written: the byte is compared with the RAM under I/O or with the
    // processor's view, and a mismatch sets bit $10 of the status at $90.
    const uint8_t present = in_io_area(address) ? memory.ram()[address] : memory.read_byte_bank(0, address);
    if (present != value) {
        memory.write_byte_no_io(kKernalStatus, uint8_t(memory.ram()[kKernalStatus] | kStatusVerifyMismatch));
    }
}

void write_loaded_word_no_io_coherent(Memory* memory, uint16_t address, uint16_t value) {
    if (memory == nullptr) return;
    const bool verify = memory->ram()[kLoadVerifyFlag] != 0;
    // Low byte first: 0x1234 at $2B puts 0x34 at $2B and 0x12 at $2C, both through the processor's
    // view even under I/O.
    for (int i = 0; i < 2; ++i) {
        const uint16_t at = uint16_t(address + i);
        const uint8_t byte = uint8_t(value >> (8 * i));
        if (!verify) {
            memory->write_byte_bank(0, at, byte);
        } else if (memory->read_byte_bank(0, at) != byte) {
            memory->write_byte_no_io(kKernalStatus, uint8_t(memory->ram()[kKernalStatus] | kStatusVerifyMismatch));
        }
    }
}

void loader_store_word(Memory& memory, uint16_t address, uint16_t value) {
    loader_store_byte(memory, address, uint8_t(value));
    loader_store_byte(memory, uint16_t(address + 1), uint8_t(value >> 8));
}

uint16_t relink_basic_lines(Memory& memory, uint16_t start) {
    // The stock BASIC looks for a line's zero from its text's second byte on,
    // so a line with no text takes in what follows; the open ROM set's BASIC
    // looks from the first, as a LOAD there shows.
    const uint32_t search_from = memory.open_roms ? 4 : 5;
    uint32_t line = start;
    // Stops at a link whose high byte is zero, after 0x8000 lines, or when the line is too near
    // $FFFF to hold a link.
    for (uint32_t lines = 0; lines < 0x8000 && line < 0xFFFE && memory.read_byte_no_io(uint16_t(line + 1)) != 0;
         ++lines) {
        uint32_t end = line + search_from;
        while (end < 0xFFFF && memory.read_byte_no_io(uint16_t(end)) != 0) ++end;
        // The next line begins right after the terminating zero.
        const uint32_t next = end + 1;
        // A link past $FFFE would not fit, so the chain stays as it is from here.
        if (next > 0xFFFE) break;
        memory.write_word_no_io(uint16_t(line), uint16_t(next));
        line = next;
    }
    // The address where the walk stopped, normally the end link with the zero high byte.
    return uint16_t(line);
}

// As BASIC's LOAD leaves a program; a VERIFY changes nothing.
void Loader::relink_loaded_basic(uint16_t start) {
    if (memory != nullptr && memory->ram()[kLoadVerifyFlag] == 0) relink_basic_lines(*memory, start);
}

void Loader::store_loaded_byte(uint16_t address, uint8_t value) {
    if (memory != nullptr) loader_store_byte(*memory, address, value);
}

void Loader::write_loaded_word(uint16_t address, uint16_t value) {
    if (memory != nullptr) loader_store_word(*memory, address, value);
}

// ---------------------------------------------------------------------------
// Log

void Loader::debug_log(const char* format, const std::string& first, const std::string& second) const {
    // begin_core_log_line writes the prefix and time stamp and gives the stream to append to.
    std::FILE* out = begin_core_log_line("[LOAD] ");
    // The arguments replace the %s markers in order; nothing else is
    // interpreted, so a text from a file cannot act as a format.
    const std::string* args[2] = {&first, &second};
    int next = 0;
    std::string line;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            // A third or later %s is dropped; a % followed by anything else is copied as it
            // stands.
            if (next < 2) line += *args[next++];
            ++p;
        } else {
            line += *p;
        }
    }
    std::fputs(line.c_str(), out);
    std::fflush(out);
}

// ---------------------------------------------------------------------------
// Per-frame work

void Loader::check_load_timeout() { service_keyboard_text_queue(); }

// Mounted tape, attached disk and the typed-text queue are left untouched; fast_host_device
// returns to 8, unselected.
void Loader::reset_boot_state() {
    boot_ready = false;
    boot_loaded = false;
    ready_frames = 0;
    boot_load_failed = false;
    boot_load_error.clear();
    last_error.clear();
    last_media_kind.clear();
    tape_autostart = TapeAutostartState{};
    active_serial_device = nullptr;
    fast_host_device = 8;
    fast_host_device_selected = false;
    keep_archive_context = false;
    media_archive_path.clear();
    media_archive_member.clear();
    media_archive_members.clear();
}

// ---------------------------------------------------------------------------
// Serial-trap routing

std::optional<int32_t> Loader::drive_model(const IIecDevice& device) const {
    // A set probe replaces asking the device itself.
    return drive_model_probe ? drive_model_probe(device) : loader_drive_model(device);
}

std::optional<uint8_t> Loader::current_device_number() const {
    // A loader with no memory of its own yet asks the machine's memory.
    Memory* m = memory != nullptr ? memory : machine_memory();
    if (m == nullptr) return std::nullopt;
    return m->ram()[kCurrentDevice];
}

// When a bus exists only its devices count; primary_drive is checked only without a bus.
IIecDevice* Loader::device_at_number(int number) const {
    if (const IecBus* bus = serial_bus()) {
        for (IIecDevice* device : bus->devices) {
            if (device != nullptr && device->device_number() == number) return device;
        }
        return nullptr;
    }
    if (primary_drive != nullptr && primary_drive->device_number() == number) return primary_drive;
    return nullptr;
}

// The low nibble of a LISTEN or TALK byte is the device number.
IIecDevice* Loader::device_for_command(uint8_t command) const { return device_at_number(command & 0x0F); }

// Secondary addresses and other bytes leave the selected device as it is.
void Loader::observe_serial_trap_command(uint8_t command) {
    if (is_listen_or_talk(command)) {
        active_serial_device = device_for_command(command);
    } else if (ends_conversation(command)) {
        active_serial_device = nullptr;
    }
}

IIecDevice* Loader::active_serial_trap_device() {
    // Order: the device selected on the bus, then the one at FA, then primary_drive, unless more
    // than one device is attached, where the guess is refused with null.
    if (active_serial_device != nullptr) return active_serial_device;
    if (const auto fa = current_device_number()) {
        if (IIecDevice* device = device_at_number(*fa)) return device;
    }
    const IecBus* bus = serial_bus();
    if (bus != nullptr && bus->attached_device_count() > 1) return nullptr;
    return primary_drive;
}

bool Loader::should_trap_serial_command(uint8_t command) {
    // A LISTEN or TALK byte is judged by the device it addresses, not the one that was talking
    // before.
    if (is_listen_or_talk(command)) {
        const IIecDevice* device = device_for_command(command);
        return device != nullptr && device->needs_serial_traps();
    }
    const IIecDevice* device = active_serial_trap_device();
    return device != nullptr && device->needs_serial_traps();
}

bool Loader::drive_needs_serial_traps() {
    if (const IIecDevice* device = active_serial_trap_device(); device != nullptr && device->needs_serial_traps()) {
        return true;
    }
    if (const IecBus* bus = serial_bus()) {
        for (const IIecDevice* device : bus->devices) {
            if (device != nullptr && device->needs_serial_traps()) return true;
        }
        return false;
    }
    return primary_drive != nullptr && primary_drive->needs_serial_traps();
}

bool Loader::inject_drive_serial_trap(uint8_t command) {
    // The device is chosen before the end check, so UNLISTEN or UNTALK still reaches the device it
    // releases; a LISTEN to an absent number falls back through active_serial_trap_device.
    IIecDevice* device = active_serial_trap_device();
    if (is_listen_or_talk(command)) {
        active_serial_device = device_for_command(command);
        device = active_serial_trap_device();
    }
    if (device != nullptr) device->inject_serial_trap_byte(command);
    if (ends_conversation(command)) active_serial_device = nullptr;
    return device != nullptr;
}

bool Loader::using_real_drive() {
    const IecBus* bus = serial_bus();
    // With more than one device attached, true-drive handling is always chosen; otherwise the
    // first device at FA with a model decides.
    if (bus != nullptr && bus->attached_device_count() > 1) return true;
    if (bus != nullptr) {
        if (const auto fa = current_device_number()) {
            for (const IIecDevice* device : bus->devices) {
                if (device == nullptr || device->device_number() != *fa) continue;
                if (const auto model = drive_model(*device)) return *model != kModelSoft;
            }
            for (const IIecDevice* device : bus->devices) {
                // A device at FA that reports no model but needs serial traps also counts as a
                // true drive.
                if (device != nullptr && device->device_number() == *fa && device->needs_serial_traps()) return true;
            }
        }
    }
    if (primary_drive == nullptr) return false;
    const auto model = drive_model(*primary_drive);
    return model && *model != kModelSoft;
}

uint8_t Loader::selected_fast_host_device_number() {
    // The chosen number holds only while a disk drive with it is on the bus, or the primary drive
    // has it without a bus; otherwise FA, then the primary drive's number, then 8.
    if (fast_host_device_selected) {
        if (const IecBus* bus = serial_bus()) {
            for (const IIecDevice* device : bus->devices) {
                if (device != nullptr && device->device_number() == fast_host_device && drive_model(*device)) {
                    return fast_host_device;
                }
            }
        } else if (primary_drive != nullptr && primary_drive->device_number() == fast_host_device) {
            return fast_host_device;
        }
    }
    if (const auto fa = current_device_number()) return *fa;
    if (primary_drive != nullptr) return uint8_t(primary_drive->device_number());
    return 8;
}
