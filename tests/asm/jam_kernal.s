; A stand-in KERNAL for the host-trap tests. Every KERNAL address holds a
; JAM opcode, so a routine the traps leave to the ROM halts the processor
; right where it was entered (its jam address tells which), and a trap that
; jumps on halts at its target. The interrupt vectors lead into RAM, where
; the tests put their handlers.

NMI_HANDLER = $0340
IRQ_HANDLER = $0350

        .segment "VECTORS"
        .word NMI_HANDLER
        .word $E000                     ; reset: halts at once
        .word IRQ_HANDLER
