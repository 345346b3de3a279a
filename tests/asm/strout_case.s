; Prints "Hello World" through BASIC's string routine $AB1E after switching
; to the lower-case set: the shifted letters show as capitals, the plain ones
; as small letters.

        .segment "LOADADDR"
        .word $C000

        .segment "CODE"
        lda #<text
        ldy #>text
        jsr $AB1E
stay:   jmp stay                ; started without a return address

text:   .byte $0E, $0D, $C8, "ELLO ", $D7, "ORLD", $0D, 0
