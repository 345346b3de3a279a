// BASIC files holding a line with no text, which a converter given a bare
// line number makes: one file gives one program by every route on a ROM
// set, started directly or loaded from a disk, as that set's LOAD links it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::ScratchDir;

namespace {

const std::vector<uint8_t> kMid = vantrel::test::no_text_middle_file();
const std::vector<uint8_t> kLast = vantrel::test::no_text_last_file();
const std::vector<uint8_t> kNoText = vantrel::test::no_text_first_file();

std::vector<std::string> screen_rows(const HeadlessRun& run) {
    std::vector<std::string> rows;
    for (const std::string& line : run.lines) rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return rows;
}

size_t count_lines(const HeadlessRun& run, const std::string& line) {
    const std::vector<std::string> rows = screen_rows(run);
    return size_t(std::count(rows.begin(), rows.end(), line));
}

bool shows_error(const HeadlessRun& run) {
    return std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) { return l.rfind("?", 0) == 0; });
}

// Starts FILE (a program file, or a disk holding it, whose program the
// runner places itself) and types what follows.
HeadlessRun start(const ScratchDir& data, const std::string& file, bool open_roms, const std::string& typed) {
    std::vector<std::string> args = {"--warp", "--seconds", "8", "--screen-text", file};
    if (!typed.empty()) args.insert(args.end(), {"--type", typed});
    if (open_roms) args.insert(args.begin(), {"--profile", "or"});
    return vantrel::test::run_headless(args, data);
}

}  // namespace

TEST(HeadlessLoadedLinks, AFileRunsAlikeStartedOrLoadedOnEachRomSet) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* printed;
    };
    const Case cases[] = {{"mid.prg", kMid, "A"}, {"last.prg", kLast, "A"}, {"nt.prg", kNoText, "NOTEXT"}};
    for (const bool open_roms : {false, true}) {
        SCOPED_TRACE(open_roms ? "open ROM set" : "built-in KERNAL");
        if (open_roms) {
            REQUIRE_OPEN_ROMS();
        }
        for (const Case& c : cases) {
            // The built-in BASIC is the stock one: its LOAD links nt.prg's
            // line 20 over its own PRINT", as the machine's does.
            if (!open_roms && c.file == kNoText) continue;
            SCOPED_TRACE(c.name);
            ScratchDir data;
            if (open_roms) vantrel::test::link_open_roms(data);
            vantrel::test::write_file(data / "file.prg", c.file);
            const std::string disk = vantrel::test::write_disk(data / "file.d64", "LINKS", {{"FILE", c.file}});
            // The file started; the disk's program started, then loaded
            // with BASIC's own LOAD and run.
            const HeadlessRun started = start(data, data / "file.prg", open_roms, "");
            const HeadlessRun loaded = start(data, disk, open_roms, "LOAD\"FILE\",8\nRUN\n");
            ASSERT_EQ(started.status, 0) << started.err;
            ASSERT_EQ(loaded.status, 0) << loaded.err;
            EXPECT_EQ(count_lines(started, c.printed), 1u) << started.out;
            EXPECT_EQ(count_lines(loaded, c.printed), 2u) << loaded.out;
            EXPECT_FALSE(shows_error(started)) << started.out;
            EXPECT_FALSE(shows_error(loaded)) << loaded.out;
        }
    }
}

// Loaded from a disk, then a line typed: it goes in before the chain's end
// and every line before that end stays.
TEST(HeadlessLoadedLinks, ALineTypedAfterTheLoadKeepsTheProgramsLines) {
    ScratchDir data;
    const std::string disk = vantrel::test::write_disk(data / "mid.d64", "LINKS", {{"MID", kMid}});
    const HeadlessRun run = vantrel::test::run_headless(
        {"--warp", "--seconds", "6", "--screen-text", "--attach", disk, "--type", "LOAD\"MID\",8\n25 PRINT\"I\"\nLIST\n"},
        data);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> screen = screen_rows(run);
    const auto listed = std::find(screen.begin(), screen.end(), "LIST");
    ASSERT_NE(listed, screen.end()) << run.out;
    const std::vector<std::string> rows(listed + 1, std::min(listed + 6, screen.end()));
    EXPECT_EQ(rows, (std::vector<std::string>{"", "10 PRINT\"A\"", "20", "25 PRINT\"I\"", "READY."})) << run.out;
}

// A file without the zero link behind its last line, started or loaded
// from a disk: LIST shows every line, and a line typed keeps them all.
// Either way the file lies over RAM as power-on leaves it, zero behind it,
// so the last line's link leads to the end.
TEST(HeadlessLoadedLinks, AFileWithoutItsEndLinkKeepsEveryLineByEachRoute) {
    const std::vector<uint8_t> noend =
        vantrel::test::basic_lines_file({{10, "PRINT\"X\""}, {20, "PRINT\"Y\""}}, false);
    ScratchDir data;
    vantrel::test::write_file(data / "noend.prg", noend);
    const std::string disk = vantrel::test::write_disk(data / "noend.d64", "LINKS", {{"NOEND", noend}});
    const HeadlessRun started = start(data, data / "noend.prg", false, "LIST\nRUN\n");
    const HeadlessRun loaded = vantrel::test::run_headless(
        {"--warp", "--seconds", "6", "--screen-text", "--attach", disk, "--type",
         "LOAD\"NOEND\",8\nLIST\n30 PRINT\"Z\"\nLIST\n"},
        data);
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(count_lines(started, "Y"), 2u) << started.out;
    EXPECT_EQ(count_lines(started, "20 PRINT\"Y\""), 1u) << started.out;
    const std::vector<std::string> rows = screen_rows(started);
    const auto listed = std::find(rows.begin(), rows.end(), "20 PRINT\"Y\"");
    ASSERT_NE(listed, rows.end()) << started.out;
    EXPECT_EQ(*std::next(listed), "READY.") << started.out;
    EXPECT_FALSE(shows_error(started)) << started.out;
    EXPECT_EQ(count_lines(loaded, "20 PRINT\"Y\""), 2u) << loaded.out;
    EXPECT_EQ(count_lines(loaded, "30 PRINT\"Z\""), 2u) << loaded.out;
    EXPECT_FALSE(shows_error(loaded)) << loaded.out;
}
