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

/* ---- Host callbacks ---------------------------------------------------
 * One slot each, 0 = none. Called synchronously in the thread that runs the
 * library call. */
typedef void (KIV_CALL *KivErrorLineCallback)(int32_t kind, const char* line);
typedef void (KIV_CALL *KivTestWindowCallback)(int32_t mode, const char* msg1, const char* msg2,
                                               const char* title, int32_t maximum, int32_t position,
                                               int32_t channel, const char* channelRow);
typedef int32_t (KIV_CALL *KivMessageBoxCallback)(const char* text, const char* caption,
                                                  uint32_t style);
typedef void (KIV_CALL *KivChecksumChangeCallback)(uint32_t checksum);
typedef void (KIV_CALL *KivManIdChangeCallback)(uint32_t idSize);
typedef void (KIV_CALL *KivRangeChangeCallback)(void);
typedef void (KIV_CALL *KivRedrawChannelListCallback)(void);
typedef void (KIV_CALL *KivOpenConfigFailCallback)(void);
typedef void (KIV_CALL *KivSerDisabledCallback)(void);
typedef void (KIV_CALL *KivDeviceEnableCallback)(void);

/* Installers store the pointer (0 removes it) and return it. */
KIV_API KivErrorLineCallback KIV_CALL KivInstallCBPutErrorLine(KivErrorLineCallback cb);
KIV_API KivMessageBoxCallback KIV_CALL KivInstallCBMessageBox(KivMessageBoxCallback cb);
KIV_API KivChecksumChangeCallback KIV_CALL KivInstallCBOnChecksumChange(KivChecksumChangeCallback cb);
KIV_API KivManIdChangeCallback KIV_CALL KivInstallCBOnManIdChange(KivManIdChangeCallback cb);
KIV_API KivRangeChangeCallback KIV_CALL KivInstallCBOnRangeChange(KivRangeChangeCallback cb);
KIV_API KivRedrawChannelListCallback KIV_CALL KivInstallCBOnRedrawChannelList(KivRedrawChannelListCallback cb);
KIV_API KivOpenConfigFailCallback KIV_CALL KivInstallCBOnOpenConfigFail(KivOpenConfigFailCallback cb);
KIV_API KivSerDisabledCallback KIV_CALL KivInstallCBOnSerDisabled(KivSerDisabledCallback cb);
KIV_API KivDeviceEnableCallback KIV_CALL KivInstallCBDeviceEnable(KivDeviceEnableCallback cb);
KIV_API void KIV_CALL KivInstallCBTestWindow(KivTestWindowCallback cb);

/* ---- Result texts ---------------------------------------------------- */
KIV_API const char* KIV_CALL KivGetErrorMessage(uint32_t code);
KIV_API const char* KIV_CALL KivGetLastMessage(void);

/* ---- Lifecycle ------------------------------------------------------- */
KIV_API int KIV_CALL KivStartApplication(const char* cfgPath);
KIV_API int KIV_CALL KivInitCom(int useArgs, int port, int speedIndex);
KIV_API int KIV_CALL KivLoadHexAndSerFile(const char* hexPath, const char* serPath);
KIV_API int KIV_CALL KivDoAction(int action, uint32_t memMask, int useRange, uint32_t rangeStart,
                                 uint32_t rangeEnd, int resultsMode, const char* reserved);
KIV_API int KIV_CALL KivReleaseCom(void);
KIV_API int KIV_CALL KivEndApplication(void);

/* ------------------------------------------------------------------------
 * Exchange records. All packed; multi-byte fields little-endian. A field
 * that held a pointer in a 32-bit word on Windows holds a full pointer here,
 * in the same place in the order, so the offsets behind it and the size
 * differ from the Windows layout (both noted beside each record).
 * ---------------------------------------------------------------------- */
#pragma pack(push, 1)

/* What progress windows and hosts show about the loaded files. */
typedef struct KivDisplayValues {
    const char* HexFileText;           /*  0 */
    const char* SerFileText;           /*  8 (4 on Windows) */
    uint32_t SerializationOn;          /* 16 (8 on Windows) */
    char SerialNumberText[17];         /* 20 (12 on Windows) hex, MSB first */
} KivDisplayValues;                    /* 37 bytes here, 29 on Windows */

/* One row of the device menu (KivGetMenuItem); Kind 1 heading, 2 device. */
typedef struct KivMenuItem {
    uint32_t Id;                       /*  0 device number, 0 for a heading */
    const char* Name;                  /*  4 */
    uint32_t Kind;                     /* 12 (8 on Windows) */
} KivMenuItem;                         /* 16 bytes here, 12 on Windows */

/* Texts of the current device and programmer model (KivGetInfoStrings). */
typedef struct KivInfoStrings {
    const char* DeviceName;            /*  0 */
    const char* ProgrammerModel;       /*  8 (4 on Windows) */
} KivInfoStrings;                      /* 16 bytes here, 8 on Windows */

/* One configuration fuse (KivGetFirstFuse / KivGetNextFuse). The name array
 * is shared and rewritten by every call. */
