; A CIA 2 timer NMI at 50 a second on a PAL machine, counted at $C080. The
; handler pushes A, X and Y as the KERNAL's own NMI routine does,
; acknowledges CIA 2 and leaves through the KERNAL's NMI exit at $FEBC (the
; test patches the jump to the same exit of its own at `own`). Started by
; SYS: it sets up the timer and returns to BASIC.

COUNT   = $C080

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
        sei
        lda #<handler
        sta $0318
        lda #>handler
        sta $0319
        lda #0
        sta COUNT
        sta COUNT+1
        lda #$7F
        sta $DD0D
        lda #<(19705 - 1)       ; 985,248 cycles / 50, less the reload cycle
        sta $DD04
        lda #>(19705 - 1)
        sta $DD05
        lda #$81                ; timer A underflows drive NMI
        sta $DD0D
        lda #$11                ; load the latch and run continuously
        sta $DD0E
        cli
        rts

handler: pha
        txa
        pha
        tya
        pha
        lda $DD0D
        inc COUNT
        bne exit
        inc COUNT+1
exit:   jmp $FEBC
own:    pla
        tay
        pla
        tax
        pla
        rti
