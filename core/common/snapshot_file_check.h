#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// a dozen, so a file with more is no state of this program.
inline constexpr size_t kMaxSnapshotChunks = 64;

// Why a chunk header read from a state is refused: a tag that is not four
// printable characters, a chunk beyond the most a state holds (`index`
// counts the chunks before it), an empty chunk other than "END0" (no chunk
// of a state is empty), or a payload longer than the `bytes_left` after the
// header. Empty when the chunk may be read.
std::string snapshot_chunk_refusal(const char* tag, uint32_t length, size_t index, uint64_t bytes_left);

// Where the chunks of a version-4 or -5 state begin, after the fixed block
// (`backend` is the version-5 processor byte); 0 for the other versions.
uint64_t snapshot_chunks_start(uint32_t version, uint8_t backend);

// The payload of a state's chunk with `tag` (the last one, as the reader
// keeps it), from the state's bytes; false when the state has none or is
// no version-4 or -5 state. The walk stops at "END0" or a chunk that runs
// past the bytes.
bool find_snapshot_chunk(const std::vector<uint8_t>& state, const char* tag, std::vector<uint8_t>& payload);

// What a state file's headers tell before its body is read: why it is no
// state to read (empty when it may be read), and how many of its first bytes
// make the state, which is all a reader takes of it.
struct SnapshotFileJudgement {
    std::string refusal;
    uint64_t state_bytes = 0;
};

// Judges the file at `path` from its type, size and headers alone: its own
// format by the version and processor byte, the exact size of a version 1
// to 3 state and the chunk table of a later one, walked header by header
// without reading a payload; a VICE snapshot by its module table, each
// module's declared size held against the file; a Frodo snapshot by its one
// size.
SnapshotFileJudgement judge_snapshot_file(const std::string& path);

// The refusal alone.
std::string snapshot_file_refusal(const std::string& path);
