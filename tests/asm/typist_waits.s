; Programs that wait for a key in the ways programs do, for the runner's
; typist. Started as a file it only returns to READY; each is then started
; with a typed SYS to its entry:
;   49153  loops on location 197 until a key is down, prints KEY
;   49156  SEI, polls the matrix's column 7 until SPACE is down, prints S
;   49159  its own interrupt routine acknowledges CIA 1 and leaves through
;          $EA81 without a scan; polls column 7 for SPACE, prints S
;   49162  its own interrupt routine echoes what GETIN returns, then goes on
;          into the KERNAL's; the main code loops for ever
;   49165  SEI, then SCNKEY and GETIN in a loop, echoing up to a Q
;   49168  reads the whole matrix once a frame, takes a key with GETIN every
;          16th frame and echoes it, up to a full stop
;   49171  prints a line a frame for 60 frames, scrolling the screen, then
;          empties the keyboard buffer, reads a line with CHRIN and prints
;          GOT and the line on a row of its own
;   49174  its own interrupt routine flashes the border and goes on into the
;          KERNAL's; the main code reads joystick port 2 for ever
; These print BUSY, wait two seconds reading only the jiffy clock, empty the
; keyboard buffer, read a line with CHRIN and print GOT and the line:
;   49177  meanwhile its own interrupt routine acknowledges CIA 1, lets later
;          interrupts in with CLI and goes on into the KERNAL's
;   49180  meanwhile the ROMs run from copies in the RAM beneath them (the
;          line is read from the ROMs themselves)
;   49183  waits with A and X holding the return address of a JSR GETIN
;   49186  waits with X and Y holding it
; and these, after a delay of location 251 times about an eleventh of a frame,
; echo what SCNKEY and GETIN called in a loop return, up to a Q, each SCNKEY
; with interrupts masked (GETIN lets them in again), so that no interrupt's
; scan moves CIA 1's column select between its select and its read:
;   49189  the system interrupt's scan going on between the calls
;   49192  interrupts kept masked but for GETIN's own
; These wait in the main code, reading nothing of the keyboard, until their
; own interrupt routine is through, then return:
;   49195  once, the routine acknowledges CIA 1, points the interrupt vector
;          back at the KERNAL's, lets later interrupts in with CLI, reads two
;          lines with CHRIN, printing GOT and each, and leaves through $EA81
;   49198  the same, waiting a second before its reads
;   49201  the same, its CHRIN reached through its own JMP $FFCF
;   49204  the same, through JMP ($0324)
;   49207  the routine echoes what GETIN, reached through its own JMP $FFE4,
;          returns, then goes on into the KERNAL's; a Q ends it
;   49210  the same, GETIN reached through JMP ($032A)
;   49213  the routine acknowledges CIA 1, calls SCNKEY through its own
;          JMP $FF9F and leaves through $EA81; after 150 of them the main
;          code prints GOT and what GETIN finds in the buffer
;   49216  the same, its SCNKEY called with JSR $FF9F
; and these print BUSY, wait and read a line as 49177 does, meanwhile their
; own interrupt routine calls UDTIM, then goes on into the KERNAL's:
;   49219  with JSR $FFEA
;   49222  through its own JMP $FFEA

SCNKEY  = $FF9F
CHRIN   = $FFCF
CHROUT  = $FFD2
GETIN   = $FFE4
UDTIM   = $FFEA
CINV    = $0314
ICHRIN  = $0324                 ; CHRIN's vector
IGETIN  = $032A                 ; GETIN's vector
IRQEXIT = $EA81                 ; pulls the registers the entry pushed, RTI
IRQWORK = $EA31                 ; the KERNAL's own interrupt work

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
        rts
        jmp wait_197
        jmp sei_poll
        jmp own_irq_poll
        jmp irq_getin
        jmp scnkey_loop
        jmp slow_reader
        jmp scroll_then_line
        jmp joystick_reader
        jmp cli_then_scan
        jmp roms_in_ram
        jmp return_in_ax
        jmp return_in_xy
        jmp delayed_scnkey_loop
        jmp delayed_masked_scnkey_loop
        jmp two_lines
        jmp two_lines_after_wait
        jmp two_lines_own_jmp
        jmp two_lines_vector
        jmp echo_own_jmp
        jmp echo_vector
        jmp scan_own_jmp
        jmp scan_jsr
        jmp udtim_jsr
        jmp udtim_own_jmp

