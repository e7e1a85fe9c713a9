#include "files/config_file.h"

#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/capabilities.h"
#include "device/param_rules.h"
#include "files/manufacturer_key.h"
#include "platform/file_util.h"
#include "platform/host_events.h"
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

constexpr char kSeparators[] = "= \t\r\n";

enum class Kind {
    U32,            // stored as given
    U16,            // 0..65535
    Real,           // float, accepted inside (low, high)
    AnyReal,        // float, any finite value
    Device,         // 115 <= value < 1289, else the invalid-device flag
    WholeMs,        // integer accepted inside (low, high), stored as float
    FlashDuration,  // 1..100
    I2cAddress,     // A2..A0 only
    ManKey,         // 16 hex digits into the key field
    KeyAlgorithm,   // 0 normal, 1 secure, 2 simple learning
    NotHeld,        // a number this build's record has no room for
};

struct Field {
    const char* key;
    Kind kind;
    size_t offset;
    double low = 0;
    double high = 0;
    const char* range = nullptr;  // as the user should read it, for the warning
};

#define KIV_AT(member) offsetof(KivSettings, member)

constexpr Field kFields[] = {
    {"Com", Kind::U32, KIV_AT(Com)},
    {"Device", Kind::Device, KIV_AT(Device), 0, 0, "115-1288"},
    {"Enable", Kind::U32, KIV_AT(Enable)},
    {"Monitor", Kind::U32, KIV_AT(Monitor)},
    {"VddMin", Kind::Real, KIV_AT(VddMin), 1.9999, 5.5001, "2-5.5"},
    {"VddMax", Kind::Real, KIV_AT(VddMax), 1.9999, 5.5001, "2-5.5"},
    {"Vpp", Kind::Real, KIV_AT(Vpp), 1.9999, 13.5001, "2-13.5"},
    {"Vdd-to-Vpp", Kind::Real, KIV_AT(VddToVpp), 0.0999, 250.0001, "0.1-250"},
    {"IDSpace", Kind::U32, KIV_AT(IDSpace)},
    {"DataSpace", Kind::U32, KIV_AT(DataSpace)},
    {"Preferences", Kind::U16, KIV_AT(Preferences)},
    {"VddDropOut", Kind::Real, KIV_AT(VddDropOut), -0.0001, 0.5001, "0-0.5"},
    {"SelfTest", Kind::U32, KIV_AT(SelfTest)},
    {"VddOff", Kind::WholeMs, KIV_AT(VddOff), 4.9999, 250.0001, "5-250"},
    {"BaudRate", Kind::U32, KIV_AT(BaudRate)},
    {"I2CSlaveAddress", Kind::I2cAddress, KIV_AT(I2CSlaveAddress), 0, 0, "0-7"},
    {"DllMode", Kind::U32, KIV_AT(DllMode)},
    {"ManKey", Kind::ManKey, KIV_AT(ManKey)},
    {"FlashDuration", Kind::FlashDuration, KIV_AT(FlashDuration), 0, 0, "1-100"},
    {"KeyGenerationAlgorithm", Kind::KeyAlgorithm, KIV_AT(KeyGenerationAlgorithm), 0, 2, "0-2"},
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
#if KIV_DLL_BUILD
    // Written by the newer build into files this one shares: known, not kept.
    {"DontSwitchEnvByPc", Kind::NotHeld, 0},
#else
    {"DontSwitchEnvByPc", Kind::U32, KIV_AT(DontSwitchEnvByPc)},
#endif
};

#undef KIV_AT

constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];
constexpr size_t kDeviceField = 1;
static_assert(kFields[kDeviceField].kind == Kind::Device);

// Where the values of the last file read came from: its path, and the line
// and the text of each key it gave (line 0 for a key it left out).
struct ConfigOrigin {
    bool read = false;
    std::string path;
    unsigned line[kFieldCount] = {};
    std::string value[kFieldCount];
};

ConfigOrigin& LastOrigin() {
    static ConfigOrigin origin;
    return origin;
}

