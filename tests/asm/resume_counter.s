; A program whose picture shows the exact cycle it runs in, for checking that
; a saved state resumes as the unbroken run goes on (resume_counter.inc).
; Loaded at $0800 and started there, with the KERNAL banked out.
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
        .include "resume_counter.inc"
