#pragma once

// Reading the text screen back cell for cell, with the editor's zero-page
// cells, as the screen editor's tests check it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_screen_codes.h"

namespace softtest {

// The whole screen at $0400 and the line link table at $D9: `rows` from the
// top (rows not given are blank), `continued` the rows whose link byte joins
// them to the row above.
inline void expect_rows(Memory& memory, const std::vector<std::string>& rows, const std::set<int>& continued) {
    const uint8_t* ram = memory.ram();
    for (int r = 0; r < 25; ++r) {
        std::string text = size_t(r) < rows.size() ? rows[size_t(r)] : std::string();
        text.resize(40, ' ');
        std::vector<uint8_t> expected;
        for (char c : text) expected.push_back(vantrel::softkernal::SoftScreenCodes::kPetsciiToScreen[uint8_t(c)]);
        const std::vector<uint8_t> shown(ram + 0x0400 + r * 40, ram + 0x0400 + r * 40 + 40);
        EXPECT_EQ(shown, expected) << "row " << r << "\n" << vantrel::softkernal::screen_text(memory);
        EXPECT_EQ(ram[0xD9 + r], continued.count(r) != 0 ? 0x00 : 0x80) << "link byte of row " << r;
    }
}

// $D6 the screen row, $D3 the column within the logical line, $D1/$D2 and
// $F3/$F4 the line's first row in screen and colour RAM, $D5 its last column.
inline void expect_cursor(Memory& memory, int row, int column, int line_row, int line_end) {
    EXPECT_EQ(memory.ram()[0xD6], row);
    EXPECT_EQ(memory.ram()[0xD3], column);
    EXPECT_EQ(memory.read_word_no_io(0xD1), 0x0400 + 40 * line_row);
    EXPECT_EQ(memory.read_word_no_io(0xF3), 0xD800 + 40 * line_row);
    EXPECT_EQ(memory.ram()[0xD5], line_end);
}

}  // namespace softtest
