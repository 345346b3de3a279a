; An 8 KB autostart cartridge that counts frames on screen, with interrupts
; off so nothing else writes to the screen.
        .org $8000
        .include "cart_start.inc"
        sei
        .include "frame_count.inc"
