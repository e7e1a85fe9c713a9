; blink.asm - the sample program of the demo: toggles bit 0 of a port in a
; delay loop. It names its registers itself, so it assembles for any midrange
; part (14-bit core) whose port at 0x06 has its direction register at 0x86:
;
;   gpasm -p p16f877a -o blink.hex blink.asm
;   gpasm -p p12f675  -o blink.hex blink.asm
;
; On the PIC16F877A it also sets the configuration word and writes a text into
; the data EEPROM; other parts keep their blank configuration.

        errorlevel -302                 ; bank selection is done by hand below

STATUS          equ     0x03
RP0             equ     5
PORT            equ     0x06            ; PORTB, or GPIO on 8-pin parts
DIRECTION       equ     0x86            ; its direction register (bank 1)
counter_lo      equ     0x20
counter_hi      equ     0x21

        ifdef   __16F877A
        ; HS oscillator, watchdog off, power-up timer on, brown-out off,
        ; low-voltage programming off, no code or data protection.
        __config 0x3F32
        endif

        __idlocs 0x1234                 ; a recognisable ID for the read-back

        org     0x0000
reset_vector:
        goto    start

        org     0x0004
interrupt_vector:
        retfie

start:
        bsf     STATUS, RP0             ; bank 1
        bcf     DIRECTION, 0            ; bit 0 drives the LED
        bcf     STATUS, RP0             ; bank 0
        clrf    PORT
loop:
        movlw   0x01
        xorwf   PORT, f                 ; toggle bit 0
        call    delay
        goto    loop

delay:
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
        return

        ifdef   __16F877A
        org     0x2100                  ; data EEPROM
        de      "KIV demo", 0
        endif

        end
