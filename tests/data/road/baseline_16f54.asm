; Baseline (12-bit core) test program: a counter on port B, a table far
; away in memory (a gap in the HEX file), ID locations and the configuration word.
        list    p=16f54
        #include <p16f54.inc>

        __config 0x0009
        __idlocs 0x1234

        org     0x000
start   movlw   0x00
        tris    PORTB
loop    incf    PORTB, f
        goto    loop

        org     0x100
table   retlw   0x12
        retlw   0x34
        retlw   0x56
        retlw   0x78
        end
