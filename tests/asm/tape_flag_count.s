; A turbo loader's bootstrap, reduced to its timing: turns the cassette motor
; on and counts CIA 1 FLAG edges until the tape has been quiet for about
; 130,000 cycles. The count goes to $FB-$FD (low byte first) and as six hex
; digits to the top left of the screen; $FE becomes $FF at the end.
QUIET   = 40                    ; 256-poll rounds of ~13 cycles

        .code
start:  sei
        lda #$7F
        sta $DC0D               ; no CIA 1 interrupts
        lda $DC0D               ; drop what is pending
        lda #0
        sta $FB
        sta $FC
        sta $FD
        sta $FE
        lda $01
        and #$DF                ; motor line low: motor on
        sta $01
restart:ldx #0
        ldy #0
poll:   lda $DC0D
        and #$10
        bne edge
        inx
        bne poll
        iny
        cpy #QUIET
        bne poll
        lda $01
        ora #$20                ; motor off
        sta $01
        ldx #0
        lda $FD
        jsr hex
        lda $FC
        jsr hex
        lda $FB
        jsr hex
        lda #$FF
        sta $FE
done:   jmp done

edge:   inc $FB
        bne restart
        inc $FC
        bne restart
        inc $FD
        jmp restart

        .include "screen_hex.inc"
