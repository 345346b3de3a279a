; Prints "Hello World" through BASIC's string routine $AB1E after switching
; to the lower-case set: the shifted letters show as capitals, the plain ones
; as small letters. Started with SYS 49152.

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
        lda #<text
        ldy #>text
        jmp $AB1E

text:   .byte $0E, $0D, $C8, "ELLO ", $D7, "ORLD", $0D, 0
