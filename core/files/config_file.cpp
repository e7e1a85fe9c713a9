#include "files/config_file.h"

#include <locale.h>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/capabilities.h"
#include "files/manufacturer_key.h"
#include "platform/file_util.h"
#include "platform/last_error.h"
#include "platform/settings.h"

namespace kiv {
namespace {

// Numbers in the file are always in the C locale, whatever the host has set.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

double ParseReal(const char* text) {
    locale_t c = CLocale();
    return c ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

// Read in pieces of at most 79 characters, as the file has always been read.
constexpr int kPieceBuffer = 80;
constexpr char kSeparators[] = "= \t\r\n";

enum class Kind {
    U32,            // stored as given
    U16,            // low 16 bits stored
    Real,           // float, accepted inside (low, high)
    AnyReal,        // float, any finite value
    Device,         // 115 <= value < 1289, else the invalid-device flag
    WholeMs,        // integer accepted inside (low, high), stored as float
    FlashDuration,  // 1..100
    I2cAddress,     // A2..A0 only
    ManKey,         // 16 hex digits into the key field
};

struct Field {
    const char* key;
    Kind kind;
    size_t offset;
    double low = 0;
    double high = 0;
};

#define KIV_AT(member) offsetof(KivSettings, member)

const Field kFields[] = {
    {"Com", Kind::U32, KIV_AT(Com)},
    {"Device", Kind::Device, KIV_AT(Device)},
    {"Enable", Kind::U32, KIV_AT(Enable)},
    {"Monitor", Kind::U32, KIV_AT(Monitor)},
    {"VddMin", Kind::Real, KIV_AT(VddMin), 1.9999, 5.5001},
    {"VddMax", Kind::Real, KIV_AT(VddMax), 1.9999, 5.5001},
    {"Vpp", Kind::Real, KIV_AT(Vpp), 1.9999, 13.5001},
    {"Vdd-to-Vpp", Kind::Real, KIV_AT(VddToVpp), 0.0999, 250.0001},
    {"IDSpace", Kind::U32, KIV_AT(IDSpace)},
    {"DataSpace", Kind::U32, KIV_AT(DataSpace)},
    {"Preferences", Kind::U16, KIV_AT(Preferences)},
    {"VddDropOut", Kind::Real, KIV_AT(VddDropOut), -0.0001, 0.5001},
    {"SelfTest", Kind::U32, KIV_AT(SelfTest)},
    {"VddOff", Kind::WholeMs, KIV_AT(VddOff), 4.9999, 250.0001},
    {"BaudRate", Kind::U32, KIV_AT(BaudRate)},
    {"I2CSlaveAddress", Kind::I2cAddress, KIV_AT(I2CSlaveAddress)},
    {"DllMode", Kind::U32, KIV_AT(DllMode)},
    {"ManKey", Kind::ManKey, KIV_AT(ManKey)},
    {"FlashDuration", Kind::FlashDuration, KIV_AT(FlashDuration)},
    {"KeyGenerationAlgorithm", Kind::U32, KIV_AT(KeyGenerationAlgorithm)},
    {"GenerateKey2", Kind::U32, KIV_AT(GenerateKey2)},
    {"SeedLength", Kind::U32, KIV_AT(SeedLength)},
    {"FixedSeed", Kind::U32, KIV_AT(FixedSeed)},
    {"FixedDiscriminationBits", Kind::U32, KIV_AT(FixedDiscriminationBits)},
    {"ExtendedSerialNumber", Kind::U32, KIV_AT(ExtendedSerialNumber)},
    {"Power(Vdd)ComesFromTarget", Kind::U32, KIV_AT(PowerFromTarget)},
    {"VddLoadAndDischarge", Kind::U32, KIV_AT(VddLoadAndDischarge)},
    {"Vpp(MCLR)Release", Kind::U32, KIV_AT(VppRelease)},
    {"SelfTestForClockData", Kind::U32, KIV_AT(SelfTestForClockData)},
    {"ClockDataRelease", Kind::U32, KIV_AT(ClockDataRelease)},
    {"TargetClockDataSpeed", Kind::U32, KIV_AT(TargetClockDataSpeed)},
    {"ClockDataVoltage", Kind::AnyReal, KIV_AT(ClockDataVoltage)},
    {"ProgrammerType", Kind::U32, KIV_AT(ProgrammerType)},
    {"ProgrammerMode", Kind::U32, KIV_AT(ProgrammerMode)},
    {"NumberOfGangBoxes", Kind::U32, KIV_AT(NumberOfGangBoxes)},
    {"GangChannelInSingleType", Kind::U32, KIV_AT(GangChannelInSingleType)},
    {"GangMapBox1", Kind::U32, KIV_AT(GangMapBox) + 0 * 4},
    {"GangMapBox2", Kind::U32, KIV_AT(GangMapBox) + 1 * 4},
    {"GangMapBox3", Kind::U32, KIV_AT(GangMapBox) + 2 * 4},
    {"GangMapBox4", Kind::U32, KIV_AT(GangMapBox) + 3 * 4},
    {"GangMapBox5", Kind::U32, KIV_AT(GangMapBox) + 4 * 4},
    {"GangMapBox6", Kind::U32, KIV_AT(GangMapBox) + 5 * 4},
    {"GangMapBox7", Kind::U32, KIV_AT(GangMapBox) + 6 * 4},
    {"GangMapBox8", Kind::U32, KIV_AT(GangMapBox) + 7 * 4},
    {"GangMapBox9", Kind::U32, KIV_AT(GangMapBox) + 8 * 4},
    {"GangMapBox10", Kind::U32, KIV_AT(GangMapBox) + 9 * 4},
    {"GangMapBox11", Kind::U32, KIV_AT(GangMapBox) + 10 * 4},
    {"GangMapBox12", Kind::U32, KIV_AT(GangMapBox) + 11 * 4},
    {"GangMapBox13", Kind::U32, KIV_AT(GangMapBox) + 12 * 4},
    {"GangMapBox14", Kind::U32, KIV_AT(GangMapBox) + 13 * 4},
    {"GangMapBox15", Kind::U32, KIV_AT(GangMapBox) + 14 * 4},
    {"GangMapBox16", Kind::U32, KIV_AT(GangMapBox) + 15 * 4},
    {"Rs232Reopen", Kind::U32, KIV_AT(Rs232Reopen)},
    {"Environment", Kind::U16, KIV_AT(Environment)},
    {"LowPcUartBaud", Kind::U32, KIV_AT(LowPcUartBaud)},
    {"ENV_ButtonKiv2Portable", Kind::U16, KIV_AT(EnvButtonKiv2Portable)},
#if !KIV_DLL_BUILD  // not in the older record
    {"DontSwitchEnvByPc", Kind::U32, KIV_AT(DontSwitchEnvByPc)},
#endif
};

#undef KIV_AT

// What a read found besides the record; committed only when the read succeeds.
struct ReadState {
    KivSettings settings;
    bool invalidDevice = false;
    bool manKeyGiven = false;
    int manKeyResult = kManKeyOk;
};

template <typename T>
void Store(KivSettings& s, size_t offset, T value) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    std::memcpy(reinterpret_cast<unsigned char*>(&s) + offset, &value, sizeof value);
}

void StoreField(ReadState& r, const Field& f, const char* value) {
    KivSettings& s = r.settings;
    switch (f.kind) {
        case Kind::U32:
            Store(s, f.offset, static_cast<uint32_t>(ParseDecimal(value)));
            break;
        case Kind::U16:
            Store(s, f.offset, static_cast<uint16_t>(ParseDecimal(value)));
            break;
        case Kind::Real: {
            double v = ParseReal(value);
            if (v > f.low && v < f.high) Store(s, f.offset, static_cast<float>(v));
            break;
        }
        case Kind::AnyReal: {
            // Not range-checked, but a non-finite level is no voltage at all.
            double v = ParseReal(value);
            if (std::isfinite(v) && std::fabs(v) <= FLT_MAX) Store(s, f.offset, static_cast<float>(v));
            break;
        }
        case Kind::Device: {
            int32_t v = ParseDecimal(value);
            if (v >= 115 && v < 1289) {
                Store(s, f.offset, static_cast<uint32_t>(v));
            } else {
                r.invalidDevice = true;
            }
            break;
        }
        case Kind::WholeMs: {
            int32_t v = ParseDecimal(value);
            if (v > f.low && v < f.high) Store(s, f.offset, static_cast<float>(v));
            break;
        }
        case Kind::FlashDuration: {
            int32_t v = ParseDecimal(value);
            if (v >= 1 && v <= 100) Store(s, f.offset, static_cast<uint32_t>(v));
            break;
        }
        case Kind::I2cAddress:
            Store(s, f.offset, static_cast<uint32_t>(ParseDecimal(value)) & 7u);
            break;
        case Kind::ManKey:
            r.manKeyResult = ParseManufacturerKey(value, s.ManKey);
            r.manKeyGiven = true;
            break;
    }
}

// First two tokens of a piece; false when it has fewer than two.
bool SplitPiece(char* piece, const char** key, const char** value) {
    char* rest = nullptr;
    char* first = strtok_r(piece, kSeparators, &rest);
    if (first == nullptr) return false;
    char* second = strtok_r(nullptr, kSeparators, &rest);
    if (second == nullptr) return false;
    *key = first;
    *value = second;
    return true;
}

void ReadPiece(ReadState& r, char* piece) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!SplitPiece(piece, &key, &value)) return;
    for (const Field& f : kFields) {
        if (EqualsIgnoreCase(key, f.key)) {
            StoreField(r, f, value);
            return;
        }
    }
}

