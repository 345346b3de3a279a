// The soft KERNAL's logical files: OPEN, CLOSE, CHKIN, CHKOUT, CLRCHN and the
// bytes on the selected channels, served through the loader's host channels
// or the trapped serial bus.
#include "core/softkernal/soft_channel_io.h"

#include "core/cpu/cpu.h"
#include "core/drive/iec_commands.h"
#include "core/drive/iec_device.h"
#include "core/loader/loader.h"
#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_runtime.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace {

using namespace iec_command;

constexpr uint16_t kStatus = 0x0090;
constexpr uint16_t kKeyboardBuffer = 0x0277;
constexpr uint16_t kKeyboardCount = 0x00C6;
constexpr uint8_t kKeyboardBufferSize = 10;

constexpr uint8_t kStatusReadTimeout = 0x02;
constexpr uint8_t kStatusEndOfFile = 0x40;
constexpr uint8_t kStatusDeviceNotPresent = 0x80;

// The devices inside the machine: the keyboard and the screen, which
// answer without the bus.
constexpr uint8_t kKeyboardDevice = 0;
constexpr uint8_t kScreenDevice = 3;
constexpr uint8_t kRs232Device = 2;
// The stock KERNAL's file table: logical numbers, devices and secondary
// addresses of ten files.
constexpr size_t kMaxOpenFiles = 10;

constexpr uint8_t kChannelMask = 0x0F;
constexpr uint8_t kDeviceMask = 0x1F;
constexpr uint8_t kCommandChannel = 15;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
// The stock KERNAL's patience with a talker before it gives up on a byte.
constexpr uint32_t kTalkSpinCycles = 200000;

void set_status(Memory& memory, uint8_t value) { memory.write_byte_no_io(kStatus, value); }

SoftOpenFile* open_entry(Memory& memory, uint8_t file) {
    auto& files = runtime_state(memory).open_files;
    const auto found = files.find(file);
    return found != files.end() && found->second.open ? &found->second : nullptr;
}

bool is_keyboard_or_screen(const SoftOpenFile& file) {
    return !file.host_channel && (file.device == kKeyboardDevice || file.device == kScreenDevice);
}

uint8_t listen_byte(uint8_t device) { return uint8_t((device & kDeviceMask) | kListen); }

// TALK or LISTEN for the file's device, then its channel as SECOND.
void address_serial_file(Loader& loader, uint8_t role, const SoftOpenFile& file) {
    loader.inject_drive_serial_trap(uint8_t((file.device & kDeviceMask) | role));
    loader.inject_drive_serial_trap(uint8_t(file.secondary_address | kSecondary));
}

// The file becomes the input or the output channel.
void select_channel(Memory& memory, uint8_t file, bool input) {
    auto& state = runtime_state(memory);
    (input ? state.input_file : state.output_file) = file;
    (input ? state.input_redirected : state.output_redirected) = true;
    set_status(memory, 0);
}

// The drive's status line as channel 15 reads it: RETURN-terminated, the
// all-well line when the drive gives none.
std::vector<uint8_t> status_bytes(std::string status) {
    if (status.empty()) status = std::string(kDriveStatusOk) + char(kCarriageReturn);
    return std::vector<uint8_t>(status.begin(), status.end());
}

// Channel 15 of a drive always reads its current status: a new message is
// fetched whenever none of the held one has been read or all of it has, so
// an error after the OPEN is not hidden behind the status of that moment.
void refresh_status_message(SoftOpenFile& file, Loader* loader) {
    if (loader == nullptr) return;
    if (file.read_position != 0 && file.read_position < file.read_data.size()) return;
    std::string status;
    if (!loader->open_host_status_channel(file.device, {}, &status)) return;
    file.read_data = status_bytes(status);
    file.read_position = 0;
}

