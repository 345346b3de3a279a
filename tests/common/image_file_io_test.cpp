#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <thread>

#include "core/common/image_file_io.h"
#include "core/common/image_file_io_detail.h"
#include "core/drive/d64_image.h"
#include "support/data_folder_scope.h"
#include "support/file_readers.h"
#include "support/file_size_limit.h"
#include "support/paths.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

using vantrel::test::TempDir;
using vantrel::test::write_file;
using image_file_io::ReadResult;

TEST(ImageFileRead, RangesAndRefusalsLeaveTheBufferAsItWas) {
    TempDir dir;
    const std::string file = dir.path() + "/image.bin";
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    write_file(file, bytes);
    const std::string fifo = dir.path() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::vector<uint8_t> out;
    ASSERT_EQ(image_file_io::read_at(file, 990, 100, out), ReadResult::Ok);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + 990, bytes.end()));
    ASSERT_EQ(image_file_io::read_at(file, 2000, 100, out), ReadResult::Ok);
    EXPECT_TRUE(out.empty());

    const std::vector<uint8_t> kept = {1, 2, 3};
    for (const std::string& path : {fifo, dir.path(), dir.path() + "/missing"}) {
        out = kept;
        EXPECT_EQ(image_file_io::read_up_to(path, 100, out), ReadResult::OpenFailed) << path;
        EXPECT_EQ(out, kept);
    }
}

// A reader that loads image after image into one emptied buffer must not
// allocate a new one each time.
TEST(ImageFileRead, AnEmptyBufferIsReusedForTheBytes) {
    TempDir dir;
    const std::string file = dir.path() + "/image.bin";
    write_file(file, std::vector<uint8_t>(4096, 0xA5));
    std::vector<uint8_t> out;
    out.reserve(8192);
    const uint8_t* buffer = out.data();
    ASSERT_EQ(image_file_io::read_whole(file, out), ReadResult::Ok);
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 0xA5));
}

namespace {

std::vector<uint8_t> written(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string reason;
    EXPECT_EQ(image_file_io::write_atomically(path, bytes, &reason), image_file_io::WriteResult::Ok) << reason;
    return vantrel::test::read_file(path);
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

// Stand-ins for device nodes, as any user can make them: a pipe, and links
// to a pipe and to a folder. None is written, replaced or removed.
TEST(ImageFileWrite, OnlyNothingOrARegularFileIsReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink("pipe", dir.file("to-pipe"));
    std::filesystem::create_symlink("folder", dir.file("to-folder"));
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"pipe", "not a regular file (a pipe, device or socket)"},
        {"to-pipe", "not a regular file (a pipe, device or socket)"},
        {"folder", "a folder, not a file"},
        {"to-folder", "a folder, not a file"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(image_file_io::output_refusal(dir.file(r.name)), r.reason);
        std::string reason;
        EXPECT_EQ(image_file_io::write_atomically(dir.file(r.name), std::vector<uint8_t>{1}, &reason),
                  image_file_io::WriteResult::OpenFailed);
        EXPECT_EQ(reason, r.reason);
        image_file_io::OutputFile out;
        EXPECT_FALSE(out.open(dir.file(r.name), &reason));
    }
    if (std::filesystem::exists("/dev/null")) {
        EXPECT_EQ(image_file_io::output_refusal("/dev/null"), "not a regular file (a pipe, device or socket)");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("to-pipe")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));

    // A link to a regular file writes that file and stays a link.
    write_file(dir.file("real"), {1, 2});
    std::filesystem::create_symlink("real", dir.file("to-real"));
    EXPECT_EQ(written(dir.file("to-real"), {3}), std::vector<uint8_t>{3});
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("to-real")));
    EXPECT_EQ(vantrel::test::read_file(dir.file("real")), std::vector<uint8_t>{3});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 6) << "no temporary left";
}

