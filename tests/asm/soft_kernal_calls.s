; Calls the KERNAL as a machine-language program does, started with SYS
; 49152, and leaves what the calls returned at RESULTS ($C800) for the test:
;   +0, +1  PLOT read back after PLOT set row 5, column 10 (X, Y)
;   +2      the flags after CHROUT "A" (printed at row 5, column 10)
;   +3      CHRIN with no file selected: the keyboard line typed behind the
;           "A" (RETURN alone gives RETURN)
;   +4, +5  A and the flags after SAVE of an empty range
;   +6      the flags after OPEN 2,8,2,"NOTES"
;   +7      ST after the file was read, +8 how many bytes came
;   +9      $FF once the program has finished
; The file's bytes go to TEXT ($C900); its first byte is read through the
; CHRIN vector at $0324, the rest by CHRIN until READST reports the end.

SETNAM    = $FFBD
SETLFS    = $FFBA
OPEN      = $FFC0
CLOSE     = $FFC3
CHKIN     = $FFC6
CLRCHN    = $FFCC
CHRIN     = $FFCF
CHROUT    = $FFD2
SAVE      = $FFD8
READST    = $FFB7
PLOT      = $FFF0
ICHRIN    = $0324
TXTTAB    = $2B

RESULTS   = $C800
TEXT      = $C900

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
start:  ldx #5
        ldy #10
        clc
        jsr PLOT
        ldx #0
        ldy #0
        sec
        jsr PLOT
        stx RESULTS+0
        sty RESULTS+1

        sec
        lda #'A'
        jsr CHROUT
        php
        pla
        sta RESULTS+2

        jsr CHRIN
        sta RESULTS+3

        lda #TXTTAB             ; start = ($2B), end = the same: nothing to save
        ldx TXTTAB
        ldy TXTTAB+1
        jsr SAVE
        sta RESULTS+4
        php
        pla
        sta RESULTS+5

        lda #name_end-name
        ldx #<name
        ldy #>name
        jsr SETNAM
        lda #2
        ldx #8
        ldy #2
        jsr SETLFS
        jsr OPEN
        php
        pla
        sta RESULTS+6
        ldx #2
        jsr CHKIN
        jsr chrin_vector
        sta TEXT
        ldy #1
@read:  jsr READST
        bne @done
        jsr CHRIN
        sta TEXT,y
        iny
        bne @read
@done:  sta RESULTS+7
        sty RESULTS+8
        jsr CLRCHN
        lda #2
        jsr CLOSE
        lda #$FF
        sta RESULTS+9
        rts

chrin_vector:
        jmp (ICHRIN)

name:   .byte "NOTES"
name_end:
