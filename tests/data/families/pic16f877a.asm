; Midrange part: HS oscillator, watchdog off, low-voltage programming off,
; no code or data protection (DS39582, configuration word at 0x2007); ID
; locations, data EEPROM and a table of RETLW words at 0x0700 that takes the
; serial number.
        processor 16f877a
        #include <p16f877a.inc>
        __config _HS_OSC & _WDT_OFF & _PWRTE_ON & _BOREN_ON & _LVP_OFF & _CPD_OFF & _WRT_OFF & _DEBUG_OFF & _CP_OFF
        __idlocs 0x1234

        org     0x0000
reset   clrf    STATUS
        goto    main
        org     0x0004
isr     retfie
main    bsf     STATUS, RP0
        clrf    TRISB
        bcf     STATUS, RP0
loop    incf    PORTB, f
        goto    loop

        org     0x0700
serial  retlw   0x00
        retlw   0x00
        retlw   0x00

        org     0x1FF8
        dt      "877A-end"

        org     0x2100
        de      "KIV family table", 0x00, 0xA5
        end
