; J94-series PIC18 test program: code at the vectors, a table near the top of
; program memory, and the configuration, which this part keeps as eight
; 16-bit words in the last page of its program memory.
        list    p=18f65j94
        #include <p18f65j94.inc>

        CONFIG  XINST = OFF, STVREN = ON, BOREN = ON, CP0 = OFF

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
main    clrf    TRISB
loop    incf    PORTB, F
        bra     loop

        org     0x7E00
table   db      'J', '9', '4', ' ', 'P', 'A', 'R', 'T', 0x00
        end
