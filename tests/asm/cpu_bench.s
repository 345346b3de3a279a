; Processor workload: a block copy through (zp),Y, a checksum over abs,X,
; 16-bit arithmetic in subroutines, pointer reads through (zp,X) and one
; bubble-sort pass, repeated forever with the table changing each round.
src     = $20
dst     = $22
ptrs    = $30

        .code
start:  ldx #$FF
        txs
        ldx #0
init:   lda ptr_init,x
        sta ptrs,x
        inx
        cpx #8
        bne init

main:   lda #<table
        sta src
        lda #>table
        sta src+1
        lda #<buffer
        sta dst
        lda #>buffer
        sta dst+1
        ldy #0
copy:   lda (src),y
        sta (dst),y
        iny
        bne copy

        ldx #0
        txa
        clc
sum:    adc buffer,x
        inx
        bne sum
        sta result

        ldx #32
arith:  jsr add16
        jsr sub16
        dex
        bne arith

        ldx #0
ind:    lda (ptrs,x)
        eor result
        sta result
        inx
        inx
        cpx #8
        bne ind

        jsr bubble
        inc table
        jmp main

add16:  clc
        lda acc
        adc #$37
        sta acc
        lda acc+1
        adc #$01
        sta acc+1
        rts

sub16:  sec
        lda acc
        sbc #$13
        sta acc
        lda acc+1
        sbc #$00
        sta acc+1
        rts

bubble: ldx #0
pass:   lda buffer,x
        cmp buffer+1,x
        bcc keep
        ldy buffer+1,x
        sta buffer+1,x
        tya
        sta buffer,x
keep:   inx
        cpx #63
        bne pass
        rts

        .data
ptr_init:
        .word table, table+64, buffer+128, acc
acc:    .word 0
result: .byte 0
table:
        .repeat 256, i
        .byte (i * 73 + 11) & $FF
        .endrepeat
buffer: .res 256
