// The frame loop: cycles until the VIC-II finishes a frame, then the SID
// catch-up and the once-per-frame work.

#include <cstdio>
#include <vector>

#include "core/chips/cia.h"
#include "core/common/image_file_io.h"
#include "core/cpu/cpu.h"
#include "core/drive/datasette.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/state/time_travel.h"

namespace {

// RAM address that any_sid_audible checks for each slot, offset by 0x20 per slot index; only its
// low four bits count.
constexpr uint16_t kSidVolumeRegister = 0xD418;
constexpr float kAudibleEnvelope = 0.05f;

}  // namespace

// Once report_cpu_jam has set cpu_jammed, every frame returns here at once until
// clear_cpu_jam_state clears the flag on reset.
void C64::run_frame() {
    if (cpu_jammed) return;

    if (master_clock && vic) {
        // In warp the SIDs are clocked for sound only when warp audio is enabled; at normal speed
        // audio is always on.
        const bool audio_on = warp_mode ? warp_audio_enabled : true;
        bool use_worker = false;
        // The worker is used only when audio is on and at least one extra SID exists. It is
        // started the first time that holds, if the host reports two or more hardware threads.
        if (audio_on && (sid_slots[1] || sid_slots[2] || sid_slots[3])) {
            if (!sid_worker_.joinable() && std::thread::hardware_concurrency() >= 2) start_sid_worker();
            use_worker = sid_worker_.joinable();
        }

        // The machine runs until the VIC's frame counter changes. The SIDs are then brought up to
        // the clock's cycle at that point, so they are clocked in one batch per frame.
        master_clock->run_until_frame_changes(vic->frame_counter);
        const uint64_t target = master_clock->cycle;

        if (use_worker) {
            {
                std::lock_guard<std::mutex> lock(sid_worker_mutex_);
                // The job is published under the mutex. done is reset before the notify so that
                // the wait below cannot pass on the previous frame's done flag.
                sid_worker_job_ = {sid_slots[1].get(), sid_slots[2].get(), sid_slots[3].get()};
                sid_worker_target_ = target;
                sid_worker_job_ready_ = true;
                sid_worker_job_done_ = false;
            }
            sid_worker_work_.notify_one();
            // SID 1 catches up on this thread while the worker clocks slots 1 to 3 in parallel.
            if (sid_slots[0]) sid_slots[0]->execute_until(target);
            std::unique_lock<std::mutex> lock(sid_worker_mutex_);
            // When this returns, every SID has reached target, so nothing below runs while the
            // worker still holds a SID.
            sid_worker_done_.wait(lock, [this] { return sid_worker_job_done_; });
        } else {
            // Without the worker, each present SID catches up in slot order on this thread.
            for (auto& sid : sid_slots) {
                if (sid) sid->execute_until(target);
            }
        }
    }

    // Runs after the whole frame, so a jam during the frame is reported once, here.
    report_cpu_jam();

    if (loader) {
        loader->check_load_timeout();
        loader->poll_tape_autostart();
    }
    if (sid_player) sid_player->count_frame();
    if (memory && cpu && rom_profile == rom_profiles::SoftKernal)
        SoftKernalRuntime::poll_basic_input(*cpu, *memory, loader);
    if (time_travel) time_travel->tick_frame(this);
    update_auto_warp();
    if (cia1) cia1->close_input_frame();
    // The action runs once per frame while it returns true. It is dropped the first time it
    // returns false.
    if (per_frame_action && !per_frame_action()) per_frame_action = nullptr;
}

void C64::set_warp_mode(bool on) {
    warp_mode = on;
    audio.warp = on;
    for (auto& sid : sid_slots) {
        if (!sid) continue;
        // Each SID first runs up to now at the pace it had, so that no cycle
        // of its voices is lost and none sounds late.
        if (master_clock) sid->execute_until(master_clock->cycle);
        sid->set_warp_mode(on);
    }
    // Compared first so that each device is told about a warp change only when the bus flag
    // actually changes.
    if (master_clock && master_clock->iec_bus && master_clock->iec_bus->warp_mode != on) {
        IecBus& bus = *master_clock->iec_bus;
        bus.warp_mode = on;
        for (size_t i = 0; i < bus.devices.size(); ++i) {
            if (bus.devices[i]) bus.devices[i]->iec_set_warp_mode(on);
        }
    }
}

// ---------------------------------------------------------------------------
// Processor jam

void C64::report_cpu_jam() {
    // Reports at most once per jam, because cpu_jammed stays set until clear_cpu_jam_state.
    if (!cpu || !cpu->jammed || cpu->jam_passes == 1 || cpu_jammed) return;
    char message[128];
    // Opcode 0x02 at 0xC000 gives "CPU JAM $02 @ $C000". The leading "CPU JAM" is what
    // clear_cpu_jam_state matches to clear this status.
    std::snprintf(message, sizeof message, "CPU JAM $%02X @ $%04X", cpu->jam_opcode, cpu->jam_pc);
    cpu_jam_message = message;
    cpu_jammed = true;
    // Empty when the dump was written or skipped; otherwise it holds the reason, which
    // cpu_jam_text appends.
    cpu_jam_dump_failure = write_jam_dump();
    status_text = cpu_jam_text();
    status_is_error = true;
    status_expiry = kStatusNeverExpires;
}

std::string C64::cpu_jam_text() const {
    return cpu_jam_dump_failure.empty() ? cpu_jam_message
                                        : cpu_jam_message + " (RAM not dumped: " + cpu_jam_dump_failure + ")";
}

