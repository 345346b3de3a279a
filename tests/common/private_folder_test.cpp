#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/common/private_folder.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using vantrel::test::TempDir;

namespace {

// The data folder for the life of the object; none again afterwards.
struct DataFolder {
    explicit DataFolder(const std::string& root) { removed = private_folder::set_data_folder(root); }
    ~DataFolder() { private_folder::set_data_folder(""); }
    size_t removed = 0;
};

pid_t dead_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

// The run's folder lies in the data folder's ".private", which only the
// user may enter.
TEST(PrivateFolder, TheRunsFolderIsInTheDataFoldersPrivateFolder) {
    TempDir data;
    DataFolder folder(data.path());
    const std::string base = data.file(".private");
    EXPECT_EQ(private_folder::base(), base);
    struct stat st {};
    ASSERT_EQ(::stat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string run = private_folder::run_folder();
    EXPECT_EQ(fs::path(run).parent_path(), base);
    EXPECT_EQ(fs::path(run).filename().string().rfind("run-" + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_EQ(private_folder::run_folder(), run) << "one folder for the run";
    // A copy the run notes is held by any spelling of its path; what the run
    // wrote there for the user is not, and another run's file is.
    private_folder::note_copy(run + "/member.d64");
    vantrel::test::write_file(run + "/member.d64", {1});
    EXPECT_TRUE(private_folder::holds(run + "/member.d64"));
    EXPECT_TRUE(private_folder::holds(run + "/../" + fs::path(run).filename().string() + "/member.d64"));
    vantrel::test::write_file(run + "/download.d64", {1});
    EXPECT_FALSE(private_folder::holds(run + "/download.d64"));
    fs::create_directories(base + "/run-1-other");
    vantrel::test::write_file(base + "/run-1-other/game.d64", {1});
    EXPECT_TRUE(private_folder::holds(base + "/run-1-other/game.d64"));
    EXPECT_FALSE(private_folder::holds(data.file("game.d64")));
    EXPECT_FALSE(private_folder::holds(""));
}

// At start-up the folders of runs that no longer live go; a live run's, a
// link and anything not named like a run's folder stay.
TEST(PrivateFolder, FoldersOfRunsThatEndedUncleanGoAtTheNextStart) {
    TempDir data;
    const std::string base = data.file(".private");
    fs::create_directories(base);
    const std::string dead = base + "/run-" + std::to_string(dead_process()) + "-abc123";
    fs::create_directories(dead + "/inner");
    vantrel::test::write_file(dead + "/inner/tmp_loader_game.d64", {1});
    const std::string live = base + "/run-1-abc123";
    const std::string other = base + "/keep";
    fs::create_directories(live);
    fs::create_directories(other);
    TempDir outside;
    vantrel::test::write_file(outside.file("victim"), {7});
    const std::string link = base + "/run-" + std::to_string(dead_process()) + "-link";
    fs::create_directory_symlink(outside.path(), link);
    // Killed, and not yet reaped by its parent: it has ended all the same.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT), 0);
    const std::string of_zombie = base + "/run-" + std::to_string(zombie) + "-zzz111";
    fs::create_directories(of_zombie);

    DataFolder folder(data.path());
    ::waitpid(zombie, nullptr, 0);
    EXPECT_EQ(folder.removed, 2u);
    EXPECT_FALSE(fs::exists(of_zombie));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(vantrel::test::read_file(outside.file("victim")), std::vector<uint8_t>{7});
}

// A ".private" that is a link (to a folder someone else chose) is not used.
TEST(PrivateFolder, APrivateFolderThatIsALinkIsNotUsed) {
    TempDir data;
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), data.file(".private"));
    DataFolder folder(data.path());
    EXPECT_EQ(private_folder::base(), "");
    EXPECT_EQ(private_folder::run_folder(), "");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}
