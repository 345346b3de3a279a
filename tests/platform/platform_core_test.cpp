/*
 * Exercises the Apple platform core end to end, with a real machine built in a scratch data folder
 * and time supplied by a manual clock so that frame pacing is deterministic. CoreRig builds the
 * core with options that point at the scratch folder, an absent resources folder and the manual
 * clock, then initializes it. Tests drive the core through runFrame and check frame buffer pixels,
 * screen text, input state and counters. The first runFrame after start-up only takes the time, so
 * paced runs prime once and then advance 20 ms per frame. A before_machine hook that throws makes
 * start-up fail, and the last tests cover the helpers that create, migrate and seed the documents
 * tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "platform/apple/documents_tree.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_core.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::apple;
using vantrel::test::ManualClock;
using vantrel::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Border and screen colours of the picture shown when start-up fails, as the 32-bit values the
// frame buffer holds.
constexpr uint32_t kLightBlue = 0xFFAA9DEF;
constexpr uint32_t kBlue = 0xFF1D0E97;

struct CoreRig {
    // ntsc selects video_standard 1, otherwise 0. before_machine runs before the machine is built,
    // so a hook that throws makes initialize return false, and started records that result.
    explicit CoreRig(bool ntsc = false, std::function<void()> before_machine = nullptr) {
        PlatformOptions options;
        options.data_dir = dir.path();
        options.resources_dir = dir / "no-resources";
        options.clock = &clock;
        options.before_machine = std::move(before_machine);
        core = std::make_unique<ApplePlatformCore>(std::move(options));
        CoreConfig config;
        config.video_standard = ntsc ? 1 : 0;
        started = core->initialize(config);
    }
    uint32_t pixel(int x, int y) const {
        // The frame buffer is row-major, with the row length taken from getFrameDimensions.
        // Nothing checks bounds, so callers keep x and y inside the frame.
        return core->frameBuffer()[size_t(y) * size_t(core->getFrameDimensions().width) + size_t(x)];
    }
    // Paced ticks 20 ms apart: one emulated frame each.
    void run_paced(int ticks) {
        // primed belongs to the rig, so only the first run_paced call spends one call taking the
        // time. Later calls go straight to ticks that each owe one frame.
        if (!primed) {
            core->runFrame();  // the first call only takes the time
            primed = true;
        }
        for (int i = 0; i < ticks; ++i) {
            clock.advance_ms(20.0);
            core->runFrame();
        }
    }
    // The members are declared in this order so that the core is destroyed before the clock it
    // points to and before the folder it uses, because members are destroyed in reverse order.
    ScratchDir dir;
    ManualClock clock;
    std::unique_ptr<ApplePlatformCore> core;
    bool started = false;
    bool primed = false;
};

}  // namespace

TEST(PlatformCore, StartsTheSoftKernalMachineInAFreshDataFolder) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    EXPECT_TRUE(rig.core->hasMachine());
    EXPECT_FALSE(rig.core->coreFailed());
    EXPECT_EQ(rig.core->driveModel(), 0);
    // Start-up in an empty data folder creates the whole folder tree.
    for (const char* folder : {"roms/open", "roms/jiffydos", "cfg", "csf", "Disks", "Snapshots", "Tapes"}) {
        EXPECT_TRUE(fs::is_directory(rig.dir / folder)) << folder;
    }
    EXPECT_EQ(rig.core->assetsRoot(), rig.dir.path() + "/");
    const FrameDimensions dims = rig.core->getFrameDimensions();
    EXPECT_EQ(dims.width, 384);
    EXPECT_EQ(dims.height, 272);
    // These are the default port mappings; setJoystick on port 1 swaps these two values in a later
    // test.
    EXPECT_EQ(rig.core->controlPortMapping(0), 0);
    EXPECT_EQ(rig.core->controlPortMapping(1), 4);

    rig.run_paced(5);
    EXPECT_EQ(rig.core->emulatedFrameCount(), 5u);
    EXPECT_NE(rig.core->getScreenText().find("READY."), std::string::npos);
    // Opposite corners of the frame having the same colour shows that the border surrounds the
    // picture.
    EXPECT_EQ(rig.pixel(0, 0), rig.pixel(383, 271));  // border all round
}

TEST(PlatformCore, NtscStartUpHasTheShorterFrame) {
    CoreRig rig(true);
    ASSERT_TRUE(rig.started);
    EXPECT_EQ(rig.core->getFrameDimensions().height, 248);
    EXPECT_FALSE(rig.core->isPAL());
}

TEST(PlatformCore, StartUpFailureShowsTheBlueReadyPictureAndIsReported) {
    CoreRig rig(false, [] { throw std::runtime_error("no machine today"); });
    EXPECT_FALSE(rig.started);
    EXPECT_TRUE(rig.core->coreFailed());
    EXPECT_FALSE(rig.core->hasMachine());
    // A second start-up keeps reporting the failure and changes nothing.
    EXPECT_FALSE(rig.core->initialize(CoreConfig{}));

    // On PAL the 320x200 text area spans x 32..351 and y 42..241 inside a light-blue border. Each
    // check tests one edge from both sides.
    const int top = 42;
    EXPECT_EQ(rig.pixel(0, 0), kLightBlue);
    EXPECT_EQ(rig.pixel(31, top), kLightBlue);
    EXPECT_EQ(rig.pixel(32, top), kBlue);
    EXPECT_EQ(rig.pixel(351, top + 199), kBlue);
    EXPECT_EQ(rig.pixel(352, top + 199), kLightBlue);
    EXPECT_EQ(rig.pixel(32, top + 200), kLightBlue);
    // R's top row is 7C: pixels 1-5 of its cell.
    EXPECT_EQ(rig.pixel(40, top + 8), kBlue);
    // The cell at x 40..47 is column 1 of text row 1. The lit run covers pixels 41..45, so 40 and
    // 46 stay blue.
    EXPECT_EQ(rig.pixel(41, top + 8), kLightBlue);
    EXPECT_EQ(rig.pixel(45, top + 8), kLightBlue);
    EXPECT_EQ(rig.pixel(46, top + 8), kBlue);
    // The full stop: 18 in rows 5 and 6 of the sixth cell.
    EXPECT_EQ(rig.pixel(80 + 3, top + 8 + 5), kLightBlue);
    EXPECT_EQ(rig.pixel(80 + 3, top + 8 + 4), kBlue);

    // The cursor blinks: 25 calls hidden, 25 shown.
    std::vector<bool> shown;
    // The probe is pixel 2 of column 7 on pixel row 4 of text row 3, inside the cursor cell. Calls
    // 1-24 are hidden, 25-49 shown, 50-74 hidden, 75-99 shown and 100 hidden, because 100/25 is
    // even.
    for (int i = 1; i <= 100; ++i) {
        rig.core->runFrame();
        shown.push_back(rig.pixel(90, top + 28) == kLightBlue);
    }
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(shown[size_t(i - 1)], (i / 25) % 2 == 1) << "call " << i;
    // The blink counts calls, not emulated frames, and frames stay at zero with no machine.
    EXPECT_EQ(rig.core->emulatedFrameCount(), 0u);
}

TEST(PlatformCore, FailurePictureOnNtscSitsHigher) {
    CoreRig rig(true, [] { throw std::runtime_error("no"); });
    // On NTSC the same picture sits 18 rows higher: the text area spans y 24..223 instead of
    // 42..241.
    EXPECT_EQ(rig.pixel(32, 23), kLightBlue);
    EXPECT_EQ(rig.pixel(32, 24), kBlue);
    EXPECT_EQ(rig.pixel(32, 223), kBlue);
    EXPECT_EQ(rig.pixel(32, 224), kLightBlue);
}

TEST(PlatformCore, PacesTheRealMachineByTheInjectedClock) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    rig.core->runFrame();  // nothing owed on the first call
    EXPECT_EQ(rig.core->emulatedFrameCount(), 0u);
    // Six 10 ms steps make 60 ms, which is three 20 ms frames.
    for (int i = 0; i < 6; ++i) {
        rig.clock.advance_ms(10.0);
        rig.core->runFrame();
    }
    EXPECT_EQ(rig.core->emulatedFrameCount(), 3u);
    // A 1000 ms stall runs only two frames (3 to 5), so a long gap is capped rather than fully
    // caught up.
    rig.clock.advance_ms(1000.0);
    rig.core->runFrame();
    EXPECT_EQ(rig.core->emulatedFrameCount(), 5u);

    // Warp: every clock read costs 5 ms, so the 18 ms budget holds four frames.
    rig.core->setWarpMode(true);
    EXPECT_TRUE(rig.core->isWarpMode());
    // 5'000'000 ns is 5 ms per clock read. The expected count of 9 is the previous 5 plus 4 warp
    // frames.
    rig.clock.step_per_read_ns = 5'000'000;
    rig.core->runFrame();
    EXPECT_EQ(rig.core->emulatedFrameCount(), 9u);
}

TEST(PlatformCore, GamepadFollowsTheJoystickWhileNothingElseIsPlugged) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    // The first and fifth flags clear bits 0 and 4 of the active-low byte, giving 0xEE. Moving the
    // joystick on port 1 also moves the default mappings onto each other.
    rig.core->setJoystick(kJoystickPort1, {true, false, false, false, true});
    EXPECT_EQ(rig.core->controlPortMapping(0), 4);
    EXPECT_EQ(rig.core->controlPortMapping(1), 0);
    EXPECT_EQ(rig.core->joystickByte(0), 0xEE);
    rig.clock.advance_ms(20.0);
    rig.core->runFrame();
    // After a frame the input source reports port 1 in the low byte and the idle port 2 as 0xFF in
    // the high byte.
    EXPECT_EQ(rig.core->inputSource()->get_joystick_state(), 0xFFEE);

    rig.core->setControlPortMapping(0, vantrel::kMappingMouse);
    rig.core->setControlPortMapping(1, vantrel::kMappingGamepad);
    // Once mappings are set explicitly, a joystick event on port 1 leaves them as chosen.
    rig.core->setJoystick(static_cast<JoystickPort>(1), {});
    EXPECT_EQ(rig.core->controlPortMapping(0), vantrel::kMappingMouse);
    EXPECT_EQ(rig.core->controlPortMapping(1), vantrel::kMappingGamepad);
    // Port numbers other than 1 address port 2.
    rig.core->setJoystick(static_cast<JoystickPort>(3), {false, false, true, false, false});
    // The third flag clears bit 2, giving 0xFB.
    EXPECT_EQ(rig.core->joystickByte(1), 0xFB);
}

TEST(PlatformCore, LightPenLatchesAtOnceAndTheGunWaitsForABrightPixel) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    rig.run_paced(3);
    Vic& vic = *rig.core->machine()->vic;

    // Clamped to the frame: x 1.5 is the last column, y -2 the first line.
    rig.core->triggerLightPen(1.5f, -2.0f);
    EXPECT_TRUE(vic.irq_latch & Vic::kIrqLightPen);
    const uint8_t lx = vic.light_pen_x, ly = vic.light_pen_y;
    // Setting the pen position again after it has latched leaves the latched coordinates as they
    // were.
    vic.set_light_pen_position(383, 0);
    EXPECT_EQ(vic.light_pen_x, lx);
    EXPECT_EQ(vic.light_pen_y, ly);

    // With port 2 mapped to the light gun, triggerLightPen no longer latches at once; the next
    // frame decides by the brightness of the aimed pixel.
    rig.core->setControlPortMapping(1, vantrel::kMappingLightGun);
    struct Shot {
        float x, y;
        bool fires;
    };
    // A white border is bright, the blue text area dark.
    vic.write_register(0x20, 1, true);
    rig.run_paced(2);
    // (0,0) aims at the white top-left border and (0.5,0.5) at the centre of the dark text area.
    // The latch is cleared before each shot so results don't carry over.
    for (const Shot shot : {Shot{0.0f, 0.0f, true}, Shot{0.5f, 0.5f, false}}) {
        vic.irq_latch = 0;
        rig.core->triggerLightPen(shot.x, shot.y);
        EXPECT_EQ(vic.irq_latch & Vic::kIrqLightPen, 0) << "the gun waits for the frame";
        rig.run_paced(1);
        EXPECT_EQ((vic.irq_latch & Vic::kIrqLightPen) != 0, shot.fires) << shot.x;
    }
}

TEST(PlatformCore, KeysAndTypingReachTheInputSource) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    // Column 7 then reads 0xEF, with bit 4 low.
    rig.core->pressKey(4, 7);
    rig.core->pressKey(8, 0);
    EXPECT_EQ(rig.core->inputSource()->get_keyboard_matrix(7), 0xEF);
    // A soft reset releases every held key.
    rig.core->softReset();
    EXPECT_EQ(rig.core->inputSource()->get_keyboard_matrix(7), 0xFF);
    rig.core->typeString("A");
    // Typed text is queued rather than pressed at once.
    EXPECT_TRUE(rig.core->inputSource()->type_ahead_pending());
}

// A call that runs no frame (the first, or a display faster than the video
// rate) leaves the typed text where it is: a key pressed and let go over such
// calls would be lost.
TEST(PlatformCore, TypedTextMovesOnlyInCallsThatRunTheMachine) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    rig.run_paced(5);
    rig.core->typeString("12");
    // The clock does not move, so these eight calls run no frame: the count stays 5 and no key of
    // the queued text is down.
    for (int call = 0; call < 8; ++call) rig.core->runFrame();
    EXPECT_EQ(rig.core->emulatedFrameCount(), 5u);
    for (int column = 0; column < 8; ++column) EXPECT_EQ(rig.core->inputSource()->get_keyboard_matrix(column), 0xFF);
    // Forty paced frames give the machine time to take both characters and echo them after the
    // prompt.
    rig.run_paced(40);
    const std::string text = rig.core->getScreenText();
    EXPECT_NE(text.find("READY.\n12"), std::string::npos) << text;
}

TEST(PlatformCore, AudioBeforeAndAfterStartUp) {
    // A core that was never initialized gives no audio and no frame buffer, yet still reports one
    // channel and the PAL width.
    ApplePlatformCore idle;
    float buffer[16] = {};
    EXPECT_EQ(idle.getAudioSamples(buffer, 16), 0);
    EXPECT_EQ(idle.getAudioChannels(), 1);
    EXPECT_EQ(idle.frameBuffer(), nullptr);
    EXPECT_EQ(idle.getFrameDimensions().width, 384);

    CoreRig rig;
    ASSERT_TRUE(rig.started);
    rig.run_paced(2);
    // A request for zero samples returns zero, and after two frames a request for 16 is filled
    // completely.
    EXPECT_EQ(rig.core->getAudioSamples(buffer, 0), 0);
    EXPECT_EQ(rig.core->getAudioChannels(), 1);
    EXPECT_EQ(rig.core->getAudioSamples(buffer, 16), 16);
}

TEST(PlatformCore, VideoStandardSwitchResizesAndRestartsPacing) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    rig.run_paced(2);
    // Switching to NTSC resizes the frame, resets the frame counter and the pacer accumulator, and
    // switches the VIC. The rig is already primed, so the next three ticks each run a frame.
    rig.core->setVideoStandard(1);
    EXPECT_EQ(rig.core->getFrameDimensions().height, 248);
    EXPECT_EQ(rig.core->framesRun(), 0u);
    EXPECT_EQ(rig.core->pacer().accumulator(), 0.0);
    EXPECT_EQ(rig.core->machine()->vic->standard, Vic::NTSC);
    rig.run_paced(3);
    EXPECT_NE(rig.core->getScreenText().find("READY."), std::string::npos);
}

TEST(PlatformCore, ShutdownAndStartAgain) {
    CoreRig rig;
    ASSERT_TRUE(rig.started);
    // Shutdown drops the machine and the frame buffer, and runFrame then does nothing. The rig
    // never primed, so after initializing again run_paced primes first and runs exactly two
    // frames.
    rig.core->shutdown();
    EXPECT_FALSE(rig.core->hasMachine());
    EXPECT_EQ(rig.core->frameBuffer(), nullptr);
    rig.core->runFrame();  // not initialised: nothing happens
    ASSERT_TRUE(rig.core->initialize(CoreConfig{}));
    rig.run_paced(2);
    EXPECT_EQ(rig.core->emulatedFrameCount(), 2u);
}

TEST(DocumentsTree, LegacyFoldersMoveWithoutReplacingAnything) {
    ScratchDir documents;
    ScratchDir root_dir;
    const std::string root = root_dir.path();
    make_documents_tree(root);
    // The same-named file already in the root blocks the move of its twin.
    root_dir.write("Disks/game.d64", "new");
    documents.write("Disks/game.d64", "old");
    documents.write("Disks/other.d64", "moved");
    documents.write("Tapes/tape.tap");
    documents.write("Tapes/.hidden");
    documents.write("assets/fonts.txt");

    migrate_legacy_folders(documents.path(), root);
    // A file whose name exists stays put, and so does its folder.
    EXPECT_TRUE(fs::exists(documents / "Disks/game.d64"));
    // Other files in the same folder still move.
    EXPECT_TRUE(fs::exists(root + "/Disks/other.d64"));
    EXPECT_FALSE(fs::exists(documents / "Disks/other.d64"));
    EXPECT_TRUE(fs::exists(root + "/Tapes/tape.tap"));
    // Hidden files are not moved; the folder is then not empty and stays.
    EXPECT_TRUE(fs::exists(documents / "Tapes/.hidden"));
    // "assets" is flattened into the root and removed once empty.
    EXPECT_TRUE(fs::exists(root + "/fonts.txt"));
    EXPECT_FALSE(fs::exists(documents / "assets"));
}

TEST(DocumentsTree, MigrationInsideTheRootLeavesCategoryFoldersAlone) {
    ScratchDir root;
    // Migrating the root into itself keeps its category folders and their files in place.
    make_documents_tree(root.path());
    root.write("Disks/keep.d64");
    root.write("vantrel/Music/tune.sid");
    root.write("vantrel/notes.txt");
    migrate_legacy_folders(root.path(), root.path());
    EXPECT_TRUE(fs::exists(root / "Disks/keep.d64"));
    EXPECT_TRUE(fs::is_directory(root / "Tapes"));
    // Files lying directly in the old vantrel folder are flattened into the root.
    EXPECT_TRUE(fs::exists(root / "notes.txt"));
    // root/Music exists, so the old folder keeps its copy.
    EXPECT_TRUE(fs::exists(root / "vantrel/Music/tune.sid"));
}

TEST(DocumentsTree, ShippedAssetsNeverReplaceUserFiles) {
    ScratchDir resources;
    ScratchDir root;
    make_documents_tree(root.path());
    // Shipped ROMs under roms/open and under a bare open folder both end up in roms/open, and the
    // contents of bundled go to the root.
    resources.write("roms/open/mega65-kernal.bin", "shipped");
    resources.write("open/mega65-basic.bin", "shipped");
    resources.write("cfg/game.cfg", "shipped");
    resources.write("bundled/Programs/demo/a.prg", "shipped");
    root.write("cfg/game.cfg", "mine");
    copy_shipped_assets(resources.path(), root.path());
    EXPECT_TRUE(fs::exists(root / "roms/open/mega65-kernal.bin"));
    EXPECT_TRUE(fs::exists(root / "roms/open/mega65-basic.bin"));
    EXPECT_TRUE(fs::exists(root / "Programs/demo/a.prg"));
    // One word is enough to read the file, because neither content contains whitespace.
    std::ifstream in(root / "cfg/game.cfg");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mine");
}

// A folder of the tree that is a link to the user's own folder elsewhere
// (programs kept there) gets no shipped files; the tree's own folders do.
TEST(DocumentsTree, ShippedAssetsNeverGoThroughALinkedFolder) {
    ScratchDir resources;
    ScratchDir root;
    ScratchDir mine;
    mine.write("game.prg", "mine");
    resources.write("bundled/Programs/demo/a.prg", "shipped");
    resources.write("bundled/Disks/b.d64", "shipped");
    resources.write("fonts/font.ttf", "shipped");
    // Programs and fonts in the root are links to the user's folder, so copying must not write
    // through either of them.
    fs::create_symlink(mine.path(), root / "Programs");
    fs::create_symlink(mine.path(), root / "fonts");
    copy_shipped_assets(resources.path(), root.path());
    // The user's folder still holds only its own file.
    EXPECT_EQ(std::distance(fs::directory_iterator(mine.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(root / "Programs"));
    EXPECT_TRUE(fs::exists(root / "Disks/b.d64"));
}
