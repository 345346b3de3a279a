// The platform core's media, SID-player, disk, datasette, SuperCPU and
// ROM-profile operations on the real machine (soft KERNAL, no ROM image).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/common/asset_roots.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_core.h"
#include "support/archive_writer.h"
#include "support/disk_builder.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/sid_file.h"
#include "support/tape_builder.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::apple;
using vantrel::test::ManualClock;
using vantrel::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

struct MediaRig {
    MediaRig() {
        PlatformOptions options;
        options.data_dir = dir / "data";
        options.resources_dir = dir / "no-resources";
        options.clock = &clock;
        core = std::make_unique<ApplePlatformCore>(std::move(options));
        started = core->initialize(CoreConfig{});
        core->runFrame();  // the first paced call only takes the time
    }
    // Paced ticks 20 ms apart: one emulated frame each.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance_ms(20.0);
            core->runFrame();
        }
    }
    C64& machine() { return *core->machine(); }
    Memory& memory() { return *machine().memory; }
    uint16_t word(uint16_t address) { return uint16_t(memory().ram()[address] | memory().ram()[address + 1] << 8); }
    bool typing() { return core->inputSource()->type_ahead_pending(); }
    // The keyboard buffer's waiting keys.
    std::string keyboard() { return std::string(reinterpret_cast<const char*>(memory().ram() + 0x0277), memory().ram()[0xC6]); }
    std::string sid(const std::string& name, vantrel::test::SidFileSpec spec) {
        spec.data = vantrel::test::asm_program("sid_tune");
        return vantrel::test::write_sid_file(dir / name, spec);
    }

    ScratchDir dir;
    ManualClock clock;
    std::unique_ptr<ApplePlatformCore> core;
    bool started = false;
};

}  // namespace

TEST(PlatformMedia, LoadPrgPlacesTheProgramAndStartsIt) {
    MediaRig rig;
    ASSERT_TRUE(rig.started);
    // A header alone at $0801 writes nothing, but sets the pointers.
    ASSERT_TRUE(rig.core->loadPRG({0x01, 0x08}, true));
    EXPECT_EQ(rig.word(0x2B), 0x0801);
    for (const uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) EXPECT_EQ(rig.word(pointer), 0x0801) << pointer;
    EXPECT_TRUE(rig.typing()) << "RUN typed";

    MediaRig code;
    ASSERT_TRUE(code.core->loadPRG({0x00, 0xC0, 0xEA, 0x4C}, false));
    EXPECT_EQ(code.memory().ram()[0xC001], 0x4C);
    EXPECT_EQ(code.keyboard(), "") << "nothing started";
    // Machine code is started as its user starts it, by SYS at READY.
    const uint16_t pc = code.machine().cpu->PC;
    ASSERT_TRUE(code.core->loadPRG({0x00, 0xC0, 0xEA}, true));
    EXPECT_EQ(code.keyboard(), "SYS49152\r");
    EXPECT_EQ(code.machine().cpu->PC, pc);
    EXPECT_FALSE(code.typing());

    // Data that would run past $FFFF into zero page is refused, memory as it was.
    const uint8_t top = code.memory().ram()[0xFFFF];
    const uint8_t zero_page = code.memory().ram()[0x0002];
    EXPECT_FALSE(code.core->loadPRG({0xFE, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55}, true));
    EXPECT_EQ(code.core->lastOperationError(), "5 bytes from $FFFE run past $FFFF (at most 2 fit)");
    EXPECT_EQ(code.memory().ram()[0xFFFF], top);
    EXPECT_EQ(code.memory().ram()[0x0002], zero_page);
    EXPECT_EQ(code.keyboard(), "SYS49152\r") << "nothing more typed";
    EXPECT_EQ(code.machine().loader->pending_typed_text(), 0u);

    // Refused: a header cut short, and more than a 64 KB program can hold.
    EXPECT_FALSE(code.core->loadPRG({0x01}, true));
    std::vector<uint8_t> huge(65539, 0xEA);
    EXPECT_FALSE(code.core->loadPRG(huge, false));
    EXPECT_EQ(code.core->lastOperationError(), "program file larger than 65538 bytes");
    huge.pop_back();
    // 64 KB fit only from $0000: from anywhere else they would run past $FFFF.
    huge[0] = huge[1] = 0x00;
    EXPECT_TRUE(code.core->loadPRG(huge, false));
    EXPECT_EQ(code.core->lastOperationError(), "");
}

