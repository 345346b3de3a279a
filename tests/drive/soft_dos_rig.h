#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "core/drive/drive_soft_backend.h"
#include "core/drive/gcr_sector_index.h"
#include "drive/disk_fixtures.h"

namespace disktest {

// A raw image's track that the whole-track scan found with one sector only.
inline GcrSectorIndex::Track& scanned_track(GcrSectorIndex& index, int track, uint8_t sector, uint8_t fill) {
    GcrSectorIndex::Track& scanned = index.tracks[size_t(track)];
    scanned.track_kind = GcrSectorIndex::kScanned;
    scanned.present[sector] = true;
    scanned.data[sector].fill(fill);
    scanned.order[0] = sector;
    scanned.order_count = 1;
    return scanned;
}

// The soft DOS driven the way the serial layer drives it: OPEN with a name,
// LISTEN with data, TALK until the channel runs dry, CLOSE.
struct SoftDosRig {
    DriveSoftBackend dos{16};
    D64Image image = formatted(Format::D64, "games", "ab");
    bool disk_in = true;
    GcrSectorIndex* sector_index = nullptr;

    DriveSoftMediaView view() { return DriveSoftMediaView{disk_in ? &image : nullptr, sector_index, nullptr}; }

    void open(uint8_t channel, const std::string& name) {
        dos.handle_open_secondary(uint8_t(0xF0 | channel));
        for (char c : name) dos.handle_data_byte(uint8_t(c));
        dos.handle_unlisten(view());
    }
    void send(uint8_t channel, const std::vector<uint8_t>& bytes) {
        dos.handle_listen_secondary(uint8_t(0x60 | channel));
        for (uint8_t b : bytes) dos.handle_data_byte(b);
        dos.handle_unlisten(view());
    }
    void send(uint8_t channel, const std::string& text) { send(channel, std::vector<uint8_t>(text.begin(), text.end())); }
    // Every byte the talker would send, or nothing when the TALK is refused.
    std::vector<uint8_t> read(uint8_t channel) {
        dos.talk_active = false;
        dos.handle_talk_secondary(uint8_t(0x60 | channel));
        std::vector<uint8_t> bytes;
        if (!dos.talk_active) return bytes;
        uint8_t b = 0;
        while (dos.take_channel_byte(dos.current_channel, &b, nullptr)) bytes.push_back(b);
        return bytes;
    }
    std::string read_text(uint8_t channel) {
        const std::vector<uint8_t> bytes = read(channel);
        return std::string(bytes.begin(), bytes.end());
    }
    void close(uint8_t channel) { dos.handle_close_secondary(uint8_t(0xE0 | channel), disk_in ? &image : nullptr); }
    // A command on channel 15 and the status it leaves.
    std::string command(const std::string& text) {
        send(15, text);
        return dos.status;
    }
    void save(const std::string& name, const std::vector<uint8_t>& bytes, uint8_t type = D64Image::kFileTypePrg) {
        std::string error;
        ASSERT_TRUE(image.save_prg_file(name, bytes, &error, type)) << name << ": " << error;
    }
};

}  // namespace disktest
