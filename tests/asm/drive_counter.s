; A drive ROM that counts: a 16-bit counter at $10/$11 in drive RAM rises
; while the drive processor runs, so a test can see the drive in step with
; the machine (one INC and a taken branch or JMP per round).
        .segment "CODE"
reset:  sei
        ldx #$ff
        txs
        lda #0
        sta $10
        sta $11
loop:   inc $10
        bne loop
        inc $11
        jmp loop
nmi:
irq:    rti

        .segment "VECTORS"
        .word nmi, reset, irq
