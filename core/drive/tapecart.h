#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/image_file_io.h"
#include "core/drive/flag_pin.h"
#include "core/drive/held_media.h"
#include "core/drive/write_back_failure.h"

// The tapecart: a flash-memory module on the cassette port. While the motor
// runs it plays a KERNAL-format tape of a header that carries a 171-byte
// loader; the loader then signals through the port's cassette lines and the
// module either streams the program in its flash two bits at a time
// (fast load) or takes commands that read, write, erase and checksum the
// flash, manage the loader and the load information, search a directory in
// the flash and browse a host folder that plays an SD card.
//
// Fields are public: the machine, the memory map, the loader and the status
// shown to the user read them directly, as they do the datasette's.
class Tapecart {
public:
    // Protocol modes.
    static constexpr uint8_t kModeIdle = 0;
    static constexpr uint8_t kModeStreaming = 1;
    static constexpr uint8_t kModePause = 2;
    static constexpr uint8_t kModeFastLoad = 3;
    static constexpr uint8_t kModeCommand = 4;
    // Pending switches set by the 16-bit port signals.
    static constexpr uint8_t kSwitchCommand = 1;
    static constexpr uint8_t kSwitchFastLoad = 2;

    // Processor-port bits of the cassette lines.
    static constexpr uint8_t kWriteLine = 0x08;
    static constexpr uint8_t kSenseLine = 0x10;
    static constexpr uint8_t kMotorLine = 0x20;

    // Tape pulse lengths in machine cycles.
    static constexpr uint32_t kShortPulse = 384;
    static constexpr uint32_t kMediumPulse = 528;
    static constexpr uint32_t kLongPulse = 688;
    // The whole loader stream: two pilots of 1,500 short pulses, the header
    // block (9 countdown, 192 payload and 1 checksum bytes of 20 pulses, then
    // 62 pulses) and the data block (12 bytes) twice each, 100 closing pulses.
    static constexpr size_t kStreamPulses = 1500 + 2 * (202 * 20 + 62) + 1500 + 2 * (12 * 20 + 62) + 100;
    static constexpr uint32_t kPauseCycles = 210000;

    // Reply bytes of the commands.
    static constexpr uint8_t kReplyOk = 0x00;
    static constexpr uint8_t kReplyNotFound = 0x01;
    static constexpr uint8_t kReplyFailed = 0xFF;

    static constexpr size_t kLoaderSize = 171;
    // Our own boot loader (tapecart_loader.s), assembled at build time.
    static const std::array<uint8_t, kLoaderSize> kDefaultLoader;

    // TCRT image layout, numbers little-endian: signature, version, load
    // offset, load length, call address, name, flags, loader, flash size,
    // then the flash contents.
    static constexpr char kSignature[] = "tapecartImage\r\n\x1A";
    static constexpr size_t kSignatureSize = 16;
    static constexpr size_t kVersionAt = 16;
    static constexpr size_t kLoadOffsetAt = 18;
    static constexpr size_t kLoadLengthAt = 20;
    static constexpr size_t kCallAddressAt = 22;
    static constexpr size_t kNameAt = 24;
    static constexpr size_t kFlagsAt = 40;
    static constexpr size_t kLoaderAt = 41;
    static constexpr size_t kFlashSizeAt = 212;
    static constexpr size_t kHeaderSize = 216;
    static constexpr uint16_t kVersion = 1;
    static constexpr uint8_t kFlagOwnLoader = 0x01;
    static constexpr size_t kNameSize = 16;
    // The flash is addressed with 24 bits.
    static constexpr uint32_t kMaxFlashSize = 0xFFFFFF;
    static constexpr uint64_t kMaxFileBytes = kHeaderSize + uint64_t(kMaxFlashSize);

    // One entry of an SD listing while it is built.
    struct DirEntry {
        std::string file_name;  // with its extension
        std::filesystem::path path;
        uint8_t type = 0;  // 1 folder, 2 program, 3 TCRT image, 4 SID tune
        uint64_t size = 0;
    };

