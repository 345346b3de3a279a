; Calls the ROM's inner routines at their stock addresses as programs do,
; started with SYS 49152, checks what each leaves and prints one line:
; "ROUTINES OK", or "FAIL" and the number of the first check that failed.
; Then it calls $AD48, where no routine starts: the soft ROM answers with
; its not-implemented error naming the address, and the machine waits at
; READY instead of running into zero bytes.

        .macpack longbranch

CINT1     = $E518       ; screen and keyboard set-up
CLRSCR    = $E544
HOME      = $E566
PRINT     = $E716       ; the character in A on the screen
RESTOR    = $FD15
IOINIT    = $FDA3
IOINIT2   = $FDD0       ; IOINIT's tail: CIA 2 direction, port, jiffy timer
LINKPRG   = $A533
MOVFM     = $BBA2
FMULT     = $BA28
SQR       = $BF71
FOUT      = $BDDD
STROUT    = $AB1E
NOROUTINE = $AD48
TEN       = $BAF9       ; the ROM's constant 10

COLOR     = $0286
ICHROUT   = $0326

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
start:  lda #1
        sta COLOR
        jsr CINT1
        ldx #1
        lda COLOR
        cmp #14
        jne fail

        lda #$18                ; "X" in the first and third rows
        sta $0400
        sta $0450
        lda #5
        sta $D6
        jsr CLRSCR
        ldx #2
        lda $0450
        cmp #$20
        jne fail
        lda $D6
        jne fail

        lda #'A'
        jsr PRINT
        ldx #3
        lda $0400
        cmp #$01                ; the screen code of A
        jne fail
        lda $D3
        cmp #1
        jne fail

        jsr HOME
        ldx #4
        lda $D3
        jne fail
        lda $D2
        cmp #$04
        jne fail

        lda #$34
        sta ICHROUT
        jsr RESTOR
        ldx #5
        lda ICHROUT
        cmp #$CA                ; $F1CA again
        jne fail

        lda #0
        sta $DD02
        jsr IOINIT
        ldx #6
        lda $DD02
        cmp #$3F
        jne fail

        lda #0
        sta $DD02
        jsr IOINIT2
        ldx #7
        lda $DD02
        cmp #$3F
        jne fail

        ldy #program_end-program-1
@copy:  lda program,y
        sta $0801,y
        dey
        bpl @copy
        jsr LINKPRG
        ldx #8
        lda $0801
        cmp #$07
        jne fail
        lda $0807
        cmp #$0D
        jne fail

        lda #<TEN               ; 10 * 10, its root, as text at $0100
        ldy #>TEN
        jsr MOVFM
        lda #<TEN
        ldy #>TEN
        jsr FMULT
        jsr SQR
        jsr FOUT
        ldx #9
        lda $0101
        cmp #'1'
        jne fail
        lda $0102
        cmp #'0'
        jne fail

        lda #<ok_text
        ldy #>ok_text
        jsr STROUT
        jsr NOROUTINE
        rts

fail:   txa
        pha
        lda #<fail_text
        ldy #>fail_text
        jsr STROUT
        pla
        ora #'0'
        jsr PRINT
        rts

; Line 10 PRINT, line 20 END, with links that do not point anywhere.
program:
        .byte $01, $01, 10, 0, $99, 0
        .byte $01, $01, 20, 0, $80, 0
        .byte 0, 0
program_end:

ok_text:   .byte "ROUTINES OK", 0
fail_text: .byte "FAIL ", 0
