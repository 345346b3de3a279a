; A tune for the SID player's tests, at $1000. Entry points:
;   $1000 init: keeps A, X and $02A6, sounds voice 1 of SID 1
;   $1003 play: counts its calls
;   $1006 an init that never returns
;   $1009 init, and voice 1 of a second SID at $D420 too
; Voice 1 plays a triangle held at full sustain, so its pitch is the
; frequency register's: FREQ x clock / 2^24.
SID1 = $D400
FREQ = $1CD6
; What the tests read back.
song_seen = $1080
x_seen    = $1081
pal_seen  = $1082
plays     = $1083           ; 16-bit count of play calls

        .code
        jmp init
        jmp play
hang:   jmp hang
        jmp init_two_sids

init:   sta song_seen
        stx x_seen
        lda $02A6
        sta pal_seen
        lda #0
        sta plays
        sta plays+1
        ldx #0
        jmp start_voice

init_two_sids:
        jsr init
        ldx #$20
        jmp start_voice

; Voice 1 of the SID at SID1 + X.
start_voice:
        lda #<FREQ
        sta SID1,x
        lda #>FREQ
        sta SID1+1,x
        lda #$00
        sta SID1+5,x        ; attack 2 ms, decay 6 ms
        lda #$F0
        sta SID1+6,x        ; sustain 15, release 6 ms
        lda #$0F
        sta SID1+$18,x      ; volume 15, no filter
        lda #$11
        sta SID1+4,x        ; triangle, gate on
        rts

play:   inc plays
        bne :+
        inc plays+1
:       rts

