// The program's command line and the preferences file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_options.h"
#include "app/preferences_store.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/paths.h"

using namespace vantrel::app;

// The parsed options carry each flag's value: "800x544" splits into width 800 and height 544,
// "wasd" maps to the enumerator named awsd, and the one word without a leading dash becomes the
// FILE.
TEST(AppOptions, ParsesTheCommandLine) {
    const AppOptionsResult r = parse_app_options(
        {"--data-dir", "/tmp/d", "--ntsc", "--window-size=800x544", "--keyboard-joystick", "wasd", "--remote", "g.prg"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.data_dir, "/tmp/d");
    EXPECT_TRUE(r.options.ntsc);
    EXPECT_EQ(r.options.window_width, 800);
    EXPECT_EQ(r.options.window_height, 544);
    EXPECT_EQ(r.options.keyboard_joystick, KeyboardJoystickMapping::awsd);
    EXPECT_TRUE(r.options.remote);
    EXPECT_EQ(r.options.file, "g.prg");
    // After "--", a word that looks like an option is taken as the FILE; only the file field is
    // checked here, not the ok flag.
    EXPECT_EQ(parse_app_options({"--", "--ntsc"}).options.file, "--ntsc");
    EXPECT_FALSE(r.options.phone);
    EXPECT_TRUE(parse_app_options({"--idiom", "phone"}).options.phone);
    EXPECT_FALSE(r.options.quick_action);
    // The quick-action word is stored with a "vantrel.app." prefix, so "loadfile" yields
    // "vantrel.app.loadfile"; with no --quick-action given the optional stays empty.
    EXPECT_EQ(parse_app_options({"--quick-action", "loadfile"}).options.quick_action, "vantrel.app.loadfile");
}

// Each case must fail with exactly this error text, so rewording a message means changing this
// table too; a missing height and a size under 64 share one window-size message.
TEST(AppOptions, RejectsBadArguments) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--fast"}, "unknown option --fast"},
        {{"a.prg", "b.prg"}, "more than one FILE given: b.prg"},
        {{"--data-dir"}, "option --data-dir needs a value"},
        {{"--ntsc=1"}, "option --ntsc takes no value"},
        {{"--window-size", "800"}, "--window-size needs WIDTHxHEIGHT between 64 and 16384, not '800'"},
        {{"--window-size", "10x10"}, "--window-size needs WIDTHxHEIGHT between 64 and 16384, not '10x10'"},
        {{"--keyboard-joystick", "mouse"}, "--keyboard-joystick needs none, keypad, arrows or wasd, not 'mouse'"},
        {{"--idiom", "watch"}, "--idiom needs pad or phone, not 'watch'"},
        {{"--quick-action", "menu"}, "--quick-action needs bootmenu, setup or loadfile, not 'menu'"},
        {{"--quick-action", "setup", "g.prg"}, "FILE and --quick-action exclude each other"},
    };
    for (const auto& c : cases) {
        const AppOptionsResult r = parse_app_options(c.args);
        // EXPECT rather than ASSERT keeps the loop going, so every failing case is reported in one
        // run.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

// The installed desktop entry offers the three quick actions, each one the
// app takes.
TEST(AppOptions, DesktopEntryActionsAreTakenByTheApp) {
    // The entry is read from the source tree through source_dir(); if it cannot be opened, the
    // ASSERT stops the test before any action is counted.
    std::ifstream in(vantrel::test::source_dir() + "/app/vantrel.desktop");
    ASSERT_TRUE(in);
    std::vector<std::string> actions;
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 is a prefix test, so only Exec lines that start with "Exec=vantrel
        // --quick-action " are parsed.
        if (line.rfind("Exec=vantrel --quick-action ", 0) != 0) continue;
        // Dropping "Exec=vantrel " leaves the arguments, which are split on whitespace with no
        // quoting handled, the same way they are handed to parse_app_options.
        std::istringstream words(line.substr(std::string("Exec=vantrel ").size()));
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        const AppOptionsResult r = parse_app_options(args);
        ASSERT_TRUE(r.ok) << line << ": " << r.error;
        // Actions are collected in file order, so the final comparison also fixes the order
        // bootmenu, setup, loadfile.
        actions.push_back(*r.options.quick_action);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"vantrel.app.bootmenu", "vantrel.app.setup", "vantrel.app.loadfile"}));
}

