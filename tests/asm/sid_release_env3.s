; Voice 3 of SID 1 as the BASIC line POKE54296,15:POKE54291,0:POKE54292,249
; then POKE54290,65 ... POKE54290,64 plays it: volume 15, attack and decay
; 0, sustain 15, release 9, a pulse gated for about 100,000 cycles. From
; the gate's closing, ENV3 ($D41C) is read 256 times, 1,290 cycles or so
; apart, into $C000-$C0FF; then $C100 is set to 1. Loaded at $0800 and
; started there.
        .include "quiet_machine.inc"
        .code
        quiet_machine
        lda #$0f
        sta $d418
        lda #$00
        sta $d413
        lda #$f9
        sta $d414
        lda #$41
        sta $d412               ; pulse, gate open
        ldy #80
        ldx #0
hold:   dex
        bne hold
        dey
        bne hold
        lda #$40
        sta $d412               ; gate closed: the release
        ldx #0
read:   lda $d41c
        sta $c000,x
        ldy #0
wait:   dey
        bne wait
        inx
        bne read
        lda #1
        sta $c100
done:   jmp done
