; Where a CIA 1 timer A interrupt lands around a branch. The test writes the
; timer latch and picks one of three blocks; the block starts the one-shot
; timer, runs into its branch and on through INX, and the handler keeps the
; address the interrupt entry pushed. Sweeping the latch moves the interrupt
; one cycle at a time across the branch.
;   $0803       table: the three blocks, then their branch targets (words)
;   $C000       timer A latch (low byte)
;   $C002/$C003 the block to run
;   $C004/$C005 result: the pushed address
;   $C006       set once the interrupt came
latch   = $c000
block   = $c002
landing = $c004
done    = $c006

        .include "quiet_machine.inc"

        .code
start:  jmp begin
        .word same, cross, untaken
        .word same_t, cross_t, untaken_t

begin:  quiet_machine
        ldx #$ff
        txs
        lda #<irq
        sta $fffe
        lda #>irq
        sta $ffff
        lda latch
        sta $dc04
        lda #0
        sta $dc05
        lda #$81            ; timer A interrupt on
        sta $dc0d
        jmp (block)

        .macro run_in
        lda #$19            ; force load, one-shot, start
        sta $dc0e
        cli
        nop
        nop
        nop
        nop
        lda #1              ; Z clear
        .endmacro

        .macro run_out
        .repeat 24
        inx
        .endrepeat
        jmp *
        .endmacro

same:   run_in
same_b: bne same_t
same_t: run_out
        .assert >same_b = >same_t, error, "same-page branch crosses a page"

untaken:
        run_in
        beq untaken_t + 10
untaken_t:
        run_out

cross:  run_in
        jmp cross_b
        .res ($1fc - (* - start)) & $ff, $ea    ; start is page-aligned
cross_b: bne cross_t
        .byte $ea, $ea
cross_t: run_out
        .assert >(cross_b + 2) <> >cross_t, error, "page-crossing branch stays in its page"

irq:    tsx
        lda $0102,x         ; above the status byte: the pushed PC
        sta landing
        lda $0103,x
        sta landing+1
        lda $dc0d
        inc done
        jmp *
