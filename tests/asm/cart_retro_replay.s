; Retro Replay start-up as its firmware does it: in Ultimax mode ROMH at
; $E000 shows the same 8 KB bank as ROML, so the code runs on up there, turns
; the cartridge RAM on in place of ROML, copies its bank-switching routine
; from $FE00 into that RAM (in RAM banks 0 and 1, the ROM's two banks holding
; the same code) and jumps to it. The routine reads each bank's marker at
; $FFF0 and, in 16K mode, at $BFF0: results in $02-$04, $2A in $05 when done.
CONTROL = $DE00
ULTIMAX = $03
MODE16K = $01
RAM     = $20
BANK1   = $08
ROMH    = $6000                 ; from a ROML address to the same byte at $E000

        .org $8000
        .word cold, cold
        .byte $C3, $C2, $CD, $38, $30
cold:   sei
        lda #ULTIMAX
        sta CONTROL
        jmp high + ROMH
high:   lda #ULTIMAX | RAM      ; ROML is the cartridge RAM from here on
        sta CONTROL
        jsr copy + ROMH
        lda #ULTIMAX | RAM | BANK1
        sta CONTROL             ; bank 1's ROMH holds this same code
        jsr copy + ROMH
        lda #ULTIMAX | RAM
        sta CONTROL
        jmp switch
copy:   ldx #0
@loop:  lda switch + ROMH,x
        sta switch,x
        inx
        bne @loop
        rts

        .res $9E00 - *, $FF
; Runs from the cartridge RAM, where switching the ROM's bank leaves it be.
switch: lda $FFF0
        sta $02
        lda #ULTIMAX | RAM | BANK1
        sta CONTROL             ; goes on in RAM bank 1's copy
        lda $FFF0
        sta $03
        lda #MODE16K | RAM      ; bank 0, ROMH at $A000
        sta CONTROL
        lda $BFF0
        sta $04
        lda #$2A
        sta $05
stay:   jmp stay

        .res $9FF0 - *, $FF
marker: .byte $B0               ; the test gives bank 1 its own
        .res $A000 - *, $FF