size_t FieldIndex(const char* key) {
    for (size_t i = 0; i < kFieldCount; ++i) {
        if (std::strcmp(kFields[i].key, key) == 0) return i;
    }
    return kFieldCount;
}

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number and nothing glued to it ("392abc", "3.0" and "0x10"
// are no whole numbers). What no 32-bit field can hold is refused, not cut.
bool ParseWhole(const std::string& text, int64_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{UINT32_MAX}) return false;
    }
    if (negative) value = -value;
    if (value < int64_t{INT32_MIN}) return false;
    *out = value;
    return true;
}

// A decimal number with an optional point and exponent, the point a full
// stop: "12,5" is no number here whatever the host's locale, nor "nan".
bool ParseRealToken(const std::string& text, double* out) {
    const size_t n = text.size();
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < n && IsDigit(text[i])) ++i;
        return i - from;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    if (i != n) return false;
    *out = ParseReal(text.c_str());
    return true;
}

enum class Stored { Yes, RangeRule, OutOfRange, Malformed };

// Stores one value by its field's rules. RangeRule: a number outside the
// field's range, handled as ever (default kept, device flagged, address
// masked) but worth a warning; *used then says what was kept. OutOfRange: a
// voltage, a time or a key generation outside its range, refused: running at
// a default nobody asked for may harm the part or pass one that was never
// programmed right.
Stored StoreField(ReadState& r, const Field& f, const std::string& value, std::string* used) {
    KivSettings& s = r.settings;
    int64_t whole = 0;
    double real = 0;
    switch (f.kind) {
        case Kind::U32:
            if (!ParseWhole(value, &whole)) return Stored::Malformed;
            Store(s, f.offset, static_cast<uint32_t>(whole));
            return Stored::Yes;
        case Kind::NotHeld:
            return ParseWhole(value, &whole) ? Stored::Yes : Stored::Malformed;
        case Kind::U16:
            // Cut to 16 bits a value would switch on options nobody asked for.
            if (!ParseWhole(value, &whole) || whole < 0 || whole > 0xFFFF) return Stored::Malformed;
            Store(s, f.offset, static_cast<uint16_t>(whole));
            return Stored::Yes;
        case Kind::Real:
            if (!ParseRealToken(value, &real)) return Stored::Malformed;
            if (!(real > f.low && real < f.high)) return Stored::OutOfRange;
            Store(s, f.offset, static_cast<float>(real));
            return Stored::Yes;
        case Kind::AnyReal:
            // Not range-checked, but a level beyond a float is no voltage at all.
            if (!ParseRealToken(value, &real)) return Stored::Malformed;
            if (!std::isfinite(real) || std::fabs(real) > FLT_MAX) return Stored::OutOfRange;
            Store(s, f.offset, static_cast<float>(real));
            return Stored::Yes;
        case Kind::Device:
            if (!ParseWhole(value, &whole)) return Stored::Malformed;
            if (whole < 115 || whole >= 1289) {
                r.invalidDevice = true;
                return Stored::RangeRule;
            }
            Store(s, f.offset, static_cast<uint32_t>(whole));
            return Stored::Yes;
        case Kind::WholeMs:
            if (!ParseWhole(value, &whole)) return Stored::Malformed;
            real = static_cast<double>(whole);
            if (!(real > f.low && real < f.high)) return Stored::OutOfRange;
            Store(s, f.offset, static_cast<float>(whole));
            return Stored::Yes;
        case Kind::FlashDuration:
            if (!ParseWhole(value, &whole)) return Stored::Malformed;
            if (whole < 1 || whole > 100) return Stored::RangeRule;
            Store(s, f.offset, static_cast<uint32_t>(whole));
            return Stored::Yes;
        case Kind::I2cAddress: {
            if (!ParseWhole(value, &whole)) return Stored::Malformed;
            const uint32_t address = static_cast<uint32_t>(whole) & 7u;
            Store(s, f.offset, address);
            if (whole >= 0 && whole <= 7) return Stored::Yes;
            *used = std::to_string(address) + " used";
            return Stored::RangeRule;
        }
        case Kind::KeyAlgorithm:
            // The programmer knows no other: an encoder would fail its key
            // request at every part, after the run had begun.
            if (!ParseWhole(value, &whole)) return Stored::Malformed;
            if (whole < 0 || whole > 2) return Stored::OutOfRange;
            Store(s, f.offset, static_cast<uint32_t>(whole));
            return Stored::Yes;
        case Kind::ManKey:
            // Its own parser keeps the verdict for the host to report later.
            r.manKeyResult = ParseManufacturerKey(value.c_str(), s.ManKey);
            r.manKeyGiven = true;
            return Stored::Yes;
    }
    return Stored::Malformed;
}

