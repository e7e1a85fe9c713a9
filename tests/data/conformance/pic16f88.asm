; PIC16F88: two configuration words (DS30487, Special Features of the CPU:
; CONFIG1 at 0x2007, CONFIG2 at 0x2008). HS oscillator, watchdog off,
; power-up timer on, MCLR on, brown-out reset on, low-voltage programming
; off, no protection; fail-safe clock monitor and two-speed start-up off.
        processor 16f88
        #include <p16f88.inc>
        __config _CONFIG1, _HS_OSC & _WDT_OFF & _PWRTE_ON & _MCLR_ON & _BODEN_ON & _LVP_OFF & _CPD_OFF & _WRT_PROTECT_OFF & _DEBUG_OFF & _CCP1_RB0 & _CP_OFF
        __config _CONFIG2, _IESO_OFF & _FCMEN_OFF
        __idlocs 0x0F1E

        org     0x0000
        clrf    STATUS
        movlw   0xA5
        movwf   PORTA
        goto    0x0004
        org     0x0004
        retfie
        org     0x0FF0
        dt      "KIV-16F88-end"
        retlw   0x00

        org     0x2100
        de      "EE", 0x12, 0x34, 0x56
        end
