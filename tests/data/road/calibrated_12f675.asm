; A small program for a part with a factory calibration word in its last
; program word: the program leaves that word alone.
        list    p=12f675
        #include <p12f675.inc>

        __config 0x31C4

        org     0x0000
        bsf     STATUS, RP0
        call    0x3FF
        movwf   OSCCAL
        bcf     STATUS, RP0
loop    goto    loop
        end
