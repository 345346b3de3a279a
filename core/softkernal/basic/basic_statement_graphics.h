#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/softkernal/basic/basic_executor.h"

class Memory;

// Simons' BASIC high-resolution graphics: HIRES, MULTI, LOW COL, NRM and the
// drawing statements on the 320 x 200 bitmap at $E000.
namespace vantrel::softkernal {

// Pixel (x, y) is bit 7 - (x AND 7) of $E000 + (y DIV 8) * 320 +
// (x AND $1F8) + (y AND 7); the colours of each 8 x 8 cell lie in the matrix
// at $C000 that HIRES selects.
inline constexpr uint16_t kHiresBitmap = 0xE000;
inline constexpr uint16_t kHiresMatrix = 0xC000;
inline constexpr int kHiresWidth = 320;
inline constexpr int kHiresHeight = 200;

// Mode 0 clears, 1 and 3 set, 2 inverts; other modes write the byte back
// unchanged. The byte is written through the processor's view of memory (RAM
// under the KERNAL ROM); outside the bitmap nothing happens.
void plot_hires_pixel(Memory& memory, int x, int y, int mode);
// The pixel's bit; false outside the bitmap.
bool hires_pixel_set(Memory& memory, int x, int y);

// PAINT's work: the span just filled and the points still to fill. The
// fill keeps its own list, so its depth never reaches the host's stack.
struct PaintFill {
    int left = 0;
    int right = 0;
    bool target = true;  // the bit the fill gives every pixel
    std::vector<std::pair<int, int>> points;
};
// For a row inside 0-199: walks x over left..right and pushes (x, row) for the
// first pixel of every run that lacks the target bit (x beyond 319 reads as
// clear).
void scan_paint_row(Memory& memory, PaintFill& fill, int row);

SoftKernalBasicResult execute_hires_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_multi_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_low_col_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_nrm_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_plot_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_line_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_rec_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_block_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_circle_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_arc_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_angl_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_rot_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_draw_statement(const BasicStatement& statement);
SoftKernalBasicResult execute_paint_statement(const BasicStatement& statement);

}  // namespace vantrel::softkernal
