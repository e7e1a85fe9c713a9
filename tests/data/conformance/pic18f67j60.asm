; PIC18F67J60: the configuration words are kept in the last eight bytes of
; program memory (0x1FFF8-0x1FFFF, DS39762, Special Features of the CPU).
; Watchdog off, stack overflow reset on, extended instruction set off,
; debugger off, code protection off; HS oscillator with the PLL, primary
; clock on, fail-safe clock monitor and two-speed start-up off; Ethernet LEDs
; on RA0/RA1. No ID locations and no data EEPROM.
        processor 18f67j60
        #include <p18f67j60.inc>
        config  WDT = OFF, STVR = ON, XINST = OFF, DEBUG = OFF, CP0 = OFF
        config  FOSC = HSPLL, FOSC2 = ON, FCMEN = OFF, IESO = OFF
        config  WDTPS = 256, ETHLED = ON

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
        org     0x0018
        retfie  FAST
main:   clrf    TRISF
        movlw   0x3C
loop:   movwf   LATF
        comf    WREG, W
        bra     loop

        ; the last words below the configuration words
        org     0x1FFE0
        db      "KIV-18F67J60-end", 0x00, 0xFF
        end
