; Two SuperCPU routines, called from BASIC with SYS in emulation mode.
;
; $1000: in native mode, a 16-bit decimal add (1234 + 4321) stored with a
; long store to $02:0000, moved with MVN to $03:1100, and back to $00:1100
; with a second MVN, where BASIC reads 85 and 85 ($5555).
;
; $1080: counts loop passes from raster line 100 to raster line 110 and
; leaves the 16-bit count at $1180/$1181.
        .p816
        .smart -
        .a8
        .i8

RESULT  = $1100
COUNT   = $1180
RASTER  = $D012

        .org $1000
arith:  php
        sei
        phb
        clc
        xce                     ; native
        rep #$30
        .a16
        .i16
        sed
        lda #$1234
        clc
        adc #$4321
        cld
        sta f:$020000
        ldx #$0000
        ldy #RESULT
        lda #$0001              ; two bytes
        mvn #$02, #$03          ; source bank, then destination bank
        ldx #RESULT
        ldy #RESULT
        lda #$0001
        mvn #$03, #$00
        sep #$30
        .a8
        .i8
        sec
        xce                     ; emulation
        plb
        plp
        rts

        .res $1080 - *, $EA
count:  php
        sei
        ldx #0
        ldy #0
wait:   lda RASTER
        cmp #100
        bne wait
loop:   inx
        bne same
        iny
same:   lda RASTER
        cmp #110
        bne loop
        stx COUNT
        sty COUNT + 1
        plp
        rts
