/*
 * Forwards the bridge's lifecycle, machine control, frame, audio, input, media and warp calls to
 * the platform core, and most of these calls hold emulator_mutex_ while they do it. The run state
 * set by initializeWithError, start, pause and resume decides whether runFrameAtMost emulates
 * anything, so the order is initialize, then start, then run frames. Frame width and height sit in
 * atomics so readers need no lock. They are refreshed after calls that can change the video
 * standard: a frame run, a magic load, a SID load and setPALMode. Media failures become
 * BridgeError values, preferring the core's last error text over a fixed fallback.
 */
#include "platform/apple/emulator_bridge.h"

#include <vector>

#include "core/common/image_file_io.h"
#include "core/loader/loader.h"
#include "core/loader/loader_text.h"
#include "platform/apple/platform_log.h"
#include "platform/common/utf8.h"

using vantrel::apple::system_log;

// A null error pointer makes this a no-op, so callers can pass their optional error pointer
// straight through.
void set_bridge_error(BridgeError* error, int64_t code, std::string message) {
    if (!error) return;
    error->domain = std::string(EmulatorBridgeErrorDomain);
    error->code = code;
    error->message = std::move(message);
}

// Lets callers turn the core's "no text" convention (an empty string) into a missing optional.
std::optional<std::string> text_or_none(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

namespace {

// A program file holds at most a 2-byte load address and 64 KB of data.
constexpr size_t kMaxProgramFileSize = 65538;

}  // namespace

// The fallback is used only when the core gave no text at all; any non-empty core text wins, even
// a short one.
std::string bridge_error_text(const std::string& core_text, std::string_view fallback) {
    if (core_text.empty()) return std::string(fallback);
    // A path of bytes that are no UTF-8 still leaves the reason readable.
    return vantrel::text::repaired_utf8(core_text);
}

EmulatorBridge::EmulatorBridge(std::unique_ptr<vantrel::apple::IPlatformCore> core)
    : core_(std::move(core)) {}

EmulatorBridge::~EmulatorBridge() = default;

// ---- lifecycle ----

bool EmulatorBridge::initializeWithError(BridgeError* error) {
    // The config is built from cached bridge fields, so setWarpMode or setPALMode called before
    // initialization still take effect here.
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    vantrel::apple::CoreConfig config;
    // video_standard_ holds 0 for PAL, and any nonzero value maps to 1.
    config.video_standard = video_standard_.load() != 0 ? 1 : 0;
    config.sid_model = 0;
    config.machine_flag = true;
    config.warp = warp_mode_;
    config.show_meters = false;
    config.crt_filter = false;
    config.reu_size_kb = 0;
    // Both a missing core and a core that refuses its config are reported with the same code,
    // kBridgeErrorInitFailed.
    if (!core_ || !core_->initialize(config)) {
        set_bridge_error(error, kBridgeErrorInitFailed, "Failed to initialize emulator core");
        return false;
    }
    const vantrel::apple::FrameDimensions dims = core_->getFrameDimensions();
    frame_width_ = dims.width;
    frame_height_ = dims.height;
    // A successful initialization leaves the machine paused, so runFrameAtMost emulates nothing
    // until start or resume.
    state_ = kPaused;
    system_log("[EmulatorBridge] Initialized (%dx%d)", dims.width, dims.height);
    return true;
}

void EmulatorBridge::shutdown() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->shutdown();
    // The state is reset even without a core, which blocks start until the next successful
    // initializeWithError.
    state_ = kNotInitialized;
    system_log("[EmulatorBridge] Shutdown");
}

void EmulatorBridge::start() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // Start works from both paused and running, so calling it twice is harmless; it is refused
    // only before initialization.
    if (state_ == kNotInitialized) return;
    state_ = kRunning;
    system_log("[EmulatorBridge] Started");
}

