; The frame counter on the bare machine, loaded at $0800.
        .include "quiet_machine.inc"
        .code
        quiet_machine
        .include "frame_count.inc"
