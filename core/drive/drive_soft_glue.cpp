// The drive around its high-level DOS: the DOS steps of UNLISTEN, TALK and
// UNTALK, the directory-listing buffer and writing a changed disk back.
#include <cstdio>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/drive_directory.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr_sector_index.h"

namespace {

bool contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// The bus may deliver a name cut short or empty (a fast loader's OPEN, a
// wedge command); the name the machine's KERNAL set up then stands in for it.
bool take_host_name(uint8_t channel, const std::string& received, bool is_directory, const std::string& host) {
    if (host.empty()) return false;
    if (received.empty()) return true;
    if (channel == DriveSoftBackend::kCommandChannel) {
        if (contains(host, ':') &&
            (!contains(received, ':') || (!contains(received, ',') && contains(host, ',')))) {
            return true;
        }
        // A format command whose ID was lost.
        const bool format = received.starts_with("N:") || received.starts_with("NEW:");
        return format && !contains(received, ',') && contains(host, ',');
    }
    if (channel == 0 && host != "$") {
        if (received == "$" || is_directory) return true;
        return received != host && host.starts_with(received);
    }
    return false;
}

}  // namespace

DriveSoftMediaView Drive15xx::soft_media_view() {
    return DriveSoftMediaView{d64.get(), sector_index.get(), &track_controller};
}

void Drive15xx::soft_handle_talk_secondary(uint8_t byte) {
    soft_backend.handle_talk_secondary(byte);
    if (soft_backend.talk_active) clk_out = data_out = true;
}

void Drive15xx::soft_handle_unlisten() {
    DriveSoftBackend& dos = soft_backend;
    if (dos.last_secondary >= 0xF0 && filename_request) {
        const uint8_t index = dos.last_secondary & 15;
        if (DriveSoftBackend::ChannelState* ch = dos.channel(index)) {
            const std::string host = filename_request();
            if (take_host_name(index, ch->name, ch->is_directory, host)) {
                ch->name = host;
                if (index == DriveSoftBackend::kCommandChannel) ch->command_bytes.assign(host.begin(), host.end());
            }
        }
    }
    dos.handle_unlisten(soft_media_view());
    if (release_iec_lines && dos.status.starts_with("00")) release_iec_lines();
    listening = false;
    if (dos.talk_active) {
        clk_out = data_out = true;
        update_bus_lines(machine_now());
    }
}

void Drive15xx::close_status_channel_when_untouched() {
    if (soft_backend.current_channel != DriveSoftBackend::kCommandChannel) return;
    DriveSoftBackend::ChannelState* ch = soft_backend.channel(DriveSoftBackend::kCommandChannel);
    if (!ch || (ch->position != 0 && ch->position < ch->data.size())) return;
    // Nothing read, or everything: the next TALK reports a fresh status. A
    // status read half way stays for the next TALK.
    ch->open = false;
    ch->data.clear();
    ch->position = 0;
}

void Drive15xx::reset_soft_talker() {
    talk_state = 0;
    talk_byte = 0;
    talk_bit = 0;
    talk_mark = 0;
    talk_last_byte = false;
    talk_line_ready = talk_data_low_seen = talk_ack_latch = talk_release_latch = false;
    talk_started = false;
}

void Drive15xx::soft_handle_untalk() {
    const bool notify = talk_complete || talk_started;
    soft_backend.talk_active = false;
    close_status_channel_when_untouched();
    reset_soft_talker();
    clk_out = data_out = true;
    update_bus_lines(machine_now());
    if (notify && release_iec_lines) release_iec_lines();
    talk_complete = false;
}

// The timed talker that sends the current channel over CLK and DATA is built
// with the soft serial protocol; until then no transfer starts and the trap
// path takes its bytes straight from the channel.
bool Drive15xx::soft_start_talk_transfer(uint64_t) { return false; }

// ---------------------------------------------------------------------------
// Directory listings

void Drive15xx::rom_generate_directory() {
    listing_buffer.clear();
    if (!d64 || !disk_mounted) return;
    listing_buffer = drive_directory::build_listing(*d64, drive_directory::TypeNames::Rom,
                                                    drive_directory::rom_free_blocks(*d64),
                                                    dolphin_rom ? drive_directory::kDolphinBasicStart
                                                                : drive_directory::kBasicStart);
}

void Drive15xx::rebase_directory_program(std::vector<uint8_t>& listing, uint16_t address) {
    drive_directory::rebase_program(listing, address);
}

void Drive15xx::soft_generate_directory() {
    if (d64 && disk_mounted) soft_backend.generate_directory(*d64);
    if (!dolphin_rom) return;
    DriveSoftBackend::ChannelState* ch = soft_backend.channel(soft_backend.current_channel);
    if (ch && ch->is_directory && ch->data.size() > 1) {
        drive_directory::rebase_program(ch->data, drive_directory::kDolphinBasicStart);
    }
}
