/*
 * Recognises ROM dump files in folders against a built-in catalogue and picks, for each image
 * kind, the file that supplies it. discover_in_root walks a folder and keeps files of an accepted
 * size or a known name. It classifies each one by whole-file digest, falling back to its file
 * name, and also looks for 4 KB and 8 KB images embedded in larger files; the results are then
 * sorted by catalogue row and path. Each folder's results are cached under its name with one
 * trailing slash until clear_rom_discovery_cache, and the resolve functions read only that cache.
 * The catalogue is built once on first use and grows only through add_rom_catalog_entry.
 */
#include "core/common/rom_catalog.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>

#include "core/common/asset_roots.h"

namespace fs = std::filesystem;

namespace rom_profiles {
namespace {

// Dumps known by their SHA-1 are recognised by it; every row is also found
// by its file names (the last component of its path and the names below),
// checked by size. The three zero rows are computed, not written out.
struct CatalogRow {
    // Indexes kImageNames in rom_image_name, so ids here must stay in step with that table.
    RomImageId id;
    const char* path;
    // Null when the dump is known only by name; such a row can then match a file only through
    // classify_by_name, and only when its size equals file_size.
    const char* sha1;
    // file_size is the size the whole file must have; image_size and offset pick the image out of
    // it. For example, the 16384-byte 64c.251913-01.bin yields 8192 bytes of id 0 at offset 0 and
    // 8192 bytes of id 2 at offset 8192.
    uint64_t file_size;
    uint64_t image_size;
    uint64_t offset;
};

// Each digest is shared by the dotted and dashed spellings of one dump, so both rows recognise the
// same file.
constexpr const char* kBasic901226 = "79015323128650c742a3694c9429aa91f355905e";
constexpr const char* kChargen901225 = "adc7c31e18c7c7413d54802ef2f4193da14711aa";
constexpr const char* kKernal901227_01 = "87cc04d61fc748b82df09856847bb5c2754a2033";
constexpr const char* kKernal901227_02 = "0e2e4ee3f2d41f00bed72f9ab588b83e306fdb13";
constexpr const char* kKernal901227_03 = "1d503e56df85a62fee696e7618dc5b4e781df1bb";

// Table order matters in three places: build_name_index lists rows in this order,
// catalog_row_index sorts discovered images by their first matching row, and resolve_from_catalog
// falls back to this order after the preferred lists. One path carrying two ids yields two images.
constexpr CatalogRow kBuiltInRows[] = {
    {0, "stock/basic.901226-01.bin", kBasic901226, 8192, 8192, 0},
    {0, "stock/basic-901226-01.bin", kBasic901226, 8192, 8192, 0},
    {0, "stock/64c.251913-01.bin", nullptr, 16384, 8192, 0},
    {0, "gs/64gs.390852-01.bin", nullptr, 16384, 8192, 0},
    {1, "stock/characters.901225-01.bin", kChargen901225, 4096, 4096, 0},
    {1, "stock/chargen-901225-01.bin", kChargen901225, 4096, 4096, 0},
    {1, "stock/chargen-906143-02.bin", nullptr, 4096, 4096, 0},
    {1, "stock/chargen-906143-02.bin", nullptr, 4096, 4096, 0},
    {2, "stock/kernal.901227-01.bin", kKernal901227_01, 8192, 8192, 0},
    {2, "stock/kernal-901227-01.bin", kKernal901227_01, 8192, 8192, 0},
    {2, "stock/kernal.901227-02.bin", kKernal901227_02, 8192, 8192, 0},
    {2, "stock/kernal-901227-02.bin", kKernal901227_02, 8192, 8192, 0},
    {2, "stock/kernal.901227-03.bin", kKernal901227_03, 8192, 8192, 0},
    {2, "stock/kernal-901227-03.bin", kKernal901227_03, 8192, 8192, 0},
    {2, "stock/64c.251913-01.bin", nullptr, 16384, 8192, 8192},
    {2, "stock/kernal-901246-01.bin", nullptr, 8192, 8192, 0},
    {2, "stock/kernal-901246-01.bin", nullptr, 8192, 8192, 0},
    {2, "stock/kernal-906145-02.bin", nullptr, 8192, 8192, 0},
    {2, "stock/kernal-906145-02.bin", nullptr, 8192, 8192, 0},
    {2, "stock/kernal-390852-01.bin", nullptr, 8192, 8192, 0},
    {2, "stock/kernal-390852-01.bin", nullptr, 8192, 8192, 0},
    {2, "gs/64gs.390852-01.bin", nullptr, 16384, 8192, 8192},
    {2, "rapidos_professional/RapiDOS_pro_20_kernal.bin", nullptr, 8192, 8192, 0},
    {2, "rapidos_professional/RapiDOS_pro_20_kernal.bin", nullptr, 8192, 8192, 0},
    {2, "stock/kernal-251104-04.bin", nullptr, 8192, 8192, 0},
    {15, "sx/kernal.sx.251104-04.bin", nullptr, 8192, 8192, 0},
    {15, "stock/kernal-251104-04.bin", nullptr, 8192, 8192, 0},
    {3, "open/mega65-basic.bin", nullptr, 8192, 8192, 0},
    {4, "open/mega65-chargen.bin", nullptr, 4096, 4096, 0},
    {5, "open/mega65-kernal.bin", nullptr, 8192, 8192, 0},
    {6, "sd_dd2_kernal_rom.bin", nullptr, 8192, 8192, 0},
    {6, "dd2_kernal_rom.bin", nullptr, 8192, 8192, 0},
    {6, "dolphindos.bin", nullptr, 8192, 8192, 0},
    {6, "dolphindos/kernal-dolphindos-1.0.bin", nullptr, 8192, 8192, 0},
    {6, "kernal-20-1.rom", nullptr, 8192, 8192, 0},
    {6, "kernal-20-1_AU.rom", nullptr, 8192, 8192, 0},
    {6, "kernal-20-2.rom", nullptr, 8192, 8192, 0},
    {6, "kernal-20-3.rom", nullptr, 8192, 8192, 0},
    {6, "kernal-30.rom", nullptr, 8192, 8192, 0},
    {7, "2dosa_c.bin", nullptr, 32768, 16384, 0},
    {7, "c1541-20-6.rom", nullptr, 32768, 16384, 0},
    {7, "c1541-20-8.rom", nullptr, 32768, 16384, 0},
    {7, "c1541-20-x.rom", nullptr, 32768, 16384, 0},
    {7, "c1541-30.rom", nullptr, 32768, 16384, 0},
    {8, "dolphindos/1571-dolphin-dos-3.bin", nullptr, 32768, 32768, 0},
    {9, "JiffyDOS_C64_Kernal_6.01.rom", nullptr, 8192, 8192, 0},
    {10, "JiffyDOS_1541_5.0.rom", nullptr, 16384, 16384, 0},
    {11, "MaccJiffyDOS_C64_Kernal_6.01.rom", nullptr, 8192, 8192, 0},
    {12, "drive/1541-II.251968-03.bin", nullptr, 16384, 16384, 0},
    {12, "drive/1541C.251968-02.bin", nullptr, 16384, 16384, 0},
    {12, "drive/1541-c000.325302-01.bin", nullptr, 8192, 8192, 0},
    {12, "drive/1541-e000.901229-02.bin", nullptr, 8192, 8192, 0},
    {12, "drive/1541-e000.901229-03.bin", nullptr, 8192, 8192, 0},
    {12, "rapidos_professional/RapiDOS_pro_20_drive.bin", nullptr, 32768, 32768, 0},
    {12, "rapidos_professional/RapiDOS_pro_20_drive.bin", nullptr, 32768, 32768, 0},
    {13, "drive/1571-rom.310654-03.bin", nullptr, 32768, 32768, 0},
    {13, "drive/1571-rom.310654-04.10-12-86.d8c6.bin", nullptr, 32768, 32768, 0},
    {13, "drive/1571-rom.310654-05.bin", nullptr, 32768, 32768, 0},
    {13, "drive/1571cr-rom.318047-01.bin", nullptr, 32768, 32768, 0},
    {14, "drive/1581-rom.318045-01.bin", nullptr, 32768, 32768, 0},
    {14, "drive/1581-rom.318045-02.bin", nullptr, 32768, 32768, 0},
    {14, "drive/1581rom5.bin", nullptr, 32768, 32768, 0},
    {16, "c128/kernal.318020-05.bin", nullptr, 16384, 16384, 0},
    {16, "kernal-dolphin128.rom", nullptr, 16384, 16384, 0},
    {17, "c128/characters.390059-01.bin", nullptr, 8192, 4096, 0},
    {18, "scpu/scpu-dos-2.04.bin", nullptr, 131072, 131072, 0},
    {18, "scpu/scpu64.rom", nullptr, 65536, 65536, 0},
    {18, "scpu/scpu-dos-1.4.bin", nullptr, 131072, 131072, 0},
    {19, "dtv/flash.u2", nullptr, 2097152, 2097152, 0},
    {19, "dtv/dtvrom_vantrel.bin", nullptr, 2097152, 2097152, 0},
    {19, "dtv/dtvrom.bin", nullptr, 2097152, 2097152, 0},
};

// Names users give these dumps besides the catalogue's own: the plain names
// ROM sets are commonly kept under, the open-roms project's release names
// and the names the drive looks for.
struct ExtraNames {
    // Compared exactly with a row's path; for every row with that path, these names come before
    // its own last component.
    const char* path;
    std::initializer_list<const char*> names;
};

// Every row whose path is listed here gets all of these names, so paired rows of one image both
// answer to them.
const ExtraNames kExtraNames[] = {
    {"stock/basic.901226-01.bin", {"basic", "basic.bin", "basic.rom"}},
    {"stock/characters.901225-01.bin", {"chargen", "chargen.bin", "chargen.rom", "characters.bin"}},
    {"stock/kernal.901227-01.bin", {"kernal", "kernal.bin", "kernal.rom"}},
    {"open/mega65-basic.bin", {"basic_generic.rom"}},
    {"open/mega65-chargen.bin", {"chargen_openroms.rom"}},
    {"open/mega65-kernal.bin", {"kernal_generic.rom"}},
    {"drive/1541-II.251968-03.bin", {"1541.bin", "1541-II.bin", "1541-II.355640-01.bin"}},
    {"drive/1571-rom.310654-05.bin", {"1571.bin", "1571-e000.310654-05.bin"}},
    {"drive/1571cr-rom.318047-01.bin", {"1571cr.318047-01.bin"}},
    {"drive/1581-rom.318045-02.bin", {"1581.bin", "1581.318045-02.bin"}},
};

// rom_image_name uses the id as the index; any id past the end is named "ROM image" instead.
constexpr const char* kImageNames[] = {
    "C64 BASIC",          "C64 character ROM",      "C64 KERNAL",
    "OpenROMs BASIC",     "OpenROMs character ROM", "OpenROMs KERNAL",
    "DolphinDOS KERNAL",  "DolphinDOS 1541 drive ROM", "DolphinDOS 1571 drive ROM",
    "JiffyDOS KERNAL",    "JiffyDOS 1541 drive ROM", "MaccJiffyDOS KERNAL",
    "1541 drive ROM",     "1571 drive ROM",          "1581 drive ROM",
    "SX-64 KERNAL",       "C128 KERNAL",             "C128 character ROM",
    "SuperCPU firmware",  "Direct-to-TV flash image",
};

// Tried before the rest of the table, in this order; a path that no row of the wanted id carries
// is passed over. With both 901227-01 and 901227-03 present, the KERNAL list picks 901227-03.
constexpr const char* kPreferredStockBasicOrder[] = {
    "stock/basic.901226-01.bin", "stock/basic-901226-01.bin", "stock/64c.251913-01.bin",
    "gs/64gs.390852-01.bin"};
constexpr const char* kPreferredStockKernalOrder[] = {
    "stock/kernal.901227-03.bin", "stock/kernal-901227-03.bin", "stock/kernal.901227-02.bin",
    "stock/kernal-901227-02.bin", "stock/kernal.901227-01.bin", "stock/kernal-901227-01.bin",
    "stock/64c.251913-01.bin",    "stock/kernal-906145-02.bin", "stock/kernal-901246-01.bin"};
constexpr const char* kPreferredChargenOrder[] = {
    "stock/characters.901225-01.bin", "stock/chargen-901225-01.bin",
    "stock/chargen-906143-02.bin"};
constexpr const char* kPreferredSuperCpuOrder[] = {
    "scpu/scpu-dos-2.04.bin", "scpu/scpu-dos-1.4.bin", "scpu/scpu64.rom"};

// Only files of these sizes are hashed; a file of any other size is kept only when its name is
// known, so its wrong size can be reported.
constexpr uint64_t kAcceptedSizes[] = {4096,  8192,  16384,  20480,  24576,
                                       32768, 65536, 131072, 2097152};

bool accepted_size(uint64_t size) {
    return std::find(std::begin(kAcceptedSizes), std::end(kAcceptedSizes), size) !=
           std::end(kAcceptedSizes);
}

// Writes two lower-case hex digits per byte, high nibble first: the byte 0xA5 becomes "a5".
std::string to_hex(const unsigned char* bytes, unsigned int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size_t(n) * 2, '0');
    for (unsigned int i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string digest_hex(const EVP_MD* md, const uint8_t* data, size_t length) {
    // EVP_Digest always gets a real pointer, so a null buffer of length zero digests zero bytes
    // instead of passing null.
    static const uint8_t kNothing = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // An empty string means no digest, and every caller treats it as a failure.
    if (EVP_Digest(data ? data : &kNothing, length, out, &n, md, nullptr) != 1) return {};
    return to_hex(out, n);
}

// Streams the file in 64 KiB pieces, so a 2 MiB flash image is never held whole; the result is
// empty when the file cannot be opened or read, or when any digest step fails.
std::string digest_hex_file(const EVP_MD* md, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return {};
    std::string result;
    if (EVP_DigestInit_ex(ctx, md, nullptr) == 1) {
        std::vector<char> buffer(65536);
        bool ok = true;
        // The last read sets eof and fail but still reports its partial length through gcount, so
        // the file's tail is hashed before the loop ends.
        while (in) {
            in.read(buffer.data(), std::streamsize(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got > 0 && EVP_DigestUpdate(ctx, buffer.data(), size_t(got)) != 1) {
                ok = false;
                break;
            }
        }
        // Only bad() marks a real read error; the fail state at end of file is expected.
        if (in.bad()) ok = false;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (ok && EVP_DigestFinal_ex(ctx, out, &n) == 1) result = to_hex(out, n);
    }
    EVP_MD_CTX_free(ctx);
    return result;
}

// Folds only A to Z, without regard to locale; every name comparison in this file goes through it.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// Only '/' counts as a separator here.
std::string last_component(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<ValidatedRomEntry>& mutable_catalog() {
    // Built once, on the first call; three extra slots are reserved for the computed zero-filled
    // rows.
    static std::vector<ValidatedRomEntry> catalog = [] {
        std::vector<ValidatedRomEntry> rows;
        rows.reserve(std::size(kBuiltInRows) + 3);
        for (const CatalogRow& r : kBuiltInRows) {
            ValidatedRomEntry e;
            e.id = r.id;
            e.path = r.path;
            if (r.sha1) e.sha1 = r.sha1;
            e.file_size = r.file_size;
            e.image_size = r.image_size;
            e.offset = r.offset;
            for (const ExtraNames& extra : kExtraNames) {
                if (e.path == extra.path) e.names.assign(extra.names.begin(), extra.names.end());
            }
            // Appended after the extra names, so a row's own file name always comes last in its
            // list.
            e.names.push_back(last_component(e.path));
            rows.push_back(std::move(e));
        }
        // The one row object is reused and each digest is cleared before the next is set. Each
        // zero row therefore carries exactly one kind of digest and reaches its own branch of
        // classify_catalog_matches. These rows get no names, so only a digest can match them.
        const std::vector<uint8_t> zeros(8192, 0);
        ValidatedRomEntry z;
        z.id = kC64Basic;
        z.file_size = z.image_size = 8192;
        z.path = "dummy_cascade_sha256.bin";
        z.sha256 = sha256_hex_data(zeros.data(), zeros.size());
        rows.push_back(z);
        z.sha256.clear();
        z.path = "dummy_cascade_sha1.bin";
        z.sha1 = sha1_hex_data(zeros.data(), zeros.size());
        rows.push_back(z);
        z.sha1.clear();
        z.path = "dummy_cascade_md5.bin";
        z.md5 = md5_hex_data(zeros.data(), zeros.size());
        rows.push_back(z);
        return rows;
    }();
    return catalog;
}

// What one walk of a folder found and refused.
struct FolderDiscovery {
    // After discover_in_root, the images are in catalogue-row order, then by path.
    std::vector<DiscoveredRomImage> images;
    std::vector<RefusedRomFile> refused;
};

// Entries are added by cached_folder and removed only by clear_rom_discovery_cache. A folder
// therefore keeps its first results even after files or catalogue rows change.
std::map<std::string, FolderDiscovery>& discovery_cache() {
    static std::map<std::string, FolderDiscovery> cache;
    return cache;
}


// Lower-cased file name -> catalogue rows carrying it, in table order.
using NameIndex = std::map<std::string, std::vector<size_t>>;

// Rebuilt on each walk and each validated_rom_path_matches call, so rows added later are indexed.
// The back() check keeps a row from being listed twice when two of its names fold to the same
// lower-case form.
NameIndex build_name_index() {
    NameIndex index;
    const auto& catalog = rom_catalog();
    for (size_t i = 0; i < catalog.size(); ++i) {
        for (const std::string& n : catalog[i].names) {
            std::vector<size_t>& rows = index[lower_ascii(n)];
            if (rows.empty() || rows.back() != i) rows.push_back(i);
        }
    }
    return index;
}

// The entry must exist (a dangling link fails) and resolve to a regular file.
bool path_resolves_to_regular_file(const std::string& path, uint64_t* size) {
    // lstat only proves the entry exists; stat follows links, so a link to a regular file is
    // accepted and the size reported is the target's.
    struct stat own {};
    if (path.empty() || ::lstat(path.c_str(), &own) != 0) return false;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    if (size) {
        if (target.st_size < 0) return false;
        *size = uint64_t(target.st_size);
    }
    return true;
}

// Makes the path absolute and lexically normal without resolving links; when absolute() fails, the
// path is normalised as given. The result is both the sort key and the path reported.
std::string normalized_path_string(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    return p.lexically_normal().string();
}

// A row without a given kind of digest never matches on that kind.
bool row_digest_matches(const ValidatedRomEntry& row, const DiscoveredRomImage& image) {
    return (!row.sha256.empty() && row.sha256 == image.sha256) ||
           (!row.sha1.empty() && row.sha1 == image.sha1) ||
           (!row.md5.empty() && row.md5 == image.md5);
}

// A whole file matching a row: the row's image at the row's offset.
void describe_whole_file(const ValidatedRomEntry& row, const std::string& path, uint64_t size,
                         DiscoveredRomImage& image) {
    image.id = row.id;
    image.found_path = path;
    image.catalog_path = row.path;
    image.file_size = size;
    image.offset = row.offset;
    image.image_size = row.image_size;
}

// Only rows of the file's exact size are checked. Each one is judged by its strongest digest
// present: SHA-256, else SHA-1, else MD5. The SHA-1 and MD5 of the file are computed at most once,
// and only when a row of that size needs them. Several rows may match; the two spellings of the
// BASIC dump, for example, give two images.
std::vector<DiscoveredRomImage> classify_catalog_matches(const std::string& path, uint64_t size,
                                                         const std::string& sha256) {
    std::vector<DiscoveredRomImage> matches;
    std::string sha1;
    std::string md5;
    bool sha1_done = false;
    bool md5_done = false;
    for (const ValidatedRomEntry& row : rom_catalog()) {
        if (row.file_size != size) continue;
        DiscoveredRomImage image;
        if (!row.sha256.empty()) {
            if (row.sha256 != sha256) continue;
            image.sha256 = sha256;
        } else if (!row.sha1.empty()) {
            if (!sha1_done) {
                sha1 = digest_hex_file(EVP_sha1(), path);
                sha1_done = true;
            }
            if (sha1.empty() || row.sha1 != sha1) continue;
            image.sha1 = sha1;
        } else if (!row.md5.empty()) {
            if (!md5_done) {
                md5 = digest_hex_file(EVP_md5(), path);
                md5_done = true;
            }
            if (md5.empty() || row.md5 != md5) continue;
            image.md5 = md5;
        } else {
            continue;
        }
        describe_whole_file(row, path, size, image);
        matches.push_back(std::move(image));
    }
    return matches;
}

// 4 KB and 8 KB images at every 4 KB step of a larger file.
void classify_embedded_images(const std::string& path, uint64_t size,
                              std::vector<DiscoveredRomImage>& out) {
    // A file smaller than 12288 bytes is at most one whole image and is already handled; a size
    // that is not a multiple of 4096 is never split.
    if (size < 12288 || size % 4096 != 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
        if (uint64_t(in.gcount()) != size) return;
    }
    const auto& catalog = rom_catalog();
    // For a 16384-byte file, p takes 0, 4096, 8192 and 12288, and an 8 KB window exists only for p
    // up to 8192.
    for (uint64_t p = 0; p + 4096 <= size; p += 4096) {
        const std::string w4 = sha256_hex_data(bytes.data() + p, 4096);
        const std::string w8 =
            p + 8192 <= size ? sha256_hex_data(bytes.data() + p, 8192) : std::string();
        // Only rows that carry a SHA-256 can be found embedded.
        for (const ValidatedRomEntry& row : catalog) {
            if (row.sha256.empty()) continue;
            const std::string* window = nullptr;
            // The row's file_size picks the window length, and the image offset is the window
            // start plus the row's own offset.
            if (row.file_size == 8192 && !w8.empty() && row.sha256 == w8) window = &w8;
            if (row.file_size == 4096 && row.sha256 == w4) window = &w4;
            if (!window) continue;
            DiscoveredRomImage image;
            image.id = row.id;
            image.found_path = path;
            image.catalog_path = row.path;
            image.sha256 = *window;
            image.file_size = row.file_size;
            image.offset = p + row.offset;
            image.image_size = row.image_size;
            out.push_back(std::move(image));
        }
    }
}

// A file the digests did not recognise, taken by its name: one image per
// row of that name and the file's size (a path shared by two rows of one
// image counts once). With a known name but no such size the file is refused.
void classify_by_name(const NameIndex& index, const std::string& path, uint64_t size,
                      std::vector<DiscoveredRomImage>& images, std::vector<RefusedRomFile>* refused) {
    const auto it = index.find(lower_ascii(last_component(path)));
    if (it == index.end()) return;
    const auto& catalog = rom_catalog();
    // Collects the distinct sizes and ids of the rows of this name, for the refusal record.
    std::vector<uint64_t> sizes;
    std::vector<RomImageId> ids;
    const size_t before = images.size();
    for (size_t i : it->second) {
        const ValidatedRomEntry& row = catalog[i];
        if (std::find(ids.begin(), ids.end(), row.id) == ids.end()) ids.push_back(row.id);
        if (row.file_size != size) {
            if (std::find(sizes.begin(), sizes.end(), row.file_size) == sizes.end()) sizes.push_back(row.file_size);
            continue;
        }
        const bool repeat = std::any_of(images.begin() + std::ptrdiff_t(before), images.end(), [&](const auto& d) {
            return d.id == row.id && d.catalog_path == row.path;
        });
        if (repeat) continue;
        DiscoveredRomImage image;
        describe_whole_file(row, path, size, image);
        image.by_name = true;
        images.push_back(std::move(image));
    }
    // Refused only when no row of this name had the file's size; callers that pass null, such as
    // validated_rom_path_matches, record nothing.
    if (images.size() == before && refused) {
        refused->push_back({std::move(ids), path, size, std::move(sizes)});
    }
}

// Whole-file matches: by digest, else by name.
std::vector<DiscoveredRomImage> classify_whole_file(const NameIndex& index, const std::string& path, uint64_t size,
                                                    const std::string& sha256,
                                                    std::vector<RefusedRomFile>* refused) {
    std::vector<DiscoveredRomImage> matches = classify_catalog_matches(path, size, sha256);
    // The name is consulted only when no digest matched, so a recognised dump is not counted again
    // by name.
    if (matches.empty()) classify_by_name(index, path, size, matches, refused);
    return matches;
}

// Finds the first row with the same id and path whose digest agrees, or any such row for a by-name
// image; catalog.size() when none does, which sorts the image last.
size_t catalog_row_index(const DiscoveredRomImage& image) {
    const auto& catalog = rom_catalog();
    for (size_t i = 0; i < catalog.size(); ++i) {
        const ValidatedRomEntry& row = catalog[i];
        if (row.id == image.id && row.path == image.catalog_path && (image.by_name || row_digest_matches(row, image)))
            return i;
    }
    return catalog.size();
}

FolderDiscovery discover_in_root(const std::string& root) {
    const NameIndex names = build_name_index();
    std::vector<std::string> paths;
    std::error_code ec;
    // skip_permission_denied lets an unreadable subfolder be skipped instead of ending the walk.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // A folder tree that cannot be advanced further ends the walk; what was
    // found so far is kept. A file of any size is kept when its name is
    // known, so that a wrong size can be reported.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        uint64_t size = 0;
        if (!path_resolves_to_regular_file(p, &size)) continue;
        if (accepted_size(size) || names.count(lower_ascii(last_component(p)))) paths.push_back(p);
    }
    // Sorting by the normalised path makes the results independent of the order the directory
    // listing returns.
    std::vector<std::pair<std::string, std::string>> ordered;  // normalised, as walked
    ordered.reserve(paths.size());
    for (std::string& p : paths) ordered.emplace_back(normalized_path_string(p), std::move(p));
    std::sort(ordered.begin(), ordered.end());

    FolderDiscovery found;
    std::vector<DiscoveredRomImage> images;
    for (const auto& [normal, walked] : ordered) {
        uint64_t size = 0;
        // Checked again, with the size read anew, since the file may have changed after the walk
        // listed it.
        if (!path_resolves_to_regular_file(walked, &size)) continue;
        // A file of an unaccepted size is never hashed; only its name is looked up, which records
        // a refusal when no row of that name has its size.
        if (!accepted_size(size)) {
            classify_by_name(names, normal, size, images, &found.refused);
            continue;
        }
        const std::string digest = sha256_hex_file(normal);
        if (digest.empty()) continue;
        auto matches = classify_whole_file(names, normal, size, digest, &found.refused);
        images.insert(images.end(), std::make_move_iterator(matches.begin()),
                      std::make_move_iterator(matches.end()));
        // Embedded windows are scanned even after a whole-file match, so a combined file can yield
        // both kinds of image.
        classify_embedded_images(normal, size, images);
    }

    std::vector<std::pair<size_t, DiscoveredRomImage>> keyed;
    keyed.reserve(images.size());
    for (DiscoveredRomImage& image : images) {
        const size_t row = catalog_row_index(image);
        keyed.emplace_back(row, std::move(image));
    }
    // The stable sort keeps discovery order for images of the same row and path.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.found_path < b.second.found_path;
    });
    found.images.reserve(keyed.size());
    for (auto& k : keyed) found.images.push_back(std::move(k.second));
    return found;
}

// "roms" and "roms/" share one entry. An empty key or a missing folder caches an empty result, so
// a folder created later stays empty until the cache is cleared. The reference returned points
// into a std::map and stays valid when later folders are added.
const FolderDiscovery& cached_folder(const std::string& folder) {
    const std::string key = ensure_trailing_slash(folder);
    auto& cache = discovery_cache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    FolderDiscovery found;
    if (!key.empty() && asset_path::exists_as_directory(key)) found = discover_in_root(key);
    return cache.emplace(key, std::move(found)).first->second;
}

// For each preferred path, only the first row of that id with that path is added.
template <size_t N>
void add_preferred_rows(RomImageId id, const char* const (&paths)[N],
                        std::vector<const ValidatedRomEntry*>& rows) {
    const auto& catalog = rom_catalog();
    for (const char* path : paths) {
        for (const ValidatedRomEntry& row : catalog) {
            if (row.id == id && row.path == path) {
                rows.push_back(&row);
                break;
            }
        }
    }
}

ResolvedRomImage resolve_from_catalog(RomImageId id, const std::string& folder) {
    const auto& images = cached_discovery_for_root(folder);
    if (images.empty()) return {};
    std::vector<const ValidatedRomEntry*> rows;
    switch (id) {
    case kC64Basic: add_preferred_rows(id, kPreferredStockBasicOrder, rows); break;
    case kC64Chargen: add_preferred_rows(id, kPreferredChargenOrder, rows); break;
    case kC64Kernal: add_preferred_rows(id, kPreferredStockKernalOrder, rows); break;
    case kSuperCpuFirmware: add_preferred_rows(id, kPreferredSuperCpuOrder, rows); break;
    default: break;
    }
    // Every row of the id is then added in table order; a preferred row is listed twice, but the
    // first hit returns before its repeat is reached.
    for (const ValidatedRomEntry& row : rom_catalog()) {
        if (row.id == id) rows.push_back(&row);
    }
    for (const ValidatedRomEntry* row : rows) {
        for (const DiscoveredRomImage& image : images) {
            if (image.id != id || image.catalog_path != row->path) continue;
            if (image.image_size != row->image_size) continue;
            // A by-name image is taken as it is; an image found by digest must agree with this
            // row's digest.
            if (!image.by_name && !row_digest_matches(*row, image)) continue;
            return {image.found_path, image.offset, image.image_size, true};
        }
    }
    return {};
}

}  // namespace

std::string md5_hex_data(const uint8_t* data, size_t length) {
    return digest_hex(EVP_md5(), data, length);
}

std::string sha1_hex_data(const uint8_t* data, size_t length) {
    return digest_hex(EVP_sha1(), data, length);
}

std::string sha256_hex_data(const uint8_t* data, size_t length) {
    return digest_hex(EVP_sha256(), data, length);
}

std::string sha256_hex_file(const std::string& path) { return digest_hex_file(EVP_sha256(), path); }

// Strips every trailing '/' or '\\' and then adds one '/'; an empty path stays empty, and so does
// a path of only separators, such as "/".
std::string ensure_trailing_slash(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (!path.empty()) path += '/';
    return path;
}

// Appending through add_rom_catalog_entry may reallocate the vector, which invalidates references
// and pointers to rows taken earlier.
const std::vector<ValidatedRomEntry>& rom_catalog() { return mutable_catalog(); }

void add_rom_catalog_entry(const ValidatedRomEntry& entry) {
    mutable_catalog().push_back(entry);
    invalidate_rom_profile_assets_available_mask_cache();
}

// The first call for a folder walks it; both getters share that one walk.
const std::vector<DiscoveredRomImage>& cached_discovery_for_root(const std::string& folder) {
    return cached_folder(folder).images;
}

const std::vector<RefusedRomFile>& cached_refusals_for_root(const std::string& folder) {
    return cached_folder(folder).refused;
}

void clear_rom_discovery_cache() { discovery_cache().clear(); }

// With no folder given, each search root is tried in turn and the first found image wins.
ResolvedRomImage resolve_validated_rom_image(RomImageId id, const std::string& folder) {
    if (!folder.empty()) return resolve_from_catalog(id, folder);
    for (const std::string& root : asset_path::rom_search_roots(std::string())) {
        ResolvedRomImage r = resolve_from_catalog(id, root);
        if (r.found) return r;
    }
    return {};
}

// The base folder is searched first, then every other root. Last comes a plain lookup by name,
// which reports offset 0 and size 0 for the whole file.
ResolvedRomImage resolve_rom_image(RomImageId id, const std::vector<std::string>& names,
                                   const std::string& base) {
    if (!base.empty()) {
        ResolvedRomImage r = resolve_from_catalog(id, base);
        if (r.found) return r;
    }
    for (const std::string& root : asset_path::rom_search_roots(base)) {
        if (root == base) continue;
        ResolvedRomImage r = resolve_from_catalog(id, root);
        if (r.found) return r;
    }
    if (!names.empty()) {
        std::string path = asset_path::resolve_rom_file(names, base);
        if (!path.empty()) return {std::move(path), 0, 0, true};
    }
    return {};
}

// Classifies the file as a walk would, but without embedded windows, the cache or refusal records;
// true when any whole-file match carries the id.
bool validated_rom_path_matches(RomImageId id, const std::string& path) {
    uint64_t size = 0;
    if (!path_resolves_to_regular_file(path, &size) || !accepted_size(size)) return false;
    const std::string normal = normalized_path_string(path);
    const std::string digest = sha256_hex_file(normal);
    if (digest.empty()) return false;
    for (const DiscoveredRomImage& image : classify_whole_file(build_name_index(), normal, size, digest, nullptr)) {
        if (image.id == id) return true;
    }
    return false;
}

std::string rom_image_name(RomImageId id) {
    return id >= 0 && size_t(id) < std::size(kImageNames) ? kImageNames[id] : "ROM image";
}

// Gathers the names of every row of the id in table order; duplicates are judged
// case-insensitively, and the first spelling is kept.
std::vector<std::string> rom_file_names(RomImageId id) {
    std::vector<std::string> names;
    for (const ValidatedRomEntry& row : rom_catalog()) {
        if (row.id != id) continue;
        for (const std::string& n : row.names) {
            const bool seen = std::any_of(names.begin(), names.end(),
                                          [&](const std::string& m) { return lower_ascii(m) == lower_ascii(n); });
            if (!seen) names.push_back(n);
        }
    }
    return names;
}

// Sizes are joined as in "8192 or 16384", or "4096, 8192 or 16384" for three. A message reads
// "PATH: 5000 bytes is not the size of the NAME (8192 bytes)", with NAME from rom_image_name.
std::vector<std::string> rom_refusal_messages(RomImageId id, const std::string& folder) {
    std::vector<std::string> folders;
    if (!folder.empty()) {
        folders.push_back(folder);
    } else {
        folders = asset_path::rom_search_roots(std::string());
    }
    std::vector<std::string> messages;
    for (const std::string& f : folders) {
        for (const RefusedRomFile& r : cached_refusals_for_root(f)) {
            if (std::find(r.ids.begin(), r.ids.end(), id) == r.ids.end()) continue;
            std::string sizes;
            for (size_t i = 0; i < r.sizes.size(); ++i) {
                sizes += (i == 0 ? "" : i + 1 == r.sizes.size() ? " or " : ", ") + std::to_string(r.sizes[i]);
            }
            std::string text = r.path + ": " + std::to_string(r.size) + " bytes is not the size of the " +
                               rom_image_name(id) + " (" + sizes + " bytes)";
            // Folders of the search list overlap; a file is named once.
            if (std::find(messages.begin(), messages.end(), text) == messages.end()) messages.push_back(std::move(text));
        }
    }
    return messages;
}

// Each file is listed both by its catalogue path and by its bare name, for the name lookup in
// resolve_rom_image.
const std::vector<std::string>& dtv_flash_file_names() {
    static const std::vector<std::string> names = {
        "dtv/flash.u2",   "flash.u2",   "dtv/dtvrom_vantrel.bin", "dtvrom_vantrel.bin",
        "dtv/dtvrom.bin", "dtvrom.bin"};
    return names;
}

ResolvedRomImage resolve_dtv_flash_image(const std::string& base) {
    return resolve_rom_image(kDtvFlash, dtv_flash_file_names(), base);
}

}  // namespace rom_profiles