// The 64 KB the processor sees as RAM, with the port registers at 0 and 1; no
// chip is read. A file of the data folder's own: a link (or a pipe, a
// folder) at its name is refused, never written through nor replaced.
std::string C64::write_jam_dump() const {
    // With no memory or no diagnostics folder no dump is made, and the empty result reads as "no
    // failure".
    if (!memory || diagnostics_folder.empty()) return {};
    std::vector<uint8_t> bytes(0x10000);
    const uint8_t* ram = memory->ram();
    for (uint32_t a = 0; a < 0x10000; ++a) {
        // Addresses 0 and 1 take the port registers. From 0xE000 up, the firmware byte is used
        // when firmware is present and the area is not mapped to RAM. Every other address takes
        // RAM.
        if (a == 0) bytes[a] = memory->port_ddr;
        else if (a == 1) bytes[a] = memory->port_data;
        else if (a >= 0xE000 && memory->firmware_present && !memory->kernal_area_ram)
            bytes[a] = memory->supercpu_firmware_read(uint16_t(a));
        else bytes[a] = ram[a];
    }
    std::string reason;
    // write_own_file fills reason on any result other than Ok, and that reason is returned.
    const bool written =
        image_file_io::write_own_file(diagnostics_folder, kJamDumpName, bytes, &reason) == image_file_io::WriteResult::Ok;
    return written ? std::string() : reason;
}

// ---------------------------------------------------------------------------
// Automatic warp: on while a drive, the loader or the tape is busy, no SID is
// heard and nobody touches the controls.

bool C64::any_sid_audible() const {
    for (size_t i = 0; i < sid_slots.size(); ++i) {
        const Sid* sid = sid_slots[i].get();
        if (!sid) continue;
        // The RAM under the SID's first register block: a hard reset leaves $FF there.
        const bool ram_volume = memory && (memory->ram()[kSidVolumeRegister + 0x20 * i] & 0x0F) != 0;
        // A slot is skipped only when both its RAM nibble and the chip's master volume are zero.
        if (!ram_volume && sid->master_volume() == 0) continue;
        Sid::VoiceMeter meters[3];
        sid->get_voice_debug(meters);
        for (const Sid::VoiceMeter& m : meters) {
            if (m.gate || m.level > kAudibleEnvelope) return true;
        }
    }
    return false;
}

// Turning auto warp off while it is engaged ends warp, unless warp was already on before auto warp
// took over.
void C64::set_auto_warp_enabled(bool on) {
    auto_warp_enabled = on;
    if (on || !auto_warp_engaged) return;
    auto_warp_engaged = false;
    if (!warp_before_auto_warp) set_warp_mode(false);
}

void C64::update_auto_warp() {
    // The command window counts down every frame, even with auto warp off, so it ends on time. A
    // window of 3 gives 2, 1, 0: running on the first two frames.
    bool window_running = false;
    if (iec_bus && iec_bus->command_window > 0) {
        --iec_bus->command_window;
        window_running = iec_bus->command_window > 0;
    }
    if (!auto_warp_enabled) return;

    bool busy = false;
    if (iec_bus) {
        busy = window_running || iec_bus->command_active;
        for (size_t i = 0; !busy && i < iec_bus->devices.size(); ++i) {
            if (iec_bus->devices[i] && iec_bus->devices[i]->iec_drive_active()) busy = true;
        }
    }
    if (!busy && loader && loader->loader_busy) busy = true;
    const bool tape_running = datasette && datasette->transport_running();
    const bool input = cia1 && cia1->user_input_active();

    // On engaging, the current warp state is remembered, so that disengaging only undoes a warp
    // that auto warp itself turned on.
    if ((busy || tape_running) && !input && !any_sid_audible()) {
        if (!auto_warp_engaged) {
            warp_before_auto_warp = warp_mode;
            auto_warp_engaged = true;
            if (!warp_mode) set_warp_mode(true);
        }
    } else if (auto_warp_engaged) {
        // Auto warp ends as soon as nothing is busy, a control is touched or a SID becomes
        // audible.
        auto_warp_engaged = false;
        if (!warp_before_auto_warp) set_warp_mode(false);
    }
}

// ---------------------------------------------------------------------------
// SID worker: clocks SIDs 2-4 while the emulation thread clocks SID 1.

void C64::start_sid_worker() {
    // done starts true and ready false, so the new thread goes straight to waiting for its first
    // job.
    sid_worker_stop_ = false;
    sid_worker_job_ready_ = false;
    sid_worker_job_done_ = true;
    sid_worker_ = std::thread([this] { sid_worker_body(); });
}

void C64::sid_worker_body() {
    std::unique_lock<std::mutex> lock(sid_worker_mutex_);
    for (;;) {
        // Stop is tested first, so a job still pending when stop is set is not run.
        sid_worker_work_.wait(lock, [this] { return sid_worker_job_ready_ || sid_worker_stop_; });
        if (sid_worker_stop_) return;
        // Job and target are copied under the lock, then the lock is released while clocking.
        // run_frame needs that lock to enter its wait.
        const std::array<Sid*, 3> job = sid_worker_job_;
        const uint64_t target = sid_worker_target_;
        sid_worker_job_ready_ = false;
        lock.unlock();
        for (Sid* sid : job) {
            if (sid) sid->execute_until(target);
        }
        lock.lock();
        // done is set under the lock before the notify, so run_frame's wait predicate cannot miss
        // it.
        sid_worker_job_done_ = true;
        sid_worker_done_.notify_one();
    }
}
