// What the tapecart stores: TCRT image files read and written back, and the
// host folder that plays its SD card, reached through commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/drive/tapecart.h"
#include "machine/machine_fixture.h"
#include "support/data_folder_scope.h"
#include "support/file_size_limit.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vantrel::test::read_file;
using vantrel::test::TcrtHeader;
using vantrel::test::tcrt_image;
using vantrel::test::TempDir;
using vantrel::test::write_file;

// Feeds a command and its parameters bit by bit, as the port would; the
// replies queued for the slow channel.
std::vector<uint8_t> command(Tapecart& t, const std::vector<uint8_t>& bytes) {
    if (t.mode != Tapecart::kModeCommand) t.enter_command_mode();
    for (const uint8_t byte : bytes) {
        for (int i = 7; i >= 0; --i) t.handle_received_bit((byte >> i) & 1);
    }
    return std::vector<uint8_t>(t.reply_queue.begin(), t.reply_queue.end());
}

// A 16-byte name parameter, padded with zeros.
std::vector<uint8_t> named(uint8_t code, const std::string& name) {
    std::vector<uint8_t> out = {code};
    out.insert(out.end(), name.begin(), name.end());
    out.resize(17, 0x00);
    return out;
}

class TapecartImage : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.file(name);
        write_file(path, bytes);
        return path;
    }
    bool load(const std::string& path, std::string* error = nullptr) { return tapecart.load_tcrt(path, error); }

    TempDir dir;
    Tapecart tapecart;
};

