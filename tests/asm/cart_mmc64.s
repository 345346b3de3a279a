; MMC64 cartridge code: switches the clock port on through $DE01 and shows
; the four bytes at $DE0C-$DE0F as hex digits on the top line.
        .org $8000
        .include "cart_start.inc"

        ldx #39                 ; blank the line, whatever start-up left there
        lda #$20
clear:  sta SCREEN,x
        dex
        bpl clear
        lda #1
        sta $DE01
        ldx #0
        ldy #0
next:   lda $DE0C,y
        jsr hex
        iny
        cpy #4
        bne next
stay:   jmp stay

        .include "screen_hex.inc"
