; A client of the tapecart's command mode on the 6510. It asks for command
; mode (the signal $FCE2, one bit per motor start), answers the module's
; pulses by raising and lowering the write line, then works through a script
; at $C800 and stores every reply byte from $CA00 on. At the end the replies
; (at most 255 bytes) are shown from the top left of the screen and $02
; becomes $FF.
;
; Script: records of a send count, that many bytes, and a receive count; a
; send count of $FF ends it.
;
; A byte to the module: the sense line is driven and each bit, from bit 7,
; is taken when the write line rises. A reply byte: each fall of the write
; line puts the next bit on the sense line, bit 7 first; one more edge
; closes the byte.

PORT    = $01
DDR     = $00
DONE    = $02
TMP     = $A7
SP      = $FB
OP      = $FD
SCRIPT  = $C800
OUT     = $CA00
SCREEN  = $0400

; Port values: ROMs in, motor off.
LOW     = $27           ; write line low, sense bit low
HIGH    = $2F           ; write line high
DDR_IN  = $2F           ; the sense line is an input
DDR_OUT = $3F           ; the sense line is driven

        .code
start:  sei                     ; the KERNAL's interrupt would run the motor
        lda #0
        sta DONE
        lda #DDR_IN
        sta DDR
        lda #LOW                ; a motor left running would swallow the first bit
        sta PORT
        ldx #16
sig:    asl signal
        rol signal+1
        lda #$07                ; motor on, write and sense bits low
        bcc :+
        lda #$1F                ; motor on, both high
:       sta PORT
        ora #$20                ; motor off
        sta PORT
        dex
        bne sig
        lda #HIGH               ; the answer to the module's pulses
        sta PORT
        lda #LOW
        sta PORT

        lda #<SCRIPT
        sta SP
        lda #>SCRIPT
        sta SP+1
        lda #<OUT
        sta OP
        lda #>OUT
        sta OP+1
next:   jsr fetch
        cmp #$FF
        beq done
        tax
        beq recv
send:   jsr fetch
        jsr sendbyte
        dex
        bne send
recv:   jsr fetch
        tax
        beq next
rloop:  jsr recvbyte
        ldy #0
        sta (OP),y
        inc OP
        bne :+
        inc OP+1
:       dex
        bne rloop
        jmp next

done:   lda OP+1
        cmp #>OUT
        beq :+
        lda #$FF                ; more than a page: the first 255 bytes
        sta OP
:       ldx #0
show:   cpx OP
        beq fin
        lda OUT,x
        cmp #$40
        bcc :+
        and #$3F                ; letters to screen codes
:       sta SCREEN,x
        inx
        bne show
fin:    lda #$FF
        sta DONE
stay:   jmp stay

fetch:  ldy #0
        lda (SP),y
        inc SP
        bne :+
        inc SP+1
:       rts

sendbyte:
        sta TMP
        lda #DDR_OUT
        sta DDR
        ldy #8
sb:     asl TMP
        lda #HIGH
        bcc :+
        lda #HIGH | $10
:       sta PORT                ; rise: the module takes the sense bit
        and #<~$08
        sta PORT
        dey
        bne sb
        lda #DDR_IN
        sta DDR
        rts

recvbyte:
        ldy #8
rb:     lda #HIGH
        sta PORT
        lda #LOW
        sta PORT                ; fall: the next bit is on the sense line
        lda PORT
        and #$10
        cmp #$10
        rol TMP
        dey
        bne rb
        lda #HIGH
        sta PORT
        lda #LOW
        sta PORT                ; the closing edge
        lda TMP
        rts

signal: .byte $E2, $FC          ; shifted out from bit 15: $FCE2
