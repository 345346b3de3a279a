#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/core_log.h"
#include "core/drive/d64_image.h"
#include "core/loader/disk_swapper.h"
#include "core/loader/dtv_flash_swapper.h"

class C64;
class Cpu;
class Memory;
class Cartridge;
class Drive15xx;
class IIecDevice;
class IecBus;

// Optional callbacks through which a front end takes part in loading. The
// machine binds only status_message; with the others empty all typing goes
// through the loader's typed-text queue.
struct LoaderFrontendHooks {
    // Types a command line on the host side instead of the typed-text queue.
    std::function<void(const std::string&)> type_text;
    // Right before text is typed through type_text, and after tape_attached.
    std::function<void()> before_typing;
    // A tape image was mounted (its label), or a blank tape made ("BLANK").
    std::function<void(const std::string&)> tape_attached;
    // Kept for the front ends that pass it; never called.
    std::function<void(int)> reserved;
    // Text and an is-error flag for the status bar.
    std::function<void(const std::string&, bool)> status_message;
};

// Tape autostart progress: the datasette is watched after every frame.
struct TapeAutostartState {
    int phase = 0;  // 0 idle, 1 waiting for the PLAY prompt, 2 playing, waiting for READY
    bool seen_moving = false;
    int ready_counter = 0;
    bool armed = false;
    bool post_load_command = false;
    // The soft KERNAL's tape LOAD placed a program since the last post-load
    // command: the command has something to start.
    bool program_loaded = false;
};

// The machine's media loader: what the loading side remembers between calls,
// the typed-text queue that starts programs by typing into the KERNAL's
// keyboard buffer, and the routing of trapped serial-bus bytes to devices.
class Loader {
public:
    // Drive model number of a device: 0 for the high-level drive, 1-6 for true
    // drives; nothing when the device is not a disk drive.
    using DriveModelProbe = std::function<std::optional<int32_t>(const IIecDevice&)>;

    // Most characters waiting in the typed-text queue; queuing more is refused.
    static constexpr size_t kTypedTextQueueLimit = 4096;
    // KERNAL keyboard buffer $0277-$0280 and its count at $C6.
    static constexpr uint16_t kKeyboardBuffer = 0x0277;
    static constexpr uint16_t kKeyboardCount = 0x00C6;
    static constexpr size_t kKeyboardBufferSize = 10;

    // The largest file of each kind the loaders read; a larger one is refused
    // before anything is read. A tape: an hour of the shortest turbo pulses,
    // one byte each. A T64: 256 entries of 64 KB. BASIC text: far more lines
    // than 38 KB of BASIC memory holds. A PRG: its address and 64 KB.
    static constexpr uint64_t kMaxTapFileBytes = 32ull << 20;
    static constexpr uint64_t kMaxT64FileBytes = 64 + 256 * 32 + 256 * 65536ull;
    static constexpr uint64_t kMaxBasicFileBytes = 1ull << 20;
    static constexpr uint64_t kMaxPrgFileBytes = 2 + 65536;
    static constexpr uint64_t kP00HeaderBytes = 26;
    static constexpr uint64_t kBinFileBytes = 8192;

    // Why the file at `path` cannot be opened as the media kind its name
    // says, from its type and size alone ("NAME: reason"); empty when it
    // may be read. A pipe, device or folder is refused without being opened.
    // A disk or tapecart image is first put right where a killed write-back
    // of it was cut short, so that nothing of it is read before.
    static std::string media_refusal(const std::string& path);
    // Why loading the archive (or the member a path names in it) would find
    // nothing to take: no entries, no supported member, the named member
    // missing, or the chosen one too large. Empty when it would, and for a
    // path that leads into no archive. Lists the archive.
    static std::string archive_refusal(const std::string& path);
    // "NAME: reason" for a file the loaders refuse; a member taken out of an
    // archive is named as the archive names it, not by its temporary file.
    static std::string named_refusal(const std::string& path, const std::string& reason);
    // Why a program of `size` bytes cannot be placed: shorter than its load
    // address. Empty when it can.
    static std::string short_program_reason(uint64_t size);
    // Why a program file of `size` bytes (its load address included) cannot
    // be placed at `load`: its data would run on past $FFFF into zero page
    // and the processor port. Empty when it fits.
    static std::string program_end_reason(uint16_t load, uint64_t size);
    // The same for a program a start takes from a disk image, named as the
    // directory lists it ("\"NAME\": reason"). LOAD typed on the machine is
    // not held to it: it wraps as the hardware does.
    static std::string disk_program_reason(const std::string& name, const std::vector<uint8_t>& program);
    // The same for a T64 at `path` whose directory lists no entry that fits,
    // only one whose bytes run past $FFFF. Empty otherwise, for a file that
    // is no T64 too: its loader says why.
    static std::string t64_program_reason(const std::string& path);
    // How a program placed at its own address is started, on every route
    // that starts one: RUN when it is BASIC (loaded at $0801, or loaded
    // below it with BASIC text at $0801), else a SYS to its load address.
    static bool starts_with_run(const std::vector<uint8_t>& program);
    // The program a PC64 file's bytes hold once its header is dropped;
    // nothing, with `reason` set, without the header or a whole load address.
    static std::optional<std::vector<uint8_t>> p00_program(const std::vector<uint8_t>& file, std::string& reason);

