#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// A floppy disk at the level of 256-byte sectors: the 1541, 1571 and 1581
// families, two 81-track formats and three further geometries. Tracks count
// from 1, sectors from 0. Failures are a false (or zero) result with an
// optional English message; nothing throws.
class D64Image {
public:
    enum class DiskFormat : uint32_t {
        D64 = 0,
        D71 = 1,
        D81 = 2,
        D2M = 3,
        D4M = 4,
        Tracks77x27 = 5,
        Tracks77x54 = 6,
        Tracks100x160 = 7,
    };

    struct FileEntry {
        std::string name;  // readable: shifted letters as capitals, other odd bytes '?'
        uint8_t type = 0;  // raw directory type byte; bit 7 (closed) is set
        uint8_t track = 0;  // first block; track 0 for a file without blocks
        uint8_t sector = 0;
        // Where the entry stands: its directory sector and slot (0-7).
        uint8_t entry_track = 0;
        uint8_t entry_sector = 0;
        uint8_t entry_slot = 0;
        // The name's bytes as the directory holds them, up to the first $A0
        // pad: what a 1541 compares a name it is given with.
        std::string stored_name;
    };

    static constexpr size_t kSectorSize = 256;
    static constexpr size_t kX64HeaderSize = 64;
    // Kinds in the low three bits of a directory entry's type byte.
    static constexpr uint8_t kFileTypeDel = 0;
    static constexpr uint8_t kFileTypeSeq = 1;
    static constexpr uint8_t kFileTypePrg = 2;
    static constexpr uint8_t kFileTypeUsr = 3;
    static constexpr uint8_t kFileTypeRel = 4;
    static constexpr uint8_t kFileTypeMask = 0x07;
    // Type byte bit 6: a locked file, which scratching leaves.
    static constexpr uint8_t kFileLocked = 0x40;
    // Type byte bit 7: a closed file; without it the file was never closed.
    static constexpr uint8_t kFileClosed = 0x80;
    // Bytes of a directory name; a longer name is cut to them.
    static constexpr size_t kNameLength = 16;

    std::vector<uint8_t> data;
    std::vector<FileEntry> entries;
    std::string disk_name;
    std::string disk_id;
    std::array<uint8_t, 2> id_bytes{};
    DiskFormat format = DiskFormat::D64;
    bool write_protected = false;

    // The file's bytes around the sectors, kept so that saving loses nothing:
    // an X64 file's 64-byte header, and what follows the format's sectors
    // (error bytes, tracks 36-40 of a 40-track D64).
    std::vector<uint8_t> x64_header;
    std::vector<uint8_t> trailing_bytes;
    // Read from a raw GCR file: its owners must never write it back there.
    bool decoded_from_gcr = false;
    // Set by every change to the sectors (drive code writing `data` directly
    // sets it too); cleared by a successful load or save.
    bool modified = false;

    // Geometry.
    size_t sectorOffset(uint8_t track, uint8_t sector, bool* valid = nullptr) const;
    uint8_t sectors_on_track(uint8_t track) const;
    uint8_t total_tracks() const;
    static size_t image_size(DiskFormat format);
    // Sectors in the whole image: the bound of every chain walk.
    size_t total_sectors() const;

    bool read_sector(uint8_t track, uint8_t sector, uint8_t* out) const;
    bool write_sector(uint8_t track, uint8_t sector, const uint8_t* in, std::string* error);

    // Reads a sector image (any size of the formats above, or an X64) or a
    // raw GCR file. The file's type, size and first bytes are checked before
    // it is read: only a regular file of one of its kind's exact sizes is.
    bool loadFromFile(const std::string& path, std::string* error);
    // Why `loadFromFile` would refuse the file without reading it (its type,
    // size or signature); empty when it would read it.
    static std::string file_refusal(const std::string& path);
    // Why a copy of `size` bytes kept for the disk at `target` cannot be a
    // whole image written back to it: no image of the format its name gives
    // (of any format, for a name that gives none) has that size, or the disk
    // is a G64, G71 or G41 (by its name or its signature), which is never
    // written back.
    static std::string copy_size_refusal(const std::string& target, uint64_t size);
    // Whether the file begins with a G64 or G71 signature (a raw GCR image,
    // whatever its name).
    static bool has_gcr_signature(const std::string& path);
    bool create_empty(DiskFormat format, const std::string& name, const std::string& id,
                      std::string* error);
    // Header, sectors and trailing bytes, through a temporary file renamed over
    // the target: a failed save leaves the old file as it was, and the image
    // changed. `cause` (when given) gets the system's reason ("No space left
    // on device").
    bool save_to_file(const std::string& path, std::string* error, std::string* cause = nullptr);
    // What save_to_file writes, in order: header, sectors, trailing bytes.
    std::array<std::span<const uint8_t>, 3> file_parts() const { return {x64_header, data, trailing_bytes}; }

