#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/machine/c64.h"
#include "core/machine/memory.h"

namespace vantrel::bench {

// A scratch folder for the life of the process, made once (empty: no ROM
// image is found in it).
inline const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }();
    return folder;
}

// A PAL machine in warp on the soft KERNAL: its ROM folder is an empty one.
inline std::unique_ptr<C64> make_machine() {
    Memory::set_rom_base_path(scratch_folder());
    C64::Options o;
    o.rom_profile = rom_profiles::SoftKernal;
    o.warp = true;
    auto m = std::make_unique<C64>(o);
    m->set_diagnostics_folder("");
    return m;
}

}  // namespace vantrel::bench
