; K-series PIC18 test program with data EEPROM: code at the vectors, a table
; above 32 KB, the ID locations, the configuration bytes and EEPROM contents.
        list    p=18f46k22
        #include <p18f46k22.inc>

        CONFIG  FOSC = HSMP, PLLCFG = OFF, PWRTEN = ON, BOREN = OFF, WDTEN = OFF
        CONFIG  LVP = OFF, MCLRE = EXTMCLR, CP0 = OFF, CP1 = OFF, CPD = OFF, WRTC = OFF

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
main    clrf    TRISB
loop    incf    PORTB, F
        bra     loop

        org     0x9000
table   db      'K', 'S', 'E', 'R', 'I', 'E', 'S', 0x00

        org     0x200000
        db      0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF

        org     0xF00000
        de      "K22 EEPROM"
        end
