; blink18.asm - the demo's sample for the PIC18 family: toggles bit 0 of
; PORTB in a delay loop, with a text in the ID locations and in the data
; EEPROM. It names its registers itself, so it assembles for any PIC18 part:
;
;   gpasm -p p18f452 -o blink18.hex blink18.asm
;
; On the PIC18F452 it also sets the configuration bytes (no protection);
; other parts keep their erased configuration.

        errorlevel -302, -220           ; access-bank SFRs; the ID locations lie past program memory

PORTB           equ     0xF81
TRISB           equ     0xF93
counter_lo      equ     0x20
counter_hi      equ     0x21

        ifdef   __18F452
        CONFIG  OSC = HS, PWRT = ON, BOR = OFF, WDT = OFF, LVP = OFF
        endif

        org     0x0000
reset_vector:
        goto    start

        org     0x0020
start:
        clrf    TRISB, 0
loop:
        btg     PORTB, 0, 0
        setf    counter_hi, 0
delay_hi:
        setf    counter_lo, 0
delay_lo:
        decfsz  counter_lo, f, 0
        bra     delay_lo
        decfsz  counter_hi, f, 0
        bra     delay_hi
        bra     loop

        org     0x200000
        db      'K', 'I', 'V', '1', '8', 0, 0, 0

        org     0xF00000
        de      "KIV demo"
        end
