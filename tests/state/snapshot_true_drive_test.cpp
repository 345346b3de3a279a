// A state taken while a true 1541 runs in lockstep resumes exactly: the
// drive's processor, its VIAs and the disk turning under the head go on in a
// fresh machine as they do in the machine that never saved.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "core/state/snapshot.h"
#include "core/state/time_travel.h"
#include "core/common/snapshot_bytes.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace {

using vantrel::bench::Workload;
using vantrel::bench::WorkloadRig;
using Bytes = std::vector<uint8_t>;

class Fnv {
public:
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
    }
    void u64(uint64_t v) { bytes(&v, sizeof v); }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 1469598103934665603ull;
};

// Everything both processors and the drive's surface show after a frame.
uint64_t frame_hash(const WorkloadRig& rig) {
    const C64& m = *rig.machine;
    const Drive15xx& d = *rig.drive;
    Fnv h;
    h.bytes(m.get_frame_buffer(), size_t(m.get_frame_buffer_width()) * size_t(m.get_frame_buffer_height()) * 4);
    h.bytes(m.memory->ram(), 0x10000);
    const uint64_t cpu[] = {m.cpu->PC, m.cpu->A, m.cpu->X, m.cpu->Y, m.cpu->SP, m.cpu->flags(), m.vic->cycle,
                            m.vic->raster_line()};
    h.bytes(cpu, sizeof cpu);
    h.bytes(d.ram.data(), d.ram.size());
    const uint64_t drive[] = {d.cpu->PC,        d.cpu->A,        d.cpu->X,           d.cpu->Y,
                              d.cpu->SP,        d.cpu->flags(),  d.cpu->cycle_count, d.bit_phase,
                              d.bit_clock,      d.bit_counter,   d.read_shift,       d.byte_ready_level,
                              d.sync_found,     d.half_track,    d.disk_spinning,    rig.bus->bus_lines.packed()};
    h.bytes(drive, sizeof drive);
    std::ostringstream vias;
    d.via1.save_state(vias);
    d.via2.save_state(vias);
    h.bytes(vias.str().data(), vias.str().size());
    return h.value();
}

struct Case {
    const char* name;
    // Sets the rig's programs up before its first frame.
    void (*start)(WorkloadRig&);
    // States are saved after each of these frames; the runs are compared up
    // to `last_frame`.
    int first_save;
    int last_save;
    int last_frame;
};

// The drive reads every byte off the spinning disk while the machine counts
// with its interrupts on.
void spin_and_count(WorkloadRig& rig) {
    const Bytes prog = vantrel::test::asm_program("resume_counter");
    std::copy(prog.begin(), prog.end(), rig.machine->memory->ram() + 0x0800);
    rig.machine->cpu->PC = 0x0800;
}

// The drive reads a sector and a header and clocks them over CLK and DATA
// to the machine's program, which prints them.
void hand_over(WorkloadRig& rig) {
    const Bytes prg = vantrel::test::asm_program("true_drive_host");
    std::copy(prg.begin() + 2, prg.end(), rig.machine->memory->ram() + 0xC000);
    rig.machine->cpu->PC = 0xC000;
    rig.drive->cpu->PC = 0xC000;
}

class SnapshotTrueDrive : public ::testing::TestWithParam<Case> {
protected:
    WorkloadRig make_rig(const vantrel::test::TempDir& scratch) {
        WorkloadRig rig = vantrel::bench::make_workload(Workload::TrueDrive, vantrel::test::asm_dir(), roms_.path(),
                                                        scratch.path());
        if (!rig.machine) return rig;
        // A rewind point also settles the processor between instructions,
        // which moves where a frame is seen to end; the runs compared here
        // keep none.
        rig.machine->time_travel->enabled = false;
        GetParam().start(rig);
        return rig;
    }

    // The frame hashes of a run that never saves, frames 1 to last_frame
    // (empty when the rig could not be made).
    std::vector<uint64_t> unbroken_hashes() {
        WorkloadRig rig = make_rig(scratch_);
        if (!rig.machine) return {};
        std::vector<uint64_t> hashes(size_t(GetParam().last_frame) + 1, 0);
        for (int f = 1; f <= GetParam().last_frame; ++f) {
            rig.machine->run_frame();
            hashes[size_t(f)] = frame_hash(rig);
        }
        return hashes;
    }

    vantrel::test::TempDir roms_;
    vantrel::test::TempDir scratch_;
};

}  // namespace

// Saved after each frame of a stretch in which the drive and the machine
// both work, each state loaded into a fresh machine with its own drive runs on,
// frame for frame, as the run that never saved.
TEST_P(SnapshotTrueDrive, AStateResumesLikeTheUnbrokenRun) {
    const Case& c = GetParam();
    const std::vector<uint64_t> expected = unbroken_hashes();
    ASSERT_EQ(expected.size(), size_t(c.last_frame) + 1);

    WorkloadRig saving = make_rig(scratch_);
    for (int f = 1; f < c.first_save; ++f) saving.machine->run_frame();
    for (int f = c.first_save; f <= c.last_save; ++f) {
        saving.machine->run_frame();
        Bytes state;
        ASSERT_TRUE(Snapshot::save_to_memory(saving.machine, state));

        vantrel::test::TempDir other;
        WorkloadRig resumed = make_rig(other);
        ASSERT_TRUE(resumed.machine) << resumed.error;
        std::string error;
        ASSERT_TRUE(Snapshot::load_from_memory(resumed.machine, state, &error, false)) << error;
        for (int g = f + 1; g <= c.last_frame; ++g) {
            resumed.machine->run_frame();
            ASSERT_EQ(frame_hash(resumed), expected[size_t(g)]) << "saved after frame " << f << ", frame " << g;
        }
    }
}

// A load refused after it changed the machine puts the machine back from the
// backup it took first: one refused after every frame leaves both
// processors and the disk where the undisturbed run has them.
TEST_P(SnapshotTrueDrive, RefusedLoadsLeaveTheDriveUndisturbed) {
    const Case& c = GetParam();
    const std::vector<uint64_t> expected = unbroken_hashes();
    ASSERT_EQ(expected.size(), size_t(c.last_frame) + 1);

    WorkloadRig rig = make_rig(scratch_);
    Bytes cut;
    ASSERT_TRUE(Snapshot::save_to_memory(rig.machine, cut));
    cut.resize(cut.size() - 8);  // no END0: refused once everything else was applied
    const std::string path = scratch_.file("cut.csf");
    vantrel::test::write_file(path, cut);
    for (int f = 1; f <= c.last_frame; ++f) {
        rig.machine->run_frame();
        ASSERT_EQ(frame_hash(rig), expected[size_t(f)]) << "frame " << f;
        ASSERT_FALSE(Snapshot::load(rig.machine, path, true));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SnapshotTrueDrive,
                         ::testing::Values(Case{"SpinAndCount", spin_and_count, 40, 60, 75},
                                           Case{"HandOver", hand_over, 1, 3, 10}),
                         [](const auto& info) { return std::string(info.param.name); });