    explicit Loader(C64* owner);
    explicit Loader(C64& owner) : Loader(&owner) {}
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    ~Loader();

    // Boot progress of a fresh start.
    bool boot_ready = false;
    bool boot_loaded = false;
    uint32_t ready_frames = 0;
    // The boot step's load ran and failed, and the loader's text for why.
    bool boot_load_failed = false;
    std::string boot_load_error;

    C64* machine = nullptr;
    // Taken from the machine on first use; a rig without a machine sets them.
    Cpu* cpu = nullptr;
    Memory* memory = nullptr;
    // The machine's serial bus when the loader has no machine to ask.
    IecBus* iec_bus = nullptr;

    LoaderFrontendHooks hooks;
    Cartridge* cartridge = nullptr;
    std::ifstream file_stream;

    // The attached disk: the loader's own copy, which fake loads and
    // directory programs read, and the path the drive mounted it from.
    D64Image attached_image;
    std::string attached_image_path;
    bool disk_attached = false;
    // The other disks of the attached disk's set.
    DiskSwapper swapper;
    // A KERNAL LOAD, fake load or fake directory is being served.
    bool loader_busy = false;

    bool tape_mounted = false;
    std::string tape_path;
    TapeAutostartState tape_autostart;

    // Archive context kept between loads of an archive's members.
    bool keep_archive_context = false;
    std::string media_archive_path;
    std::string media_archive_member;
    std::vector<std::string> media_archive_members;
    // The archive members unpacked into the run's private folder, by the
    // copy's path: the member as an archive path ("/games/set.zip/disk1.d64",
    // the archive's path made whole). A state names that in place of the
    // copy, which goes when the run ends.
    std::map<std::string, std::string> unpacked_members;
    // Kind of the media loaded last ("prg", "d64", ...), empty before any.
    std::string last_media_kind;

    IIecDevice* primary_drive = nullptr;
    IIecDevice* active_serial_device = nullptr;
    uint8_t fast_host_device = 8;
    bool fast_host_device_selected = false;
    // Set while the OpenROMs profile is applied.
    uint8_t open_roms = 0;
    // The program directory of a loaded Direct-to-TV flash image.
    DtvFlashSwapper dtv_flash;

    // A program the loader started by setting the program counter (a
    // tapecart's boot program, a BIN file) has the machine until the next
    // reset, behind BASIC's back: whatever the screen still shows, BASIC
    // does not wait at its prompt.
    bool program_started_directly = false;

    std::string pending_program_name;
    std::string typed_text_queue;
    size_t typed_text_position = 0;
    std::string last_error;

    // How drive models are told apart; empty asks the drive itself.
    DriveModelProbe drive_model_probe;

    // Front end.
    void set_frontend_hooks(std::function<void(const std::string&)> type_text,
                            std::function<void()> before_typing,
                            std::function<void(const std::string&)> tape_attached,
                            std::function<void(int)> reserved,
                            std::function<void(const std::string&, bool)> status_message);

    // Takes the processor and memory from the machine when not yet known;
    // false when no memory is available.
    bool ensure_machine_parts();
    // The machine's serial bus, or null.
    IecBus* serial_bus() const;

    // Typed text.
    bool queue_basic_command(const std::string& text);
    void service_keyboard_text_queue();
    bool inject_kernal_keyboard_command(const std::string& text);
    // Characters queued and not yet typed.
    size_t pending_typed_text() const { return typed_text_queue.size() - typed_text_position; }
    // Drops what is queued and not yet typed.
    void forget_typed_text();
    // A machine-code program started as its user would: a typed SYS to its
    // address, so that its RTS comes back to BASIC on every ROM set.
    void type_sys_to(uint16_t address);

    // A BASIC error by its name, without the word ERROR.
    void report_basic_error(const std::string& name);