typedef struct KivFuseInfo {
    const char* Name;                  /*  0 long fuse name */
    uint32_t SettingCount;             /*  8 (4 on Windows) */
    const char* const* SettingNames;   /* 12 (8 on Windows) 32 entries */
    uint32_t Selected;                 /* 20 (12 on Windows) */
} KivFuseInfo;                         /* 24 bytes here, 16 on Windows */

/* KivGetDeviceParams. */
typedef struct KivDeviceParams {
    uint32_t Flag;                     /*  0 */
    uint32_t DeviceNumber;             /*  4 */
} KivDeviceParams;

/* Serialization dialog, standard form. */
typedef struct SqtpDialog {
    uint32_t Scheme;                   /*  0 0 random, 1 pseudo-random, 2 sequential, 3 user file */
    uint32_t StartAddress;             /*  4 device address units */
    uint32_t ByteCount;                /*  8 */
    uint32_t Increment;                /* 12 */
    char FirstSerial[20];              /* 16 hexadecimal text */
    char UserFile[20];                 /* 36 at most 19 characters are taken */
} SqtpDialog;                          /* 56 bytes */

/* Serialization dialog, extended form. */
typedef struct ExtSqtpDialog {
    uint32_t Scheme;                   /*   0 */
    uint32_t StartAddress;             /*   4 */
    uint32_t ByteCount;                /*   8 */
    uint32_t Increment;                /*  12 */
    char FirstSerial[20];              /*  16 */
    char UserFile[256];                /*  36 */
    uint32_t Location;                 /* 292 0 program memory */
    uint32_t AccessMethod;             /* 296 0 RETLW words, 1 raw data */
} ExtSqtpDialog;                       /* 300 bytes */

/* Image buffers and their geometry (KivGetBuffers). */
typedef struct BufferInfo {
    uint32_t PmBytesPerWord;           /*  0 */
    uint32_t PmInitW;                  /*  4 blank PM word */
    uint32_t PmBytesPerStep;           /*  8 PM bytes per address step */
    uint8_t* PmImage;                  /* 12 */
    uint32_t PmSize;                   /* 20 (16 on Windows) */
    uint8_t* IdImage;                  /* 24 (20 on Windows) */
    uint32_t IdSize;                   /* 32 (24 on Windows) */
    uint8_t* DmImage;                  /* 36 (28 on Windows) */
    uint32_t DmSize;                   /* 44 (32 on Windows) */
    uint32_t Zero1;                    /* 48 (36 on Windows) */
    uint32_t Zero2;                    /* 52 (40 on Windows) */
    uint8_t* ConfigBuffer;             /* 56 (44 on Windows) 16-bit words */
    uint32_t ConfigSize;               /* 64 (48 on Windows) bytes */
} BufferInfo;                          /* 68 bytes here, 52 on Windows */

/* Word geometry of the images (KivGetBuffersEx). */
typedef struct BufferInfoEx {
    uint32_t PmAddressIncrement;       /*  0 per word */
    uint32_t IdBytesPerWord;           /*  4 */
    uint32_t DmBytesPerWord;           /*  8 */
    uint32_t DmCellMask;               /* 12 */
    uint32_t DmAbsAddr;                /* 16 */
} BufferInfoEx;                        /* 20 bytes */

/* Layout of one memory for a host's hex editor. */
typedef struct HexEditLayout {
    uint32_t WordKind;                 /*  0 */
    uint32_t BlankValue;               /*  4 */
    uint32_t BytesPerWord;             /*  8 */
    uint32_t BytesPerLine;             /* 12 */
    uint32_t AddressIncrement;         /* 16 per word, 0 = none given */
    uint32_t DmAbsAddr;                /* 20 */
    uint32_t FlagA;                    /* 24 */
    uint32_t FlagB;                    /* 28 */
    uint32_t FlagC;                    /* 32 */
} HexEditLayout;                       /* 36 bytes */

/* One host memory of KivSetGetHardMemories: seven words on Windows. */
typedef struct KivHardMemory {
    uint8_t* Buffer;                   /*  0 host-owned, may be null */
    uint32_t Length;                   /*  8 (4 on Windows) bytes */
    uint32_t WordSize;                 /* 12 (8 on Windows) */
    uint32_t Reserved[4];              /* 16 (12 on Windows) */
} KivHardMemory;                       /* 32 bytes here, 28 on Windows */

/* The host's memories: PM, ID locations, DM, an unused entry, configuration
 * words (Windows words 0, 7, 14, 21, 28). */
typedef struct KivHardMemories {
    KivHardMemory Area[5];
} KivHardMemories;                     /* 160 bytes here, 140 on Windows */

#define KIV_HARD_PM     0
#define KIV_HARD_ID     1
#define KIV_HARD_DM     2
#define KIV_HARD_CONFIG 4

/* One choice item of a settings page: a title and its choices, the choice
 * list ended by a null text; an item list ends with a null title. */
typedef struct KivPageItem {
    const char* Title;
    const char* const* Choices;
} KivPageItem;