// A byte from a host channel: the held text first, then the drive's channel.
// Channel 15 reads the drive's own channel, which gives the status as it is
// when the reading starts and moves it on to OK with the last byte; the
// text held here counts the place in it, and is read instead where a
// device's channel gives no bytes.
std::optional<uint8_t> read_host_byte(Memory& memory, Loader* loader, SoftOpenFile& file) {
    uint8_t byte = 0;
    bool last = false;
    if (file.secondary_address == kCommandChannel) {
        refresh_status_message(file, loader);
        if (loader != nullptr && loader->read_host_file_channel_byte(file.device, kCommandChannel, &byte, &last)) {
            file.read_position = last ? file.read_data.size() : file.read_position + 1;
            set_status(memory, last ? kStatusEndOfFile : 0);
            return byte;
        }
    }
    if (file.read_position < file.read_data.size()) {
        const uint8_t held = file.read_data[size_t(file.read_position++)];
        set_status(memory, file.read_position >= file.read_data.size() ? kStatusEndOfFile : 0);
        return held;
    }
    if (loader != nullptr && loader->read_host_file_channel_byte(file.device, file.secondary_address, &byte, &last)) {
        set_status(memory, last ? kStatusEndOfFile : 0);
        return byte;
    }
    set_status(memory, kStatusEndOfFile);
    return std::nullopt;
}

}  // namespace

void soft_send_serial_data(Loader& loader, uint8_t byte) {
    if (IIecDevice* device = loader.active_serial_trap_device()) device->inject_serial_trap_data(byte);
}

std::optional<SerialTalkByte> soft_serial_talk_byte(Loader& loader) {
    IIecDevice* device = loader.active_serial_trap_device();
    if (device == nullptr) return std::nullopt;
    SerialTalkByte byte;
    if (device->get_serial_trap_talk_byte(&byte.value, &byte.last) ||
        device->spin_for_talk_byte(&byte.value, &byte.last, kTalkSpinCycles)) {
        return byte;
    }
    return std::nullopt;
}

bool soft_file_open(Memory& memory, uint8_t file) { return open_entry(memory, file) != nullptr; }

bool soft_file_table_full(Memory& memory) {
    size_t open = 0;
    for (const auto& [number, entry] : runtime_state(memory).open_files) open += entry.open ? 1 : 0;
    return open >= kMaxOpenFiles;
}

bool soft_transfer_device_illegal(uint8_t device) {
    return device == kKeyboardDevice || device == kRs232Device || device == kScreenDevice;
}

bool soft_open_file(Memory& memory, Loader* loader, uint8_t file, uint8_t device, uint8_t secondary,
                    const std::string& name) {
    if (device == kKeyboardDevice || device == kScreenDevice) {
        SoftOpenFile entry;
        entry.device = device;
        entry.secondary_address = secondary & kChannelMask;
        entry.open = true;
        runtime_state(memory).open_files[file] = std::move(entry);
        set_status(memory, 0);
        return true;
    }
    if (loader == nullptr) return false;
    if (!loader->has_host_channel_device(device)) {
        // Nothing on the bus answers: the stock KERNAL's "device not present".
        set_status(memory, kStatusDeviceNotPresent);
        return false;
    }
    // A second OPEN of the number replaces the file; the old one is closed
    // first so that what was written to it reaches the disk.
    if (open_entry(memory, file) != nullptr) soft_close_file(memory, loader, file);

    const uint8_t channel = secondary & kChannelMask;
    SoftOpenFile entry;
    entry.device = device;
    entry.secondary_address = channel;
    entry.open = true;
    std::string status;
    if (channel == kCommandChannel && loader->open_host_status_channel(device, name, &status)) {
        entry.host_channel = true;
        entry.read_data = status_bytes(status);
    } else if (channel != kCommandChannel && loader->open_host_file_channel(device, channel, name)) {
        entry.host_channel = true;
    } else {
        loader->inject_drive_serial_trap(listen_byte(device));
        loader->inject_drive_serial_trap(uint8_t(secondary | kOpen));
        for (const char c : name) soft_send_serial_data(*loader, uint8_t(c));
        loader->inject_drive_serial_trap(kUnlisten);
    }
    runtime_state(memory).open_files[file] = std::move(entry);
    set_status(memory, 0);
    return true;
}

