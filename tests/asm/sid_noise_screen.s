; Fills the screen, over and over, with bytes read from OSC3 ($D41B) while
; voice 3 plays noise, taking only non-zero ones: with voice 3 silent it
; waits for ever. Loaded at $0800 and started there, with the KERNAL
; banked out.
        .include "quiet_machine.inc"
        .code
        quiet_machine
        lda #$ff
        sta $d40e               ; voice 3 frequency: the noise changes every 16 cycles
        sta $d40f
        lda #$80
        sta $d412               ; noise, gate off: OSC3 runs without an envelope
fill:   ldx #0
next:   lda $d41b
        beq next
        sta $0400,x
        lda $d41b
        sta $0500,x
        lda $d41b
        sta $0600,x
        lda $d41b
        sta $06e8,x
        inx
        bne next
        jmp fill
