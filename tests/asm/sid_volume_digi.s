; Plays a 4-bit sawtooth through the volume nibble of $D418, as sample
; players do, with no voice sounding: one step every 74 cycles, sixteen to
; a period, about 800 Hz with the cycles the VIC-II takes. Loaded at $0800
; and started there.
        .include "quiet_machine.inc"
        .code
        quiet_machine
        ldx #0
step:   txa                     ; 2
        and #$0f                ; 2
        sta $d418               ; 4
        ldy #12                 ; 2
wait:   dey                     ; 12 x 5 - 1
        bne wait
        inx                     ; 2
        jmp step                ; 3
