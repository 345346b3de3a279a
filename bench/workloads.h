#pragma once

// The fixed machine workloads that the speed figures are measured on and
// that the sameness tests replay: built the same way by the benchmark
// programs and by the tests, so both see the same machine.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/chips/cia.h"
#include "core/chips/sid_new.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "platform/apple/frame_pacer.h"
#include "platform/apple/platform_core.h"

namespace vantrel::bench {

enum class Workload {
    // The soft KERNAL waiting at READY.
    Idle,
    // machine_bench_busy: a raster interrupt moving eight sprites over a text
    // screen, a SID playing three voices through the filter; no sound made.
    Busy,
    // The same with the sound produced.
    BusySound,
    // Idle at READY with the high-level drive on the bus, a disk in it.
    SoftDrive,
    // Idle at READY with a true 1541 in lockstep: our own drive ROM
    // (drive1541_test) with the motor on, reading every byte off the disk.
    TrueDrive,
    // The machine as the runner and the app run it: the platform core built
    // from an empty documents folder (the soft KERNAL, the high-level drive
    // 8 on the bus, rewind history on), paced at one frame a host tick, the
    // picture handed to the front end and the sound pulled every frame.
    // Idle at READY.
    ShippedIdle,
    // The same running machine_bench_busy, with its sound.
    ShippedBusySound,
    // machine_bench_osc3: machine_bench_busy reading voice 3's oscillator
    // ($D41B) every pass of its main loop, with the sound produced.
    BusySoundOsc3,
};

struct WorkloadInfo {
    Workload workload;
    const char* name;
};

inline constexpr WorkloadInfo kWorkloads[] = {
    {Workload::Idle, "idle"},          {Workload::Busy, "busy"},
    {Workload::BusySound, "busy-sound"}, {Workload::SoftDrive, "soft-drive"},
    {Workload::TrueDrive, "true-drive"}, {Workload::ShippedIdle, "shipped-idle"},
    {Workload::ShippedBusySound, "shipped-busy-sound"}, {Workload::BusySoundOsc3, "busy-sound-osc3"},
};

inline constexpr bool is_shipped(Workload w) { return w == Workload::ShippedIdle || w == Workload::ShippedBusySound; }

inline std::optional<Workload> workload_by_name(const std::string& name) {
    for (const WorkloadInfo& w : kWorkloads) {
        if (name == w.name) return w.workload;
    }
    return std::nullopt;
}

// Frames run before the measured ones: the soft KERNAL reaches READY and
// the drive's motor is up to speed.
inline constexpr int kWarmUpFrames = 50;

// The host's time base for a shipped workload: it moves only when told.
class WorkloadClock final : public vantrel::apple::MonotonicClock {
public:
    int64_t now_ns() override { return now_; }
    void advance(int64_t ns) { now_ += ns; }

private:
    int64_t now_ = 0;
};

// The machine of a workload with its bus and drive. The bus and the drive
// outlive the machine that points at them. A shipped workload's platform
// core owns all three; `machine`, `bus` and `drive` point into it.
struct WorkloadRig {
    std::unique_ptr<IecBus> owned_bus;
    std::unique_ptr<Drive15xx> owned_drive;
    std::unique_ptr<C64> owned_machine;
    std::unique_ptr<WorkloadClock> clock;
    std::unique_ptr<vantrel::apple::ApplePlatformCore> core;
    C64* machine = nullptr;
    IecBus* bus = nullptr;
    Drive15xx* drive = nullptr;
    // The sound a shipped frame pulled, as the front end takes it.
    std::vector<float> audio;
    std::string error;

    WorkloadRig() = default;
    WorkloadRig(WorkloadRig&&) = default;
    WorkloadRig& operator=(WorkloadRig&&) = default;
    ~WorkloadRig() {
        if (owned_machine) owned_machine->set_iec_bus(nullptr);
    }

    // One emulated frame: the machine's own, or a host tick of the platform
    // core one frame period after the last, followed by pulling its sound.
    void run_frame() {
        if (!core) {
            machine->run_frame();
            return;
        }
        clock->advance(kPalFrameNs);
        core->runFrameAtMost(1);
        const size_t queued = machine->sid_slots[0] ? machine->sid_slots[0]->queued_samples() : 0;
        audio.resize(queued * size_t(std::max(1, core->getAudioChannels())));
        if (queued != 0) audio.resize(size_t(core->getAudioSamples(audio.data(), int(queued))) *
                                      size_t(std::max(1, core->getAudioChannels())));
    }

