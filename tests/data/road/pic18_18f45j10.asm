; J-series PIC18 test program: code at the vectors, a table near the top of
; program memory, and the configuration bytes, which this part keeps in the
; last page of its program memory (no ID locations, no data EEPROM).
        list    p=18f45j10
        #include <p18f45j10.inc>

        CONFIG  WDTEN = OFF, STVREN = ON, XINST = OFF, CP0 = OFF
        CONFIG  FOSC = HS, FCMEN = OFF, IESO = OFF, WDTPS = 128, CCP2MX = DEFAULT

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
main    clrf    TRISB
loop    incf    PORTB, F
        bra     loop

        org     0x7F00
table   db      'J', 'S', 'E', 'R', 'I', 'E', 'S', 0x00
        end
