// kiv_api.h - the exported C interface of the KIV programming library.
//
// One header for every host: the command-line program, the speed-tuning
// utility and the IDE plug-in. All state lives inside the library; hosts pass
// 8-bit texts and their own buffers, and read back results and texts that
// point into library-owned storage (valid until the next call of the same
// export).
#ifndef KIV_API_H
#define KIV_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KIV_API __attribute__((visibility("default")))
#else
#define KIV_API
#endif

// The exports keep the callee-pops convention of the original platform; on
// this one there is a single calling convention and the macro is empty.
#define KIV_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Settings: the 446-byte packed settings record. Hosts store it whole
 * (KivGetConfig / KivSetConfig), so its layout is a stored format.
 * All multi-byte fields little-endian; floats are IEEE single precision.
 * ---------------------------------------------------------------------- */
#pragma pack(push, 1)
typedef struct KivSettings {
    uint32_t Com;                      /*   0 serial port index, 0 = COM1 */
    uint32_t Device;                   /*   4 device number */
    uint32_t Reserved8;                /*   8 kept for the layout, default 1 */
    uint32_t Enable;                   /*  12 */
    uint32_t Monitor;                  /*  16 */
    float VddMin;                      /*  20 volts */
    float VddMax;                      /*  24 volts */
    float Vpp;                         /*  28 volts */
    float VddToVpp;                    /*  32 "Vdd-to-Vpp", milliseconds */
    uint32_t IDSpace;                  /*  36 */
    uint32_t DataSpace;                /*  40 */
    uint8_t Reserved44[208];           /*  44 zero */
    uint16_t Preferences;              /* 252 preference word */
    float VddDropOut;                  /* 254 volts */
    uint32_t SelfTest;                 /* 258 */
    float VddOff;                      /* 262 discharge delay, milliseconds */
    uint32_t BaudRate;                 /* 266 speed index 0..3 */
    uint32_t I2CSlaveAddress;          /* 270 A2..A0 */
    uint32_t Reserved274;              /* 274 default 192 */
    uint32_t DllMode;                  /* 278 link mode selector */
    uint8_t ManKey[8];                 /* 282 manufacturer's key */
    uint32_t FlashDuration;            /* 290 1..100 */
    uint32_t KeyGenerationAlgorithm;   /* 294 */
    uint32_t GenerateKey2;             /* 298 */
    uint32_t SeedLength;               /* 302 */
    uint32_t FixedSeed;                /* 306 */
    uint32_t FixedDiscriminationBits;  /* 310 */
    uint32_t ExtendedSerialNumber;     /* 314 */
    uint32_t Reserved318;              /* 318 environment image only */
    uint32_t PowerFromTarget;          /* 322 "Power(Vdd)ComesFromTarget" */
    uint32_t VddLoadAndDischarge;      /* 326 */
    uint32_t VppRelease;               /* 330 "Vpp(MCLR)Release" */
    uint32_t SelfTestForClockData;     /* 334 */
    uint32_t ClockDataRelease;         /* 338 */
    uint32_t TargetClockDataSpeed;     /* 342 */
    float ClockDataVoltage;            /* 346 volts, 0 = equal to Vdd */
    uint32_t ProgrammerType;           /* 350 0..4 */
    uint32_t ProgrammerMode;           /* 354 0 PC-driven, 1 standalone */
    uint32_t NumberOfGangBoxes;        /* 358 */
    uint32_t GangChannelInSingleType;  /* 362 */
    uint32_t GangMapBox[16];           /* 366 channel masks of boxes 1..16 */
    uint32_t Rs232Reopen;              /* 430 */
    uint16_t Environment;              /* 434 portable environment, 0 = env. 1 */
    uint32_t LowPcUartBaud;            /* 436 custom rate for speed index 3 */
    uint16_t EnvButtonKiv2Portable;    /* 440 "ENV_ButtonKiv2Portable" */
    uint32_t DontSwitchEnvByPc;        /* 442 */
} KivSettings;
#pragma pack(pop)

#define KIV_SETTINGS_SIZE 446u

