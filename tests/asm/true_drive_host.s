; The machine's side of the true-drive hand-over (drive1541_test's `send`):
; waits for the drive to pull DATA, then clocks 17 bytes out of it, a bit
; per change of CLK, most significant first (DATA pulled is a 1), and
; prints them in hex: the job result and the first 8 bytes of sector 18/1 on
; screen row 10, the 8 GCR bytes on row 11. Interrupts stay off and the
; program never calls the KERNAL.

COUNT     = 17
ROW10     = $0400 + 10 * 40
ROW11     = $0400 + 11 * 40
BANK0     = $03                 ; VIC bank bits of port A
CLKOUT    = $10                 ; port A bit 4 pulls CLK

PTR       = $FB
VALUE     = $FD
DELAY     = $FE

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
start:  sei
        lda #$3F
        sta $DD02
        lda #BANK0
        sta $DD00
        lda #$20
        ldx #79
@clear: sta ROW10,x
        dex
        bpl @clear

@ready: bit $DD00               ; bit 7: DATA in, 0 while pulled
        bmi @ready

        ldx #0
@byte:  ldy #8
@bit:   lda clk
        eor #CLKOUT
        sta clk
        ora #BANK0
        sta $DD00
        lda #24                 ; let the drive put the bit on DATA
        sta DELAY
@wait:  dec DELAY
        bne @wait
        lda $DD00
        eor #$80                ; DATA pulled reads 0: a 1 bit
        asl
        rol VALUE
        dey
        bne @bit
        lda VALUE
        sta bytes,x
        inx
        cpx #COUNT
        bne @byte
        lda clk                 ; one more change: the drive lets go
        eor #CLKOUT
        ora #BANK0
        sta $DD00

        lda #<ROW10
        sta PTR
        lda #>ROW10
        sta PTR+1
        ldx #0
        ldy #0
@print: cpx #9
        bne @same
        lda #<ROW11
        sta PTR
        lda #>ROW11
        sta PTR+1
        ldy #0
@same:  lda bytes,x
        lsr
        lsr
        lsr
        lsr
        jsr digit
        lda bytes,x
        and #$0F
        jsr digit
        inx
        cpx #COUNT
        bne @print
halt:   jmp halt

; One hex digit as a screen code at (PTR),Y; Y moves on.
digit:  cmp #10
        bcc @num
        sbc #9                  ; A-F are screen codes 1-6
        bne @put
@num:   ora #$30
@put:   sta (PTR),y
        iny
        rts

clk:    .byte 0
bytes:  .res COUNT
