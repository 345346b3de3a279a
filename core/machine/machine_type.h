#pragma once

#include <cstdint>

// The kind of machine: only 0 (stock C64) and 4 (Direct-to-TV) are stored;
// code testing for the Direct-to-TV also accepts 5.
enum class MachineType : int32_t {
    C64 = 0,
    C64Dtv = 4,
    C64DtvAlt = 5,
};

inline bool is_dtv_machine(MachineType t) {
    return t == MachineType::C64Dtv || t == MachineType::C64DtvAlt;
}
