; The KERNAL of a synthetic Direct-to-TV flash: it sets the screen up and
; puts on it what only the Direct-to-TV can make.
;   row 0  "DMA FROM FLASH"   copied by the DMA unit from this image in flash
;   row 1  "ALIAS XY"         X and Y written through SAC and SIR aliasing
;   row 2  "SEGMENT M"        M stored through a segment mapped to DTV RAM
;                             ($120000) and fetched back by DMA
;   row 3  "BRA OK"           printed after a BRA over a JAM byte
;   row 5  a copy of row 0 made by the blitter
; The top border shows DTV colour 7 through $D03C, $D207 and $D020.

.repeat 26, i
        .charmap $41 + i, $01 + i       ; letters as screen codes
.endrepeat

SCREEN  = $0400
ROW1    = SCREEN + 40
ROW2    = SCREEN + 80
ROW3    = SCREEN + 120
ROW5    = SCREEN + 200
DMA     = $D300
BLIT    = $D320

.macro SAC value
        .byte $32, value
.endmacro
.macro SIR value
        .byte $42, value
.endmacro
.macro BRA_SKIP1
        .byte $12, $01                  ; BRA over the next byte
.endmacro

; Copies len bytes from str to the screen at addr.
.macro PRINT addr, str, len
        .local loop
        ldx #0
loop:   lda str,x
        sta addr,x
        inx
        cpx #len
        bne loop
.endmacro

; Sets the 32 DMA registers' first six (source, destination) and the length,
; then starts the transfer upwards.
.macro DMA_COPY src_lo, src_hi, src_bank, dst_lo, dst_hi, dst_bank, len
        lda #src_lo
        sta DMA + 0
        lda #src_hi
        sta DMA + 1
        lda #src_bank
        sta DMA + 2
        lda #dst_lo
        sta DMA + 3
        lda #dst_hi
        sta DMA + 4
        lda #dst_bank
        sta DMA + 5
        lda #len
        sta DMA + 10
        lda #0
        sta DMA + 11
        lda #$0D                        ; start, source and destination upwards
        sta DMA + 31
.endmacro

        .code
reset:  sei
        cld
        ldx #$FF
        txs
        lda #$1B
        sta $D011
        lda #$08
        sta $D016
        lda #$14                        ; screen at $0400
        sta $D018
        lda #$06
        sta $D021
        ldx #0
        lda #$20
clear:  sta SCREEN,x
        sta SCREEN + $100,x
        sta SCREEN + $200,x
        sta SCREEN + $2E8,x
        inx
        bne clear

        lda #$01                        ; the extensions on
        sta $D03F

        ; Row 0: flash to screen. The image sits at flash $E000, so a label
        ; is its own flash address (bank 0, flash).
        DMA_COPY <dma_text, >dma_text, $00, <SCREEN, >SCREEN, $40, 14

        ; Row 1: A writes R1 (X's register) and Y reads R0 (A's).
        PRINT ROW1, alias_text, 6
        ldx #$20
        SAC $10
        lda #'X'
        SAC $00
        stx ROW1 + 6
        lda #'Y'
        SIR $01
        sty ROW1 + 7
        SIR $21

        ; Row 2: segment 1 onto bank $48 (DTV RAM $120000) for one store.
        PRINT ROW2, segment_text, 8
        SAC $D0
        lda #$48
        SAC $00
        lda #'M'
        sta $4000
        SAC $D0
        lda #$01
        SAC $00
        DMA_COPY $00, $00, $52, <(ROW2 + 8), >(ROW2 + 8), $40, 1

        ; Row 3: the JAM byte is never fetched.
        BRA_SKIP1
        .byte $02
        PRINT ROW3, bra_text, 6

        ; Row 5: the blitter copies row 0, source B off, n OR 0.
        lda #<SCREEN
        sta BLIT + 0
        lda #>SCREEN
        sta BLIT + 1
        lda #0
        sta BLIT + 2
        lda #<ROW5
        sta BLIT + 16
        lda #>ROW5
        sta BLIT + 17
        lda #0
        sta BLIT + 18
        lda #14
        sta BLIT + 24
        lda #0
        sta BLIT + 25
        lda #$01
        sta BLIT + 27                   ; source B off
        lda #$18
        sta BLIT + 30                   ; operation 3, no shift
        lda #$0F                        ; start, all addresses upwards
        sta BLIT + 26

        ; The border in DTV colour 7, grey 119.
        lda #$04
        sta $D03C
        lda #$07
        sta $D207
        sta $D020

stay:   jmp stay

nmi:
irq:    rti

dma_text:       .byte "DMA FROM FLASH"
alias_text:     .byte "ALIAS "
segment_text:   .byte "SEGMENT "
bra_text:       .byte "BRA OK"

        .segment "VECTORS"
        .word nmi, reset, irq
