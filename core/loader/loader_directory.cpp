// Directory listings written into RAM as BASIC programs: the listing LIST
// shows, and the numbered PRINT program of the fake directory.
#include "core/loader/loader_directory.h"

#include <string_view>

#include "core/drive/d64_image.h"
#include "core/drive/drive_directory.h"
#include "core/loader/loader.h"
#include "core/loader/loader_basic_pointers.h"

namespace {

using namespace loader_basic;

constexpr uint8_t kQuote = 0x22;
constexpr uint8_t kTokenPrint = 0x99;
// A line: link, line number, text, the zero byte.
constexpr uint16_t kLineOverhead = 5;
// The drive's listing ends with its end marker and eight more zero bytes.
constexpr uint16_t kListingTail = 10;
constexpr uint16_t kEndMarker = 2;
constexpr uint16_t kPrintTail = 2;

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Places linked lines from $0801 and returns the address after the last
// line's zero byte.
uint16_t place_lines(Memory& memory, const std::vector<LoaderDirectoryLine>& lines) {
    uint16_t address = kBasicStart;
    for (const LoaderDirectoryLine& line : lines) {
        const uint16_t next = uint16_t(address + line.text.size() + kLineOverhead);
        const uint8_t head[4] = {uint8_t(next), uint8_t(next >> 8), uint8_t(line.number), uint8_t(line.number >> 8)};
        uint16_t at = address;
        for (uint8_t b : head) loader_store_byte(memory, at++, b);
        for (uint8_t b : line.text) loader_store_byte(memory, at++, b);
        loader_store_byte(memory, at, 0);
        address = next;
    }
    return address;
}

void store_zeros(Memory& memory, uint16_t address, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) loader_store_byte(memory, uint16_t(address + i), 0);
}

// Two digits for entries 0-99, three from 100 on.
std::string entry_number(size_t index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 2) digits.insert(0, 1, '0');
    return digits;
}

}  // namespace

bool write_basic_directory_program(Memory* memory, const D64Image& image, uint16_t* end_out,
                                   const drive_directory::ListingRequest& request) {
    if (memory == nullptr) return false;
    std::vector<uint8_t> listing = drive_directory::build_listing(image, image.free_blocks(), request);
    drive_directory::rebase_program(listing, kBasicStart);
    // The lines, then the end marker; the program ends after eight more zeros.
    uint16_t at = kBasicStart;
    for (size_t i = 2; i < listing.size(); ++i) loader_store_byte(*memory, at++, listing[i]);
    const uint16_t end = uint16_t(at + kListingTail - kEndMarker);
    store_zeros(*memory, at, kListingTail - kEndMarker);
    loader_store_word(*memory, kBasicTextPointer, kBasicStart);
    loader_store_word(*memory, kVariablesPointer, end);
    loader_store_word(*memory, kArraysPointer, end);
    loader_store_word(*memory, kArraysEndPointer, end);
    loader_store_word(*memory, kLoadStartPointer, kBasicStart);
    loader_store_word(*memory, kLoadEndPointer, end);
    if (end_out != nullptr) *end_out = end;
    return true;
}

bool Loader::fake_dir_from_attached_d64() {
    if (!disk_attached) return false;
    if (using_real_drive()) {
        // The drive lists its own directory; the user sees it as typed.
        const std::string command = "LOAD\"$\",8\nLIST\n";
        if (hooks.type_text) {
            if (hooks.before_typing) hooks.before_typing();
            hooks.type_text(command);
            return true;
        }
        return queue_basic_command(command);
    }
    if (!ensure_machine_parts()) return false;
    loader_busy = true;
    if (attached_image.entries.empty()) {
        loader_busy = false;
        return false;
    }

    std::vector<LoaderDirectoryLine> lines;
    LoaderDirectoryLine header{0, {kTokenPrint, ' ', kQuote}};
    append(header.text, !attached_image.disk_name.empty() ? attached_image.disk_name : disk_label());
    header.text.push_back(kQuote);
    if (!attached_image.disk_id.empty()) {
        append(header.text, " ID ");
        append(header.text, attached_image.disk_id);
    }
    lines.push_back(std::move(header));

    for (size_t i = 0; i < attached_image.entries.size(); ++i) {
        LoaderDirectoryLine line{uint16_t((i + 1) * 10), {kTokenPrint, ' ', kQuote}};
        append(line.text, entry_number(i));
        line.text.push_back(' ');
        append(line.text, attached_image.entries[i].name);
        line.text.push_back(kQuote);
        lines.push_back(std::move(line));
    }

    const uint16_t after = place_lines(*memory, lines);
    store_zeros(*memory, after, kPrintTail);
    set_basic_pointers(kBasicStart, uint16_t(after + kPrintTail));
    loader_busy = false;
    return true;
}
