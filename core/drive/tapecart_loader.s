; The tapecart's boot loader. The KERNAL's tape LOAD puts it into the cassette
; buffer with the tape header, and the two bytes of the tape's data block turn
; BASIC's idle-loop vector ($0302) to it. It asks the module for a fast load,
; receives the program two bits at a time and starts it.
;
; Fast load: the module sends the call address, the end address and the load
; address (low byte first), then the program. For each byte the write line
; goes high; from then on the module shows two bits on the sense line (bit 4)
; and the write line (bit 3) for 9 cycles each, in the order 5/4, 7/6, 1/0,
; 3/2, and waits for the write line to fall again, at least 38 cycles after
; it rose. The reads below are timed to the cycle, so interrupts are off and
; the screen is blanked: no badline may take cycles from the processor.

PORT    = $01
VARTAB  = $2D
ACC     = $A7           ; tape work area, free once the tape is read
CALL    = $AC           ; call, end and load address as received
END     = $AE
PTR     = $B0
D011    = $D011
RESTOR  = $E453         ; BASIC's vectors at $0300 back to their defaults
RUNC    = $A659         ; CLR and the text pointer to the program's start
NEWSTT  = $A7AE         ; the interpreter's statement loop

; Port values: bits 0-2 banking, 3 write line, 4 sense line, 5 motor (low = on).
MOTOR0  = $07           ; motor on, write and sense bits low
MOTOR1  = $1F           ; motor on, write and sense bits high
WLOW    = $24           ; all RAM, motor off, write line low
WHIGH   = $2C           ; all RAM, motor off, write line high
ROMS    = $37           ; the power-on value: ROMs and I/O in, motor off

        .code
start:  sei
        lda #$0B                ; display off, 25 rows
        sta D011
vbl:    bit D011                ; below raster line 256 a badline may come
        bpl vbl

; The module shifts the write/sense bits in at every motor start; $65CA asks
; for the fast load. The KERNAL's interrupt may have left the motor running
; (it does while the sense line reads low), so it is stopped first. The last
; bit is 0, so the write line ends low.
        lda #MOTOR0 | $20
        sta PORT
        ldx #16
sigbit: asl signal
        rol signal+1
        lda #MOTOR0
        bcc :+
        lda #MOTOR1
:       sta PORT
        ora #$20                ; motor off again, the bits unchanged
        sta PORT
        dex
        bne sigbit

        ldx #0
header: jsr getbyte
        sta CALL,x
        inx
        cpx #6
        bne header
data:   jsr getbyte
        ldy #0
        sta (PTR),y
        inc PTR
        bne :+
        inc PTR+1
:       lda PTR
        cmp END
        bne data
        lda PTR+1
        cmp END+1
        bne data

        lda #ROMS
        sta PORT
        lda #$1B                ; display on
        sta D011
        jsr RESTOR              ; the idle loop no longer comes here
        cli
        ldx CALL+1              ; a program called at $0801 is BASIC: RUN it
        cpx #$08
        bne call
        ldx CALL
        dex
        bne call
        lda END
        sta VARTAB
        lda END+1
        sta VARTAB+1
        jsr RUNC
        jmp NEWSTT
call:   jmp (CALL)

; One byte from the module into A; X is kept. Cycle numbers count from the
; write that raises the line.
getbyte:
        lda #WHIGH
        sta PORT                ; 0
        lda PORT                ; read at 3: bits 5/4
        and #$18
        asl
        sta ACC
        lda PORT                ; 13: bits 7/6
        and #$18
        asl
        ldy PORT                ; 20: bits 1/0
        asl
        asl
        ora ACC
        sta ACC
        lda PORT                ; 33: bits 3/2
        and #$18
        lsr
        ora ACC
        sta ACC
        tya
        and #$18
        lsr
        lsr
        lsr
        ora ACC
        ldy #WLOW
        sty PORT                ; 56: the byte is taken
        rts

signal: .byte $CA, $65          ; shifted out from bit 15: $65CA