TEST(RemoteCommands, Parse) {
    EXPECT_EQ(parse_remote_command("wait-ready").kind, RemoteCommand::Kind::WaitReady);
    // The trailing carriage return is dropped and only one separating space is consumed, so
    // "wait-text  42\r" keeps the argument " 42".
    const RemoteCommand text = parse_remote_command("wait-text  42\r");
    EXPECT_EQ(text.kind, RemoteCommand::Kind::WaitText);
    EXPECT_EQ(text.argument, " 42");
    // Underscores in key names stand for spaces: "Left_Shift" becomes "Left Shift", while "]"
    // passes through unchanged.
    const RemoteCommand keys = parse_remote_command("keys P Left_Shift ]");
    EXPECT_EQ(keys.key_names, (std::vector<std::string>{"P", "Left Shift", "]"}));
    const RemoteCommand resize = parse_remote_command("resize 768x601");
    EXPECT_EQ(resize.kind, RemoteCommand::Kind::Resize);
    EXPECT_EQ(resize.width, 768);
    EXPECT_EQ(resize.height, 601);
    EXPECT_EQ(parse_remote_command("resize big").error, "resize needs WIDTHxHEIGHT");
    EXPECT_EQ(parse_remote_command("screenshot").error, "screenshot needs an argument");
    EXPECT_EQ(parse_remote_command("dance").error, "unknown command 'dance'");
    // Everything after the command word stays one argument, spaces included, so "LOAD STATE" is
    // not split.
    const RemoteCommand press = parse_remote_command("ui-press LOAD STATE");
    EXPECT_EQ(press.kind, RemoteCommand::Kind::UiPress);
    EXPECT_EQ(press.argument, "LOAD STATE");
    const RemoteCommand touch = parse_remote_command("touch move 3 120.5 40");
    EXPECT_EQ(touch.kind, RemoteCommand::Kind::Touch);
    EXPECT_EQ(touch.touch_phase, RemoteCommand::TouchPhase::Move);
    EXPECT_EQ(touch.touch_id, 3);
    EXPECT_DOUBLE_EQ(touch.x, 120.5);
    EXPECT_DOUBLE_EQ(touch.y, 40.0);
    // touch needs a phase of down, move or up and exactly three numbers; an unknown phase, a
    // missing number or an extra one all give the same message.
    for (const char* bad : {"touch", "touch tap 1 2 3", "touch up 1 2", "touch up 1 2 3 4"}) {
        EXPECT_EQ(parse_remote_command(bad).error, "touch needs down|move|up ID X Y") << bad;
    }
    const RemoteCommand click = parse_remote_command("click 730 38.5");
    EXPECT_EQ(click.kind, RemoteCommand::Kind::Click);
    EXPECT_DOUBLE_EQ(click.x, 730.0);
    EXPECT_DOUBLE_EQ(click.y, 38.5);
    const RemoteCommand tap = parse_remote_command("tap Left_Shift 60");
    EXPECT_EQ(tap.kind, RemoteCommand::Kind::Tap);
    EXPECT_EQ(tap.key_names, (std::vector<std::string>{"Left Shift"}));
    EXPECT_EQ(tap.milliseconds, 60);
    for (const char* bad : {"click", "click 1", "click 1 2 3"}) {
        EXPECT_EQ(parse_remote_command(bad).error, "click needs X Y") << bad;
    }
    // tap needs exactly a key and a millisecond count; a negative count such as -1 is refused like
    // a missing one.
    for (const char* bad : {"tap", "tap Tab", "tap Tab -1", "tap Tab 60 70"}) {
        EXPECT_EQ(parse_remote_command(bad).error, "tap needs KEY MILLISECONDS") << bad;
    }
    EXPECT_EQ(parse_remote_command("ui").kind, RemoteCommand::Kind::Ui);
    EXPECT_EQ(parse_remote_command("menu").kind, RemoteCommand::Kind::Menu);
    EXPECT_EQ(parse_remote_command("minimize").kind, RemoteCommand::Kind::Minimize);
    EXPECT_EQ(parse_remote_command("open").error, "open needs an argument");
    // The first screen has READY. with blanks around it and is accepted; the second ends in
    // "READY.X" and is refused even though it also holds " READY.".
    EXPECT_TRUE(screen_shows_ready("\n READY.\nREADY.  \n"));
    EXPECT_FALSE(screen_shows_ready(" READY.\nREADY.X\n"));
}

