// The status snapshot read from a soft-KERNAL machine with the high-level
// drive on its serial bus: drives, serial activity, tape and its counter,
// tapecart, Direct-to-TV, SID levels, messages, jam and the host's values.
#include <gtest/gtest.h>

#include <chrono>

#include "core/drive/datasette.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/system/emulator_status.h"
#include "support/disk_builder.h"
#include "tests/machine/machine_fixture.h"

using vantrel::EmulatorStatusDrive;
using vantrel::EmulatorStatusHostContext;
using vantrel::EmulatorStatusSnapshot;
using vantrel::build_emulator_status_snapshot;

namespace {

// Messages are timed in these tests as nanoseconds on the steady clock.
int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Members are destroyed in reverse order, so the machine goes before the drive and bus it was
// given.
class EmulatorStatus : public machine_test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m = make();
        drive.model = DriveModel::Soft;
        bus.attach_device(&drive);
        m->set_iec_bus(&bus);
    }
    // An empty host context means no warp, no host drives and no override.
    EmulatorStatusSnapshot snap(const EmulatorStatusHostContext& context = {}) {
        return build_emulator_status_snapshot(*m, context);
    }

    IecBus bus;
    Drive15xx drive;
    std::unique_ptr<C64> m;
    vantrel::test::TempDir dir;
};

}  // namespace

TEST_F(EmulatorStatus, AFreshMachineShowsNothingAttached) {
    const EmulatorStatusSnapshot s = snap();
    for (int i = 0; i < 4; ++i) {
        // The four drive slots always stand for devices 8 to 11, in order.
        EXPECT_EQ(s.drives[size_t(i)].device, 8 + i);
        EXPECT_FALSE(s.drives[size_t(i)].present);
    }
    EXPECT_EQ(s.primary_drive.device, 8);
    EXPECT_FALSE(s.primary_drive.busy);
    EXPECT_TRUE(s.is_pal);
    EXPECT_EQ(s.rom_profile, int32_t(rom_profiles::SoftKernal));
    EXPECT_EQ(s.rom_profile_code, "SK");
    EXPECT_EQ(s.rom_profiles[5].code, "SC");  // menu order: the SuperCPU before the soft KERNAL
    EXPECT_TRUE(s.rom_profiles[6].available);
    EXPECT_EQ(s.voice_meter_count, 3);
    EXPECT_FALSE(s.tape.attached);
    EXPECT_FALSE(s.tapecart.loaded);
    EXPECT_FALSE(s.cartridge.loaded);
    EXPECT_EQ(s.slot_type_names[2], "NONE");
    EXPECT_FALSE(s.message_present);
    EXPECT_FALSE(s.jam_halted);
    EXPECT_DOUBLE_EQ(s.cpu_mhz, 0.985248);
    EXPECT_EQ(s.supercpu_mhz, 1);  // the 6510 reports no fast mode
    EXPECT_TRUE(s.has_tape_port);
    EXPECT_TRUE(s.has_serial_bus);
}

TEST_F(EmulatorStatus, ADiskAttachedThroughTheLoaderIsDriveEight) {
    // The disk is written with the label GAMES and no files.
    const std::string path = vantrel::test::write_disk(dir.file("games.d64"), "GAMES", {});
    // Attaching with true is expected to show drive 8 as write-protected.
    ASSERT_TRUE(m->loader->attach_d64(path.c_str(), true));
    EmulatorStatusSnapshot s = snap();
    EXPECT_TRUE(s.drives[0].present);
    EXPECT_TRUE(s.drives[0].has_disk);
    EXPECT_TRUE(s.drives[0].write_protected);
    EXPECT_EQ(s.drives[0].label, "GAMES");
    EXPECT_EQ(s.drives[0].source, EmulatorStatusDrive::kSourceLoader);
    EXPECT_EQ(s.primary_drive.label, "GAMES");

    // Detaching clears both present and the label.
    m->loader->detach_disk();
    s = snap();
    EXPECT_FALSE(s.drives[0].present);
    EXPECT_TRUE(s.drives[0].label.empty());
}

