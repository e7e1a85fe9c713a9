; Enhanced midrange part with three configuration words: CONFIG3 (the
; watchdog's) lies past the two that the older parts have. Every word is
; set away from its erased value; code protection stays off.
        list    p=16f1613
        #include <p16f1613.inc>

        __config _CONFIG1, _FOSC_INTOSC & _PWRTE_ON & _CP_OFF & _BOREN_OFF & _CLKOUTEN_OFF
        __config _CONFIG2, _WRT_OFF & _nZCD_OFF & _PLLEN_OFF & _STVREN_OFF & _LPBOR_OFF
        __config _CONFIG3, _WDTCPS_WDTCPS5 & _WDTE_OFF & _WDTCWS_WDTCWS50 & _WDTCCS_LFINTOSC

        org     0x8000
        dw      0x0011, 0x0022, 0x0033, 0x0044

        org     0x0000
        goto    main
        org     0x0004
        retfie
main    banksel TRISA
        clrf    TRISA
        banksel LATA
loop    incf    LATA, f
        bra     loop

        org     0x0700
        dw      0x3FFE, 0x0000, 0x1555, 0x2AAA
        end