/* Preference word bits (KivSettings.Preferences). */
#define KIV_PREF_BLANK_CHECK        0x0001u
#define KIV_PREF_CODE_PROTECT       0x0002u
#define KIV_PREF_DEFAULT_VOLTAGES   0x0004u
#define KIV_PREF_SOUND              0x0008u
#define KIV_PREF_BULK_ERASE         0x0010u
#define KIV_PREF_LVP                0x0020u
#define KIV_PREF_ROW_ERASE          0x0040u
#define KIV_PREF_ROW_ERASE_NO_DM    0x0080u
#define KIV_PREF_CHECK_CALIB        0x0100u
#define KIV_PREF_AUTO_PM_RANGE      0x0200u
#define KIV_PREF_ENHANCED_ICSP      0x0400u
#define KIV_PREF_AUTO_DM_RANGE      0x0800u
#define KIV_PREF_PM_GAP             0x1000u
#define KIV_PREF_DM_GAP             0x2000u
#define KIV_PREF_COMBO_OPTO_OFF     0x4000u

/* ---- Lifecycle ------------------------------------------------------- */
KIV_API int KIV_CALL KivStartApplication(const char* cfgPath);
KIV_API int KIV_CALL KivInitCom(int useArgs, int port, int speedIndex);
KIV_API int KIV_CALL KivLoadHexAndSerFile(const char* hexPath, const char* serPath);
KIV_API int KIV_CALL KivDoAction(int action, uint32_t memMask, int useRange, uint32_t rangeStart,
                                 uint32_t rangeEnd, int resultsMode, const char* reserved);
KIV_API int KIV_CALL KivReleaseCom(void);
KIV_API int KIV_CALL KivEndApplication(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(KivSettings) == 446, "Settings is a stored format");
static_assert(offsetof(KivSettings, Device) == 4);
static_assert(offsetof(KivSettings, VddMin) == 20);
static_assert(offsetof(KivSettings, VddToVpp) == 32);
static_assert(offsetof(KivSettings, IDSpace) == 36);
static_assert(offsetof(KivSettings, DataSpace) == 40);
static_assert(offsetof(KivSettings, Reserved44) == 44);
static_assert(offsetof(KivSettings, Preferences) == 252);
static_assert(offsetof(KivSettings, VddDropOut) == 254);
static_assert(offsetof(KivSettings, SelfTest) == 258);
static_assert(offsetof(KivSettings, VddOff) == 262);
static_assert(offsetof(KivSettings, BaudRate) == 266);
static_assert(offsetof(KivSettings, I2CSlaveAddress) == 270);
static_assert(offsetof(KivSettings, Reserved274) == 274);
static_assert(offsetof(KivSettings, DllMode) == 278);
static_assert(offsetof(KivSettings, ManKey) == 282);
static_assert(offsetof(KivSettings, FlashDuration) == 290);
static_assert(offsetof(KivSettings, KeyGenerationAlgorithm) == 294);
static_assert(offsetof(KivSettings, SeedLength) == 302);
static_assert(offsetof(KivSettings, ExtendedSerialNumber) == 314);
static_assert(offsetof(KivSettings, Reserved318) == 318);
static_assert(offsetof(KivSettings, PowerFromTarget) == 322);
static_assert(offsetof(KivSettings, ClockDataVoltage) == 346);
static_assert(offsetof(KivSettings, ProgrammerType) == 350);
static_assert(offsetof(KivSettings, ProgrammerMode) == 354);
static_assert(offsetof(KivSettings, NumberOfGangBoxes) == 358);
static_assert(offsetof(KivSettings, GangChannelInSingleType) == 362);
static_assert(offsetof(KivSettings, GangMapBox) == 366);
static_assert(offsetof(KivSettings, Rs232Reopen) == 430);
static_assert(offsetof(KivSettings, Environment) == 434);
static_assert(offsetof(KivSettings, LowPcUartBaud) == 436);
static_assert(offsetof(KivSettings, EnvButtonKiv2Portable) == 440);
static_assert(offsetof(KivSettings, DontSwitchEnvByPc) == 442);
#endif

#endif /* KIV_API_H */
