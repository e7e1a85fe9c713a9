; PIC18 J part: its configuration bytes lie in the last eight bytes of
; program memory (0xFFF8-0xFFFF), where gpasm writes them; no ID locations,
; no data EEPROM (DS39931). HS oscillator, watchdog off, extended
; instruction set off, no code protection. A table of RETLW words at 0x0700
; takes the serial number.
        list    p=18f46j50
        #include <p18f46j50.inc>

        CONFIG  WDTEN = OFF, PLLDIV = 1, STVREN = ON, XINST = OFF, DEBUG = OFF, CPUDIV = OSC1, CP0 = OFF
        CONFIG  OSC = HS, T1DIG = OFF, LPT1OSC = OFF, FCMEN = OFF, IESO = OFF, WDTPS = 128

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
main    clrf    TRISB
loop    incf    PORTB, F
        bra     loop

        org     0x0700
serial  retlw   0x00
        retlw   0x00
        retlw   0x00

        org     0xFF00
        db      "PIC18F46J50 end", 0x00
        end
