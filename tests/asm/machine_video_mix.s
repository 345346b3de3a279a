; A frame that works every part of the video chip at once, for a hash of the
; picture that must not change when the drawing code is reworked: text,
; bitmap, multicolour and extended-colour rows, a scroll that moves every
; frame, the border and background changing every few cycles, eight sprites
; (expanded, multicolour, behind the text, over both side borders) that
; collide, a sprite colour changed while it is drawn, and 38/40 columns and
; 24/25 rows taking turns. The collision registers of every frame go to RAM.
frame   = $f0
slot    = $f2

        .include "quiet_machine.inc"

        .code
start:  quiet_machine
        lda #$00
        sta frame
        sta slot

        ; Every video register and byte the picture depends on is set here,
        ; so the hash does not hang on what the KERNAL left behind.
        ldx #$2e
        lda #$00
clrvic: sta $d000,x
        dex
        bpl clrvic
        lda #$18            ; screen $0400, characters and bitmap $2000
        sta $d018
        lda #$1b
        sta $d011
        lda #$c8
        sta $d016
        ldx #6              ; border, backgrounds 0-3, sprite colours 0-1
col:    lda colours,x
        sta $d020,x
        dex
        bpl col
        lda #$03            ; VIC-II bank 0 (the bank lines are inverted)
        sta $dd00
        sta $dd02

        ldx #0              ; screen: every character code; colours 0-15
fill:   txa
        sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $06e8,x
        sta $d800,x
        sta $d900,x
        sta $da00,x
        sta $dae8,x
        eor #$5a            ; bitmap cells and a few character shapes
        sta $2000,x
        sta $2100,x
        sta $2200,x
        sta $2300,x
        sta $2400,x
        sta $2500,x
        sta $2600,x
        sta $2700,x
        lda #$00
        sta $3000,x
        sta $3100,x
        inx
        bne fill

        ldx #0              ; sprite shapes at $0340 (13), $0380 and $03c0 (15)
shape:  txa
        asl a
        eor #$c3
        sta $0340,x
        inx
        cpx #192
        bne shape
        ldx #7
spr:    txa
        and #1
        asl a
        ora #$0d
        sta $07f8,x
        txa
        ora #$02
        sta $d027,x
        dex
        bpl spr
        lda #$ff
        sta $d015
        lda #$33            ; x-expanded
        sta $d01d
        lda #$c3            ; y-expanded
        sta $d017
        lda #$0f            ; multicolour
        sta $d01c
        lda #$aa            ; behind the foreground
        sta $d01b
        lda #$07
        sta $d025
        lda #$0e
        sta $d026

next:   inc frame
        lda #$fa            ; wait for the bottom border
w0:     cmp $d012
        bne w0
        ldx slot            ; the frame's collisions
        lda $d01e
        sta $3000,x
        lda $d01f
        sta $3100,x
        inc slot

        ; Sprite n at x = base + 2 * frame, y = base + frame / 2; the
        ; last two sit right of x = 256, sprite 0 starts in the left border.
        ldx #7
pos:    txa
        asl a
        tay
        lda frame
        asl a
        clc
        adc xbase,x
        sta $d000,y
        lda frame
        lsr a
        clc
        adc ybase,x
        sta $d001,y
        dex
        bpl pos
        lda #$c0
        sta $d010

        lda frame           ; rows and columns take turns
        and #1
        asl a
        asl a
        asl a
        ora #$c0
        sta $d016
        lda frame
        and #2
        asl a
        asl a
        ora #$13
        sta $d011

        lda #$40            ; text, border changing
w1:     inc $d020
        cmp $d012
        bne w1
        lda #$3b            ; bitmap
        sta $d011
        lda #$60
w2:     inc $d021
        cmp $d012
        bne w2
        lda frame           ; multicolour bitmap, scrolled
        and #7
        ora #$d0
        sta $d016
        lda #$80
w3:     inc $d027
        inc $d020
        cmp $d012
        bne w3
        lda #$5b            ; extended colour text
        sta $d011
        lda #$a0
w4:     inc $d022
        inc $d028
        cmp $d012
        bne w4
        lda frame           ; multicolour text
        lsr a
        and #7
        ora #$18
        sta $d016
        lda #$1b
        sta $d011
        lda #$c0
w5:     inc $d020
        inc $d021
        inc $d01c
        cmp $d012
        bne w5
        lda #$08            ; standard text to the bottom
        sta $d016
        lda #$e0
w6:     inc $d025
        cmp $d012
        bne w6
        jmp next

colours: .byte 14, 6, 2, 5, 11, 7, 14
xbase:  .byte 0, 60, 70, 120, 130, 200, 40, 70
ybase:  .byte 30, 60, 70, 110, 120, 150, 180, 220