namespace {

// The $C000 program that sets the border white and returns with RTS, opened
// on a machine at READY under the ROM set `roms` puts in the data folder:
// it runs, and the machine stands at READY again below its SYS.
void expect_machine_code_back_at_ready(const std::function<void(ScratchDir&)>& roms) {
    vantrel::test::PlatformCoreRig rig(true, roms);
    C64& machine = rig.machine();
    for (int i = 0; i < 150; ++i) machine.run_frame();
    ASSERT_TRUE(rig.core->loadPRG(vantrel::test::white_border_program(), true));
    for (int i = 0; i < 50; ++i) machine.run_frame();
    EXPECT_EQ(machine.vic->read_register(0x20) & 0x0F, 1) << "the border is white";
    std::vector<std::string> lines;
    std::istringstream text(rig.core->getScreenText());
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "SYS49152") << rig.core->getScreenText();
    EXPECT_EQ(lines.back(), "READY.") << rig.core->getScreenText();
}

}  // namespace

TEST(PlatformMedia, MachineCodeReturnsToTheBuiltInBasicsReady) { expect_machine_code_back_at_ready(nullptr); }

TEST(PlatformMedia, MachineCodeReturnsToTheOpenBasicsReady) {
    REQUIRE_OPEN_ROMS();
    expect_machine_code_back_at_ready(vantrel::test::link_open_roms);
}

// Code that a typed SYS started has the machine until its RTS: BASIC waits
// at READY before the SYS and after the return, never while the code runs,
// whether that code reads keys or only spins.
TEST(PlatformMedia, BasicWaitsAtReadyOnlyOutsideCodeThatSysStarted) {
    const struct {
        const char* name;
        std::vector<uint8_t> program;  // at $C000
        bool ready_after;
    } cases[] = {
        {"returns", {0x00, 0xC0, 0xEE, 0x20, 0xD0, 0x60}, true},
        {"reads keys", {0x00, 0xC0, 0x20, 0xE4, 0xFF, 0x4C, 0x00, 0xC0}, false},
        {"spins", {0x00, 0xC0, 0x4C, 0x00, 0xC0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantrel::test::PlatformCoreRig rig(true);
        C64& machine = rig.machine();
        for (int i = 0; i < 150; ++i) machine.run_frame();
        EXPECT_TRUE(rig.core->basicWaitsAtReady());
        ASSERT_TRUE(rig.core->loadPRG(c.program, true));
        EXPECT_FALSE(rig.core->basicWaitsAtReady()) << "SYS typed";
        for (int i = 0; i < 50; ++i) machine.run_frame();
        EXPECT_EQ(rig.core->basicWaitsAtReady(), c.ready_after) << rig.core->getScreenText();
    }
}

// A line the user has half typed is not READY's: text typed now would end
// up on its end. Once RETURN has taken it, BASIC waits again.
TEST(PlatformMedia, AHalfTypedLineIsNotReady) {
    vantrel::test::PlatformCoreRig rig(true);
    // Paced calls 20 ms apart, one frame each: typed keys go in as they run.
    const auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            rig.clock.advance_ms(20.0);
            rig.core->runFrame();
        }
    };
    run(150);
    // Whichever phase the blinking cursor is in.
    for (int frame = 0; frame < 60; ++frame) {
        run(1);
        ASSERT_TRUE(rig.core->basicWaitsAtReady()) << "frame " << frame;
    }
    rig.core->typeString("PRINT 12");
    run(100);
    EXPECT_FALSE(rig.core->basicWaitsAtReady()) << rig.core->getScreenText();
    rig.core->typeString("\n");
    run(50);
    EXPECT_TRUE(rig.core->basicWaitsAtReady()) << rig.core->getScreenText();
}