.macro print_text text
        .local loop, done, chars
        ldx #0
loop:   lda chars,x
        beq done
        jsr CHROUT
        inx
        bne loop
chars:  .byte text, 0
done:
.endmacro

.macro next_frame
        .local top, past
top:    lda $D012
        cmp #$F0
        bne top
past:   lda $D012
        cmp #$F0
        beq past
.endmacro

.macro space_down
        .local poll
        lda #$7F                ; column 7 alone: SPACE is row 4
        sta $DC00
poll:   lda $DC01
        and #$10
        bne poll
.endmacro

wait_197:
        lda $C5
        cmp #$40
        bne wait_197            ; the key of the SYS line still down
down:   lda $C5
        cmp #$40
        beq down
        print_text "KEY"
        lda #13
        jmp CHROUT

sei_poll:
        sei
        space_down
        print_text "S"
        cli
        rts

; Points the interrupt vector at `routine`, keeping the KERNAL's in saved.
.macro own_interrupt routine
        sei
        lda CINV
        sta saved
        lda CINV+1
        sta saved+1
        lda #<routine
        sta CINV
        lda #>routine
        sta CINV+1
        cli
.endmacro

own_irq_poll:
        own_interrupt acknowledge
        space_down
        print_text "S"
        jmp restore_cinv
acknowledge:
        lda $DC0D
        jmp IRQEXIT

irq_getin:
        sei
        lda #<echo_in_irq
        sta CINV
        lda #>echo_in_irq
        sta CINV+1
        cli
forever:
        jmp forever
echo_in_irq:
        jsr GETIN
        beq :+
        jsr CHROUT
:       jmp IRQWORK

scnkey_loop:
        sei
scan:   jsr SCNKEY
        jsr GETIN
        beq scan
        cmp #'Q'
        beq quit
        jsr CHROUT
        jmp scan
quit:   cli
        rts

slow_reader:
        next_frame
        lda #0                  ; every column
        sta $DC00
        lda $DC01
        inc frames
        lda frames
        and #15
        bne slow_reader
        jsr GETIN
        beq slow_reader
        pha
        jsr CHROUT
        pla
        cmp #'.'
        bne slow_reader
        rts

scroll_then_line:
        lda #60
        sta frames
:       next_frame
        print_text "LINE"
        lda #13
        jsr CHROUT
        dec frames
        bne :-
        jmp clear_then_line

clear_then_line:
        lda #0
        sta $C6
        sta length
chrin_call:
:       jsr CHRIN               ; which may change X and Y
        ldy length
        sta line,y
        inc length
        cmp #13
        bne :-
        lda #13                 ; CHRIN leaves the cursor behind the line
        jsr CHROUT
        print_text "GOT "
        ldy #0
:       lda line,y
        jsr CHROUT
        iny
        cmp #13
        bne :-
        rts

JIFFY   = $A2
TWO_SECONDS = 120

.macro busy
        print_text "BUSY"
        lda #13
        jsr CHROUT
        lda JIFFY
        clc
        adc #TWO_SECONDS
        sta until
.endmacro

cli_then_scan:
        own_interrupt let_in
busy_then_line:
        busy
:       lda JIFFY
        cmp until
        bne :-
        jsr clear_then_line
        jmp restore_cinv
let_in: lda $DC0D
        cli
        jmp IRQWORK

roms_in_ram:
        ldy #0
        ldx #$A0
copy:   stx from+2
        stx to+2
from:   lda $A000,y             ; the ROM's byte, written to the RAM beneath
to:     sta $A000,y
        iny
        bne from
        inx
        cpx #$C0
        bne :+
        ldx #$E0
:       cpx #0
        bne copy
        busy
        sei
        lda #$35                ; BASIC and KERNAL RAM, I/O in
        sta $01
        cli
:       lda JIFFY
        cmp until
        bne :-
        sei
        lda #$37
        sta $01
        cli
        jmp clear_then_line

decoy:  jsr GETIN               ; never run: only its return address is used
decoy_return = decoy + 2

return_in_ax:
        busy
        lda #>decoy_return
        ldx #<decoy_return
