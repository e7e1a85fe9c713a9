; PIC18F45K22: HS oscillator (medium power), PLL off, primary clock on,
; fail-safe clock monitor and two-speed start-up off, power-up timer on,
; brown-out reset in hardware only at 2.85 V, watchdog off, CCP2 on RC1,
; PORTB digital, MCLR on, stack overflow reset on, low-voltage programming
; off, extended instruction set off, debugger off, no code, data, boot or
; table-read protection (DS40001412, Special Features of the CPU:
; configuration bytes at 0x300000-0x30000D).
        processor 18f45k22
        #include <p18f45k22.inc>
        config  FOSC = HSMP, PLLCFG = OFF, PRICLKEN = ON, FCMEN = OFF, IESO = OFF
        config  PWRTEN = ON, BOREN = NOSLP, BORV = 285, WDTEN = OFF, WDTPS = 256
        config  CCP2MX = PORTC1, PBADEN = OFF, CCP3MX = PORTB5, HFOFST = ON, T3CMX = PORTC0, P2BMX = PORTD2, MCLRE = EXTMCLR
        config  STVREN = ON, LVP = OFF, XINST = OFF, DEBUG = OFF
        config  CP0 = OFF, CP1 = OFF, CP2 = OFF, CP3 = OFF, CPB = OFF, CPD = OFF
        config  WRT0 = OFF, WRT1 = OFF, WRT2 = OFF, WRT3 = OFF, WRTC = OFF, WRTB = OFF, WRTD = OFF
        config  EBTR0 = OFF, EBTR1 = OFF, EBTR2 = OFF, EBTR3 = OFF, EBTRB = OFF

        org     0x200000
        db      0x4B, 0x32, 0x32, 0x00, 0x11, 0x22, 0x33, 0x44

        org     0x0000
        goto    main
        org     0x0008
        retfie  FAST
        org     0x0018
        retfie  FAST
main:   clrf    TRISD
        movlw   0xC3
loop:   movwf   LATD
        rlncf   WREG, W
        bra     loop

        org     0x7FE0
        db      "KIV-18F45K22-end", 0x00, 0xFF

        org     0xF00000
        de      "K22", 0x00, 0x12, 0x34
        org     0xF000FC
        de      0xAB, 0xCD, 0xEF, 0x01
        end