    Tapecart();
    Tapecart(const Tapecart&) = delete;
    Tapecart& operator=(const Tapecart&) = delete;

    // ---- Link and presence -------------------------------------------
    // FLAG pulses go to CIA 1 through the pin, and only while the
    // processor's cycle count is linked too; the exit deadline of command
    // mode is kept in that count.
    FlagPin flag;
    const uint32_t* cpu_cycle_count = nullptr;
    // An image is loaded; while false the port, the ticks and reads pass by.
    bool present = false;
    uint8_t mode = kModeIdle;

    // ---- Port ------------------------------------------------------------
    // The write line (data bit 3 while an output), data bit 3 whatever its
    // direction, and the motor (data bit 5 low while an output).
    uint8_t write_level = 0;
    uint8_t raw_write_bit = 0;
    bool motor_on = false;

    // ---- Loader stream ---------------------------------------------------
    std::vector<uint32_t> pulses;
    size_t pulse_index = 0;
    uint32_t remaining = 0;
    bool stream_finished = false;
    uint32_t pause_counter = 0;

    // ---- Signal ----------------------------------------------------------
    uint16_t shift_register = 0;
    uint8_t pending_switch = 0;

    // ---- Command reception -----------------------------------------------
    bool receiving = false;
    uint8_t bit_accumulator = 0;
    uint8_t bit_count = 0;
    uint8_t command_code = 0;
    size_t params_expected = 0;
    size_t data_expected = 0;
    std::vector<uint8_t> param_buffer;
    std::vector<uint8_t> data_buffer;
    uint32_t write_offset = 0;
    uint32_t write_count = 0;
    // Flash directory search, set by command $40.
    uint32_t dir_offset = 0;
    uint16_t dir_entry_count = 0;
    uint8_t dir_name_length = 0;
    uint8_t dir_data_length = 0;
    uint16_t debug_flags = 0;
    bool led = false;

    // ---- Slow reply channel ------------------------------------------------
    std::deque<uint8_t> reply_queue;
    uint8_t reply_byte = 0;
    uint8_t bits_left = 0;
    bool last_bit = false;
    uint8_t sense_output = 0;

    // ---- Handshakes of command mode ----------------------------------------
    bool byte_received = false;
    bool ack_armed = false;
    bool ack_seen = false;
    uint32_t sense_low_hold = 0;

    // ---- Two-bit sender ------------------------------------------------------
    std::vector<uint8_t> sender_queue;
    size_t sender_index = 0;
    bool sending = false;
    bool pair_timing = false;
    uint8_t sender_state = 0;
    uint8_t sender_byte = 0;
    uint32_t sender_cycles = 0;
    uint8_t line4_bit = 1;
    uint8_t line3_bit = 1;
    bool fast_load_pending = false;

    // ---- FLAG pulse trains and the grace period of command mode --------------
    bool idle_pulses = false;
    bool write_high_phase = false;
    bool write_high_pulses = false;
    bool fine_pulses = false;
    uint32_t fine_pulse_cycles = 0;
    uint32_t idle_pulse_cycles = 0;
    uint32_t idle_phase_cycles = 0;
    bool burst = false;
    uint32_t burst_cycles = 0;
    uint32_t burst_pulses_left = 0;
    // A motor start before this processor cycle keeps command mode; compared
    // wrap-safely, and only while armed.
    uint32_t exit_deadline = 0;
    bool exit_deadline_armed = false;

    // ---- Image ---------------------------------------------------------------
    // Its length is the flash size.
    std::vector<uint8_t> flash;
    std::vector<uint8_t> loader;
    uint16_t load_offset = 0;
    uint16_t load_length = 0;
    uint16_t call_address = 0;
    std::string name;
    bool from_file = false;
    std::string image_path;
    // The file as the image was read from it or last written to it: the
    // flash goes over that file only while it is still so.
    image_file_io::FileIdentity image_identity;
    bool flash_changed = false;
    std::vector<WriteBackFailure> write_back_failures;