    // The directory as a drive's DOS lists it, bytes as stored: the header's
    // name, ID and DOS type, and every slot of the chain whose type byte is
    // not 0, unclosed and nameless files included.
    struct ListedFile {
        uint8_t type = 0;
        std::array<uint8_t, 16> name{};
        uint16_t blocks = 0;  // the count the entry holds, not the chain's
    };
    struct Listing {
        // All zero where the format or the disk has no header.
        std::array<uint8_t, 16> name{};
        // The ID, the byte between, and the DOS type.
        std::array<uint8_t, 5> id_and_type{};
        std::vector<ListedFile> files;
    };
    Listing read_listing() const;

    // Directory, BAM and files.
    void parseDirectory();
    void refresh_directory_metadata();
    uint16_t free_blocks() const;
    std::optional<std::vector<uint8_t>> loadFileData(size_t index) const;
    // The same for a caller that loads several files of an unchanged image:
    // `doomed` (one flag per sector, kept between the calls) marks the blocks
    // of chains found to loop or to leave the disk. A chain that reaches one
    // is refused at once, so trying every file of a disk whose files all run
    // into one long loop costs one walk round the loop, not one per file.
    std::optional<std::vector<uint8_t>> loadFileData(size_t index, std::vector<bool>& doomed) const;
    std::optional<std::vector<uint8_t>> loadFileData(const std::string& name) const;

    // How the file operations read a name. `Text` is the host's: written
    // upper-cased with '?' for bytes outside $20-$7E, found whatever the
    // case of its letters. `Stored` is a DOS's: PETSCII bytes written as
    // given and compared byte for byte with the stored names, as a 1541
    // does, so "A"+CHR$(200) and "A"+CHR$(201) are two names.
    enum class NameForm { Text, Stored };
    // Whether a directory entry in use has the name: a file never closed
    // counts, as it holds the name until validate removes it.
    bool has_file_named(const std::string& name, NameForm form = NameForm::Text) const;
    static std::array<uint8_t, 16> asciiToPetsciiFilename(const std::string& name);
    // A directory name's 16 bytes as a 1541 compares them: those before the
    // first $A0 pad.
    static std::string stored_name(const uint8_t* bytes);
    // A name given as directory bytes, as a directory stores and compares
    // it: its first 16 bytes, up to a shifted space.
    static std::string stored_form(const std::string& name);
    // A new closed file of that kind (1 SEQ, 2 PRG, 3 USR); the bytes go in as
    // given, a program's load address included.
    bool save_prg_file(const std::string& name, const std::vector<uint8_t>& bytes, std::string* error,
                       uint8_t file_type = kFileTypePrg, NameForm form = NameForm::Text);
    // Removes every closed file whose name matches, a relative file's side
    // sectors with its data; locked files stay.
    size_t scratch_files(const std::string& pattern, std::string* error, NameForm form = NameForm::Text);
    bool rename_file(const std::string& old_name, const std::string& new_name, std::string* error,
                     NameForm form = NameForm::Text);
    // Adds the bytes after the last byte of `entries[index]`, filling its
    // last block first; all blocks are chosen before anything is written.
    bool append_file(size_t index, const std::vector<uint8_t>& bytes, std::string* error);
    // A block by its track and sector.
    using Block = std::pair<uint8_t, uint8_t>;
    // The DOS's validate: entries of files never closed are removed (their
    // blocks were never the files'), and the BAM is rebuilt from the files.
    // Nothing is written unless every chain is sound; a chain that leaves
    // the disk gives the link that leads off it.
    std::optional<Block> validate();
    // The short form of NEW: an empty directory and BAM with the new name,
    // the disk's ID kept.
    bool create_empty_keeping_id(const std::string& name, std::string* error);

    // One block's BAM bit, as the block-allocate and block-free commands
    // set it. Unchanged when the block already was so.
    enum class BamChange { Done, Unchanged, Invalid };
    BamChange set_block_used(uint8_t track, uint8_t sector, bool used);
    // The first free block after this one, on its track and then on the
    // tracks above; the directory track is never offered.
    std::optional<std::pair<uint8_t, uint8_t>> next_free_block(uint8_t track, uint8_t sector) const;
    // 18, or 40 on a D81.
    uint8_t directory_track() const;

private:
    // Pointer to a sector's 256 bytes, or null when it is invalid or lies outside `data`.
    const uint8_t* sector_ptr(uint8_t track, uint8_t sector) const;
    uint8_t* sector_ptr(uint8_t track, uint8_t sector);
    // The file operations keep the D64, D71 and D81 directory layouts only.
    bool has_cbm_layout() const;
    std::optional<Block> validate_bam(bool remove_unclosed);
    bool format_with_id(DiskFormat new_format, const std::string& name, std::array<uint8_t, 2> id,
                        std::string* error);
};

// Fills `width` bytes with $A0, then writes the start of `text` upper-cased,
// every byte outside $20-$7E as '?'.
void write_petscii_padded(uint8_t* out, size_t width, const std::string& text);