    static constexpr int64_t kPalFrameNs = 20'000'000;
};

inline std::vector<uint8_t> read_binary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A PAL machine in warp on the soft KERNAL; `rom_folder` holds no ROM images.
inline std::unique_ptr<C64> make_soft_kernal_machine(const std::string& rom_folder) {
    Memory::set_rom_base_path(rom_folder);
    C64::Options o;
    o.rom_profile = rom_profiles::SoftKernal;
    o.warp = true;
    auto m = std::make_unique<C64>(o);
    m->set_diagnostics_folder("");
    return m;
}

// The busy program (or the one that reads OSC3) at $0800, started there.
inline bool place_busy_program(C64& m, const std::string& asm_dir, std::string& error, bool osc3 = false) {
    const std::string name = osc3 ? "machine_bench_osc3.bin" : "machine_bench_busy.bin";
    const std::vector<uint8_t> prog = read_binary(asm_dir + "/" + name);
    if (prog.empty()) {
        error = name + " not built";
        return false;
    }
    std::copy(prog.begin(), prog.end(), m.memory->ram() + 0x0800);
    m.cpu->PC = 0x0800;
    return true;
}

// The platform core as the runner builds it, from the empty `rom_folder` as
// its documents and resources folders, not yet run.
inline WorkloadRig make_shipped_workload(Workload w, const std::string& asm_dir, const std::string& rom_folder) {
    WorkloadRig rig;
    rig.clock = std::make_unique<WorkloadClock>();
    vantrel::apple::PlatformOptions options;
    options.data_dir = rom_folder;
    options.resources_dir = rom_folder;
    options.clock = rig.clock.get();
    rig.core = std::make_unique<vantrel::apple::ApplePlatformCore>(std::move(options));
    vantrel::apple::CoreConfig config;
    if (!rig.core->initialize(config) || !rig.core->machine()) {
        rig.error = "the platform core did not start: " + rig.core->lastOperationError();
        rig.core.reset();
        return rig;
    }
    C64& m = *rig.core->machine();
    m.set_diagnostics_folder("");
    if (w == Workload::ShippedBusySound && !place_busy_program(m, asm_dir, rig.error)) {
        rig.core.reset();
        return rig;
    }
    // The first tick finds no time owed; it starts the pacing.
    rig.core->runFrameAtMost(0);
    rig.machine = &m;
    rig.bus = m.iec_bus;
    rig.drive = rig.core->drive();
    return rig;
}

// make_soft_kernal_machine set up for the workload and not yet run. The assembled test
// programs come from `asm_dir`; the disk image is written into `scratch`.
// On failure `error` says why and the machine is null.
inline WorkloadRig make_workload(Workload w, const std::string& asm_dir, const std::string& rom_folder,
                                 const std::string& scratch) {
    if (is_shipped(w)) return make_shipped_workload(w, asm_dir, rom_folder);
    WorkloadRig rig;
    auto m = make_soft_kernal_machine(rom_folder);

    if (w == Workload::Busy || w == Workload::BusySound || w == Workload::BusySoundOsc3) {
        if (!place_busy_program(*m, asm_dir, rig.error, w == Workload::BusySoundOsc3)) return rig;
        m->set_warp_audio_enabled(w != Workload::Busy);
    }

    if (w == Workload::SoftDrive || w == Workload::TrueDrive) {
        const std::string disk = scratch + "/workload.d64";
        D64Image image;
        if (!image.create_empty(D64Image::DiskFormat::D64, "WORKLOAD", "WL", &rig.error) ||
            !image.save_to_file(disk, &rig.error))
            return rig;
        rig.owned_bus = std::make_unique<IecBus>();
        rig.owned_drive = std::make_unique<Drive15xx>();
        Drive15xx& drive = *rig.owned_drive;
        if (w == Workload::SoftDrive) {
            drive.model = DriveModel::Soft;
        } else if (!drive.load_rom_file(asm_dir + "/drive1541_test.bin")) {
            rig.error = "drive1541_test.bin not built";
            return rig;
        }
        if (!drive.mount_image(disk, true)) {
            rig.error = "the disk did not mount";
            return rig;
        }
        rig.owned_bus->attach_device(&drive);
        m->set_iec_bus(rig.owned_bus.get());
        // The ROM's entry that starts the motor and reads for ever.
        constexpr uint16_t kSpinEntry = 0xC00C;
        if (w == Workload::TrueDrive) drive.cpu->PC = kSpinEntry;
        rig.bus = rig.owned_bus.get();
        rig.drive = rig.owned_drive.get();
    }
    rig.owned_machine = std::move(m);
    rig.machine = rig.owned_machine.get();
    return rig;
}

// Switches every shortcut that has a switch on or off together: the master
// clock's wired loop and stalled-read skip, the VIC-II's drawing and sprite
// shortcuts, the CIAs' quiet runs, the SIDs' span synthesis, the drive's
// cycles without a bit cell and the idle SOFT drive's skipped cycles, and
// the platform core's hand-over of whole frames by exchanging buffers.
// Off, the machine takes the full path everywhere, for comparing results.
inline void set_shortcuts(WorkloadRig& rig, bool on) {
    C64& m = *rig.machine;
    m.master_clock->wired_loop = on;
    m.master_clock->sleeping_bus_skip = on;
    m.master_clock->stalled_cpu_skip = on;
    m.vic->shortcuts = on;
    m.cia1->fast_path_enabled = on;
    m.cia2->fast_path_enabled = on;
    for (auto& sid : m.sid_slots) {
        if (auto* s = dynamic_cast<SidNew*>(sid.get())) s->shortcuts = on;
    }
    if (rig.core) rig.core->set_frame_exchange(on);
    if (rig.drive) {
        rig.drive->rotation_shortcut = on;
        rig.drive->idle_shortcut = on;
        rig.drive->wait_loop_shortcut = on;
        rig.drive->quiet_shortcut = on;
    }
}

}  // namespace vantrel::bench
