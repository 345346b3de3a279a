/*
 * Tests Loader::decode_tap_to_prg, which turns a list of tape pulse lengths into a program image
 * (start address and bytes) or a failure text. KernalTapeBuilder writes pulse streams in the
 * KERNAL's leader, countdown, header and data-block layout, and the tests damage or cut them to
 * reach each outcome. LiteralDecoder decodes the same way by trying every start position and
 * walking every marker search pair by pair. A seeded random test then checks that the library
 * decoder agrees with it on program, start and failure text, with the bootstrap rule both off and
 * on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/loader/loader.h"
#include "support/tape_builder.h"

namespace {

using vantrel::test::KernalTapeBuilder;
using vantrel::test::kTapeLong;
using vantrel::test::kTapeMedium;
using vantrel::test::kTapeShort;

struct Decoded {
    bool ok = false;
    Loader::TapPrgImage image;
    std::string error;
};

// The error is preset to "unchanged", so a test that expects an empty text also shows that the
// decoder wrote it.
Decoded decode(const std::vector<uint32_t>& pulses, bool reject_bootstrap_only = false) {
    Decoded d;
    d.error = "unchanged";
    d.ok = Loader::decode_tap_to_prg({pulses, 1}, d.image, d.error, reject_bootstrap_only);
    return d;
}

KernalTapeBuilder& countdown(KernalTapeBuilder& b) {
    // Writes the nine bytes 0x89 down to 0x81; the loop ends when c reaches 0x80. This is the same
    // sequence that LiteralDecoder::find_countdown looks for.
    for (uint8_t c = 0x89; c >= 0x81; --c) b.byte(c);
    return b;
}

// Leader, the header and the data block, each once, nothing after.
std::vector<uint32_t> program_tape(uint16_t start, const std::vector<uint8_t>& data) {
    KernalTapeBuilder b;
    // The header's end is start plus the data length. When the decoder picks the checksum position
    // as the smaller of the block's last index and end minus start, both are therefore the data
    // length.
    b.leader(100).header(start, uint16_t(start + data.size())).leader(50).block(data);
    return b.pulses;
}

TEST(TapeDecode, KernalTapesDecodeWithOrWithoutTheRepeatCopies) {
    const std::vector<uint8_t> data = {1, 2, 3, 0xFF, 0x80};
    for (const bool repeats : {true, false}) {
        KernalTapeBuilder b;
        b.leader(7).program(0xC000, data, repeats);
        const Decoded d = decode(b.pulses, true);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.image.start, 0xC000);
        EXPECT_EQ(d.image.bytes, data);
        EXPECT_EQ(d.error, "");
    }
    // A header announcing more than the block holds: the block's own bytes,
    // without its checksum.
    KernalTapeBuilder b;
    // The header announces 0x100 bytes, but the block reads as 5 data bytes plus a checksum. The
    // checksum position is min(5, 256) = 5, so the image keeps the five bytes.
    b.leader(10).header(0x1000, 0x1100).leader(10).block(data);
    EXPECT_EQ(decode(b.pulses).image.bytes, data);
}

TEST(TapeDecode, EveryFailureSaysWhy) {
    struct Case {
        const char* what;
        std::vector<uint32_t> pulses;
        std::string error;
    };
    const std::vector<uint8_t> data = {10, 20, 30};
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "empty pulse stream"});
    cases.push_back({"leader only", KernalTapeBuilder().leader(500).pulses, "no valid countdown found"});
    {
        KernalTapeBuilder b;
        b.leader(100).header(0x0801, 0x0810).leader(500);
        cases.push_back({"header without data", b.pulses, "no valid countdown found"});
    }
    {
        KernalTapeBuilder b;
        // After the countdown, the bytes 3 and 1 begin a header, and an end-of-data marker then
        // arrives long before 192 header bytes are read.
        countdown(b.leader(10)).byte(3).byte(1).end_of_data().leader(50);
        cases.push_back({"end inside header", b.pulses, "unexpected end-of-data inside header block"});
    }
    {
        KernalTapeBuilder b;
        countdown(b.leader(10)).byte(3).byte(1).leader(50);
        cases.push_back({"header runs out", b.pulses, "ran out of pulses while searching for byte marker"});
    }
    {
        KernalTapeBuilder b;
        countdown(b.leader(10));
        // A byte marker, then a single zero bit (short, medium), then the pulses end.
        b.pulses.insert(b.pulses.end(), {kTapeLong, kTapeMedium, kTapeShort, kTapeMedium});
        cases.push_back({"bits run out", b.pulses, "ran out of pulses while reading byte data"});
    }
    {
        KernalTapeBuilder b;
        countdown(b.leader(10));
        // A short pair after the marker is neither a 1 (medium, short) nor a 0 (short, medium).
        b.pulses.insert(b.pulses.end(), {kTapeLong, kTapeMedium, kTapeShort, kTapeShort});
        b.leader(40);
        cases.push_back({"bad bit", b.pulses, "invalid bit pulse combination"});
    }
    for (const bool cut : {true, false}) {
        KernalTapeBuilder b;
        countdown(b.leader(10));
        b.pulses.insert(b.pulses.end(), {kTapeLong, kTapeMedium});
        // Eight zero bits follow the marker. The parity pair comes either from nothing, when cut,
        // or from the leader, which is neither of the two accepted pairs.
        for (int bit = 0; bit < 8; ++bit) b.pulses.insert(b.pulses.end(), {kTapeShort, kTapeMedium});
        if (!cut) b.leader(40);
        cases.push_back({"parity", b.pulses,
                         cut ? "ran out of pulses while reading parity bit" : "invalid parity pulse combination"});
    }
    {
        KernalTapeBuilder b;
        // A header type of 4 is refused; only types 1 and 3 are accepted.
        b.leader(10).header(0x0801, 0x0804, 4).leader(10).block(data);
        cases.push_back({"data file header", b.pulses, "unsupported tape header type"});
    }
    {
        KernalTapeBuilder b;
        b.leader(10).header(0x0801, 0x0810).leader(10);
        countdown(b).end_of_data();
        cases.push_back({"empty block", b.pulses, "empty data block"});
    }
    {
        KernalTapeBuilder b;
        b.leader(10).header(0x0801, 0x0804).leader(10);
        // The bytes 10 ^ 20 ^ 30 give 0, so the stored checksum 0x55 cannot match.
        countdown(b).byte(10).byte(20).byte(30).byte(0x55).end_of_data();
        cases.push_back({"checksum", b.pulses, "data block checksum mismatch"});
    }
    {
        KernalTapeBuilder b;
        b.leader(10).header(0x0900, 0x0801).leader(10).block(data);
        // The end address lies below the start address. The decode fails but reports an empty
        // text, which the case records as it stands.
        cases.push_back({"end below start", b.pulses, ""});
    }
    for (const Case& c : cases) {
        const Decoded d = decode(c.pulses);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.error, c.error) << c.what;
    }
}

TEST(TapeDecode, AShortBlockFollowedByLongTapeIsABootstrap) {
    struct Case {
        size_t data_bytes;
        size_t trailing_pulses;
        bool rejected;
    };
    // The block as read counts its checksum byte: 4,094 data bytes make 4,095.
    const Case cases[] = {{4094, 20001, true}, {4094, 20000, false}, {4095, 20001, false}, {16, 30000, true}};
    for (const Case& c : cases) {
        // A block holding n data bytes is read back as n + 1 bytes, and all trailing pulses lie
        // after the block.
        std::vector<uint32_t> pulses = program_tape(0x0801, std::vector<uint8_t>(c.data_bytes, 0x42));
        pulses.insert(pulses.end(), c.trailing_pulses, 200);
        const Decoded strict = decode(pulses, true);
        EXPECT_EQ(strict.ok, !c.rejected) << c.data_bytes << " + " << c.trailing_pulses;
        EXPECT_EQ(strict.error, c.rejected ? "decoded bootstrap block only; prefer datasette path" : "");
        // The KERNAL LOAD trap takes the bootstrap.
        EXPECT_TRUE(decode(pulses, false).ok);
    }
}

// Every start position is tried in order, and the outcome from a position is
// that of the first marker at its parity. A countdown at odd positions thus
// wins over an earlier one at even positions when a failed marker stands
// before the even one and nothing before the odd one.
TEST(TapeDecode, TheEarliestStartPositionWinsNotTheEarliestMarker) {
    const std::vector<uint8_t> first = {0xAA};
    const std::vector<uint8_t> second = {0xBB};
    KernalTapeBuilder b;
    b.pulses = {kTapeLong, kTapeMedium, kTapeShort, kTapeShort};  // a marker with a bad bit
    b.header(0xC000, 0xC001).block(first);
    b.leader(1);  // the rest at odd positions
    b.header(0xC100, 0xC101).block(second);
    const Decoded d = decode(b.pulses);
    ASSERT_TRUE(d.ok) << d.error;
    // From position 0, the first marker is the one with the bad bit, so the even-aligned copy is
    // never reached. Position 1 then finds the odd-aligned countdown and decodes the second
    // program.
    EXPECT_EQ(d.image.start, 0xC100);
    EXPECT_EQ(d.image.bytes, second);
}

// The decoder tried literally: every start position, every marker search
// walking pair by pair.
class LiteralDecoder {
public:
    explicit LiteralDecoder(const std::vector<uint32_t>& pulses) : p_(pulses) {}

    // Follows the library's steps in order: find a countdown, read 192 header bytes, check the
    // type and addresses, find the block's countdown, read bytes up to end-of-data, then check the
    // checksum and the bootstrap rule. Each failure returns at once with its text.
    Decoded decode(bool reject_bootstrap_only) const {
        Decoded d;
        if (p_.empty()) return fail(d, "empty pulse stream");
        size_t pos = 0;
        if (!find_countdown(0, pos)) return fail(d, "no valid countdown found");
        std::vector<uint8_t> header;
        for (int i = 0; i < 192; ++i) {
            uint8_t v = 0;
            const int r = read(pos, v, d.error);
            if (r == kEnd) return fail(d, "unexpected end-of-data inside header block");
            if (r == kFail) return d;
            header.push_back(v);
        }
        if (header[0] != 1 && header[0] != 3) return fail(d, "unsupported tape header type");
        // Both addresses are little-endian. For example, header bytes 0x01 and 0x08 give 0x0801.
        const size_t start = header[1] | header[2] << 8;
        const size_t end = header[3] | header[4] << 8;
        if (end < start) return fail(d, "");
        while (pos + 1 < p_.size() && cls(pos) == 2 && cls(pos + 1) == 0) pos += 2;
        if (!find_countdown(pos, pos)) return fail(d, "no valid countdown found");
        std::vector<uint8_t> block;
        for (;;) {
            uint8_t v = 0;
            const int r = read(pos, v, d.error);
            if (r == kEnd) break;
            if (r == kFail) return d;
            block.push_back(v);
        }
        if (block.empty()) return fail(d, "empty data block");
        // The checksum stands at the smaller of the block's last index and the header's length.
        // Every byte before it is XORed to check it, and any bytes after it are dropped from the
        // image.
        const size_t sum_at = std::min(block.size() - 1, end - start);
        uint8_t sum = 0;
        for (size_t i = 0; i < sum_at; ++i) sum ^= block[i];
        if (sum != block[sum_at]) return fail(d, "data block checksum mismatch");
        // A block of at most 4,095 bytes including its checksum, followed by 20,001 or more unread
        // pulses, is taken as a bootstrap only. For example, 4,094 data bytes with 20,001 trailing
        // pulses are refused.
        if (reject_bootstrap_only && p_.size() - pos >= 20001 && sum_at + 1 <= 4095)
            return fail(d, "decoded bootstrap block only; prefer datasette path");
        d.ok = true;
        d.image.start = uint16_t(start);
        d.image.bytes.assign(block.begin(), block.begin() + std::ptrdiff_t(sum_at));
        return d;
    }

private:
    static constexpr int kByte = 0, kEnd = 1, kFail = 2;
    static Decoded fail(Decoded& d, const std::string& why) {
        d.error = why;
        return d;
    }
    // Sorts a pulse into one of three classes: up to 451 is 0, 452 to 603 is 1, and anything above
    // is 2. For example, a pulse of 200 is class 0.
    int cls(size_t i) const { return p_[i] <= 451 ? 0 : p_[i] <= 603 ? 1 : 2; }
    bool pair(size_t pos, int a, int b) const { return cls(pos) == a && cls(pos + 1) == b; }

    // Searches pair by pair for a marker. A (2,0) pair means end-of-data, a (2,1) pair starts a
    // byte, and any other pair is skipped. The eight bits then follow least significant first,
    // where (1,0) is a 1 and (0,1) is a 0. Either pair is accepted as parity, and its value is not
    // checked. On failure the comma expressions set the error and return kFail together.
    int read(size_t& pos, uint8_t& v, std::string& error) const {
        for (;;) {
            if (pos + 1 >= p_.size()) return error = "ran out of pulses while searching for byte marker", kFail;
            const int a = cls(pos), b = cls(pos + 1);
            pos += 2;
            if (a == 2 && b == 0) return kEnd;
            if (a == 2 && b == 1) break;
        }
        v = 0;
        for (int bit = 0; bit < 8; ++bit, pos += 2) {
            if (pos + 1 >= p_.size()) return error = "ran out of pulses while reading byte data", kFail;
            if (pair(pos, 1, 0)) v = uint8_t(v | 1 << bit);
            else if (!pair(pos, 0, 1)) return error = "invalid bit pulse combination", kFail;
        }
        if (pos + 1 >= p_.size()) return error = "ran out of pulses while reading parity bit", kFail;
        if (!pair(pos, 0, 1) && !pair(pos, 1, 0)) return error = "invalid parity pulse combination", kFail;
        pos += 2;
        return kByte;
    }

    // Tries each start position in turn and succeeds when nine bytes read as 0x89 down to 0x81.
    // Because read skips pairs that are not markers, the countdown bytes need not be adjacent.
    // Failure texts from these attempts are discarded.
    bool find_countdown(size_t from, size_t& after) const {
        for (size_t p = from; p < p_.size(); ++p) {
            size_t pos = p;
            std::string ignored;
            bool ok = true;
            for (int k = 0; ok && k < 9; ++k) {
                uint8_t v = 0;
                ok = read(pos, v, ignored) == kByte && v == 0x89 - k;
            }
            if (ok) {
                after = pos;
                return true;
            }
        }
        return false;
    }

    // Holds only a reference, so the pulse vector must outlive the decoder; the test keeps it in
    // the builder.
    const std::vector<uint32_t>& p_;
};

// Damaged tapes decode as the literal search decodes them: same program,
// same failure text.
TEST(TapeDecode, TheSearchAgreesWithTryingEveryPosition) {
    // A fixed seed makes every run damage the tapes in the same way.
    std::mt19937 random(2024);
    const uint32_t classes[] = {kTapeShort, kTapeMedium, kTapeLong};
    auto any_pulse = [&] { return classes[random() % 3]; };
    int decoded = 0;
    for (int round = 0; round < 60; ++round) {
        KernalTapeBuilder b;
        // Up to 39 random pulses come before the program, which moves it to either parity.
        for (uint32_t i = random() % 40; i > 0; --i) b.pulses.push_back(any_pulse());
        // The start address lies between 0xC000 and 0xC0FF, and the repeat copies are included on
        // even rounds only.
        b.program(0xC000 + uint16_t(random() % 0x100), {uint8_t(random()), uint8_t(random()), 7}, round % 2 == 0);
        for (uint32_t i = random() % 6; i > 0; --i) {
            // The pulse list is never empty here, because the program has already added pulses.
            const size_t at = random() % b.pulses.size();
            switch (random() % 3) {
            case 0: b.pulses[at] = any_pulse(); break;
            case 1: b.pulses.insert(b.pulses.begin() + std::ptrdiff_t(at), any_pulse()); break;
            default: b.pulses.erase(b.pulses.begin() + std::ptrdiff_t(at)); break;
            }
        }
        const LiteralDecoder literal(b.pulses);
        for (const bool reject : {false, true}) {
            const Decoded want = literal.decode(reject);
            const Decoded got = decode(b.pulses, reject);
            EXPECT_EQ(got.ok, want.ok) << "round " << round;
            EXPECT_EQ(got.error, want.error) << "round " << round;
            EXPECT_EQ(got.image.start, want.image.start) << "round " << round;
            EXPECT_EQ(got.image.bytes, want.image.bytes) << "round " << round;
            // Counts successes over 60 rounds and both reject settings, so 120 means every decode
            // succeeded.
            decoded += got.ok;
        }
    }
    // The damage leaves some tapes readable and breaks others.
    EXPECT_GT(decoded, 10);
    EXPECT_LT(decoded, 120);
}

}  // namespace