bool soft_close_file(Memory& memory, Loader* loader, uint8_t file) {
    const SoftOpenFile* entry = open_entry(memory, file);
    if (entry == nullptr) return false;
    if (entry->host_channel) {
        // The drive's channel is closed as a CLOSE on the bus closes it: a
        // written file is stored and the disk written back. A failure shows
        // in the drive's status, as on the stock machine.
        if (loader != nullptr) loader->close_host_file_channel(entry->device, entry->secondary_address);
    } else if (!is_keyboard_or_screen(*entry)) {
        if (loader == nullptr) return false;
        loader->inject_drive_serial_trap(listen_byte(entry->device));
        loader->inject_drive_serial_trap(uint8_t((entry->secondary_address & kChannelMask) | kClose));
        loader->inject_drive_serial_trap(kUnlisten);
    }
    auto& state = runtime_state(memory);
    state.open_files.erase(file);
    if (state.input_file == file) state.input_redirected = false;
    if (state.output_file == file) state.output_redirected = false;
    return true;
}

void soft_close_all_files(Memory& memory, Loader* loader) {
    soft_clear_channels(memory, loader);
    auto& files = runtime_state(memory).open_files;
    if (loader != nullptr) {
        for (const auto& [number, file] : files) {
            if (file.open && file.host_channel) loader->close_host_file_channel(file.device, file.secondary_address);
        }
    }
    runtime_state(memory).open_files.clear();
}

bool soft_chkin_file(Memory& memory, Loader* loader, uint8_t file) {
    const SoftOpenFile* entry = open_entry(memory, file);
    if (entry != nullptr && is_keyboard_or_screen(*entry)) {
        select_channel(memory, file, true);
        return true;
    }
    if (loader == nullptr || entry == nullptr) return false;
    if (!entry->host_channel) address_serial_file(*loader, kTalk, *entry);
    select_channel(memory, file, true);
    return true;
}

bool soft_chkout_file(Memory& memory, Loader* loader, uint8_t file) {
    const SoftOpenFile* entry = open_entry(memory, file);
    if (entry == nullptr) return false;
    if (!entry->host_channel && !is_keyboard_or_screen(*entry) && loader != nullptr) {
        address_serial_file(*loader, kListen, *entry);
    }
    select_channel(memory, file, false);
    return true;
}

bool soft_prepare_output_channel(Memory& memory, Loader* loader, uint8_t file) {
    const SoftOpenFile* entry = open_entry(memory, file);
    if (entry == nullptr) return false;
    if (entry->host_channel || is_keyboard_or_screen(*entry)) return true;
    if (loader == nullptr) return false;
    address_serial_file(*loader, kListen, *entry);
    return true;
}

void soft_clear_channels(Memory& memory, Loader* loader) {
    if (loader != nullptr) {
        auto& state = runtime_state(memory);
        SoftOpenFile* out = state.output_redirected ? open_entry(memory, state.output_file) : nullptr;
        if (out != nullptr && out->host_channel && out->secondary_address == kCommandChannel) {
            std::string command(out->write_data.begin(), out->write_data.end());
            while (!command.empty() && (command.back() == kCarriageReturn || command.back() == kLineFeed)) {
                command.pop_back();
            }
            std::string status;
            loader->open_host_status_channel(out->device, command, &status);
            // Looked up again: the command ran outside the state.
            if (SoftOpenFile* file = open_entry(memory, runtime_state(memory).output_file)) {
                file->read_data.assign(status.begin(), status.end());
                file->read_position = 0;
                file->write_data.clear();
            }
        }
        loader->inject_drive_serial_trap(kUntalk);
        loader->inject_drive_serial_trap(kUnlisten);
    }
    auto& state = runtime_state(memory);
    state.input_redirected = false;
    state.output_redirected = false;
    set_status(memory, 0);
}

bool soft_input_from_keyboard_file(Memory& memory) {
    const auto& state = runtime_state(memory);
    if (!state.input_redirected) return false;
    const SoftOpenFile* file = open_entry(memory, state.input_file);
    return file != nullptr && is_keyboard_or_screen(*file) && file->device == kKeyboardDevice;
}