TEST(PlatformMedia, SupportedAndSnapshotNames) {
    MediaRig rig;
    const struct {
        const char* path;
        bool supported;
        bool snapshot;
    } cases[] = {
        {"/games/GAME.D64", true, false}, {"x.tar.gz", true, false}, {"readme", false, false},
        {"d64", true, false},             {"SAVE.CSF", true, true},  {"save.csf2", false, false},
        {"t.RSID", true, false},          {"x.fss", true, true},     {"notes.txt", false, false},
        // Every compressed TAR by its usual names; a lone .xz or .bz2 is no archive.
        {"x.TGZ", true, false},           {"x.tar.bz2", true, false}, {"x.tbz2", true, false},
        {"x.tar.xz", true, false},        {"x.txz", true, false},     {"x.xz", false, false},
        {"x.bz2", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rig.core->isSupportedMediaPath(c.path), c.supported) << c.path;
        EXPECT_EQ(rig.core->isSnapshotPath(c.path), c.snapshot) << c.path;
    }
}

TEST(PlatformMedia, DisksTheirDirectoryAndLoadingFromThem) {
    MediaRig rig;
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.core->getDiskFileName(), "");
    const std::string empty = vantrel::test::write_disk(rig.dir / "empty.d64", "blank", {});
    ASSERT_TRUE(rig.core->attachD64FromPath(empty));
    EXPECT_EQ(rig.core->getDiskFileName(), "empty.d64");
    EXPECT_FALSE(rig.core->hasDiskMounted()) << "an empty directory counts as no disk";
    EXPECT_EQ(rig.core->getDiskName(), "BLANK");

    const std::string disk = vantrel::test::write_disk(
        rig.dir / "game.d64", "my game",
        {{"NOTES", {'T', 'X'}, D64Image::kFileTypeSeq}, {"GAME", vantrel::test::basic_program_file("PRINT 7")}});
    ASSERT_TRUE(rig.core->attachD64FromPath(disk));
    ASSERT_TRUE(rig.core->hasDiskMounted());
    const std::vector<DiskEntry> entries = rig.core->getDiskDirectory();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "NOTES");
    EXPECT_EQ(entries[0].type, "SEQ");
    EXPECT_EQ(entries[1].type, "PRG");
    EXPECT_EQ(entries[1].reserved, 0);

    // Without a name the configuration file takes the disk's.
    ASSERT_TRUE(rig.core->saveConfiguration(""));
    EXPECT_TRUE(fs::is_regular_file(AssetRoots::instance().roots().front() + "cfg/MY GAME.cfg"));

    ASSERT_TRUE(rig.core->loadFromDisk("GAME", true));
    EXPECT_EQ(rig.memory().ram()[0x0805], 0x99) << "PRINT's token in place";
    EXPECT_TRUE(rig.typing());

    // Machine code on the disk starts as an opened program file does: by
    // a SYS to its address, not a RUN that finds no BASIC.
    MediaRig code;
    const std::string game =
        vantrel::test::write_disk(code.dir / "gamedisk.d64", "gamedisk",
                                  {{"GAME", vantrel::test::program_file(0x2000, {0xEE, 0x20, 0xD0, 0x60})}});
    ASSERT_TRUE(code.core->attachD64FromPath(game));
    ASSERT_TRUE(code.core->loadFromDisk("GAME", true));
    EXPECT_EQ(code.memory().ram()[0x2000], 0xEE);
    EXPECT_EQ(code.keyboard(), "SYS8192\r");
    EXPECT_FALSE(code.typing());

    // A name the disk lacks is left to the machine's own LOAD.
    MediaRig other;
    // The drive's work turns on the automatic warp, which runs frames until
    // 18 ms of the clock have passed.
    other.clock.step_per_read_ns = 1'000'000;
    ASSERT_TRUE(other.core->attachD64FromPath(disk));
    EXPECT_FALSE(other.core->loadFromDisk("GHOST", true));
    other.frames(150);
    EXPECT_NE(other.core->getScreenText().find("LOAD\"GHOST\",8,1"), std::string::npos) << other.core->getScreenText();

    // A refused image says why, naming the file.
    rig.dir.write("short.d64", std::string(100000, '\0'));
    EXPECT_FALSE(rig.core->attachD64FromPath(rig.dir / "short.d64"));
    EXPECT_EQ(rig.core->lastOperationError(),
              "short.d64: 100000 bytes is no D64 size (174848, 175531, 196608 or 197376)");
    EXPECT_EQ(rig.core->getDiskName(), "MY GAME") << "the disk in the drive stays";

    // A disk taken out of an archive goes by its name there.
    std::ifstream in(disk, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string zip = rig.dir / "collection.zip";
    vantrel::test::write_archive(zip, vantrel::test::ArchiveKind::Zip, {{"disks/Space Trial.d64", bytes}});
    ASSERT_TRUE(rig.core->loadTAPFromPath(zip)) << rig.core->lastOperationError();
    EXPECT_EQ(rig.core->getDiskFileName(), "Space Trial.d64");
}

