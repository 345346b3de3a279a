; A raster bar held still by the double-interrupt technique, entered through
; the KERNAL's interrupt entry: the first interrupt finds the stack pointer
; in X (as the entry's TSX leaves it), keeps it, and lets a second interrupt
; two lines on come in during a run of NOPs; the second drops its own frame
; with TXS, and a compare of the raster line across the line's end takes
; the last cycle of jitter out. A white bar is then switched on at one cycle
; of line BAR and off eight lines later; a main loop of instructions of
; several lengths makes the first interrupt land at a different cycle every
; frame. The screen is blanked, so no line is a bad line.

LINE    = $78                   ; the first interrupt's line
BAR     = LINE + 2
DELAY   = 2                     ; puts the two reads of $D012 across BAR's end
SHIFT   = 3                     ; where on the line the bar starts

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
start:  sei
        lda #$7F                ; CIA 1's interrupts off
        sta $DC0D
        lda $DC0D
        lda #$0B                ; screen blanked: border colour only
        sta $D011
        lda #0
        sta $D020
        jsr arm
        lda #$01                ; raster interrupt on
        sta $D01A
        cli
main:   inc count               ; 6 cycles
        lda ($FB),y             ; 5 or 6
        ldx count               ; 4
        nop                     ; 2
        jmp main                ; 3

; The first interrupt: X is the stack pointer the entry left.
irq1:   stx restore+1
        lda #<irq2
        sta $0314
        lda #>irq2
        sta $0315
        lda #BAR
        sta $D012
        lda #$01
        sta $D019
        cli
        .repeat 40
        nop
        .endrepeat

; The second interrupt: its frame goes, the first one's stays.
irq2:
restore: ldx #$00
        txs
        ldx #DELAY
wait:   dex
        bne wait
        nop
        nop
        lda $D012
        cmp $D012
        beq *+2
        ; every frame at the same cycle from here
        ldx #SHIFT
shift:  dex
        bne shift
        lda #1
        sta $D020
        ldx #99                 ; eight lines: 8 * 63 cycles
hold:   dex
        bne hold
        lda #0
        sta $D020
        jsr arm
        jmp $EA81

arm:    lda #<irq1
        sta $0314
        lda #>irq1
        sta $0315
        lda #LINE
        sta $D012
        lda #$01
        sta $D019
        rts

count:  .byte 0