    // Load store rule: under I/O into the RAM beneath, elsewhere through the
    // processor's view; compared instead of written while BASIC verifies.
    void store_loaded_byte(uint16_t address, uint8_t value);
    void write_loaded_word(uint16_t address, uint16_t value);

    // One "[LOAD] " line with a time stamp; up to two text arguments (%s).
    void debug_log(const char* format, const std::string& first = {},
                   const std::string& second = {}) const;

    // Cartridge and tapecart files: the cartridge image goes into the
    // expansion port and the machine restarts through it; the tapecart image
    // goes to the tapecart and its boot program is placed and started at once,
    // from the flash the tapecart holds when that came back with changes its
    // file has not taken. False leaves the machine as it was (such an image
    // whose program is refused stays in the tapecart, changes and all).
    bool load_crt(const std::string& path);
    bool load_tcrt(const std::string& path);

    // Per-frame work of the machine.
    void check_load_timeout();
    void poll_tape_autostart();
    // A fresh start's boot step: 1 while waiting for a stable READY, 0 when finished
    // (loaded, failed or nothing to do); loads `path` once the machine shows
    // a stable READY prompt or has run long enough (loader_boot.cpp).
    int boot_up(const char* path);
    // A file the machine is powered on with (a cartridge, also the one an
    // archive starts): its start waits for no READY.
    static bool starts_at_power_on(const std::string& path);
    // The kind (lower-case extension) of the member a start of the archive
    // at `path` takes; empty when `path` is no archive or starts nothing.
    static std::string archive_start_extension(const std::string& path);
    // Back to the start values before a fresh start.
    void reset_boot_state();
    // The cursor stands at the start of a line below "READY." and nothing
    // waits in the keyboard buffer: the screen editor's sign that BASIC
    // waits at its prompt.
    static bool ready_prompt_shown(const Memory& memory);

    // Disks (loader_disk.cpp). Each fails without a message.
    // Reads the image and mounts it in the primary drive; the swapper moves
    // to the disk's slot or looks for its set. A failed attach leaves the
    // previous disk attached.
    bool attach_disk_image(const char* path, bool write_protected);
    bool attach_d64(const char* path, bool write_protected) { return attach_disk_image(path, write_protected); }
    // Attaches the image and starts its program through the fake load.
    bool load_disk_image_and_autorun(const char* path);
    // The disk of a swapper slot; next and previous wrap around.
    bool swap_to_disk_slot(size_t index);
    bool swap_to_next_disk();
    bool swap_to_prev_disk();
    // The attached disk's name, else its file name; empty without a disk.
    std::string disk_label() const;
    // The attached disk's file name as the user knows it: a member taken
    // out of an archive by its name there, not its temporary file's. Empty
    // without a disk.
    std::string disk_file_name() const;
    // The primary drive's disk becomes the loader's own again after it came
    // or went without the loader (a restored state): listings, the
    // directory and the disk's name follow what the drive holds.
    void follow_primary_drive_disk();
    // Ejects the drive's disk, forgets the attached one and empties the
    // swapper.
    void detach_disk();

    // Starts a program from the attached disk without the serial bus: the
    // pending name, else the entry that looks most like the disk's start
    // program, placed in RAM and started by typed RUN or SYS; a true drive
    // gets LOAD typed instead (loader_fake_load.cpp).
    bool fake_load_from_attached_disk();
    // The attached disk's directory as a program of numbered PRINT lines at
    // $0801; a true drive gets LOAD"$",8 and LIST typed instead
    // (loader_directory.cpp).
    bool fake_dir_from_attached_d64();
    // Types the LOAD and start commands for a program on a true drive: the
    // LOAD line with the secondary address the program needs, then RUN or a
    // SYS to its entry (loader_true_drive.cpp). False when no true drive
    // serves the device or nothing can be typed.
    bool queue_real_drive_load(const std::string& name, const std::vector<uint8_t>& program);
    // One program of the attached disk, by name or pattern, placed at its own
    // address by the load store rule with the end pointers set; a true drive
    // gets its LOAD typed instead (loader_boot.cpp).
    bool load_file_from_d64(const std::string& name);
    // The same straight into memory, whatever the drive, BASIC relinked as
    // after LOAD: the program's bytes (load address first), nothing when the
    // disk has no such program or it runs past $FFFF (last_error then says
    // why). Nothing is started.
    std::optional<std::vector<uint8_t>> place_file_from_d64(const std::string& name);