/* Voltages and timing; voltages in millivolts, the delay in microseconds. */
typedef struct KivVoltData {
    uint32_t VddMin;                   /*  0 */
    uint32_t Vdd;                      /*  4 informational */
    uint32_t VddMax;                   /*  8 */
    uint32_t Vpp;                      /* 12 */
    uint32_t Enable[4];                /* 16 always 1 */
    uint32_t VddToVpp;                 /* 32 */
    uint32_t VddToVppEnable;           /* 36 */
    const KivPageItem* Items;          /* 40 voltage page items */
    uint32_t VddSource;                /* 48 (44 on Windows) 0 programmer, 1 target */
    uint32_t VddSourceEnable;          /* 52 (48 on Windows) */
    uint32_t Lvp;                      /* 56 (52 on Windows) 0 normal, 1 LVP */
    uint32_t LvpEnable;                /* 60 (56 on Windows) */
} KivVoltData;                         /* 64 bytes here, 60 on Windows */

/* Idle states and clock speed. */
typedef struct KivAdvancedData {
    const KivPageItem* Items;          /*  0 advanced page items */
    uint32_t MclrIdle;                 /*  8 (4 on Windows) 0 reset, 1 released */
    uint32_t MclrIdleEnable;           /* 12 (8 on Windows) */
    uint32_t ClockCode;                /* 16 (12 on Windows) position in the choices */
    uint32_t ClockCodeEnable;          /* 20 (16 on Windows) */
    uint32_t ClockDataIdle;            /* 24 (20 on Windows) 0 active, 1 released */
    uint32_t ClockDataIdleEnable;      /* 28 (24 on Windows) */
} KivAdvancedData;                     /* 32 bytes here, 28 on Windows */

/* The connected programmer, field by field (KivDllGetInfoSingle). */
typedef struct ProgrammerInfoSingle {
    uint32_t Present;                  /*  0 */
    uint16_t DetectedType;             /*  4 */
    uint16_t VersionWord;              /*  6 major x 256 + minor */
    uint8_t HardwareId[3];             /*  8 */
    uint16_t BootloaderVersion;        /* 11 major x 256 + minor */
    uint16_t OptionBits;               /* 13 */
    uint16_t Word29;                   /* 15 */
    uint16_t EnvDatabaseVersion;       /* 17 */
    uint16_t Fixed257a;                /* 19 always 257 */
    uint16_t Fixed257b;                /* 21 always 257 */
    uint32_t SecureEnvironment;        /* 23 */
    uint32_t Value34;                  /* 27 */
    char Name1[17];                    /* 31 */
    uint16_t Word52;                   /* 48 */
    char SecurityId[17];               /* 50 */
    uint32_t Counter;                  /* 67 non-volatile counter */
    uint32_t Value75;                  /* 71 */
} ProgrammerInfoSingle;                /* 75 bytes */

/* Parameters of the secure-programming exports; bytes 0..19 are not read. */
typedef struct SecureEnvParams {
    uint8_t Unused[20];                /*   0 */
    char TextA[17];                    /*  20 */
    char TextB[17];                    /*  37 first 10 bytes are the cipher key */
    uint32_t V1;                       /*  54 low 16 bits used */
    uint32_t V2;                       /*  58 */
    uint8_t F[64];                     /*  62 */
    uint32_t V3;                       /* 126 low byte used */
    uint32_t V4;                       /* 130 low byte used */
    uint32_t V5;                       /* 134 */
    uint32_t V6;                       /* 138 low byte used */
    uint32_t OptionMask;               /* 142 bits 8, 32, 64 */
} SecureEnvParams;                     /* 146 bytes */

/* Fields of a SEC_ID file. */
typedef struct SecIdFileFields {
    char Text1[64];                    /*   0 */
    char Text2[64];                    /*  64 */
    char Text3[64];                    /* 128 */
    char Text4[64];                    /* 192 */
    uint32_t Value;                    /* 256 16-bit value */
} SecIdFileFields;                     /* 260 bytes */

#pragma pack(pop)

/* ---- Chip operations and connection (0/1024/2048 or lastResult) ------- */
KIV_API int KIV_CALL KivChipProgram(void);
KIV_API int KIV_CALL KivChipVerify(void);
KIV_API int KIV_CALL KivChipBlankCheck(void);
KIV_API int KIV_CALL KivChipRead(void);
KIV_API int KIV_CALL KivConnect(uint32_t connect);
KIV_API int KIV_CALL KivBlindConnect(void);
KIV_API int KIV_CALL KivListSearch(void);
KIV_API int KIV_CALL KivTestConnection(void);
KIV_API int KIV_CALL KivSelfTest(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4);
KIV_API int KIV_CALL KivStaProgram(uint32_t* processed, uint32_t* passed);
KIV_API int KIV_CALL KivStaGetResults(void);
KIV_API int KIV_CALL KivStaGetProjAll(void);
KIV_API int KIV_CALL KivGenKey(uint8_t* key, const uint8_t* input);
KIV_API int KIV_CALL KivEraseCalib(uint16_t a, uint32_t address, uint16_t b);
KIV_API int KIV_CALL KivSingleWordRead(uint16_t a, uint32_t address, uint16_t* word);
KIV_API int KIV_CALL KivSingleWordWrite(uint16_t a, uint32_t address, uint16_t word);
KIV_API int KIV_CALL KivSaveByte24Lc01(uint8_t address, uint8_t value);
KIV_API int KIV_CALL KivReadByte24Lc01(uint8_t address, uint8_t* value);

