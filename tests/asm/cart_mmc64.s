; MMC64 cartridge code: switches the clock port on through $DE01 and shows
; the four bytes at $DE0C-$DE0F as hex digits on the top line.
        .org $8000
        .include "cart_start.inc"

        ldy #39                 ; blank the line, whatever start-up left there
        lda #$20
clear:  sta SCREEN,y
        dey
        bpl clear
        lda #1
        sta $DE01
        ldx #0
        ldy #0
next:   lda $DE0C,x
        pha
        lsr
        lsr
        lsr
        lsr
        jsr digit
        pla
        and #$0F
        jsr digit
        inx
        cpx #4
        bne next
stay:   jmp stay

; Shows the hex digit in A at screen offset Y: "0"-"9" are screen codes
; $30-$39, "A"-"F" are 1-6.
digit:  cmp #10
        bcs letter
        ora #$30
        bne put
letter: sbc #9
put:    sta SCREEN,y
        iny
        rts
