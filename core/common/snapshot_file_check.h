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

// The largest state file read: above a state of the largest machine (a
// 32 MB tape's pulses at four bytes each, 16 MB of SuperCPU RAM, a 16 MB
// tapecart, a cartridge, the drives' disks and a preview).
inline constexpr uint64_t kMaxSnapshotFileBytes = 256ull << 20;

// The most chunks a state holds before "END0": the writer emits fewer than
// ten, so a file with more is no state of this program.
inline constexpr size_t kMaxSnapshotChunks = 64;

// Why a chunk header read from a state is refused: a tag that is not four
// printable characters, a chunk beyond the most a state holds (`index`
// counts the chunks before it), an empty chunk other than "END0" (no chunk
// of a state is empty), or a payload longer than the `bytes_left` after the
// header. Empty when the chunk may be read.
std::string snapshot_chunk_refusal(const char* tag, uint32_t length, size_t index, uint64_t bytes_left);

// Why the file at `path` is no state to read, from its type, size, first
// bytes (its own magic, or a VICE or Frodo snapshot's) and, for its own
// format, its chunk table, walked header by header without reading a
// payload; empty when it may be read.
std::string snapshot_file_refusal(const std::string& path);