/* ---- Operation runner: progress and cancellation ---------------------- */
KIV_API void KIV_CALL KivSetProgressBarView(int mode);
KIV_API void KIV_CALL KivEnableProgressWindow(int enable);
KIV_API void KIV_CALL KivCancelOperation(void);

/* ---- Device selection, files, fuses and ID locations ------------------ */
KIV_API int KIV_CALL SelectBestOrFullRange(uint32_t useBest, uint32_t force);
KIV_API int KIV_CALL KivSelectDevice(int deviceNumber, uint32_t keepSettings);
KIV_API int KIV_CALL KivSelectDeviceByName(const char* name, uint32_t keepSettings);
KIV_API void KIV_CALL KivGetInfoStrings(KivInfoStrings* out);
KIV_API uint32_t KIV_CALL KivGetCmdsEnable(void);
KIV_API int KIV_CALL KivGetMenuItem(int index, KivMenuItem* out);
KIV_API int KIV_CALL KivLoadHexFile(const char* path);
KIV_API int KIV_CALL KivSaveHexFile(const char* path);
KIV_API int KIV_CALL KivLoadSerFile(const char* path);
KIV_API void KIV_CALL KivDisableSqtp(void);
KIV_API int KIV_CALL KivGetFirstFuse(KivFuseInfo* out);
KIV_API int KIV_CALL KivGetNextFuse(KivFuseInfo* out);
KIV_API void KIV_CALL KivSetFuses(const uint32_t* selections);
KIV_API const char* KIV_CALL KivGetIdString(void);
KIV_API void KIV_CALL KivSetIdFromString(const char* text);
KIV_API void KIV_CALL KivSetIdFromChecksum(void);
KIV_API int KIV_CALL KivSaveConfigFile(const char* path);
KIV_API int KIV_CALL KivIsConfigChanged(void);
KIV_API int KIV_CALL KivOpenConfigFile(const char* path, uint32_t quiet);
KIV_API void KIV_CALL KivGetDeviceParams(KivDeviceParams* out);

/* ---- Memory ranges ---------------------------------------------------- */
KIV_API int KIV_CALL KivCalcPmRange(uint32_t* start, uint32_t* end, int mode);
KIV_API int KIV_CALL KivCalcDmRange(uint32_t* start, uint32_t* end, int mode);
KIV_API int KIV_CALL KivSetGapElimination(uint32_t memoryMask, uint32_t enable);

/* ---- Serialization dialogs -------------------------------------------- */
KIV_API void KIV_CALL KivGetSqtpDialog(SqtpDialog* out);
KIV_API void KIV_CALL KivGetExtSqtpDialog(ExtSqtpDialog* out);
KIV_API int KIV_CALL KivValidateSqtpDialog(const SqtpDialog* in);
KIV_API int KIV_CALL KivValidateExtSqtpDialog(const ExtSqtpDialog* in);
KIV_API int KIV_CALL KivCreateSqtpFile(const SqtpDialog* in, const char* path);
KIV_API int KIV_CALL KivCreateExtSqtpFile(const ExtSqtpDialog* in, const char* path);
KIV_API void KIV_CALL KivGetSqtpRegion(uint32_t* start, uint32_t* length);
KIV_API void KIV_CALL KivAlwaysUpdateSer(uint8_t flag);

/* ---- Image buffers, memory selection and communication settings ------- */
KIV_API uint32_t KIV_CALL KivGetBuffers(BufferInfo* out);
KIV_API void KIV_CALL KivGetPatchPic32Buffers(BufferInfo* out);
KIV_API void KIV_CALL KivGetBuffersEx(BufferInfoEx* out);
KIV_API int KIV_CALL KivBufWr(uint32_t kind, uint32_t index, uint8_t value);
KIV_API int KIV_CALL KivBufRd(uint32_t kind, uint32_t index, uint8_t* value);
KIV_API int KIV_CALL KivSetGetHardMemories(KivHardMemories* memories, uint32_t get);
KIV_API void KIV_CALL KivGetHexEditProgMem(HexEditLayout* out);
KIV_API void KIV_CALL KivGetHexEditDataMem(HexEditLayout* out);
KIV_API int KIV_CALL KivGetPmAddr(uint32_t* start, uint32_t* end);
KIV_API int KIV_CALL KivSetPmAddr(uint32_t start, uint32_t end);
KIV_API int KIV_CALL KivSetDmRange(uint32_t useRange, uint32_t start, uint32_t end);
KIV_API int KIV_CALL KivGetMemorySpace(uint16_t* mask);
KIV_API void KIV_CALL KivSetMemorySpace(uint16_t mask);
KIV_API int KIV_CALL isKivPmDmAutoHandle(void);
KIV_API uint16_t KIV_CALL KivCalcChecksum(void);
KIV_API int KIV_CALL KivGetCommParm(uint32_t* port, uint32_t* speedIndex);
KIV_API int KIV_CALL KivSetCommParm(uint32_t port, uint32_t speedIndex);
KIV_API void KIV_CALL KivSetPortReopen(uint8_t mask);
KIV_API int KIV_CALL KivSetSleepOnWaitingRS232(int flag);