void EmulatorBridge::pause() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // Only a running machine can be paused, so pausing an uninitialized bridge cannot move it into
    // the paused state.
    if (state_ != kRunning) return;
    state_ = kPaused;
    system_log("[EmulatorBridge] Paused");
}

void EmulatorBridge::resume() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // Unlike start, resume does nothing when the machine is already running or was never
    // initialized.
    if (state_ != kPaused) return;
    state_ = kRunning;
    system_log("[EmulatorBridge] Resumed");
}

// ---- machine control ----

void EmulatorBridge::softReset() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->softReset();
    system_log("[EmulatorBridge] Soft reset");
}

void EmulatorBridge::hardReset(bool switched_on) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->hardReset(switched_on);
    system_log("[EmulatorBridge] Hard reset");
}

void EmulatorBridge::prepareMagicLoadAndRun() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->prepareMagicLoadAndRun();
    system_log("[EmulatorBridge] Prepared clean state for Fresh Start and Run");
}

// ---- SuperCPU ----

bool EmulatorBridge::setSuperCpuEnabledWithReboot(bool on) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // Without a core this reports false, the same answer as a core that found no firmware.
    return core_ && core_->setSuperCpuEnabledWithReboot(on);
}

void EmulatorBridge::setSuperCpuFirmwareSelector(const std::string& selector) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->setSuperCpuFirmwareSelector(selector);
}

// ---- frames and audio ----

C64VideoFrame EmulatorBridge::frame_record() const {
    C64VideoFrame frame;
    // The pointer refers to the core's buffer rather than a copy. Callers hold emulator_mutex_,
    // because this method does not lock.
    frame.pixels = core_ ? reinterpret_cast<const uint8_t*>(core_->frameBuffer()) : nullptr;
    frame.width = frame_width_;
    frame.height = frame_height_;
    // Pixels are four bytes each, so the default width of 384 gives 1536 bytes per row.
    frame.bytesPerRow = 4 * frame.width;
    return frame;
}

// Asks for no frame limit, so the core decides how much to emulate in one call.
C64VideoFrame EmulatorBridge::runFrame() { return runFrameAtMost(vantrel::apple::IPlatformCore::kNoFrameLimit); }

C64VideoFrame EmulatorBridge::runFrameAtMost(uint32_t max_frames) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // When the machine is not running, nothing is emulated and the previous frame is returned
    // again.
    if (core_ && state_ == kRunning) {
        core_->runFrameAtMost(max_frames);
        // A file started in the frame may have switched the video standard.
        refresh_frame_dimensions();
    }
    return frame_record();
}

C64VideoFrame EmulatorBridge::currentFrameBuffer() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return frame_record();
}

// Passing kAudioBufferFloats as the frame limit means the buffer size alone caps the request.
C64AudioBuffer EmulatorBridge::getAudioSamples() { return getAudioSamples(kAudioBufferFloats); }

C64AudioBuffer EmulatorBridge::getAudioSamples(int max_frames) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    C64AudioBuffer buffer;
    // The samples point into the bridge's own array, so the next call overwrites what the caller
    // got.
    buffer.samples = audio_buffer_.data();
    buffer.sampleRate = kSampleRate;
    const int channels = core_ ? core_->getAudioChannels() : 0;
    buffer.channels = channels;
    // The cap is counted in sample frames. For stereo, 2048 floats / 2 channels = 1024 frames, and
    // a request for 500 then gets 500. Zero channels (or no core) asks for nothing.
    int wanted = channels > 0 ? kAudioBufferFloats / channels : 0;
    // A negative max_frames becomes 0 instead of going to the core.
    if (max_frames < wanted) wanted = max_frames > 0 ? max_frames : 0;
    buffer.frameCount = core_ ? core_->getAudioSamples(audio_buffer_.data(), wanted) : 0;
    return buffer;
}

uint64_t EmulatorBridge::emulatedFrameCount() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->emulatedFrameCount() : 0;
}

// ---- input ----

