#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Every byte of a text upper-cased (a-z to A-Z, all else unchanged).
std::string string_to_upper(std::string text);

// The program directory of a Direct-to-TV flash image: 32-byte entries from
// $10000 (a name of up to 24 bytes, a 24-bit flash offset, a load address),
// without the flash's internal files, with titles and start addresses of the
// known built-in programs.
class DtvFlashSwapper {
public:
    static constexpr size_t kDirectoryStart = 0x10000;
    static constexpr size_t kDirectoryEnd = 0x14000;
    static constexpr size_t kEntrySize = 32;
    static constexpr size_t kNameSize = 24;
    // Smaller images hold no directory.
    static constexpr size_t kMinimumSize = 65569;

    struct Entry {
        std::string name;
        std::string title;
        uint32_t flash_offset = 0;
        uint16_t load_address = 0;
        uint16_t start_address = 0;
        bool valid = false;
    };

    // Rebuilds the list from a flash image of `size` bytes; true when it
    // holds at least one entry. The current index goes back to 0.
    bool scan_flash(const uint8_t* data, size_t size);

    const std::vector<Entry>& entries() const { return entries_; }
    size_t current_index() const { return current_index_; }

private:
    std::vector<Entry> entries_;
    size_t current_index_ = 0;
};