// A new file gets the mode any new file gets; a replaced one keeps its mode
// (and the temporary never had more than 0600); a hard-linked one is
// written in place, so every name sees the new bytes.
TEST(ImageFileWrite, AReplacedFileKeepsItsModeAndItsLinks) {
    TempDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(written(dir.file("new.bin"), {1}), std::vector<uint8_t>{1});
    EXPECT_EQ(stat_of(dir.file("new.bin")).st_mode & 07777, 0666 & ~mask);

    write_file(dir.file("kept.bin"), {1});
    ::chmod(dir.file("kept.bin").c_str(), 0640);
    EXPECT_EQ(written(dir.file("kept.bin"), {2}), std::vector<uint8_t>{2});
    EXPECT_EQ(stat_of(dir.file("kept.bin")).st_mode & 07777, 0640u);

    write_file(dir.file("linked.bin"), {1, 1, 1, 1});
    ::chmod(dir.file("linked.bin").c_str(), 0604);
    ASSERT_EQ(::link(dir.file("linked.bin").c_str(), dir.file("other-name.bin").c_str()), 0);
    const ino_t inode = stat_of(dir.file("linked.bin")).st_ino;
    EXPECT_EQ(written(dir.file("linked.bin"), {2, 2}), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(vantrel::test::read_file(dir.file("other-name.bin")), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(stat_of(dir.file("linked.bin")).st_ino, inode);
    EXPECT_EQ(stat_of(dir.file("linked.bin")).st_mode & 07777, 0604u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "no temporary left";
}

// Root writing back another user's file: owner, group and mode stay.
TEST(ImageFileWrite, AnotherUsersFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    TempDir dir;
    const std::string path = dir.file("theirs.d64");
    write_file(path, {1});
    ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    EXPECT_EQ(written(path, {2}), std::vector<uint8_t>{2});
    const struct stat st = stat_of(path);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// A process killed while it copied a whole new file in place left it as
// "NAME.new-PID-N": the next clean-up puts it into the file, then removes it.
TEST(ImageFileWrite, ACopyInPlaceCutShortIsFinishedByTheNextCleanUp) {
    TempDir dir;
    const std::string path = dir.file("game.d64");
    write_file(path, {9, 9, 9, 9, 9, 9});
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    write_file(path + ".new-" + std::to_string(dead) + "-4", {1, 2, 3});
    write_file(path + ".tmp-" + std::to_string(dead) + "-3", {7});
    EXPECT_EQ(image_file_io::remove_stale_temporaries(path), 2u);
    EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

namespace {

pid_t ended_process() {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    if (dead > 0) ::waitpid(dead, nullptr, 0);
    return dead;
}

}  // namespace

// A whole new file kept from a copy in place that was cut short holds what
// was due then; a write that gets into the file since makes it void, so no
// later clean-up undoes that write. Of several kept by runs that ended, only
// the newest is put in.
TEST(ImageFileWrite, AKeptCopyNeverUndoesALaterWrite) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string path = dir.file("game.d64");
    write_file(path, {9, 9, 9});
    ASSERT_EQ(::link(path.c_str(), dir.file("link.d64").c_str()), 0);  // written in place
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    write_file(path + ".new-" + std::to_string(::getpid()) + "-90", {1});  // this run's own failed copy
    write_file(path + ".new-" + std::to_string(dead) + "-91", {2});
    EXPECT_EQ(written(path, {3, 3, 3}), (std::vector<uint8_t>{3, 3, 3}));
    EXPECT_EQ(image_file_io::remove_stale_temporaries(path), 0u);
    EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{3, 3, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2) << "the file and its link alone";

    const std::string older = path + ".new-" + std::to_string(dead) + "-7";
    const std::string newer = path + ".new-" + std::to_string(dead) + "-3";
    write_file(older, {4});
    write_file(newer, {5});
    fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::seconds(5));
    EXPECT_EQ(image_file_io::remove_stale_temporaries(path), 2u);
    EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{5}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// A write-back goes over its file only while it is the file it noted,
// unchanged; after a write it notes the file as written. A file changed or
// replaced since is left as it is, and the changes can be kept as a new file
// beside it under a name that is free.
TEST(ImageFileWrite, AWriteBackGoesOnlyOverTheFileItRead) {
    namespace fs = std::filesystem;
    using image_file_io::WriteBackResult;
    TempDir dir;
    const std::string path = dir.file("game.d64");
    write_file(path, {1, 1});
    image_file_io::FileIdentity noted = image_file_io::identity_of(path);
    ASSERT_TRUE(noted.known());
    const std::vector<uint8_t> ours = {2, 2};
    const std::span<const uint8_t> part(ours);
    const std::span<const std::span<const uint8_t>> parts(&part, 1);
    std::string reason;
    ASSERT_EQ(image_file_io::write_back(path, noted, parts, &reason), WriteBackResult::Ok) << reason;
    EXPECT_EQ(noted, image_file_io::identity_of(path));
    ASSERT_EQ(image_file_io::write_back(path, noted, parts, &reason), WriteBackResult::Ok) << reason;

    const struct {
        const char* what;
        std::function<void()> change;
        const char* reason;
    } cases[] = {
        {"written by another", [&] { write_file(path, {7, 7, 7}); }, "the file changed since it was read"},
        {"replaced", [&] {
             write_file(path + ".x", {7, 7, 7});
             fs::rename(path + ".x", path);
         }, "another file now stands at its name"},
        {"removed", [&] { fs::remove(path); }, "the file is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, {1, 1});
        noted = image_file_io::identity_of(path);
        c.change();
        if (fs::exists(path)) fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
        const std::vector<uint8_t> there = fs::exists(path) ? vantrel::test::read_file(path) : std::vector<uint8_t>{};
        EXPECT_EQ(image_file_io::write_back(path, noted, parts, &reason), WriteBackResult::Changed);
        EXPECT_EQ(reason, c.reason);
        if (fs::exists(path)) {
            EXPECT_EQ(vantrel::test::read_file(path), there);
        }
    }

    write_file(dir.file("game (kept changes).d64"), {8});
    const std::string kept = image_file_io::keep_as_new_file(path, "Disks", parts, &reason);
    EXPECT_EQ(kept, dir.file("game (kept changes 2).d64")) << reason;
    EXPECT_EQ(vantrel::test::read_file(kept), ours);
    EXPECT_EQ(vantrel::test::read_file(dir.file("game (kept changes).d64")), std::vector<uint8_t>{8});
}

// Killed writes of several files in one folder: every one is found, through
// one open folder for them all as through each file's own writer.
TEST(ImageFileWrite, EveryLeftoverInAFolderIsCleanedUp) {
    namespace fs = std::filesystem;
    TempDir data;
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string pid = std::to_string(dead);
    const auto leave = [&](const std::vector<std::string>& names) {
        for (const std::string& name : names) write_file(data.file("Saves/" + name + ".tmp-" + pid + "-1"), {7});
    };
    const auto left = [&] { return std::distance(fs::directory_iterator(data.file("Saves")), {}); };

    leave({"a.avi", "b.avi", "c.avi"});
    const int dir = image_file_io::open_own_dir(data.path(), "Saves", nullptr);
    ASSERT_GE(dir, 0);
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
        EXPECT_EQ(image_file_io::remove_own_stale_temporaries(dir, name), 1u) << name;
    }
    ::close(dir);
    EXPECT_EQ(left(), 0);

    leave({"x.png", "y.png"});
    for (const char* name : {"Saves/x.png", "Saves/y.png"}) {
        EXPECT_EQ(image_file_io::write_own_file(data.path(), name, std::vector<uint8_t>{1}), image_file_io::WriteResult::Ok);
    }
    EXPECT_EQ(left(), 2) << "only the two files";
}

// A file dropped before commit, or written through a full disk, leaves the
// target as it was and nothing beside it.
TEST(ImageFileWrite, AFailedOrDroppedWriteLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string path = dir.file("out.bin");
    write_file(path, {5});
    {
        image_file_io::OutputFile out;
        std::string reason;
        ASSERT_TRUE(out.open(path, &reason)) << reason;
        std::fputs("partial", out.file());
    }
    {
        vantrel::test::FileSizeLimit full(1000);
        std::string reason;
        EXPECT_EQ(image_file_io::write_atomically(path, std::vector<uint8_t>(5000, 1), &reason),
                  image_file_io::WriteResult::WriteFailed);
        EXPECT_EQ(reason, std::strerror(EFBIG));
    }
    EXPECT_EQ(vantrel::test::read_file(path), std::vector<uint8_t>{5});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A new file appears whole under a free name and never over anything.
TEST(ImageFileWrite, ANewFileNeverTakesATakenName) {
    TempDir dir;
    bool taken = true;
    std::string reason;
    EXPECT_TRUE(image_file_io::write_new_file(dir.file("shot.png"), std::vector<uint8_t>{1, 2}, &taken, &reason))
        << reason;
    EXPECT_FALSE(taken);
    EXPECT_FALSE(image_file_io::write_new_file(dir.file("shot.png"), std::vector<uint8_t>{3}, &taken, &reason));
    EXPECT_TRUE(taken);
    EXPECT_EQ(vantrel::test::read_file(dir.file("shot.png")), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file of the program's own written a piece at a time, or as a new file
// where nothing stands, keeps the same rule: a link at a folder on the way
// is refused, a link at a new file's name counts as taken and is never
// followed, and a dropped file leaves nothing.
TEST(ImageFileWrite, AnOwnFileInPiecesOrNewIsNeverWrittenThroughALink) {
    TempDir data;
    TempDir outside;
    namespace fs = std::filesystem;
    fs::create_symlink(outside.path(), data.file("Saves"));
    image_file_io::OutputFile out;
    std::string reason;
    bool link = false;
    EXPECT_FALSE(out.open_own(data.path(), "Saves/run.avi", &reason, &link));
    EXPECT_EQ(reason, "Saves: a symbolic link, never written through");
    EXPECT_TRUE(link);
    bool taken = false;
    EXPECT_FALSE(image_file_io::write_own_new_file(data.path(), "Saves/shot.png", std::vector<uint8_t>{1}, &taken,
                                                   &reason, &link));
    EXPECT_TRUE(link);
    EXPECT_FALSE(taken);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), {}), 0);

    fs::remove(data.file("Saves"));
    fs::create_directories(data.file("Saves"));
    fs::create_symlink(outside.file("shot.png"), data.file("Saves/shot.png"));
    EXPECT_FALSE(image_file_io::write_own_new_file(data.path(), "Saves/shot.png", std::vector<uint8_t>{1}, &taken,
                                                   &reason, &link));
    EXPECT_TRUE(taken);
    EXPECT_FALSE(link);
    EXPECT_FALSE(fs::exists(outside.file("shot.png")));

    ASSERT_TRUE(out.open_own(data.path(), "Saves/run.avi", &reason)) << reason;
    std::fputs("first ", out.file());
    std::fputs("second", out.file());
    ASSERT_TRUE(out.commit(&reason)) << reason;
    const std::string text = "first second";
    EXPECT_EQ(vantrel::test::read_file(data.file("Saves/run.avi")), std::vector<uint8_t>(text.begin(), text.end()));
    {
        image_file_io::OutputFile dropped;
        ASSERT_TRUE(dropped.open_own(data.path(), "Saves/run.avi", &reason)) << reason;
        std::fputs("partial", dropped.file());
    }
    EXPECT_EQ(vantrel::test::read_file(data.file("Saves/run.avi")), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(std::distance(fs::directory_iterator(data.file("Saves")), {}), 2) << "no temporary left";
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), {}), 0);
}

// A file of the program's own goes only into the folder it names: a link at
// the file or at a folder on the way (to an outside file or folder, or to
// nothing) is refused and named, and nothing outside changes; a hard link
// gets a file of its own, its other name keeping the old bytes.
TEST(ImageFileWrite, AnOwnFileIsNeverWrittenThroughALink) {
    TempDir data;
    TempDir outside;
    namespace fs = std::filesystem;
    const std::vector<uint8_t> notes = {'n', 'o', 't', 'e', 's'};
    write_file(outside.file("notes.txt"), notes);
    fs::create_directories(data.file("cfg"));
    fs::create_symlink(outside.file("notes.txt"), data.file("prefs.json"));
    fs::create_symlink(outside.file("gone.txt"), data.file("cfg/dangling.cfg"));
    fs::create_symlink(outside.path(), data.file("linked"));
    const struct {
        const char* relative;
        const char* reason;
    } refused[] = {
        {"prefs.json", "prefs.json: a symbolic link, never written through"},
        {"cfg/dangling.cfg", "dangling.cfg: a symbolic link, never written through"},
        {"linked/sum.prg.cfg", "linked: a symbolic link, never written through"},
        {"linked/notes.txt", "linked: a symbolic link, never written through"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.relative);
        std::string reason;
        bool link = false;
        EXPECT_EQ(image_file_io::write_own_file(data.path(), r.relative, std::vector<uint8_t>{'{', '}'}, &reason, &link),
                  image_file_io::WriteResult::OpenFailed);
        EXPECT_EQ(reason, r.reason);
        EXPECT_TRUE(link);
    }
    bool link = false;
    EXPECT_EQ(image_file_io::make_own_folder(data.path(), "linked", &link),
              "linked: a symbolic link, never written through");
    EXPECT_TRUE(link);
    EXPECT_EQ(vantrel::test::read_file(outside.file("notes.txt")), notes);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), {}), 1) << "nothing new outside";
    EXPECT_TRUE(fs::is_symlink(data.file("prefs.json")));
    EXPECT_TRUE(fs::is_symlink(data.file("cfg/dangling.cfg")));

    // A missing folder is made; a hard link is replaced by a file of its own.
    EXPECT_EQ(image_file_io::write_own_file(data.path(), "new/sum.prg.cfg", std::vector<uint8_t>{1}),
              image_file_io::WriteResult::Ok);
    EXPECT_EQ(vantrel::test::read_file(data.file("new/sum.prg.cfg")), std::vector<uint8_t>{1});
    write_file(outside.file("shared.cfg"), notes);
    ASSERT_EQ(::link(outside.file("shared.cfg").c_str(), data.file("cfg/hard.cfg").c_str()), 0);
    EXPECT_EQ(image_file_io::write_own_file(data.path(), "cfg/hard.cfg", std::vector<uint8_t>{2}, nullptr, &link),
              image_file_io::WriteResult::Ok);
    EXPECT_FALSE(link);
    EXPECT_EQ(vantrel::test::read_file(data.file("cfg/hard.cfg")), std::vector<uint8_t>{2});
    EXPECT_EQ(vantrel::test::read_file(outside.file("shared.cfg")), notes);
    EXPECT_EQ(std::distance(fs::directory_iterator(data.file("cfg")), {}), 2) << "no temporary left";

    // A name that would leave the folder is no file name at all.
    for (const char* relative : {"../escape.cfg", "cfg/../x", "", "cfg/"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(image_file_io::write_own_file(data.path(), relative, std::vector<uint8_t>{1}),
                  image_file_io::WriteResult::OpenFailed);
    }
}

