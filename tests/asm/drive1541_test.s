; A 1541 drive ROM for the true-drive tests: the DOS's set-up of both VIAs,
; a READ job through the job queue, raw GCR bytes read off the spinning disk
; with the BYTE READY (V flag) loop, a GCR write, and a minimal serial
; responder that hands what it read to the machine over CLK and DATA.
;
; Entry points at fixed addresses, for tests that start one routine:
;   $C000  everything, then the hand-over (also the reset entry)
;   $C003  READ 18/1 through job 0; the result code goes to $10
;   $C006  eight GCR bytes of a sector header into $20-$27
;   $C009  a write after a SYNC: job 0's sector (RAM $80/$81) is stored
;   $C00C  the motor on and every byte off the disk read, for ever
; Every routine but the first and the last ends in the loop at `done`.

VIA1_PRB  = $1800
VIA1_DDRB = $1802
VIA1_IER  = $180E
VIA2_PRB  = $1C00
VIA2_PRA  = $1C01
VIA2_DDRB = $1C02
VIA2_DDRA = $1C03
VIA2_PCR  = $1C0C

JOB0      = $00                 ; job code of buffer 0 ($0300)
JOB0_TS   = $06                 ; its track and sector
DOS_JOB   = $3F                 ; the DOS's current job, track and sector
DOS_TRACK = $80
DOS_SECT  = $81
RESULT    = $10
GCR       = $20                 ; eight raw header bytes
OUTBUF    = $30                 ; job result, 8 sector bytes, 8 GCR bytes
OUTLEN    = 17
CLKSEEN   = $50
SHIFT     = $51

HEADER    = $52                 ; first GCR byte of a header block ($08)

        .segment "CODE"
entry:  jmp main
        jmp job_entry
        jmp gcr_entry
        jmp write_entry
        jmp spin_entry

main:   jsr setup
        jsr read_job
        sta OUTBUF
        ldx #7
@job:   lda $0300,x
        sta OUTBUF+1,x
        dex
        bpl @job
        jsr read_gcr
        ldx #7
@gcr:   lda GCR,x
        sta OUTBUF+9,x
        dex
        bpl @gcr
        jmp send

job_entry:
        jsr setup
        jsr read_job
        sta RESULT
        jmp done

gcr_entry:
        jsr setup
        jsr read_gcr
        jmp done

write_entry:
        jsr setup
        jsr write_gcr
done:   jmp done

; The DOS's read loop without end: a byte at every BYTE READY.
spin_entry:
        jsr setup
        clv
@byte:  bvc @byte
        clv
        lda VIA2_PRA
        jmp @byte

; VIA 1: DATA out, CLK out and ATNA as outputs, all low (lines released,
; ATNA low so a released ATN does not pull DATA); the ATN interrupt enabled,
; as a running DOS has it. VIA 2: stepper, motor, LED and zone outputs with
; the motor and LED on in zone 2 (track 18); port A reads the head; CA2 high
; lets BYTE READY through.
setup:  sei
        cld
        lda #$00
        sta VIA1_PRB
        lda #$1A
        sta VIA1_DDRB
        lda #$82
        sta VIA1_IER
        lda #$4C
        sta VIA2_PRB
        lda #$6F
        sta VIA2_DDRB
        lda #$00
        sta VIA2_DDRA
        lda #$EE
        sta VIA2_PCR
        rts

; READ track 18 sector 1 into buffer 0; the first poll of the job code
; already answers, the loop is the DOS's.
read_job:
        lda #18
        sta JOB0_TS
        lda #1
        sta JOB0_TS+1
        lda #$80
        sta JOB0
@wait:  lda JOB0
        bmi @wait
        rts

; Waits for a SYNC, reads the byte after it, and takes the block when it is
; a header: eight bytes, the first included. A data block waits for the next.
read_gcr:
@sync:  bit VIA2_PRB
        bmi @sync
        clv
@first: bvc @first
        clv
        lda VIA2_PRA
        cmp #HEADER
        bne @sync
        sta GCR
        ldy #1
@byte:  bvc @byte
        clv
        lda VIA2_PRA
        sta GCR,y
        iny
        cpy #8
        bne @byte
        rts

; The DOS's variables name job 0's sector 18/3; after a SYNC the head writes
; 64 bytes of $55 and returns to reading, which stores the job's buffer.
write_gcr:
        lda #0
        sta DOS_JOB
        lda #18
        sta DOS_TRACK
        lda #3
        sta DOS_SECT
@sync:  bit VIA2_PRB
        bmi @sync
        lda #$55
        sta VIA2_PRA
        lda #$FF
        sta VIA2_DDRA
        ldy #64
        clv
@byte:  bvc @byte
        clv
        dey
        bne @byte
        lda #$00
        sta VIA2_DDRA
        rts

; The hand-over: DATA pulled says ready. The machine clocks: every change of
; CLK asks for the next bit, most significant first, which goes on DATA
; (pulled for a 1). One more change after the last bit releases DATA.
send:   lda #$02
        sta VIA1_PRB
        lda VIA1_PRB
        and #$04
        sta CLKSEEN
        ldx #0
@byte:  lda OUTBUF,x
        sta SHIFT
        ldy #8
@bit:   lda VIA1_PRB
        and #$04
        cmp CLKSEEN
        beq @bit
        sta CLKSEEN
        lda #$00
        asl SHIFT
        bcc @put
        lda #$02
@put:   sta VIA1_PRB
        dey
        bne @bit
        inx
        cpx #OUTLEN
        bne @byte
@last:  lda VIA1_PRB
        and #$04
        cmp CLKSEEN
        beq @last
        lda #$00
        sta VIA1_PRB
        jmp done

nmi:
irq:    rti

        .segment "VECTORS"
        .word nmi, entry, irq