/* ---- Voltages, advanced data and preferences -------------------------- */
KIV_API void KIV_CALL KivGetVoltData(KivVoltData* out, int source);
KIV_API int KIV_CALL KivSetVoltData(const KivVoltData* in);
KIV_API int KIV_CALL KivValidateVoltData(KivVoltData* inout);
KIV_API void KIV_CALL KivGetAdvancedData(KivAdvancedData* out, int source);
KIV_API int KIV_CALL KivSetAdvancedData(const KivAdvancedData* in);
KIV_API uint16_t KIV_CALL KivGetPreferences(void);
KIV_API void KIV_CALL KivSetPreferences(uint16_t prefs);
KIV_API void KIV_CALL KivInfoPreferences(uint32_t prefs);
KIV_API uint32_t KIV_CALL KivGetPreferenceItem(int index, const char** text, uint32_t* available);
KIV_API void KIV_CALL KivSetSound(uint32_t on);
KIV_API int KIV_CALL KivGetSound(void);
KIV_API void KIV_CALL KivSetChipEraseBeforeProg(uint32_t on);
KIV_API int KIV_CALL KivGetChipEraseBeforeProg(void);
KIV_API void KIV_CALL KivSetRowEraseBeforeProg(uint32_t on);
KIV_API int KIV_CALL KivSetEnhancedProg(uint32_t on);

/* ---- Programmer selection, gang configuration and channel texts -------
 * The texts are written into caller buffers of at least these sizes, never
 * past them (a longer text is cut): */
#define KIV_PROJECT_NAME_SIZE 64    /* KivGetProjectName */
#define KIV_CHANNEL_LIST_SIZE 8192  /* KivGetChannelList: the list (64 rows of at most 80 characters) */
#define KIV_CHANNEL_HEADER_SIZE 256 /* KivGetChannelList: the header; the map is 64 bytes */
#define KIV_CHANNEL_INFO_SIZE 8192  /* KivGetChannelInfo */
#define KIV_SUMMARY_SIZE 8192       /* KivGetSummary: rows from 384, the plain text from 4480 */
KIV_API int KIV_CALL KivDllSelectProg(int type, int mode, int channel);
KIV_API uint32_t KIV_CALL KivGetProgrammerType(void);
KIV_API uint32_t KIV_CALL KivSelectProgrammerGet(void);
KIV_API int KIV_CALL KivSelectProgrammerSet(uint32_t type);
KIV_API uint32_t KIV_CALL KivGetProgMode(void);
KIV_API int KIV_CALL KivSetProgMode(int mode);
KIV_API void KIV_CALL KivGetGangBoxList(uint32_t* boxes, uint8_t* present /* [64] */);
KIV_API void KIV_CALL KivGangConfigurationGet(uint32_t* boxes, uint8_t* present /* [64] */);
KIV_API int KIV_CALL KivGangConfigurationSet(int boxes, const uint8_t* flags /* [4 x boxes] */);
KIV_API int KIV_CALL KivGangAssignBoxAddress(uint32_t box);
KIV_API void KIV_CALL KivGetGangChannel(uint32_t* box, uint32_t* channel);
KIV_API int KIV_CALL KivSetGangChannel(uint32_t box, uint32_t channel);
KIV_API void KIV_CALL KivGetProjectName(uint32_t channel, char* out);
KIV_API void KIV_CALL KivGetChannelList(uint32_t reserved, char* list, uint8_t* map, char* header);
KIV_API int KIV_CALL KivGetChannelInfo(uint32_t channel, char* out);
KIV_API int KIV_CALL KivGetSummary(char* out);
KIV_API void KIV_CALL KivEnumProgrammerNames(const char** names /* [5] */);

/* ---- Firmware upgrade, manufacturer's key and programmer details ------ */
KIV_API int KIV_CALL KivCheckFWFileVersion(char* fileName);
KIV_API int KIV_CALL KivFirmwareUpgrade(const char* hexPath, const char* cfgPath);
KIV_API void KIV_CALL KivManKeyActions(void);
KIV_API int KIV_CALL KivGetKivInternalBits(uint32_t* bits);
KIV_API void KIV_CALL KivGetKivInternalStrings(const char** texts /* [6] */, uint32_t* secondGeneration);

/* ---- Portable programmer and environment switching -------------------- */
KIV_API uint32_t KIV_CALL KivGetPortableEnvMax(void);
KIV_API uint32_t KIV_CALL KivGetPortableLastEnv(void);
KIV_API int KIV_CALL KivSetPortableLastEnv(uint32_t env);
KIV_API int KIV_CALL KivGetPortableCntLim(uint32_t env);
KIV_API int KIV_CALL KivSetPortableCntLim(uint32_t env, uint32_t limit);
KIV_API int KIV_CALL KivSetPortableEnvButLock(uint16_t lock);
KIV_API uint16_t KIV_CALL KivGetPortableEnvButLock(void);
KIV_API int KIV_CALL KivEnblDsblEnvSw(uint32_t enable);
KIV_API int KIV_CALL KivSwitchEnv(int env);
KIV_API int KIV_CALL KivReadEnvStartAddr(uint32_t* first, uint32_t* address);