    // ---- SD folder -------------------------------------------------------------
    // Both end in "/" when set; an empty SD folder means the root.
    std::string sd_root;
    std::string sd_folder;
    std::string sd_file_path;
    std::vector<uint8_t> sd_file_data;
    bool sd_file_in_use = false;

    // ---- Protocol ----------------------------------------------------------------
    // Back to the start of the protocol; the image stays.
    void reset();
    void enter_streaming_mode();
    void enter_command_mode();
    // The loader tape: header block with the name and the loader, data block
    // pointing BASIC's idle loop at it.
    void construct_pulse_stream();
    // The program's addresses and bytes into the sender, which starts.
    void start_fast_load_stream();
    // Appends to the reply queue.
    void queue_bytes(const uint8_t* bytes, size_t count);
    // The processor port's direction and data after every change.
    void on_cpu_port_change(uint8_t ddr, uint8_t data);
    // The port value with the cassette bits the tapecart drives. Every call is
    // a read: it may start a transfer or end a one-shot. The second argument
    // is not used.
    uint8_t read_cpu_port(uint8_t ddr, uint8_t ignored, uint8_t value);
    // Advances by machine cycles; the master clock passes 1 every cycle.
    void tick(uint32_t cycles) {
        if (!present) [[likely]]
            return;
        for (uint32_t i = 0; i < cycles; ++i) tick_one();
    }

    // ---- Commands ------------------------------------------------------------------
    void handle_received_bit(uint8_t bit);
    void handle_command_params();

    // ---- Image and SD folder -------------------------------------------------------
    // Reads a TCRT image; on failure the tapecart stays as it was and the
    // reason goes to `error` when given.
    bool load_tcrt(const std::string& path, std::string* error);
    // Writes the image back to the file it came from, replacing it whole,
    // while that file is as the image was read from it (or last written);
    // `cause` (when given) gets the system's reason for a failed write, or
    // why the file is not written over.
    bool save_tcrt(std::string* error, std::string* cause = nullptr);
    // The flash's changes to its file, when there are any, unless it changed
    // since it was read: they then go to a file of their own. A failure
    // leaves them due for a later write; either is kept in
    // write_back_failures to be said.
    void write_back_changes();
    // The failures since last asked, to be said: those whose changes still
    // wait (a later write-back got in for the others).
    std::vector<WriteBackFailure> take_write_back_failures() {
        return take_standing_failures(write_back_failures,
                                      [this](const std::string& path) { return holds_unwritten_changes(path); });
    }
    // The image in, or one taken out, has changes for the file at `path`
    // that it has not written.
    bool holds_unwritten_changes(const std::string& path) const {
        return (flash_changed && from_file && image_path == path) || unwritten_images.holds(path);
    }
    // Changes said as not written, given up: nothing is due any more, so no
    // later write-back (at the machine's end) writes them unsaid.
    void give_up_unwritten_changes();

    // The image (flash, loader, load information and whether it differs
    // from its file), held by reference: rewind points keep it so that
    // taking one back puts the image in again without reading the file,
    // with the flash as it stood then. The same object is handed out until
    // the image changes. Null without an image from a file.
    struct HeldImage {
        std::vector<uint8_t> flash;
        std::vector<uint8_t> loader;
        uint16_t load_offset = 0;
        uint16_t load_length = 0;
        uint16_t call_address = 0;
        std::string name;
        bool flash_changed = false;
    };
    std::shared_ptr<const HeldImage> held_image() const;
    // Puts a held image in as load_tcrt of `path` would have; false for null.
    bool take_held_image(const std::shared_ptr<const HeldImage>& image, const std::string& path);
    // The flash, the loader or the load information changed.
    void image_changed() {
        flash_changed = true;
        ++changes_;
        held_.reset();
    }
    // Once a frame while a machine runs: changes go to the file once the
    // program has left the image alone for a second, so that a session's
    // flash does not wait for the quit. Each state of it is tried once; a
    // failure is kept to be said, and the next change tries again.
    void frame_ended() {
        if (!flash_changed || !from_file) return;
        if (changes_ != changes_seen_) {
            changes_seen_ = changes_;
            quiet_frames_ = 0;
            return;
        }
        if (changes_tried_ == changes_ || ++quiet_frames_ < kSettleFrames) return;
        changes_tried_ = changes_;
        write_back_changes();
    }
    void set_sd_root(const std::string& path);
    // The SD listing into the sender queue.
    void build_dir_entries();
    // A name sent by the machine: up to the first $00, $A0 read as a space,
    // trailing spaces dropped.
    static std::string decode_name(const uint8_t* bytes, size_t count);
    static std::string normalize_name(const std::string& text);
    // Why a copy of `size` bytes kept for the image at `target` cannot be a
    // whole image written back to it (a header and at least one flash byte).
    static std::string copy_size_refusal(const std::string& target, uint64_t size);

