#include "core/drive/gcr.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "core/drive/d64_image.h"

namespace gcr {

namespace {

// The Commodore 4-to-5 code: no code has more than two zero bits in a row, so
// the head's clock recovery stays locked, and no run of ones reaches a sync.
constexpr std::array<uint8_t, 16> kGcrEncode = {
    0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17, 0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

constexpr uint8_t kInvalidCode = 0xFF;

constexpr std::array<uint8_t, 32> make_decode_table() {
    std::array<uint8_t, 32> table{};
    for (uint8_t& entry : table) entry = kInvalidCode;
    for (uint8_t nibble = 0; nibble < 16; ++nibble) table[kGcrEncode[nibble]] = nibble;
    return table;
}
constexpr std::array<uint8_t, 32> kGcrDecode = make_decode_table();

constexpr uint8_t kHeaderMark = 0x08;
constexpr uint8_t kDataMark = 0x07;
constexpr uint8_t kSyncByte = 0xFF;
constexpr uint8_t kGapByte = 0x55;
constexpr int kSyncBytes = 10;
constexpr int kHeaderGapBytes = 9;
constexpr int kHeaderBytes = 8;  // mark, checksum, sector, track, ID, ID, $0F, $0F
constexpr int kDataBytes = 258;  // mark, 256 data bytes, checksum (two pad bytes follow)
// A sync is at least this many one bits.
constexpr int kSyncOnes = 10;

// Gap after a data block, by the zone of the track.
int data_gap_bytes(int table_track) {
    if (table_track <= 17) return 8;
    if (table_track <= 24) return 17;
    if (table_track <= 30) return 12;
    return 9;
}

// Circular bit access to a non-empty track. Reads walk a cursor that wraps,
// so no bit costs a division. A track is a whole number of bytes, so a
// position that is a multiple of 8 starts a byte however often it wrapped.
class TrackBits {
public:
    explicit TrackBits(const TrackData& track)
        : bytes_(track.data()), size_(track.size()), length_(uint64_t(track.size()) * 8) {}
    uint64_t length() const { return length_; }

    class Cursor {
    public:
        Cursor(const TrackBits& bits, uint64_t pos) : bytes_(bits.bytes_), length_(bits.length_), pos_(pos % bits.length_) {}
        int next() {
            const int bit = (bytes_[size_t(pos_ >> 3)] >> (7 - (pos_ & 7))) & 1;
            if (++pos_ == length_) pos_ = 0;
            return bit;
        }
        // The next whole byte; only at a byte boundary.
        uint8_t next_byte() {
            const uint8_t byte = bytes_[size_t(pos_ >> 3)];
            pos_ += 8;
            if (pos_ == length_) pos_ = 0;
            return byte;
        }

    private:
        const uint8_t* bytes_;
        uint64_t length_;
        uint64_t pos_;
    };

    // The next sync's end (the zero bit that starts its block) among the
    // positions start .. start + limit - 1, unwrapped. The ones before `start`
    // count too, so a sync that straddles bit 0 is found.
    std::optional<uint64_t> find_sync_end(uint64_t start, uint64_t limit) const {
        const uint64_t look_back = std::min<uint64_t>(kSyncOnes, length_);
        Cursor back(*this, start + length_ - look_back);
        int ones = 0;
        for (uint64_t i = 0; i < look_back; ++i) ones = back.next() ? ones + 1 : 0;
        Cursor cursor(*this, start);
        const uint64_t end = start + limit;
        uint64_t pos = start;
        const auto bit = [&]() -> std::optional<uint64_t> {
            if (cursor.next()) {
                if (ones < kSyncOnes) ++ones;
            } else {
                if (ones >= kSyncOnes) return pos;
                ones = 0;
            }
            ++pos;
            return std::nullopt;
        };
        for (; pos < end && (pos & 7) != 0;) {
            if (const std::optional<uint64_t> found = bit()) return found;
        }
        // Whole bytes: a sync can only end at a byte's first zero, since the
        // ones after it are too few for another; the byte's trailing ones
        // carry over.
        for (; end - pos >= 8; pos += 8) {
            const uint8_t byte = cursor.next_byte();
            if (byte == 0xFF) {
                ones = std::min(ones + 8, kSyncOnes);
                continue;
            }
            const int leading = std::countl_one(byte);
            if (ones + leading >= kSyncOnes) return pos + uint64_t(leading);
            ones = std::countr_one(byte);
        }
        while (pos < end) {
            if (const std::optional<uint64_t> found = bit()) return found;
        }
        return std::nullopt;
    }
    // Bytes from consecutive 10-bit groups; false at the first invalid code.
    bool decode_bytes(uint64_t pos, uint8_t* out, int count) const {
        pos %= length_;
        size_t index = size_t(pos >> 3);
        // Bits not yet taken, right-aligned in `window`.
        const int skip = int(pos & 7);
        uint32_t window = bytes_[index] & (0xFFu >> skip);
        int held = 8 - skip;
        for (int i = 0; i < count; ++i) {
            while (held < 10) {
                if (++index == size_) index = 0;
                window = window << 8 | bytes_[index];
                held += 8;
            }
            held -= 10;
            const uint32_t group = window >> held;
            window &= (1u << held) - 1;
            const uint8_t high = kGcrDecode[group >> 5];
            const uint8_t low = kGcrDecode[group & 0x1F];
            if (high == kInvalidCode || low == kInvalidCode) return false;
            out[i] = uint8_t(high << 4 | low);
        }
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    uint64_t length_;
};

void set_error(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

// A header block starting at `position` and the data block after it.
bool DecodeScannedSectorAtSync(const TrackBits& bits, uint64_t position, ScannedSector* out,
                               std::string* error) {
    position %= bits.length();
    uint8_t header[kHeaderBytes];
    if (!bits.decode_bytes(position, header, kHeaderBytes)) {
        set_error(error, "Failed to decode header block");
        return false;
    }
    if (header[0] != kHeaderMark) {
        set_error(error, "Missing header mark");
        return false;
    }
    if (header[1] != uint8_t(header[2] ^ header[3] ^ header[4] ^ header[5])) {
        set_error(error, "Header checksum mismatch");
        return false;
    }
    // Up to the header's own sync coming round again: a data block never
    // starts there, and reading the header as one would hide the real fault.
    const uint64_t header_bits = uint64_t(kHeaderBytes) * 10;
    const std::optional<uint64_t> data_sync = bits.find_sync_end(
        position + header_bits, bits.length() > header_bits ? bits.length() - header_bits : 0);
    if (!data_sync) {
        set_error(error, "No data sync found");
        return false;
    }
    uint8_t block[kDataBytes];
    if (!bits.decode_bytes(*data_sync, block, kDataBytes)) {
        set_error(error, "Failed to decode data block");
        return false;
    }
    if (block[0] != kDataMark) {
        set_error(error, "Missing data mark");
        return false;
    }
    uint8_t sum = 0;
    for (int i = 1; i <= 256; ++i) sum ^= block[i];
    if (block[257] != sum) {
        set_error(error, "Data checksum mismatch");
        return false;
    }
    out->track = header[3];
    out->sector = header[2];
    out->id0 = header[5];
    out->id1 = header[4];
    out->checksum = block[257];
    std::copy(block + 1, block + 257, out->data.begin());
    const uint64_t data_position = *data_sync % bits.length();
    out->header_position = out->header_sync_end = position;
    out->data_position = out->data_sync_end = data_position;
    return true;
}

// Calls `visit` for each sync end of one revolution from bit 0 with the
// decode result there, until it returns false.
template <typename Visit>
void walk_revolution(const TrackBits& bits, bool* found_sync, Visit visit) {
    uint64_t pos = 0;
    while (pos < bits.length()) {
        const std::optional<uint64_t> sync = bits.find_sync_end(pos, bits.length() - pos);
        if (!sync) return;
        *found_sync = true;
        ScannedSector sector;
        std::string message;
        const bool ok = DecodeScannedSectorAtSync(bits, *sync, &sector, &message);
        if (!visit(ok, sector, message)) return;
        pos = *sync + 1;
    }
}

}  // namespace

void BitstreamBuilder::WriteBits(uint32_t bits, int count) {
    pending_ = pending_ << count | (bits & ((1u << count) - 1));
    pending_bits_ += count;
    while (pending_bits_ >= 8) {
        pending_bits_ -= 8;
        out_.push_back(uint8_t(pending_ >> pending_bits_));
    }
    pending_ &= (1u << pending_bits_) - 1;
}

void BitstreamBuilder::WriteCode(uint8_t code) { WriteBits(code, 5); }

void BitstreamBuilder::WriteRawByte(uint8_t value) { WriteBits(value, 8); }

void BitstreamBuilder::WriteGcrByte(uint8_t value) {
    WriteBits(uint32_t(kGcrEncode[value >> 4]) << 5 | kGcrEncode[value & 0x0F], 10);
}

void BitstreamBuilder::Flush() {
    if (pending_bits_ == 0) return;
    out_.push_back(uint8_t(pending_ << (8 - pending_bits_)));
    pending_ = 0;
    pending_bits_ = 0;
}

bool EncodeTrack(const D64Image& image, int track, TrackData* out, std::string* error) {
    if (!out) return false;
    if (track < 1 || track > 70) {
        set_error(error, "Invalid track number: " + std::to_string(track));
        return false;
    }
    const int table_track = track > 35 ? track - 35 : track;
    const int sectors = kSectorsPerTrack[size_t(table_track)];
    const int gap = data_gap_bytes(table_track);
    const uint8_t id0 = image.id_bytes[0];
    const uint8_t id1 = image.id_bytes[1];

    TrackData result;
    result.reserve(size_t(sectors) * size_t(364 + gap));
    BitstreamBuilder builder(result);
    for (int s = 0; s < sectors; ++s) {
        bool valid = false;
        const size_t offset = image.sectorOffset(uint8_t(track), uint8_t(s), &valid);
        if (!valid || offset + D64Image::kSectorSize > image.data.size()) {
            set_error(error, "Failed to read sector " + std::to_string(s) + " on track " + std::to_string(track));
            return false;
        }
        const uint8_t* sector = image.data.data() + offset;

        for (int i = 0; i < kSyncBytes; ++i) builder.WriteRawByte(kSyncByte);
        const uint8_t header[kHeaderBytes] = {kHeaderMark, uint8_t(s ^ track ^ id0 ^ id1), uint8_t(s), uint8_t(track),
                                              id1, id0, 0x0F, 0x0F};
        for (uint8_t b : header) builder.WriteGcrByte(b);
        for (int i = 0; i < kHeaderGapBytes; ++i) builder.WriteRawByte(kGapByte);

        for (int i = 0; i < kSyncBytes; ++i) builder.WriteRawByte(kSyncByte);
        builder.WriteGcrByte(kDataMark);
        uint8_t sum = 0;
        for (size_t i = 0; i < D64Image::kSectorSize; ++i) {
            builder.WriteGcrByte(sector[i]);
            sum ^= sector[i];
        }
        builder.WriteGcrByte(sum);
        builder.WriteGcrByte(0x00);
        builder.WriteGcrByte(0x00);
        for (int i = 0; i < gap; ++i) builder.WriteRawByte(kGapByte);
    }
    builder.Flush();
    *out = std::move(result);
    return true;
}

bool DecodeSectorFromTrack(const TrackData& track_data, uint8_t sector, DecodedSector* out, std::string* error) {
    if (!out) return false;
    if (track_data.empty()) {
        set_error(error, "Track data is empty");
        return false;
    }
    const TrackBits bits(track_data);
    bool found_sync = false;
    bool found = false;
    std::string first_error;
    walk_revolution(bits, &found_sync, [&](bool ok, const ScannedSector& decoded, const std::string& message) {
        if (ok && decoded.sector == sector) {
            *out = decoded;
            found = true;
            return false;
        }
        if (!ok && first_error.empty()) first_error = message;
        return true;
    });
    if (found) return true;
    if (!found_sync) set_error(error, "No sync mark found");
    else set_error(error, first_error.empty() ? "Sector not found" : first_error);
    return false;
}

bool ScanTrackSectors(const TrackData& track_data, std::vector<ScannedSector>* out, std::string* error) {
    if (!out) return false;
    out->clear();
    if (track_data.empty()) {
        set_error(error, "Track data is empty");
        return false;
    }
    const TrackBits bits(track_data);
    bool found_sync = false;
    std::string first_error;
    walk_revolution(bits, &found_sync, [&](bool ok, const ScannedSector& decoded, const std::string& message) {
        if (ok) out->push_back(decoded);
        else if (first_error.empty()) first_error = message;
        return true;
    });
    if (!out->empty()) return true;
    set_error(error, first_error.empty() ? "No decodable sectors found" : first_error);
    return false;
}

}  // namespace gcr