/* ---- Environment images and standalone results ------------------------ */
KIV_API int KIV_CALL KivSaveEnvironment(const char* path);
KIV_API int KIV_CALL KivTransferEnvironmentToKiv(const char* path);
KIV_API int KIV_CALL KivReadStaResOneCh(int channel);

/* ---- Secure programming ----------------------------------------------- */
KIV_API int KIV_CALL KivSecSendSecIdToPrg(const SecureEnvParams* params);
KIV_API int KIV_CALL KivSecCreateSecEnv(const SecureEnvParams* params, const char* envPath,
                                        const char* outPath);
KIV_API int KIV_CALL KivSecTransferSecEnv(const char* path);
KIV_API int KIV_CALL KivCreateSecIdFile(const SecIdFileFields* fields, const char* path);
KIV_API int KIV_CALL KivReadSecIdFile(SecIdFileFields* fields, const char* path);

/* ---- Programmer RAM buffer and information readout -------------------- */
KIV_API int KIV_CALL KivRamBufWrite(const uint8_t* src, int offset, uint32_t count);
KIV_API int KIV_CALL KivRamBufRead(uint8_t* dst, int offset, uint32_t count);
KIV_API int KIV_CALL KivRamUsage(uint32_t a, uint16_t b, uint32_t c, uint16_t d, uint8_t mode);
KIV_API int KIV_CALL KivRamByteWr(uint8_t value, int index);
KIV_API int KIV_CALL KivRamByteRd(uint8_t* value, int index);
KIV_API int KIV_CALL KivPcTmpBufWr(uint8_t value, int index);
KIV_API int KIV_CALL KivTrnasferPcTmpBufToRamBuf(int offset, uint32_t count);
KIV_API int KIV_CALL KivDllGetInfoSingle(ProgrammerInfoSingle* out);
KIV_API int KIV_CALL KivDllGetKivInfoToPcTmpStruct(void);
KIV_API int KIV_CALL KivDllReadInfoOneByOne(uint32_t item, uint32_t* value, int index);

/* ---- Raw programmer command ------------------------------------------- */
KIV_API int KIV_CALL KivFunc26Gen(int command, const uint8_t* payload, uint8_t length,
                                  uint8_t* reply /* [32] */);

/* ---- Test board RUV9 -------------------------------------------------- */
KIV_API int KIV_CALL RuvUcSet(uint8_t unit);
KIV_API int KIV_CALL RuvUcGet(uint32_t* unit);
KIV_API int KIV_CALL RuvStartApplication(const char* cfgPath);
KIV_API int KIV_CALL RuvInitCom(int useArgs, int port, int speedIndex);
KIV_API int KIV_CALL RuvReleaseCom(void);
KIV_API int KIV_CALL RuvEndApplication(void);
KIV_API int KIV_CALL RuvReadDllVersion(char* out);
KIV_API int KIV_CALL RuvRamBufWrite(const uint8_t* src, int offset, uint32_t count);
KIV_API int KIV_CALL RuvRamBufRead(uint8_t* dst, int offset, uint32_t count);
KIV_API int KIV_CALL RuvTestConnection(void);
KIV_API int KIV_CALL RuvSelfTest(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4);
KIV_API int KIV_CALL RuvRamUsage(uint8_t mode);
KIV_API int KIV_CALL RuvLm2738OnOff(uint8_t on);
KIV_API int KIV_CALL RuvAction595(int8_t action, uint8_t index, uint8_t mask, uint8_t polarity,
                                  uint16_t time);
KIV_API int KIV_CALL RuvReadShadow595(uint8_t* out /* [8] */);
KIV_API int KIV_CALL RuvVuutRelOnOff(uint32_t on);
KIV_API int KIV_CALL RuvKivRelOnOff(uint32_t on);
KIV_API int KIV_CALL RuvPnph0TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvPnph1TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvSsrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvNpn0TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvNpn1TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvNpn2TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvNpn3TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvPnp0TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvPnp1TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvPnp2TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvPnp3TrOnOff(uint32_t on);
KIV_API int KIV_CALL RuvSelLinSw(int select);
KIV_API int KIV_CALL RuvConnectCurResAndAdg(uint32_t range);
KIV_API int KIV_CALL RuvUutDischargePulse(uint16_t duration);
KIV_API int KIV_CALL RuvSelAdMux(uint8_t a, uint8_t b);
KIV_API int KIV_CALL RuvSetVoltLinSw(uint8_t channel, uint16_t millivolts, uint8_t second, uint8_t flag);
KIV_API int KIV_CALL RuvHardAdConv(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint16_t w,
                                   uint16_t* a, uint16_t* b);
KIV_API int KIV_CALL RuvCurMeas(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint16_t w,
                                uint8_t x, uint32_t* a, uint32_t* b);
