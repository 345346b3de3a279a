; A tune at $1000 that sounds one envelope on voice 1 of SID 1, for measuring
; envelope times in the sound. Its init entry points pick the envelope:
;   $1000 attack 0, decay 8 down to sustain 0, the gate held
;   $1006 attack 0, sustain 15, release 9 from the 26th play call
;   $1009 attack 8, sustain 15, the gate held
; and play is at $1003. The gate opens on the first play call. Voice 1 plays
; a triangle of 980 Hz on PAL: a period is 45 samples at 44,100 Hz.
SID1 = $D400
FREQ = 16688
GATE_OFF_CALL = 26
RELEASE = 1
song  = $10F0
calls = $10F1

        .code
        jmp init_decay
        jmp play
        jmp init_release
init_attack:
        ldx #2
        bne init
init_decay:
        ldx #0
        beq init
init_release:
        ldx #RELEASE

init:   stx song
        lda attack_decay,x
        sta SID1+5
        lda sustain_release,x
        sta SID1+6
        lda #<FREQ
        sta SID1
        lda #>FREQ
        sta SID1+1
        lda #$0F
        sta SID1+$18        ; volume 15, no filter
        lda #$10
        sta SID1+4          ; triangle, gate closed
        lda #0
        sta calls
        rts

play:   inc calls
        lda calls
        cmp #1
        bne :+
        lda #$11
        sta SID1+4          ; gate open
        rts
:       cmp #GATE_OFF_CALL
        bne :+
        lda song
        cmp #RELEASE
        bne :+
        lda #$10
        sta SID1+4          ; gate closed: the release
:       rts

attack_decay:    .byte $08, $00, $80
sustain_release: .byte $00, $F9, $F0
