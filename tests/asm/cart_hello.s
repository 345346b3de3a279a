; 8 KB autostart cartridge: the KERNAL finds "CBM80" at $8004 and jumps
; through $8000 before it sets up anything. The cartridge calls the KERNAL's
; own set-up, writes one line to the top row of the screen and stays.
COLOUR  = $D800

        .code
        .include "cart_start.inc"
        ldx #0
copy:   lda text,x
        beq stay
        cmp #$40
        bcc store               ; space keeps its code
        and #$3F                ; letters: screen codes 1-26
store:  sta SCREEN,x
        lda #1
        sta COLOUR,x
        inx
        bne copy
stay:   jmp stay
text:   .byte "HELLO FROM THE CARTRIDGE", 0