void EmulatorBridge::setJoystickPort(int64_t port, bool up, bool down, bool left, bool right,
                                     bool fire) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (!core_) return;
    // Port 1 maps to the core's port 1, and every other number, including 0 or 3, maps to port 2.
    const vantrel::apple::JoystickPort core_port =
        port == 1 ? vantrel::apple::kJoystickPort1 : vantrel::apple::kJoystickPort2;
    core_->setJoystick(core_port, {up, down, left, right, fire});
}

void EmulatorBridge::setJoystickPort(int64_t port, float x, float y, bool fire) {
    // Only a deflection beyond 0.5 counts. For example x = -0.7, y = 0.2 presses left alone, and y
    // = 0.6 presses up because positive y means up.
    setJoystickPort(port, y > 0.5f, y < -0.5f, x < -0.5f, x > 0.5f, fire);
}

void EmulatorBridge::setControlPortMapping(int64_t port, int mappingType) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // The core counts ports from zero: port 1 becomes 0 and every other number becomes 1.
    if (core_) core_->setControlPortMapping(port == 1 ? 0 : 1, mappingType);
}

void EmulatorBridge::setPointerPositionForPort(int64_t port, float x, float y) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->setPointerPosition(port == 1 ? 0 : 1, x, y);
}

void EmulatorBridge::triggerLightPenAt(float x, float y) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->triggerLightPen(x, y);
}

void EmulatorBridge::setLightPenPositionAt(float x, float y) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->setLightPenPosition(x, y);
}

void EmulatorBridge::pressKeyRow(int row, int column) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->pressKey(row, column);
}

void EmulatorBridge::releaseKeyRow(int row, int column) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->releaseKey(row, column);
}

void EmulatorBridge::releaseAllKeys() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->releaseAllKeys();
}

void EmulatorBridge::setRestoreKey(bool down) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->setRestoreKey(down);
}

void EmulatorBridge::typeString(const std::string& text) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->typeString(text);
    system_log("[EmulatorBridge] Type string: %s", text.c_str());
}

// ---- media ----

bool EmulatorBridge::report_core_failure(BridgeError* error, int64_t code, std::string_view fallback) {
    // The core's error text is fetched only when the caller wants an error filled in.
    if (error) {
        const std::string core_text = core_ ? core_->lastOperationError() : std::string();
        set_bridge_error(error, code, bridge_error_text(core_text, fallback));
    }
    // Always false, so media loaders can return this call directly on failure.
    return false;
}

bool EmulatorBridge::loadPRG(const std::string& path, bool autoRun, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Loading PRG: %s", path.c_str());
    std::vector<uint8_t> data;
    // A PC64 file holds the program after its header.
    const std::string name = image_file_io::file_name(path);
    // The last dot is used, so "game.tar.p00" counts as a P00 file. The extension is compared
    // case-blind through lower_ascii, so "GAME.P00" matches too.
    const size_t dot = name.rfind('.');
    const bool p00 = dot != std::string::npos && lower_ascii(name.substr(dot + 1)) == "p00";
    // Reading from offset zero with the header counted in the limit keeps the same program-size
    // cap for P00 and plain files.
    const size_t header = p00 ? size_t(Loader::kP00HeaderBytes) : 0;
    // One byte more than a program holds, enough for the core to refuse a longer file.
    if (image_file_io::read_up_to(path, header + kMaxProgramFileSize + 1, data) != image_file_io::ReadResult::Ok) {
        // Any read result other than Ok is reported as a missing file, whatever the cause.
        set_bridge_error(error, kBridgeErrorFileMissing, "File not found");
        return false;
    }
    if (p00) {
        std::string reason;
        auto program = Loader::p00_program(data, reason);
        if (!program) {
            set_bridge_error(error, kBridgeErrorLoadRefused, Loader::named_refusal(path, reason));
            return false;
        }
        // From here on, data holds the bare program without the PC64 header, as a plain PRG would.
        data = std::move(*program);
    }
    if (core_ && core_->loadPRG(data, autoRun)) return true;
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to load PRG");
}

