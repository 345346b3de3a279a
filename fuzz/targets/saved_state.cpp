// Saved states opened as the user opens them: our own format (with its media,
// drive, tapecart and BASIC chunks; a tape, a cartridge and a disk lie
// beside it) and the VICE and Frodo snapshots it imports. A refused state
// must leave the machine exactly as it was; a taken one runs a frame. The
// first byte's bit 0 picks ".vsf" over ".csf".
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/snapshot.h"
#include "drive/disk_fixtures.h"
#include "fuzz/fuzz_support.h"
#include "support/media_images.h"
#include "support/outside_snapshots.h"
#include "support/tape_builder.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;
using Bytes = std::vector<uint8_t>;

// The media a state may name, written beside it for every input: a tape, a
// cartridge and a disk. The seeds name them by these relative names, which a
// state resolves in its own folder.
const std::vector<std::pair<std::string, Bytes>>& companions() {
    static const std::vector<std::pair<std::string, Bytes>> files = [] {
        KernalTapeBuilder tape;
        tape.program(0x0801, basic_print_program("5"), false);
        return std::vector<std::pair<std::string, Bytes>>{
            {"tape.tap", tap_file_bytes(tap_v1_data(tape.pulses))},
            {"cart.crt", crt_image({}, {{cbm80_rom(0x8009)}})},
            {"disk.d64", disktest::formatted(D64Image::DiskFormat::D64).data},
        };
    }();
    return files;
}

void write_companions() {
    for (const auto& [name, bytes] : companions()) Scratch::instance().input(name, bytes);
}

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    write_companions();
    const std::string path = Scratch::instance().input((in.selector & 1) ? "state.vsf" : "state.csf", in.data, in.size);
    FuzzMachine& machine = FuzzMachine::for_input();
    // The machine as a restored state leaves it: a drive that never ran has
    // not yet driven its serial lines, and a restore settles them.
    Bytes before;
    Snapshot::save_to_memory(&machine.machine(), before);
    std::string error;
    Snapshot::load_from_memory(&machine.machine(), before, &error, true);
    Snapshot::save_to_memory(&machine.machine(), before);
    if (machine.load_file(path)) {
        machine.run_frames(1);
        return true;
    }
    Bytes after;
    Snapshot::save_to_memory(&machine.machine(), after);
    if (after != before) {
        std::fprintf(stderr, "vantrel-fuzz: a refused state changed the machine\n");
        std::abort();
    }
    return false;
}

Bytes state_of(FuzzMachine& machine) {
    Bytes bytes;
    Snapshot::save_to_memory(&machine.machine(), bytes);
    return bytes;
}

std::vector<Seed> seeds() {
    std::vector<Seed> out;
    Bytes fresh;
    {
        FuzzMachine machine;
        machine.run_frames(2);
        fresh = state_of(machine);
        out.push_back({"own-format", with_selector(0, fresh)});
    }
    {
        // Every part of the SID busy, so that its chunk's block is worth
        // mutating: the filter, a synced voice and noise.
        FuzzMachine machine;
        const std::pair<uint16_t, uint8_t> writes[] = {{0xD416, 0x40}, {0xD417, 0xF7}, {0xD418, 0x1F}, {0xD401, 0x12},
                                                       {0xD406, 0xF0}, {0xD404, 0x41}, {0xD408, 0x30}, {0xD40B, 0x23},
                                                       {0xD40F, 0x40}, {0xD412, 0x81}};
        for (const auto& [address, value] : writes) machine.machine().memory->write_byte(address, value);
        machine.run_frames(1);
        out.push_back({"own-format-with-sound", with_selector(0, state_of(machine))});
    }
    {
        // Media in every port: a tape, a cartridge and a disk, named by the
        // state relative to its folder.
        write_companions();
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(Scratch::instance().work());
        FuzzMachine machine;
        machine.machine().loader->attach_tap("tape.tap");
        machine.machine().loader->load_crt("cart.crt");
        machine.drive().mount_image("disk.d64", true);
        machine.run_frames(1);
        out.push_back({"own-format-with-media", with_selector(0, state_of(machine))});
        std::filesystem::current_path(here);
        Scratch::instance().finish_run();
    }
    // VICE: processor and memory only, then every module it reads.
    Bytes ram(0x10000, 0xEA);
    std::vector<VsfModuleSpec> core = {{"MAINCPU", vsf_maincpu(1000, 1, 2, 3, 0xF0, 0xC000, 0x20)},
                                       {"C64MEM", vsf_c64mem(0x37, 0x2F, ram)}};
    out.push_back({"vice-core", with_selector(1, vsf_file(core))});
    std::vector<VsfModuleSpec> full = core;
    full.push_back({"VIC-II", vsf_vic(Bytes(1024, 0x0E), {})});
    full.push_back({"CIA1", vsf_cia({}, true)});
    full.push_back({"CIA2", vsf_cia({}, false)});
    out.push_back({"vice-full", with_selector(1, vsf_file(full, true, 16))});
    out.push_back({"frodo-little-endian", with_selector(1, fss_file({}, false))});
    out.push_back({"frodo-big-endian", with_selector(0, fss_file({}, true))});

    // Refused: cut in half, another version, a chunk longer than the file,
    // VICE without its memory.
    out.push_back({"cut-in-half", with_selector(0, Bytes(fresh.begin(), fresh.begin() + fresh.size() / 2)), false});
    Bytes version = fresh;
    version[8] = 6;
    out.push_back({"version-6", with_selector(0, version), false});
    Bytes long_chunk(fresh.begin(), fresh.begin() + 66712);
    for (const char c : std::string("CFG0\xff\xff\xff\xff", 8)) long_chunk.push_back(uint8_t(c));
    out.push_back({"chunk-past-the-end", with_selector(0, long_chunk), false});
    out.push_back({"vice-without-memory", with_selector(1, vsf_file({core[0]})), false});
    return out;
}

}  // namespace

VANTREL_FUZZ_TARGET(saved_state, run, seeds);
