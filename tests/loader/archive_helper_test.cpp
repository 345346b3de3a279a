// Archive access: kinds by name, paths into archives, artefacts, listing and
// extraction of every kind, written here with libarchive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/loader/archive_helper.h"
#include "support/archive_writer.h"
#include "support/paths.h"
#include "support/temp_dir.h"

using vantrel::test::ArchiveKind;
using vantrel::test::ArchiveMember;
using vantrel::test::write_archive;

namespace {

// The support helper returns raw bytes. Turning them into a string lets each check compare a
// member's contents with a literal.
std::string read_all(const std::string& path) {
    const auto bytes = vantrel::test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// symlink_status looks at a link itself rather than at its target, so a file or a link left at a
// destination both count. The error_code overload keeps a missing path from throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

struct Kind {
    ArchiveKind kind;
    const char* file;
};

// Each file name carries the ending the helper is expected to recognise. Later tests pick
// kKinds[0] for ZIP and kKinds[3] for tar.gz by index.
const Kind kKinds[] = {
    {ArchiveKind::Zip, "set.zip"},    {ArchiveKind::SevenZip, "set.7z"}, {ArchiveKind::Tar, "set.tar"},
    {ArchiveKind::TarGz, "set.tgz"},  {ArchiveKind::TarBz2, "set.tar.bz2"}, {ArchiveKind::TarXz, "set.txz"},
};

}  // namespace

TEST(ArchiveHelper, KindsAreToldByTheNameAlone) {
    // These are the codes detect_format is expected to return. Endings match in any case, and
    // short forms such as .tgz and .TBZ2 give the same code as the long ones. A lone .gz, .bz2 or
    // .xz, or no ending at all, gives 0.
    const std::pair<const char*, int> cases[] = {
        {"GAMES.TAR.GZ", 5}, {"games.tgz", 5},  {"a.tar.bz2", 6}, {"a.TBZ2", 6}, {"a.tar.xz", 7}, {"a.txz", 7},
        {"games.7z", 2},     {"games.rar", 3},  {"games.tar", 4}, {"games.zip", 1}, {"games.gz", 0},
        {"games.bz2", 0},    {"games.xz", 0},   {"games", 0},     {"games.prg", 0},
    };
    for (const auto& [path, format] : cases) EXPECT_EQ(ArchiveHelper::detect_format(path), format) << path;

    // The contents are not looked at: text named .zip is a ZIP that lists empty.
    vantrel::test::TempDir dir;
    std::ofstream(dir.file("fake.zip")) << "not an archive";
    EXPECT_EQ(ArchiveHelper::detect_format(dir.file("fake.zip")), kArchiveZip);
    // Neither the text named .zip nor a path that does not exist makes list_files fail loudly;
    // both give an empty list.
    EXPECT_TRUE(ArchiveHelper::list_files(dir.file("fake.zip")).empty());
    EXPECT_TRUE(ArchiveHelper::list_files(dir.file("missing.7z")).empty());
}

TEST(ArchiveHelper, PathsSplitAtTheFirstArchiveEndingBeforeASlash) {
    struct Case {
        const char* path;
        const char* archive;
        const char* inner;
    };
    // Only an archive ending directly before a slash, or at the end of the path, counts, so
    // "a.zip.bak/x.prg" stays whole. With two archive names the split is at the first, leaving
    // "two.zip/x.prg" as the inner path.
    const Case cases[] = {
        {"Games/Collection.ZIP/disk1/game.d64", "Games/Collection.ZIP", "disk1/game.d64"},
        {"a.zip.bak/x.prg", "a.zip.bak/x.prg", ""},
        {"x.tar.gz/y.prg", "x.tar.gz", "y.prg"},
        {"demo.zip", "demo.zip", ""},
        {"one.zip/two.zip/x.prg", "one.zip", "two.zip/x.prg"},
        {"music.tgz/a/b.sid", "music.tgz", "a/b.sid"},
        {"plain/game.prg", "plain/game.prg", ""},
    };
    for (const Case& c : cases) {
        const auto [archive, inner] = ArchiveHelper::split_path(c.path);
        EXPECT_EQ(archive, c.archive) << c.path;
        EXPECT_EQ(inner, c.inner) << c.path;
    }

    // A folder on disk named like an archive is passed over.
    vantrel::test::TempDir dir;
    // Real folders make split_path consult the disk. data.zip and my.7z both exist as directories,
    // so the first path is not split. For the second path, data.zip is a folder but set.zip does
    // not exist, so the split falls at set.zip.
    std::filesystem::create_directories(dir.file("data.zip/my.7z"));
    const std::string folder = dir.file("data.zip/my.7z/game.prg");
    EXPECT_EQ(ArchiveHelper::split_path(folder), std::make_pair(folder, std::string()));
    const std::string member = dir.file("data.zip/set.zip/game.prg");
    EXPECT_EQ(ArchiveHelper::split_path(member), std::make_pair(dir.file("data.zip/set.zip"), std::string("game.prg")));
}

TEST(ArchiveHelper, ArtefactsOfOtherSystems) {
    // Artefacts are found in any path component, after a backslash too. __MACOSX matches in all
    // upper or all lower case, but the mixed "__MacOSX" in the next list does not.
    for (const char* name : {"__MACOSX/game.prg", "x/__macosx/y", "__MACOSX", "._game.prg", "dir\\._x", ".DS_Store",
                             "sub/.ds_store", ".localized", "Thumbs.db", "a/DESKTOP.INI"}) {
        EXPECT_TRUE(ArchiveHelper::is_ignored_filesystem_artifact(name)) << name;
    }
    // An empty name, a name that only begins like an artefact ("thumbs.db.prg") and an ordinary
    // hidden file must all be kept.
    for (const char* name : {"", "game.prg", "__MacOSX/game.prg", "_.prg", "dir/", ".hidden.prg", "thumbs.db.prg"}) {
        EXPECT_FALSE(ArchiveHelper::is_ignored_filesystem_artifact(name)) << name;
    }
}

TEST(ArchiveHelper, EveryKindListsAndExtractsInArchiveOrder) {
    vantrel::test::TempDir dir;
    // Four of the seven members are artefacts, so only the folder, game.prg and readme.txt should
    // be listed.
    const std::vector<ArchiveMember> members = {
        {"games/", "", true},       {"games/game.prg", "GAME"}, {"__MACOSX/._game.prg", "fork"},
        {"._game.prg", "fork"},     {".DS_Store", "x"},         {"Thumbs.db", "x"},
        {"readme.txt", "hello"},
    };
    for (const Kind& k : kKinds) {
        const std::string path = dir.file(k.file);
        write_archive(path, k.kind, members);
        std::vector<ArchiveEntry> list = ArchiveHelper::list_files(path);
        ASSERT_EQ(list.size(), 3u) << k.file;
        // 7z stores its folders after the files; the others keep them in place.
        const auto folder = std::find_if(list.begin(), list.end(), [](const ArchiveEntry& e) { return e.is_directory; });
        ASSERT_NE(folder, list.end()) << k.file;
        EXPECT_EQ(folder->name, "games/") << k.file;
        EXPECT_EQ(folder - list.begin(), k.kind == ArchiveKind::SevenZip ? 2 : 0) << k.file;
        // With the folder removed, the two files stand in the same order for every kind, so one
        // set of checks fits all six.
        list.erase(folder);
        EXPECT_EQ(list[0].name, "games/game.prg") << k.file;
        // 4 is the length of "GAME".
        EXPECT_EQ(list[0].size, 4u) << k.file;
        EXPECT_EQ(list[1].name, "readme.txt") << k.file;
        EXPECT_FALSE(list[1].is_directory);

        const std::string out = dir.file(std::string(k.file) + ".out");
        ASSERT_TRUE(ArchiveHelper::extract_file(path, "games/game.prg", out)) << k.file;
        EXPECT_EQ(read_all(out), "GAME") << k.file;
        // Lookup is exact in case, and a folder entry cannot be extracted. Neither failed attempt
        // may leave a file at the destination.
        EXPECT_FALSE(ArchiveHelper::extract_file(path, "GAMES/GAME.PRG", dir.file("no"))) << k.file;
        EXPECT_FALSE(ArchiveHelper::extract_file(path, "games/", dir.file("no"))) << k.file;
        EXPECT_FALSE(exists(dir.file("no")));
    }
}

TEST(ArchiveHelper, AMemberListedTwiceExtractsTheFirst) {
    vantrel::test::TempDir dir;
    // Only ZIP and tar.gz are tried. Both keep the duplicate in the listing, and extraction stops
    // at the first match.
    for (const Kind& k : {kKinds[0], kKinds[3]}) {
        const std::string path = dir.file(k.file);
        write_archive(path, k.kind, {{"game.prg", "first"}, {"game.prg", "second"}});
        ASSERT_EQ(ArchiveHelper::list_files(path).size(), 2u) << k.file;
        ASSERT_TRUE(ArchiveHelper::extract_file(path, "game.prg", dir.file("out"))) << k.file;
        EXPECT_EQ(read_all(dir.file("out")), "first") << k.file;
    }
}

TEST(ArchiveHelper, MembersOverSixtyFourMegabytesLeaveNoFile) {
    vantrel::test::TempDir dir;
    // Counted while streaming (tar.gz), and refused by the size the ZIP's
    // central directory states.
    for (const Kind& k : {kKinds[3], kKinds[0]}) {
        const std::string path = dir.file(k.file);
        // 70,000,000 bytes is over the limit whether 64 MB is taken as 64,000,000 or 67,108,864
        // bytes. The small member after it shows that the refusal leaves the archive usable and
        // the same out path free to be written.
        write_archive(path, k.kind, {{"big.bin", "", false, 70'000'000}, {"small.prg", "ok"}});
        const std::string out = dir.file(std::string(k.file) + ".out");
        EXPECT_FALSE(ArchiveHelper::extract_file(path, "big.bin", out)) << k.file;
        EXPECT_FALSE(exists(out)) << k.file;
        EXPECT_TRUE(ArchiveHelper::extract_file(path, "small.prg", out)) << k.file;
    }
}

TEST(ArchiveHelper, AReadErrorInsideAMemberFailsAndLeavesNoFile) {
    vantrel::test::TempDir dir;
    const std::string path = dir.file("cut.tar.gz");
    // Data that does not compress, so the cut lands inside it.
    std::mt19937 random(7);
    std::string data(300'000, '\0');
    for (char& c : data) c = char(random());
    write_archive(path, ArchiveKind::TarGz, {{"game.prg", data}});
    // Halving the file keeps the tar header near its start, so the listing still finds the member
    // while reading its data hits the cut.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    ASSERT_EQ(ArchiveHelper::list_files(path).size(), 1u);
    const std::string out = dir.file("out.prg");
    EXPECT_FALSE(ArchiveHelper::extract_file(path, "game.prg", out));
    EXPECT_FALSE(exists(out));
}

TEST(ArchiveHelper, ExtractionDoesNotFollowALinkAtTheDestination) {
    vantrel::test::TempDir dir;
    const std::string path = dir.file("set.zip");
    write_archive(path, ArchiveKind::Zip, {{"game.prg", "GAME"}});
    std::ofstream(dir.file("victim")) << "keep";
    // The destination is a link to an existing file; extract_file is expected to refuse it rather
    // than write through it.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
    EXPECT_FALSE(ArchiveHelper::extract_file(path, "game.prg", dir.file("link")));
    EXPECT_EQ(read_all(dir.file("victim")), "keep");
}