    size_t flash_size() const { return flash.size(); }

    // Images taken out (another went in) with changes their files did not
    // take, tried again at each write-back and at quit.
    HeldMedia<HeldImage> unwritten_images;

private:
    static constexpr uint32_t kSettleFrames = 50;
    uint64_t changes_ = 0;
    uint64_t changes_seen_ = 0;
    uint64_t changes_tried_ = 0;
    uint32_t quiet_frames_ = 0;
    mutable std::shared_ptr<const HeldImage> held_;
    // What an image's file is made of, by reference.
    struct HeldImageView {
        const std::vector<uint8_t>& flash;
        const std::vector<uint8_t>& loader;
        uint16_t load_offset;
        uint16_t load_length;
        uint16_t call_address;
        const std::string& name;
    };
    // The file's bytes: the header, built into `header`, and the flash.
    static std::array<std::span<const uint8_t>, 2> file_parts(const HeldImageView& image,
                                                              std::array<uint8_t, kHeaderSize>& header);
    // The image to the file it was read from (`identity`), or to a file of
    // its own where that file changed since, which `path` and `identity`
    // then name; false, with the failure kept to be said, when neither took it.
    bool write_image_back(const HeldImageView& image, std::string& path, image_file_io::FileIdentity& identity);
    // Before another image goes in (`coming`, the file read for it): the
    // changes of the one going out go to its file, or are held for a later
    // write; those held are tried again, but one for `coming`, unchanged,
    // which waits to be taken back.
    void hold_unwritten_changes(const image_file_io::FileIdentity& coming);
    // The image's changes to its file (write_image_back), when it has any.
    void write_back_image();
    // write_image_back of a held image, as HeldMedia asks for it.
    auto held_write_back() {
        return [this](HeldImage& i, std::string& path, image_file_io::FileIdentity& identity) {
            return write_image_back(
                HeldImageView{i.flash, i.loader, i.load_offset, i.load_length, i.call_address, i.name}, path, identity);
        };
    }
    // Puts the image's parts in, taking them over; no image is held yet.
    void install_image(HeldImage&& image, const std::string& path);

public:

private:
    // Out of line: the master clock's loop inlines only the presence test.
    [[gnu::noinline]] void tick_one();
    void flag_pulse();
    uint32_t cpu_cycles() const;
    bool deadline_pending();
    void start_sender();
    // The command under way and its reply: code, parameters, data, reply
    // queue and the reply byte's bits.
    void clear_exchange();
    void enter_pause();
    void restart_stream();
    // One reply bit onto the sense line.
    void send_reply_bit();
    // Anything of command mode under way that a motor start must not cut.
    bool transfer_in_progress();
    void store_port(uint8_t raw, uint8_t write, bool motor);
    void start_command(uint8_t code);
    void finish_data();
    void reply_load_info();
    void search_flash_directory();
    void erase(uint32_t offset, uint32_t size);
    uint8_t change_sd_folder(const std::string& request);
    uint8_t select_sd_file(const std::string& request);
    // The folder the SD commands act on: the SD folder, or the root.
    std::string current_sd_folder() const { return sd_folder.empty() ? sd_root : sd_folder; }
    bool inside_sd_root(const std::filesystem::path& path) const;
};
