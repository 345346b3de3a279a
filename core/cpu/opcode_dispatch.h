#pragma once

#include <array>
#include <cstdint>

// First micro-step of each opcode after the fetch. Opcodes with the same
// operation and addressing mode share a sequence; the twelve JAM opcodes go
// to 1, where the processor halts.
inline constexpr std::array<uint32_t, 256> kOpcodeDispatch = {
    // x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
    117, 359, 1,   754, 330, 343, 76,  728, 371, 342, 75,  507, 335, 348, 85,  737,  // 0x
    106, 364, 1,   761, 332, 345, 80,  732, 126, 355, 328, 748, 338, 351, 90,  742,  // 1x
    249, 65,  1,   644, 112, 49,  380, 618, 376, 48,  379, 507, 114, 54,  389, 627,  // 2x
    102, 70,  1,   651, 332, 51,  384, 622, 130, 61,  328, 638, 338, 57,  394, 632,  // 3x
    421, 211, 1,   794, 330, 195, 308, 768, 369, 194, 307, 506, 243, 200, 317, 777,  // 4x
    108, 216, 1,   801, 332, 197, 312, 772, 128, 207, 328, 788, 338, 203, 322, 782,  // 5x
    426, 38,  1,   684, 330, 22,  401, 658, 373, 21,  400, 509, 245, 27,  410, 667,  // 6x
    110, 43,  1,   691, 332, 24,  405, 662, 132, 34,  328, 678, 338, 30,  415, 672,  // 7x
    329, 474, 329, 706, 492, 458, 484, 698, 193, 329, 503, 508, 497, 463, 489, 703,  // 8x
    96,  479, 1,   711, 494, 460, 486, 700, 505, 470, 504, 808, 724, 466, 720, 716,  // 9x
    294, 271, 281, 607, 295, 255, 282, 595, 501, 254, 500, 617, 300, 260, 287, 600,  // Ax
    98,  276, 1,   612, 297, 257, 284, 597, 129, 267, 502, 591, 303, 263, 290, 603,  // Bx
    166, 150, 329, 537, 167, 134, 172, 511, 242, 133, 192, 510, 169, 139, 181, 520,  // Cx
    104, 155, 1,   544, 332, 136, 176, 515, 127, 146, 328, 531, 338, 142, 186, 525,  // Dx
    160, 448, 329, 577, 161, 432, 221, 551, 241, 431, 328, 431, 163, 437, 230, 560,  // Ex
    100, 453, 1,   584, 332, 434, 225, 555, 131, 444, 328, 571, 338, 440, 235, 565,  // Fx
};

// Micro-steps with a fixed meaning outside the opcode sequences.
namespace micro {
inline constexpr uint32_t kFetch = 0;
inline constexpr uint32_t kJam = 1;
inline constexpr uint32_t kToJam = 2;
inline constexpr uint32_t kIrqEntry = 3;
inline constexpr uint32_t kNmiEntry = 9;
// Micro-steps of an interrupt entry after its discarded fetch.
inline constexpr uint32_t kEntrySteps = 6;
inline constexpr uint32_t kBranchCrossBack = 15;
inline constexpr uint32_t kBranchCrossForward = 16;
inline constexpr uint32_t kLastSequenceStep = 811;
}  // namespace micro