// Whether the file holds anything but blank and comment lines (";" first),
// fed the pieces as they are read; a long line spans several pieces.
struct LineKinds {
    enum class Line { Start, Comment, Setting };
    Line line = Line::Start;
    bool sawSetting = false;

    void Take(const char* piece) {
        for (const char* p = piece; *p != '\0'; ++p) {
            if (*p == '\n') {
                line = Line::Start;
            } else if (line == Line::Start && !std::strchr(kSeparators, *p)) {
                line = *p == ';' ? Line::Comment : Line::Setting;
                if (line == Line::Setting) sawSetting = true;
            }
        }
    }
};

int CantOpen(const char* path) {
    SetLastErrorText2("Can't open file", path ? path : "");
    return 1;
}

// Appends printf output formatted in the C locale.
void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string& out, const char* format, ...) {
    locale_t c = CLocale();
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= static_cast<int>(sizeof line)) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        va_start(args, format);
        std::vsnprintf(big.data(), big.size(), format, args);
        va_end(args);
        out.append(big.data(), static_cast<size_t>(n));
    } else if (n > 0) {
        out.append(line, static_cast<size_t>(n));
    }
    if (c) uselocale(previous);
}

int I(uint32_t v) { return static_cast<int>(v); }
double D(float v) { return static_cast<double>(v); }

