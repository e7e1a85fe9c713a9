; PIC18 part: HS oscillator, watchdog off, LVP off, every code, write and
; table-read protection off (DS39564); ID bytes, data EEPROM and a table of
; RETLW words at 0x0700 that takes the serial number.
        list    p=18f452
        #include <p18f452.inc>

        CONFIG  OSC = HS, OSCS = OFF, PWRT = ON, BOR = ON, BORV = 42, WDT = OFF, WDTPS = 128
        CONFIG  CCP2MUX = ON, STVR = ON, LVP = OFF, DEBUG = OFF
        CONFIG  CP0 = OFF, CP1 = OFF, CP2 = OFF, CP3 = OFF, CPB = OFF, CPD = OFF
        CONFIG  WRT0 = OFF, WRT1 = OFF, WRT2 = OFF, WRT3 = OFF, WRTC = OFF, WRTB = OFF, WRTD = OFF
        CONFIG  EBTR0 = OFF, EBTR1 = OFF, EBTR2 = OFF, EBTR3 = OFF, EBTRB = OFF

        org     0x200000
        db      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08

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

        org     0x7FF0
        db      "PIC18F452 end", 0x00

        org     0xF00000
        de      0x45, 0x52, 0x18
        end