std::optional<uint8_t> soft_read_input_byte(Memory& memory, Loader* loader) {
    const auto& state = runtime_state(memory);
    if (!state.input_redirected) return std::nullopt;
    SoftOpenFile* file = open_entry(memory, state.input_file);
    if (file != nullptr && file->host_channel) return read_host_byte(memory, loader, *file);
    if (file != nullptr && is_keyboard_or_screen(*file)) {
        // The keyboard gives the next key typed, as GETIN does; the screen
        // gives nothing here.
        if (file->device != kKeyboardDevice) return std::nullopt;
        if (memory.read_byte_no_io(kKeyboardCount) == 0) {
            ++keyboard_wait_count(memory);
            return std::nullopt;
        }
        set_status(memory, 0);
        return soft_getin_byte(memory);
    }
    if (loader == nullptr) return std::nullopt;
    if (const auto byte = soft_serial_talk_byte(*loader)) {
        set_status(memory, byte->last ? kStatusEndOfFile : 0);
        return byte->value;
    }
    // A talker that sends nothing ends the file as the stock KERNAL's read
    // time-out does, so a loop waiting for ST to change comes to an end.
    set_status(memory, kStatusEndOfFile | kStatusReadTimeout);
    return std::nullopt;
}

bool soft_write_output_byte(Memory& memory, Loader* loader, uint8_t byte) {
    const auto& state = runtime_state(memory);
    if (!state.output_redirected) return false;
    SoftOpenFile* file = open_entry(memory, state.output_file);
    if (file == nullptr) return false;
    if (is_keyboard_or_screen(*file)) {
        // Only the screen takes output.
        if (file->device != kScreenDevice) return false;
        SoftScreenEditor::output_character(memory, byte);
        return true;
    }
    if (file->host_channel) {
        file->write_data.push_back(byte);
        if (file->secondary_address != kCommandChannel && loader != nullptr) {
            return loader->write_host_file_channel_byte(file->device, file->secondary_address, byte);
        }
        return true;
    }
    if (loader == nullptr) return false;
    soft_send_serial_data(*loader, byte);
    return true;
}

void soft_chrout(Memory& memory, Loader* loader, uint8_t byte) {
    if (!soft_write_output_byte(memory, loader, byte)) SoftScreenEditor::output_character(memory, byte);
}

Loader* soft_channel_loader(Memory& memory) { return memory.cpu != nullptr ? memory.cpu->loader : nullptr; }

uint8_t soft_getin_byte(Memory& memory) {
    const uint8_t count = memory.read_byte_no_io(kKeyboardCount);
    if (count == 0) return 0;
    if (count > kKeyboardBufferSize) {
        memory.write_byte_no_io(kKeyboardCount, 0);
        return 0;
    }
    const uint8_t byte = memory.read_byte_no_io(kKeyboardBuffer);
    for (uint8_t i = 1; i < count; ++i) {
        memory.write_byte_no_io(uint16_t(kKeyboardBuffer + i - 1), memory.read_byte_no_io(uint16_t(kKeyboardBuffer + i)));
    }
    memory.write_byte_no_io(uint16_t(kKeyboardBuffer + count - 1), 0);
    memory.write_byte_no_io(kKeyboardCount, uint8_t(count - 1));
    return byte;
}

SoftSaveResult soft_save_program_file(Loader* loader, uint8_t device, const std::string& name,
                                      const std::vector<uint8_t>& bytes) {
    if (loader == nullptr || device == 0 || name.empty() || !loader->has_host_channel_device(device)) {
        return SoftSaveResult::NotSent;
    }
    return loader->save_host_prg_file(device, name, bytes) ? SoftSaveResult::Saved : SoftSaveResult::DriveError;
}

SoftSaveResult soft_save_file(Memory& memory, Loader* loader, uint8_t device, const std::string& name) {
    return soft_save_program_file(loader, device, name, vantrel::softkernal::capture_basic_program_bytes(memory));
}
