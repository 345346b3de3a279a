// Where the user's runs take their turns at files: the turns file below the
// home the password database gives, else in the system's temporary folder,
// each folder of its way and the file itself the user's own and closed to
// others; what is not is refused and said once, and where no turns file can
// be had, a file's turn is a lock on the file itself.
#include "core/common/file_turn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_readers.h"
#include "support/temp_dir.h"
#include "support/test_places.h"

namespace {

namespace fs = std::filesystem;
using image_file_io::FileTurn;
using vantrel::test::TempDir;

using TurnRoots = vantrel::test::TurnRootsScope;

std::string temp_turns(const TempDir& temp) {
    return temp.file("vantrel-" + std::to_string(::geteuid()) + "/turns");
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// The home's place is taken where it can be made, its folders made private
// to the user; without a home, or with one that cannot be had, the system's
// temporary folder holds it. Neither is said: nothing was refused.
TEST(FileTurns, TheTurnsFileLiesInTheHomeElseTheTemporaryFolder) {
    TempDir home, temp;
    {
        TurnRoots roots(home.path(), temp.path());
        const std::string turns = home.file(".local/state/vantrel/turns");
        EXPECT_EQ(image_file_io::turns_file(), turns);
        EXPECT_EQ(mode_of(home.file(".local/state/vantrel")) & 0777, 0700u);
        EXPECT_EQ(mode_of(turns) & 0777, 0600u);
        EXPECT_TRUE(image_file_io::take_turn_notices().empty());
    }
    for (const std::string& none : {std::string(), home.file("gone/away")}) {
        SCOPED_TRACE(none.empty() ? "no home" : "a home that is not there");
        TurnRoots roots(none, temp.path());
        EXPECT_EQ(image_file_io::turns_file(), temp_turns(temp));
        EXPECT_EQ(mode_of(temp.file("vantrel-" + std::to_string(::geteuid()))) & 0777, 0700u);
        EXPECT_TRUE(image_file_io::take_turn_notices().empty());
    }
}

// Whatever stands on the turns file's way and is no folder or file of the
// user's own, closed to others, is refused: passed over for the next place,
// left as it is, and said once.
TEST(FileTurns, WhatIsNotTheUsersOwnAndClosedIsRefusedAndSaidOnce) {
    const bool root = ::geteuid() == 0;
    // A link leads to "elsewhere" beside it: nothing there (Link), or a
    // folder of the user's that every user may write (LinkToOpen).
    enum class Kind { Link, LinkToOpen, Fifo, Folder, File };
    const struct {
        const char* path;  // below the home, the folders above it made
        Kind kind;
        mode_t mode;  // 0: as made
        uid_t owner;  // 0: the user's own
        const char* why;
        mode_t home_mode = 0700;
    } cases[] = {
        {".local", Kind::Link, 0, 0, "a symbolic link that cannot be followed (No such file or directory)"},
        {".local", Kind::Link, 0, 12345, "a symbolic link of another user"},
        {".local", Kind::LinkToOpen, 0, 0, "a symbolic link in a folder that every user may write (mode 0777)", 0777},
        {".local/state", Kind::LinkToOpen, 0, 0, "a symbolic link to a folder that every user may write (mode 0777)"},
        {".local/state", Kind::Folder, 0777, 0, "every user may write it (mode 0777)"},
        {".local/state", Kind::Folder, 0757, 0, "every user may write it (mode 0757)"},
        {".local/state", Kind::Fifo, 0, 0, "a FIFO"},
        {".local/state", Kind::Folder, 0700, 12345, "a folder of another user"},
        {".local/state/vantrel", Kind::Link, 0, 0, "a symbolic link, never followed"},
        {".local/state/vantrel", Kind::Fifo, 0, 0, "a FIFO"},
        {".local/state/vantrel", Kind::Folder, 0700, 12345, "a folder of another user"},
        {".local/state/vantrel/turns", Kind::Link, 0, 0, "a symbolic link, never followed"},
        {".local/state/vantrel/turns", Kind::Fifo, 0, 0, "a FIFO"},
        {".local/state/vantrel/turns", Kind::Folder, 0, 0, "a folder"},
        {".local/state/vantrel/turns", Kind::File, 0644, 0, "every user may open it (mode 0644)"},
        {".local/state/vantrel/turns", Kind::File, 0666, 0, "every user may open it (mode 0666)"},
        {".local/state/vantrel/turns", Kind::File, 0600, 12345, "a file of another user"},
    };
    const auto plant = [](const std::string& path, Kind kind, mode_t mode, uid_t owner) {
        const fs::path elsewhere = fs::path(path).parent_path() / "elsewhere";
        fs::create_directories(fs::path(path).parent_path());
        if (kind == Kind::LinkToOpen) {
            fs::create_directory(elsewhere);
            ::chmod(elsewhere.c_str(), 0777);
        }
        if (kind == Kind::Link || kind == Kind::LinkToOpen) fs::create_symlink(elsewhere, path);
        if (kind == Kind::Fifo) ::mkfifo(path.c_str(), 0600);
        if (kind == Kind::Folder) fs::create_directory(path);
        if (kind == Kind::File) ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        if (mode != 0) ::chmod(path.c_str(), mode);
        if (owner != 0) {
            EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
        }
    };
    for (const auto& c : cases) {
        if (c.owner != 0 && !root) continue;
        SCOPED_TRACE(std::string(c.path) + ": " + c.why);
        TempDir home, temp;
        ::chmod(home.path().c_str(), c.home_mode);
        plant(home.file(c.path), c.kind, c.mode, c.owner);
        const mode_t planted = mode_of(home.file(c.path));
        TurnRoots roots(home.path(), temp.path());
        EXPECT_EQ(image_file_io::turns_file(), temp_turns(temp));
        EXPECT_EQ(image_file_io::take_turn_notices(),
                  std::vector<std::string>{home.file(c.path) + " is refused for the turns file: " + c.why +
                                           "; runs take their turns at " + temp_turns(temp) + " instead"});
        FileTurn turn;
        const std::string file = temp.file("disk.d64");
        ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
        EXPECT_EQ(turn.take(AT_FDCWD, file), FileTurn::Outcome::Had);
        EXPECT_TRUE(image_file_io::take_turn_notices().empty()) << "said once";
        EXPECT_EQ(mode_of(home.file(c.path)), planted) << "left as it is";
        const fs::path elsewhere = fs::path(home.file(c.path)).parent_path() / "elsewhere";
        EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere)) << "nothing made through a link";
    }
}

