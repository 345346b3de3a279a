// The tapecart's command interpreter: bits from the port become command
// bytes, parameters and data; replies go out through the slow reply channel,
// bulk reads through the two-bit sender.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/drive/tapecart.h"

namespace {

// The $01 reply uses sizeof, so the terminating zero byte goes out after the text.
constexpr char kDeviceInfo[] = "TAPECART V1.0 W25QFLASH";
// Reported by $02: the flash's page and erase-sector granularity in pages.
constexpr uint16_t kFlashPageSize = 256;
constexpr uint16_t kPagesPerSector = 16;
// Erase sizes in bytes for $14 and $15. 4096 is 16 pages of 256 bytes, which matches the sector
// size that $02 reports.
constexpr uint32_t kBlockErase = 65536;
constexpr uint32_t kSectorErase = 4096;
// The $23 data: load offset, load length and call address as three little-endian 16-bit values,
// then the name bytes from offset 6.
constexpr size_t kLoadInfoSize = 22;
// $80 and $82 take a fixed 16-byte name. decode_name stops at the first zero and drops trailing
// spaces.
constexpr size_t kSdNameSize = 16;

enum Command : uint8_t {
    kReadDeviceInfo = 0x01,
    kReadDeviceSizes = 0x02,
    kReadCapabilities = 0x03,
    kReadFlash = 0x10,
    kReadFlashFast = 0x11,
    kWriteFlashPage = 0x12,
    kEraseFlashBlock = 0x14,
    kEraseFlashSector = 0x15,
    kCrc32Flash = 0x16,
    kReadLoader = 0x20,
    kReadLoadInfo = 0x21,
    kWriteLoader = 0x22,
    kWriteLoadInfo = 0x23,
    kLedOff = 0x30,
    kLedOn = 0x31,
    kReadDebugFlags = 0x32,
    kWriteDebugFlags = 0x33,
    kDirSetParams = 0x40,
    kDirLookup = 0x41,
    kSdChangeFolder = 0x80,
    kSdListFolder = 0x81,
    kSdSelectFile = 0x82,
};

// Little-endian, three bytes from at. For example, 00 10 02 gives 0x021000. Callers only read
// inside a parameter buffer already filled to params_expected.
uint32_t le24(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

// Bits arrive most significant first, so 0,0,0,1,0,0,0,0 assembles 0x10. Each complete byte goes
// to pending parameters first, then to pending data, and otherwise starts a new command.
void Tapecart::handle_received_bit(uint8_t bit) {
    if (!receiving) return;
    bit_accumulator = uint8_t(bit_accumulator << 1 | (bit & 1));
    if (++bit_count < 8) return;
    const uint8_t byte = bit_accumulator;
    bit_accumulator = 0;
    bit_count = 0;

    if (params_expected != 0) {
        param_buffer.push_back(byte);
        if (param_buffer.size() >= params_expected) {
            // The handler still reads param_buffer (the $41 lookup compares against it), so the
            // buffer is cleared only afterwards. A handler may set data_expected, which turns the
            // next bytes into data.
            handle_command_params();
            params_expected = 0;
            param_buffer.clear();
        }
    } else if (data_expected != 0) {
        data_buffer.push_back(byte);
        if (data_buffer.size() >= data_expected) finish_data();
    } else {
        start_command(byte);
    }
}

// Every finished data phase answers with one ok byte, whatever the command did with the data.
void Tapecart::finish_data() {
    switch (command_code) {
        case kWriteFlashPage:
            // Data aimed past the end of flash is clipped there or dropped.
            if (write_offset < flash.size()) {
                const size_t n = std::min<size_t>(data_buffer.size(), flash.size() - write_offset);
                std::copy_n(data_buffer.begin(), n, flash.begin() + std::ptrdiff_t(write_offset));
            }
            write_offset = write_count = 0;
            image_changed();
            break;
        case kWriteLoader:
            loader = data_buffer;
            image_changed();
            break;
        case kWriteLoadInfo:
            load_offset = le16(data_buffer, 0);
            load_length = le16(data_buffer, 2);
            call_address = le16(data_buffer, 4);
            name = decode_name(data_buffer.data() + 6, kNameSize);
            // New load information replaces an SD program selection, so later $21 replies read the
            // flash again.
            sd_file_data.clear();
            sd_file_in_use = false;
            image_changed();
            break;
        default:
            break;
    }
    const uint8_t ok = kReplyOk;
    queue_bytes(&ok, 1);
    data_expected = 0;
    data_buffer.clear();
}

void Tapecart::start_command(uint8_t code) {
    clear_exchange();
    // The code is stored before the switch because handle_command_params and finish_data dispatch
    // on it later.
    command_code = code;
    last_bit = false;

    auto reply = [this](std::initializer_list<uint8_t> bytes) { queue_bytes(bytes.begin(), bytes.size()); };
    switch (code) {
        case kReadDeviceInfo:
            queue_bytes(reinterpret_cast<const uint8_t*>(kDeviceInfo), sizeof kDeviceInfo);
            break;
        case kReadDeviceSizes: {
            const uint32_t size = uint32_t(flash.size());
            // Seven bytes: a 3-byte flash size, a 2-byte page size and 2 bytes of pages per
            // sector. A 0x200000-byte flash gives 00 00 20 00 01 10 00.
            reply({uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(kFlashPageSize),
                   uint8_t(kFlashPageSize >> 8), uint8_t(kPagesPerSector), uint8_t(kPagesPerSector >> 8)});
            break;
        }
        case kReadCapabilities: reply({0, 0, 0, 0}); break;
        case kReadFlash:
        case kReadFlashFast:
        // 5 parameter bytes: a 3-byte offset and a 2-byte length.
        case kWriteFlashPage: params_expected = 5; break;
        case kEraseFlashBlock:
        // Only a 3-byte offset.
        case kEraseFlashSector: params_expected = 3; break;
        // A 3-byte offset and a 3-byte length.
        case kCrc32Flash: params_expected = 6; break;
        case kReadLoader: queue_bytes(loader.data(), loader.size()); break;
        case kReadLoadInfo: reply_load_info(); break;
        case kWriteLoader: data_expected = kLoaderSize; break;
        case kWriteLoadInfo: data_expected = kLoadInfoSize; break;
        case kLedOff: led = false; break;
        case kLedOn: led = true; break;
        case kReadDebugFlags: reply({uint8_t(debug_flags), uint8_t(debug_flags >> 8)}); break;
        case kWriteDebugFlags: params_expected = 2; break;
        case kDirSetParams: params_expected = 7; break;
        case kDirLookup:
            // The lookup name is exactly dir_name_length bytes. Without a directory set by $40 the
            // answer is not found at once, and no parameters are awaited.
            if (dir_name_length != 0 && dir_entry_count != 0) params_expected = dir_name_length;
            else reply({kReplyNotFound});
            break;
        case kSdChangeFolder:
        case kSdSelectFile: params_expected = kSdNameSize; break;
        case kSdListFolder: params_expected = 2; break;
        // A byte that is no known command leaves command mode.
        default: enter_streaming_mode(); break;
    }
}

void Tapecart::handle_command_params() {
    const std::vector<uint8_t>& p = param_buffer;
    auto reply = [this](uint8_t byte) { queue_bytes(&byte, 1); };
    switch (command_code) {
        case kReadFlash:
        case kReadFlashFast: {
            const uint32_t offset = le24(p, 0);
            // An offset past the flash answers one ok byte instead of data.
            if (offset >= flash.size()) {
                reply(kReplyOk);
                break;
            }
            // The length is clipped to the flash end. With a 0x10000-byte flash, offset 0xFFF0 and
            // length 0x100, 16 bytes are sent.
            const size_t n = std::min<size_t>(le16(p, 3), flash.size() - offset);
            const uint8_t* from = flash.data() + offset;
            // $10 answers through the reply channel, $11 through the two-bit sender.
            if (command_code == kReadFlash) {
                queue_bytes(from, n);
            } else {
                sender_queue.assign(from, from + n);
                start_sender();
            }
            break;
        }
        case kWriteFlashPage: {
            const uint32_t offset = le24(p, 0);
            if (offset >= flash.size()) {
                reply(kReplyOk);
                break;
            }
            write_offset = offset;
            // The data phase expects exactly this clipped count. A length of 0 leaves
            // data_expected at 0, so no data phase and no reply follow.
            write_count = uint32_t(std::min<size_t>(le16(p, 3), flash.size() - offset));
            data_expected = write_count;
            break;
        }
        case kEraseFlashBlock: erase(le24(p, 0), kBlockErase); break;
        case kEraseFlashSector: erase(le24(p, 0), kSectorErase); break;
        case kCrc32Flash: {
            const uint32_t offset = le24(p, 0);
            if (offset >= flash.size()) {
                reply(kReplyOk);
                break;
            }
            const size_t n = std::min<size_t>(le24(p, 3), flash.size() - offset);
            // zlib CRC-32 seeded with its initial value. n is at most 0xFFFFFF, so it fits uInt.
            const uint32_t crc = uint32_t(::crc32(::crc32(0, nullptr, 0), flash.data() + offset, uInt(n)));
            const uint8_t bytes[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
            queue_bytes(bytes, 4);
            break;
        }
        case kWriteDebugFlags: debug_flags = le16(p, 0); break;
        case kDirSetParams: {
            dir_offset = le24(p, 0);
            dir_entry_count = le16(p, 3);
            // Names longer than kNameSize are capped.
            dir_name_length = std::min<uint8_t>(p[5], kNameSize);
            dir_data_length = p[6];
            // 64-bit arithmetic, so count times entry size cannot wrap in the bounds check below.
            const uint64_t entry = uint64_t(dir_name_length) + dir_data_length;
            // A table that is empty or does not fit in flash is reset to zero entries, so $41 then
            // answers not found. $40 still replies ok.
            if (flash.empty() || entry == 0 || dir_offset >= flash.size() ||
                dir_offset + uint64_t(dir_entry_count) * entry > flash.size()) {
                dir_offset = 0;
                dir_entry_count = 0;
            }
            reply(kReplyOk);
            break;
        }
        case kDirLookup: search_flash_directory(); break;
        case kSdChangeFolder: reply(change_sd_folder(decode_name(p.data(), p.size()))); break;
        case kSdListFolder: {
            build_dir_entries();
            // Without an SD card nothing at all is sent, whatever the count.
            if (const uint16_t count = le16(p, 0); count != 0 && !sd_root.empty()) sender_queue.resize(count, 0);
            start_sender();
            break;
        }
        case kSdSelectFile: reply(select_sd_file(decode_name(p.data(), p.size()))); break;
        default: break;
    }
}

// Fills with 0xFF from offset, clipped at the flash end, without aligning to the erase size. Ok is
// sent even when the offset lies outside the flash.
void Tapecart::erase(uint32_t offset, uint32_t size) {
    if (offset < flash.size()) {
        const size_t n = std::min<size_t>(size, flash.size() - offset);
        std::fill_n(flash.begin() + std::ptrdiff_t(offset), n, 0xFF);
        image_changed();
    }
    const uint8_t ok = kReplyOk;
    queue_bytes(&ok, 1);
}

void Tapecart::reply_load_info() {
    // A selected SD program is answered from its own bytes instead of the flash.
    const std::vector<uint8_t>& source = sd_file_in_use ? sd_file_data : flash;
    uint16_t length = load_length;
    uint16_t call = call_address;
    // At least three bytes must follow load_offset, so the two-byte address read below stays in
    // range.
    if (load_length == 0 && source.size() > size_t(load_offset) + 2) {
        // A length of 0 runs to the end of the source; the machine is told
        // the real length and, without a call address, the load address.
        const size_t rest = source.size() - load_offset;
        // The length counts the two address bytes. A 0x1002-byte rest gives 0x1002, while a rest
        // of 0x10001 gives 0 because rest - 2 reaches 0xFFFE.
        length = rest - 2 < 0xFFFE ? uint16_t(rest) : 0;
        if (call == 0) call = uint16_t(source[load_offset] | source[load_offset + 1u] << 8);
    }
    uint8_t info[kLoadInfoSize] = {uint8_t(load_offset), uint8_t(load_offset >> 8), uint8_t(length),
                                   uint8_t(length >> 8),  uint8_t(call),              uint8_t(call >> 8)};
    const std::string upper = normalize_name(name);
    // The name goes out in upper case, padded with spaces to kNameSize.
    for (size_t i = 0; i < kNameSize; ++i) info[6 + i] = i < upper.size() ? uint8_t(upper[i]) : 0x20;
    queue_bytes(info, sizeof info);
}

// Entries are fixed-size records: name bytes then data bytes. The first whose name matches the
// parameters byte for byte answers ok followed by its data.
void Tapecart::search_flash_directory() {
    const size_t entry = size_t(dir_name_length) + dir_data_length;
    const uint8_t not_found = kReplyNotFound;
    if (flash.empty() || dir_entry_count == 0 || dir_name_length == 0 || dir_data_length == 0 ||
        param_buffer.size() < dir_name_length) {
        queue_bytes(&not_found, 1);
        return;
    }
    for (size_t i = 0; i < dir_entry_count; ++i) {
        const size_t at = dir_offset + i * entry;
        // The scan stops at an entry that would run past the flash end.
        if (at + entry > flash.size()) break;
        const auto entry_name = flash.begin() + std::ptrdiff_t(at);
        if (std::equal(param_buffer.begin(), param_buffer.begin() + dir_name_length, entry_name)) {
            const uint8_t ok = kReplyOk;
            queue_bytes(&ok, 1);
            queue_bytes(flash.data() + at + dir_name_length, dir_data_length);
            return;
        }
    }
    queue_bytes(&not_found, 1);
}