// A file on a file system mounted read-only is refused for that, not as
// one the user may not write; a new file there cannot be made, and says
// why. The user_may_write that puts a disk in write-protected says no.
TEST(ImageFileWrite, AReadOnlyFileSystemIsSaidAsSuch) {
    TempDir dir;
    const std::string mounted = dir.file("mounted");
    std::filesystem::create_directory(mounted);
    const auto seen = vantrel::test::in_small_file_system(mounted, 1 << 20, [&] {
        write_file(mounted + "/prefs.json", {1});
        write_file(mounted + "/image.d64", {2});
        if (!vantrel::test::make_read_only(mounted)) return vantrel::test::Seen{"not made read-only"};
        std::string own, user;
        image_file_io::write_own_file(mounted, "prefs.json", std::vector<uint8_t>{3}, &own);
        image_file_io::write_atomically(mounted + "/image.d64", std::vector<uint8_t>{4}, &user);
        std::string fresh;
        image_file_io::write_own_file(mounted, "new.json", std::vector<uint8_t>{5}, &fresh);
        return vantrel::test::Seen{image_file_io::own_file_refusal(mounted + "/prefs.json"),
                                   image_file_io::output_refusal(mounted + "/image.d64"),
                                   own,
                                   user,
                                   fresh,
                                   image_file_io::user_may_write(mounted + "/image.d64") ? "writable" : "protected"};
    });
    if (!seen) GTEST_SKIP() << "no file system of the test's own can be mounted here";
    const std::string read_only = "not writable (read-only file system)";
    EXPECT_EQ(*seen, (vantrel::test::Seen{"prefs.json: " + read_only, read_only, "prefs.json: " + read_only, read_only,
                                          std::strerror(EROFS), "protected"}));
}

// The last look before the new file takes the target's place: a target
// another program wrote after the new file was written, but before it
// goes in, is left as it is, whether the new file would be renamed over it
// or copied into it (a hard-linked one); nothing is left beside it.
TEST(ImageFileWrite, ATargetWrittenJustBeforeTheNewFileGoesInIsLeftAsItIs) {
    namespace fs = std::filesystem;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "copied in place" : "renamed over");
        TempDir dir;
        const std::string path = dir.file("game.d64");
        write_file(path, {1, 1});
        if (linked) {
            ASSERT_EQ(::link(path.c_str(), dir.file("link.d64").c_str()), 0);
        }
        image_file_io::OutputFile out;
        std::string reason;
        ASSERT_TRUE(out.open(path, &reason)) << reason;
        out.expect(image_file_io::identity_of(path));
        ASSERT_EQ(std::fwrite("new", 1, 3, out.file()), 3u);
        std::FILE* other = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(other, nullptr);
        std::fputs("other", other);
        std::fclose(other);
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));

        EXPECT_FALSE(out.commit(&reason));
        EXPECT_TRUE(out.changed());
        EXPECT_EQ(reason, "the file changed since it was read");
        const std::string text = "other";
        EXPECT_EQ(vantrel::test::read_file(path), std::vector<uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), linked ? 2 : 1) << "nothing left beside it";
    }
}