// A start by name takes no program that runs past $FFFF, though the disk's
// own start program (MAIN) fits: nothing is placed, no LOAD is typed in its
// place (it would wrap over zero page), and the strip says why.
TEST(PlatformMedia, AStartByNameRefusesAProgramPastFFFFAndTypesNoLoad) {
    MediaRig rig;
    rig.clock.step_per_read_ns = 1'000'000;
    const std::string disk = vantrel::test::write_disk(
        rig.dir / "wrap.d64", "wrap",
        {{"FIRST", vantrel::test::program_file(0xFFF0, std::vector<uint8_t>(200, 0xEA))},
         {"MAIN", vantrel::test::basic_program_file("PRINT 7")}});
    EXPECT_EQ(Loader::media_refusal(disk), "");
    ASSERT_TRUE(rig.core->attachD64FromPath(disk));
    const std::vector<uint8_t> zero_page(rig.memory().ram(), rig.memory().ram() + 0x100);
    EXPECT_FALSE(rig.core->loadFromDisk("FIRST", true));
    EXPECT_EQ(rig.core->transientStatusMessage(), "wrap.d64: \"FIRST\": 200 bytes from $FFF0 run past $FFFF (at most 16 fit)");
    EXPECT_EQ(std::vector<uint8_t>(rig.memory().ram(), rig.memory().ram() + 0x100), zero_page);
    rig.frames(150);
    EXPECT_EQ(rig.core->getScreenText().find("LOAD"), std::string::npos) << rig.core->getScreenText();
}

TEST(PlatformMedia, WithoutAMachineEveryOperationSaysSo) {
    MediaRig rig;
    rig.core->shutdown();
    EXPECT_FALSE(rig.core->attachD64FromPath(rig.dir / "x.d64"));
    EXPECT_EQ(rig.core->lastOperationError(), "loader is not available");
    EXPECT_FALSE(rig.core->loadCRTFromPath(rig.dir / "x.crt"));
    EXPECT_EQ(rig.core->lastOperationError(), "loader is not available");
    EXPECT_FALSE(rig.core->loadSIDFromPath(rig.dir / "x.sid", 0));
    EXPECT_EQ(rig.core->lastOperationError(), "SID player is not available");
    EXPECT_FALSE(rig.core->magicLoadFile(rig.dir / "x.prg"));
    EXPECT_EQ(rig.core->lastOperationError(), "core is not available");
    EXPECT_FALSE(rig.core->loadPRG({0x01, 0x08}, true));
    EXPECT_FALSE(rig.core->loadFromDisk("X", true));
    EXPECT_TRUE(rig.core->getDiskDirectory().empty());
    EXPECT_TRUE(rig.core->diskSwapperAutoDetection());
    EXPECT_EQ(rig.core->diskSwapperSlotCount(), 0);
    EXPECT_EQ(rig.core->getClockPortDevice(), "none");
    EXPECT_EQ(rig.core->currentCpuMhz(), 0.985248);
    EXPECT_EQ(rig.core->currentRomProfileCode(), "ST");
    EXPECT_EQ(rig.core->allRomProfiles().size(), 8u) << "listed without a machine";
}

