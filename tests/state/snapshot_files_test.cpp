// State files with rollback, and the numbered slot files with their previews.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/hostile_files.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;
namespace fs = std::filesystem;

namespace {

// The eight-byte PNG signature followed by three more bytes; every preview check compares it byte
// for byte.
const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 'p', 'i', 'c'};

// Creates or truncates the file. Nothing checks the write, so a failure shows up only in a later
// assertion on the file.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Returns the whole file, or nothing when the file cannot be opened.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return fs::exists(path); }

}  // namespace

class SnapshotSlots : public SnapshotTest {
protected:
    // A slot file (and its preview) whose modification time lies `age` seconds back.
    std::string slot(const std::string& name, int age, bool preview = true) {
        // Plain concatenation works here because the fixture gives the slot folder a trailing
        // slash.
        const std::string path = Snapshot::csf_directory + name;
        // The content is not a loadable state; these slots are judged only by their name and
        // modification time.
        write_file(path, text_bytes("VANTREL1 slot"));
        // Moving the modification time back by age seconds sets the order that listing and pruning
        // go by: a larger age is older.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        if (preview) write_file(make_preview_path_for_snapshot(path), kPng);
        return path;
    }
    // A limit of 0 returns every entry, as the listing test shows by getting all five back.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : Snapshot::list_snapshots(0)) out.push_back(e.name);
        return out;
    }
};

// Bare names, and names under snapshots/ or ./snapshots/, go into the slot folder. Other relative
// and absolute paths stay as they are. The preview path replaces the extension with .png, or adds
// it. The slot number is padded to three digits, while 1234 keeps all four.
TEST_F(SnapshotSlots, FullPaths) {
    const std::string& folder = Snapshot::csf_directory;
    EXPECT_EQ(Snapshot::make_full_path("snapshots/vantrel003.csf"), folder + "vantrel003.csf");
    EXPECT_EQ(Snapshot::make_full_path("./snapshots/vantrel003.csf"), folder + "vantrel003.csf");
    EXPECT_EQ(Snapshot::make_full_path("vantrel003.csf"), folder + "vantrel003.csf");
    EXPECT_EQ(Snapshot::make_full_path("games/a.csf"), "games/a.csf");
    EXPECT_EQ(Snapshot::make_full_path("/tmp/a.csf"), "/tmp/a.csf");
    EXPECT_EQ(Snapshot::make_full_path(""), "");
    EXPECT_EQ(make_preview_path_for_snapshot("/x/a.csf"), "/x/a.png");
    EXPECT_EQ(make_preview_path_for_snapshot("/x/a"), "/x/a.png");
    EXPECT_EQ(make_snapshot_basename(7), "vantrel007.csf");
    EXPECT_EQ(make_snapshot_basename(1234), "vantrel1234.csf");
}

TEST_F(SnapshotSlots, OnlyWellFormedNamesAreSlots) {
    // Of these seven names only vantrel000.csf and vantrel002.csf count. A missing or non-digit
    // number, upper-case letters, an upper-case extension or an extra suffix each disqualify a
    // name.
    for (const char* name : {"vantrel000.csf", "vantrel002.csf", "vantrel.csf", "vantrel01a.csf", "VANTREL003.csf",
                             "vantrel004.CSF", "vantrel005.csf.bak"})
        slot(name, 10, false);
    // A folder that bears a slot's name is not a slot either.
    fs::create_directory(Snapshot::csf_directory + "vantrel006.csf");
    const auto slots = scan_snapshot_slots();
    EXPECT_EQ(slots.size(), 2u);
    // With 000 and 002 taken, the lowest free number, 001, comes next.
    EXPECT_EQ(Snapshot::make_next_name(), "vantrel001.csf");
}

TEST_F(SnapshotSlots, TheLimitPrunesTheOldestWithItsPreview) {
    Snapshot::set_max_slots(10);
    // Eleven slots against a limit of ten: slot i is 100 − i seconds old, so slot 0 at 100 seconds
    // is the oldest and slot 10 at 90 seconds the newest.
    for (int i = 0; i <= 10; ++i) slot(make_snapshot_basename(i), 100 - i);  // slot 0 oldest
    const std::string oldest = Snapshot::csf_directory + "vantrel000.csf";

    // Deleting never prunes.
    EXPECT_FALSE(Snapshot::delete_snapshot("vantrel077.csf"));
    EXPECT_TRUE(exists(oldest));

    // Finding the latest slot enforces the limit. The oldest slot is removed together with its
    // preview, and the newest of the remaining ten is returned.
    EXPECT_EQ(Snapshot::find_latest_snapshot(), "vantrel010.csf");
    EXPECT_FALSE(exists(oldest));
    EXPECT_FALSE(exists(make_preview_path_for_snapshot(oldest)));
    // Ten slots 1 to 10 remain: slot 0 is free again.
    EXPECT_EQ(Snapshot::make_next_name(), "vantrel000.csf");
    // A new slot 000, one second old, makes eleven slots again. Listing then prunes back to ten by
    // removing slot 001, now the oldest at 99 seconds.
    slot("vantrel000.csf", 1);
    EXPECT_EQ(Snapshot::list_snapshots(0).size(), 10u);
    EXPECT_FALSE(exists(Snapshot::csf_directory + "vantrel001.csf"));
}

