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
;          GOT and the line
;   49174  its own interrupt routine flashes the border and goes on into the
;          KERNAL's; the main code reads joystick port 2 for ever

SCNKEY  = $FF9F
CHRIN   = $FFCF
CHROUT  = $FFD2
GETIN   = $FFE4
CINV    = $0314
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

own_irq_poll:
        sei
        lda CINV
        sta saved
        lda CINV+1
        sta saved+1
        lda #<acknowledge
        sta CINV
        lda #>acknowledge
        sta CINV+1
        cli
        space_down
        print_text "S"
        sei
        lda saved
        sta CINV
        lda saved+1
        sta CINV+1
        cli
        rts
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
        lda #0
        sta $C6
        sta length
:       jsr CHRIN               ; which may change X and Y
        ldy length
        sta line,y
        inc length
        cmp #13
        bne :-
        print_text "GOT "
        ldy #0
:       lda line,y
        jsr CHROUT
        iny
        cmp #13
        bne :-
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

saved:  .word 0
frames: .byte 0
length: .byte 0
line:   .res 90
