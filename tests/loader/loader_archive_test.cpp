// Choosing, extracting and loading the member of an archive the user opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/loader/loader_archive.h"
#include "core/loader/loader_temp_files.h"
#include "loader/loader_machine_rig.h"
#include "support/archive_writer.h"
#include "support/file_size_limit.h"
#include "support/small_file_system.h"

using loadertest::LoaderMachine;
using vantrel::test::ArchiveKind;
using vantrel::test::ArchiveMember;
using vantrel::test::write_archive;

namespace {

// Every member's content is its own name after "data of ", so no member is empty and no two
// members hold the same data.
std::vector<ArchiveMember> members_named(const std::vector<std::string>& names) {
    std::vector<ArchiveMember> members;
    for (const std::string& name : names) members.push_back({name, "data of " + name});
    return members;
}

// The member chosen from a real archive of each kind holding `names` in order.
std::vector<std::string> chosen_in_each_kind(const std::vector<std::string>& names, const std::string& inner) {
    // The temporary folder lives only for this call, and each kind's archive is written into it
    // under its own file name.
    vantrel::test::TempDir dir;
    std::vector<std::string> chosen;
    // The same names in the same order go into a ZIP, a 7z and a gzip-compressed TAR, so a case
    // only passes if the choice follows from the listed names and not from the archive's format.
    const std::pair<ArchiveKind, const char*> kinds[] = {
        {ArchiveKind::Zip, "set.zip"}, {ArchiveKind::SevenZip, "set.7z"}, {ArchiveKind::TarGz, "set.tar.gz"}};
    for (const auto& [kind, file] : kinds) {
        write_archive(dir.file(file), kind, members_named(names));
        const std::vector<ArchiveEntry> entries = ArchiveHelper::list_files(dir.file(file));
        // An empty result means no member was chosen; it is recorded as "(none)" so the table can
        // expect a refusal by name.
        const auto index = choose_archive_member(entries, inner);
        chosen.push_back(index ? entries[*index].name : std::string("(none)"));
    }
    return chosen;
}

}  // namespace

// Each case gives the members in archive order, the inner path asked for ("" for none) and the
// expected pick; for example "Game (Disk 1).d64" wins whichever disk is listed first, and
// "GAME.PRG" matching in two folders is refused as ambiguous.
TEST(ArchiveChoice, RankingAndNamesOnEveryKindOfArchive) {
    struct Case {
        std::vector<std::string> names;
        std::string inner;
        std::string chosen;
    };
    const Case cases[] = {
        {{"Game (Disk 2).d64", "Game (Disk 1).d64"}, "", "Game (Disk 1).d64"},
        {{"Game (Disk 1).d64", "Game (Disk 2).d64"}, "", "Game (Disk 1).d64"},
        {{"game.d64", "intro.prg", "readme.txt"}, "", "intro.prg"},
        {{"game.prg", "game.crt"}, "", "game.crt"},
        {{"game.prg", "loader.prg"}, "", "loader.prg"},
        {{"loader.prg", "game.prg"}, "", "loader.prg"},
        {{"Game [cracked].d64", "Game.d64"}, "", "Game.d64"},
        {{"Game (+2).d64", "Game.d64"}, "", "Game.d64"},
        {{"alpha.prg", "beta.prg"}, "", "alpha.prg"},
        {{"__MACOSX/._game.prg", "._game.prg", "game.t64"}, "", "game.t64"},
        {{"game.d64", "game.p00"}, "", "game.p00"},
        {{"readme.txt", "notes.doc"}, "", "(none)"},
        {{"games/game.prg", "other.prg"}, "GAME.PRG", "games/game.prg"},
        {{"games/game.prg", "other/game.prg"}, "GAME.PRG", "(none)"},
        {{"game.prg", "games/game.prg"}, "games/GAME.PRG", "games/game.prg"},
        {{"games/game.prg"}, "Games\\Game.prg", "games/game.prg"},
        {{"games/game.prg"}, "x/GAME.PRG", "(none)"},
        {{"game.p00"}, "game.p00", "game.p00"},
        {{"readme.txt"}, "readme.txt", "(none)"},
    };
    // Each case yields three results, one per archive kind; a failure shows the case's first name
    // and its inner path.
    for (const Case& c : cases) {
        for (const std::string& chosen : chosen_in_each_kind(c.names, c.inner)) {
            EXPECT_EQ(chosen, c.chosen) << c.names.front() << " ... inner '" << c.inner << "'";
        }
    }
}

