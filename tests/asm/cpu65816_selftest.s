; 65816 self-test: emulation and native mode, every addressing mode, decimal
; arithmetic in both widths, long accesses that cross banks, block moves
; between banks, a call into another bank and software interrupts in both
; modes. Runs from reset at $0800 on plain 24-bit RAM and ends by writing
; RESULT: 1 when every check held, else the number of the first failed check.
        .p816

RESULT  = $0002
ptr     = $10           ; 16-bit pointer
lptr    = $14           ; 24-bit pointer
tmp     = $20
tmp2    = $22
count   = $24

; Failing checks leave through raw bytes so that the assembler's idea of
; the register widths does not change inside a macro.
.macro fail n
        .byte $E2, $30  ; sep #$30
        .byte $A9, n    ; lda #n
        sta f:RESULT
        jmp halt
.endmacro

.macro expect_eq n
        .local ok
        beq ok
        fail n
ok:
.endmacro

.macro expect_cs n
        .local ok
        bcs ok
        fail n
ok:
.endmacro

.macro expect_cc n
        .local ok
        bcc ok
        fail n
ok:
.endmacro

        .code
        .a8
        .i8
start:  sei
        cld
        ldx #$FF
        txs

; ---- Emulation mode ---------------------------------------------------

        ; 1: immediate, direct page and absolute
        lda #$5A
        sta tmp
        lda #0
        lda tmp
        cmp #$5A
        expect_eq 1
        lda a:tmp
        cmp #$5A
        expect_eq 2

        ; 3: d,X wraps inside an aligned direct page
        lda #$77
        sta $10
        ldx #$20
        lda $F0,x
        cmp #$77
        expect_eq 3

        ; 4-6: (d,X), (d),Y and (d)
        lda #<table
        sta ptr
        lda #>table
        sta ptr+1
        ldx #4
        lda (ptr-4,x)
        cmp #$11
        expect_eq 4
        ldy #2
        lda (ptr),y
        cmp #$33
        expect_eq 5
        lda (ptr)
        cmp #$11
        expect_eq 6

        ; 7: a,X and a,Y
        ldx #1
        lda table,x
        cmp #$22
        expect_eq 7
        ldy #3
        lda table,y
        cmp #$44
        expect_eq 8

        ; 9: d,S
        lda #$42
        pha
        lda #0
        lda 1,s
        cmp #$42
        expect_eq 9
        pla

        ; 10-12: decimal arithmetic
        sed
        clc
        lda #$19
        adc #$01
        cld
        cmp #$20
        expect_eq 10
        sed
        sec
        lda #$00
        sbc #$01
        cld
        expect_cc 11
        cmp #$99
        expect_eq 12

        ; 13: JSR and RTS
        lda #0
        sta tmp
        jsr bump
        jsr bump
        lda tmp
        cmp #2
        expect_eq 13

        ; 14: BRK through $FFFE; the signature byte is skipped
        lda #<brk_emulation
        sta $FFFE
        lda #>brk_emulation
        sta $FFFF
        lda #0
        sta tmp2
        brk $EE
        lda tmp2
        cmp #$AB
        expect_eq 14

; ---- Native mode ------------------------------------------------------

        clc
        xce
        rep #$30
        .a16
        .i16
        lda #$1FFF
        tcs
        tsc
        cmp #$1FFF
        expect_eq 20

        ; 21-23: decimal arithmetic in 16 bits
        sed
        clc
        lda #$1999
        adc #$0001
        cld
        cmp #$2000
        expect_eq 21
        sed
        sec
        lda #$0000
        sbc #$0001
        cld
        expect_cc 22
        cmp #$9999
        expect_eq 23

        ; 24-25: al, al,X, [d] and [d],Y in bank 2
        lda #$BEEF
        sta f:$020000
        ldx #$0002
        lda #$CAFE
        sta f:$020000,x
        lda #$0000
        sta lptr
        lda #$0002
        sta lptr+2
        lda [lptr]
        cmp #$BEEF
        expect_eq 24
        ldy #$0002
        lda [lptr],y
        cmp #$CAFE
        expect_eq 25

        ; 26: al,X carries into the next bank
        lda #$1234
        sta f:$030010
        ldx #$0020
        lda f:$02FFF0,x
        cmp #$1234
        expect_eq 26

        ; 27: a 16-bit datum at $02:FFFF continues at $03:0000
        sep #$20
        .a8
        lda #$34
        sta f:$02FFFF
        lda #$12
        sta f:$030000
        rep #$20
        .a16
        lda f:$02FFFF
        cmp #$1234
        expect_eq 27

        ; 28-32: absolute, indexed and indirect modes use the data bank
        pea $0202
        plb
        plb
        lda a:$0000
        cmp #$BEEF
        expect_eq 28
        ldx #$0002
        lda a:$0000,x
        cmp #$CAFE
        expect_eq 29
        lda #$0000
        sta ptr
        lda (ptr)
        cmp #$BEEF
        expect_eq 30
        ldy #$0002
        lda (ptr),y
        cmp #$CAFE
        expect_eq 31
        pea $0000
        lda (1,s),y
        cmp #$CAFE
        expect_eq 32
        pla
        phk
        plb

        ; 33-34: a moved direct page
        lda #$5678
        sta a:$0310
        lda #$0300
        tcd
        lda $10
        cmp #$5678
        expect_eq 33
        tdc
        cmp #$0300
        expect_eq 34
        lda #$0000
        tcd

        ; 35-38: 16-bit read-modify-write, TSB, TRB and BIT
        lda #$8001
        sta tmp
        asl tmp
        expect_cs 35
        lda tmp
        cmp #$0002
        expect_eq 36
        lda #$00F0
        tsb tmp
        lda #$0002
        trb tmp
        lda tmp
        cmp #$00F0
        expect_eq 37
        lda #$C000
        sta tmp
        bit tmp
        bvs :+
        fail 38
