; 8 KB autostart cartridge: the KERNAL finds "CBM80" at $8004 and jumps
; through $8000. It sets up the machine as the KERNAL's reset would, prints
; one line and stays.
CHROUT  = $FFD2
CINT    = $FF81
IOINIT  = $FF84
RAMTAS  = $FF87
RESTOR  = $FF8A

        .code
        .word cold, cold
        .byte $C3, $C2, $CD, $38, $30
cold:   sei
        jsr IOINIT
        jsr RAMTAS
        jsr RESTOR
        jsr CINT
        cli
        ldx #0
print:  lda text,x
        beq stay
        jsr CHROUT
        inx
        bne print
stay:   jmp stay
text:   .byte "HELLO FROM THE CARTRIDGE", 13, 0