TEST_F(SnapshotSlots, WithEveryNumberTakenTheOldestIsReused) {
    Snapshot::set_max_slots(10);
    // All ten numbers are taken under a limit of ten. Slot 4, at 500 seconds, is older than the
    // others at 10 to 19 seconds, so its name is reused.
    for (int i = 0; i < 10; ++i) slot(make_snapshot_basename(i), i == 4 ? 500 : 10 + i);
    EXPECT_EQ(Snapshot::make_next_name(), "vantrel004.csf");
    // A limit of 0 is not accepted, and the previous limit of ten stays.
    Snapshot::set_max_slots(0);
    EXPECT_EQ(Snapshot::max_slots(), 10u);
}

TEST_F(SnapshotSlots, ListingIsNewestFirstAndRebuildsLostPreviews) {
    // Ages running from 50 down to 46 seconds make slot 4 the newest, so it is listed first.
    for (int i = 0; i < 5; ++i) slot(make_snapshot_basename(i), 50 - i);
    EXPECT_EQ(names(), (std::vector<std::string>{"vantrel004.csf", "vantrel003.csf", "vantrel002.csf", "vantrel001.csf",
                                                 "vantrel000.csf"}));
    // A limit of 3 keeps only the three newest.
    EXPECT_EQ(Snapshot::list_snapshots(3).size(), 3u);
    EXPECT_EQ(Snapshot::list_snapshots(3).front().name, "vantrel004.csf");

    // A real state whose preview file went missing gets it back from PNG0.
    auto m = make();
    const std::string path = Snapshot::csf_directory + "vantrel009.csf";
    // Saving with a preview also writes the PNG file beside the state.
    ASSERT_TRUE(Snapshot::save(m.get(), "vantrel009.csf", &kPng));
    EXPECT_EQ(read_file(make_preview_path_for_snapshot(path)), kPng);
    fs::remove(make_preview_path_for_snapshot(path));
    // A slot with a broken preview and no picture inside has none.
    write_file(make_preview_path_for_snapshot(Snapshot::csf_directory + "vantrel000.csf"), text_bytes("broken"));

    // The listing is what restores the deleted preview, as the read after the loop shows.
    for (const Snapshot::Entry& e : Snapshot::list_snapshots(0)) {
        if (e.name == "vantrel009.csf") {
            EXPECT_EQ(e.preview_path, make_preview_path_for_snapshot(path));
            EXPECT_GT(e.modified_ms, 0);
        }
        if (e.name == "vantrel000.csf") {
            EXPECT_EQ(e.preview_path, "");
        }
    }
    EXPECT_EQ(read_file(make_preview_path_for_snapshot(path)), kPng);
}

// Deleting accepts only a slot name whose file lies in the slot folder itself and is not reached
// through a symbolic link.
TEST_F(SnapshotSlots, DeletingTakesOnlySlotFilesOfTheSlotFolder) {
    const std::string path = slot("vantrel003.csf", 5);
    vantrel::test::TempDir elsewhere;
    write_file(elsewhere.file("vantrel001.csf"), text_bytes("keep"));
    write_file(Snapshot::csf_directory + "notes.csf", text_bytes("keep"));
    // A link inside the slot folder, named like a slot, that points at the outside file.
    fs::create_symlink(elsewhere.file("vantrel001.csf"), Snapshot::csf_directory + "vantrel002.csf");

    // These are refused in turn: an absolute path outside, a path climbing out with ../ to the
    // same file, a non-slot name, the linked slot name and a system file.
    for (const std::string& refused :
         {elsewhere.file("vantrel001.csf"), Snapshot::csf_directory + "../" + fs::path(elsewhere.path()).filename().string() +
                                                "/vantrel001.csf",
          std::string("notes.csf"), std::string("vantrel002.csf"), std::string("/etc/passwd")}) {
        EXPECT_FALSE(Snapshot::delete_snapshot(refused)) << refused;
    }
    // The file behind the link survives too, since it is the same outside file.
    EXPECT_TRUE(exists(elsewhere.file("vantrel001.csf")));
    EXPECT_TRUE(exists(Snapshot::csf_directory + "notes.csf"));

    // Deleting the real slot removes its preview as well; a second delete fails because the file
    // is gone.
    EXPECT_TRUE(Snapshot::delete_snapshot("vantrel003.csf"));
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(make_preview_path_for_snapshot(path)));
    EXPECT_FALSE(Snapshot::delete_snapshot("vantrel003.csf"));
}