:       bmi :+
        fail 38
:

        ; 39-41: width mixes
        lda #$1234
        sep #$20
        .a8
        lda #$56
        xba
        cmp #$12
        expect_eq 39
        xba
        tax                     ; x is clear: all of C
        cpx #$1256
        expect_eq 40
        rep #$20
        .a16
        sep #$10
        .i8
        ldx #$80
        txa
        cmp #$0080
        expect_eq 41
        rep #$10
        .i16

        ; 42: JSL into bank 1 after copying the routine there with MVN
        lda #far_end - far_routine - 1
        ldx #far_routine
        ldy #$8000
        mvn #$00,#$01
        phk
        plb
        jsl $018000
        and #$00FF
        cmp #$0001
        expect_eq 42

        ; 43-46: MVN from bank 2 to 3, then MVP from bank 3 to 4
        ldx #$0000
        sep #$20
        .a8
fill:   txa
        eor #$A5
        sta f:$024000,x
        inx
        cpx #$0010
        bne fill
        rep #$20
        .a16
        lda #$000F
        ldx #$4000
        ldy #$5000
        mvn #$02,#$03
        cmp #$FFFF
        expect_eq 43
        cpx #$4010
        expect_eq 44
        phb
        sep #$20
        .a8
        pla
        cmp #$03
        expect_eq 45
        phk
        plb
        rep #$20
        .a16
        lda #$000F
        ldx #$500F
        ldy #$600F
        mvp #$03,#$04
        phk
        plb
        ldx #$0000
        sep #$20
        .a8
check:  txa
        eor #$A5
        cmp f:$046000,x
        expect_eq 46
        inx
        cpx #$0010
        bne check
        rep #$20
        .a16

        ; 47-48: COP and BRK through the native vectors
        lda #cop_native
        sta a:$FFE4
        lda #brk_native
        sta a:$FFE6
        stz tmp
        cop $01
        brk $02
        lda tmp
        cmp #$0101
        expect_eq 47
        tsc
        cmp #$1FFF
        expect_eq 48

        ; 49-52: PEA, PEI, PER, PHD/PLD
        pea $4321
        pla
        cmp #$4321
        expect_eq 49
        lda #$ABCD
        sta ptr
        pei (ptr)
        pla
        cmp #$ABCD
        expect_eq 50
        per here
here:   pla
        cmp #here
        expect_eq 51
        lda #$0420
        tcd
        phd
        lda #$0000
        tcd
        pld
        tdc
        cmp #$0420
        expect_eq 52
        lda #$0000
        tcd

        ; 53: BRL and BRA
        brl far_label
        fail 53
far_label:
        bra :+
        fail 53
:

        ; 54-55: back to emulation mode
        ldx #$1234
        sec
        xce
        .a8
        .i8
        cpx #$34
        expect_eq 54
        tsx
        rep #$20                ; no effect on m in emulation mode
        tsc                     ; 16 bits whatever m is
        xba
        cmp #$01
        expect_eq 55

        lda #1
        sta f:RESULT
halt:   bra halt

; ---- Subroutines and handlers -----------------------------------------

bump:   inc tmp
        rts

brk_emulation:
        lda #$AB
        sta tmp2
        rti

        .a16
cop_native:
        inc tmp
        rti

brk_native:
        lda tmp
        clc
        adc #$0100
        sta tmp
        rti

; Copied to $01:8000: answers its own program bank in A.
far_routine:
        phk
        sep #$20
        pla
        rep #$20
        rtl
far_end:

table:  .byte $11, $22, $33, $44