// Changes kept in a file of their own look for a free name before they
// write anything: where every name is taken, the folder is not touched. A
// file whose folder is gone keeps them in the data folder's own folder, as
// one outside it does.
TEST(ImageFileWrite, KeptChangesFindAFreeNameFirstAndAFolderThatStands) {
    namespace fs = std::filesystem;
    TempDir data, outside;
    vantrel::test::DataFolderScope scope(data.path());
    const std::vector<uint8_t> ours = {2, 2};
    const std::span<const uint8_t> part(ours);
    const std::span<const std::span<const uint8_t>> parts(&part, 1);
    fs::create_directories(data.file("Disks"));
    for (int n = 1; n < 1000; ++n) {
        const std::string number = n == 1 ? "" : " " + std::to_string(n);
        write_file(data.file("Disks/game (kept changes" + number + ").d64"), {8});
    }
    const auto long_ago = fs::last_write_time(data.file("Disks")) - std::chrono::hours(1);
    fs::last_write_time(data.file("Disks"), long_ago);
    std::string reason;
    EXPECT_EQ(image_file_io::keep_as_new_file(outside.file("game.d64"), "Disks", parts, &reason), "");
    EXPECT_EQ(reason, "no free name for a copy");
    EXPECT_EQ(fs::last_write_time(data.file("Disks")), long_ago) << "nothing was written there";

    fs::create_directories(data.file("Disks/sub"));
    const std::string gone = data.file("Disks/sub/disk.d64");
    write_file(gone, {1});
    fs::rename(data.file("Disks/sub"), data.file("Disks/moved"));
    const std::string kept = image_file_io::keep_as_new_file(gone, "Disks", parts, &reason);
    EXPECT_EQ(kept, data.file("Disks/disk (kept changes).d64")) << reason;
    EXPECT_EQ(vantrel::test::read_file(kept), ours);
}

namespace {

// "left DEV INO SIZE MTIME": the note a copy in place cut short leaves,
// saying the file is as `path` stands now.
std::string note_matching(const std::string& path) {
    const image_file_io::FileIdentity f = image_file_io::identity_of(path);
    return "left " + std::to_string(f.device) + " " + std::to_string(f.inode) + " " + std::to_string(f.size) + " " +
           std::to_string(f.modified_ns) + "\n";
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

// A whole new file goes in only on a note that is this user's regular file
// and reads as one. Anything else at the note's name shows nothing of how
// the write left the file: the copy never goes in, its changes are kept in a
// file of their own, and the cause said is the note, not a change of the file.
TEST(ImageFileWrite, ACopyGoesInOnlyOnANoteOfThisUsersOwn) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::function<void(const std::string& note, const std::string& file)> make;
        bool root;
        const char* cause;
    } cases[] = {
        {"a pipe", [](const std::string& note, const std::string&) { ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0); },
         false, "is no note of this user's"},
        {"a folder", [](const std::string& note, const std::string&) { fs::create_directory(note); }, false,
         "is no note of this user's"},
        {"a link to a note that matches",
         [](const std::string& note, const std::string& file) {
             write_text(note + "-target", note_matching(file));
             fs::create_symlink(note + "-target", note);
         },
         false, "is no note of this user's"},
        {"another user's note that matches",
         [](const std::string& note, const std::string& file) {
             write_text(note, note_matching(file));
             ASSERT_EQ(::chown(note.c_str(), 12345, 12345), 0);
         },
         true, "is no note of this user's"},
        {"an empty note", [](const std::string& note, const std::string&) { write_text(note, ""); }, false,
         "cannot be read"},
        {"a cut note", [](const std::string& note, const std::string& file) { write_text(note, note_matching(file).substr(0, 12)); },
         false, "cannot be read"},
        {"garbage", [](const std::string& note, const std::string&) { write_text(note, "\x01\x02 no note\n"); }, false,
         "cannot be read"},
    };
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root && ::geteuid() != 0) continue;
        TempDir dir;
        vantrel::test::DataFolderScope scope(dir.path());
        const std::string path = dir.file("disk.d64");
        const std::vector<uint8_t> theirs = {'N', 'E', 'W', 'D', 'I', 'S', 'K'};
        write_file(path, theirs);
        const std::string tag = std::to_string(dead) + "-1";
        const std::string copy = path + ".new-" + tag;
        const std::string note = path + ".was-" + tag;
        write_file(copy, {5, 5, 5});
        c.make(note, path);
        const bool ours = fs::is_regular_file(fs::symlink_status(note)) && ::geteuid() == stat_of(note).st_uid;

        std::vector<image_file_io::VoidCopy> kept;
        image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept);
        EXPECT_EQ(vantrel::test::read_file(path), theirs) << "the copy never went in";
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].kept_as, dir.file("disk (kept changes).d64"));
        EXPECT_EQ(vantrel::test::read_file(dir.file("disk (kept changes).d64")), (std::vector<uint8_t>{5, 5, 5}));
        EXPECT_NE(kept[0].cause.find(c.cause), std::string::npos) << kept[0].cause;
        EXPECT_NE(kept[0].cause.find("disk.d64.was-" + tag), std::string::npos) << kept[0].cause;
        EXPECT_EQ(kept[0].cause.find("changed"), std::string::npos) << kept[0].cause;
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(fs::exists(fs::symlink_status(note)), !ours) << "only a note of this user's goes with its copy";
    }
}

// What another user's process left beside a file is never taken, nor
// removed: with a note forged to match or without one, the file stays as
// it is and nothing is said of it.
TEST(ImageFileWrite, AnotherUsersLeftoversAreLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    for (const bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "with a note that matches" : "without a note");
        TempDir dir;
        vantrel::test::DataFolderScope scope(dir.path());
        const std::string path = dir.file("disk.d64");
        write_file(path, {1, 1, 1});
        const std::string tag = std::to_string(dead) + "-1";
        std::vector<std::string> theirs = {path + ".new-" + tag, path + ".tmp-" + std::to_string(dead) + "-2"};
        write_file(theirs[0], {6, 6});
        write_file(theirs[1], {7});
        if (noted) {
            theirs.push_back(path + ".was-" + tag);
            write_text(theirs.back(), note_matching(path));
        }
        for (const std::string& file : theirs) ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);

        std::vector<image_file_io::VoidCopy> kept;
        EXPECT_EQ(image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept), 0u);
        EXPECT_TRUE(kept.empty());
        EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{1, 1, 1}));
        for (const std::string& file : theirs) EXPECT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_FALSE(std::filesystem::exists(dir.file("disk (kept changes).d64")));
    }
}

