; Midrange (14-bit core) test program with data EEPROM: a copy loop, a table
; in a second code page (a gap), ID locations, the configuration word and
; EEPROM contents.
        list    p=16f877a
        #include <p16f877a.inc>

        __config 0x3F72
        __idlocs 0xA5C3

        org     0x0000
        goto    main
        org     0x0004
isr     retfie
main    bsf     STATUS, RP0
        clrf    TRISB
        bcf     STATUS, RP0
loop    incf    PORTB, f
        movf    PORTB, w
        movwf   0x20
        goto    loop

        org     0x0900
table   retlw   'K'
        retlw   'I'
        retlw   'V'
        retlw   0x00

        org     0x2100
        de      0x01, 0x02, 0x03, 0x04
        de      "EEPROM"
        end