// The inner block ends the first FilePreferences before the second opens the same path, so the
// values can only come back through the file.
TEST(FilePreferences, KeepsValuesAcrossRuns) {
    vantrel::test::ScratchDir dir;
    const std::string path = dir / "preferences.json";
    {
        FilePreferences prefs(path);
        EXPECT_FALSE(prefs.contains("vantrel.controllerPort"));
        prefs.set_integer("vantrel.controllerPort", 0);
        prefs.set_boolean("vantrel.directKeyboardInput", true);
        // The text holds a non-ASCII character and double quotes, so the round trip tests the
        // escaping written to the JSON file.
        prefs.set_text("vantrel.programSettingsName", "s\u00fcm \"1\".prg");
    }
    FilePreferences again(path);
    EXPECT_EQ(again.integer("vantrel.controllerPort"), 0);
    EXPECT_EQ(again.boolean("vantrel.directKeyboardInput"), true);
    EXPECT_EQ(again.text("vantrel.programSettingsName"), "s\u00fcm \"1\".prg");
    // A key that was never set reads back as an empty optional, not as zero.
    EXPECT_FALSE(again.integer("vantrel.keyboardMapping"));
    // A text is no number, and a number no text.
    EXPECT_FALSE(again.integer("vantrel.programSettingsName"));
    EXPECT_FALSE(again.boolean("vantrel.programSettingsName"));
    EXPECT_FALSE(again.text("vantrel.controllerPort"));
    // A text that is no UTF-8 cannot take the other settings with it.
    again.set_text("vantrel.programSettingsName", "bad \xFF name");
    EXPECT_EQ(FilePreferences(path).integer("vantrel.controllerPort"), 0);
}

TEST(FilePreferences, UnreadableFileStartsEmptyAndIsReplaced) {
    vantrel::test::ScratchDir dir;
    const std::string path = dir / "preferences.json";
    // Malformed JSON opens as an empty store, and the next setter writes a well-formed file over
    // it.
    std::ofstream(path) << "{ not json";
    FilePreferences prefs(path);
    EXPECT_FALSE(prefs.contains("vantrel.keyboardMapping"));
    prefs.set_integer("vantrel.keyboardMapping", 2);
    EXPECT_EQ(FilePreferences(path).integer("vantrel.keyboardMapping"), 2);
    // Values of other types in the file are skipped, not fatal.
    std::ofstream(path) << R"({"a": "text", "b": 1.5, "c": [1], "d": 7, "e": false, "f": null, "g": {"h": 1}})";
    FilePreferences mixed(path);
    EXPECT_EQ(mixed.text("a"), "text");
    EXPECT_FALSE(mixed.contains("b"));
    EXPECT_FALSE(mixed.contains("c"));
    EXPECT_EQ(mixed.integer("d"), 7);
    EXPECT_EQ(mixed.boolean("e"), false);
    EXPECT_FALSE(mixed.contains("f"));
    EXPECT_FALSE(mixed.contains("g"));
}

// The settings go whole beside the file before they take its place; a pipe
// at the path is neither read (it would block the start) nor replaced.
TEST(FilePreferences, APipeAtThePathIsLeftAlone) {
    vantrel::test::ScratchDir dir;
    const std::string path = dir / "preferences.json";
    // mkfifo makes a named pipe; opening it for reading would wait for a writer, which is why the
    // constructor must not read it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    FilePreferences prefs(path);
    prefs.set_integer("vantrel.keyboardMapping", 2);
    EXPECT_TRUE(std::filesystem::is_fifo(path));
    // The folder still has exactly one entry, so the settings written beside the pipe were not
    // left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A link at the preferences file is refused at every write, and said; the
// file it names, outside the data folder, stays as it was byte for byte.
TEST(FilePreferences, ALinkAtTheFileIsNeverWrittenThrough) {
    vantrel::test::ScratchDir data;
    vantrel::test::ScratchDir outside;
    const std::string notes = "my notes, not settings\n";
    outside.write("notes.txt", notes);
    std::filesystem::create_symlink(outside / "notes.txt", data / "preferences.json");
    // UiLogCapture collects the UI log lines, so the refusal can be checked as it is reported.
    vantrel::test::UiLogCapture log;
    FilePreferences prefs(data / "preferences.json");
    prefs.set_integer("vantrel.controllerPort", 0);
    // The refusal names only the file, while the log line adds the full path: "[Preferences]
    // Cannot write <path>: <refusal>".
    EXPECT_EQ(prefs.writeRefusal(), "preferences.json: a symbolic link, never written through");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "[Preferences] Cannot write " + (data / "preferences.json") +
                                    ": preferences.json: a symbolic link, never written through");
    const std::vector<uint8_t> kept = vantrel::test::read_file(outside / "notes.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), notes);
    EXPECT_TRUE(std::filesystem::is_symlink(data / "preferences.json"));
    // A single entry in each folder means no temporary file was left in either folder and the link
    // was not replaced.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path()), {}), 1);
}
