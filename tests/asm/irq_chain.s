; An interrupt routine chained to the KERNAL's: installed at $0314, it
; counts, acknowledges CIA 1 (as a routine leaving through $EA81 must) and
; leaves through JMP $EA31 (the test patches the jump to $EA81 or $EA7E).
; After five interrupts the vector goes back and "IRQS" and the count are
; printed. Runs on the 6510 and on the 65816 in emulation mode.

STROUT  = $AB1E
LINPRT  = $BDCD
CHROUT  = $FFD2

        .segment "LOADADDR"
        .word $1000

        .segment "CODE"
start:  sei
        lda #<handler
        sta $0314
        lda #>handler
        sta $0315
        lda #0
        sta count
        cli
wait:   lda count
        cmp #5
        bcc wait
        sei
        lda #$31
        sta $0314
        lda #$EA
        sta $0315
        cli
        lda #<text
        ldy #>text
        jsr STROUT
        ldx count
        lda #0
        jsr LINPRT
        lda #13
        jsr CHROUT
stay:   jmp stay                ; started without a return address

handler: inc count
        lda $DC0D
exit:   jmp $EA31

count:  .byte 0
text:   .byte "IRQS ", 0