// A whole new file of a size no copy of the file can have (larger than any
// image of its kind, or larger than any file written here where no kind is
// named) is refused from its size: never read, never copied in, never
// kept; it stays as it is, and the refusal is said.
TEST(ImageFileWrite, ACopyOfNoSizeTheFileCanHaveIsRefusedUnread) {
    namespace fs = std::filesystem;
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    const image_file_io::CopySizeRule small_images = [](const std::string&, uint64_t size) {
        return size > 4096 ? std::string("larger than any image of its kind") : std::string();
    };
    const struct {
        const char* what;
        image_file_io::CopySizeRule rule;
        uint64_t size;
        bool noted;
        const char* cause;
    } cases[] = {
        {"a kind's rule, no note", small_images, 5000, false, "larger than any image of its kind"},
        {"a kind's rule, a note that matches", small_images, 5000, true, "larger than any image of its kind"},
        {"no kind named, 2 GiB", nullptr, uint64_t(2) << 30, false, "larger than any file written here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        vantrel::test::DataFolderScope scope(dir.path());
        const std::string path = dir.file("disk.d64");
        write_file(path, {1, 2, 3});
        const std::string tag = std::to_string(dead) + "-1";
        const std::string copy = path + ".new-" + tag;
        write_file(copy, {});
        fs::resize_file(copy, c.size);  // sparse: no room taken
        if (c.noted) write_text(path + ".was-" + tag, note_matching(path));

        std::vector<image_file_io::VoidCopy> kept;
        image_file_io::remove_stale_temporaries(path, c.rule, "Disks", &kept);
        EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(fs::file_size(copy), c.size);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].kept_as, "");
        EXPECT_NE(kept[0].cause.find(c.cause), std::string::npos) << kept[0].cause;
        EXPECT_NE(kept[0].cause.find("disk.d64.new-" + tag), std::string::npos) << kept[0].cause;
        EXPECT_FALSE(fs::exists(dir.file("disk (kept changes).d64")));
        EXPECT_EQ(fs::exists(path + ".was-" + tag), c.noted);
    }
}

namespace {

// "from DEV INO SIZE MTIME" and a hash of each page: the note a copy in
// place makes of `path` as it begins.
std::string note_from(const std::string& path) {
    const image_file_io::FileIdentity f = image_file_io::identity_of(path);
    const std::vector<uint8_t> bytes = vantrel::test::read_file(path);
    std::string text = "from " + std::to_string(f.device) + " " + std::to_string(f.inode) + " " +
                       std::to_string(f.size) + " " + std::to_string(f.modified_ns) + "\n";
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (size_t i = at; i < std::min(bytes.size(), at + 4096); ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
        text += std::to_string(hash) + "\n";
    }
    return text;
}

// Writes the first `count` bytes of `bytes` into the file in place, as a
// copy in place killed there leaves it.
void write_in_place(const std::string& path, const std::vector<uint8_t>& bytes, size_t count) {
    std::FILE* out = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, count, out), count);
    std::fclose(out);
}

// A tag of this build's writers: "PID-N-TOKEN".
std::string tag_of(pid_t pid, int n = 1) { return std::to_string(pid) + "-" + std::to_string(n) + "-00c0ffee0123"; }

// A child process that waits until it is ended, holding a lock on the file
// at `locked` (as a writer holds its files while it lives) where one is
// named; ended with the object, however the test ends.
class WaitingProcess {
public:
    explicit WaitingProcess(const std::string& locked = {}) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Its output never keeps the test's open.
            for (int fd = 0; fd < 1024; ++fd) {
                if (fd != ready[1]) ::close(fd);
            }
            const int fd = locked.empty() ? -1 : ::open(locked.c_str(), O_RDONLY);
            const bool held = locked.empty() || (fd >= 0 && ::flock(fd, LOCK_EX) == 0);
            (void)!::write(ready[1], held ? "1" : "0", 1);
            for (;;) ::pause();
        }
        char held = '0';
        if (pid_ > 0) (void)!::read(ready[0], &held, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        if (held != '1') end();
    }
    ~WaitingProcess() { end(); }
    WaitingProcess(const WaitingProcess&) = delete;
    WaitingProcess& operator=(const WaitingProcess&) = delete;

    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

// A writer is told by the lock it holds on its files while it lives, never
// by its process number alone: a copy whose writer had this process's
// number (a container's first process, after a reboot) goes in, as does one
// whose number a live process took since; a copy a live writer holds is
// said to be half-written whatever number it carries.
TEST(ImageFileWrite, AWritersCopyIsToldByItsLockNotItsNumber) {
    namespace fs = std::filesystem;
    WaitingProcess sleeper;
    ASSERT_GT(sleeper.pid(), 0);
    const struct {
        const char* what;
        pid_t number;
        bool held;
    } cases[] = {
        {"this process's number, nobody's lock", ::getpid(), false},
        {"a live process's number, nobody's lock", sleeper.pid(), false},
        {"the first process's number, held by a live writer", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("disk.d64");
        const std::vector<uint8_t> was(3 * 4096, 1), whole(3 * 4096, 2);
        write_file(path, was);
        const std::string tag = tag_of(c.number);
        write_text(path + ".was-" + tag, note_from(path));
        write_in_place(path, whole, 4096);
        write_file(path + ".new-" + tag, whole);
        std::optional<WaitingProcess> writer;
        if (c.held) {
            ASSERT_GT(writer.emplace(path + ".new-" + tag).pid(), 0);
        }

        std::vector<image_file_io::VoidCopy> kept;
        image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept);
        if (c.held) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(kept[0].live);
            EXPECT_EQ(kept[0].cause, "process 1 is writing it in place, or was cut short doing so (its whole new "
                                     "file is disk.d64.new-" + tag + ")");
            EXPECT_TRUE(fs::exists(path + ".new-" + tag));
            writer->end();
            kept.clear();
            image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept);
        }
        EXPECT_TRUE(kept.empty()) << kept[0].cause;
        EXPECT_EQ(vantrel::test::read_file(path), whole);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "the copy and its note went";
    }
}

// The program never gives a copy, a note or a temporary of its own a second
// link, nor makes one another user's: a file with another link at such a
// name (another user's world-writable file linked in) is never taken or
// removed, and another user's copy is never said, its writer alive or not.
TEST(ImageFileWrite, OnlyFilesOfTheProgramsOwnMakingAreTaken) {
    namespace fs = std::filesystem;
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    TempDir dir;
    vantrel::test::DataFolderScope scope(dir.path());
    const std::string path = dir.file("disk.d64");
    write_file(path, {1, 1, 1});
    const std::string open = dir.file("open.d64");
    write_file(open, {6, 6, 6});
    const std::vector<std::string> links = {path + ".new-" + std::to_string(dead) + "-1",
                                            path + ".tmp-" + std::to_string(dead) + "-2"};
    for (const std::string& name : links) ASSERT_EQ(::link(open.c_str(), name.c_str()), 0);
    std::vector<std::string> theirs;
    if (::geteuid() == 0) {
        // Process 1 always runs: its copy would be said to be half-written.
        theirs = {path + ".new-1-1", path + ".new-" + tag_of(1)};
        for (const std::string& name : theirs) {
            write_file(name, {7, 7, 7});
            ASSERT_EQ(::chown(name.c_str(), 12345, 12345), 0);
        }
    }

    std::vector<image_file_io::VoidCopy> kept;
    EXPECT_EQ(image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept), 0u);
    EXPECT_TRUE(kept.empty()) << kept[0].cause;
    EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{1, 1, 1}));
    for (const std::string& name : links) EXPECT_TRUE(fs::exists(name)) << name;
    for (const std::string& name : theirs) EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_EQ(vantrel::test::read_file(open), (std::vector<uint8_t>{6, 6, 6}));
}

