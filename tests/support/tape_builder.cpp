/*
 * Encodes test media as pulse lengths or file bytes. KernalTapeBuilder appends KERNAL-style pulses
 * to its public pulses vector, and each call returns the builder so calls can be chained. program
 * lays down a leader and the header block, then a leader and the data block, with each block
 * optionally repeated. The free functions wrap data into containers: a TAP file around pulse data
 * that tap_v1_data packs, a one-entry T64, and a one-line BASIC program to put on them.
 */
#include "support/tape_builder.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

namespace vantrel::test {

namespace {

constexpr size_t kHeaderSize = 192;
constexpr uint8_t kPrintToken = 0x99;

}  // namespace

KernalTapeBuilder& KernalTapeBuilder::leader(size_t count) {
    pulses.insert(pulses.end(), count, kTapeShort);
    return *this;
}

KernalTapeBuilder& KernalTapeBuilder::byte(uint8_t value) {
    pulses.push_back(kTapeLong);
    pulses.push_back(kTapeMedium);
    // Parity starts true and flips on each one bit, so the parity bit makes the count of ones odd:
    // 0x03 has two ones, leaves parity true and adds a third one.
    bool parity = true;
    for (int bit = 0; bit < 8; ++bit) {
        const bool one = (value >> bit) & 1;
        parity ^= one;
        // A one is a medium pulse then a short one; a zero is the reverse.
        pulses.push_back(one ? kTapeMedium : kTapeShort);
        pulses.push_back(one ? kTapeShort : kTapeMedium);
    }
    pulses.push_back(parity ? kTapeMedium : kTapeShort);
    pulses.push_back(parity ? kTapeShort : kTapeMedium);
    return *this;
}

KernalTapeBuilder& KernalTapeBuilder::end_of_data() {
    pulses.push_back(kTapeLong);
    pulses.push_back(kTapeShort);
    return *this;
}

KernalTapeBuilder& KernalTapeBuilder::block(const std::vector<uint8_t>& data, bool repeat) {
    // The countdown stops once the low seven bits are zero: $89 gives the nine bytes $89 down to
    // $81, and a repeat gives $09 down to $01.
    for (uint8_t c = repeat ? 0x09 : 0x89; (c & 0x7F) != 0; --c) byte(c);
    uint8_t sum = 0;
    for (const uint8_t b : data) {
        byte(b);
        sum ^= b;
    }
    byte(sum);
    return end_of_data();
}

KernalTapeBuilder& KernalTapeBuilder::header(uint16_t start, uint16_t end, uint8_t type, const std::string& name) {
    return block(tape_header_bytes(start, end, type, name));
}

KernalTapeBuilder& KernalTapeBuilder::program(uint16_t start, const std::vector<uint8_t>& bytes, bool repeats,
                                              uint8_t type) {
    // The end wraps in 16 bits, so data reaching $FFFF gives an end of 0.
    const std::vector<uint8_t> head = tape_header_bytes(start, uint16_t(start + bytes.size()), type, "TEST");
    leader(400).block(head);
    if (repeats) leader(60).block(head, true);
    leader(200).block(bytes);
    if (repeats) leader(60).block(bytes, true);
    return leader(60);
}

std::vector<uint8_t> tape_header_bytes(uint16_t start, uint16_t end, uint8_t type, const std::string& name) {
    // Name bytes not set stay spaces, and a name longer than 16 characters is cut.
    std::vector<uint8_t> h(kHeaderSize, 0x20);
    h[0] = type;
    h[1] = uint8_t(start);
    h[2] = uint8_t(start >> 8);
    h[3] = uint8_t(end);
    h[4] = uint8_t(end >> 8);
    for (size_t i = 0; i < name.size() && i < 16; ++i) h[5 + i] = uint8_t(name[i]);
    return h;
}

std::vector<uint8_t> tap_file_bytes(const std::vector<uint8_t>& data, uint8_t version, uint8_t platform) {
    std::vector<uint8_t> file = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', version, platform, 0, 0};
    const uint32_t size = uint32_t(data.size());
    // The 32-bit data length follows the signature, version, platform and two zero bytes, lowest
    // byte first, from offset 16.
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(size >> (8 * i)));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<uint8_t> t64_one_entry(uint16_t start, const std::vector<uint8_t>& bytes) {
    constexpr size_t kDataOffset = 64 + 32;
    // 64 header bytes, then one 32-byte directory slot; byte 8 of the entry, at offset 72, holds
    // the data offset 96.
    std::vector<uint8_t> file(kDataOffset, 0);
    std::copy_n("C64 tape image file", 19, file.begin());
    file[34] = file[36] = 1;  // one directory slot, used
    const uint16_t end = uint16_t(start + bytes.size());
    const uint8_t entry[] = {1, 0x82, uint8_t(start), uint8_t(start >> 8), uint8_t(end), uint8_t(end >> 8), 0, 0,
                             uint8_t(kDataOffset)};
    std::copy(std::begin(entry), std::end(entry), file.begin() + 64);
    file.insert(file.end(), bytes.begin(), bytes.end());
    return file;
}

std::vector<uint8_t> tap_v1_data(const std::vector<uint32_t>& pulses) {
    std::vector<uint8_t> data;
    for (const uint32_t p : pulses) {
        // kTapeShort, 384 cycles, packs to the single byte 0x30. 2,048 cycles would need 256, so
        // it becomes 0, 0x00, 0x08, 0x00.
        if (p % 8 == 0 && p / 8 >= 1 && p / 8 <= 255) {
            data.push_back(uint8_t(p / 8));
        } else {
            data.insert(data.end(), {0, uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
        }
    }
    return data;
}

std::vector<uint8_t> basic_print_program(const std::string& expression) {
    // Link, line number, token, space, expression and line end: "1+1" gives $0801 + 10 = $080B,
    // just past the line.
    const uint16_t next = uint16_t(0x0801 + 2 + 2 + 1 + 1 + expression.size() + 1);
    std::vector<uint8_t> p = {uint8_t(next), uint8_t(next >> 8), 10, 0, kPrintToken, ' '};
    for (const char c : expression) p.push_back(uint8_t(c));
    // One zero ends the line, and two more form the zero link at next that ends the program.
    p.insert(p.end(), {0, 0, 0});
    return p;
}

}  // namespace vantrel::test