TEST(PlatformMedia, TapesCartridgesAndTheirErrors) {
    MediaRig rig;
    ASSERT_TRUE(rig.started);
    const std::string missing = rig.dir / "missing.tap";
    EXPECT_FALSE(rig.core->attachTAP(missing));
    EXPECT_EQ(rig.core->lastOperationError(), "missing.tap: no such file");
    EXPECT_FALSE(rig.core->loadCRTFromPath(rig.dir / "none.crt"));
    EXPECT_EQ(rig.core->lastOperationError(), "none.crt: no such file");

    vantrel::test::KernalTapeBuilder tape;
    tape.program(0x0801, vantrel::test::basic_print_program("1"));
    const std::string tap = rig.dir / "t.tap";
    vantrel::test::write_file(tap, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses)));
    ASSERT_TRUE(rig.core->attachTAP(tap));
    EXPECT_TRUE(rig.core->hasTapeAttached());

    // The datasette's keys; a rewound tape is engaged again after STOP.
    Datasette& deck = *rig.machine().datasette;
    rig.core->datasettePlay();
    EXPECT_TRUE(rig.core->datasetteIsPlaying());
    rig.core->datasetteFastForward();
    EXPECT_EQ(deck.position, deck.pulses.size());
    EXPECT_GT(deck.tape_counter, 0u);
    rig.core->datasetteStop();
    EXPECT_FALSE(rig.core->datasetteIsPlaying());
    EXPECT_FALSE(deck.transport_on);
    rig.core->datasetteRewind();
    EXPECT_EQ(deck.position, 0u);
    EXPECT_EQ(deck.tape_counter, 0u);
    EXPECT_TRUE(deck.transport_on);
    deck.tape_counter = 99;
    rig.core->datasetteResetCounter();
    EXPECT_EQ(deck.tape_counter, 0u);

    rig.core->detachTAP();
    EXPECT_FALSE(rig.core->hasTapeAttached());
}

TEST(PlatformMedia, SidTunesAndTheirSongs) {
    MediaRig rig;
    ASSERT_TRUE(rig.started);
    vantrel::test::SidFileSpec three;
    three.songs = 3;
    three.name = "TUNE";
    three.author = "SOMEONE";
    ASSERT_TRUE(rig.core->loadSIDFromPath(rig.sid("three.sid", three), 0)) << rig.core->lastOperationError();
    EXPECT_TRUE(rig.core->isSidPlayerActive());
    EXPECT_EQ(rig.core->sidTuneName(), "TUNE");
    EXPECT_EQ(rig.core->sidTuneAuthor(), "SOMEONE");
    EXPECT_EQ(rig.core->sidTuneReleased(), "");
    EXPECT_EQ(rig.core->sidTotalSongs(), 3);
    EXPECT_EQ(rig.core->sidCurrentSong(), 1);
    EXPECT_TRUE(rig.core->sidPreviousSong()) << "the first song is replayed";
    EXPECT_EQ(rig.core->sidCurrentSong(), 1);
    EXPECT_TRUE(rig.core->sidNextSong());
    EXPECT_TRUE(rig.core->sidNextSong());
    EXPECT_TRUE(rig.core->sidNextSong()) << "the last song is replayed";
    EXPECT_EQ(rig.core->sidCurrentSong(), 3);

    // Any other medium stops the player.
    ASSERT_TRUE(rig.core->loadPRG({0x00, 0xC0, 0xEA}, false));
    EXPECT_FALSE(rig.core->isSidPlayerActive());
    EXPECT_EQ(rig.core->sidCurrentSong(), 0);
    EXPECT_EQ(rig.core->sidTuneName(), "");

    vantrel::test::SidFileSpec one;
    ASSERT_TRUE(rig.core->magicLoadFile(rig.sid("one.psid", one)));
    EXPECT_TRUE(rig.core->isSidPlayerActive()) << "a tune plays at once, without a start-up load";
    EXPECT_FALSE(rig.machine().per_frame_action);
    EXPECT_EQ(rig.machine().media_file_name, "one.psid");
    EXPECT_FALSE(rig.core->sidNextSong()) << "one song: nothing to switch";

    rig.dir.write("short.sid", std::string(50, 'P'));
    EXPECT_FALSE(rig.core->magicLoadFile(rig.dir / "short.sid"));
    EXPECT_EQ(rig.core->lastOperationError(), "SID file too small / truncated");
}

