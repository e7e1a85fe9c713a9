; A PIC18 program that names no configuration: gpasm -p <part> assembles it
; for any PIC18 part, and the HEX file it writes holds program memory only.
        org     0x0000
        goto    start
        org     0x0040
start:  movlw   0x5A
        movwf   0x20, 0
        incf    0x20, f, 0
        bra     start
        end
