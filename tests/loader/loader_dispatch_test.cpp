// load_file: special names, extensions, the detach rule, failure messages
// and log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "loader/loader_machine_rig.h"

using loadertest::LoaderMachine;

namespace {

// Marks a disk as attached without any image behind it, so the detach rule can be checked without
// building a real disk.
class Dispatch : public LoaderMachine {
protected:
    void attach_fake_disk() {
        loader().disk_attached = true;
        loader().attached_image_path = "/disks/game.d64";
    }
};

}  // namespace

TEST_F(Dispatch, SpecialNamesActOnTheAttachedDisk) {
    EXPECT_FALSE(loader().load_file(nullptr));
    EXPECT_EQ(loader().last_error, "missing input path");
    // No disk is attached here, so each directory name and each first-program name fails with its
    // own message.
    for (const char* name : {"$", "$0"}) {
        EXPECT_FALSE(loader().load_file(name));
        EXPECT_EQ(loader().last_error, "failed to load disk directory from attached image");
    }
    for (const char* name : {"*", "*0"}) {
        EXPECT_FALSE(loader().load_file(name));
        EXPECT_EQ(loader().last_error, "failed to load first program from attached image");
    }
    // One status per failed call, five in all, and they are posted as errors.
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_TRUE(statuses[0].is_error);
}

TEST_F(Dispatch, FailureMessagesByKind) {
    struct Case {
        const char* file;
        const char* message;  // followed by the path when it ends in ": "
        bool detached;
    };
    // A file of a known kind that is not there is refused before the
    // attached disk goes out, naming the file and the reason.
    const Case cases[] = {
        {"readme", "file has no extension: ", false},
        {"my.dir/file", "file has no extension: ", false},
        {"notes.txt", "unsupported file extension: .txt", true},
        {"music.gz", "unsupported file extension: .gz", true},
        {"tape.p00", "tape.p00: no such file", false},
        {"GAME.D64", "GAME.D64: no such file", false},
        {"game.x64", "game.x64: no such file", false},
        {"game.tap", "game.tap: no such file", false},
        {"game.crt", "game.crt: no such file", false},
        {"game.tcrt", "game.tcrt: no such file", false},
        {"game.rp9", "game.rp9: no such file", false},
        {"game.t64", "game.t64: no such file", false},
        {"game.bas", "game.bas: no such file", false},
        {"music.tgz", "music.tgz: no such file", false},
    };
    // The fake disk is attached again on each pass because an unsupported extension detaches it.
    for (const Case& c : cases) {
        attach_fake_disk();
        statuses.clear();
        const std::string path = dir.file(c.file);
        EXPECT_FALSE(load(path)) << c.file;
        const std::string message = c.message;
        // For example, "readme" expects "file has no extension: " followed by the full scratch
        // path; in "my.dir/file" the dot in the folder name does not count as an extension.
        const std::string expected = message.back() == ' ' ? message + path : message;
        EXPECT_EQ(loader().last_error, expected) << c.file;
        ASSERT_EQ(statuses.size(), 1u) << c.file;
        EXPECT_EQ(statuses[0].text, expected);
        EXPECT_TRUE(statuses[0].is_error);
        EXPECT_EQ(loader().disk_attached, !c.detached) << c.file;
    }
}

TEST_F(Dispatch, ASavedStateThatFailsShowsNoStatus) {
    for (const char* ext : {"csf", "vsf"}) {
        const std::string name = std::string("state.") + ext;
        // Each saved-state kind reports its own reason, and no status line is posted for it.
        EXPECT_FALSE(load(write(name, "junk")));
        // The saved-state code's own reason.
        EXPECT_EQ(loader().last_error, name + ": snapshot file is too short");
    }
    EXPECT_TRUE(statuses.empty());
}

TEST_F(Dispatch, TheArchiveContextLivesOnlyInsideAMemberLoad) {
    loader().media_archive_path = "set.zip";
    loader().media_archive_member = "game.t64";
    // With the flag set the archive fields survive the load; once it is cleared, the next load
    // empties both fields.
    loader().keep_archive_context = true;
    ASSERT_TRUE(load(write("a.prg", prg(0xC000, "\x60"))));
    EXPECT_EQ(loader().media_archive_path, "set.zip");
    loader().keep_archive_context = false;
    ASSERT_TRUE(load(write("a.prg", prg(0xC000, "\x60"))));
    EXPECT_TRUE(loader().media_archive_path.empty());
    EXPECT_TRUE(loader().media_archive_member.empty());
}

TEST_F(Dispatch, LogLinesAppearOnlyAboveLevelZero) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    // Sends log output to a temporary file; both globals are reset before the file is closed so no
    // later write goes to a closed stream.
    g_c64_log_file = log;
    const std::string path = write("a.prg", prg(0xC000, "\x60"));
    ASSERT_TRUE(load(path));
    g_log_level = 1;
    ASSERT_TRUE(load(path));
    // A failed csf load still logs its request and its detection line.
    EXPECT_FALSE(load(write("s.csf", "x")));
    g_log_level = 0;
    g_c64_log_file = nullptr;

    std::rewind(log);
    std::string text;
    for (int c; (c = std::fgetc(log)) != EOF;) text += char(c);
    std::fclose(log);
    EXPECT_NE(text.find("[LOAD] Load request: " + path + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[LOAD] Detected PRG\n"), std::string::npos);
    EXPECT_NE(text.find("[LOAD] Done loading\n"), std::string::npos);
    EXPECT_NE(text.find("[LOAD] detected csf snapshot\n"), std::string::npos);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // Three lines from the second PRG load plus two from the csf load make five; the first load at
    // level 0 writes nothing.
    EXPECT_EQ(lines, 5u);  // nothing from the first load
}
