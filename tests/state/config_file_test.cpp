/*
 * Tests for cfg::cfg_directory and cfg::save_cfg. save_cfg writes a JSON envelope of steps,
 * timebase and version into a cfg folder under a base path, turning the given name into one file
 * inside that folder. The tests check its exact bytes, how names are cleaned, what it refuses, and
 * that it never writes through symbolic links. files_below counts regular files, so a test can
 * show that no temporary or stray file was left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/state/config_file.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using vantrel::test::read_text;

// Counts regular files at any depth; because the error_code overloads are used, an error stops the
// count instead of throwing.
size_t files_below(const std::string& folder) {
    std::error_code ec;
    size_t n = 0;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        n += it->is_regular_file() ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(ConfigFile, DirectoryJoinsCfgWithOneSlash) {
    EXPECT_EQ(cfg::cfg_directory("/a/b"), "/a/b/cfg");
    // A trailing slash on the base must not produce a double slash.
    EXPECT_EQ(cfg::cfg_directory("/a/b/"), "/a/b/cfg");
    // An empty base gives an empty directory, which save_cfg refuses further down.
    EXPECT_EQ(cfg::cfg_directory(""), "");
}

TEST(ConfigFile, WritesTheEnvelopeByteForByte) {
    vantrel::test::TempDir dir;
    // "Zoë" shows non-ASCII text printed as UTF-8 as it stands, and the envelope's keys come out
    // sorted with two-space indents.
    const std::vector<json> steps = {json{{"type", "warp"}, {"enabled", true}}, json(3), json("Zoë")};
    const std::string expected =
        "{\n"
        "  \"steps\": [\n"
        "    {\n"
        "      \"enabled\": true,\n"
        "      \"type\": \"warp\"\n"
        "    },\n"
        "    3,\n"
        "    \"Zoë\"\n"
        "  ],\n"
        "  \"timebase\": \"emulated\",\n"
        "  \"version\": \"1.0\"\n"
        "}";
    // Both spellings of the base must give the same path and bytes.
    for (const std::string& base : {dir.path(), dir.path() + "/"}) {
        // The sentinel shows that the out-parameter is overwritten on success.
        std::string written = "untouched";
        ASSERT_TRUE(cfg::save_cfg(base, "Game", steps, &written)) << base;
        EXPECT_EQ(written, dir.path() + "/cfg/Game.cfg");
        EXPECT_EQ(read_text(written), expected);
    }

    // A second write replaces the first; an empty list prints as [].
    ASSERT_TRUE(cfg::save_cfg(dir.path(), "Game", {}));
    EXPECT_EQ(read_text(dir.path() + "/cfg/Game.cfg"),
              "{\n  \"steps\": [],\n  \"timebase\": \"emulated\",\n  \"version\": \"1.0\"\n}");
    // After two saves to one name, exactly one file may exist anywhere below the base.
    EXPECT_EQ(files_below(dir.path()), 1u) << "no temporary file is left";
}

TEST(ConfigFile, NamesStayOneFileInsideTheFolder) {
    vantrel::test::TempDir dir;
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"game.cfg", "game.cfg.cfg"},  // the extension is always added
        {"../x", "x.cfg"},
        {"../../etc/passwd", "etcpasswd.cfg"},
        {"a\\b", "ab.cfg"},
        {std::string("n\0ul", 4), "nul.cfg"},
        {".hidden", "hidden.cfg"},
    };
    // Each case writes a different file, so the final count equals the number of cases; slashes,
    // backslashes, NUL and leading dots are gone in these results.
    for (const auto& c : cases) {
        std::string written;
        ASSERT_TRUE(cfg::save_cfg(dir.path(), c.name, {}, &written)) << c.name;
        EXPECT_EQ(written, dir.path() + "/cfg/" + c.file);
        EXPECT_TRUE(fs::is_regular_file(written)) << c.name;
    }
    EXPECT_EQ(files_below(dir.path()), std::size(cases));
}

TEST(ConfigFile, RefusesWhatCannotBeWritten) {
    vantrel::test::TempDir dir;
    std::string written = "untouched";
    EXPECT_FALSE(cfg::save_cfg("", "Game", {}, &written));
    EXPECT_FALSE(cfg::save_cfg(dir.path(), "", {}, &written));
    // "../.." has nothing left once cleaned, so it is refused like an empty name.
    EXPECT_FALSE(cfg::save_cfg(dir.path(), "../..", {}, &written));
    // A file where the folder should be.
    std::ofstream(dir.file("blocked")) << "x";
    EXPECT_FALSE(cfg::save_cfg(dir.file("blocked"), "Game", {}, &written));
    // Text that is not UTF-8 cannot be printed: no file at all.
    EXPECT_FALSE(cfg::save_cfg(dir.path(), "Bad", {json("\xff")}, &written));
    EXPECT_FALSE(fs::exists(dir.path() + "/cfg/Bad.cfg"));
    // No refusal touches the out-parameter.
    EXPECT_EQ(written, "untouched");
}

// The configuration writer never writes through a link at the folder or the
// file: the outside file stays as it was, and the reason names the link.
TEST(ConfigFile, ALinkAtTheFolderOrTheFileIsRefused) {
    for (const bool folder_link : {false, true}) {
        SCOPED_TRACE(folder_link ? "folder" : "file");
        vantrel::test::TempDir base;
        vantrel::test::TempDir outside;
        std::ofstream(outside.file("Game.cfg")) << "notes";
        if (folder_link) {
            fs::create_symlink(outside.path(), base.file("cfg"));
        } else {
            fs::create_directories(base.file("cfg"));
            fs::create_symlink(outside.file("Game.cfg"), base.file("cfg/Game.cfg"));
        }
        std::string reason;
        EXPECT_FALSE(cfg::save_cfg(base.path(), "Game", {}, nullptr, &reason));
        EXPECT_EQ(reason, std::string(folder_link ? "cfg" : "Game.cfg") + ": a symbolic link, never written through");
        EXPECT_EQ(read_text(outside.file("Game.cfg")), "notes");
        // The outside folder still holds only its own file, so nothing was created through the
        // link.
        EXPECT_EQ(files_below(outside.path()), 1u);
    }
}