TEST_F(TapecartImage, ReadsTheHeaderTheLoaderAndTheFlash) {
    TcrtHeader h;
    h.data_offset = 0x1234;
    h.data_length = 0x0102;
    h.call_address = 0xC000;
    h.flash_size = 4;
    std::vector<uint8_t> image = tcrt_image(h, {});
    ASSERT_EQ(image.size(), 216u);
    // Name bytes: $A0 reads as a space, trailing spaces go, $00 ends it.
    const uint8_t name[16] = {'M', 'Y', 0xA0, 'G', 'A', 'M', 'E', ' ', ' ', 0, 'X'};
    std::copy(std::begin(name), std::end(name), image.begin() + 24);
    ASSERT_TRUE(load(write("short.tcrt", image)));
    EXPECT_EQ(tapecart.flash, std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(tapecart.name, "MY GAME");
    EXPECT_EQ(tapecart.load_offset, 0x1234);
    EXPECT_EQ(tapecart.load_length, 0x0102);
    EXPECT_EQ(tapecart.call_address, 0xC000);
    EXPECT_TRUE(tapecart.present && tapecart.from_file && tapecart.fast_load_pending);
    EXPECT_EQ(tapecart.mode, Tapecart::kModeStreaming);
    EXPECT_TRUE(std::equal(tapecart.loader.begin(), tapecart.loader.end(), Tapecart::kDefaultLoader.begin()));

    // The file's own loader; contents shorter than the flash size.
    h.loader.assign(171, 0xEA);
    h.flash_size = 8;
    ASSERT_TRUE(load(write("own.tcrt", tcrt_image(h, {1, 2, 3}))));
    EXPECT_EQ(tapecart.loader, std::vector<uint8_t>(171, 0xEA));
    EXPECT_EQ(tapecart.flash, (std::vector<uint8_t>{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(TapecartImage, ARefusedFileChangesNothing) {
    TcrtHeader h;
    h.name = "KEPT";
    h.data_offset = 2;
    const std::string good = write("good.tcrt", tcrt_image(h, {9, 8, 7, 6}));
    ASSERT_TRUE(load(good));
    tapecart.flash[0] = 0x55;  // changed by the machine
    tapecart.flash_changed = true;

    const std::vector<uint8_t> valid = tcrt_image({}, {1, 2});
    auto with = [&valid](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> v = valid;
        std::copy(bytes.begin(), bytes.end(), v.begin() + std::ptrdiff_t(at));
        return v;
    };
    struct Case {
        std::string path;
        const char* error;
    };
    fs::create_directory(dir.file("folder.tcrt"));
    const Case cases[] = {
        {dir.file("missing.tcrt"), "failed to open tcrt"},
        {dir.file("folder.tcrt"), "failed to open tcrt"},
        {write("small.tcrt", std::vector<uint8_t>(valid.begin(), valid.begin() + 215)), "tcrt file too small"},
        {write("signature.tcrt", with(13, {'\n'})), "invalid tcrt signature"},
        {write("version.tcrt", with(16, {2, 0})), "unsupported tcrt version"},
        {write("missing_size.tcrt", with(212, {0, 0, 0, 0})), "tcrt flash size missing"},
        {write("huge.tcrt", with(212, {0, 0, 0, 1})), "tcrt flash size too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(load(c.path, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(tapecart.flash, (std::vector<uint8_t>{0x55, 8, 7, 6}));
        EXPECT_EQ(tapecart.name, "KEPT");
        EXPECT_EQ(tapecart.load_offset, 2);
        EXPECT_EQ(tapecart.image_path, good);
        EXPECT_TRUE(tapecart.flash_changed);
    }
    EXPECT_FALSE(load(dir.file("missing.tcrt")));  // no text wanted
}

TEST_F(TapecartImage, SavingTrimsErasedBytesAndReadsBackTheSame) {
    TcrtHeader h;
    h.name = "SAVE ME";
    h.data_offset = 1;
    h.data_length = 5;
    h.call_address = 0x1000;
    h.loader.assign(171, 0x60);
    const std::string path = write("save.tcrt", tcrt_image(h, {1, 0xFF, 3, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(load(path));
    command(tapecart, {0x12, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02});  // flash[1] = 2
    ASSERT_TRUE(tapecart.flash_changed);

    std::string error;
    ASSERT_TRUE(tapecart.save_tcrt(&error)) << error;
    EXPECT_FALSE(tapecart.flash_changed);
    const std::vector<uint8_t> file = read_file(path);
    ASSERT_EQ(file.size(), 216u + 3);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 212, file.end()), (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(file[40], 0x01);
    EXPECT_EQ(std::string(file.begin() + 24, file.begin() + 40), "SAVE ME         ");

    Tapecart again;
    ASSERT_TRUE(again.load_tcrt(path, &error)) << error;
    EXPECT_EQ(again.flash, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(again.loader, tapecart.loader);
    EXPECT_EQ(again.name, "SAVE ME");
    EXPECT_EQ(again.load_offset, 1);
    EXPECT_EQ(again.load_length, 5);
    EXPECT_EQ(again.call_address, 0x1000);

    // A loader equal to the built-in one is saved as no loader of its own.
    tapecart.loader.assign(Tapecart::kDefaultLoader.begin(), Tapecart::kDefaultLoader.end());
    ASSERT_TRUE(tapecart.save_tcrt(&error)) << error;
    EXPECT_EQ(read_file(path)[40], 0x00);

    // An erased flash keeps one byte: a size of 0 would not read back.
    std::fill(tapecart.flash.begin(), tapecart.flash.end(), 0xFF);
    ASSERT_TRUE(tapecart.save_tcrt(&error)) << error;
    ASSERT_TRUE(again.load_tcrt(path, &error)) << error;
    EXPECT_EQ(again.flash, std::vector<uint8_t>{0xFF});
}

TEST_F(TapecartImage, SavingFailuresKeepTheOldFile) {
    std::string error;
    EXPECT_FALSE(tapecart.save_tcrt(&error));
    EXPECT_EQ(error, "no TCRT path stored");
    tapecart.image_path = dir.file("x.tcrt");
    EXPECT_FALSE(tapecart.save_tcrt(&error));
    EXPECT_EQ(error, "no image loaded");

    ASSERT_TRUE(load(write("a.tcrt", tcrt_image({}, {1, 2}))));
    tapecart.image_path = dir.file("gone/a.tcrt");
    EXPECT_FALSE(tapecart.save_tcrt(&error));
    EXPECT_EQ(error, "failed to open file for writing");
    // A folder where the file was is refused before anything is written.
    fs::create_directories(dir.file("taken.tcrt/inside"));
    tapecart.image_path = dir.file("taken.tcrt");
    tapecart.flash_changed = true;
    EXPECT_FALSE(tapecart.save_tcrt(&error));
    EXPECT_EQ(error, "failed to open file for writing");
    EXPECT_TRUE(fs::is_directory(dir.file("taken.tcrt/inside")));
    EXPECT_TRUE(tapecart.flash_changed);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // a.tcrt; no temporary file left behind
}

class TapecartMachine : public machine_test::MachineTest {};

TEST_F(TapecartMachine, TheMachineSavesAChangedImageWhenItGoes) {
    TempDir files;
    const std::string changed = files.file("changed.tcrt");
    const std::string unchanged = files.file("unchanged.tcrt");
    write_file(changed, tcrt_image({}, {1, 2, 3}));
    write_file(unchanged, tcrt_image({}, {1, 2, 3}));
    for (const std::string& path : {changed, unchanged}) {
        auto m = make();
        ASSERT_TRUE(m->tapecart->load_tcrt(path, nullptr));
        if (path == changed) command(*m->tapecart, {0x15, 0x02, 0x00, 0x00});  // erases byte 2 on
    }
    EXPECT_EQ(read_file(changed).size(), 216u + 2);
    EXPECT_EQ(read_file(unchanged), tcrt_image({}, {1, 2, 3}));
}

// ---------------------------------------------------------------------------
// SD folder

class TapecartSd : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() + "/sd";
        fs::create_directories(root);
        tapecart.set_sd_root(root);
        ASSERT_EQ(tapecart.sd_root, root + "/");
    }
    void file(const std::string& name, size_t size, uint8_t fill = 0x42) {
        write_file(root + "/" + name, std::vector<uint8_t>(size, fill));
    }
    std::vector<uint8_t> listing(uint16_t count = 0) {
        command(tapecart, {0x81, uint8_t(count), uint8_t(count >> 8)});
        return tapecart.sender_queue;
    }
    uint8_t cd(const std::string& name) { return command(tapecart, named(0x80, name)).at(0); }
    uint8_t select(const std::string& name) { return command(tapecart, named(0x82, name)).at(0); }

    static std::vector<uint8_t> entry(uint8_t type, uint32_t size, const std::string& name) {
        std::vector<uint8_t> e = {type, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)};
        e.insert(e.end(), name.begin(), name.end());
        e.resize(20, 0x20);
        return e;
    }

    TempDir dir;
    std::string root;
    Tapecart tapecart;
};

TEST_F(TapecartSd, ListsFoldersThenFilesIn20ByteEntries) {
    EXPECT_EQ(listing(), std::vector<uint8_t>(20, 0x00));
    EXPECT_EQ(listing(10), std::vector<uint8_t>(10, 0x00));

    fs::create_directory(root + "/games");
    fs::create_directory(root + "/Demos.old");
    fs::create_directory(root + "/.cache");
    file("b.prg", 3);
    file("A.PRG", 5);
    file("x.p00", 30);
    file("tune.sid", 7);
    file("Image.TCRT", 300);
    file("a name longer than sixteen.prg", 1);
    file("picture.koa", 10);
    file(".hidden.prg", 10);
    file("noext", 10);

    std::vector<uint8_t> want;
    // Names in byte order: capitals first.
    for (const auto& e : {entry(1, 0, "DEMOS.OLD"), entry(1, 0, "GAMES"), entry(2, 5, "A"), entry(3, 300, "IMAGE"),
                          entry(2, 1, "A NAME LONGER TH"), entry(2, 3, "B"), entry(4, 7, "TUNE"),
                          entry(2, 30, "X")})
        want.insert(want.end(), e.begin(), e.end());
    want.insert(want.end(), 20, 0x00);
    EXPECT_EQ(listing(), want);
    EXPECT_TRUE(tapecart.sending);
    EXPECT_EQ(listing(10), std::vector<uint8_t>(want.begin(), want.begin() + 10));
    std::vector<uint8_t> padded = want;
    padded.resize(want.size() + 5, 0x00);
    EXPECT_EQ(listing(uint16_t(padded.size())), padded);

    // No SD root: nothing at all.
    Tapecart none;
    command(none, {0x81, 10, 0});
    EXPECT_TRUE(none.sender_queue.empty());
    EXPECT_FALSE(none.sending);
    EXPECT_EQ(command(none, named(0x80, "GAMES")), std::vector<uint8_t>{0xFF});
}

TEST_F(TapecartSd, ChangesFolders) {
    fs::create_directories(root + "/my games/inner");
    fs::create_directory(root + "/Tools");
    file("my games/inner/deep.prg", 4);

    EXPECT_EQ(cd(".."), 0x00);  // at the root it stays there
    EXPECT_EQ(tapecart.sd_folder, root + "/");
    EXPECT_EQ(cd("MY\xA0GAMES"), 0x00);  // $A0 is a space; letters match in any case
    EXPECT_EQ(tapecart.sd_folder, root + "/my games/");
    EXPECT_EQ(cd("inner"), 0x00);
    EXPECT_EQ(listing(), ([] {
                  std::vector<uint8_t> v = entry(2, 4, "DEEP");
                  v.resize(40, 0x00);
                  return v;
              }()));
    EXPECT_EQ(cd(".."), 0x00);
    EXPECT_EQ(tapecart.sd_folder, root + "/my games/");
    EXPECT_EQ(cd("nothing"), 0xFF);
    EXPECT_EQ(tapecart.sd_folder, root + "/my games/");
    EXPECT_EQ(cd("/"), 0x00);
    EXPECT_EQ(tapecart.sd_folder, root + "/");
    EXPECT_EQ(cd("TOOLS"), 0x00);
    EXPECT_EQ(cd(""), 0xFF);
}

TEST_F(TapecartSd, NamesFromTheMachineStayInsideTheRoot) {
    TempDir outside;
    write_file(outside.file("secret.prg"), {0x01, 0x08, 0xAA});
    fs::create_directory(outside.file("folder"));
    fs::create_directories(root + "/A");
    ASSERT_EQ(::symlink(outside.path().c_str(), (root + "/out").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("secret.prg").c_str(), (root + "/leak.prg").c_str()), 0);
    file("inside.prg", 4);
    EXPECT_EQ(cd("/"), 0x00);

    for (const std::string name : {"/etc", "/tmp", "A/../../B", "../sd", "A/..", "out", "OUT", "out/folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(cd(name), 0xFF);
        EXPECT_EQ(tapecart.sd_folder, root + "/");
    }
    EXPECT_EQ(select("leak"), 0xFF);
    EXPECT_EQ(select("../inside"), 0xFF);
    EXPECT_TRUE(tapecart.sd_file_data.empty());
    // Neither link shows in the listing.
    std::vector<uint8_t> want = entry(1, 0, "A");
    const std::vector<uint8_t> file_entry = entry(2, 4, "INSIDE");
    want.insert(want.end(), file_entry.begin(), file_entry.end());
    want.insert(want.end(), 20, 0x00);
    EXPECT_EQ(listing(), want);
    // ".." from a folder inside never climbs above the root.
    EXPECT_EQ(cd("A"), 0x00);
    EXPECT_EQ(cd(".."), 0x00);
    EXPECT_EQ(cd(".."), 0x00);
    EXPECT_EQ(tapecart.sd_folder, root + "/");
}

TEST_F(TapecartSd, SelectsProgramsAndImages) {
    write_file(root + "/GAME.PRG", {0x00, 0xC0, 1, 2, 3});
    std::vector<uint8_t> p00 = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
    p00.resize(26, 0);
    p00.insert(p00.end(), {0x01, 0x08, 9, 9});
    write_file(root + "/basic.p00", p00);
    p00[0] = 'X';
    write_file(root + "/broken.p00", p00);
    file("huge.prg", 65563);
    file("just.prg", 65562);
    file("tune.sid", 100);
    TcrtHeader h;
    h.data_length = 4;
    write_file(root + "/other.tcrt", tcrt_image(h, {0x00, 0x10, 0xEA, 0x60}));

    EXPECT_EQ(select("game"), 0x00);
    EXPECT_EQ(tapecart.sd_file_path, root + "/GAME.PRG");
    EXPECT_EQ(tapecart.sd_file_data, (std::vector<uint8_t>{0x00, 0xC0, 1, 2, 3}));
    EXPECT_TRUE(tapecart.sd_file_in_use && tapecart.fast_load_pending);
    EXPECT_EQ(tapecart.name, "GAME");
    EXPECT_EQ(tapecart.load_length, 5);
    // The fast load now sends the selected program.
    tapecart.mode = Tapecart::kModeFastLoad;
    tapecart.start_fast_load_stream();
    EXPECT_EQ(tapecart.sender_queue, (std::vector<uint8_t>{0x00, 0xC0, 0x03, 0xC0, 0x00, 0xC0, 1, 2, 3}));

    EXPECT_EQ(select("BASIC"), 0x00);
    EXPECT_EQ(tapecart.sd_file_data, (std::vector<uint8_t>{0x01, 0x08, 9, 9}));
    EXPECT_EQ(select("broken"), 0xFF);
    EXPECT_EQ(select("huge"), 0xFF);
    EXPECT_EQ(select("just"), 0x00);
    EXPECT_EQ(tapecart.load_length, 0xFFFF);
    EXPECT_EQ(select("tune"), 0xFF);
    EXPECT_EQ(select("missing"), 0xFF);

    // An image replaces the tapecart's own and returns it to the tape.
    EXPECT_EQ(select("other"), 0x00);
    EXPECT_EQ(tapecart.flash, (std::vector<uint8_t>{0x00, 0x10, 0xEA, 0x60}));
    EXPECT_EQ(tapecart.name, "other");
    EXPECT_EQ(tapecart.image_path, root + "/other.tcrt");
    EXPECT_FALSE(tapecart.sd_file_in_use);
    EXPECT_EQ(tapecart.mode, Tapecart::kModeStreaming);
}

TEST(TapecartCommands, ANewCommandDiscardsAnUnreadReply) {
    Tapecart tapecart;
    EXPECT_EQ(command(tapecart, {0x01}).size(), 24u);
    EXPECT_EQ(command(tapecart, {0x03}), std::vector<uint8_t>(4, 0x00));
}

}  // namespace

// A whole new file kept for a tapecart image may go in only at a size an
// image can have: a header and 1 byte to 16 MiB of flash.
TEST(TapecartImageCopies, AKeptCopyMayHaveOnlyAnImagesSizes) {
    const struct {
        uint64_t size;
        const char* refusal;
    } cases[] = {
        {Tapecart::kHeaderSize + 1, ""},
        {Tapecart::kMaxFileBytes, ""},
        {Tapecart::kHeaderSize, "216 bytes is no tapecart image size"},
        {0, "0 bytes is no tapecart image size"},
        {Tapecart::kMaxFileBytes + 1, "16777432 bytes is larger than any tapecart image (at most 16777431 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(Tapecart::copy_size_refusal("game.tcrt", c.size), c.refusal);
    }
}

// A flash the file does not take (here a full disk) is kept to be said with
// the system's cause; its changes stay due, come back with the same image
// put in again, and reach the file at the next write-back once there is room.
TEST_F(TapecartImage, ChangesAFailedWriteBackDidNotStoreReachTheFileLater) {
    const std::string path = write("keep.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
    const std::vector<uint8_t> before = read_file(path);
    ASSERT_TRUE(load(path));
    command(tapecart, {0x12, 0x01, 0x00, 0x00, 0x01, 0x00, 0x22});  // flash[1] = $22
    {
        vantrel::test::FileSizeLimit limit(4096);
        tapecart.write_back_changes();
    }
    EXPECT_EQ(tapecart.take_write_back_failures(),
              std::vector<WriteBackFailure>({{"tapecart", path, std::strerror(EFBIG)}}));
    EXPECT_EQ(read_file(path), before);
    EXPECT_TRUE(tapecart.flash_changed);

    ASSERT_TRUE(load(path));
    EXPECT_EQ(tapecart.flash[1], 0x22) << "back with its changes";
    tapecart.write_back_changes();
    EXPECT_TRUE(tapecart.take_write_back_failures().empty());
    Tapecart again;
    ASSERT_TRUE(again.load_tcrt(path, nullptr));
    EXPECT_EQ(again.flash[1], 0x22);
    EXPECT_EQ(again.flash[2], 0x11);
}

// What is said of failed write-backs is what stands when they are taken:
// once a later write-back got the flash in, of the image in or of one taken
// out for another, its failure is not said.
TEST_F(TapecartImage, AFailureALaterWriteBackMadeGoodIsNotSaid) {
    const std::string other = write("other.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x55)));
    for (const bool taken_out : {false, true}) {
        SCOPED_TRACE(taken_out ? "taken out" : "in");
        const std::string path =
            write(taken_out ? "out.tcrt" : "in.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
        ASSERT_TRUE(load(path));
        command(tapecart, {0x12, 0x01, 0x00, 0x00, 0x01, 0x00, 0x22});  // flash[1] = $22
        {
            vantrel::test::FileSizeLimit full(4096);
            if (taken_out) {
                ASSERT_TRUE(load(other));
            } else {
                tapecart.write_back_changes();
            }
        }
        tapecart.write_back_changes();  // room again
        EXPECT_TRUE(tapecart.take_write_back_failures().empty());
        Tapecart again;
        ASSERT_TRUE(again.load_tcrt(path, nullptr));
        EXPECT_EQ(again.flash[1], 0x22);
    }
}

// Flash written back never goes over a file that another program replaced
// since it was read: it becomes a file of its own beside it, said with
// where, and the tapecart goes on with that file.
TEST_F(TapecartImage, ChangesNeverGoOverAFileReplacedSince) {
    const std::string path = write("game.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
    ASSERT_TRUE(load(path));
    command(tapecart, {0x12, 0x01, 0x00, 0x00, 0x01, 0x00, 0x22});  // flash[1] = $22
    const std::vector<uint8_t> newer = tcrt_image({}, std::vector<uint8_t>(8192, 0x77));
    write_file(path + ".x", newer);
    fs::rename(path + ".x", path);

    tapecart.write_back_changes();
    const std::string kept = dir.file("game (kept changes).tcrt");
    EXPECT_EQ(tapecart.take_write_back_failures(),
              std::vector<WriteBackFailure>({{"tapecart", path, "another file now stands at its name", kept}}));
    EXPECT_EQ(read_file(path), newer);
    EXPECT_EQ(tapecart.image_path, kept);
    Tapecart copy;
    ASSERT_TRUE(copy.load_tcrt(kept, nullptr));
    EXPECT_EQ(copy.flash[1], 0x22);

    command(tapecart, {0x12, 0x02, 0x00, 0x00, 0x01, 0x00, 0x33});  // flash[2] = $33
    tapecart.write_back_changes();
    EXPECT_TRUE(tapecart.take_write_back_failures().empty());
    ASSERT_TRUE(copy.load_tcrt(kept, nullptr));
    EXPECT_EQ(copy.flash[2], 0x33);
    EXPECT_EQ(read_file(path), newer);
}

// An image taken out for another while its changes wait for the file is
// kept, not dropped: it comes back with them when its file goes in again,
// and the changes reach the file once there is room.
TEST_F(TapecartImage, AnImageTakenOutWithUnwrittenChangesIsKeptUntilItsFileTakesThem) {
    const std::string first = write("first.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
    const std::string second = write("second.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x55)));
    const std::vector<uint8_t> before = read_file(first);
    ASSERT_TRUE(load(first));
    command(tapecart, {0x12, 0x01, 0x00, 0x00, 0x01, 0x00, 0x22});  // flash[1] = $22
    {
        vantrel::test::FileSizeLimit full(4096);
        ASSERT_TRUE(load(second));
        EXPECT_EQ(tapecart.flash[1], 0x55);
        EXPECT_EQ(tapecart.take_write_back_failures(),
                  std::vector<WriteBackFailure>({{"tapecart", first, std::strerror(EFBIG)}}));
        ASSERT_TRUE(load(first));
        EXPECT_EQ(tapecart.flash[1], 0x22) << "back with its changes";
        ASSERT_TRUE(load(second));
    }
    EXPECT_EQ(read_file(first), before) << "the file stays whole";
    tapecart.take_write_back_failures();
    tapecart.write_back_changes();  // as at quit, with room
    EXPECT_TRUE(tapecart.take_write_back_failures().empty());
    Tapecart again;
    ASSERT_TRUE(again.load_tcrt(first, nullptr));
    EXPECT_EQ(again.flash[1], 0x22);
    EXPECT_TRUE(tapecart.unwritten_images.empty());
}

// An image held after its write-back failed, whose folder is renamed before
// the next write-back: its changes go to the data folder's Tapes/, said
// with where, and nothing of them is left held.
TEST_F(TapecartImage, AHeldImageWhoseFolderIsGoneKeepsItsChangesInTapes) {
    vantrel::test::DataFolderScope scope(dir.path());
    const std::string first = write("sub/first.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
    const std::string second = write("second.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x55)));
    ASSERT_TRUE(load(first));
    command(tapecart, {0x12, 0x01, 0x00, 0x00, 0x01, 0x00, 0x22});  // flash[1] = $22
    {
        vantrel::test::FileSizeLimit full(4096);
        ASSERT_TRUE(load(second));
    }
    tapecart.take_write_back_failures();
    fs::rename(dir.file("sub"), dir.file("moved"));

    tapecart.write_back_changes();
    const std::string kept = dir.file("Tapes/first (kept changes).tcrt");
    EXPECT_EQ(tapecart.take_write_back_failures(),
              std::vector<WriteBackFailure>({{"tapecart", first, "the file is gone", kept}}));
    EXPECT_TRUE(tapecart.unwritten_images.empty());
    Tapecart again;
    ASSERT_TRUE(again.load_tcrt(kept, nullptr));
    EXPECT_EQ(again.flash[1], 0x22);
}

// An image saved explicitly goes only over the file it came from, as it
// was read: a file another program wrote since, or put at the name, stays
// as it is, and the changes stay due.
TEST_F(TapecartImage, SavingGoesOnlyOverTheFileTheImageCameFrom) {
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "written into" : "replaced");
        const std::string path = write("game.tcrt", tcrt_image({}, std::vector<uint8_t>(8192, 0x11)));
        ASSERT_TRUE(load(path));
        tapecart.flash[1] = 0x22;
        tapecart.image_changed();
        const std::vector<uint8_t> newer = tcrt_image({}, std::vector<uint8_t>(8192, 0x77));
        write_file(in_place ? path : path + ".x", newer);
        if (!in_place) fs::rename(path + ".x", path);
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));

        std::string error, cause;
        EXPECT_FALSE(tapecart.save_tcrt(&error, &cause));
        EXPECT_EQ(error, "failed to open file for writing");
        EXPECT_EQ(cause, in_place ? "the file changed since it was read" : "another file now stands at its name");
        EXPECT_EQ(read_file(path), newer);
        EXPECT_TRUE(tapecart.flash_changed);
    }
}
