; Magic Desk cartridge code, the same in every bank: it shows its bank's text
; on the top line, switches to bank 1 through $DE00 and goes on with the next
; instruction there, which shows bank 1's text on the second line.
        .org $8000
        .include "cart_start.inc"

        ldy #79                 ; blank the two lines, whatever start-up left there
        lda #$20
clear:  sta SCREEN,y
        dey
        bpl clear
        ldy #0
        jsr show
        lda #1
        sta $DE00
        ldy #40
        jsr show
stay:   jmp stay

; Copies the text to the screen from offset Y, letters as screen codes 1-26.
show:   ldx #0
loop:   lda text,x
        beq done
        cmp #$40
        bcc store
        and #$3F
store:  sta SCREEN,y
        iny
        inx
        bne loop
done:   rts

text:   .byte "TEXT OF BANK 0", 0
