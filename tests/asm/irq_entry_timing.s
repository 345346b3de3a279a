; The KERNAL's interrupt entry and exits timed with CIA 2's timer A, which
; counts down once a cycle. CIA 1's timer A interrupts a run of NOPs once;
; the handler notes A and X as it finds them and the stack pointer, reads
; the timer first thing, and (reached through the KERNAL's entry) points the
; return address at `landing`, reads the timer again and leaves through the
; exit the test patched into `exit`; `landing` reads the timer a third time.
; The test runs it with the KERNAL banked in (through $FF48 and $0314) and
; out (straight through the RAM vector at $FFFE) and compares.
;   $C3F0     the value for $01: $37 (KERNAL in) or $35 (out)
;   $C300-5   results: A, X and the stack pointer at the handler, then the
;             timer's low byte at the handler, before the exit, at landing

port    = $C3F0
seen_a  = $C300
seen_x  = $C301
seen_sp = $C302
at_entry = $C303
at_exit = $C304
at_back = $C305

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
start:  sei
        ldx #$F0
        txs
        lda port
        sta $01
        lda #<handler
        sta $0314
        sta $FFFE
        lda #>handler
        sta $0315
        sta $FFFF
        lda #$7F                ; every CIA interrupt off
        sta $DC0D
        sta $DD0D
        lda $DC0D
        lda $DD0D
        lda #$FF                ; CIA 2 timer A: free running
        sta $DD04
        sta $DD05
        lda #$11
        sta $DD0E
        lda #40                 ; CIA 1 timer A: one interrupt, 40 cycles on
        sta $DC04
        lda #0
        sta $DC05
        lda #$81
        sta $DC0D
        lda #$19
        sta $DC0E
        lda #$55
        ldx #$66
        cli
        .repeat 60
        nop
        .endrepeat
        jmp *

handler: sta seen_a
        stx seen_x
        lda $DD04
        sta at_entry
        tsx
        stx seen_sp
        lda port
        cmp #$37
        bne *                   ; straight through the RAM vector: done
        lda $DC0D
        lda #<landing
        sta $0105,x
        lda #>landing
        sta $0106,x
        lda $DD04
        sta at_exit
exit:   jmp $EA81

landing: lda $DD04
        sta at_back
        jmp *
