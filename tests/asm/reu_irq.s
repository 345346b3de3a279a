; Starts a 16-byte stash with the REU's end-of-block interrupt on; the
; handler reads the status register (which releases the line) and counts.
; The last two bytes hold the count and the status the handler saw.
        .code
start:  sei
        lda #$35
        sta $01                 ; KERNAL out, I/O in: the vector is RAM
        lda #<handler
        sta $FFFE
        lda #>handler
        sta $FFFF
        lda #$7F
        sta $DC0D               ; no CIA 1 interrupts
        lda $DC0D
        lda #0
        sta $D01A               ; no VIC-II interrupts
        sta count
        lda #$C0
        sta $DF09               ; interrupt on end of block
        lda #16
        sta $DF07
        lda #0
        sta $DF08
        cli
        lda #$90
        sta $DF01               ; stash now
wait:   lda count
        beq wait
done:   jmp done
handler:
        pha
        lda $DF00
        sta status
        inc count
        pla
        rti
count:  .byte 0
status: .byte 0
