#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class D64Image;

// How the loader judges the programs on a disk: the tests that tell BASIC
// from machine code and find an entry point, shared by the fake load and the
// true-drive load, and the choice of a disk's start program. Each test takes
// a program file: the load address (low byte first), then the data.

// Upper-cased (ASCII letters only), trailing then leading white space removed.
std::string loader_normalize_directory_name(const std::string& name);
bool loader_name_has_suffix(const std::string& name, const std::string& suffix);

// Loads at $0801, or below it with a plausible line link and number first.
bool loader_prg_looks_like_basic(const std::vector<uint8_t>& program);
// Loads below $0801 and carries a BASIC program at $0801.
bool loader_prg_contains_embedded_basic_start(const std::vector<uint8_t>& program);
// Loads below $0801 and starts with a short text (a title or signature)
// followed by code: the address of that code.
std::optional<uint16_t> loader_low_machine_tail_entry(const std::vector<uint8_t>& program);
// A program loaded at or below $0800 whose first data word points at a
// plausible first instruction inside the file: that address.
std::optional<uint16_t> loader_low_entry_pointer(const std::vector<uint8_t>& program);
// Opcodes a program's first instruction plausibly has.
bool loader_plausible_entry_opcode(uint8_t opcode);

// A program the start-program choice considers at all.
bool loader_prg_is_candidate(const std::vector<uint8_t>& program);
// Lower is likelier to be the disk's start program: 0 MAIN up to 80 for
// documentation. The name is taken normalised.
int loader_start_program_score(const std::string& name, const std::vector<uint8_t>& program);
// A name made of white space and at least one '-', '=' or '_'.
bool loader_is_divider_name(const std::string& name);
// The directory entry a fake load starts: the one named `pending_name` when
// given (else the first entry), or the best-scoring program. Nothing for an
// empty directory.
std::optional<size_t> loader_choose_start_program(const D64Image& image, const std::string& pending_name);
