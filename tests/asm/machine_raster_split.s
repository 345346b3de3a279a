; Raster interrupt colour split on the whole machine: the border turns white
; at raster line 100 and black again at line 200, every frame. The ROMs are
; banked out so the interrupt vector comes from RAM, and both CIAs are quiet.
        .include "quiet_machine.inc"

        .code
start:  quiet_machine
        lda #<irq
        sta $fffe
        lda #>irq
        sta $ffff
        lda #$0b            ; screen off: the whole frame is border
        sta $d011
        lda #100
        sta $d012
        lda #$01
        sta $d01a
        lda #$00
        sta $d020
        lda #$ff            ; drop flags latched before the mask was set
        sta $d019
        cli
wait:   jmp wait

irq:    lda $d012
        cmp #150
        bcs lower
        lda #$01
        sta $d020
        lda #200
        sta $d012
        jmp done
lower:  lda #$00
        sta $d020
        lda #100
        sta $d012
done:   lda #$01
        sta $d019
        rti
