; A program whose picture shows the exact cycle it runs in, for checking that
; a saved state resumes as the unbroken run goes on. Loaded at $0800 and
; started there, with the KERNAL banked out:
; - the main loop counts in a 24-bit number in the first three screen cells;
; - a raster interrupt on line 100 counts in the cell at $0428 and puts the
;   main count's low byte into the border colour, so the colour changes on a
;   cycle of the line that moves with the main loop's phase;
; - CIA 2's timer A raises an NMI every 3,001 cycles, which counts in the cell
;   at $0450 and is acknowledged only after a few instructions.
        .include "quiet_machine.inc"
        .code
        quiet_machine
        lda #<irq
        sta $fffe
        lda #>irq
        sta $ffff
        lda #<nmi
        sta $fffa
        lda #>nmi
        sta $fffb
        lda #0
        sta $0400
        sta $0401
        sta $0402
        sta $0428
        sta $0450
        lda #100                ; raster line 100, bit 8 clear
        sta $d012
        lda $d011
        and #$7f
        sta $d011
        lda #$01
        sta $d01a               ; raster interrupt on
        sta $d019
        lda #<3000
        sta $dd04
        lda #>3000
        sta $dd05
        lda #$81
        sta $dd0d               ; timer A interrupt on
        lda #$11
        sta $dd0e               ; start, continuous, force load
        cli
main:   inc $0400
        bne main
        inc $0401
        bne main
        inc $0402
        jmp main

irq:    pha
        lda $0400
        sta $d020
        inc $0428
        lda #$01
        sta $d019
        pla
        rti

nmi:    pha
        inc $0450
        nop
        nop
        lda $dd0d
        pla
        rti
