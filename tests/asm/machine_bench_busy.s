; A busy machine for the benchmark: a raster interrupt once a frame moves
; eight sprites and sweeps the filter of a SID playing three voices, over a
; text screen with its badlines.
        .include "quiet_machine.inc"

        .code
start:  quiet_machine
        lda #<irq
        sta $fffe
        lda #>irq
        sta $ffff

        ldx #62             ; sprite shape at $0340 (block 13): solid
        lda #$ff
shape:  sta $0340,x
        dex
        bpl shape
        ldx #7
spr:    lda #$0d
        sta $07f8,x
        txa
        ora #$08
        sta $d027,x
        dex
        bpl spr
        lda #$ff
        sta $d015
        lda #$00
        sta $d010

        ldx #24             ; SID: three voices, filter on all of them
sid:    lda sidregs,x
        sta $d400,x
        dex
        bpl sid

        lda #$1b            ; text screen on
        sta $d011
        lda #$f8
        sta $d012
        lda #$01
        sta $d01a
        lda #$ff
        sta $d019
        cli
wait:   jmp wait

irq:    lda #$01
        sta $d019
        inc frame
        ldx #7
move:   txa
        asl a
        tay
        txa
        asl a
        asl a
        asl a
        asl a
        clc
        adc frame
        sta $d000,y
        txa
        asl a
        asl a
        asl a
        asl a
        asl a
        clc
        adc #50
        adc frame
        sta $d001,y
        dex
        bpl move
        lda frame
        sta $d416
        rti

frame:  .byte 0
sidregs:
        .byte $00,$10,$00,$08,$41,$22,$f8   ; voice 1: pulse
        .byte $00,$15,$00,$00,$21,$22,$f8   ; voice 2: sawtooth
        .byte $00,$1a,$00,$00,$11,$22,$f8   ; voice 3: triangle
        .byte $00,$40,$f7,$1f               ; cutoff, resonance F on voices 1-3, low pass at full volume
