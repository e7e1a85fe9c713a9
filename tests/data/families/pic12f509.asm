; Baseline (12-bit core) part: internal RC oscillator, watchdog off, code
; protection off, MCLR enabled (DS41236, configuration word at 0xFFF). The
; factory calibration word (MOVLW at 0x3FF) is the part's own: the file
; leaves it out. A table of RETLW words at 0x100 takes the serial number.
        list    p=12f509
        #include <p12f509.inc>

        __config _IntRC_OSC & _WDT_OFF & _CP_OFF & _MCLRE_ON
        __idlocs 0x1509

        org     0x000
start   movwf   OSCCAL
        movlw   0x00
        tris    GPIO
loop    incf    GPIO, f
        goto    loop

        org     0x100
serial  retlw   0x00
        retlw   0x00
        retlw   0x00

        org     0x3F0
        dt      "end"
        end