// A lower order ranks earlier, as the table above shows with loader.prg beating game.prg: a loader
// or boot name is 0, a first side or disk is 1, a plain name is 2, and a second side or part is 3.
TEST(ArchiveChoice, NameRules) {
    EXPECT_EQ(archive_member_order("Game Loader.prg"), 0);
    EXPECT_EQ(archive_member_order("BOOT.PRG"), 0);
    EXPECT_EQ(archive_member_order("Game Side A.d64"), 1);
    EXPECT_EQ(archive_member_order("game_disk-1.d64"), 1);
    EXPECT_EQ(archive_member_order("Game Side B.d64"), 3);
    EXPECT_EQ(archive_member_order("Game Part 2.d64"), 3);
    EXPECT_EQ(archive_member_order("Game.d64"), 2);

    // Folders, the extension and bracketed or parenthesised tags are dropped, the rest is
    // lowercased, and runs of separators collapse into one underscore with the ends trimmed;
    // "(Demo).prg" leaves nothing.
    EXPECT_EQ(archive_title_root("dir\\My Game - Intro (1987)[t+3].prg"), "my_game_intro");
    EXPECT_EQ(archive_title_root("--Game--.d64"), "game");
    EXPECT_EQ(archive_title_root("(Demo).prg"), "");

    // Penalties add up, so "Game +3 [t].d64" scores 9, written as 1 + 4 + 4; the table's picks
    // show that the lower penalty wins, since plain "Game.d64" beats both tagged names.
    EXPECT_EQ(archive_variant_penalty("Game [cracked].d64"), 8);
    EXPECT_EQ(archive_variant_penalty("Game (+2).d64"), 1);
    EXPECT_EQ(archive_variant_penalty("Game +3 [t].d64"), 1 + 4 + 4);
    EXPECT_EQ(archive_variant_penalty("Game, The (Trainer).d64"), 1 + 4 + 4);

    // Leading and trailing underscores go, an inner run of spaces becomes one underscore, and
    // letter case is kept.
    EXPECT_EQ(normalize_media_sequence_root("__Game  Disk__"), "Game_Disk");
    // Disk numbers keep their value, side letters count from zero (A is 0, B is 1), a trailing
    // digit or letter after the title gives the index ("game2" is 2, "game_b" is 1), and the root
    // is lowercased with underscores.
    const struct {
        const char* name;
        const char* root;
        int index;
    } keys[] = {
        {"Game (Disk 1).d64", "game_disk", 1}, {"Game (Disk 2).d64", "game_disk", 2},
        {"Game Side A.d64", "game_side", 0},   {"Game Side B.d64", "game_side", 1},
        {"game2.d64", "game", 2},              {"game_b.d64", "game", 1},
        {"part-3 of game.tap", "part_of_game", 3},
    };
    for (const auto& k : keys) {
        const MediaSequenceKey key = infer_media_sequence_key_impl(k.name);
        EXPECT_TRUE(key.valid) << k.name;
        EXPECT_EQ(key.root, k.root) << k.name;
        EXPECT_EQ(key.index, k.index) << k.name;
    }
    // No sequence key is found for a name without a number or side, one starting with "._", a bare
    // extension, a number alone or separators alone.
    for (const char* name : {"game.d64", "._game2.prg", ".d64", "7.prg", "---.prg"}) {
        EXPECT_FALSE(infer_media_sequence_key_impl(name).valid) << name;
    }
}

namespace {

// archive() writes the archive into the rig's folder and returns the path that load() takes.
class ArchiveLoad : public LoaderMachine {
protected:
    std::string archive(const std::string& name, ArchiveKind kind, const std::vector<ArchiveMember>& members) {
        const std::string path = dir.file(name);
        write_archive(path, kind, members);
        return path;
    }
};

}  // namespace

// game.prg sits at $C000 and loader.prg at $C100, and the typed SYS49408 ($C100) shows the loader
// was picked; the text file and the "__MACOSX" copy play no part, even though the copy also
// carries a loader name.
TEST_F(ArchiveLoad, TheLoaderBeatsTheGameAndArtefactsTakeNoPart) {
    const std::string path = archive("game.zip", ArchiveKind::Zip,
                                     {{"game.prg", prg(0xC000, "\x01")},
                                      {"loader.prg", prg(0xC100, "\x02")},
                                      {"readme.txt", "read me"},
                                      {"__MACOSX/._loader.prg", prg(0xC200, "\x03")}});
    ASSERT_TRUE(load(path)) << loader().last_error;
    EXPECT_EQ(take_keyboard(), "SYS49408\r");
    EXPECT_EQ(ram()[0xC100], 0x02);
    // With no tape in the archive, the archive context is not kept.
    EXPECT_FALSE(loader().keep_archive_context);
    // No tape in the archive: no archive context is kept.
    EXPECT_TRUE(loader().media_archive_path.empty());
}

