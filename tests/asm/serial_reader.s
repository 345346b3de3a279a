; Reads a disk through the KERNAL's serial routines, called at their own
; addresses: OPEN 2,8,2,"DATA", the file's bytes, CLOSE, then an OPEN of a
; file that is not there and the drive's status. It shows on the screen:
;   row 0  CIA 2's port A direction after the good OPEN, then after the bad one
;   row 1  the file's bytes
;   row 2  the status channel after the bad OPEN
; and then waits.

LISTEN  = $ED0C
TALK    = $ED09
SECOND  = $EDB9
TKSA    = $EDC7
CIOUT   = $EDDD
UNLSN   = $EDFE
UNTLK   = $EDEF
ACPTR   = $EE13

STATUS  = $90
ROW1    = $0400 + 40
ROW2    = $0400 + 80
DDRA    = $DD02
SERIAL_OUT = $38                ; ATN, CLK and DATA out

        .segment "LOADADDR"
        .word $0801

        .segment "CODE"
        .word last_line, 10     ; 10 SYS2061
        .byte $9E, "2061", 0
last_line:
        .word 0

start:  .assert start = 2061, error, "the SYS address"
        lda #$3F
        sta DDRA
        lda #$F2                ; OPEN 2
        ldy #<good
        jsr open
        lda DDRA
        ldx #0
        jsr hex

        lda #8
        jsr TALK
        lda #$62
        jsr TKSA
        ldy #0
@read:  jsr ACPTR
        jsr screen_code
        sta ROW1,y
        iny
        bit STATUS
        bvc @read
        jsr UNTLK
        lda #8                  ; CLOSE 2
        jsr LISTEN
        lda #$E2
        jsr SECOND
        jsr UNLSN

        lda #$3F
        sta DDRA
        lda #$F3                ; OPEN 3 of a file that is not there
        ldy #<bad
        jsr open
        lda DDRA
        ldx #3
        jsr hex

        lda #8                  ; the status
        jsr TALK
        lda #$6F
        jsr TKSA
        ldy #0
@status:
        jsr ACPTR
        cmp #$0D
        beq @end
        jsr screen_code
        sta ROW2,y
        iny
        bit STATUS
        bvc @status
@end:   jsr UNTLK
wait:   jmp wait

; LISTEN 8, the OPEN byte in A, the name at names + Y up to its 0, UNLISTEN.
open:   pha
        lda #8
        jsr LISTEN
        pla
        jsr SECOND
@name:  lda names,y
        beq @done
        jsr CIOUT
        iny
        bne @name
@done:  jmp UNLSN

; PETSCII letters to screen codes.
screen_code:
        cmp #$40
        bcc @keep
        and #$3F
@keep:  rts

        .include "screen_hex.inc"

names:
good = * - names
        .byte "DATA", 0
bad = * - names
        .byte "NOPE", 0
