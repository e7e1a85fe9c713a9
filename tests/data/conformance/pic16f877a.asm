; PIC16F877A: HS oscillator, watchdog off, power-up timer on, brown-out
; reset on, low-voltage programming off, no code or data protection
; (DS39582, Special Features of the CPU: configuration word at 0x2007).
        processor 16f877a
        #include <p16f877a.inc>
        __config _HS_OSC & _WDT_OFF & _PWRTE_ON & _BOREN_ON & _LVP_OFF & _CPD_OFF & _WRT_OFF & _DEBUG_OFF & _CP_OFF
        __idlocs 0x1234

        org     0x0000
reset:  clrf    STATUS
        movlw   0x55
        movwf   PORTB
        goto    main
        org     0x0004
isr:    retfie
main:   bsf     STATUS, RP0
        clrf    TRISB
        bcf     STATUS, RP0
loop:   incf    PORTB, f
        goto    loop

        ; the last words of program memory (page 3)
        org     0x1FF8
        dt      "KIV-end"
        retlw   0x3E

        org     0x2100
        de      "KIV conformance", 0x00, 0xA5, 0x5A
        end
