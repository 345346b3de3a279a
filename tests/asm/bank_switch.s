; Stores under BASIC, KERNAL and I/O, then reads each area with the ROMs
; banked in and out through the processor port. Results go to $0400-$0407.
        .code
start:  lda #$AA
        sta $A000       ; reaches the RAM beneath BASIC
        sta $E000       ; and beneath the KERNAL
        lda $A000       ; BASIC ROM
        sta $0400
        lda $E000       ; KERNAL ROM
        sta $0401
        lda #$34        ; LORAM=0 HIRAM=0: RAM everywhere
        sta $01
        lda #$CC
        sta $D000       ; RAM, not the VIC-II
        lda $A000
        sta $0402
        lda $E000
        sta $0403
        lda $D000
        sta $0404
        lda #$33        ; BASIC, character ROM, KERNAL
        sta $01
        lda $D000       ; character ROM
        sta $0405
        lda #$36        ; LORAM=0: BASIC out, KERNAL in
        sta $01
        lda $A000
        sta $0406
        lda $E000
        sta $0407
        lda #$37
        sta $01
done:   jmp done
