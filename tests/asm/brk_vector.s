; BRK through the vector at $0316. The handler finds Y, X and A pushed above
; the processor's status (with B set) and the address behind the BRK's
; padding byte, as the KERNAL leaves them, prints "BRK OK" (or "BRK FAIL" and
; the number of the check) and leaves through $EA81, which pulls the
; registers and returns behind the BRK; there " AND BACK" tells that A, X and
; Y came back.

STROUT  = $AB1E
CHROUT  = $FFD2
IRQEXIT = $EA81

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
start:  lda #<handler
        sta $0316
        lda #>handler
        sta $0317
        lda #$11
        ldx #$22
        ldy #$33
        brk
        .byte $EA
after:  cmp #$11
        bne done
        cpx #$22
        bne done
        cpy #$33
        bne done
        lda #<back_text
        ldy #>back_text
        jsr STROUT
done:   lda #$66                ; the stock vector again
        sta $0316
        lda #$FE
        sta $0317
        lda #13
        jsr CHROUT
stay:   jmp stay                ; started without a return address

handler: tsx
        ldy #'1'
        lda $0101,x
        cmp #$33
        bne fail
        iny
        lda $0102,x
        cmp #$22
        bne fail
        iny
        lda $0103,x
        cmp #$11
        bne fail
        iny
        lda $0104,x
        and #$10
        beq fail
        iny
        lda $0105,x
        cmp #<after
        bne fail
        iny
        lda $0106,x
        cmp #>after
        bne fail
        lda #<ok_text
        ldy #>ok_text
        jsr STROUT
        jmp IRQEXIT
fail:   tya
        pha
        lda #<fail_text
        ldy #>fail_text
        jsr STROUT
        pla
        jsr CHROUT
        jmp IRQEXIT

ok_text:   .byte "BRK OK", 0
fail_text: .byte "BRK FAIL ", 0
back_text: .byte " AND BACK", 0
