// The headless runner with a true drive: a drive ROM of our own in the data
// folder's roms/ runs the 1541 in lockstep with the machine; with a D64 in
// the drive it reads a sector through the job queue and a header off the
// spinning disk and hands both over CLK and DATA to a program on the
// machine, which prints them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/gcr.h"
#include "platform/apple/platform_core.h"
#include "platform/headless/headless_runner.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::apple::CoreConfig;
using vantrel::apple::IPlatformCore;
using vantrel::test::ScratchDir;

namespace {

// What became of the disk; the runner deletes its core before it returns.
struct MountResult {
    bool mounted = false;
    DriveModel model = DriveModel::Soft;
};

// The runner's own core, with a disk put in drive 8 once the program file is
// in (opening a program takes any disk out of the drive first). Runs on it as
// the runner would, call by call.
class DiskInDriveCore final : public IPlatformCore {
public:
    DiskInDriveCore(vantrel::apple::PlatformOptions options, std::string disk, MountResult* result)
        : core_(std::move(options)), disk_(std::move(disk)), result_(result) {}

    bool initialize(const CoreConfig& config) override { return core_.initialize(config); }
    void shutdown() override { core_.shutdown(); }
    void runFrameAtMost(uint32_t max_frames) override { core_.runFrameAtMost(max_frames); }
    vantrel::apple::FrameDimensions getFrameDimensions() const override { return core_.getFrameDimensions(); }
    const uint32_t* frameBuffer() const override { return core_.frameBuffer(); }
    int getAudioSamples(float* buffer, int count) override { return core_.getAudioSamples(buffer, count); }
    int getAudioChannels() const override { return core_.getAudioChannels(); }
    bool isWarpMode() const override { return core_.isWarpMode(); }
    void setWarpMode(bool on) override { core_.setWarpMode(on); }
    void setWarpAudioEnabled(bool on) override { core_.setWarpAudioEnabled(on); }
    uint64_t emulatedFrameCount() const override { return core_.emulatedFrameCount(); }
    void setJoystick(vantrel::apple::JoystickPort port, const vantrel::apple::JoystickState& state) override {
        core_.setJoystick(port, state);
    }
    void setControlPortMapping(int port, int mapping) override { core_.setControlPortMapping(port, mapping); }
    void setPointerPosition(int port, float x, float y) override { core_.setPointerPosition(port, x, y); }
    void triggerLightPen(float x, float y) override { core_.triggerLightPen(x, y); }
    void setLightPenPosition(float x, float y) override { core_.setLightPenPosition(x, y); }
    void pressKey(int row, int column) override { core_.pressKey(row, column); }
    void releaseKey(int row, int column) override { core_.releaseKey(row, column); }
    void setRestoreKey(bool down) override { core_.setRestoreKey(down); }
    void releaseAllKeys() override { core_.releaseAllKeys(); }
    void typeString(const std::string& text) override { core_.typeString(text); }
    void softReset() override { core_.softReset(); }
    void hardReset() override { core_.hardReset(); }
    void prepareMagicLoadAndRun() override { core_.prepareMagicLoadAndRun(); }
    void setVideoStandard(int standard) override { core_.setVideoStandard(standard); }
    bool isPAL() const override { return core_.isPAL(); }
    std::string getScreenText() const override { return core_.getScreenText(); }
    bool loadPRG(const std::vector<uint8_t>& data, bool auto_run) override { return core_.loadPRG(data, auto_run); }
    bool magicLoadFile(const std::string& path) override {
        if (!core_.magicLoadFile(path)) return false;
        if (Drive15xx* drive = core_.drive()) {
            result_->mounted = drive->mount_image(disk_, false);
            result_->model = drive->model;
        }
        return true;
    }
    bool attachD64FromPath(const std::string& path) override { return core_.attachD64FromPath(path); }
    bool loadCRTFromPath(const std::string& path) override { return core_.loadCRTFromPath(path); }
    bool loadTAPFromPath(const std::string& path) override { return core_.loadTAPFromPath(path); }
    bool loadSIDFromPath(const std::string& path, int song) override { return core_.loadSIDFromPath(path, song); }
    bool loadTCRTFromPath(const std::string& path) override { return core_.loadTCRTFromPath(path); }
    bool attachTAP(const std::string& path) override { return core_.attachTAP(path); }
    bool isSupportedMediaPath(const std::string& path) const override { return core_.isSupportedMediaPath(path); }
    bool isSnapshotPath(const std::string& path) const override { return core_.isSnapshotPath(path); }
    bool saveState(std::vector<uint8_t>& out, const std::vector<uint8_t>* preview) override {
        return core_.saveState(out, preview);
    }
    bool loadState(const std::vector<uint8_t>& data, bool allow_rom_fallback, const std::string& media_folder) override {
        return core_.loadState(data, allow_rom_fallback, media_folder);
    }
    std::string makeNextSnapshotPath() override { return core_.makeNextSnapshotPath(); }
    std::string findLatestSnapshotPath() override { return core_.findLatestSnapshotPath(); }
    std::vector<Snapshot::Entry> listSnapshots(size_t max_count) override { return core_.listSnapshots(max_count); }
    bool deleteSnapshot(const std::string& path) override { return core_.deleteSnapshot(path); }
    const std::string& lastOperationError() const override { return core_.lastOperationError(); }
    bool lastOperationRequiresConfirmation() const override { return core_.lastOperationRequiresConfirmation(); }
    bool setSuperCpuFirmwareSelector(const std::string& selector) override {
        return core_.setSuperCpuFirmwareSelector(selector);
    }
    bool setSuperCpuEnabledWithReboot(bool on) override { return core_.setSuperCpuEnabledWithReboot(on); }
    bool triggerTimeTravelRewind() override { return core_.triggerTimeTravelRewind(); }
    bool triggerTimeTravelForward() override { return core_.triggerTimeTravelForward(); }
    bool startAnimatedTimeTravel(uint64_t index, bool pause) override {
        return core_.startAnimatedTimeTravel(index, pause);
    }
    void stepTimeTravelDelta(float delta) override { core_.stepTimeTravelDelta(delta); }
    bool isTimeTravelAnimating() const override { return core_.isTimeTravelAnimating(); }
    bool startAVRecording(const std::string& path) override { return core_.startAVRecording(path); }
    bool stopAVRecording() override { return core_.stopAVRecording(); }
    bool isAVRecording() const override { return core_.isAVRecording(); }
    bool saveConfiguration(const std::string& name) override { return core_.saveConfiguration(name); }

private:
    vantrel::apple::ApplePlatformCore core_;
    std::string disk_;
    MountResult* result_;
};

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

TEST(HeadlessTrueDrive, TheDrivesRomHandsWhatItReadToAProgramOnTheMachine) {
    ScratchDir dir;
    const std::string data = dir / "data";
    const std::vector<uint8_t> rom = vantrel::test::asm_program("drive1541_test");
    // A start-up name, and the name the drive looks for when a disk is mounted.
    vantrel::test::write_file(data + "/roms/1541.bin", rom);
    vantrel::test::write_file(data + "/roms/1541-II.bin", rom);

    D64Image disk;
    std::string error;
    ASSERT_TRUE(disk.create_empty(D64Image::DiskFormat::D64, "TRUE DRIVE", "TD", &error)) << error;
    ASSERT_TRUE(disk.save_prg_file("HELLO", {0x01, 0x08, 0x60}, &error)) << error;
    const std::string disk_path = dir / "disk.d64";
    ASSERT_TRUE(disk.save_to_file(disk_path, &error)) << error;
    const std::string host = dir / "host.prg";
    vantrel::test::write_file(host, vantrel::test::asm_program("true_drive_host"));

    MountResult mount;
    std::ostringstream out, err;
    const int status = vantrel::headless::run(
        {"--warp", "--seconds", "4", "--screen-text", "--data-dir", data, host}, out, err,
        [&](const vantrel::headless::Options& o) -> std::unique_ptr<IPlatformCore> {
            vantrel::apple::PlatformOptions options;
            options.data_dir = o.data_dir;
            return std::make_unique<DiskInDriveCore>(std::move(options), disk_path, &mount);
        });
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_TRUE(mount.mounted);
    EXPECT_EQ(mount.model, DriveModel::D1541) << "the drive stays a true drive with its disk";

    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 25u) << out.str();

    std::vector<uint8_t> first_entries(9, 0);
    first_entries[0] = 1;  // the job's result
    std::vector<uint8_t> sector(256);
    ASSERT_TRUE(disk.read_sector(18, 1, sector.data()));
    std::copy(sector.begin(), sector.begin() + 8, first_entries.begin() + 1);
    EXPECT_EQ(lines[10], hex(first_entries)) << out.str();

    ASSERT_EQ(lines[11].size(), 16u) << out.str();
    const std::vector<uint8_t> header = from_hex(lines[11]);
    EXPECT_EQ(header[0], 0x52);
    gcr::TrackData track;
    ASSERT_TRUE(gcr::EncodeTrack(disk, 18, &track, nullptr));
    EXPECT_NE(std::search(track.begin(), track.end(), header.begin(), header.end()), track.end())
        << "a header of track 18, as the head read it: " << lines[11];
}