TEST_F(SnapshotSlots, AFailedLoadPutsTheMachineBackExactly) {
    auto m = make();
    m->memory->ram()[0x3000] = 0x42;
    const Bytes before = save(*m);

    // Refused at the version, from the file's header: nothing was touched.
    const std::string bad_version = slots_.file("v9.csf");
    // The magic, version 9 as a 32-bit little-endian number and 20 zero bytes. The error names the
    // file by its base name only.
    write_file(bad_version, text_bytes("VANTREL1") + Bytes{9, 0, 0, 0} + Bytes(20, 0));
    EXPECT_FALSE(Snapshot::load(m.get(), bad_version, false));
    EXPECT_EQ(Snapshot::last_error(), "v9.csf: unsupported snapshot version");
    EXPECT_FALSE(Snapshot::last_error_requires_confirmation());

    // Refused late, after the fixed block of another machine was read.
    auto other = make();
    other->memory->ram()[0x3000] = 0x99;
    // Another machine's fixed block, with 0x99 where m has 0x42, followed by a MED0 chunk whose
    // datasette entry names gone.tap, a file that does not exist.
    Bytes late = save(*other);
    late.resize(kChunksOffset);
    late = late + chunk("MED0", Bytes{1, 0, 0} + str("") + Bytes{0, 0, 0, 0, 1} + str("gone.tap") + Bytes(4, 0) +
                                    Bytes{0} + str("") + Bytes{0, 0}) + chunk("END0", {});
    const std::string late_file = slots_.file("late.csf");
    write_file(late_file, late);
    EXPECT_FALSE(Snapshot::load(m.get(), late_file, false));
    EXPECT_EQ(Snapshot::last_error(), "missing required media:\n- datasette tape: gone.tap");
    // The byte that the other machine's block brought in is undone, and the whole state saves as
    // it did before.
    EXPECT_EQ(m->memory->ram()[0x3000], 0x42);
    EXPECT_EQ(save(*m), before);

    // A missing file is reported by the name as given.
    EXPECT_FALSE(Snapshot::load(m.get(), "no-such.csf", false));
    EXPECT_EQ(Snapshot::last_error(), "cannot open snapshot file: no-such.csf");

    // No file, a file larger than any state, and one of another kind are
    // refused from their type, size and first bytes, before a byte more is read.
    vantrel::test::make_fifo(slots_.file("pipe.csf"));
    // At 2147483648 bytes, this sparse file is over the 268435456-byte (256 MiB) bound that the
    // message states.
    vantrel::test::make_sparse(slots_.file("huge.csf"), vantrel::test::kTwoGigabytes);
    write_file(slots_.file("text.csf"), text_bytes("not a state, but a long enough text"));
    // 200 MB shaped like a state: the magic and version 5, then nothing; and
    // a real fixed block followed by an empty chunk and nothing. Refused at
    // the first chunk header, before the rest is read.
    write_file(slots_.file("zeros.csf"), text_bytes("VANTREL1") + Bytes{5, 0, 0, 0});
    // 200u << 20 is 209715200 bytes.
    fs::resize_file(slots_.file("zeros.csf"), 200u << 20);
    Bytes shaped = save(*other);
    shaped.resize(kChunksOffset);
    // The real fixed block followed by a chunk tagged XYZ0 whose four length bytes are all zero.
    write_file(slots_.file("empty-chunk.csf"), shaped + text_bytes("XYZ0") + Bytes(4, 0));
    fs::resize_file(slots_.file("empty-chunk.csf"), 200u << 20);
    const std::pair<const char*, const char*> refusals[] = {
        {"pipe.csf", "pipe.csf: not a regular file (a pipe, device or socket)"},
        {"huge.csf", "huge.csf: 2147483648 bytes is larger than any saved state (at most 268435456 bytes)"},
        {"text.csf", "text.csf: unknown snapshot format"},
        {"zeros.csf", "zeros.csf: corrupt snapshot chunk header"},
        {"empty-chunk.csf", "empty-chunk.csf: snapshot chunk XYZ0 is empty"},
    };
    for (const auto& [name, error] : refusals) {
        EXPECT_FALSE(Snapshot::load(m.get(), slots_.file(name), false));
        EXPECT_EQ(Snapshot::last_error(), error);
    }
    // None of the refusals changed the machine.
    EXPECT_EQ(save(*m), before);
}

