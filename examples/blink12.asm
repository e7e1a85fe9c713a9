; blink12.asm - the demo's sample for the 12-bit (baseline) core: toggles bit 0
; of the port at 0x06 in a delay loop. The baseline core has no interrupt
; vector, no RETURN and no direction register in its file space (TRIS sets
; the direction), and it starts at its last word, where a part with an
; internal oscillator keeps its calibration value; execution wraps from there
; to 0x000. The sample leaves that last word alone. It names its registers
; itself, so it assembles for any baseline part:
;
;   gpasm -p p12f509 -o blink12.hex blink12.asm
;   gpasm -p p16f54  -o blink12.hex blink12.asm
;
; On the PIC12F509 it also sets the configuration word; other parts keep
; their blank configuration.

        errorlevel -224                 ; TRIS is the baseline core's only way to set the direction

PORT            equ     0x06            ; GPIO, or PORTB on the 18-pin parts
counter_lo      equ     0x10            ; file registers every baseline part has
counter_hi      equ     0x11

        ifdef   __12F509
        ; internal RC oscillator, watchdog off, no code protection, GP3 as
        ; an input (MCLR internal).
        __config 0xFEA
        endif

        __idlocs 0x1234                 ; a recognisable ID for the read-back

        org     0x0000
start:
        movlw   0xFE
        tris    PORT                    ; bit 0 drives the LED
        clrf    PORT
loop:
        movlw   0x01
        xorwf   PORT, f                 ; toggle bit 0
        call    delay
        goto    loop

delay:                                  ; a CALL reaches the first 256 words of a page only
        movlw   0xFF
        movwf   counter_hi
outer:
        movlw   0xFF
        movwf   counter_lo
inner:
        decfsz  counter_lo, f
        goto    inner
        decfsz  counter_hi, f
        goto    outer
        retlw   0

        end