:       ldy JIFFY
        cpy until
        bne :-
        jmp clear_then_line

return_in_xy:
        busy
        ldx #>decoy_return
        ldy #<decoy_return
:       lda JIFFY
        cmp until
        bne :-
        jmp clear_then_line

restore_cinv:
        sei
        lda saved
        sta CINV
        lda saved+1
        sta CINV+1
        cli
        rts

; About 1,800 cycles a count: an eleventh of a PAL frame.
delay_251:
        ldx $FB
        beq done_delay
outer:  ldy #0
inner:  nop
        dey
        bne inner
        dex
        bne outer
done_delay:
        rts

delayed_scnkey_loop:
        lda #0
        beq scan_itself
delayed_masked_scnkey_loop:
        lda #1
scan_itself:
        sta masked
        beq :+
        sei
:       jsr delay_251
scan_once:
        sei
        jsr SCNKEY
        lda masked
        bne :+
        cli
:       jsr GETIN
        beq scan_once
        cmp #'Q'
        beq :+
        jsr CHROUT
        jmp scan_once
:       cli
        rts

joystick_reader:
        sei
        lda #<flash
        sta CINV
        lda #>flash
        sta CINV+1
        lda #0                  ; port A all inputs: the joystick alone
        sta $DC02
        cli
:       lda $DC00
        jmp :-
flash:  inc $D020
        jmp IRQWORK

; The program's own ways into the KERNAL's routines.
own_chrin:      jmp CHRIN
vector_chrin:   jmp (ICHRIN)
own_getin:      jmp GETIN
vector_getin:   jmp (IGETIN)
own_scnkey:     jmp SCNKEY
own_udtim:      jmp UDTIM

; Points the JSR at `call` to `routine`.
.macro call_through call, routine
        lda #<routine
        sta call+1
        lda #>routine
        sta call+2
.endmacro

; Waits until the interrupt routine has set `finished`, reading nothing of
; the keyboard.
.macro until_finished
        .local wait
wait:   lda finished
        beq wait
.endmacro

two_lines:
        lda #0
        beq two_lines_in_irq
two_lines_after_wait:
        lda #1
        bne two_lines_in_irq
two_lines_own_jmp:
        call_through chrin_call, own_chrin
        lda #0
        beq two_lines_in_irq
two_lines_vector:
        call_through chrin_call, vector_chrin
        lda #0
two_lines_in_irq:
        sta wait_first
        own_interrupt read_two_lines
        until_finished
        rts
read_two_lines:
        lda $DC0D
        lda saved
        sta CINV
        lda saved+1
        sta CINV+1
        cli
        lda wait_first
        beq :++
        lda JIFFY
        clc
        adc #60
:       cmp JIFFY
        bne :-
:       jsr clear_then_line
        jsr clear_then_line
        inc finished
        jmp IRQEXIT

echo_own_jmp:
        call_through getin_call, own_getin
        jmp echo_in_irq_until_q
echo_vector:
        call_through getin_call, vector_getin
echo_in_irq_until_q:
        own_interrupt echo_until_q
        until_finished
        jmp restore_cinv
echo_until_q:
getin_call:
        jsr GETIN
        beq :++
        cmp #'Q'
        bne :+
        inc finished
        bne :++
:       jsr CHROUT
:       jmp IRQWORK

scan_own_jmp:
        call_through scnkey_call, own_scnkey
scan_jsr:
        lda #0
        sta frames
        own_interrupt scan_in_irq
:       lda frames
        cmp #150
        bcc :-
        jsr restore_cinv
        print_text "GOT "
:       jsr GETIN
        beq :+
        jsr CHROUT
        jmp :-
:       lda #13
        jmp CHROUT
scan_in_irq:
        lda $DC0D
scnkey_call:
        jsr SCNKEY
        inc frames
        jmp IRQEXIT

udtim_own_jmp:
        call_through udtim_call, own_udtim
udtim_jsr:
        own_interrupt udtim_then_scan
        jmp busy_then_line
udtim_then_scan:
udtim_call:
        jsr UDTIM
        jmp IRQWORK

saved:  .word 0
until:  .byte 0
wait_first: .byte 0
finished: .byte 0
masked: .byte 0
frames: .byte 0
length: .byte 0
line:   .res 90
