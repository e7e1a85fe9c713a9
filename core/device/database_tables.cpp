// The fixed tables of the device database language.
#include "device/database_tables.h"

#include "device/device_record.h"
#include "device/fuse_set.h"

namespace kiv {

// {short name, long name}; a fuse in a parsed set stores its row number, so
// rows are never reordered.
const FuseNameRow kFuseNames[kFuseNameRows] = {
    {"OSC:", "Oscillator"},  // 0
    {"WDT:", "Watchdog Timer"},  // 1
    {"PWRT:", "Power-On Timer"},  // 2
    {"BOD:", "Brown-Out Reset"},  // 3
    {"CP:", "Program Memory Code Protection"},  // 4
    {"MCLR:", "Master Clear Pin"},  // 5
    {"MPE:", "Memory Parity Error"},  // 6
    {"DEB:", "In-Circuit Debugger"},  // 7
    {"WRT:", "Flash Program Memory Write Enable"},  // 8
    {"CPD:", "Data EEPROM Code Protection"},  // 9
    {"LVP:", "Low Voltage Programming"},  // 10
    {"PMOD:", "Processor Mode"},  // 11
    {"BORV:", "Brown-Out Reset Voltage"},  // 12
    {"OSCEN:", "Oscillator System Clock Switch"},  // 13
    {"IESO:", "Internal External Switch Over"},  // 14
    {"FCMEN:", "Fail-Safe Clock Monitor"},  // 15
    {"WDTPS:", "Watchdog Timer Postscaler"},  // 16
    {"PBADEN:", "PORTB A/D Enable"},  // 17
    {"WAIT:", "External Bus Data Wait"},  // 18
    {"CCP2MX:", "CCP2 Mux"},  // 19
    {"STVREN:", "Stack Overflow Reset"},  // 20
    {"CP0:", "CP0-Code Protection Block 0"},  // 21
    {"CP1:", "CP1-Code Protection Block 1"},  // 22
    {"CP2:", "CP2-Code Protection Block 2"},  // 23
    {"CP3:", "CP3-Code Protection Block 3"},  // 24
    {"CP4:", "CP4-Code Protection Block 4"},  // 25
    {"CP5:", "CP5-Code Protection Block 5"},  // 26
    {"CP6:", "CP6-Code Protection Block 6"},  // 27
    {"CP7:", "CP7-Code Protection Block 7"},  // 28
    {"CPB:", "Boot Block Code Protection"},  // 29
    {"WRT0:", "WRT0-Table Write Protection Block 0"},  // 30
    {"WRT1:", "WRT1-Table Write Protection Block 1"},  // 31
    {"WRT2:", "WRT2-Table Write Protection Block 2"},  // 32
    {"WRT3:", "WRT3-Table Write Protection Block 3"},  // 33
    {"WRT4:", "WRT4-Table Write Protection Block 4"},  // 34
    {"WRT5:", "WRT5-Table Write Protection Block 5"},  // 35
    {"WRT6:", "WRT6-Table Write Protection Block 6"},  // 36
    {"WRT7:", "WRT7-Table Write Protection Block 7"},  // 37
    {"WRTC:", "Configuration Register Write Protection"},  // 38
    {"WRTB:", "Boot Block Write Protection"},  // 39
    {"WRTD:", "Data EEPROM Write Protection"},  // 40
    {"EBTR0:", "EBTR0-Table Read Protection Block 0"},  // 41
    {"EBTR1:", "EBTR1-Table Read Protection Block 1"},  // 42
    {"EBTR2:", "EBTR2-Table Read Protection Block 2"},  // 43
    {"EBTR3:", "EBTR3-Table Read Protection Block 3"},  // 44
    {"EBTR4:", "EBTR4-Table Read Protection Block 4"},  // 45
    {"EBTR5:", "EBTR5-Table Read Protection Block 5"},  // 46
    {"EBTR6:", "EBTR6-Table Read Protection Block 6"},  // 47
    {"EBTR7:", "EBTR7-Table Read Protection Block 7"},  // 48
    {"EBTRB:", "Boot Block Table Read Protection"},  // 49
    {"CCP1MX:", "CCP1 Mux"},  // 50
    {"T1OSCMX:", "Timer1 Oscillator Mode"},  // 51
    {"ECCPMUX:", "ECCP Mux"},  // 52
    {"BORSEN:", "Brown-Out Reset Software Enable"},  // 53
    {"WURE:", "Wake-Up Reset Enable"},  // 54
    {"PLLDIV:", "PLL Prescaler Selection"},  // 55
    {"CPUDIV:", "System Clock Postscaler"},  // 56
    {"USBDIV:", "USB Clock Selection"},  // 57
    {"VREGEN:", "USB Voltage Regulator"},  // 58
    {"LPT1OSC:", "Low-Power Timer1 Oscillator"},  // 59
    {"XINST:", "Extended Instruction Set"},  // 60
    {"ICPORT:", "Dedicated In-Circuit Debug/Programming Port"},  // 61
    {"BBSIZ:", "Boot Block Size"},  // 62
    {"BW:", "External Bus Data Width"},  // 63
    {"ABW:", "Address Bus Width"},  // 64
    {"FPR:", "Primary Oscillator Mode"},  // 65
    {"FOS:", "Oscillator Source"},  // 66
    {"FCKSM:", "Clock Switching and Monitor"},  // 67
    {"FWPSB:", "Watchdog Timer Prescaler B"},  // 68
    {"FWPSA:", "Watchdog Timer Prescaler A"},  // 69
    {"FWDTEN:", "Watchdog Timer Enable"},  // 70
    {"FPWRT:", "Power-On Reset Timer Value"},  // 71
    {"BOREN:", "Brown-Out Reset Enable"},  // 72
    {"LPOL:", "Low-Side PWM Output Polarity"},  // 73
    {"HPOL:", "High-Side PWM Output Polarity"},  // 74
    {"PWMPIN:", "PWM Output Pin Reset State"},  // 75
    {"MCLREN:", "Master Clear Enable"},  // 76
    {"GWRP:", "General Code Segment Write Protect"},  // 77
    {"GCP:", "General Code Segment Code Protect"},  // 78
    {"ICS:", "Communication Channel Select"},  // 79
    {"COE:", "Debugger Output Clamping"},  // 80
    {"BKBUG:", "Background Debugger"},  // 81
    {"WINEN:", "Watchdog Timer Window Enable"},  // 82
    {"LPOL18:", "Low-Side PWM Output Polarity"},  // 83
    {"HPOL18:", "High-Side PWM Output Polarity"},  // 84
    {"PWMPIN18:", "PWM Output Pin Reset State"},  // 85
    {"FLTAMX:", "FLTA Mux"},  // 86
    {"SSPMX:", "SSP I/O Mux"},  // 87
    {"PWM4MX:", "PWM4 Mux"},  // 88
    {"EXCLKMX:", "TMR0/T5CKI External Clock Mux"},  // 89
    {"EBTR:", "Table Read Protection"},  // 90
    {"OSCSEL:", "Oscillator Selection"},  // 91
    {"EASHFT:", "External Address Bus Shift"},  // 92
    {"EMB:", "External Memory Bus"},  // 93
    {"ETHLED:", "Ethernet LED Enable"},  // 94
    {"OSCSEN:", "Secondary Oscillator Enable"},  // 95
    {"IOSCFS:", "Internal Oscillator Frequency Select"},  // 96
    {"MCPU:", "Master Clear Pull-Up Resistor"},  // 97
    {"BWRP:", "Boot Segment Write Protect"},  // 98
    {"BSS:", "Boot Segment Program Flash Code Protection"},  // 99
    {"RBS:", "Boot Segment Data RAM Protection"},  // 100
    {"SWRP:", "Secure Segment Write Protect"},  // 101
    {"SSS:", "Secure Segment Program Flash Code Protection"},  // 102
    {"RSS:", "Secure Segment Data RAM Protection"},  // 103
    {"GSS:", "General Segment Code Protection"},  // 104
    {"FNOSC:", "Initial Oscillator Source"},  // 105
    {"TEMP:", "Temperature Protection"},  // 106
    {"POSCMD:", "Primary Oscillator Mode"},  // 107
    {"OSCIOFNC:", "OSC2 Pin Function"},  // 108
    {"IOL1WAY:", "Peripheral Pin Select Configuration"},  // 109
    {"WDTPOST:", "Watchdog Timer Postscaler"},  // 110
    {"WDTPRE:", "Watchdog Timer Prescaler"},  // 111
    {"WINDIS:", "Watchdog Timer Window"},  // 112
    {"ALTI2C:", "Alternate I2C Pins"},  // 113
    {"JTAGEN:", "JTAG Port Enable"},  // 114
    {"I2C1SEL:", "I2C1 Pin Location"},  // 115
    {"EBS:", "EEPROM Boot Segment"},  // 116
    {"ESS:", "EEPROM Secure Segment"},  // 117
    {"MSSPSEL:", "MSSP Address Masking"},  // 118
    {"PMPMX:", "PMP Pin Multiplex"},  // 119
    {"HFOFST:", "HFINTOSC Fast Start-Up"},  // 120
    {"PLLEN:", "PLL Enable"},  // 121
    {"WDTCS:", "Watchdog Timer Clock Source"},  // 122
    {"VCAPEN:", "Voltage Regulator Capacitor Enable"},  // 123
    {"CPDF:", "Data Flash Code Protection"},  // 124
    {"I2C2SEL:", "I2C2 Pin Location"},  // 125
    {"WPEND:", "Segment Write Protection End Page"},  // 126
    {"WPCFG:", "Configuration Words Page Write Protection"},  // 127
    {"WPDIS:", "Segment Write Protection Disable"},  // 128
    {"WPFP0:", "Protected Code Segment Boundary Page Bit0"},  // 129
    {"WPFP1:", "Protected Code Segment Boundary Page Bit1"},  // 130
    {"WPFP2:", "Protected Code Segment Boundary Page Bit2"},  // 131
    {"WPFP3:", "Protected Code Segment Boundary Page Bit3"},  // 132
    {"WPFP4:", "Protected Code Segment Boundary Page Bit4"},  // 133
    {"WPFP5:", "Protected Code Segment Boundary Page Bit5"},  // 134
    {"WPFP6:", "Protected Code Segment Boundary Page Bit6"},  // 135
    {"WPFP7:", "Protected Code Segment Boundary Page Bit7"},  // 136
    {"WPFP8:", "Protected Code Segment Boundary Page Bit8"},  // 137
    {"RESERVED0:", "Reserved, Should Be 0"},  // 138
    {"RESERVED1:", "Reserved, Should Be 1"},  // 139
    {"DISUVREG:", "Internal USB 3.3V Regulator Disable"},  // 140
    {"CLKOUTEN:", "Clock Out Enable"},  // 141
    {"FRANGE:", "Frequency Range Select"},  // 142
    {"T1DIG:", "Secondary Oscillator Clock Source"},  // 143
    {"DSWDTOSC:", "Deep Sleep Watchdog Timer Clock Source"},  // 144
    {"RTCOSC:", "RTCC Reference Oscillator"},  // 145
    {"DSBOREN:", "Deep Sleep Brown-Out Reset Enable"},  // 146
    {"DSWDTEN:", "Deep Sleep Watchdog Timer Enable"},  // 147
    {"DSWDTPS:", "Deep Sleep Watchdog Timer Postscaler"},  // 148
    {"PCLKEN:", "Primary Clock Enable"},  // 149
    {"SOSCSEL:", "Secondary Oscillator Power Mode"},  // 150
    {"POSCFREQ:", "Primary Oscillator Frequency Range"},  // 151
    {"DSWCKSEL:", "Deep Sleep Watchdog Timer Clock Select"},  // 152
    {"RTCCKSEL:", "RTCC Clock Select"},  // 153
    {"DSLPBOR:", "Deep Sleep Zero-Power BOR Enable"},  // 154
    {"FVBUSONIO:", "USB VBUS_ON Selection"},  // 155
    {"FUSBIDIO:", "USB USBID Selection"},  // 156
    {"FCANIO:", "CAN I/O Pin Selection"},  // 157
    {"FETHIO:", "Ethernet I/O Pin Selection"},  // 158
    {"FMIIEN:", "Ethernet MII Enable"},  // 159
    {"USERID_3_0:", "User ID Bits <3:0>"},  // 160
    {"USERID_7_4:", "User ID Bits <7:4>"},  // 161
    {"USERID_11_8:", "User ID Bits <11:8>"},  // 162
    {"USERID_15_12:", "User ID Bits <15:12>"},  // 163
    {"FPLLODIV:", "System PLL Output Clock Divider"},  // 164
    {"UPLLIDIV:", "USB PLL Input Divider"},  // 165
    {"UPLLEN:", "USB PLL Enable"},  // 166
    {"FPLLIDIV:", "PLL Input Divider"},  // 167
    {"FPLLMULT:", "PLL Multiplier"},  // 168
    {"FPBDIV:", "Peripheral Clock Divisor"},  // 169
    {"FSOSCEN:", "Secondary Oscillator Enable"},  // 170
    {"BWP:", "Boot Flash Write Protect"},  // 171
    {"PWP_12:", "Program Flash Write Protect Bit<12>"},  // 172
    {"PWP_13:", "Program Flash Write Protect Bit<13>"},  // 173
    {"PWP_14:", "Program Flash Write Protect Bit<14>"},  // 174
    {"PWP_15:", "Program Flash Write Protect Bit<15>"},  // 175
    {"PWP_16:", "Program Flash Write Protect Bit<16>"},  // 176
    {"PWP_17:", "Program Flash Write Protect Bit<17>"},  // 177
    {"PWP_18:", "Program Flash Write Protect Bit<18>"},  // 178
    {"PWP_19:", "Program Flash Write Protect Bit<19>"},  // 179
    {"ICESEL:", "ICE/ICD Communication Channel Select"},  // 180
    {"PICLKEN:", "Primary Clock Source Enable"},  // 181
    {"PLLCFG:", "4 x PLL Enable"},  // 182
    {"P2BMX:", "ECCP2 B Output Mux"},  // 183
    {"T3CMX:", "Timer3 Clock Input Mux"},  // 184
    {"CCP3MX:", "CCP3 Mux"},  // 185
    {"WUTSEL:", "Voltage Regulator Wake-Up Time"},  // 186
    {"FSRSSEL:", "SFR Shadow Register Set Interrupt Priority"},  // 187
    {"ALTSS1:", "Alternate SS1 Pin"},  // 188
    {"ALTQIO:", "Alternate QEI Pins"},  // 189
    {"HYST0:", "Comparator 0 Hysteresis"},  // 190
    {"CMPPOL0:", "Comparator 0 Polarity"},  // 191
    {"HYST1:", "Comparator 1 Hysteresis"},  // 192
    {"CMPPOL1:", "Comparator 1 Polarity"},  // 193
    {"ALTVREF:", "Alternate Voltage Reference Pins"},  // 194
    {"PLL96MHZ:", "96 MHz PLL Start-Up"},  // 195
    {"OSCIOFCN:", "OSCO Pin Function"},  // 196
    {"ALTPMP:", "Alternate PMP Pins"},  // 197
    {"INTOSCSEL:", "Low-Power Internal Oscillator for Sleep"},  // 198
    {"RETEN:", "Retention Voltage Regulator"},  // 199
    {"BORPWR:", "Brown-Out Reset Power Mode"},  // 200
    {"MSSP7:", "MSSP 7-Bit Address Masking"},  // 201
    {"SOSCSRC:", "Secondary Oscillator Clock Source"},  // 202
    {"LPRCSEL:", "LPRC Oscillator Power and Accuracy"},  // 203
    {"LVRCFG:", "Low-Voltage Regulator"},  // 204
    {"CFGPLLEN:", "PLL Enable at Start-Up"},  // 205
    {"CLKOEC:", "Clock Out Enable"},  // 206
    {"ADCSEL:", "A/D Converter Mode"},  // 207
    {"MSSPMSK:", "MSSP Address Masking Mode"},  // 208
    {"LS48MHZ:", "Low-Speed USB Clock Selection"},  // 209
    {"PLLSEL:", "PLL Selection"},  // 210
    {"LPBOR:", "Low-Power Brown-Out Reset"},  // 211
    {"CANMX:", "ECAN Mux"},  // 212
    {"T0CKMX:", "Timer0 Clock Input Mux"},  // 213
    {"T3CKMX:", "Timer3 Clock Input Mux"},  // 214
    {"DSSWEN:", "Deep Sleep Software Control"},  // 215
    {"WDTWIN:", "Watchdog Timer Window Select"},  // 216
    {"VBTBOR:", "VBAT Brown-Out Reset"},  // 217
    {"LPCFG:", "Low-Power Regulator Control"},  // 218
    {"PWP_10:", "Program Flash Write Protect Bit<10>"},  // 219
    {"PWP_11:", "Program Flash Write Protect Bit<11>"},  // 220
    {"FWDTWINSZ:", "Watchdog Timer Window Size"},  // 221
    {"PMDL1WAY:", "Peripheral Module Disable Configuration"},  // 222
    {"RETCFG:", "Retention Regulator Configuration"},  // 223
    {"ALTI2C1:", "Alternate I2C1 Pins"},  // 224
    {"ALTI2C2:", "Alternate I2C2 Pins"},  // 225
    {"PLLKEN:", "PLL Lock Wait Enable"},  // 226
    {"PWMLOCK:", "PWM Lock Enable"},  // 227
    {"GSSK:", "General Segment Key"},  // 228
    {"RSTPRI:", "Reset Target Vector Select"},  // 229
    {"AWRP:", "Auxiliary Segment Write Protect"},  // 230
    {"APL:", "Auxiliary Segment Code Protect"},  // 231
    {"APLK:", "Auxiliary Segment Key"},  // 232
    {"SDOMX:", "SDO Mux"},  // 233
    {"ICPRT:", "Dedicated In-Circuit Debug/Programming Port"},  // 234
    {"ZCDDIS:", "Zero-Cross Detect Disable"},  // 235
    {"PPS1WAY:", "Peripheral Pin Select One-Way Control"},  // 236
    {"FSCM:", "Fail-Safe Clock Monitor"},  // 237
    {"CINASEL:", "CxINA Gate Select"},  // 238
    {"T5GSEL:", "Timer5 Gate Select"},  // 239
    {"WDTCLK:", "Watchdog Timer Clock Select"},  // 240
    {"WPSA:", "Watchdog Timer Prescaler"},  // 241
    {"DSBITEN:", "DSEN Bit Enable"},  // 242
    {"MSSPMSK1:", "MSSP1 7-Bit Address Masking"},  // 243
    {"MSSPMSK2:", "MSSP2 7-Bit Address Masking"},  // 244
    {"WDPS:", "Watchdog Timer Postscaler"},  // 245
    {"CPSW:", "Program Memory Code Protection Switch"},  // 246
    {"DRTEN:", "Device Reset Timer"},  // 247
};

// Key order fixes the key index carried by a token.
const KeyDef kDeviceKeys[kDeviceKeyCount] = {
    {"BaseDevice", ValueKind::BaseDevice, kNoField},  // 0
    {"Group", ValueKind::String, offsetof(DeviceRecord, Group)},  // 1
    {"FuseSet", ValueKind::FuseSet, offsetof(DeviceRecord, FuseSet)},  // 2
    {"Socket", ValueKind::Integer, offsetof(DeviceRecord, Socket)},  // 3
    {"Mode84", ValueKind::Integer, offsetof(DeviceRecord, Mode84)},  // 4
    {"Bit12", ValueKind::Integer, offsetof(DeviceRecord, Bit12)},  // 5
    {"CycMax", ValueKind::Integer, offsetof(DeviceRecord, CycMax)},  // 6
    {"Dur71", ValueKind::Integer, offsetof(DeviceRecord, Dur71)},  // 7
    {"OverCoef", ValueKind::Integer, offsetof(DeviceRecord, OverCoef)},  // 8
    {"FlashProgDur", ValueKind::Integer, offsetof(DeviceRecord, FlashProgDur)},  // 9
    {"FlashBulkDur", ValueKind::Integer, offsetof(DeviceRecord, FlashBulkDur)},  // 10
    {"VddDef", ValueKind::Float, offsetof(DeviceRecord, VddDef)},  // 11
    {"VddMin", ValueKind::Float, offsetof(DeviceRecord, VddMin)},  // 12
    {"VddMax", ValueKind::Float, offsetof(DeviceRecord, VddMax)},  // 13
    {"VppDef", ValueKind::Float, offsetof(DeviceRecord, VppDef)},  // 14
    {"VddToVpp", ValueKind::Integer, offsetof(DeviceRecord, VddToVpp)},  // 15
    {"PmSize", ValueKind::Integer, offsetof(DeviceRecord, PmSize)},  // 16
    {"PmStAddr", ValueKind::Integer, offsetof(DeviceRecord, PmStAddr)},  // 17
    {"PmInitW", ValueKind::Integer, offsetof(DeviceRecord, PmInitW)},  // 18
    {"IdSize", ValueKind::Integer, offsetof(DeviceRecord, IdSize)},  // 19
    {"IdAbsAddr", ValueKind::Integer, offsetof(DeviceRecord, IdAbsAddr)},  // 20
    {"IdAfterPm", ValueKind::Integer, offsetof(DeviceRecord, IdAfterPm)},  // 21
    {"IdStAddr", ValueKind::Integer, offsetof(DeviceRecord, IdStAddr)},  // 22
    {"IdInitW", ValueKind::Integer, offsetof(DeviceRecord, IdInitW)},  // 23
    {"IdMask", ValueKind::Integer, offsetof(DeviceRecord, IdMask)},  // 24
    {"IdScram", ValueKind::Integer, offsetof(DeviceRecord, IdScram)},  // 25
    {"DmSize", ValueKind::Integer, offsetof(DeviceRecord, DmSize)},  // 26
    {"DmAbsAddr", ValueKind::Integer, offsetof(DeviceRecord, DmAbsAddr)},  // 27
    {"DmAfterPM", ValueKind::Integer, offsetof(DeviceRecord, DmAfterPM)},  // 28
    {"DmStAddr", ValueKind::Integer, offsetof(DeviceRecord, DmStAddr)},  // 29
    {"DmInitB", ValueKind::Integer, offsetof(DeviceRecord, DmInitB)},  // 30
    {"CmSize", ValueKind::Integer, offsetof(DeviceRecord, CmSize)},  // 31
    {"CmAbsAddr", ValueKind::Integer, offsetof(DeviceRecord, CmAbsAddr)},  // 32
    {"CmAfterPm", ValueKind::Integer, offsetof(DeviceRecord, CmAfterPm)},  // 33
    {"CmStAddr", ValueKind::Integer, offsetof(DeviceRecord, CmStAddr)},  // 34
    {"CmInitW", ValueKind::Integer, offsetof(DeviceRecord, CmInitW)},  // 35
    {"FuAbsAddr", ValueKind::Integer, offsetof(DeviceRecord, FuAbsAddr)},  // 36
    {"FuAfterPm", ValueKind::Integer, offsetof(DeviceRecord, FuAfterPm)},  // 37
    {"FuStAddr", ValueKind::Integer, offsetof(DeviceRecord, FuStAddr)},  // 38
    {"FuInitW", ValueKind::Integer, offsetof(DeviceRecord, FuInitW)},  // 39
    {"FuScram", ValueKind::Integer, offsetof(DeviceRecord, FuScram)},  // 40
    {"CpWarn", ValueKind::Integer, offsetof(DeviceRecord, CpWarn)},  // 41
    {"Retlw", ValueKind::Integer, offsetof(DeviceRecord, Retlw)},  // 42
    {"CsMaskFu", ValueKind::Integer, offsetof(DeviceRecord, CsMaskFu)},  // 43
    {"CsAdd", ValueKind::Integer, offsetof(DeviceRecord, CsAdd)},  // 44
    {"Shift18", ValueKind::Integer, offsetof(DeviceRecord, Shift18)},  // 45
    {"VppBefore", ValueKind::Integer, offsetof(DeviceRecord, VppBefore)},  // 46
    {"CmScram", ValueKind::Integer, offsetof(DeviceRecord, CmScram)},  // 47
    {"Pic17Ser", ValueKind::Integer, offsetof(DeviceRecord, Pic17Ser)},  // 48
    {"Pic17Par", ValueKind::Integer, offsetof(DeviceRecord, Pic17Par)},  // 49
    {"Pic16Par", ValueKind::Integer, offsetof(DeviceRecord, Pic16Par)},  // 50
    {"EndForFlash", ValueKind::Integer, offsetof(DeviceRecord, EndForFlash)},  // 51
    {"RemCpErase", ValueKind::Integer, offsetof(DeviceRecord, RemCpErase)},  // 52
    {"KeeProg", ValueKind::Integer, offsetof(DeviceRecord, KeeProg)},  // 53
    {"KeeClToDa", ValueKind::Integer, offsetof(DeviceRecord, KeeClToDa)},  // 54
    {"KeeDaHigh", ValueKind::Integer, offsetof(DeviceRecord, KeeDaHigh)},  // 55
    {"I2cProg", ValueKind::Integer, offsetof(DeviceRecord, I2cProg)},  // 56
    {"I2cContByte", ValueKind::Integer, offsetof(DeviceRecord, I2cContByte)},  // 57
    {"I2cPage", ValueKind::Integer, offsetof(DeviceRecord, I2cPage)},  // 58
    {"PmBufSize", ValueKind::Integer, offsetof(DeviceRecord, PmBufSize)},  // 59
    {"IdBufSize", ValueKind::Integer, offsetof(DeviceRecord, IdBufSize)},  // 60
    {"ChipEraseSeq", ValueKind::Integer, offsetof(DeviceRecord, ChipEraseSeq)},  // 61
    {"SpacePreserve", ValueKind::Integer, offsetof(DeviceRecord, SpacePreserve)},  // 62
    {"PmPreserveAddr1", ValueKind::Integer, offsetof(DeviceRecord, PmPreserveAddr1)},  // 63
    {"FuPreserveMask", ValueKind::Integer, offsetof(DeviceRecord, FuPreserveMask)},  // 64
    {"ProgComBeg", ValueKind::Integer, offsetof(DeviceRecord, ProgComBeg)},  // 65
    {"ProgComEnd", ValueKind::Integer, offsetof(DeviceRecord, ProgComEnd)},  // 66
    {"bProgFuAsDm", ValueKind::Integer, offsetof(DeviceRecord, bProgFuAsDm)},  // 67
    {"bProgDmAsPm", ValueKind::Integer, offsetof(DeviceRecord, bProgDmAsPm)},  // 68
    {"FuQuan", ValueKind::Integer, offsetof(DeviceRecord, FuQuan)},  // 69
    {"CsMaskFu2", ValueKind::Integer, offsetof(DeviceRecord, CsMaskFu2)},  // 70
    {"MaskConf1L", ValueKind::Integer, offsetof(DeviceRecord, MaskConf1L)},  // 71
    {"MaskConf1H", ValueKind::Integer, offsetof(DeviceRecord, MaskConf1H)},  // 72
    {"MaskConf2L", ValueKind::Integer, offsetof(DeviceRecord, MaskConf2L)},  // 73
    {"MaskConf2H", ValueKind::Integer, offsetof(DeviceRecord, MaskConf2H)},  // 74
    {"MaskConf3L", ValueKind::Integer, offsetof(DeviceRecord, MaskConf3L)},  // 75
    {"MaskConf3H", ValueKind::Integer, offsetof(DeviceRecord, MaskConf3H)},  // 76
    {"MaskConf4L", ValueKind::Integer, offsetof(DeviceRecord, MaskConf4L)},  // 77
    {"MaskConf4H", ValueKind::Integer, offsetof(DeviceRecord, MaskConf4H)},  // 78
    {"MaskConf5L", ValueKind::Integer, offsetof(DeviceRecord, MaskConf5L)},  // 79
    {"MaskConf5H", ValueKind::Integer, offsetof(DeviceRecord, MaskConf5H)},  // 80
    {"MaskConf6L", ValueKind::Integer, offsetof(DeviceRecord, MaskConf6L)},  // 81
    {"MaskConf6H", ValueKind::Integer, offsetof(DeviceRecord, MaskConf6H)},  // 82
    {"MaskConf7L", ValueKind::Integer, offsetof(DeviceRecord, MaskConf7L)},  // 83
    {"MaskConf7H", ValueKind::Integer, offsetof(DeviceRecord, MaskConf7H)},  // 84
    {"bPic18F", ValueKind::Integer, offsetof(DeviceRecord, bPic18F)},  // 85
    {"PanelSize", ValueKind::Integer, offsetof(DeviceRecord, PanelSize)},  // 86
    {"BootBlockSize", ValueKind::Integer, offsetof(DeviceRecord, BootBlockSize)},  // 87
    {"bMultiPanelCom", ValueKind::Integer, offsetof(DeviceRecord, bMultiPanelCom)},  // 88
    {"bMultiPanelPm", ValueKind::Integer, offsetof(DeviceRecord, bMultiPanelPm)},  // 89
    {"BufferSize", ValueKind::Integer, offsetof(DeviceRecord, BufferSize)},  // 90
    {"bDmPolling", ValueKind::Integer, offsetof(DeviceRecord, bDmPolling)},  // 91
    {"bDmAddr2", ValueKind::Integer, offsetof(DeviceRecord, bDmAddr2)},  // 92
    {"bPosPmCnt", ValueKind::Integer, offsetof(DeviceRecord, bPosPmCnt)},  // 93
    {"DevIdStAddr", ValueKind::Integer, offsetof(DeviceRecord, DevIdStAddr)},  // 94
    {"DevId1", ValueKind::Integer, offsetof(DeviceRecord, DevId1)},  // 95
    {"DevId2", ValueKind::Integer, offsetof(DeviceRecord, DevId2)},  // 96
    {"DevIdMask1", ValueKind::Integer, offsetof(DeviceRecord, DevIdMask1)},  // 97
    {"DevIdMask2", ValueKind::Integer, offsetof(DeviceRecord, DevIdMask2)},  // 98
    {"PmPresOffset2", ValueKind::Integer, offsetof(DeviceRecord, PmPresOffset2)},  // 99
    {"IncBeforeBulk", ValueKind::Integer, offsetof(DeviceRecord, IncBeforeBulk)},  // 100
    {"bDsPic", ValueKind::Integer, offsetof(DeviceRecord, bDsPic)},  // 101
    {"FirmMin", ValueKind::Integer, offsetof(DeviceRecord, FirmMin)},  // 102
    {"KivSubReq", ValueKind::Integer, offsetof(DeviceRecord, KivSubReq)},  // 103
    {"FirmKiv2Min", ValueKind::Integer, offsetof(DeviceRecord, FirmKiv2Min)},  // 104
    {"bIntAt45", ValueKind::Integer, offsetof(DeviceRecord, bIntAt45)},  // 105
    {"VddAbs", ValueKind::Float, offsetof(DeviceRecord, VddAbs)},  // 106
    {"VppAbs", ValueKind::Float, offsetof(DeviceRecord, VppAbs)},  // 107
    {"b18Jof18F", ValueKind::Integer, offsetof(DeviceRecord, b18Jof18F)},  // 108
    {"bBulkDurBy4", ValueKind::Integer, offsetof(DeviceRecord, bBulkDurBy4)},  // 109
    {"bNoEepgdCfgs", ValueKind::Integer, offsetof(DeviceRecord, bNoEepgdCfgs)},  // 110
    {"bVppKeySeq", ValueKind::Integer, offsetof(DeviceRecord, bVppKeySeq)},  // 111
    {"KeyByte0", ValueKind::Integer, offsetof(DeviceRecord, KeyByte0)},  // 112
    {"KeyByte1", ValueKind::Integer, offsetof(DeviceRecord, KeyByte1)},  // 113
    {"KeyByte2", ValueKind::Integer, offsetof(DeviceRecord, KeyByte2)},  // 114
    {"KeyByte3", ValueKind::Integer, offsetof(DeviceRecord, KeyByte3)},  // 115
    {"ProgSpec", ValueKind::String, offsetof(DeviceRecord, ProgSpec)},  // 116
    {"Datasheet", ValueKind::String, offsetof(DeviceRecord, Datasheet)},  // 117
    {"FlashCbDur", ValueKind::Integer, offsetof(DeviceRecord, FlashCbDur)},  // 118
    {"FlashDmDur", ValueKind::Integer, offsetof(DeviceRecord, FlashDmDur)},  // 119
    {"DspType", ValueKind::Integer, offsetof(DeviceRecord, DspType)},  // 120
    {"bTxEdgeFalling", ValueKind::Integer, offsetof(DeviceRecord, bTxEdgeFalling)},  // 121
    {"bRxSampleRising", ValueKind::Integer, offsetof(DeviceRecord, bRxSampleRising)},  // 122
    {"VioDef", ValueKind::Float, offsetof(DeviceRecord, VioDef)},  // 123
    {"VioAbs", ValueKind::Float, offsetof(DeviceRecord, VioAbs)},  // 124
    {"AddUserIdToCs", ValueKind::Integer, offsetof(DeviceRecord, AddUserIdToCs)},  // 125
    {"tlRowEraseSeq", ValueKind::Integer, offsetof(DeviceRecord, tlRowEraseSeq)},  // 126
    {"tlRowEraseSize", ValueKind::Integer, offsetof(DeviceRecord, tlRowEraseSize)},  // 127
    {"tlPeNumber", ValueKind::Integer, offsetof(DeviceRecord, tlPeNumber)},  // 128
    {"tlPeStartAddr", ValueKind::Integer, offsetof(DeviceRecord, tlPeStartAddr)},  // 129
    {"tlPeEraseSeq", ValueKind::Integer, offsetof(DeviceRecord, tlPeEraseSeq)},  // 130
    {"tlPeSaveQuan", ValueKind::Integer, offsetof(DeviceRecord, tlPeSaveQuan)},  // 131
    {"tlPeSavePageAddr", ValueKind::Integer, offsetof(DeviceRecord, tlPeSavePageAddr)},  // 132
    {"tlPeSavePageOffset", ValueKind::Integer, offsetof(DeviceRecord, tlPeSavePageOffset)},  // 133
    {"tlCompareCalibQuan", ValueKind::Integer, offsetof(DeviceRecord, tlCompareCalibQuan)},  // 134
    {"tlCompareCalibOffset", ValueKind::Integer, offsetof(DeviceRecord, tlCompareCalibOffset)},  // 135
    {"tlBootStart", ValueKind::Integer, offsetof(DeviceRecord, tlBootStart)},  // 136
    {"tlBootSize", ValueKind::Integer, offsetof(DeviceRecord, tlBootSize)},  // 137
    {"tlAuxStart", ValueKind::Integer, offsetof(DeviceRecord, tlAuxStart)},  // 138
    {"tlAuxSize", ValueKind::Integer, offsetof(DeviceRecord, tlAuxSize)},  // 139
    {"DevId32CsVal", ValueKind::Integer, offsetof(DeviceRecord, DevId32CsVal)},  // 140
    {"DevId32CsMask", ValueKind::Integer, offsetof(DeviceRecord, DevId32CsMask)},  // 141
};

// The keys a fuse-set section accepts. As with the device keys, a key's position is the index a
// lookup returns, so the entries are never reordered. Row 0 alone has kNoField instead of a member
// offset. The other two name members of FuseSetRecord through offsetof.
const KeyDef kFuseSetKeys[kFuseSetKeyCount] = {
    {"BaseFuseSet", ValueKind::BaseFuseSet, kNoField},
    {"NumWords", ValueKind::Integer, offsetof(FuseSetRecord, NumWords)},
    {"BytesInWord", ValueKind::Integer, offsetof(FuseSetRecord, BytesInWord)},
};

// DIP40 shares the DIP28 socket of the programmer.
const PackageDef kPackages[kPackageCount] = {
    {"DIP08", 0}, {"DIP18", 1}, {"DIP28", 2}, {"DIP40", 2}, {"DIP28_1400", 3}, {"DIP64", 4},
};

// Compares two zero-terminated strings with ASCII letters folded to lower case. It returns the
// difference of the first pair of folded bytes that differ, or 0 when both end together, so the
// sign orders them as strcmp would on folded text. Example: "WDT:" against "wdtps:" matches three
// letters, then compares ':' (58) with 'p' (112) and returns -54.
int CompareIgnoreCase(const char* a, const char* b) {
    // ASCII only: names must compare alike whatever locale a host has set.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    // Both pointers advance together. The loop has no exit test of its own and ends only in the
    // return below.
    for (;; ++a, ++b) {
        // Each byte goes through unsigned char first, so bytes above 127 compare as 128 to 255 and
        // the fold always sees a non-negative value. Such bytes are compared unchanged, since only
        // 'A' to 'Z' are folded.
        int ca = lower(static_cast<unsigned char>(*a));
        int cb = lower(static_cast<unsigned char>(*b));
        // When ca is 0, the first test has already shown that cb is 0 too, so both strings ended
        // at the same place and the result is 0. A string that ends first gives 0 minus a positive
        // byte, so a prefix sorts before its longer form.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

namespace {

// The same ASCII-only fold as in CompareIgnoreCase, and the two must stay in step. A name that
// compares equal but hashes differently would start its probe in another slot, and Find would miss
// it.
unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c; }

// FNV-1a over the case-folded bytes: names equal to CompareIgnoreCase hash alike.
uint32_t FoldedHash(const char* text) {
    // The 32-bit FNV offset basis. An empty name hashes to this value unchanged.
    uint32_t hash = 2166136261u;
    // Each folded byte is XORed in and then multiplied by the 32-bit FNV prime. uint32_t
    // arithmetic wraps modulo 2^32, so the overflow here is defined.
    for (const char* p = text; *p; ++p) hash = (hash ^ FoldCase(static_cast<unsigned char>(*p))) * 16777619u;
    // The full 32-bit hash; NameIndex keeps only its low bits by masking with Slots - 1.
    return hash;
}

// The rows of a table by name, ignoring case: open addressing over a power of
// two at least twice the rows. A name that recurs keeps its first row, as a
// walk from the top would find it.
template <size_t Slots>
class NameIndex {
public:
    // Builds the index over count rows, taking each row's name through nameOf. Only pointers to
    // the names are kept, so the rows' strings must outlive the index. count must stay below
    // Slots, because the probe loop below ends only at an empty slot or an equal name, and a full
    // table would leave a new name circling. Row numbers are stored as int16_t, which caps a table
    // at 32767 rows.
    template <typename Row, typename NameOf>
    NameIndex(const Row* rows, int count, NameOf nameOf) {
        // A power of two makes & (Slots - 1) the same as taking the remainder by Slots. With 512
        // slots the mask is 511 and keeps the hash's low nine bits; with 8 slots it is 7 and keeps
        // three.
        static_assert((Slots & (Slots - 1)) == 0, "a power of two");
        // -1 marks an empty slot, and both insertion and Find stop at the first one. names_ is
        // read only where a slot is occupied, so its zeroed entries are never compared.
        for (int16_t& slot : slots_) slot = -1;
        // Rows go in from the top, so the first row holding a name claims its slot. Any later row
        // whose name is equal ignoring case is skipped.
        for (int i = 0; i < count; ++i) {
            // nameOf picks the column to index: the short name for fuse rows, the key or package
            // name for the others.
            const char* name = nameOf(rows[i]);
            // The home slot is the hash's low bits. On a collision the probe steps forward one
            // slot at a time and wraps from the last slot back to slot 0.
            size_t at = FoldedHash(name) & (Slots - 1);
            while (slots_[at] >= 0 && CompareIgnoreCase(names_[at], name) != 0) at = (at + 1) & (Slots - 1);
            // The probe can stop on an occupied slot only because that slot holds an equal name.
            // An earlier row already owns this name, so this row is left out of the index.
            if (slots_[at] >= 0) continue;
            // The slot records the row number, which is the value Find later returns.
            slots_[at] = static_cast<int16_t>(i);
            // The name pointer is kept beside its slot, so probes compare text directly without
            // going back to the rows or calling nameOf again.
            names_[at] = name;
        }
    }

    // Returns the row of text ignoring case, or -1. It walks the same path an insertion of text
    // would take, and since entries are never removed, reaching an empty slot proves the name is
    // absent. Example: "osc:" folds and hashes exactly like "OSC:", so in the fuse-name index it
    // reaches the slot holding row 0 and returns 0.
    int Find(const char* text) const {
        // A null text gives -1 before any hashing, so a caller can pass an absent token straight
        // through.
        if (!text) return -1;
        // The loop always ends because the constructor left at least one slot empty. Each step
        // wraps around to slot 0 after the last slot.
        for (size_t at = FoldedHash(text) & (Slots - 1); slots_[at] >= 0; at = (at + 1) & (Slots - 1)) {
            // A shared home slot does not mean equal names, so each occupied slot on the path is
            // checked by full comparison before its row is returned.
            if (CompareIgnoreCase(names_[at], text) == 0) return slots_[at];
        }
        // Reached at the first empty slot on the path: no row carries this name.
        return -1;
    }

private:
    // Row number per slot, -1 when empty. It has no initializer here; the constructor fills it
    // before any other use.
    int16_t slots_[Slots];
    // Name pointer per slot, pointing into the strings of the indexed table.
    const char* names_[Slots] = {};
};

}  // namespace

// Returns the row of kFuseNames whose short name matches text ignoring case; a parsed fuse stores
// this row number. The short names keep their trailing colon and the comparison needs the whole
// text, so "wdt:" gives 1 while "WDT" gives -1.
int FindFuseNameRow(const char* text) {
    // A function-local static, so the index is built on the first call only (C++ makes that
    // initialization thread-safe) and later calls just read it. 512 slots are at least twice the
    // rows listed above.
    static const NameIndex<512> index(kFuseNames, kFuseNameRows, [](const FuseNameRow& r) { return r.shortName; });
    // -1 for a null or unknown name, as Find gives.
    return index.Find(text);
}

// Returns the index into kDeviceKeys for a device key name, ignoring case; this is the key index a
// token carries. Example: "vddmin" gives 12, a Float key stored at VddMin. "BaseDevice" gives 0,
// the one device row with no field offset.
int FindDeviceKey(const char* text) {
    // Built once on the first call. 512 slots keep the device keys listed above well under half
    // load, so probes stay short.
    static const NameIndex<512> index(kDeviceKeys, kDeviceKeyCount, [](const KeyDef& k) { return k.name; });
    // -1 for a null name or a key the table does not list.
    return index.Find(text);
}

// Returns the index into kFuseSetKeys for a fuse-set key name, ignoring case. Example: "numwords"
// gives 1 and "BASEFUSESET" gives 0.
int FindFuseSetKey(const char* text) {
    // Eight slots, the smallest power of two at least twice the three keys listed; built once on
    // the first call.
    static const NameIndex<8> index(kFuseSetKeys, kFuseSetKeyCount, [](const KeyDef& k) { return k.name; });
    // -1 for a null name or an unknown key.
    return index.Find(text);
}

// Returns the row of kPackages for a package name, ignoring case. It gives the row, not the socket
// value stored beside it: "dip40" gives row 3, whose socket 2 is the same as row 2, DIP28.
int FindPackage(const char* text) {
    // Sixteen slots, at least twice the six packages listed; built once on the first call like the
    // other indexes.
    static const NameIndex<16> index(kPackages, kPackageCount, [](const PackageDef& p) { return p.name; });
    // -1 for a null or unknown package name.
    return index.Find(text);
}

}  // namespace kiv
