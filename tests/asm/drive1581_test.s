; A 1581 drive ROM for the true-drive tests: selects side 0 and the motor
; through the CIA, has the WD1770 read the logical sector at track 39,
; sector 1 (the image's 40/0) and copies its 256 bytes from the data
; register into $0300-$03FF for as long as the controller asks for more. The
; status after the transfer goes to $10, and $12 becomes 1.

CIA_PRA   = $4000
CIA_DDRA  = $4002
FDC_CMD   = $6000               ; command on write, status on read
FDC_TRACK = $6001
FDC_SECT  = $6002
FDC_DATA  = $6003

STATUS    = $10
FINISHED  = $12

DRQ       = $02

        .segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        lda #$45                ; PA0 side, PA2 motor and PA6 LED as outputs
        sta CIA_DDRA
        lda #$41                ; side 0 (PA0 high), motor on (PA2 low), LED on
        sta CIA_PRA
        lda #39
        sta FDC_TRACK
        lda #1
        sta FDC_SECT
        lda #$80                ; READ SECTOR
        sta FDC_CMD
        ldy #0
@wait:  lda FDC_CMD
        and #DRQ
        beq @end
        lda FDC_DATA
        sta $0300,y
        iny
        jmp @wait
@end:   lda FDC_CMD
        sta STATUS
        lda #1
        sta FINISHED
done:   jmp done

nmi:
irq:    rti

        .segment "VECTORS"
        .word nmi, reset, irq
