/*
 * Tests the high-score storage alone, where a non-empty folder ends with exactly one slash and a
 * new storage holds no scores or flags, and inside the machine, which owns a tracker and a storage
 * pointed at the slot folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/state/highscore.h"
#include "tests/state/snapshot_fixture.h"

TEST(HighScore, StorageFolderEndsWithOneSlash) {
    EXPECT_EQ(highscore::HighScoreStorage("").folder(), "");
    EXPECT_EQ(highscore::HighScoreStorage("/a/csf/").folder(), "/a/csf/");
    EXPECT_EQ(highscore::HighScoreStorage("/a/csf").folder(), "/a/csf/");
    const highscore::HighScoreStorage empty("x");
    EXPECT_TRUE(empty.scores().empty());
    EXPECT_TRUE(empty.flags().empty());
}

class HighScoreMachine : public snapshot_test::SnapshotTest {};

TEST_F(HighScoreMachine, TheMachineOwnsBothAndWritesNothing) {
    auto m = make();
    ASSERT_TRUE(m->highscore_tracker);
    ASSERT_TRUE(m->highscore_storage);
    EXPECT_EQ(m->highscore_tracker->max_entries, 5);
    EXPECT_TRUE(m->highscore_tracker->tables.empty());
    EXPECT_EQ(m->highscore_storage->folder(), Snapshot::csf_directory) << "the slot folder at construction";
    m.reset();
    // Neither running nor destroying the machine may leave any file in the slot folder.
    EXPECT_TRUE(std::filesystem::is_empty(Snapshot::csf_directory));
}