namespace {

// `body` run on a file system of 256 KiB of its own, mounted at the folder
// it is given (vantrel::test::in_small_file_system).
std::optional<vantrel::test::Seen> on_small_file_system(
    const std::function<vantrel::test::Seen(const std::string& mounted)>& body) {
    TempDir dir;
    const std::string mounted = dir.file("small");
    std::filesystem::create_directory(mounted);
    return vantrel::test::in_small_file_system(mounted, 64 * 4096, [&] { return body(mounted); });
}

}  // namespace

// A repair on a file system with no room for a note of its own still puts
// the copy in, in place as the copy it finishes would have: over a file a
// killed copy left (its note made as that copy began) and one an I/O error
// cut short (its note saying how that copy left the file).
TEST(ImageFileWrite, ACopyGoesInOnAFullFileSystem) {
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    const auto seen = on_small_file_system([&](const std::string& mounted) {
        vantrel::test::Seen seen;
        for (const bool killed : {true, false}) {
            const std::string path = mounted + (killed ? "/killed.d64" : "/cut.d64");
            const std::vector<uint8_t> was(10 * 4096, 1), whole(10 * 4096, 2);
            write_file(path, was);
            const std::string tag = tag_of(dead);
            if (killed) write_text(path + ".was-" + tag, note_from(path));
            write_in_place(path, whole, 4 * 4096);
            if (!killed) write_text(path + ".was-" + tag, note_matching(path));
            write_file(path + ".new-" + tag, whole);
        }
        // Filled to the last page.
        std::FILE* filler = std::fopen((mounted + "/filler").c_str(), "wb");
        const std::vector<uint8_t> page(4096, 0);
        while (filler != nullptr && std::fwrite(page.data(), 1, page.size(), filler) == page.size() &&
               std::fflush(filler) == 0) {
        }
        if (filler != nullptr) std::fclose(filler);
        for (const char* name : {"/killed.d64", "/cut.d64"}) {
            std::vector<image_file_io::VoidCopy> kept;
            image_file_io::remove_stale_temporaries(mounted + name, nullptr, "Disks", &kept);
            seen.push_back(std::string(name) + (vantrel::test::read_file(mounted + name) ==
                                                        std::vector<uint8_t>(10 * 4096, 2)
                                                    ? " repaired"
                                                    : " not repaired") +
                           (kept.empty() ? "" : ": " + kept[0].cause));
        }
        return seen;
    });
    if (!seen) GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(*seen, (vantrel::test::Seen{"/killed.d64 repaired", "/cut.d64 repaired"}));
}

// On a file system mounted read-only the copy cannot go in: it stays, with
// its note, and that is said, for a start that can write the file.
TEST(ImageFileWrite, ACopyOnAReadOnlyFileSystemWaitsAndIsSaid) {
    namespace fs = std::filesystem;
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    const auto seen = on_small_file_system([&](const std::string& mounted) {
        const std::string path = mounted + "/disk.d64";
        write_file(path, std::vector<uint8_t>(4096, 1));
        write_text(path + ".was-" + tag_of(dead), note_matching(path));
        write_file(path + ".new-" + tag_of(dead), std::vector<uint8_t>(4096, 2));
        if (!vantrel::test::make_read_only(mounted)) return vantrel::test::Seen{"not made read-only"};
        std::vector<image_file_io::VoidCopy> kept;
        image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept);
        vantrel::test::Seen seen;
        for (const image_file_io::VoidCopy& copy : kept) seen.push_back((copy.later ? "later: " : "") + copy.cause);
        seen.push_back(std::to_string(std::distance(fs::directory_iterator(mounted), {})) + " files");
        return seen;
    });
    if (!seen) GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(*seen, (vantrel::test::Seen{"later: a write of it was cut short, and its whole new file (disk.d64.new-" +
                                              tag_of(dead) +
                                              ") cannot go in now: not writable (read-only file system); it goes "
                                              "in at a start that can write the file",
                                          "3 files"}));
}

// A file beside an older writer's copy (one without a note) is judged by its
// kind's sizes before it is read for the repair's note: one no image of its
// kind can be, here 2 GiB, is never read, and the copy goes in as it always
// did.
TEST(ImageFileWrite, AFileOfNoSizeItsKindCanHaveIsNotReadForANote) {
    static std::vector<uint64_t> asked;
    const image_file_io::CopySizeRule small_images = [](const std::string&, uint64_t size) {
        asked.push_back(size);
        return size > 4096 ? std::string("larger than any image of its kind") : std::string();
    };
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    TempDir dir;
    const std::string path = dir.file("disk.d64");
    write_file(path, {});
    std::filesystem::resize_file(path, uint64_t(2) << 30);  // sparse
    write_file(path + ".new-" + tag_of(dead), {4, 4, 4});
    asked.clear();
    EXPECT_EQ(image_file_io::remove_stale_temporaries(path, small_images), 1u);
    EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{4, 4, 4}));
    EXPECT_EQ(asked, (std::vector<uint64_t>{3, uint64_t(2) << 30}));
}

// What the repair leaves beside a file is never taken by a later write of
// it: a copy refused for its size under the file's own kind (not under the
// looser rule for a file of no kind), and one whose changes could not be
// kept elsewhere, stay as they are.
TEST(ImageFileWrite, ALaterWriteLeavesWhatTheRepairLeft) {
    namespace fs = std::filesystem;
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    TempDir dir, data;
    vantrel::test::DataFolderScope scope(data.path());
    write_file(data.file("Disks"), {0});  // no folder to keep changes in
    const std::string path = dir.file("disk.d64");
    write_file(path, std::vector<uint8_t>(174848, 1));
    const std::string large = path + ".new-" + tag_of(dead, 1);
    write_file(large, {});
    fs::resize_file(large, 5'000'000);  // larger than any disk
    const std::string unkept = path + ".new-" + tag_of(dead, 2);
    write_file(unkept, std::vector<uint8_t>(174848, 3));
    ASSERT_EQ(::mkfifo((path + ".was-" + tag_of(dead, 2)).c_str(), 0600), 0);

    std::vector<image_file_io::VoidCopy> kept;
    image_file_io::remove_stale_temporaries(path, D64Image::copy_size_refusal, "Disks", &kept);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(written(path, std::vector<uint8_t>(174848, 9)), std::vector<uint8_t>(174848, 9));
    EXPECT_EQ(fs::file_size(large), 5'000'000u);
    EXPECT_EQ(vantrel::test::read_file(unkept), std::vector<uint8_t>(174848, 3));
}

// Only a copy of a size the file's own format can have goes in: one of
// another format's (a D71's beside a D64) is refused unread, with a note
// that matches or without one.
TEST(ImageFileWrite, ACopyOfAnotherFormatsSizeIsRefused) {
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    for (const bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "noted" : "no note");
        TempDir dir;
        vantrel::test::DataFolderScope scope(dir.path());
        const std::string path = dir.file("disk.d64");
        write_file(path, std::vector<uint8_t>(174848, 1));
        const std::string tag = tag_of(dead);
        write_file(path + ".new-" + tag, std::vector<uint8_t>(349696, 2));
        if (noted) write_text(path + ".was-" + tag, note_matching(path));
        std::vector<image_file_io::VoidCopy> kept;
        image_file_io::remove_stale_temporaries(path, D64Image::copy_size_refusal, "Disks", &kept);
        EXPECT_EQ(vantrel::test::read_file(path), std::vector<uint8_t>(174848, 1));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_NE(kept[0].cause.find("unread: 349696 bytes is no D64 size"), std::string::npos) << kept[0].cause;
        EXPECT_TRUE(std::filesystem::exists(path + ".new-" + tag));
    }
}