// A fresh start takes out the disk, the tape and a cartridge plugged in
// later, whatever kind of file it then starts: a tune as well as a program.
TEST(PlatformMedia, AFreshStartOfEveryKindTakesTheMediaInUseOut) {
    for (const std::string name : {"tune.sid", "code.prg"}) {
        SCOPED_TRACE(name);
        MediaRig rig;
        ASSERT_TRUE(rig.started);
        // The start's loading turns on the automatic warp, which runs frames
        // until 18 ms of the clock have passed.
        rig.clock.step_per_read_ns = 1'000'000;
        // The cartridge first: loading it takes out a disk.
        const std::string crt = rig.dir / "cart.crt";
        vantrel::test::write_file(crt, vantrel::test::crt_image({}, {{vantrel::test::cbm80_rom(0x8009)}}));
        ASSERT_TRUE(rig.core->loadCRTFromPath(crt)) << rig.core->lastOperationError();
        const std::string disk = vantrel::test::write_disk(
            rig.dir / "games.d64", "games", {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
        ASSERT_TRUE(rig.core->attachD64FromPath(disk));
        vantrel::test::KernalTapeBuilder tape;
        tape.program(0x0801, vantrel::test::basic_print_program("1"));
        const std::string tap = rig.dir / "t.tap";
        vantrel::test::write_file(tap, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses)));
        ASSERT_TRUE(rig.core->attachTAP(tap));
        ASSERT_TRUE(rig.core->hasDiskMounted() && rig.core->hasTapeAttached() && rig.core->getCartridgeStatus().loaded);

        std::string file = rig.dir / name;
        if (name == "tune.sid") {
            // A tune that cannot be read is refused before anything is taken out.
            rig.dir.write("short.sid", std::string(50, 'P'));
            EXPECT_FALSE(rig.core->magicLoadFile(rig.dir / "short.sid"));
            EXPECT_TRUE(rig.core->hasDiskMounted() && rig.core->getCartridgeStatus().loaded);
            file = rig.sid(name, {});
        } else {
            vantrel::test::write_file(file, {0x00, 0xC0, 0x60});
        }
        ASSERT_TRUE(rig.core->magicLoadFile(file)) << rig.core->lastOperationError();
        for (int i = 0; i < 400 && !rig.core->mediaStartStatus().finished; ++i) rig.frames(1);
        EXPECT_FALSE(rig.core->hasDiskMounted());
        EXPECT_EQ(rig.core->getDiskFileName(), "");
        EXPECT_FALSE(rig.core->hasTapeAttached());
        EXPECT_FALSE(rig.core->getCartridgeStatus().loaded);
        EXPECT_EQ(rig.machine().media_file_name, name);
    }
}

TEST(PlatformMedia, AnNtscTuneBringsItsFrameSizeAndPacing) {
    MediaRig rig;
    ASSERT_TRUE(rig.started);
    vantrel::test::SidFileSpec ntsc;
    ntsc.flags = uint16_t(SidTuneFile::kClockNtsc << SidTuneFile::kClockShift);
    ASSERT_TRUE(rig.core->loadSIDFromPath(rig.sid("ntsc.sid", ntsc), 0)) << rig.core->lastOperationError();
    EXPECT_FALSE(rig.core->isPAL());
    EXPECT_EQ(rig.core->getFrameDimensions().height, 248);
    // Pacing starts afresh at 60 Hz: three periods of host time run three frames.
    rig.core->runFrame();
    const uint64_t before = rig.core->emulatedFrameCount();
    rig.clock.advance_ms(50.1);
    rig.core->runFrame();
    EXPECT_EQ(rig.core->emulatedFrameCount() - before, 2u) << "at most two frames per call";
    rig.core->runFrame();
    EXPECT_EQ(rig.core->emulatedFrameCount() - before, 3u);
}

