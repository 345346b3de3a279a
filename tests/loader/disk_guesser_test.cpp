// Multi-disk sets from file names, and the swapper's slots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/loader/disk_guesser.h"
#include "core/loader/disk_swapper.h"
#include "support/archive_writer.h"
#include "support/temp_dir.h"

using vantrel::test::TempDir;

namespace {

// Writes four bytes so that each name exists as a non-empty regular file.
void touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "disk"; }

// Reduces a set to its display names so that a whole set can be checked in one comparison.
std::vector<std::string> display_names(const std::vector<DiskCandidate>& set) {
    std::vector<std::string> names;
    for (const DiskCandidate& c : set) names.push_back(c.display_name);
    return names;
}

}  // namespace

TEST(DiskGuesser, TemporaryPrefixesComeOffAsOftenAsTheyStand) {
    // Prefixes stacked in front of each other all come off, whatever their case. tmp_drive counts
    // as a prefix only when a drive number and an underscore follow it, so tmp_drive_x.d64 and
    // tmp_drive8x.d64 stay whole. The directory part is dropped from the result even when there is
    // no prefix.
    const struct {
        const char* path;
        const char* stripped;
    } cases[] = {
        {"tmp_loader_swap_tmp_loader_Game.d64", "Game.d64"},
        {"TMP_MAIN_x.d64", "x.d64"},
        {"/tmp/run/tmp_loader_probe_Game.d64", "Game.d64"},
        {"tmp_rp9_tmp_reu_Game.d64", "Game.d64"},
        {"tmp_drive_x.d64", "tmp_drive_x.d64"},
        {"tmp_drive8x.d64", "tmp_drive8x.d64"},
        {"tmp_drive8_x.d64", "x.d64"},
        {"tmp_drive11_x.d64", "x.d64"},
        {"tmp_loader_", ""},
        {"/disks/Game.d64", "Game.d64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiskGuesser::strip_temporary_prefix(c.path), c.stripped) << c.path;
        const std::string name = std::filesystem::path(c.path).filename().string();
        // A file counts as temporary exactly when stripping changed its file name.
        // "/disks/Game.d64" loses only its folder, so it is not temporary.
        EXPECT_EQ(DiskGuesser::is_temporary_file(c.path), name != c.stripped) << c.path;
    }
}

TEST(DiskGuesser, TitlesAndDiskNumbersFromNames) {
    // Side letters give both a number and the letter: B is 2 and X is 24. Roman numerals count, so
    // "Disk II" is 2. A digit glued to a word gives no number ("Game1"), yet "_d2" gives 2 while
    // staying in the title. Five digits or a bracketed year give 0, and ".d64.gz" loses both
    // endings.
    const struct {
        const char* name;
        const char* title;  // null: not compared
        int number;         // -1: not compared
        char letter;
    } cases[] = {
        {"Game (Disk 1 of 2).d64", "game", 1, 0},
        {"Game (Disk 2 of 2).d64", "game", 2, 0},
        {"Game Side A.d64", "game", 1, 'A'},
        {"Game Side B.d64", "game", 2, 'B'},
        {"Game Disk II.d64", nullptr, 2, 0},
        {"Game Disk X.d64", "game", 24, 'X'},
        {"Game_d2.d64", "game_d2", 2, 0},
        {"Game-3.d64", "game", 3, 0},
        {"Game 12345.d64", "game", 0, 0},
        {"Game1.d64", "game1", 0, 0},
        {"Game (1987)[cr].d64", "game", 0, 0},
        {"game.d64.gz", "game", -1, 0},
        {"tmp_loader_swap_Game Part 3.d64", "game", 3, 0},
        {"Game - Vol.4.t64", "game", 4, 0},
        {"Game Seite 1.d64", "game", 1, 0},
    };
    for (const auto& c : cases) {
        if (c.title) {
            EXPECT_EQ(DiskGuesser::clean_media_title(c.name), c.title) << c.name;
        }
        if (c.number < 0) continue;
        // Both outputs start at -1, so the checks also prove that extract_sequence_info writes
        // them when the answer is 0.
        int number = -1;
        char letter = -1;
        DiskGuesser::extract_sequence_info(c.name, number, letter);
        EXPECT_EQ(number, c.number) << c.name;
        EXPECT_EQ(letter, c.letter) << c.name;
    }
}

TEST(DiskGuesser, SimilarTitlesAndMediaExtensions) {
    // The cases fix only these points: 6 matching characters of 8 pass, 2 of 5 fail, a length gap
    // of 6 fails, and two empty titles never count as similar.
    EXPECT_TRUE(DiskGuesser::titles_similar("game", "game"));
    EXPECT_TRUE(DiskGuesser::titles_similar("abcdefgh", "abcdefxy"));         // 6 of 8 = 0.75
    EXPECT_FALSE(DiskGuesser::titles_similar("abcdefgh", "abcdefghijklmn"));  // 6 longer
    EXPECT_FALSE(DiskGuesser::titles_similar("abcde", "abxyz"));              // 2 of 5
    EXPECT_FALSE(DiskGuesser::titles_similar("", ""));

    // Endings match in any case, and only the last ending counts. So "a.d64.gz" is not media,
    // while "dir.d64/a.d64" is. A name with no dot, or with nothing after its dot, is not media.
    for (const char* name : {"a.d64", "a.G64", "a.d71", "a.d81", "a.g41", "a.x64", "a.prg", "a.p00", "a.t64", "a.crt",
                             "a.TAP", "dir.d64/a.d64"}) {
        EXPECT_TRUE(has_media_extension(name)) << name;
    }
    for (const char* name : {"a.d2m", "a.zip", "a.d64.gz", "d64", "a."}) EXPECT_FALSE(has_media_extension(name)) << name;
}

TEST(DiskGuesser, AFolderSetHoldsTheSimilarDisksInOrder) {
    TempDir dir;
    // Besides the two real disks, the folder holds a dissimilar title, a non-media file with the
    // same title and a ._ artefact. None of them may join the set.
    for (const char* name : {"Game Disk 2.d64", "Other.d64", "Game Disk 1.d64", "Game Disk 1.txt", "._Game Disk 5.d64"}) {
        touch(dir.file(name));
    }
    // A directory carrying a disk's name must be passed over too.
    std::filesystem::create_directory(dir.file("Game Disk 4.d64"));
    // A link in the folder could lead anywhere: it is not one of the set.
    TempDir elsewhere;
    touch(elsewhere.file("target.d64"));
    std::filesystem::create_symlink(elsewhere.file("target.d64"), dir.file("Game Disk 3.d64"));

    // Starting from either member yields the same set, ordered by disk number.
    for (const char* attached : {"Game Disk 1.d64", "Game Disk 2.d64"}) {
        const std::vector<DiskCandidate> set = DiskGuesser::find_all_disks(dir.file(attached), "");
        ASSERT_EQ(display_names(set), (std::vector<std::string>{"Game Disk 1.d64", "Game Disk 2.d64"})) << attached;
        EXPECT_EQ(set[0].path, dir.file("Game Disk 1.d64"));
        // Sets found in a folder have no archive member. sequence_number carries the disk number
        // parsed from the name.
        EXPECT_TRUE(set[0].archive_entry.empty());
        EXPECT_EQ(set[1].sequence_number, 2);
    }
    // A folder that does not exist yields an empty set rather than an error.
    EXPECT_TRUE(DiskGuesser::find_all_disks(dir.file("missing/Game Disk 1.d64"), "").empty());
}

TEST(DiskGuesser, AnArchiveSetNamesItsMembers) {
    TempDir dir;
    const std::string zip = dir.file("set.zip");
    // The disks lie at different depths and out of order. The readme, the forked __MACOSX copy and
    // the folder entry are all to be left out.
    vantrel::test::write_archive(zip, vantrel::test::ArchiveKind::Zip,
                                 {{"Game (Disk 2).d64", "two"},
                                  {"readme.txt", "text"},
                                  {"__MACOSX/._Game (Disk 3).d64", "fork"},
                                  {"extra/", "", true},
                                  {"extra/Game (Disk 1).d64", "one"}});
    const std::vector<DiskCandidate> set = DiskGuesser::find_all_disks(zip, "Game (Disk 2).d64");
    ASSERT_EQ(set.size(), 2u);
    // Archive members keep the archive as their path and are told apart by archive_entry.
    // display_name drops the folder, and the set follows disk number, not archive order.
    EXPECT_EQ(set[0].path, zip);
    EXPECT_EQ(set[0].archive_entry, "extra/Game (Disk 1).d64");
    EXPECT_EQ(set[0].display_name, "Game (Disk 1).d64");
    EXPECT_EQ(set[1].archive_entry, "Game (Disk 2).d64");
}

TEST(DiskSwapper, FillsAtMostFifteenSlotsFromASet) {
    TempDir dir;
    // Twenty disks, more than the fifteen slots the swapper fills.
    for (int n = 1; n <= 20; ++n) touch(dir.file("Game Disk " + std::to_string(n) + ".d64"));
    DiskSwapper swapper;
    // A non-zero current slot shows that auto_populate resets it to 0.
    swapper.current_slot = 3;
    // Although disk 7 is the one attached, the slots start from disk 1 and hold disks 1 to 15.
    EXPECT_EQ(swapper.auto_populate(dir.file("Game Disk 7.d64"), ""), 15u);
    EXPECT_EQ(swapper.populated_count(), 15u);
    EXPECT_EQ(swapper.current_slot, 0u);
    for (size_t i = 0; i < 15; ++i) {
        const DiskSwapper::Slot& slot = swapper.get_slot(i);
        EXPECT_EQ(slot.label, "Game Disk " + std::to_string(i + 1) + ".d64");
        EXPECT_EQ(slot.path, dir.file(slot.label));
        EXPECT_FALSE(slot.write_protected);
    }
    // Any index past the last slot, even 1000, returns the shared kEmptySlot by reference, so a
    // caller gets an empty path rather than an out-of-range slot.
    for (size_t index : {15u, 1000u}) {
        EXPECT_EQ(&swapper.get_slot(index), &DiskSwapper::kEmptySlot);
        EXPECT_TRUE(swapper.get_slot(index).path.empty());
    }
}

TEST(DiskSwapper, OneDiskIsNoSet) {
    TempDir dir;
    touch(dir.file("Game Disk 1.d64"));
    touch(dir.file("Other.d64"));
    DiskSwapper swapper;
    // A single disk of its title is no set, so nothing is filled. Its path is still remembered for
    // a later rerun.
    EXPECT_EQ(swapper.auto_populate(dir.file("Game Disk 1.d64"), ""), 0u);
    EXPECT_EQ(swapper.populated_count(), 0u);
    EXPECT_EQ(swapper.remembered_path(), dir.file("Game Disk 1.d64"));
    // An empty path keeps what was remembered.
    EXPECT_EQ(swapper.auto_populate("", ""), 0u);
    EXPECT_EQ(swapper.remembered_path(), dir.file("Game Disk 1.d64"));
}

TEST(DiskSwapper, SwitchingDetectionOnRunsItAgain) {
    TempDir dir;
    touch(dir.file("Game Disk 1.d64"));
    touch(dir.file("Game Disk 2.d64"));
    DiskSwapper swapper;
    // Nothing remembered yet: switching on finds nothing to run.
    swapper.set_auto_detection_enabled(true);
    EXPECT_EQ(swapper.populated_count(), 0u);

    ASSERT_EQ(swapper.auto_populate(dir.file("Game Disk 1.d64"), ""), 2u);
    // A disk added after the first run is found only once detection is switched on again, raising
    // the count from 2 to 3.
    touch(dir.file("Game Disk 3.d64"));
    swapper.set_auto_detection_enabled(true);
    EXPECT_EQ(swapper.populated_count(), 3u);

    std::filesystem::remove(dir.file("Game Disk 3.d64"));
    // Switching off keeps the slots as they were, even the one for the removed file. Switching on
    // again rescans and drops it.
    swapper.set_auto_detection_enabled(false);
    EXPECT_FALSE(swapper.auto_detection);
    EXPECT_EQ(swapper.populated_count(), 3u);
    swapper.set_auto_detection_enabled(true);
    EXPECT_EQ(swapper.populated_count(), 2u);

    swapper.current_slot = 1;
    // clear_slots empties the slots and resets the current slot. It leaves the detection switch
    // and the remembered path as they were, so a later switch-on can refill the slots.
    swapper.clear_slots();
    EXPECT_EQ(swapper.populated_count(), 0u);
    EXPECT_EQ(swapper.current_slot, 0u);
    EXPECT_TRUE(swapper.auto_detection);
    EXPECT_EQ(swapper.remembered_path(), dir.file("Game Disk 1.d64"));
}

// Found by fuzzing: the name patterns recurse once per character, so an
// archive member named with tens of thousands of them overflowed the stack.
// A name longer than a file system allows is no disk of a set.
TEST(DiskGuesser, AMemberNameLongerThanAnyFileNameJoinsNoSet) {
    const std::string long_name = "Game (Disk 2 " + std::string(60000, '(') + ").d64";
    // Such a name gets an empty title, and both number and letter come back as 0.
    EXPECT_EQ(DiskGuesser::clean_media_title(long_name), "");
    int number = -1;
    char letter = -1;
    DiskGuesser::extract_sequence_info(long_name, number, letter);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(letter, 0);

    TempDir dir;
    const std::string zip = dir.file("set.zip");
    // The long member sits between disks 1 and 3. It is dropped, leaving a set of two.
    vantrel::test::write_archive(zip, vantrel::test::ArchiveKind::Zip,
                                 {{"Game (Disk 1).d64", "one"}, {long_name, "two"}, {"Game (Disk 3).d64", "three"}});
    EXPECT_EQ(display_names(DiskGuesser::find_all_disks(zip, "Game (Disk 1).d64")),
              (std::vector<std::string>{"Game (Disk 1).d64", "Game (Disk 3).d64"}));
}