std::string ConfigText(const KivSettings& s) {
    std::string t;
    t += "; KIV-01 configuration file\n";
    t += "; -------------------------\n";
    AppendF(t, "Com = %d (0-COM1, 1-COM2, ...)\n", I(s.Com));
    if (s.Device == 1069) {
        AppendF(t, "Device = %d \n", I(s.Device));
    } else {
        const char* name = SelectedDeviceName();
        AppendF(t, "Device = %d (%s)\n", I(s.Device), name ? name : "");
    }
    AppendF(t, "VddMin = %.2f [V]\n", D(s.VddMin));
    AppendF(t, "VddMax = %.2f [V]\n", D(s.VddMax));
    AppendF(t, "Vpp = %.2f [V]\n", D(s.Vpp));
    AppendF(t, "Vdd-to-Vpp = %.2f [ms]\n", D(s.VddToVpp));
    AppendF(t, "Preferences = %d\n", static_cast<int>(s.Preferences));
    AppendF(t, "IDSpace = %d\n", I(s.IDSpace));
    AppendF(t, "DataSpace = %d\n", I(s.DataSpace));

    t += "\n; Internal parameters\n";
    t += "; -------------------\n";
    AppendF(t, "BaudRate = %d\n", I(s.BaudRate));
    AppendF(t, "DllMode = %d\n", I(s.DllMode));

    t += "\n; Vdd discharge delay (edit manually)\n";
    t += "; -----------------------------------\n";
    AppendF(t, "VddOff = %.0f [ms] (range %d-%d, default 80)\n", D(s.VddOff), 5, 250);

    t += "\n; I2C parameter (edit manually)\n";
    t += "; -----------------------------\n";
    AppendF(t, "I2CSlaveAddress = %d (A2...A0, range 0-7)\n", I(s.I2CSlaveAddress));

    t += "\n; KEELOQ parameters (edit manually)\n";
    t += "; ---------------------------------\n";
    AppendF(t, "KeyGenerationAlgorithm = %d (0-normal, 1-secure(not currently supported), 2-simple)\n",
            I(s.KeyGenerationAlgorithm));
    AppendF(t, "GenerateKey2 = %d (0-key 1, 1-key 2)\n", I(s.GenerateKey2));
    AppendF(t, "SeedLength = %d (32,48 or 60 bits)\n", I(s.SeedLength));
    AppendF(t, "FixedSeed = %d (0-random, 1-fixed)\n", I(s.FixedSeed));
    AppendF(t, "FixedDiscriminationBits = %d (0-using S/N, 1-fixed)\n", I(s.FixedDiscriminationBits));
    AppendF(t, "ExtendedSerialNumber = %d (0-28 bit, 1-32 bit)\n", I(s.ExtendedSerialNumber));

    t += "\n; KIV2 and GANG parameters\n";
    t += "; ------------------------\n";
    AppendF(t, "Power(Vdd)ComesFromTarget = %d (0-power from KIV2, 1-from target)\n", I(s.PowerFromTarget));
    AppendF(t,
            "VddLoadAndDischarge = %d (0-500R Off,1-500R On; KIV2HC: 2-500R Off + Quick discharge, "
            "3-500R on + Quick discharge)\n",
            I(s.VddLoadAndDischarge));
    AppendF(t, "Vpp(MCLR)Release = %d (0-MCLR held in reset, 1-MCLR released after operation)\n",
            I(s.VppRelease));
    AppendF(t, "SelfTestForClockData = %d (0-no self-test for clock/data)\n", I(s.SelfTestForClockData));
    AppendF(t, "ClockDataRelease = %d (0-clock/data active, 1-released after operation)\n",
            I(s.ClockDataRelease));
    AppendF(t,
            "TargetClockDataSpeed = %d (0-as in KIV-01,1-500KHz,2-1.25MHz,3-2.5MHz,4-10MHz,5-625KHz,"
            "6-714KHz,7-833KHz,8-1MHz,9-1.67MHz)\n",
            I(s.TargetClockDataSpeed));
    AppendF(t, "ClockDataVoltage = %.2f [V] (0 means equal to VDD)\n", D(s.ClockDataVoltage));

    t += "\n";
    AppendF(t,
            "ProgrammerType = %d (0-KIV-01, 1-KIV2/KIV2(HC), 2-DOZE4, 3-DOZE4 as single channel, "
            "4-KIV2-PORTABLE)\n",
            I(s.ProgrammerType));
    AppendF(t, "ProgrammerMode = %d (0-full PC-driven, 1-standalone or trigger from PC)\n", I(s.ProgrammerMode));
    AppendF(t, "NumberOfGangBoxes = %d \n", I(s.NumberOfGangBoxes));
    AppendF(t, "GangChannelInSingleType = %d (address of a single module when GANG as single channel) \n",
            I(s.GangChannelInSingleType));
    for (int box = 0; box < 16; ++box) AppendF(t, "GangMapBox%d = %d \n", box + 1, I(s.GangMapBox[box]));
    AppendF(t, "Environment = %d (0-env.1, 1-env.2, ...) \n", static_cast<int>(s.Environment));
    if (s.LowPcUartBaud != 0) {
        AppendF(t, "LowPcUartBaud = %d (must be = 0 for KIV2 family, value = low baud rate (testers)...) \n",
                I(s.LowPcUartBaud));
    }
    AppendF(t, "ENV_ButtonKiv2Portable = %d (0-enabled, 1-disabled/locked) \n",
            static_cast<int>(s.EnvButtonKiv2Portable));
#if !KIV_DLL_BUILD
    AppendF(t, "DontSwitchEnvByPc = %d (0-normal-switch by PC, 1-debug-don't switch) \n",
            I(s.DontSwitchEnvByPc));
#endif
    return t;
}

}  // namespace