    // Tapes (loader_tape.cpp).
    // The pulses of a TAP file (machine cycles between falling edges) with
    // the file's version byte.
    struct TapPulseStream {
        std::vector<uint32_t> pulses;
        uint8_t version = 0;
    };
    // A program decoded from a tape: its start address and bytes.
    struct TapPrgImage {
        uint16_t start = 0;
        std::vector<uint8_t> bytes;
        // Saved as a relocatable program (header type 1); one saved with
        // secondary address 1 (type 3) always loads at its own address.
        bool relocatable = false;
    };
    // Reads a TAP file's pulses: a regular file of a tape's size with the TAP
    // signature. `blank` for a file without pulse data; false with `why` set
    // when the file is no tape this reads.
    static bool read_tap_file(const std::string& path, TapPulseStream& stream, bool& blank, std::string& why);
    // Places the tape's first program and starts it, or inserts the tape and
    // types LOAD for it with the autostart armed; false when the file cannot
    // be used.
    bool load_tap(const std::string& path);
    // Inserts the tape (a blank one for a file without data) and starts
    // nothing.
    bool attach_tap(const std::string& path);
    void detach_tap();
    // Decodes the first program saved in the KERNAL's tape format. With
    // reject_bootstrap_only, a short block followed by a long stretch of tape
    // (a turbo loader's bootstrap) counts as a failure. On failure `error`
    // says why.
    static bool decode_tap_to_prg(const TapPulseStream& stream, TapPrgImage& image, std::string& error,
                                  bool reject_bootstrap_only);
    // Types RUN or a SYS to the last load's start and frees the tape.
    void queue_tape_postload_autorun();

    // ---- Opening media files ------------------------------------------
    // Any media file by its extension, "$" and "*" for the attached disk, and
    // paths into archives ("games.zip/game.prg"). False with last_error set.
    bool load_file(const char* path);
    // The loaders load_file dispatches to; each leaves last_error to it.
    bool load_basic(const char* path);
    bool load_prg(const char* path);
    // A PC64 program file: the 26-byte header ("C64File", the C64 name, the
    // record size), then the PRG.
    bool load_p00(const char* path);
    bool load_bin(const char* path);
    bool load_t64(const char* path);
    bool load_rp9(const char* path);
    // One member of an archive, chosen by name or, with `inner` empty, by
    // ranking; extracted to a private temporary file and loaded from there.
    bool load_from_archive(const std::string& archive, const std::string& inner);
    // Unpacks the member into the run's private folder and notes where it
    // came from; the copy's path, empty when it cannot be made (`why`, when
    // given, then has the system's cause of a copy that could not be written,
    // or of a private folder that could not be made, naming it).
    std::string unpack_member(const std::string& archive, const std::string& member, const std::string& prefix,
                              std::string* why = nullptr);
    // The archive path of a member a copy was unpacked from; empty for any
    // other file.
    std::string unpacked_origin(const std::string& copy) const;
    // A copy of the member an archive path names ("set.zip/disk1.d64"): the
    // one this run made, while it is there, else a new one. Empty when the
    // path leads into no archive or the member cannot be unpacked.
    std::string copy_of_member(const std::string& archive_path);
    // last_error becomes the message, shown as an error status.
    void set_load_error(const std::string& message);
    // On failure the message fills an empty last_error, which is then shown;
    // returns ok.
    bool report_load_result(bool ok, const std::string& message);

    // A PSID or RSID tune; the error text, when the player gives one.
    bool load_sid_tune(const char* path, std::string* error);
    // A saved state restoring the whole machine; the saved-state code's error.
    bool load_snapshot_file(const char* path, std::string* error);

    // Serving the processor's traps.
    bool using_real_drive();
    // The KERNAL LOAD at $FFD5 with the file parameters in zero page, served
    // from the drive's disk, the attached disk, a host channel or the tape
    // (loader_kernal_load.cpp): 0 not served (memory untouched), 1 loaded,
    // 2 failed and reported, 3 no memory.
    int handle_kernal_load();
    // The KERNAL LOAD on a true drive under the stock and fast-loader
    // profiles, injected from the drive's disk where the profile allows
    // (loader_true_drive.cpp): 0 not served, 1 loaded, 3 failed. `force`
    // skips the fast loaders' own-transfer rule.
    int handle_fast_host_real_drive_load(bool force);
    // A DOS command to the selected true drive; on success FA ($BA) becomes
    // its device number.
    bool execute_fast_host_real_drive_command(const std::string& command);

