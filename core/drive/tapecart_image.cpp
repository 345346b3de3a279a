// What the tapecart stores: the TCRT image file with its flash, loader and
// load information, and the host folder that plays its SD card.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>

#include "core/common/image_file_io.h"
#include "core/drive/tapecart.h"

namespace fs = std::filesystem;

namespace {

// A P00 file: "C64File", a zero, the 16-byte name, a zero and the record size.
constexpr char kP00Signature[] = "C64File";
constexpr size_t kP00HeaderSize = 26;
// The largest program file the SD select reads: 64 KB plus a P00 header.
constexpr size_t kMaxSdProgram = 65536 + kP00HeaderSize;
constexpr uint32_t kMaxListedSize = 0xFFFFFF;
constexpr size_t kListingEntrySize = 20;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// A folder string of ours ("…/sd/GAMES/") as a path without the final slash.
fs::path folder_path(const std::string& folder) {
    std::string s = folder;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// The entries of a folder in name order; nothing when it cannot be read.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    return entries;
}

// Names from the machine reach only entries of the current folder: a path
// separator or a parent reference in one is refused.
bool plain_name(const std::string& request) {
    return request.find('/') == std::string::npos && request.find("..") == std::string::npos;
}

uint8_t listing_type(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_directory(ec)) return 1;
    if (!entry.is_regular_file(ec)) return 0;
    const std::string ext = lower(entry.path().extension().string());
    if (ext == ".prg" || ext == ".p00") return 2;
    if (ext == ".tcrt") return 3;
    if (ext == ".sid" || ext == ".psid" || ext == ".rsid") return 4;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::string Tapecart::decode_name(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count && bytes[i] != 0x00; ++i) text.push_back(char(bytes[i] == 0xA0 ? 0x20 : bytes[i]));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string Tapecart::normalize_name(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return upper;
}

// ---------------------------------------------------------------------------
// TCRT image

std::string Tapecart::copy_size_refusal(const std::string&, uint64_t size) {
    if (size > kMaxFileBytes) return image_file_io::too_large_reason(size, "tapecart image", kMaxFileBytes);
    return size > kHeaderSize ? std::string() : std::to_string(size) + " bytes is no tapecart image size";
}

bool Tapecart::load_tcrt(const std::string& path, std::string* error) {
    auto fail = [error](const char* text) {
        if (error) *error = text;
        return false;
    };
    // A write-back cut short by a killed process is finished before the
    // image is read; one that may not go in any more is kept, said.
    finish_cut_short_writes(write_back_failures, "tapecart", path, "Tapes", copy_size_refusal);
    image_file_io::FileIdentity found = image_file_io::identity_of(path);
    if (flash_changed && from_file && (path == image_path || image_identity.same_file(found))) {
        // The same image again, unchanged since, while its changes wait for
        // the file (by whatever path): it comes back with them, not as the
        // file still holds it.
        if (image_identity == found) {
            install_image(HeldImage{std::move(flash), std::move(loader), load_offset, load_length, call_address,
                                    std::move(name), true},
                          path);
            image_identity = found;
            return true;
        }
        // The file changed since: the changes go to a file of their own.
        write_back_changes();
        found = image_file_io::identity_of(path);
    }
    // An image taken out with changes its file has not taken comes back
    // with them while the file is unchanged.
    if (HeldImage image; unwritten_images.take(path, found, held_write_back(), image)) {
        hold_unwritten_changes(found);
        install_image(std::move(image), path);
        image_identity = found;
        return true;
    }
    std::vector<uint8_t> header;
    if (image_file_io::read_up_to(path, kHeaderSize, header) != image_file_io::ReadResult::Ok)
        return fail("failed to open tcrt");
    if (header.size() < kHeaderSize) return fail("tcrt file too small");
    if (std::memcmp(header.data(), kSignature, kSignatureSize) != 0) return fail("invalid tcrt signature");
    if (le16(&header[kVersionAt]) != kVersion) return fail("unsupported tcrt version");
    const uint32_t flash_bytes = le32(&header[kFlashSizeAt]);
    if (flash_bytes == 0) return fail("tcrt flash size missing");
    // Checked before anything is allocated; $02 reports the size in 3 bytes.
    if (flash_bytes > kMaxFlashSize) return fail("tcrt flash size too large");

    // The flash is read straight into its own buffer and moved in, never
    // copied: the image held for rewind points is made from it when one is
    // first asked for.
    HeldImage image;
    if (image_file_io::read_at(path, kHeaderSize, flash_bytes, image.flash) != image_file_io::ReadResult::Ok)
        return fail("failed to open tcrt");
    // A file shorter than its flash size leaves the rest erased.
    image.flash.resize(flash_bytes, 0xFF);
    image.load_offset = le16(&header[kLoadOffsetAt]);
    image.load_length = le16(&header[kLoadLengthAt]);
    image.call_address = le16(&header[kCallAddressAt]);
    image.name = decode_name(&header[kNameAt], kNameSize);
    if (header[kFlagsAt] & kFlagOwnLoader) image.loader.assign(&header[kLoaderAt], &header[kLoaderAt] + kLoaderSize);
    else image.loader.assign(kDefaultLoader.begin(), kDefaultLoader.end());
    hold_unwritten_changes(found);
    install_image(std::move(image), path);
    image_identity = found;
    return true;
}

void Tapecart::hold_unwritten_changes(const image_file_io::FileIdentity& coming) {
    unwritten_images.write_back(held_write_back(), coming);
    if (!flash_changed || !from_file) return;
    write_back_image();
    if (!flash_changed) return;
    unwritten_images.hold(image_path, image_identity,
                          HeldImage{std::move(flash), std::move(loader), load_offset, load_length, call_address,
                                    std::move(name), true});
    flash_changed = false;
}

std::shared_ptr<const Tapecart::HeldImage> Tapecart::held_image() const {
    if (!present || !from_file) return nullptr;
    if (!held_) {
        held_ = std::make_shared<const HeldImage>(
            HeldImage{flash, loader, load_offset, load_length, call_address, name, flash_changed});
    }
    return held_;
}

bool Tapecart::take_held_image(const std::shared_ptr<const HeldImage>& image, const std::string& path) {
    if (!image) return false;
    if (path != image_path) image_identity = image_file_io::identity_of(path);
    install_image(HeldImage(*image), path);
    held_ = image;
    return true;
}

void Tapecart::install_image(HeldImage&& image, const std::string& path) {
    load_offset = image.load_offset;
    load_length = image.load_length;
    call_address = image.call_address;
    name = std::move(image.name);
    loader = std::move(image.loader);
    flash = std::move(image.flash);
    from_file = true;
    present = true;
    sd_file_in_use = false;
    sd_file_data.clear();
    fast_load_pending = true;
    image_path = path;
    // Changes not yet written back stay due for the file.
    flash_changed = image.flash_changed;
    held_.reset();
    enter_streaming_mode();
}

void Tapecart::write_back_changes() {
    write_back_image();
    unwritten_images.write_back(held_write_back());
}

void Tapecart::give_up_unwritten_changes() {
    flash_changed = false;
    held_.reset();
    unwritten_images.clear();
}

void Tapecart::write_back_image() {
    if (flash_changed && from_file && !image_path.empty() && !flash.empty() &&
        write_image_back(HeldImageView{flash, loader, load_offset, load_length, call_address, name}, image_path,
                         image_identity)) {
        flash_changed = false;
        held_.reset();
    }
}

bool Tapecart::write_image_back(const HeldImageView& image, std::string& path, image_file_io::FileIdentity& identity) {
    using image_file_io::WriteBackResult;
    std::array<uint8_t, kHeaderSize> header{};
    const std::string from = path;
    std::string cause;
    const WriteBackResult result =
        image_file_io::write_back_or_keep(path, identity, file_parts(image, header), "Tapes", &cause);
    if (result != WriteBackResult::Failed) note_written(write_back_failures, from);
    if (result == WriteBackResult::Ok) return true;
    WriteBackFailure failure = write_back_failure("tapecart", from, cause);
    if (result == WriteBackResult::Kept) failure.kept_as = path;
    note_write_back_failure(write_back_failures, std::move(failure));
    return result == WriteBackResult::Kept;
}

std::array<std::span<const uint8_t>, 2> Tapecart::file_parts(const HeldImageView& image,
                                                             std::array<uint8_t, kHeaderSize>& header) {
    const auto& [flash, loader, load_offset, load_length, call_address, name] = image;
    // Erased bytes at the end are left out and the size field says so. One
    // byte stays even of an erased flash: a size of 0 could not be read back.
    size_t length = flash.size();
    while (length > 1 && flash[length - 1] == 0xFF) --length;

    header.fill(0);
    std::memcpy(header.data(), kSignature, kSignatureSize);
    put16(&header[kVersionAt], kVersion);
    put16(&header[kLoadOffsetAt], load_offset);
    put16(&header[kLoadLengthAt], load_length);
    put16(&header[kCallAddressAt], call_address);
    for (size_t i = 0; i < kNameSize; ++i) header[kNameAt + i] = i < name.size() ? uint8_t(name[i]) : 0x20;
    const bool own_loader =
        loader.size() == kLoaderSize && !std::equal(loader.begin(), loader.end(), kDefaultLoader.begin());
    header[kFlagsAt] = own_loader ? kFlagOwnLoader : 0;
    std::copy_n(loader.begin(), std::min(loader.size(), kLoaderSize), header.begin() + kLoaderAt);
    for (int i = 0; i < 4; ++i) header[kFlashSizeAt + size_t(i)] = uint8_t(length >> (8 * i));
    return {std::span<const uint8_t>(header), std::span<const uint8_t>(flash.data(), length)};
}

bool Tapecart::save_tcrt(std::string* error, std::string* cause) {
    auto fail = [error](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (image_path.empty()) return fail("no TCRT path stored");
    if (!from_file || flash.empty()) return fail("no image loaded");

    std::array<uint8_t, kHeaderSize> header{};
    const auto parts = file_parts(HeldImageView{flash, loader, load_offset, load_length, call_address, name}, header);
    std::string reason;
    // Over the file the image came from, as it was read (or last written):
    // a file changed or put at the name since is never written over, and
    // the changes stay due, for write_back_changes to keep.
    const image_file_io::WriteBackResult written =
        image_file_io::write_back(image_path, image_identity, parts, &reason);
    if (written != image_file_io::WriteBackResult::Ok) {
        if (cause) *cause = reason;
        const bool opened = written == image_file_io::WriteBackResult::Failed &&
                            image_file_io::output_refusal(image_path).empty();
        return fail(opened ? "write error" : "failed to open file for writing");
    }
    flash_changed = false;
    held_.reset();
    return true;
}

// ---------------------------------------------------------------------------
// SD folder

void Tapecart::set_sd_root(const std::string& path) {
    sd_root = path;
    if (!sd_root.empty() && sd_root.back() != '/') sd_root += '/';
    sd_folder.clear();
    sd_file_path.clear();
}

bool Tapecart::inside_sd_root(const fs::path& path) const {
    if (sd_root.empty()) return false;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder_path(sd_root), ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end();
}

void Tapecart::build_dir_entries() {
    sender_queue.clear();
    if (sd_root.empty()) return;
    if (sd_folder.empty()) sd_folder = sd_root;

    std::vector<DirEntry> folders;
    std::vector<DirEntry> files;
    for (const fs::directory_entry& entry : sorted_entries(folder_path(sd_folder))) {
        const std::string file_name = entry.path().filename().string();
        if (file_name.empty() || file_name[0] == '.') continue;
        const uint8_t type = listing_type(entry);
        if (type == 0 || !inside_sd_root(entry.path())) continue;
        std::error_code ec;
        const uint64_t size = type == 1 ? 0 : entry.file_size(ec);
        (type == 1 ? folders : files).push_back({file_name, entry.path(), type, ec ? 0 : size});
    }

    auto emit = [this](const DirEntry& e) {
        const uint32_t size = uint32_t(std::min<uint64_t>(e.size, kMaxListedSize));
        sender_queue.insert(sender_queue.end(), {e.type, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)});
        const std::string shown = normalize_name(e.type == 1 ? e.file_name : e.path.stem().string());
        for (size_t i = 0; i < kNameSize; ++i) sender_queue.push_back(i < shown.size() ? uint8_t(shown[i]) : 0x20);
    };
    for (const DirEntry& e : folders) emit(e);
    for (const DirEntry& e : files) emit(e);
    sender_queue.insert(sender_queue.end(), kListingEntrySize, 0);
}

uint8_t Tapecart::change_sd_folder(const std::string& request) {
    if (request.empty() || sd_root.empty()) return kReplyFailed;
    const std::string upper = normalize_name(request);
    const fs::path root = folder_path(sd_root);
    fs::path target;
    if (upper == "/") {
        target = root;
    } else if (request == "..") {
        const fs::path current = folder_path(current_sd_folder());
        std::error_code ec;
        const bool at_root = current == root || fs::equivalent(current, root, ec);
        target = at_root ? root : current.parent_path();
        if (!inside_sd_root(target)) target = root;
    } else {
        if (!plain_name(request)) return kReplyFailed;
        const fs::path current = folder_path(current_sd_folder());
        target = current / request;
        for (const fs::directory_entry& entry : sorted_entries(current)) {
            std::error_code ec;
            if (entry.is_directory(ec) && normalize_name(entry.path().filename().string()) == upper) {
                target = entry.path();
                break;
            }
        }
    }
    std::error_code ec;
    if (!fs::is_directory(target, ec) || !inside_sd_root(target)) return kReplyFailed;
    sd_folder = target.lexically_normal().string();
    if (sd_folder.back() != '/') sd_folder += '/';
    return kReplyOk;
}

uint8_t Tapecart::select_sd_file(const std::string& request) {
    if (request.empty() || sd_root.empty() || !plain_name(request)) return kReplyFailed;
    if (sd_folder.empty()) sd_folder = sd_root;
    const std::string upper = normalize_name(request);
    fs::path found;
    for (const fs::directory_entry& entry : sorted_entries(folder_path(sd_folder))) {
        std::error_code ec;
        if (entry.is_regular_file(ec) && normalize_name(entry.path().stem().string()) == upper) {
            found = entry.path();
            break;
        }
    }
    if (found.empty() || !inside_sd_root(found)) return kReplyFailed;
    sd_file_path = found.string();
    const std::string ext = lower(found.extension().string());
    const std::string stem = found.stem().string();

    if (ext == ".prg" || ext == ".p00") {
        std::vector<uint8_t> bytes;
        if (image_file_io::read_up_to(sd_file_path, kMaxSdProgram + 1, bytes) != image_file_io::ReadResult::Ok ||
            bytes.size() > kMaxSdProgram)
            return kReplyFailed;
        if (ext == ".p00") {
            if (bytes.size() < kP00HeaderSize || std::memcmp(bytes.data(), kP00Signature, sizeof kP00Signature) != 0)
                return kReplyFailed;
            bytes.erase(bytes.begin(), bytes.begin() + kP00HeaderSize);
        }
        load_offset = 0;
        load_length = uint16_t(std::min<size_t>(bytes.size(), 0xFFFF));
        call_address = 0;
        sd_file_data = std::move(bytes);
        sd_file_in_use = true;
        name = stem;
        fast_load_pending = true;
        return kReplyOk;
    }
    if (ext == ".tcrt") {
        std::string ignored;
        if (!load_tcrt(sd_file_path, &ignored)) return kReplyFailed;
        if (name.empty()) name = stem;
        fast_load_pending = true;
        return kReplyOk;
    }
    return kReplyFailed;
}
