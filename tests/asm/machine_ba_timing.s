; Times a read-only loop with CIA 1's timer A, once a frame, to count the
; cycles the VIC-II takes from the processor. The test sets the video chip up
; and writes the parameters, away from the zero page the KERNAL sets up; the
; program runs them over and over:
;   $C000       raster line (0-255) on which the timed loop starts
;   $C001       outer passes (1-255)
;   $C002       inner passes (1-255)
;   $C003/$C004 result: $FFFF minus timer A, read right after the loop
;   $C005       counts finished measurements
; The loop reads on every cycle, so it loses each cycle in which BA is low.
; Between the timer start (the STA's write cycle c) and the timer read there
; are 7 + outer * (5 * inner + 8) cycles without the steal; timer A holds its
; latch from c+2 to c+3 and counts from c+4, so the result is that less 3.
line    = $c000
outer   = $c001
inner   = $c002
result  = $c003
done    = $c005

        .include "quiet_machine.inc"

        .code
start:  quiet_machine
        lda #$ff            ; latch $FFFF; a force load starts every pass
        sta $dc04
        sta $dc05

pass:   lda line
sync:   cmp $d012
        bne sync
        lda #$11            ; force load, start, continuous
        sta $dc0e
        ldy outer
loop:   ldx inner
wait:   dex
        bne wait
        dey
        bne loop
        lda $dc04           ; the low byte read latches the high byte
        ldx $dc05
        eor #$ff
        sta result
        txa
        eor #$ff
        sta result+1
        inc done
        ; Wait for the line to pass, so the next pass starts a frame later.
leave:  lda line
        cmp $d012
        beq leave
        jmp pass

        ; A branch that crosses a page takes a cycle more.
        .assert >loop = >*, error, "timed loop crosses a page"
