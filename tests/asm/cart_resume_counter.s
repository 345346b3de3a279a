; The resume counter (resume_counter.inc) in an Ultimax cartridge's ROMH at
; $E000, running from the cartridge with the vectors in its ROM.
        .include "quiet_machine.inc"
        .code
start:  quiet_machine
        .include "resume_counter.inc"

        .segment "VECTORS"
        .word nmi, start, irq