TEST_F(SnapshotSlots, TheRomQuestionThenSuccessWithFallback) {
    auto other = make();
    Bytes state = save(*other);
    // Skips the eight-byte header of the first chunk, which this offset takes to be CFG0.
    const size_t cfg = kChunksOffset + 8;
    // CFG0 version 3: the ROM profile byte follows 2 + 3 + 4 + 2 + 2 bytes.
    state[cfg + 13] = uint8_t(rom_profiles::StockKernal);
    const std::string file = slots_.file("stock.csf");
    write_file(file, state);

    auto m = make();
    const Bytes before = save(*m);
    // Without permission to fall back, the load stops to ask, and the machine keeps its state.
    EXPECT_FALSE(Snapshot::load(m.get(), file, false));
    EXPECT_TRUE(Snapshot::last_error_requires_confirmation());
    EXPECT_EQ(Snapshot::last_error(),
              "Snapshot requires unavailable ROMs:\n- C64 ROM profile stock\n\nLoad anyway with the current ROMs?");
    EXPECT_EQ(save(*m), before);
    // When allowed to fall back, the load succeeds, clears the error and keeps the soft KERNAL
    // profile that is in use.
    EXPECT_TRUE(Snapshot::load(m.get(), file, true));
    EXPECT_EQ(Snapshot::last_error(), "");
    EXPECT_EQ(m->rom_profile, rom_profiles::SoftKernal);
}

TEST_F(SnapshotSlots, SavingWritesTheStateAndThePreviewBesideIt) {
    auto m = make();
    ASSERT_TRUE(Snapshot::save(m.get(), "vantrel000.csf", &kPng));
    const std::string path = Snapshot::csf_directory + "vantrel000.csf";
    // The preview is stored inside the state as PNG0 and also as its own file beside it.
    EXPECT_EQ(chunk_payload(read_file(path), "PNG0"), kPng);
    EXPECT_EQ(read_file(Snapshot::csf_directory + "vantrel000.png"), kPng);

    // A failed save leaves the old file and no temporary file behind.
    m->vic.reset();
    // Without a VIC-II the save fails.
    EXPECT_FALSE(Snapshot::save(m.get(), "vantrel000.csf", nullptr));
    EXPECT_FALSE(read_file(path).empty());
    // Two entries remain, the earlier state and its preview, and no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(Snapshot::csf_directory), fs::directory_iterator()), 2);

    // The buffer is prefilled so that a failed save can be seen to empty it.
    Bytes out = {1};
    EXPECT_FALSE(Snapshot::save_to_memory(nullptr, out));
    EXPECT_TRUE(out.empty());
    std::string error;
    EXPECT_FALSE(Snapshot::load_from_memory(m.get(), {}, &error, false));
    EXPECT_EQ(error, "invalid machine or empty buffer");
}