// The user's own folders on the way may be the user's own links, in a
// folder only the user may write, to folders of the user's (as tools that
// keep dotfiles make them): each is taken as the folder it leads to, and
// nothing is said.
TEST(FileTurns, TheUsersOwnLinksOnTheWayAreFollowed) {
    TempDir home, temp;
    fs::create_directories(home.file("dotfiles/local"));
    fs::create_directories(home.file("dotfiles/state"));
    fs::create_directory_symlink(home.file("dotfiles/local"), home.file(".local"));
    fs::create_directory_symlink("../state", home.file("dotfiles/local/state"));
    TurnRoots roots(home.path(), temp.path());
    EXPECT_EQ(image_file_io::turns_file(), home.file(".local/state/vantrel/turns"));
    EXPECT_TRUE(fs::is_regular_file(home.file("dotfiles/state/vantrel/turns")));
    EXPECT_TRUE(image_file_io::take_turn_notices().empty());
}

// Where no turns file can be had (the home's refused, and the temporary
// folder's too), a file's turn is a lock on the file itself: another
// process waits for it all the same, and both refusals are said.
TEST(FileTurns, WithoutATurnsFileATurnIsALockOnTheFileItself) {
    TempDir home, temp;
    const std::string own = temp.file("vantrel-" + std::to_string(::geteuid()));
    fs::create_directory(own);
    ::chmod(own.c_str(), 0777);
    fs::create_directories(home.file(".local"));
    ::chmod(home.file(".local").c_str(), 0757);
    TurnRoots roots(home.path(), temp.path());
    EXPECT_EQ(image_file_io::turns_file(), "");
    const std::string then =
        "; each file's turn is then a lock on the file itself, which a program reading the file may hold up";
    EXPECT_EQ(image_file_io::take_turn_notices(),
              (std::vector<std::string>{home.file(".local") + " is refused for the turns file: every user may write "
                                                               "it (mode 0757)" + then,
                                        own + " is refused for the turns file: every user may write it (mode 0777)" +
                                            then}));
    const std::string file = temp.file("disk.d64");
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    FileTurn turn;
    ASSERT_EQ(turn.take(AT_FDCWD, file), FileTurn::Outcome::Had);
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &held), 0);
    ::close(fd);
    EXPECT_EQ(held.l_type, F_WRLCK) << "the file itself is locked";
    EXPECT_FALSE(vantrel::test::turn_free_to_another(file));
    turn.release();
    EXPECT_TRUE(vantrel::test::turn_free_to_another(file));
}
