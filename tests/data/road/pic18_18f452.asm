; PIC18 test program with data EEPROM: code at the reset and interrupt
; vectors, a table far up in program memory (a gap), the ID locations, the
; configuration bytes (CONFIG6H with its write protection of the
; configuration off) and EEPROM contents.
        list    p=18f452
        #include <p18f452.inc>

        CONFIG  OSC = HS, PWRT = ON, BOR = OFF, WDT = OFF, LVP = OFF
        CONFIG  CP0 = OFF, CP1 = OFF, CP2 = OFF, CP3 = OFF, CPB = OFF, CPD = OFF
        CONFIG  WRT0 = OFF, WRTC = OFF, WRTB = OFF, WRTD = OFF, EBTRB = OFF

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
main    clrf    TRISB
loop    incf    PORTB, F
        movff   PORTB, 0x20
        bra     loop

        org     0x5A00
table   db      'K', 'I', 'V', '1', '8', 0x00

        org     0x200000
        db      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88

        org     0xF00000
        de      0x01, 0x02, 0x03, 0x04
        de      "EEPROM18"
        end
