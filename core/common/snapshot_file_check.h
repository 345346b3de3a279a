#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a saved-state file must look like before anything reads it whole:
// the loader asks this when a state is opened as media, the saved-state
// code before it loads one.

// Snapshots of two other C64 emulators: "VICE Snapshot File" + $1A, and
// "FrodoSnapshot4" + $01 $00.
inline constexpr char kViceSnapshotSignature[] = "VICE Snapshot File\x1A";
inline constexpr size_t kViceSnapshotSignatureSize = 19;
inline constexpr char kFrodoSnapshotSignature[] = "FrodoSnapshot4\x01";
inline constexpr size_t kFrodoSnapshotSignatureSize = 16;  // the terminating zero belongs to it

// The largest state file read: far above a state of the largest machine
// (16 MB of REU, 16 MB of SuperCPU RAM, tape and cartridge, preview).
inline constexpr uint64_t kMaxSnapshotFileBytes = 256ull << 20;

// Why the file at `path` is no state to read, from its type, size and
// first bytes alone (its own magic, or a VICE or Frodo snapshot's);
// empty when it may be read.
std::string snapshot_file_refusal(const std::string& path);
