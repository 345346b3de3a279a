; 8 KB autostart cartridge whose own interrupt routine, in its ROM, takes a
; key with GETIN and echoes it, then goes on into the KERNAL's interrupt
; work; the main code loops for ever.
CINV    = $0314
GETIN   = $FFE4
CHROUT  = $FFD2
IRQWORK = $EA31

        .code
        .include "cart_start.inc"
        sei
        lda #<echo
        sta CINV
        lda #>echo
        sta CINV+1
        cli
stay:   jmp stay
echo:   jsr GETIN
        beq :+
        jsr CHROUT
:       jmp IRQWORK