KIV_API int KIV_CALL RuvUartParam(uint8_t a, uint16_t w);
KIV_API int KIV_CALL RuvAnyParam(uint8_t a, uint32_t v);
KIV_API int KIV_CALL RuvUartAction(uint8_t a, uint8_t b, uint32_t* out);
KIV_API int KIV_CALL RuvSafeOff(void);
KIV_API int KIV_CALL RuvReadBusyLines(uint8_t* out);
KIV_API int KIV_CALL RuvCalibWr(uint8_t index, uint16_t value);
KIV_API int KIV_CALL RuvCalibRd(uint8_t index, uint8_t* out /* [4] */);
KIV_API int KIV_CALL RuvCompensEnDis(uint8_t on);

/* ---- Low-level primitives of the second-generation programmer --------- */
KIV_API int KIV_CALL Kiv2AdConv(uint32_t channel, uint8_t a, uint8_t b, uint16_t w, uint16_t* r1,
                                uint16_t* r2);
KIV_API int KIV_CALL Kiv2DaVolt(uint32_t channel, uint16_t millivolts);
KIV_API int KIV_CALL Kiv2PinState(uint32_t pin, uint32_t state, uint32_t* out);
KIV_API int KIV_CALL Kiv2ClockDataComPar(uint8_t a, uint8_t b);
KIV_API int KIV_CALL Kiv2SingleClockDataAction(uint8_t a, uint8_t b, uint8_t c, uint8_t* out);
KIV_API int KIV_CALL Kiv2SingleClockDataFreq(uint8_t a, uint8_t b, uint8_t c, uint8_t* out,
                                             uint32_t* freq);
KIV_API int KIV_CALL Kiv2MultiClockDataAction(int count);
KIV_API int KIV_CALL Kiv2SafeOff(void);
KIV_API int KIV_CALL Kiv2TtpPatternDebug(uint8_t a, uint8_t b);

/* ---- Speed optimisation and configuration-data items ------------------ */
KIV_API int KIV_CALL KivGetCfgTitle(uint32_t row, char* text);
KIV_API int KIV_CALL KivGetCfgHelp(uint32_t row, char* text);
KIV_API int KIV_CALL KivGetCfgData(uint32_t row, uint32_t* value);
KIV_API int KIV_CALL KivGetCfgLimits(uint32_t row, uint32_t* min, uint32_t* max, uint32_t* step);
KIV_API int KIV_CALL KivValidateCfgData(uint32_t row, int value, char* message);
KIV_API int KIV_CALL KivSetCfgData(uint32_t row, int value);
KIV_API int KIV_CALL KivSpeedOptim(void);
KIV_API int KIV_CALL KivDefaultStrForConcl(int level, char* text);
KIV_API int KIV_CALL KivConclusionCfgData(uint32_t row, char* text, int* level);
KIV_API int KIV_CALL KivGetSpeedSummary(char* text /* 4096 bytes */);

/* ---- Configuration blob, version and other small exports ------------- */
KIV_API void KIV_CALL KivGetConfig(const uint8_t** block, uint32_t* size);
KIV_API int KIV_CALL KivSetConfig(const uint8_t* block, uint32_t size);
KIV_API void KIV_CALL KivGetDisplayValues(KivDisplayValues* out);
KIV_API int KIV_CALL KivReadDllVersion(char* out);
KIV_API int KIV_CALL KivGetWelcome(uint32_t page, char* out);
KIV_API void KIV_CALL KivErrScreenStaPrg(uint32_t on);
KIV_API void KIV_CALL KivSetTempData(const uint32_t* data, uint32_t length);

/* ---- Device menu, programmer texts and database check ---------------- */
KIV_API int KIV_CALL KivGetInitiallyDisabledDevice(int index);
KIV_API void KIV_CALL KivGetAboutInfo(int item, char* text, uint32_t size);
KIV_API int KIV_CALL TestDBFile(const char* path, uint32_t* checksum, char* errorText);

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

