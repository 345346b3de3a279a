#pragma once

class Memory;

namespace vantrel::softkernal {

// Before a loaded program is started as machine code: the keyboard buffer
// and the queued direct command are dropped, the open files forgotten
// (nothing is closed on a device) and the BASIC program stops.
void clear_pending_keyboard_input(Memory& memory);

}  // namespace vantrel::softkernal