TEST_F(EmulatorStatus, ACommandToDriveEightKeepsItBusyForSixtyFrames) {
    bus.notify_command_byte(0x28);  // LISTEN 8
    bus.notify_command_byte(0x6F);  // secondary address 15
    EXPECT_TRUE(snap().drives[0].busy);
    bus.notify_command_byte(0x3F);  // UNLISTEN
    // Counting from the command, 59 frames keep the drive busy and the 60th frame ends it.
    for (int frame = 1; frame < 60; ++frame) m->run_frame();
    EXPECT_TRUE(snap().drives[0].busy);
    EXPECT_TRUE(snap().primary_drive.busy);
    m->run_frame();
    EXPECT_FALSE(snap().drives[0].busy);

    // A command to another device ends the activity at once.
    bus.notify_command_byte(0x28);
    // LISTEN 4 follows LISTEN 8, so drive 8's activity ends on a command for a printer.
    bus.notify_command_byte(0x24);  // LISTEN 4 (a printer)
    bus.command_window = 0;
    EXPECT_FALSE(snap().drives[0].busy);
}

// The counts get further apart as the counter grows: count 1 comes at 331,699 cycles, but the step
// from count 0 after the wrap to count 1 takes 1,080,753 cycles.
TEST_F(EmulatorStatus, TapeCounterWindsSlowerAsTheReelFills) {
    struct Case {
        uint64_t cycles;
        int32_t counter;
    };
    // Positions just past the first cycle of each count.
    const Case cases[] = {
        {0, 0}, {331'699, 1}, {36'877'680, 100}, {704'771'460, 999}, {705'851'465, 0}, {706'932'218, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vantrel::tape_counter_digits(c.cycles), c.counter) << c.cycles;
        if (c.cycles > 0) {
            // Two cycles before each position the counter still shows the previous count, and it
            // wraps at 1000: for the case of count 0, (0 + 999) % 1000 gives 999.
            EXPECT_EQ(vantrel::tape_counter_digits(c.cycles - 2), (c.counter + 999) % 1000) << c.cycles;
        }
    }
}

TEST_F(EmulatorStatus, TapeAndTapecartAsTheRecorderShowsThem) {
    Datasette& tape = *m->datasette;
    // Two pulses are enough for the tape to count as attached.
    tape.mount_tap({1000, 1000});
    m->loader->tape_path = "/media/tapes/game.tap";
    // The same position as the count-100 case in the counter test.
    tape.tape_counter = 36'877'680;
    EmulatorStatusSnapshot s = snap();
    EXPECT_TRUE(s.tape.attached);
    EXPECT_FALSE(s.tape.playing);
    EXPECT_EQ(s.tape.counter, 100);
    EXPECT_EQ(s.tape.file_name, "game.tap");
    // The expected name drops the tmp_loader_ prefix from the base name.
    m->loader->tape_path = "/run/vantrel-x/tmp_loader_side b.tap";  // taken out of an archive
    EXPECT_EQ(snap().tape.file_name, "side b.tap");

    // Playing needs the moving tape and, with the keys honoured, PLAY down.
    tape.motor_at_speed = true;
    tape.keys_honoured = true;
    // The motor at speed alone is not enough while the keys are honoured.
    EXPECT_FALSE(snap().tape.playing);
    tape.play_key = true;
    EXPECT_TRUE(snap().tape.playing);
    tape.record_key = true;
    EXPECT_TRUE(snap().tape.recording);

    m->tapecart->present = true;
    m->tapecart->motor_on = true;
    m->tapecart->name = "TAPECART DEMO";
    s = snap();
    EXPECT_TRUE(s.tapecart.loaded);
    EXPECT_TRUE(s.tapecart.active);
    EXPECT_EQ(s.tapecart.image_name, "TAPECART DEMO");

    // The Direct-to-TV has no cassette port; its serial bus is the one fitted.
    m->machine_type = MachineType::C64Dtv;
    s = snap();
    EXPECT_TRUE(s.is_dtv);
    EXPECT_FALSE(s.has_tape_port);
    EXPECT_FALSE(s.tape.attached);
    EXPECT_TRUE(s.tape.file_name.empty());
    EXPECT_FALSE(s.tapecart.loaded);
    EXPECT_TRUE(s.has_serial_bus);
    // With the bus detached, even the Direct-to-TV reports no serial bus.
    m->set_iec_bus(nullptr);
    s = snap();
    EXPECT_FALSE(s.has_serial_bus);
}

TEST_F(EmulatorStatus, VoiceMetersSitAtThreePerSidNumber) {
    m->enable_sid3(0xD440, Sid::MOS6581);
    // Each write sets the gate bit in voice 1's control register.
    m->memory->write_byte(0xD404, 0x11);  // SID 1 voice 1: gate on
    m->memory->write_byte(0xD444, 0x21);  // SID 3 voice 1: gate on
    EmulatorStatusSnapshot s = snap();
    // Two SIDs are fitted, yet SID 3's meters sit at indices 6 to 8, three per SID number.
    EXPECT_EQ(s.voice_meter_count, 6);
    EXPECT_TRUE(s.voice_meters[0].gate);
    EXPECT_TRUE(s.voice_meters[6].gate);  // SID 3 keeps its place; SID 2's stay empty
    EXPECT_FALSE(s.voice_meters[3].gate);
    m->enable_sid2(0xD420, Sid::MOS6581);
    EXPECT_EQ(snap().voice_meter_count, 9);
}

TEST_F(EmulatorStatus, MessagesLastTheirTimeAndTheJamUntilAReset) {
    for (const bool error : {false, true}) {
        // Lifetimes in nanoseconds: 2.4 s for a normal message and 4.2 s for an error.
        const int64_t life = error ? 4'200'000'000 : 2'400'000'000;
        const int64_t before = steady_now();
        m->set_status_message("Disk inserted", error);
        const int64_t after = steady_now();
        // Timing from before and after the call brackets the unknown set time: still shown at
        // before+life, and gone at after+life+1.
        EmulatorStatusSnapshot s = build_emulator_status_snapshot(*m, {}, before + life);
        EXPECT_TRUE(s.message_present);
        EXPECT_EQ(s.message_is_error, error);
        EXPECT_EQ(s.message_text, "Disk inserted");
        s = build_emulator_status_snapshot(*m, {}, after + life + 1);
        EXPECT_FALSE(s.message_present);
        EXPECT_EQ(m->status_text, "Disk inserted") << "an expired text is only not shown";
    }

    // The opcode the expected text reports, placed at $C000 for the CPU to run.
    m->memory->write_byte(0xC000, 0x02);
    m->cpu->PC = 0xC000;
    m->run_frame();
    // One hour later the jam message still shows, so it does not expire as other messages do.
    EmulatorStatusSnapshot s = build_emulator_status_snapshot(*m, {}, steady_now() + 3'600'000'000'000);
    EXPECT_TRUE(s.cpu_jammed);
    EXPECT_TRUE(s.jam_halted);
    EXPECT_EQ(s.jam_text, "CPU JAM $02 @ $C000");
    EXPECT_TRUE(s.message_present);
    EXPECT_TRUE(s.message_is_error);
    EXPECT_EQ(s.message_text, "CPU JAM $02 @ $C000");
    // A reset clears the jam, its text and the message.
    m->reset();
    s = snap();
    EXPECT_FALSE(s.jam_halted);
    EXPECT_TRUE(s.jam_text.empty());
    EXPECT_FALSE(s.message_present);
}

TEST_F(EmulatorStatus, HostValuesAndDrives) {
    EmulatorStatusHostContext context;
    context.warp_requested = true;
    context.speed_percent = 105;
    // Warp needs both the request and a speed above 105 percent: 105 gives no indicator and 106
    // shows it.
    EXPECT_FALSE(snap(context).warp_indicator);
    context.speed_percent = 106;
    EXPECT_TRUE(snap(context).warp_indicator);
    context.warp_requested = false;
    EXPECT_FALSE(snap(context).warp_indicator);

    // A host drive switched on shows as present and becomes the primary
    // drive when drive 8 has nothing.
    context.drives[1].switched_on = true;
    EmulatorStatusSnapshot s = snap(context);
    EXPECT_TRUE(s.drives[1].present);
    EXPECT_TRUE(s.drives[1].has_disk);
    EXPECT_EQ(s.drives[1].source, EmulatorStatusDrive::kSourceHost);
    EXPECT_EQ(s.primary_drive.device, 9);

    // The override fills drive 8 without write protection, and drive 8 becomes primary again.
    context.drive_override.present = true;
    context.drive_override.has_disk = true;
    context.drive_override.label = "HOST DISK";
    s = snap(context);
    EXPECT_TRUE(s.drives[0].present);
    EXPECT_EQ(s.drives[0].label, "HOST DISK");
    EXPECT_FALSE(s.drives[0].write_protected);
    EXPECT_EQ(s.primary_drive.device, 8);

    m->sid_player->playing = true;
    m->set_current_media_path("/tunes/Commando.sid");
    // Only the base name of the media path becomes the label.
    EXPECT_EQ(snap().sid_tune_label, "Commando.sid");
}
