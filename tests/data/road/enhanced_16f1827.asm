; Enhanced midrange test program: two configuration words and the ID
; locations lie above 64K in the HEX file (extended address records), the
; data EEPROM at 0xF000.
        list    p=16f1827
        #include <p16f1827.inc>

        __config _CONFIG1, 0x3FE4
        __config _CONFIG2, 0x1603

        org     0x8000
        dw      0x0001, 0x0002, 0x0003, 0x0004

        org     0x0000
        goto    main
        org     0x0004
        retfie
main    banksel TRISB
        clrf    TRISB
        banksel LATB
loop    incf    LATB, f
        bra     loop

        org     0x0700
        dw      0x3FFE, 0x0000, 0x1555, 0x2AAA

        org     0xF000
        de      0x10, 0x20, 0x30
        end