const Field* FindField(const std::string& key) {
    for (const Field& f : kFields) {
        if (EqualsIgnoreCase(key.c_str(), f.key)) return &f;
    }
    return nullptr;
}

// The first two tokens of a line; a missing one is left empty.
void SplitLine(const std::string& line, std::string* key, std::string* value) {
    key->clear();
    value->clear();
    size_t at = 0;
    for (std::string* token : {key, value}) {
        at = line.find_first_not_of(kSeparators, at);
        if (at == std::string::npos) return;
        const size_t end = std::min(line.find_first_of(kSeparators, at), line.size());
        token->assign(line, at, end - at);
        at = end;
    }
}

// A token of the file as quoted in a message: a runaway line stays
// readable, and a control byte is shown as \xNN rather than sent to the
// terminal that shows the message.
std::string Quoted(const std::string& token) {
    const std::string shown = token.size() <= 40 ? token : token.substr(0, 37) + "...";
    std::string out;
    for (const char c : shown) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(b));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

int Refuse(const char* head, const char* path, unsigned line, const std::string& what) {
    const std::string detail = std::string(path) + ", line " + std::to_string(line) + ": " + what;
    SetLastErrorText2(head, detail.c_str());
    return 1;
}

// Through the notice path so that a quiet host (the command line, a
// production script) still learns of it; nobody is kept waiting.
void Warn(const char* path, unsigned line, const std::string& what) {
    ReportNotice(("warning: configuration file \"" + std::string(path) + "\", line " + std::to_string(line) +
                  ": " + what)
                     .c_str());
}

// The file's lines whole, however long, without their ends: a line ends
// with LF, CR LF or a CR alone (files from other systems and editors); the
// last may lack its end.
class LineReader {
public:
    explicit LineReader(FILE* f) : f_(f) {}