bool EmulatorBridge::magicLoadFile(const std::string& path, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Fresh Start and Run file: %s", path.c_str());
    if (core_ && core_->magicLoadFile(path)) {
        // A fresh start can change the video standard, so the cached frame size is refreshed
        // before returning.
        refresh_frame_dimensions();
        return true;
    }
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to fresh start and run file");
}

bool EmulatorBridge::bootUpFile(const std::string& path, BridgeError* error) {
    // Takes no lock itself, since magicLoadFile locks the non-recursive mutex. Wrapping this call
    // in the lock would deadlock.
    return magicLoadFile(path, error);
}

bool EmulatorBridge::loadDisk(const std::string& path, int drive, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Loading disk: %s to drive %d", path.c_str(), drive);
    if (core_ && core_->attachD64FromPath(path)) return true;
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to attach disk");
}

bool EmulatorBridge::loadCartridge(const std::string& path, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Loading cartridge: %s", path.c_str());
    if (core_ && core_->loadCRTFromPath(path)) return true;
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to load cartridge");
}

bool EmulatorBridge::loadTape(const std::string& path, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Loading tape: %s", path.c_str());
    if (core_ && core_->loadTAPFromPath(path)) return true;
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to load tape");
}

bool EmulatorBridge::loadSID(const std::string& path, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Loading SID: %s", path.c_str());
    // The 0 passed with the path is a fixed argument for the core's SID loader.
    if (core_ && core_->loadSIDFromPath(path, 0)) {
        // A tune may switch the machine to its own video standard.
        refresh_frame_dimensions();
        return true;
    }
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to load SID file");
}

bool EmulatorBridge::loadTapecart(const std::string& path, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Loading tapecart: %s", path.c_str());
    if (core_ && core_->loadTCRTFromPath(path)) return true;
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to load tapecart");
}

bool EmulatorBridge::attachTape(const std::string& path, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Attaching tape: %s", path.c_str());
    if (core_ && core_->attachTAP(path)) return true;
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to attach tape");
}

bool EmulatorBridge::isSupportedMediaURL(const std::string& path) {
    if (path.empty() || !core_) return false;
    return core_->isSupportedMediaPath(path);
}

bool EmulatorBridge::isSnapshotURL(const std::string& path) {
    if (path.empty() || !core_) return false;
    return core_->isSnapshotPath(path);
}

// ---- warp ----

bool EmulatorBridge::warpMode() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // Without a core this reports the cached flag that setWarpMode stores and initializeWithError
    // passes on.
    return core_ ? core_->isWarpMode() : warp_mode_;
}

void EmulatorBridge::setWarpMode(bool on) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // The flag is cached before the core is touched, so a mode chosen before initialization
    // survives into the core's config.
    warp_mode_ = on;
    if (core_) core_->setWarpMode(on);
}

void EmulatorBridge::setWarpAudioEnabled(bool on) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->setWarpAudioEnabled(on);
}

// ---- video standard and screen ----

void EmulatorBridge::setPALMode(bool pal) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // Stores 0 for PAL and 1 otherwise, matching how initializeWithError reads the value back.
    video_standard_ = pal ? 0 : 1;
    if (!core_) return;
    core_->setVideoStandard(pal ? 0 : 1);
    // The frame size is read from the core after the switch, because PAL and NTSC frames differ in
    // height.
    const vantrel::apple::FrameDimensions dims = core_->getFrameDimensions();
    frame_width_ = dims.width;
    frame_height_ = dims.height;
}

bool EmulatorBridge::isPAL() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // Without a core, PAL is taken to be the stored standard value 0.
    return core_ ? core_->isPAL() : video_standard_ == 0;
}

std::string EmulatorBridge::getScreenText() {
    return core_ ? core_->getScreenText() : std::string();
}