int32_t ParseDecimal(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Saturate instead of overflowing; the digits are still consumed.
    constexpr int64_t kLimit = 2147483648LL;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) return static_cast<int32_t>(-value);
    return value >= kLimit ? INT32_MAX : static_cast<int32_t>(value);
}

int EqualsIgnoreCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return 0;
        if (x == '\0') return 1;
    }
}

int ReadConfigFile(const char* path) {
    if (path == nullptr || *path == '\0') return CantOpen(path);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return CantOpen(path);
    // A directory opens for reading here but holds no settings.
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return CantOpen(path);
    }

    // Every read starts from the defaults: a missing key means its default.
    ReadState r;
    std::memcpy(&r.settings, &DefaultSettings(), sizeof r.settings);
    char piece[kPieceBuffer];
    LineKinds lines;
    while (std::fgets(piece, sizeof piece, f) != nullptr) {
        lines.Take(piece);
        ReadPiece(r, piece);
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // A read that broke off keeps the settings in force rather than half a file.
    if (failed) return CantOpen(path);
    // A file emptied by a failed copy or a full disk would otherwise select
    // the default device and program it with the default settings.
    if (!lines.sawSetting) {
        SetLastErrorText2("Configuration file is empty", path);
        return 1;
    }

    std::memcpy(&LiveSettings(), &r.settings, sizeof r.settings);
    if (r.invalidDevice) InvalidDeviceNumberFlag() = true;
    if (r.manKeyGiven) {
        ManufacturerKeyParseState() = r.manKeyResult;
        ManufacturerKeyPending() = true;
    }
    ResetPortableLastEnv();
    std::memcpy(&SavedSettings(), &LiveSettings(), sizeof(KivSettings));
    return 0;
}

int WriteConfigFile(const char* path) {
    if (path == nullptr || *path == '\0') return CantOpen(path);
    try {
        std::string text = ConfigText(LiveSettings());
        ClearReadOnlyAttribute(path);
        switch (WriteFileAtomically(path, text)) {
            case WriteOutcome::Written: break;
            case WriteOutcome::NotRegular:
                SetLastErrorText2("Can't write a device or other special file", path);
                return 1;
            case WriteOutcome::Failed: return CantOpen(path);
        }
    } catch (...) {
        return CantOpen(path);
    }
    return 0;
}

}  // namespace kiv
