#pragma once

#include <cstdint>
#include <vector>

class Memory;

// The built-in KERNAL's runtime as a saved-state payload. BASIC's variables,
// arrays, control stacks, DATA position, the running line and statement and
// the typed line under way live outside emulated RAM, so a state of the
// machine alone would resume a running program with all of them gone.

// Replaces `out` with the payload (a u16 version, then the fields).
bool save_soft_runtime_snapshot(Memory& memory, std::vector<uint8_t>& out);
// Restores the runtime exactly as saved; all or nothing: a payload that is
// short, of another version or inconsistent changes nothing.
bool load_soft_runtime_snapshot(Memory& memory, const std::vector<uint8_t>& payload);
