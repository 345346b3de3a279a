; Smallest program: counts X up to 10 and stops on a BRK.
        .code
start:  ldx #0
loop:   inx
        cpx #10
        bne loop
        brk
