// Per-program settings files: the tolerant reader, the merging writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cfg_manager.h"
#include "support/paths.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"

using vantrel::app::CFGManager;
using vantrel::test::ScratchDir;
using vantrel::test::UiLogCapture;
namespace fs = std::filesystem;

namespace {

using vantrel::test::read_text;

CFGManager::Config config(int port, std::string mapping, bool warp, std::string video, bool autofire,
                          std::string fire2, bool rom = false) {
    CFGManager::Config c;
    c.joystickPort = port;
    c.controlPortMapping = std::move(mapping);
    c.warpMode = warp;
    c.videoMode = std::move(video);
    c.virtualAutofire = autofire;
    c.virtualFire2Mode = std::move(fire2);
    c.hasExplicitRomConfig = rom;
    return c;
}

}  // namespace

TEST(CFGManager, ReadsStepsTolerantly) {
    const CFGManager::Config defaults;
    struct Case {
        const char* file;
        CFGManager::Config expected;
    } cases[] = {
        // Types match without case, "-" or "_"; texts are lower-cased.
        {R"({"steps":[{"type":"Control_Port","port":1,"mapping":"LightPen"}]})",
         config(1, "lightpen", false, "pal", false, "space")},
        {R"({"steps":[{"type":"warp","enabled":true},{"type":"WARP","enabled":false}]})", defaults},
        // A wrongly typed member, an empty mapping and a port that is no
        // control port are skipped, each on its own.
        {R"({"steps":[{"type":"controlPort","port":"1","mapping":""}]})", defaults},
        {R"({"steps":[{"type":"controlPort","port":3,"mapping":"paddles"}]})",
         config(2, "paddles", false, "pal", false, "space")},
        {R"({"steps":[{"type":"video-mode","mode":"NTSC"},)"
         R"({"type":"iosVirtualControls","autofire":true,"fire2Mode":"Disabled"}]})",
         config(2, "gamepad", false, "ntsc", true, "disabled")},
        {R"({"steps":[{"type":"romconfig"},{"type":"unknown"},{},{"port":1}]})",
         config(2, "gamepad", false, "pal", false, "space", true)},
        {R"({"steps":[]})", defaults},
        // A list with anything but objects in it is no list of steps.
        {R"({"steps":[{"type":"warp","enabled":true},7]})", defaults},
        {R"({"version":"1.0"})", defaults},
    };
    ScratchDir root;
    CFGManager manager(root.path());
    for (const Case& c : cases) {
        root.write("cfg/game.prg.cfg", c.file);
        const auto read = manager.loadConfig(root / "Programs/game.prg");
        ASSERT_TRUE(read.has_value()) << c.file;
        EXPECT_EQ(*read, c.expected) << c.file;
    }
}

TEST(CFGManager, NoUsableFileGivesNoConfig) {
    ScratchDir root;
    CFGManager manager(root.path());
    UiLogCapture log;
    EXPECT_FALSE(manager.loadConfig(root / "missing.d64"));
    root.write("cfg/list.d64.cfg", "[1, 2]");
    EXPECT_FALSE(manager.loadConfig("Disks/list.d64"));
    EXPECT_TRUE(log.lines.empty());
    // Only text that is not JSON is reported.
    root.write("cfg/broken.d64.cfg", "{\"steps\": [");
    EXPECT_FALSE(manager.loadConfig("Disks/broken.d64"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("[CFGManager] Failed to load config from " + (root / "cfg/broken.d64.cfg") + ": ", 0),
              0u)
        << log.lines[0];
}

TEST(CFGManager, SavingKeepsWhatTheFileHadBesideTheFourSteps) {
    ScratchDir root;
    root.write("cfg/Game.d64.cfg", R"({"version": "0.9", "author": "me", "timebase": "emulated",
        "steps": [{"type": "controlPort", "port": 1, "mapping": "mouse"}, {"type": "romconfig", "profile": "JD"},
                  {"type": "warp", "enabled": true}, {"type": "later", "x": 1}]})");
    CFGManager manager(root.path());
    UiLogCapture log;
    const CFGManager::Config saved = config(2, "lightgun", false, "ntsc", true, "disabled");
    ASSERT_TRUE(manager.saveConfig(saved, root / "Disks/Game.d64"));

    const nlohmann::json file = nlohmann::json::parse(read_text(root / "cfg/Game.d64.cfg"));
    EXPECT_EQ(file["version"], "0.9");
    EXPECT_EQ(file["author"], "me");
    // The four steps first, then the old steps of other types, in order.
    const nlohmann::json expected_steps = nlohmann::json::parse(R"([
        {"type": "controlPort", "port": 2, "mapping": "lightgun"},
        {"type": "warp", "enabled": false},
        {"type": "videoMode", "mode": "ntsc"},
        {"type": "iosVirtualControls", "autofire": true, "fire2Mode": "disabled"},
        {"type": "romconfig", "profile": "JD"},
        {"type": "later", "x": 1}])");
    EXPECT_EQ(file["steps"], expected_steps);
    // So the file still locks its ROM choice.
    CFGManager::Config back = saved;
    back.hasExplicitRomConfig = true;
    EXPECT_EQ(manager.loadConfig("Tapes/Game.d64"), back);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[CFGManager] Saved config to " + (root / "cfg/Game.d64.cfg"));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "cfg"), fs::directory_iterator()), 1);
}

