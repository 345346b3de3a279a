#pragma once

#include <cstdint>

class Cpu;
class Memory;

// CHRIN from the keyboard, as the screen editor serves it: the first call
// waits with the cursor blinking while the typed keys are echoed and edited
// on the screen, until RETURN; the logical line is then read back from the
// screen one character a call (from where the input began, when that was on
// the same line), ending with RETURN, and only the call after that waits
// again. The state lives where the stock editor keeps it: $D0 (a line is
// being read), $C8 (its end), $C9/$CA (where the input began), $D1/$D2 and
// $D3 (the line and the read position).

// The stock editor's key-wait loop; the trap serves it while a call waits.
inline constexpr uint16_t kLineInputWait = 0xE5D4;

// CHRIN with no input file selected: the next character of the line being
// read into A (true), or the wait started at kLineInputWait with the
// caller's return address left on the stack (false).
bool soft_keyboard_chrin(Cpu& cpu, Memory& memory);

// One pass of the wait: the typed keys go to the screen; on RETURN the call
// returns the line's first character to its caller. False leaves the fetch
// to the processor so that a pending interrupt is taken here, as in the
// stock loop.
bool soft_line_input_wait(Cpu& cpu, Memory& memory);