// A member path written after the archive's own path picks that member; the request is in capitals
// but still finds disk1/main.prg, whose $C100 start gives SYS49408.
TEST_F(ArchiveLoad, APathIntoAnArchiveLoadsThatMember) {
    const std::string path = archive("demo.tar.gz", ArchiveKind::TarGz,
                                     {{"disk1/intro.prg", prg(0xC000, "\x11")}, {"disk1/main.prg", prg(0xC100, "\x22")}});
    ASSERT_TRUE(load(path + "/disk1/MAIN.PRG")) << loader().last_error;
    EXPECT_EQ(take_keyboard(), "SYS49408\r");
    // A BASIC text member: lines 20 then 10 run as 10, 20.
    const std::string bas = archive("prog.7z", ArchiveKind::SevenZip, {{"prog.bas", "20 PRINT 2\n10 PRINT 1\n"}});
    ASSERT_TRUE(load(bas)) << loader().last_error;
    // BASIC text starts at $0801 with a two-byte link, so the word at $0803 is the first line's
    // number; 10 shows the lines were put in order.
    EXPECT_EQ(word(0x0803), 10);
    EXPECT_EQ(keyboard(), "RUN\r");
}

TEST_F(ArchiveLoad, FailuresNameTheArchiveTheMemberOrTheEntry) {
    // write() stores raw bytes under a name, so this file carries a ZIP name but holds no ZIP
    // data.
    EXPECT_FALSE(load(write("broken.zip", "not a zip")));
    EXPECT_EQ(loader().last_error, "broken.zip: not a ZIP archive");
    const std::string empty = archive("empty.zip", ArchiveKind::Zip, {});
    EXPECT_FALSE(load(empty));
    EXPECT_EQ(loader().last_error, "archive has no entries: " + empty);
    // Zeros under an archive's name are no archive of that kind, and the
    // refusal says so; zeros are an empty TAR.
    for (const auto& [name, kind] : {std::pair{"zeros.7z", "a 7z"}, std::pair{"zeros.rar", "a RAR"},
                                     std::pair{"zeros.tgz", "a gzip-compressed TAR"},
                                     std::pair{"zeros.tar.xz", "an xz-compressed TAR"}}) {
        // 4096 zero bytes under each name must be refused by the reader for that kind, and the
        // message names both the file and the kind.
        EXPECT_FALSE(load(write(name, std::string(4096, '\0'))));
        EXPECT_EQ(loader().last_error, std::string(name) + ": not " + kind + " archive");
    }
    // A TAR of zeros passes as a TAR but holds nothing, so the refusal is about missing entries
    // and not about the format.
    const std::string zeros_tar = write("zeros.tar", std::string(4096, '\0'));
    EXPECT_FALSE(load(zeros_tar));
    EXPECT_EQ(loader().last_error, "archive has no entries: " + zeros_tar);

    // An archive whose members are all documents has no member to choose.
    const std::string docs = archive("docs.zip", ArchiveKind::Zip, {{"readme.txt", "x"}, {"p.pdf", "y"}});
    EXPECT_FALSE(load(docs));
    EXPECT_EQ(loader().last_error, "archive has no supported media files: " + docs);

    // Asking for a member the archive lacks names only the requested entry.
    EXPECT_FALSE(load(docs + "/game.prg"));
    EXPECT_EQ(loader().last_error, "archive entry not found or ambiguous: game.prg");

    // A chosen member that is no P00 after all fails in its loader.
    const std::string p00 = archive("p.zip", ArchiveKind::Zip, {{"game.p00", "x"}});
    // The member is chosen and extracted, but its one byte fails the P00 loader's header check.
    EXPECT_FALSE(load(p00 + "/game.p00"));
    EXPECT_EQ(loader().last_error, "game.p00: no P00 header (\"C64File\")");

    // A member whose data is cut off fails to extract.
    std::mt19937 random(24);
    std::string noise(200'000, '\0');
    for (char& c : noise) c = char(random());
    const std::string cut = archive("cut.tgz", ArchiveKind::TarGz, {{"game.prg", prg(0xC000, noise)}});
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    EXPECT_FALSE(load(cut));
    EXPECT_EQ(loader().last_error, "failed to extract archive entry: game.prg");

    // Each failure was shown once, as an error.
    ASSERT_EQ(statuses.size(), 11u);
    for (const auto& s : statuses) EXPECT_TRUE(s.is_error) << s.text;
    EXPECT_EQ(statuses.back().text, loader().last_error);
}

// A member whose copy cannot be written (no room: a file size limit) names
// the cause, and no part of it is left to be taken for the member.
TEST_F(ArchiveLoad, AMemberThatCannotBeWrittenNamesTheCause) {
    // The member is 5000 bytes and the limit is 1000, so writing its copy must fail part way
    // through.
    const std::string path = archive("big.zip", ArchiveKind::Zip, {{"game.prg", prg(0xC000, std::string(5000, 'x'))}});
    {
        // The limit is lifted when this block ends, so the checks after it run without it.
        vantrel::test::FileSizeLimit full(1000);
        EXPECT_FALSE(load(path));
    }
    EXPECT_EQ(loader().last_error, std::string("failed to extract archive entry: game.prg (") + std::strerror(EFBIG) + ")");
    // No partial copy is left under the loader's temporary name, where it could later be taken for
    // the member.
    EXPECT_FALSE(std::filesystem::exists(loader_private_folder() + "/tmp_loader_game.prg"));
}

// With the data folder on a read-only file system the member has nowhere
// to be unpacked: the cause is said, whether the data folder's private
// folder was made before or cannot be made now.
TEST_F(ArchiveLoad, AReadOnlyDataFolderSaysWhyNoMemberIsUnpacked) {
    const std::string path = archive("game.zip", ArchiveKind::Zip, {{"game.prg", prg(0xC000, "\x01")}});
    const std::string data = dir.file("data");
    std::filesystem::create_directory(data);
    const auto seen = vantrel::test::in_read_only_data_folder(data, [&] {
        load(path);
        return loader().last_error;
    });
    // When the helper cannot set up a read-only folder it returns nothing, and the test is skipped
    // instead of failing.
    if (!seen) GTEST_SKIP() << "no file system of the test's own can be mounted here";
    // The cause names the private ".private" folder and carries the system's read-only message.
    const std::string said =
        std::string("failed to extract archive entry: game.prg (.private: ") + std::strerror(EROFS) + ")";
    EXPECT_EQ(*seen, vantrel::test::Seen(2, said));
}

TEST_F(ArchiveLoad, DisksAndTunesFromArchivesGoToTheirLoaders) {
    // Disk 1 is listed second but chosen first; its content is the single byte "1", so the D64
    // loader refuses it for its size.
    const std::string disks = archive("disks.zip", ArchiveKind::Zip, {{"Game (Disk 2).d64", "2"}, {"Game (Disk 1).d64", "1"}});
    EXPECT_FALSE(load(disks));
    // The disk's own reason, naming the member.
    EXPECT_EQ(loader().last_error, "Game (Disk 1).d64: 1 bytes is no D64 size (174848, 175531, 196608 or 197376)");
    // A disk that fails reports its reason with exactly one status.
    EXPECT_EQ(statuses.size(), 1u);

    // A tune that fails is reported with the player's reason and no status message.
    const std::string tunes = archive("tunes.zip", ArchiveKind::Zip, {{"song.sid", "PSID"}});
    EXPECT_FALSE(load(tunes));
    EXPECT_EQ(loader().last_error, "SID file too small / truncated");
    EXPECT_EQ(statuses.size(), 1u);
}

// The T64 is broken, but the PRG outranks it, so the load succeeds while the archive and the
// chosen member are still recorded, because a tape is present.
TEST_F(ArchiveLoad, ATapeSetKeepsItsArchiveUntilTheNextLoad) {
    const std::string path = archive("tapes.zip", ArchiveKind::Zip,
                                     {{"Game.t64", "bad t64"}, {"game.prg", prg(0xC000, "\x01")}});
    ASSERT_TRUE(load(path));  // the PRG ranks above the tape
    EXPECT_EQ(loader().media_archive_path, path);
    EXPECT_EQ(loader().media_archive_member, "game.prg");

    // Loading a plain file afterwards clears both the archive path and the member name.
    ASSERT_TRUE(load(write("plain.prg", prg(0xC000, "\x01"))));
    EXPECT_TRUE(loader().media_archive_path.empty());
    EXPECT_TRUE(loader().media_archive_member.empty());
}

TEST_F(ArchiveLoad, MemberNamesCannotLeaveThePrivateFolder) {
    // The member's name climbs two folders up, and its data must still reach memory at $C000.
    const std::string path = archive("evil.tar", ArchiveKind::Tar, {{"../../evil.prg", prg(0xC000, "\x5A")}});
    const std::filesystem::path outside = std::filesystem::path(dir.path()).parent_path().parent_path() / "evil.prg";
    ASSERT_TRUE(load(path)) << loader().last_error;
    EXPECT_EQ(ram()[0xC000], 0x5A);
    // No file named evil.prg appears in the folder's parent or grandparent, so the unpacked copy
    // stayed in the private folder.
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "evil.prg"));
}