TEST(CFGManager, SavingWritesSortedIndentedJsonAndMakesTheFolder) {
    ScratchDir root;
    CFGManager manager(root.path());
    UiLogCapture log;
    ASSERT_TRUE(manager.saveConfig(CFGManager::Config(), "/elsewhere/Disks/Game.d64"));
    // An unparsable old file is simply replaced.
    root.write("cfg/Odd.prg.cfg", "not json");
    ASSERT_TRUE(manager.saveConfig(CFGManager::Config(), "Odd.prg"));
    const std::string expected =
        "{\n"
        "  \"steps\": [\n"
        "    {\n"
        "      \"mapping\": \"gamepad\",\n"
        "      \"port\": 2,\n"
        "      \"type\": \"controlPort\"\n"
        "    },\n"
        "    {\n"
        "      \"enabled\": false,\n"
        "      \"type\": \"warp\"\n"
        "    },\n"
        "    {\n"
        "      \"mode\": \"pal\",\n"
        "      \"type\": \"videoMode\"\n"
        "    },\n"
        "    {\n"
        "      \"autofire\": false,\n"
        "      \"fire2Mode\": \"space\",\n"
        "      \"type\": \"iosVirtualControls\"\n"
        "    }\n"
        "  ],\n"
        "  \"timebase\": \"emulated\",\n"
        "  \"version\": \"1.0\"\n"
        "}\n";
    EXPECT_EQ(read_text(root / "cfg/Game.d64.cfg"), expected);
    EXPECT_EQ(read_text(root / "cfg/Odd.prg.cfg"), expected);
}

TEST(CFGManager, SavingFailsWhenTheFolderCannotBeMade) {
    ScratchDir root;
    root.write("cfg", "a file where the folder belongs");
    CFGManager manager(root.path());
    UiLogCapture log;
    EXPECT_FALSE(manager.saveConfig(CFGManager::Config(), "game.prg"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("[CFGManager] Failed to create cfg directory: ", 0), 0u) << log.lines[0];
    EXPECT_EQ(read_text(root / "cfg"), "a file where the folder belongs");
}

// A pipe where the settings file belongs is neither read (it would block)
// nor replaced, and nothing is left beside it.
TEST(CFGManager, APipeAtTheFileIsLeftAlone) {
    ScratchDir root;
    CFGManager manager(root.path());
    UiLogCapture log;
    fs::create_directories(root / "cfg");
    const std::string pipe = root / "cfg/game.prg.cfg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(manager.loadConfig("game.prg"));
    EXPECT_FALSE(manager.saveConfig(CFGManager::Config(), "game.prg"));
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "cfg"), fs::directory_iterator()), 1);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("not a regular file"), std::string::npos) << log.lines[1];
}

// A program's settings go only into a file of the settings folder's own: a
// link at the file, or the folder itself a link, is refused and named (the
// refusal is the caller's to say), and the outside file or folder stays as
// it was byte for byte.
TEST(CFGManager, ALinkAtTheFileOrTheFolderIsNeverWrittenThrough) {
    const std::string notes = "my notes, not settings\n";
    const struct {
        const char* name;
        bool folder_link;
        const char* refusal;
    } cases[] = {
        {"a link at the file", false, "sum.prg.cfg: a symbolic link, never written through"},
        {"the folder a link", true, "cfg: a symbolic link, never written through"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root;
        ScratchDir outside;
        outside.write("sum.prg.cfg", notes);
        if (c.folder_link) {
            fs::create_symlink(outside.path(), root / "cfg");
        } else {
            fs::create_directories(root / "cfg");
            fs::create_symlink(outside / "sum.prg.cfg", root / "cfg/sum.prg.cfg");
        }
        CFGManager manager(root.path());
        UiLogCapture log;
        std::string refusal;
        EXPECT_FALSE(manager.saveConfig(CFGManager::Config(), "/games/sum.prg", &refusal));
        EXPECT_EQ(refusal, c.refusal);
        ASSERT_FALSE(log.lines.empty());
        EXPECT_NE(log.lines.back().find(c.refusal), std::string::npos) << log.lines.back();
        EXPECT_EQ(read_text(outside / "sum.prg.cfg"), notes);
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_symlink(c.folder_link ? root / "cfg" : root / "cfg/sum.prg.cfg"));
    }
}
