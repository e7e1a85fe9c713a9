; PIC18F452: HS oscillator, oscillator switch off, power-up timer on,
; brown-out reset on at 4.2 V, watchdog off, CCP2 on RC1, stack overflow
; reset on, low-voltage programming off, debugger off, no code, data,
; boot or table-read protection (DS39564, Special Features of the CPU:
; configuration bytes at 0x300000-0x30000D).
        processor 18f452
        #include <p18f452.inc>
        config  OSC = HS, OSCS = OFF, PWRT = ON, BOR = ON, BORV = 42
        config  WDT = OFF, WDTPS = 128, CCP2MUX = ON, STVR = ON, LVP = OFF, DEBUG = OFF
        config  CP0 = OFF, CP1 = OFF, CP2 = OFF, CP3 = OFF, CPB = OFF, CPD = OFF
        config  WRT0 = OFF, WRT1 = OFF, WRT2 = OFF, WRT3 = OFF, WRTB = OFF, WRTC = OFF, WRTD = OFF
        config  EBTR0 = OFF, EBTR1 = OFF, EBTR2 = OFF, EBTR3 = OFF, EBTRB = OFF

        org     0x200000
        db      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
        org     0x0018
        retfie  FAST
main:   clrf    TRISB
        movlw   0x5A
loop:   movwf   LATB
        incf    WREG, W
        bra     loop

        ; the last words of program memory
        org     0x7FF0
        db      "KIV-18F452-end", 0x00, 0xFF

        org     0xF00000
        de      "KIV18", 0x00, 0xA5, 0x5A
        org     0xF000F8
        de      0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0x7F
        end
