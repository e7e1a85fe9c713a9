; Baseline (12-bit core) part with the factory calibration word in its last
; program word: a counter on GPIO and a table of RETLW words for the serial
; number (overwritten on each part), ID locations and the configuration word
; (watchdog off, code protection off, MCLR enabled: the data sheet's 0x0FFB).
        list    p=10f200
        #include <p10f200.inc>

        __config 0x0FFB
        __idlocs 0x1234

        org     0x000
start   movwf   OSCCAL
        movlw   0x00
        tris    GPIO
loop    incf    GPIO, f
        goto    loop

        org     0x080
serial  retlw   0x00
        retlw   0x00
        end