// No copy can stand beside a disk that is never written back (a G64, G71 or
// G41, by its name, or by its signature under another name): one there of
// a D64's size, with a note that matches or without one, is left as it is,
// unread, and said, and the disk stays as it is.
TEST(ImageFileWrite, NoCopyGoesIntoADiskThatIsNeverWrittenBack) {
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    std::vector<uint8_t> raw(4096, 0x55);
    std::memcpy(raw.data(), "GCR-1541", 8);
    for (const char* name : {"disk.g64", "disk.g71", "disk.g41", "signed.d64"}) {
        for (const bool noted : {false, true}) {
            SCOPED_TRACE(std::string(name) + (noted ? ", noted" : ", no note"));
            TempDir dir;
            vantrel::test::DataFolderScope scope(dir.path());
            const std::string path = dir.file(name);
            write_file(path, raw);
            const std::string copy = path + ".new-" + tag_of(dead);
            write_file(copy, std::vector<uint8_t>(174848, 2));
            if (noted) write_text(path + ".was-" + tag_of(dead), note_matching(path));
            std::vector<image_file_io::VoidCopy> kept;
            image_file_io::remove_stale_temporaries(path, D64Image::copy_size_refusal, "Disks", &kept);
            EXPECT_EQ(vantrel::test::read_file(path), raw);
            EXPECT_EQ(std::filesystem::file_size(copy), 174848u);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0].kept_as, "");
            EXPECT_NE(kept[0].cause.find(std::string(name) + ".new-" + tag_of(dead) +
                                         ") is left as it is, unread: no copy goes into a G64, G71 or G41 image"),
                      std::string::npos)
                << kept[0].cause;
        }
    }
}

// Every copy of the user's that the repair leaves unused is said, at every
// look: one with another name too (a backup that links files gave it one)
// never goes in, but is said each time with why; the changes of one whose
// file is gone, noted or not, are kept in a file of their own, said.
TEST(ImageFileWrite, EveryCopyTheRepairLeavesIsSaid) {
    namespace fs = std::filesystem;
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    {
        SCOPED_TRACE("another link");
        TempDir dir;
        vantrel::test::DataFolderScope scope(dir.path());
        const std::string path = dir.file("disk.d64");
        const std::vector<uint8_t> was(4096, 1);
        write_file(path, was);
        const std::string copy = path + ".new-" + tag_of(dead);
        write_file(copy, std::vector<uint8_t>(4096, 2));
        write_text(path + ".was-" + tag_of(dead), note_matching(path));
        fs::create_directory(dir.file("backup"));
        ASSERT_EQ(::link(copy.c_str(), dir.file("backup/copy").c_str()), 0);
        for (int look = 0; look < 2; ++look) {
            std::vector<image_file_io::VoidCopy> kept;
            image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_TRUE(kept[0].later);
            EXPECT_EQ(kept[0].cause, "a write of it was cut short, and its whole new file (disk.d64.new-" +
                                         tag_of(dead) +
                                         ") cannot go in now: it has another name too (2 links), as a backup that "
                                         "links files gives it; it goes in at a start once it has no other");
            EXPECT_EQ(vantrel::test::read_file(path), was);
            EXPECT_TRUE(fs::exists(copy));
        }
    }
    for (const bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "the file gone, noted" : "the file gone, no note");
        TempDir dir;
        vantrel::test::DataFolderScope scope(dir.path());
        const std::string path = dir.file("disk.d64");
        write_file(path, {1});
        const std::string tag = std::to_string(dead) + "-1";
        if (noted) write_text(path + ".was-" + tag, note_matching(path));
        fs::remove(path);
        write_file(path + ".new-" + tag, {3, 3});
        std::vector<image_file_io::VoidCopy> kept;
        image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].kept_as, dir.file("disk (kept changes).d64"));
        EXPECT_EQ(kept[0].cause, "the file is gone since a write of them was cut short");
        EXPECT_EQ(vantrel::test::read_file(kept[0].kept_as), (std::vector<uint8_t>{3, 3}));
        EXPECT_FALSE(fs::exists(path + ".new-" + tag));
    }
}

// A file's turn is an open file description's lock on its byte of the
// user's turns file: closing another descriptor of the file, or of the
// turns file (as another turn let go does), never lets another process in
// (a process's record locks would all go with it, as flock's stand-in on
// NFS does).
TEST(ImageFileWrite, AFilesTurnOutlastsAnotherDescriptorOfItClosed) {
    using image_file_io::FileTurn;
    TempDir dir;
    const std::string path = dir.file("disk.d64");
    write_file(path, {1, 2, 3});
    write_file(dir.file("other.d64"), {4});
    const auto free_to_another = [&path] { return vantrel::test::turn_free_to_another(path); };
    ASSERT_FALSE(image_file_io::turns_file().empty());
    FileTurn turn;
    ASSERT_EQ(turn.take(AT_FDCWD, path), FileTurn::Outcome::Had);
    ::close(::open(path.c_str(), O_RDONLY));
    {
        FileTurn another;
        ASSERT_EQ(another.take(AT_FDCWD, dir.file("other.d64")), FileTurn::Outcome::Had);
    }
    ::close(::open(image_file_io::turns_file().c_str(), O_RDONLY));
    EXPECT_FALSE(free_to_another());
    turn.release();
    EXPECT_TRUE(free_to_another());
}

namespace {

// "disk.d64" holding {1}, with a second link "same.d64" where `linked`, so
// that it is written in place.
std::string a_disk(const TempDir& dir, bool linked) {
    const std::string path = dir.file("disk.d64");
    write_file(path, {1});
    if (linked) {
        EXPECT_EQ(::link(path.c_str(), dir.file("same.d64").c_str()), 0);
    }
    return path;
}

image_file_io::WriteBackResult write_back_bytes(const std::string& path, image_file_io::FileIdentity& identity,
                                                const std::vector<uint8_t>& bytes, std::string* reason) {
    const std::span<const uint8_t> part(bytes);
    return image_file_io::write_back(path, identity, std::span<const std::span<const uint8_t>>(&part, 1), reason);
}

}  // namespace

// A program that only reads the file and holds a read lock on it (another
// user's, or the user's own reader) holds up nothing the user's run does
// with it: a write renamed over it or copied into it (hard-linked), an
// output replacing it whole, and a start putting in what a cut-short write
// left all go in at once, and none says the file may be half-written.
TEST(ImageFileWrite, AReaderOfTheFileHoldsUpNoWriteOrStart) {
    using image_file_io::WriteBackResult;
    using vantrel::test::ReadLock;
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    for (const ReadLock::Kind kind : {ReadLock::Kind::OpenFileDescription, ReadLock::Kind::Process}) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(ReadLock::name(kind)) + (linked ? ", hard-linked" : ""));
            TempDir dir;
            vantrel::test::DataFolderScope scope(dir.path());
            const std::string path = a_disk(dir, linked);
            ReadLock reader(path, kind);
            ASSERT_TRUE(reader.held());

            image_file_io::FileIdentity identity = image_file_io::identity_of(path);
            const std::vector<uint8_t> saved = {2, 2};
            std::string reason;
            EXPECT_EQ(write_back_bytes(path, identity, saved, &reason), WriteBackResult::Ok) << reason;
            EXPECT_EQ(vantrel::test::read_file(path), saved);

            EXPECT_EQ(written(path, {3, 3}), (std::vector<uint8_t>{3, 3})) << "an output over it";

            const std::string tag = tag_of(dead);
            write_text(path + ".was-" + tag, note_matching(path));
            write_file(path + ".new-" + tag, {4, 4});
            std::vector<image_file_io::VoidCopy> kept;
            image_file_io::remove_stale_temporaries(path, nullptr, "Disks", &kept);
            EXPECT_TRUE(kept.empty()) << kept[0].cause;
            EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{4, 4})) << "the cut-short copy went in";
        }
    }
}

