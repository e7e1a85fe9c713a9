; Enhanced midrange part: two configuration words at 0x8007 and 0x8008 and
; the ID locations at 0x8000 lie above 64K in the HEX file, the data EEPROM
; at 0xF000 (DS41391). Internal oscillator, watchdog off, no protection, LVP
; off, each word cut to the part's 14 bits. A table of RETLW words at 0x0300 takes
; the serial number.
        list    p=16f1827
        #include <p16f1827.inc>

        __config _CONFIG1, _FOSC_INTOSC & _WDTE_OFF & _PWRTE_ON & _MCLRE_ON & _CP_OFF & _CPD_OFF & _BOREN_ON & _CLKOUTEN_OFF & _IESO_OFF & _FCMEN_OFF & 0x3FFF
        __config _CONFIG2, _WRT_OFF & _PLLEN_OFF & _STVREN_ON & _BORV_LO & _LVP_OFF & 0x3FFF
        __idlocs 0x1827

        org     0x0000
        goto    main
        org     0x0004
        retfie
main    banksel TRISB
        clrf    TRISB
        banksel LATB
loop    incf    LATB, f
        bra     loop

        org     0x0300
serial  retlw   0x00
        retlw   0x00
        retlw   0x00

        org     0x0FF8
        dt      "1827end"

        org     0xF000
        de      0x18, 0x27, 0xEE
        end