#ifdef __cplusplus
// Exchange records. Where a record holds pointers, the Windows offsets up to
// the first pointer are kept, and the size grows by the pointers' extra width.
namespace kiv_api_layout {
constexpr size_t kPointerGrowth = sizeof(void*) - 4;
}
static_assert(offsetof(KivDisplayValues, HexFileText) == 0);
static_assert(sizeof(KivDisplayValues) == 29 + 2 * kiv_api_layout::kPointerGrowth);
static_assert(offsetof(KivMenuItem, Name) == 4);
static_assert(sizeof(KivMenuItem) == 12 + kiv_api_layout::kPointerGrowth);
static_assert(sizeof(KivInfoStrings) == 8 + 2 * kiv_api_layout::kPointerGrowth);
static_assert(offsetof(KivFuseInfo, Name) == 0);
static_assert(sizeof(KivFuseInfo) == 16 + 2 * kiv_api_layout::kPointerGrowth);
static_assert(sizeof(KivDeviceParams) == 8);
static_assert(offsetof(KivDeviceParams, DeviceNumber) == 4);
static_assert(sizeof(SqtpDialog) == 56);
static_assert(offsetof(SqtpDialog, StartAddress) == 4);
static_assert(offsetof(SqtpDialog, ByteCount) == 8);
static_assert(offsetof(SqtpDialog, Increment) == 12);
static_assert(offsetof(SqtpDialog, FirstSerial) == 16);
static_assert(offsetof(SqtpDialog, UserFile) == 36);
static_assert(sizeof(ExtSqtpDialog) == 300, "extended dialog record is 300 bytes");
static_assert(offsetof(ExtSqtpDialog, FirstSerial) == 16);
static_assert(offsetof(ExtSqtpDialog, UserFile) == 36);
static_assert(offsetof(ExtSqtpDialog, Location) == 292);
static_assert(offsetof(ExtSqtpDialog, AccessMethod) == 296);
static_assert(offsetof(BufferInfo, PmInitW) == 4);
static_assert(offsetof(BufferInfo, PmBytesPerStep) == 8);
static_assert(offsetof(BufferInfo, PmImage) == 12);
static_assert(sizeof(BufferInfo) == 13 * 4 + 4 * kiv_api_layout::kPointerGrowth);
static_assert(sizeof(BufferInfoEx) == 5 * 4);
static_assert(offsetof(BufferInfoEx, DmAbsAddr) == 16);
static_assert(sizeof(HexEditLayout) == 9 * 4);
static_assert(offsetof(HexEditLayout, AddressIncrement) == 16);
static_assert(offsetof(HexEditLayout, FlagC) == 32);
static_assert(offsetof(KivHardMemory, Buffer) == 0);
static_assert(sizeof(KivHardMemory) == 7 * 4 + kiv_api_layout::kPointerGrowth);
static_assert(sizeof(KivHardMemories) == 35 * 4 + 5 * kiv_api_layout::kPointerGrowth);
static_assert(offsetof(KivVoltData, VddMax) == 8);
static_assert(offsetof(KivVoltData, Vpp) == 12);
static_assert(offsetof(KivVoltData, VddToVpp) == 32);
static_assert(offsetof(KivVoltData, Items) == 40);
static_assert(sizeof(KivVoltData) == 15 * 4 + kiv_api_layout::kPointerGrowth);
static_assert(offsetof(KivAdvancedData, Items) == 0);
static_assert(sizeof(KivAdvancedData) == 7 * 4 + kiv_api_layout::kPointerGrowth);
static_assert(sizeof(ProgrammerInfoSingle) == 75, "information record is 75 bytes");
static_assert(offsetof(ProgrammerInfoSingle, DetectedType) == 4);
static_assert(offsetof(ProgrammerInfoSingle, VersionWord) == 6);
static_assert(offsetof(ProgrammerInfoSingle, HardwareId) == 8);
static_assert(offsetof(ProgrammerInfoSingle, BootloaderVersion) == 11);
static_assert(offsetof(ProgrammerInfoSingle, OptionBits) == 13);
static_assert(offsetof(ProgrammerInfoSingle, Word29) == 15);
static_assert(offsetof(ProgrammerInfoSingle, EnvDatabaseVersion) == 17);
static_assert(offsetof(ProgrammerInfoSingle, Fixed257a) == 19);
static_assert(offsetof(ProgrammerInfoSingle, Fixed257b) == 21);
static_assert(offsetof(ProgrammerInfoSingle, SecureEnvironment) == 23);
static_assert(offsetof(ProgrammerInfoSingle, Value34) == 27);
static_assert(offsetof(ProgrammerInfoSingle, Name1) == 31);
static_assert(offsetof(ProgrammerInfoSingle, Word52) == 48);
static_assert(offsetof(ProgrammerInfoSingle, SecurityId) == 50);
static_assert(offsetof(ProgrammerInfoSingle, Counter) == 67);
static_assert(offsetof(ProgrammerInfoSingle, Value75) == 71);
static_assert(sizeof(SecureEnvParams) == 146, "secure parameter block is 146 bytes");
static_assert(offsetof(SecureEnvParams, TextA) == 20);
static_assert(offsetof(SecureEnvParams, TextB) == 37);
static_assert(offsetof(SecureEnvParams, V1) == 54);
static_assert(offsetof(SecureEnvParams, V2) == 58);
static_assert(offsetof(SecureEnvParams, F) == 62);
static_assert(offsetof(SecureEnvParams, V3) == 126);
static_assert(offsetof(SecureEnvParams, V4) == 130);
static_assert(offsetof(SecureEnvParams, V5) == 134);
static_assert(offsetof(SecureEnvParams, V6) == 138);
static_assert(offsetof(SecureEnvParams, OptionMask) == 142);
static_assert(sizeof(SecIdFileFields) == 260, "SEC_ID fields are 260 bytes");
static_assert(offsetof(SecIdFileFields, Text2) == 64);
static_assert(offsetof(SecIdFileFields, Text3) == 128);
static_assert(offsetof(SecIdFileFields, Text4) == 192);
static_assert(offsetof(SecIdFileFields, Value) == 256);
#endif

#endif /* KIV_API_H */
