; Copies the KERNAL's table of RAM vectors at $FD30 to $0314-$0333 itself,
; as a freezer's firmware does, enables interrupts and counts in $FB/$FC.
; The timer interrupts go through the copied IRQ vector.
        .org $C000
start:  sei
        ldx #31
copy:   lda $FD30,x
        sta $0314,x
        dex
        bpl copy
        cli
count:  inc $FB
        bne count
        inc $FC
        jmp count