namespace {

// Bytes this process has read from files so far, as the kernel counts them
// (every read and pread); nothing when the system does not tell.
std::optional<uint64_t> bytes_read_so_far() {
    // These are Linux's per-process I/O counters. Where the file is missing or has no rchar line,
    // the result is empty, and callers then skip the byte check.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // rchar counts the bytes returned by read-like system calls, whether or not they came from the
    // disk.
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

}  // namespace

// Files shaped like states and 200 MB long are refused from their headers:
// the own format by its version, its processor byte and the size a version
// 1 to 3 state has; a VICE snapshot by its module table; a Frodo snapshot by
// its size. Nothing of their bodies is read. A real state with 200 MB after
// it is read up to its END0 and no further.
TEST_F(SnapshotSlots, StateShapedFilesAreJudgedByTheirHeadersAlone) {
    // 200 << 20 is 209715200 bytes, the length every file below is given.
    constexpr uint64_t kBody = 200ull << 20;
    const Bytes own = text_bytes("VANTREL1");
    // The VICE header is 19 + 2 + 3 + 13 + 13 + 8 = 58 bytes, which is why a file of zeros after
    // it fails at byte 58.
    const Bytes vice_head = text_bytes("VICE Snapshot File\x1A") + Bytes{2, 0} + text_bytes("C64") + Bytes(13, 0) +
                            text_bytes("VICE Version\x1A") + Bytes(8, 0);
    const Bytes vice_cpu = text_bytes("MAINCPU") + Bytes(9, 0) + Bytes{1, 1, 37, 0, 0, 0} + Bytes(15, 0);
    // After the 58-byte header and the 37-byte MAINCPU module, 209715200 − 95 = 209715105 bytes
    // are left, far fewer than the 536870912 that C64MEM declares.
    const Bytes vice_huge = text_bytes("C64MEM") + Bytes(10, 0) + Bytes{0, 0, 0, 0, 0, 0x20};
    // A version-1 state is exactly 12 + 7 + 65536 = 65555 bytes, so a 200 MB one is refused by its
    // size alone. Version 3 fails on its VIC state, versions 0 and 6 on the version, and version 5
    // on its processor byte of 7.
    const struct {
        const char* name;
        Bytes head;
        std::string error;
    } cases[] = {
        {"v0.csf", own + Bytes{0, 0, 0, 0}, "unsupported snapshot version"},
        {"v6.csf", own + Bytes{6, 0, 0, 0}, "unsupported snapshot version"},
        {"v5-cpu7.csf", own + Bytes{5, 0, 0, 0, 7}, "unsupported snapshot CPU backend"},
        {"v1.csf", own + Bytes{1, 0, 0, 0}, "a version-1 snapshot is 65555 bytes, this file has 209715200"},
        {"v3.csf", own + Bytes{3, 0, 0, 0}, "unsupported legacy VIC snapshot state"},
        {"zeros.vsf", vice_head, "corrupt VSF snapshot module header at byte 58"},
        {"huge-module.vsf", vice_head + vice_cpu + vice_huge,
         "VSF snapshot module C64MEM is 536870912 bytes, the file has 209715105 left"},
        {"frodo.csf", text_bytes("FrodoSnapshot4\x01") + Bytes{0}, "a Frodo snapshot is 69286 bytes, this file has 209715200"},
    };
    auto m = make();
    const Bytes before = save(*m);
    for (const auto& c : cases) {
        const std::string path = slots_.file(c.name);
        // Each file is 200 MB long, with only its head written.
        vantrel::test::make_sparse(path, kBody, c.head);
        const std::optional<uint64_t> read_before = bytes_read_so_far();
        EXPECT_FALSE(Snapshot::load(m.get(), path, false)) << c.name;
        EXPECT_EQ(Snapshot::last_error(), std::string(c.name) + ": " + c.error);
        // This check runs only where the kernel's count is available: a refused load must read
        // less than 64 KiB.
        if (const std::optional<uint64_t> read_after = bytes_read_so_far(); read_before && read_after) {
            EXPECT_LT(*read_after - *read_before, 64u << 10) << c.name << ": read beyond its headers";
        }
        // Preset to 1, so that the refusal has to visibly set it to 0.
        uint64_t state_bytes = 1;
        EXPECT_EQ(Snapshot::file_refusal(path, &state_bytes), c.error);
        EXPECT_EQ(state_bytes, 0u);
    }
    // No refused file changed the machine.
    EXPECT_EQ(save(*m), before);

    // The exact sizes of the older versions are read as states.
    const std::string v1 = slots_.file("v1-exact.csf");
    write_file(v1, own + Bytes{1, 0, 0, 0} + Bytes(7 + 65536, 0));
    uint64_t state_bytes = 0;
    // The exact version-1 size is accepted and reported as the state's length.
    EXPECT_EQ(Snapshot::file_refusal(v1, &state_bytes), "");
    EXPECT_EQ(state_bytes, 12u + 7 + 65536);

    const Bytes state = save(*make());
    const std::string trailing = slots_.file("trailing.csf");
    write_file(trailing, state);
    // A real state padded with zeros to 200 MB. Its length is found from its own END0, not from
    // the size of the file.
    fs::resize_file(trailing, kBody);
    EXPECT_EQ(Snapshot::file_refusal(trailing, &state_bytes), "");
    EXPECT_EQ(state_bytes, state.size());
    const std::optional<uint64_t> read_before = bytes_read_so_far();
    EXPECT_TRUE(Snapshot::load(m.get(), trailing, false)) << Snapshot::last_error();
    if (const std::optional<uint64_t> read_after = bytes_read_so_far(); read_before && read_after) {
        // The load may read the state and at most 64 KiB more.
        EXPECT_LT(*read_after - *read_before, state.size() + (64u << 10));
    }
}
