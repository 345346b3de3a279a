; Clears the screen, asks for a name and reads the answer as machine-language programs do, one
; JSR $FFCF a character up to RETURN, then greets with "HELLO " and the line.

STROUT  = $AB1E
CHRIN   = $FFCF
CHROUT  = $FFD2

        .segment "LOADADDR"
        .word $1000

        .segment "CODE"
        lda #<prompt
        ldy #>prompt
        jsr STROUT
        ldx #0
read:   jsr CHRIN
        sta line,x
        inx
        cmp #13
        bne read
        lda #0
        sta line-1,x            ; the RETURN ends the text
        lda #13
        jsr CHROUT
        lda #<greeting
        ldy #>greeting
        jsr STROUT
        lda #<line
        ldy #>line
        jsr STROUT
        lda #13
        jsr CHROUT
stay:   jmp stay                ; started without a return address

prompt:   .byte $93, "NAME? ", 0
greeting: .byte "HELLO ", 0
line:     .res 90