// Another run holds the file's turn for a moment, less than the wait: a
// write-back waits for it and goes in.
TEST(ImageFileWrite, ATurnHeldForAMomentIsWaitedFor) {
    using image_file_io::FileTurn;
    using image_file_io::WriteBackResult;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard-linked" : "alone");
        TempDir dir;
        const std::string path = a_disk(dir, linked);
        FileTurn other;
        ASSERT_EQ(other.take(AT_FDCWD, path), FileTurn::Outcome::Had);
        image_file_io::FileIdentity identity = image_file_io::identity_of(path);
        const std::vector<uint8_t> saved = {2, 2};
        std::string reason;
        std::thread writer(
            [&] { EXPECT_EQ(write_back_bytes(path, identity, saved, &reason), WriteBackResult::Ok) << reason; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{1})) << "not while the turn is held";
        other.release();
        writer.join();
        EXPECT_EQ(vantrel::test::read_file(path), saved);
    }
}

// A write's look at whether the file is as it was read comes once its turn
// is had: another run that wrote the file while holding the turn (after the
// write began) is never written over, and the write says so.
TEST(ImageFileWrite, TheLookAtTheFileComesAfterItsTurnIsHad) {
    using image_file_io::FileTurn;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard-linked" : "alone");
        TempDir dir;
        const std::string path = a_disk(dir, linked);
        image_file_io::OutputFile out;
        std::string reason;
        ASSERT_TRUE(out.open(path, &reason)) << reason;
        out.expect(image_file_io::identity_of(path));
        ASSERT_EQ(std::fwrite("\2\2", 1, 2, out.file()), 2u);
        FileTurn other;
        ASSERT_EQ(other.take(AT_FDCWD, path), FileTurn::Outcome::Had);
        bool committed = true;
        std::thread writer([&] { committed = out.commit(&reason); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The other run's write, in its turn.
        {
            std::FILE* file = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            std::fwrite("\7\7\7", 1, 3, file);
            std::fclose(file);
        }
        other.release();
        writer.join();
        EXPECT_FALSE(committed);
        EXPECT_TRUE(out.changed());
        EXPECT_EQ(reason, "the file changed since it was read");
        EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{7, 7, 7}));
    }
}

// A write that renames another file over the name while a run waits for the
// turn sends that run to the new file: the turn it has is the new file's,
// and the old one's is free.
TEST(ImageFileWrite, AFileRenamedOverTheNameWhileARunWaitsIsTheOneItsTurnIsAt) {
    using image_file_io::FileTurn;
    TempDir dir;
    const std::string path = dir.file("disk.d64");
    write_file(path, {1});
    ASSERT_EQ(::link(path.c_str(), dir.file("old.d64").c_str()), 0);  // the old file stays reachable
    write_file(dir.file("new.d64"), {2});
    FileTurn other;
    ASSERT_EQ(other.take(AT_FDCWD, path), FileTurn::Outcome::Had);
    FileTurn waiting;
    FileTurn::Outcome had = FileTurn::Outcome::NoFile;
    std::thread run([&] { had = waiting.take(AT_FDCWD, path); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::rename(dir.file("new.d64").c_str(), path.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.release();
    run.join();
    ASSERT_EQ(had, FileTurn::Outcome::Had);
    FileTurn probe;
    EXPECT_EQ(probe.take(AT_FDCWD, dir.file("old.d64"), std::chrono::milliseconds(0)), FileTurn::Outcome::Had)
        << "the old file's turn is free";
    probe.release();
    EXPECT_EQ(probe.take(AT_FDCWD, path, std::chrono::milliseconds(0)), FileTurn::Outcome::Busy)
        << "the new file's turn is held by the run";
    waiting.release();
    EXPECT_EQ(probe.take(AT_FDCWD, path, std::chrono::milliseconds(0)), FileTurn::Outcome::Had);
}

// A write-back that finds beside the file the whole new file of another run
// that still lives (one whose turn it did not meet) keeps off the file,
// whether it would rename over it or copy into it, and names that run;
// once the run has ended, the write goes in.
TEST(ImageFileWrite, AWriteKeepsOffAFileAnotherLivingRunCopiesInto) {
    using image_file_io::WriteBackResult;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard-linked" : "alone");
        TempDir dir;
        const std::string path = a_disk(dir, linked);
        const std::string copy = path + ".new-" + tag_of(4242);
        write_file(copy, {9});
        WaitingProcess writer(copy);
        ASSERT_GT(writer.pid(), 0);
        image_file_io::FileIdentity identity = image_file_io::identity_of(path);
        std::string reason;
        EXPECT_EQ(write_back_bytes(path, identity, {2, 2}, &reason), WriteBackResult::Changed);
        EXPECT_EQ(reason, "process 4242 is writing it in place, or was cut short doing so (its whole new file is "
                          "disk.d64.new-" + tag_of(4242) + ")");
        EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{1}));
        writer.end();
        EXPECT_EQ(write_back_bytes(path, identity, {2, 2}, &reason), WriteBackResult::Ok) << reason;
        EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{2, 2}));
    }
}

// Only a copy this build makes for the user stands for a living run: one
// with another link (a file another user could open, linked in at a copy's
// name) or one named by a process number alone (an older build's; process
// 1 always runs) never keeps a write off the file, held or not.
TEST(ImageFileWrite, NoOtherFileAtACopysNameKeepsAWriteOff) {
    using image_file_io::WriteBackResult;
    const struct {
        const char* what;
        std::string tag;
        bool linked_in;
    } cases[] = {
        {"a drawn token, held, linked to another file", tag_of(4242), true},
        {"the first process's number alone", "1-1", false},
        {"the first process's number alone, linked to another file", "1-0", true},
    };
    for (const auto& c : cases) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (linked ? ", hard-linked disk" : ", disk alone"));
            TempDir dir;
            const std::string path = a_disk(dir, linked);
            const std::string copy = path + ".new-" + c.tag;
            const std::string other = dir.file("open.d64");
            write_file(c.linked_in ? other : copy, {9});
            if (c.linked_in) {
                ASSERT_EQ(::link(other.c_str(), copy.c_str()), 0);
            }
            WaitingProcess holder(copy);
            ASSERT_GT(holder.pid(), 0);
            image_file_io::FileIdentity identity = image_file_io::identity_of(path);
            std::string reason;
            EXPECT_EQ(write_back_bytes(path, identity, {2, 2}, &reason), WriteBackResult::Ok) << reason;
            EXPECT_EQ(vantrel::test::read_file(path), (std::vector<uint8_t>{2, 2}));
            EXPECT_EQ(vantrel::test::read_file(copy), (std::vector<uint8_t>{9}));
        }
    }
}