TEST(PlatformMedia, MagicLoadStartsOnceTheMachineStandsAtReady) {
    MediaRig rig;
    ASSERT_TRUE(rig.started);
    const std::string prg = rig.dir / "code.prg";
    // Writes "*" to the top left corner and stays.
    vantrel::test::write_file(prg, {0x00, 0xC0, 0xA9, 0x2A, 0x8D, 0x00, 0x04, 0x4C, 0x05, 0xC0});
    ASSERT_TRUE(rig.core->magicLoadFile(prg));
    EXPECT_FALSE(rig.core->mediaStartStatus().finished);
    EXPECT_LT(rig.machine().cpu->cycle_count, 10u) << "power-cycled";
    int frames = 0;
    while (!rig.core->mediaStartStatus().finished && frames < 400) {
        rig.frames(1);
        ++frames;
    }
    // 3,000,000 cycles of the soft KERNAL's start-up are about 153 PAL frames.
    EXPECT_GE(frames, 152);
    EXPECT_LE(frames, 160);
    EXPECT_FALSE(rig.core->mediaStartStatus().failed);
    rig.frames(1);
    EXPECT_EQ(rig.memory().ram()[0x0400], 0x2A);
    EXPECT_EQ(rig.machine().media_file_name, "code.prg");

    // A file that cannot be what its name says is refused at once; one the
    // loader refuses once the machine is ready is reported with its text.
    rig.dir.write("short.d64", std::string(100, '\0'));
    EXPECT_FALSE(rig.core->magicLoadFile(rig.dir / "short.d64"));
    EXPECT_EQ(rig.core->lastOperationError(), "short.d64: 100 bytes is no D64 size (174848, 175531, 196608 or 197376)");
    // So is an archive with nothing to start in it.
    const std::string notes = rig.dir / "notes.zip";
    vantrel::test::write_archive(notes, vantrel::test::ArchiveKind::Zip, {{"readme.txt", "read me"}});
    EXPECT_FALSE(rig.core->magicLoadFile(notes));
    EXPECT_EQ(rig.core->lastOperationError(), "archive has no supported media files: " + notes);
    rig.dir.write("version.g64", std::string("GCR-1541\x01\x54\x00\x1F", 12) + std::string(1000, '\0'));
    ASSERT_TRUE(rig.core->magicLoadFile(rig.dir / "version.g64"));
    for (int i = 0; i < 400 && !rig.core->mediaStartStatus().finished; ++i) rig.frames(1);
    const MediaStartStatus status = rig.core->mediaStartStatus();
    EXPECT_TRUE(status.failed);
    EXPECT_EQ(status.error, "version.g64: Unsupported G64 version: 1");
}

TEST(PlatformMedia, SuperCpuClockPortAndRomProfileRows) {
    MediaRig rig;
    ASSERT_TRUE(rig.started);
    EXPECT_FALSE(rig.core->isSuperCpuFirmwareAvailable());
    EXPECT_FALSE(rig.core->isSuperCpuEnabled());
    EXPECT_FALSE(rig.core->isSuperCpuActive());
    EXPECT_EQ(rig.core->getSuperCpuMhz(), 0);
    EXPECT_FALSE(rig.core->toggleSuperCpuSpeed());
    EXPECT_EQ(rig.core->currentCpuMhz(), 0.985248);

    EXPECT_EQ(rig.core->currentRomProfileCode(), "SK");
    EXPECT_EQ(rig.core->availableRomProfileCodes(), std::vector<std::string>{"SK"});
    const std::vector<ApplePlatformCore::RomProfileInfo> all = rig.core->allRomProfiles();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0].code, "ST");
    EXPECT_EQ(all[0].name, "Stock Kernal");
    EXPECT_FALSE(all[0].available);
    EXPECT_EQ(all[6].code, "SK");
    EXPECT_TRUE(all[6].available);

    // A profile without its ROMs: refused, and the machine is not reset.
    rig.frames(3);
    const uint64_t cycles = rig.machine().cpu->cycle_count;
    EXPECT_FALSE(rig.core->setRomProfileWithReboot("jd"));
    EXPECT_EQ(rig.machine().cpu->cycle_count, cycles);
    EXPECT_TRUE(rig.core->setRomProfileWithReboot("sk"));
    EXPECT_LT(rig.machine().cpu->cycle_count, 10u);
    EXPECT_TRUE(rig.core->selectMagicLoadRomProfile("GAME.D64", false)) << "nothing better to ask for";

    // The clock port sits on the cartridge, which the core always has.
    EXPECT_EQ(rig.core->getClockPortDevice(), "none");
    EXPECT_TRUE(rig.core->setClockPortDevice("rrnet"));
    EXPECT_EQ(rig.core->getClockPortDevice(), "rrnet_mk3");
    EXPECT_TRUE(rig.core->setClockPortDevice("bogus"));
    EXPECT_EQ(rig.core->getClockPortDevice(), "none");
}
