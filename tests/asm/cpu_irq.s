; Interrupt flow: the main loop sums 0..255 four times into a 16-bit total
; while outside sources raise IRQ (level, acknowledged by a write to ACK_IRQ)
; and pulse NMI. The handlers keep A and X and count their runs; a fault in
; the entries, RTI or the flag handling shows in the total or the counts.
ACK_IRQ   = $DC0D
ACK_NMI   = $DD0D
irq_count = $10
nmi_count = $11
sum_lo    = $12
sum_hi    = $13
done      = $14

        .code
start:  sei
        ldx #$FF
        txs
        lda #<irq
        sta $FFFE
        lda #>irq
        sta $FFFF
        lda #<nmi
        sta $FFFA
        lda #>nmi
        sta $FFFB
        lda #0
        sta irq_count
        sta nmi_count
        sta sum_lo
        sta sum_hi
        sta done
        cli
        ldy #0
outer:  ldx #0
loop:   txa
        clc
        adc sum_lo
        sta sum_lo
        bcc :+
        inc sum_hi
:       inx
        bne loop
        iny
        cpy #4
        bne outer
        sei
        lda #1
        sta done
halt:   jmp halt

irq:    pha
        txa
        pha
        inc irq_count
        sta ACK_IRQ
        ldx #$55            ; clobbered on purpose, restored below
        pla
        tax
        pla
        rti

nmi:    pha
        inc nmi_count
        lda #$AA
        sta ACK_NMI
        pla
        rti
