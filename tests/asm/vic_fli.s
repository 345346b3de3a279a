; An FLI picture: bitmap at $6000 of bank 1, and from raster line $34 on a
; screen of its own for each line (screen n at $4000 + $400 n, n = the line's
; distance from $33, modulo 8), taken by a loop that writes $D018 and then
; makes the line bad with a $D011 write. Once a bad line's stall has put the
; loop in step (23 cycles of the processor a line, 63 less the 40 the chip
; takes), each $D011 write lands in cycle 14. Line $33 is the ordinary bad
; line that starts the picture, with screen 0.
;   $C000  $D016 for the picture: $08 hires or $18 multicolour (test sets it)
;   $C001  counts finished setups and passes of the loop
; The test fills the bitmap, the screens and the colour RAM, waits for the
; setup, then starts `fli` ($080F) in cycle 12 of line $33 with X = $FF: its
; INX waits out that bad line, so the loop's first $D011 write is in cycle 14
; of line $34.
LINES   = 198                   ; lines $34-$F9: with $33, 199 lines
mode    = $c000
passes  = $c001
d018s   = $0c00                 ; per line $34 + X
d011s   = $0d00

        .include "quiet_machine.inc"

        .code
        jmp start

loop:   lda d018s,x
        sta $d018
        lda d011s,x
        sta $d011
fli:    inx
        cpx #LINES
        bne loop
        jmp first

        ; A branch that crosses a page takes a cycle more.
        .assert >loop = >*, error, "FLI loop crosses a page"
        .assert fli = $080f, error, "the test starts the loop at $080F"

start:  quiet_machine
        lda #$03                ; bank 1 (the bank lines are inverted)
        sta $dd02
        lda #$02
        sta $dd00
        lda #$00
        sta $d015
        sta $d020
        sta $d021
        lda mode
        sta $d016
        ldx #0
table:  txa                     ; screen (X + 1) & 7, bitmap at $2000
        clc
        adc #1
        and #7
        asl a
        asl a
        asl a
        asl a
        ora #$08
        sta d018s,x
        txa                     ; bitmap, display on, YSCROLL = line & 7
        clc
        adc #$34
        and #7
        ora #$38
        sta d011s,x
        inx
        cpx #LINES
        bne table
first:  lda #$08                ; screen 0 and YSCROLL 3 for line $33
        sta $d018
        lda #$3b
        sta $d011
        inc passes
wait:   jmp wait