    // Host channels of the soft KERNAL (loader_host_channels.cpp): the
    // drive with that device number serves them through its high-level DOS,
    // without bus traffic. Each is false when no device has the number or
    // the drive refuses.
    // Whether any device answers to the number.
    bool has_host_channel_device(uint8_t device);
    // Runs a non-empty DOS command, then gives the drive's status text.
    bool open_host_status_channel(uint8_t device, const std::string& command, std::string* status_out);
    bool open_host_file_channel(uint8_t device, uint8_t secondary, const std::string& name);
    // Both outputs are needed; the end flag is set with the channel's last byte.
    bool read_host_file_channel_byte(uint8_t device, uint8_t secondary, uint8_t* byte_out, bool* end_out);
    bool write_host_file_channel_byte(uint8_t device, uint8_t secondary, uint8_t byte);
    // CLOSE as it would arrive on the bus: a file written through the
    // channel is stored on the disk.
    bool close_host_file_channel(uint8_t device, uint8_t secondary);
    // A program file (load address first) straight into the mounted image.
    bool save_host_prg_file(uint8_t device, const std::string& name, const std::vector<uint8_t>& program);

    // Serial-trap routing.
    bool drive_needs_serial_traps();
    IIecDevice* active_serial_trap_device();
    bool should_trap_serial_command(uint8_t command);
    void observe_serial_trap_command(uint8_t command);
    // Hands a command byte under ATN to the addressed device; false when no
    // device took it.
    bool inject_drive_serial_trap(uint8_t command);
    uint8_t selected_fast_host_device_number();

private:
    // Program placement shared by the file loaders: the processor goes on
    // at `address` (program_started_directly).
    void start_program_at(uint16_t address);
    // A PRG's bytes (load address first) placed and started: BASIC by a
    // typed RUN, anything else by a typed SYS. False without a whole load
    // address or with data running past $FFFF.
    bool place_and_start_prg(const std::vector<uint8_t>& program);
    // The named program of the attached disk for a start: nothing when the
    // disk has none, or when it runs past $FFFF (last_error says why).
    std::optional<std::vector<uint8_t>> startable_file_from_d64(const std::string& name);
    // Starts a program already placed at its own address (starts_with_run);
    // BASIC gets its pointers set behind it first.
    void start_placed_program(const std::vector<uint8_t>& program);
    // The KERNAL LOAD's tape source: the tape's first program, PLAY pressed
    // (loader_tape.cpp); 2 (reported) when the tape holds none that reads.
    int kernal_load_from_tape(std::optional<uint16_t> relocation);
    // Whether the load the autostart waited for placed a program.
    bool tape_load_succeeded() const;
    void set_basic_pointers(uint16_t start, uint16_t end);
    void relink_loaded_basic(uint16_t start);
    // The primary drive when it is a disk drive, else null.
    Drive15xx* primary_disk_drive() const;
    // The first disk drive on the bus with that number, else the primary
    // drive when its number matches.
    Drive15xx* disk_drive_at_number(int number) const;
    // The device that serves host channels for a device number: that disk
    // drive, else any device with the number.
    IIecDevice* host_channel_device(uint8_t device);
    // Keeps the swapper in step with a newly attached disk.
    void sync_swapper_with(const std::string& path);
    // The disk the drive now holds from `path` becomes the loader's copy,
    // protected as the drive protects it.
    void take_attached_disk(D64Image image, const std::string& path, const Drive15xx& drive);
    // The loader's copy goes; the drive is left as it is.
    void forget_attached_disk();

    // The device a LISTEN or TALK byte selects: by number on the bus, else the
    // primary drive when its number matches.
    IIecDevice* device_for_command(uint8_t command) const;
    IIecDevice* device_at_number(int number) const;
    std::optional<int32_t> drive_model(const IIecDevice& device) const;
    // FA at $BA, through the memory or the machine's; nothing without either.
    std::optional<uint8_t> current_device_number() const;
    Memory* machine_memory() const;
};

// Drive model of a device that is a disk drive, else nothing.
std::optional<int32_t> loader_drive_model(const IIecDevice& device);

// The load store rule for any memory: loaders and directory writers that are
// handed a Memory store through this.
void loader_store_byte(Memory& memory, uint16_t address, uint8_t value);
// A word, low byte first, each byte by the rule at its own address.
void loader_store_word(Memory& memory, uint16_t address, uint16_t value);
// Sets each line's link from `start` as the machine's BASIC does after a
// LOAD: a line ends at its first zero byte (looked for as that ROM set's
// BASIC looks), the text at a link whose high byte is zero, so the links a
// file was saved with do not matter. The address of that end link.
uint16_t relink_basic_lines(Memory& memory, uint16_t start);
// A zero-page pointer word under the same rule, both bytes through the
// processor's view (never the RAM under I/O); nothing without a memory.
void write_loaded_word_no_io_coherent(Memory* memory, uint16_t address, uint16_t value);