    bool Next(std::string* line) {
        line->clear();
        int c = getc_unlocked(f_);
        if (c == EOF) return false;
        for (; c != EOF; c = getc_unlocked(f_)) {
            if (c == '\n') break;
            if (c == '\r') {
                const int next = getc_unlocked(f_);
                if (next != '\n' && next != EOF) ungetc(next, f_);
                break;
            }
            line->push_back(static_cast<char>(c));
        }
        return true;
    }

private:
    FILE* f_;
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
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};

    // Every read starts from the defaults: a missing key means its default.
    ReadState r;
    std::memcpy(&r.settings, &DefaultSettings(), sizeof r.settings);
    unsigned seenOn[kFieldCount] = {};  // line of each key, 0 while not seen
    ConfigOrigin origin;
    origin.read = true;
    origin.path = path;
    bool sawSetting = false;
    LineReader lines(f);
    std::string line, key, value;
    for (unsigned number = 1; lines.Next(&line); ++number) {
        // Editors may start a text saved as UTF-8 with a byte-order mark.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        SplitLine(line, &key, &value);
        // A comment is skipped whole, whatever it quotes.
        if (key.empty() || key[0] == ';') continue;
        sawSetting = true;
        const Field* field = FindField(key);
        if (field == nullptr) {
            // Files of other versions carry keys this one does not know.
            Warn(path, number, "unknown key " + Quoted(key));
            continue;
        }
        // Which of two values was meant is anybody's guess.
        unsigned& seen = seenOn[field - kFields];
        if (seen != 0) {
            return Refuse("Repeated key", path, number,
                          Quoted(key) + " (also on line " + std::to_string(seen) + ")");
        }
        seen = number;
        if (value.empty()) return Refuse("Empty value", path, number, Quoted(key) + " =");
        std::string used = "default kept";
        switch (StoreField(r, *field, value, &used)) {
            case Stored::Yes: break;
            case Stored::RangeRule:
                Warn(path, number,
                     Quoted(key) + " = " + Quoted(value) + " out of range" +
                         (field->range ? std::string(" (") + field->range + ")" : std::string()) + ", " + used);
                break;
            case Stored::OutOfRange:
                return Refuse("Value out of range", path, number,
                              Quoted(key) + " = " + Quoted(value) +
                                  (field->range ? std::string(" (") + field->range + ")" : std::string()));
            case Stored::Malformed:
                return Refuse("Invalid value", path, number, Quoted(key) + " = " + Quoted(value));
        }
        origin.line[field - kFields] = number;
        origin.value[field - kFields] = Quoted(value);
    }
    // A read that broke off keeps the settings in force rather than half a file.
    if (std::ferror(f) != 0) return CantOpen(path);
    // A file emptied by a failed copy or a full disk would otherwise select
    // the default device and program it with the default settings.
    if (!sawSetting) {
        SetLastErrorText2("Configuration file is empty", path);
        return 1;
    }
    // Nor is a file that names no device (a misspelt key) a choice of the default one.
    if (seenOn[kDeviceField] == 0) {
        SetLastErrorText2("Missing key", (std::string(path) + ": Device").c_str());
        return 1;
    }

    std::memcpy(&LiveSettings(), &r.settings, sizeof r.settings);
    LastOrigin() = std::move(origin);
    if (r.invalidDevice) InvalidDeviceNumberFlag() = true;
    if (r.manKeyGiven) {
        ManufacturerKeyParseState() = r.manKeyResult;
        ManufacturerKeyPending() = true;
    }
    ResetPortableLastEnv();
    std::memcpy(&SavedSettings(), &LiveSettings(), sizeof(KivSettings));
    return 0;
}

int CheckConfigVoltages(const DeviceRecord& device, bool highCurrentProgrammer) {
    const ConfigOrigin& origin = LastOrigin();
    if (!origin.read) return 0;
    KivSettings settings = LiveSettings();
    KivVoltData data{};
    FillVoltData(data, settings, kFromSettings, device);
    // Only the voltages are judged here: the Vdd source of a first-model
    // programmer and low-voltage programming on a part without it are what
    // the run itself answers for.
    if (settings.PowerFromTarget != 0 && settings.ProgrammerType == 0) settings.ProgrammerType = 1;
    if (data.Lvp != 0 && device.Mode84 == 0) data.Lvp = 0;
    // The part's own ceilings (its published VDD and MCLR/VPP limits) hold
    // here as on the voltage page: a file must not put more on the line.
    uint32_t broken = 0;
    if (ValidateVoltData(data, device, highCurrentProgrammer, settings, &broken) == 0) return 0;
    const std::string rule = TakeLastErrorText();

    struct Named {
        uint32_t bit;
        const char* key;
        float value;
    };
    const KivSettings& live = LiveSettings();
    const Named named[] = {
        {kVoltKeyVddMin, "VddMin", live.VddMin},
        {kVoltKeyVddMax, "VddMax", live.VddMax},
        {kVoltKeyVpp, "Vpp", live.Vpp},
        {kVoltKeyDelay, "Vdd-to-Vpp", live.VddToVpp},
    };
    std::string where;
    for (const Named& n : named) {
        if ((broken & n.bit) == 0) continue;
        const size_t i = FieldIndex(n.key);
        if (!where.empty()) where += ", ";
        if (i < kFieldCount && origin.line[i] != 0) {
            where += "line " + std::to_string(origin.line[i]) + ": " + n.key + " = " + origin.value[i];
        } else {
            std::string shown;
            AppendF(shown, "%.2f", static_cast<double>(n.value));
            where += std::string(n.key) + " not given (" + shown + " by default)";
        }
    }
    if (where.empty()) where = "the voltages";
    const std::string detail = origin.path + ", " + where + ": " + rule;
    SetLastErrorText2("Value out of range", detail.c_str());
    return 1;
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
