#include "files/serialization.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <type_traits>

#include "device/checksum.h"
#include "device/current_device.h"
#include "device/family.h"
#include "device/pic24_layout.h"
#include "device/pic32_layout.h"
#include "files/id_locations.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"

namespace kiv {
namespace {

constexpr const char* kSeparators = "= \t\r\n";

// Row n-1 masks an S/N of n bytes; its top tap makes the register maximal.
constexpr uint8_t kTapTable[8][8] = {
    {0x8E, 0, 0, 0, 0, 0, 0, 0},    {0x16, 0x80, 0, 0, 0, 0, 0, 0}, {0x0D, 0, 0x80, 0, 0, 0, 0, 0},
    {0x57, 0, 0, 0x80, 0, 0, 0, 0}, {0x1C, 0, 0, 0, 0x80, 0, 0, 0}, {0x5B, 0, 0, 0, 0, 0x80, 0, 0},
    {0x4A, 0, 0, 0, 0, 0, 0x80, 0}, {0x0D, 0, 0, 0, 0, 0, 0, 0x80},
};

struct RandomSource {
    bool seeded = false;
    std::minstd_rand engine;
};
RandomSource& Random() {
    static RandomSource source;  // once per process, as the hosts expect
    return source;
}

bool IsStandaloneMode() { return LiveSettings().ProgrammerMode == 1; }
bool IsRawAccess(const SerializationSettings& s) { return (s.flags & kSerialAccessMask) == kSerialRawAccess; }

// The tokens of one line: the first before any separator is the key.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        i = line.find_first_not_of(kSeparators, i);
        if (i == std::string::npos) break;
        const size_t end = line.find_first_of(kSeparators, i);
        out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
        if (end == std::string::npos) break;
        i = end;
    }
    return out;
}

bool SameKey(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Editors may start a text saved as UTF-8 with a byte-order mark.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
size_t ByteOrderMarkLength(const std::string& text) { return text.rfind(kByteOrderMark, 0) == 0 ? 3 : 0; }
void SkipByteOrderMark(std::string* line) { line->erase(0, ByteOrderMarkLength(*line)); }

// The first line of the user file's text that is not used up and has a
// token. Returns false when there is none; *offset is where that line starts.
bool FindUnusedUserLine(const std::string& text, std::string* token, size_t* offset) {
    size_t start = ByteOrderMarkLength(text);
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(';') == std::string::npos) {
            const std::vector<std::string> tokens = Tokens(line);
            if (!tokens.empty()) {
                *token = tokens[0].substr(0, 16);
                *offset = start;
                return true;
            }
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return false;
}

// The whole file; false with errno kept when it cannot be read (a folder in
// its place reads as an error, not as an empty file).
bool ReadWholeFile(const char* path, std::string* text) {
    text->clear();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    const bool ok = std::ferror(file) == 0;
    const int error = errno;
    std::fclose(file);
    errno = error;
    return ok;
}

// "path: reason" for a file the system refused.
std::string WithReason(const char* path, int error) {
    std::string detail = path;
    if (error != 0) detail += std::string(": ") + std::strerror(error);
    return detail;
}

// A last-error text on one line: its line breaks become ": ".
std::string OneLine(std::string text) {
    for (size_t at = text.find(":\n"); at != std::string::npos; at = text.find(":\n", at)) text.replace(at, 2, ": ");
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Writes the user file's new text whole or not at all, keeping its mode.
bool RewriteUserFile(const std::string& text) {
    const char* path = Serialization().userFile;
    errno = 0;
    if (path[0] != '\0' && WriteFileAtomically(path, text) == WriteOutcome::Written) return true;
    SetLastErrorText2("File write error", WithReason(path, errno).c_str());
    return false;
}

}  // namespace

std::string UserFileUsedUpText() {
    return std::string("File \"") + Serialization().userFile +
           "\" is used up: its last serial number has been given. Serialization has been disabled";
}

void UserFileEmptyText() {
    FormatLastErrorText("%s \"%s\" %s", "File", Serialization().userFile, "is empty");
}

namespace {

bool StartAddressAccepted(uint32_t address) {
    if (IsStandaloneMode()) return true;
    const DeviceRecord& d = CurrentDevice();
    return FamilyOf(d).serialStartAccepted(d, address);
}

// The form the current settings put the number in.
SerialForm FormOf(const FamilyDescriptor& family, const SerializationSettings& s) {
    return IsRawAccess(s) && family.serialRawBytes ? SerialForm::Bytes : family.serialForm;
}

void BadFile(const char* text, const char* path) {
    SetLastResult(kResultSerializationFileError);
    SetLastErrorText2(text, path);
}

}  // namespace

SerializationState& Serialization() {
    static SerializationState state;
    return state;
}

void ResetSerializationState() { Serialization() = SerializationState{}; }

bool IsSerializationOn() { return SerialSettings().on != 0; }

void SwitchSerializationOff() { DisableSerializationQuietly(); }

void ClearSerializationAtEnd() {
    SerializationState& st = Serialization();
    st.settings.on = 0;
    st.pastEnd = false;
    std::fill(std::begin(st.channels), std::end(st.channels), SerializationSettings{});
    st.savedValid = false;
}

int ReadSerializationFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return 1;
    return ReadSerFile(path);
}

void CurrentSerialNumberText(char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    out[0] = '\0';
    if (!IsSerializationOn()) return;
    std::snprintf(out, capacity, "%s", CurrentValueText(SerialSettings(), Serialization().pastEnd).c_str());
}

// ---- Conversions -----------------------------------------------------------

std::string SerialNumberText(const SerializationSettings& s) { return FormatSerialHex(s.value, s.numberOfWords); }

std::string FormatSerialHex(const uint8_t value[8], int minimumBytes) {
    int count = std::min(std::max(minimumBytes, 0), 8);
    for (int i = 7; i >= 0; --i) {
        if (value[i] != 0) {
            count = std::max(count, i + 1);
            break;
        }
    }
    std::string text;
    char digits[3];
    for (int i = count - 1; i >= 0; --i) {
        std::snprintf(digits, sizeof digits, "%02X", value[i]);
        text += digits;
    }
    return text;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}
}  // namespace

void ParseSerialHex(const char* text, uint8_t value[8]) {
    std::memset(value, 0, 8);
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    for (size_t j = 0; j < 16 && j < length; ++j) {
        const int digit = HexDigit(text[length - 1 - j]);
        value[j / 2] = static_cast<uint8_t>(value[j / 2] | ((j % 2) ? digit << 4 : digit));
    }
}

uint32_t ParseHexText(const char* text) {
    uint32_t value = 0;
    if (text == nullptr) return 0;
    for (const char* p = text; *p; ++p) value = value * 16u + static_cast<uint32_t>(HexDigit(*p));
    return value;
}

// ---- Address maps ------------------------------------------------------------

int MapPic32Address(uint32_t address, uint32_t* offset) { return Pic32PmOffsetOf(CurrentDevice(), address, offset); }

int MapPm24Address(uint32_t address, uint32_t* offset) { return Pic24PmOffsetOf(CurrentDevice(), address, offset); }

// ---- Where the S/N lies ----------------------------------------------------

namespace {

// The image offset where the part's memory that holds image offset `offset`
// ends, as the programming steps write it: the main or the boot/auxiliary
// part of a split program memory, the boot part without the configuration
// words at its end.
uint64_t WrittenMemoryEnd(const DeviceRecord& d, uint64_t offset) {
    return FamilyOf(d).writtenMemoryEnd(d, offset, Images().pm.size());
}

// The first calibration word the part keeps (and programming puts back)
// inside the words [first, first + count), if any.
bool KeptCalibrationWord(const DeviceRecord& d, uint32_t first, uint32_t count, uint32_t* word) {
    if (!FamilyOf(d).keepsCalibration(d)) return false;
    const uint32_t kept[2] = {d.PmPreserveAddr1, d.PmPreserveAddr1 + d.PmPresOffset2};
    for (int i = 0; i < (d.PmPresOffset2 != 0 ? 2 : 1); ++i) {
        if (kept[i] >= first && kept[i] - first < count) {
            *word = kept[i];
            return true;
        }
    }
    return false;
}

}  // namespace

SerialArea SerialAreaOfCurrentDevice() {
    const DeviceRecord& d = CurrentDevice();
    const SerializationSettings& s = SerialSettings();
    const uint32_t a = s.startAddress;
    const uint32_t n = s.numberOfWords;
    const FamilyDescriptor& family = FamilyOf(d);
    SerialArea area;
    uint64_t offset = 0;
    if (!family.serialOffset(d, a, &offset)) return area;
    uint64_t length = n;
    switch (FormOf(family, s)) {
        case SerialForm::Bytes: break;
        case SerialForm::RetlwWords: length = 2ull * n; break;
        case SerialForm::Retlw24Words: length = 3ull * n; break;
        case SerialForm::EncoderWords: length = std::min<uint64_t>(d.PmSize, kSerialSaveCapacity); break;
    }
    // The whole area, not only its first byte, must lie in the image, and in
    // the one memory of the part its first byte is written to: the image
    // holds a split memory's parts back to back, and the words after the
    // program memory are not written with it.
    if (length == 0 || length > kSerialSaveCapacity || offset + length > Images().pm.size()) return area;
    if (offset + length > WrittenMemoryEnd(d, offset)) return area;
    area.valid = true;
    area.offset = static_cast<uint32_t>(offset);
    area.length = static_cast<uint32_t>(length);
    return area;
}

bool SaveSerialArea() {
    SerializationState& st = Serialization();
    st.savedValid = false;
    const SerialArea area = SerialAreaOfCurrentDevice();
    if (!area.valid) return false;
    std::memcpy(st.saved, Images().pm.data() + area.offset, area.length);
    st.savedOffset = area.offset;
    st.savedLength = area.length;
    st.savedValid = true;
    return true;
}

bool RestoreSerialArea() {
    SerializationState& st = Serialization();
    if (!st.savedValid || uint64_t{st.savedOffset} + st.savedLength > Images().pm.size()) return false;
    std::memcpy(Images().pm.data() + st.savedOffset, st.saved, st.savedLength);
    return true;
}

bool InsertSerialNumber() {
    SerializationState& st = Serialization();
    st.seedMissing = false;
    if (IsStandaloneMode()) return true;
    const DeviceRecord& d = CurrentDevice();
    const SerializationSettings& s = SerialSettings();
    const SerialArea area = SerialAreaOfCurrentDevice();
    if (!area.valid) return false;
    uint8_t* image = Images().pm.data() + area.offset;
    const uint32_t n = s.numberOfWords;
    const FamilyDescriptor& family = FamilyOf(d);
    const uint32_t retlw = family.retlwOpcode(d);
    switch (FormOf(family, s)) {
        case SerialForm::Bytes: std::memcpy(image, s.value, n); break;
        case SerialForm::RetlwWords:
            // The opcode's high byte over each byte of the number.
            for (uint32_t i = 0; i < n; ++i) {
                image[2 * i] = s.value[i];
                image[2 * i + 1] = static_cast<uint8_t>(retlw);
            }
            break;
        case SerialForm::Retlw24Words:
            // RETLW #lit10,W0 with the opcode's bits 4..15 as the database
            // keeps them; the word's low nibble (the register) is the file's.
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t savedLow = st.savedValid ? static_cast<uint8_t>(st.saved[3 * i] & 0x0F) : 0;
                image[3 * i] = static_cast<uint8_t>(((s.value[i] & 0x0F) << 4) | savedLow);
                image[3 * i + 1] = static_cast<uint8_t>(((retlw & 0x0F) << 4) | (s.value[i] >> 4));
                image[3 * i + 2] = static_cast<uint8_t>((retlw >> 4) & 0xFF);
            }
            break;
        case SerialForm::EncoderWords:
            // From the HEX file's bytes each time, so that a bit the file set
            // (the preserved bit) is not lost under an earlier S/N.
            RestoreSerialArea();
            if (!PrepareEncoderData()) {
                st.seedMissing = true;
                st.seedFailure = PeekLastErrorText();
                return false;
            }
            break;
    }
    return true;
}

void PlaceSerialInImage(bool skipChecksum) {
    if (IsStandaloneMode()) return;
    InsertSerialNumber();
    if (!skipChecksum) CalcDeviceChecksum();
}

// ---- Generators ------------------------------------------------------------

void SeedSerialRandom(uint32_t seed) {
    Random().engine.seed(seed);
    Random().seeded = true;
}

uint32_t SerialRandomBelow(uint32_t n) {
    RandomSource& r = Random();
    if (!r.seeded) SeedSerialRandom(static_cast<uint32_t>(NowMs()) | 1u);
    if (n == 0) return 0;
    return static_cast<uint32_t>(r.engine() % n);
}

int SerialByteCountOf(const SerializationSettings& s) {
    const int n = s.numberOfWords;
    // Words of the encoder form are 16 bits: two bytes of value each.
    return std::min(FamilyOf(CurrentDevice()).serialForm == SerialForm::EncoderWords ? 2 * n : n, 8);
}

int SerialByteCount() { return SerialByteCountOf(SerialSettings()); }

void NextSerialRandom() {
    const int n = SerialByteCount();
    uint8_t* value = SerialSettings().value;
    for (int i = 0; i < n; ++i) value[i] = static_cast<uint8_t>(SerialRandomBelow(256));
    // An encoder's number is drawn inside its field, so that the part gets
    // the number the file shows.
    if (FamilyOf(CurrentDevice()).serialForm == SerialForm::EncoderWords) {
        for (int i = 4; i < n; ++i) value[i] = 0;
        if (n > 3 && !LiveSettings().ExtendedSerialNumber) value[3] &= 0x0F;
    }
}

void NextSerialSequential() {
    SerializationSettings& s = SerialSettings();
    const int n = SerialByteCount();
    uint32_t carry = 0;
    const uint16_t increment = s.increment;
    for (int i = 0; i < n; ++i) {
        // Bytes beyond the increment's two take only the carry; with one byte
        // the increment's high byte is outside the value and never added.
        const uint32_t add = i == 0 ? (increment & 0xFFu) : i == 1 ? (increment >> 8) : 0u;
        const uint32_t sum = uint32_t{s.value[i]} + add + carry;
        s.value[i] = static_cast<uint8_t>(sum & 0xFF);
        carry = sum >> 8;
    }
}

void NextSerialPseudoRandom() {
    SerializationSettings& s = SerialSettings();
    const int n = SerialByteCount();
    if (n < 1) return;
    bool allZero = true;
    for (int i = 0; i < n; ++i) allZero = allZero && s.value[i] == 0;
    if (allZero) s.value[0] = 1;
    unsigned parity = 0;
    for (int i = 0; i < n; ++i)
        parity += static_cast<unsigned>(__builtin_popcount(s.value[i] & kTapTable[n - 1][i]));
    for (int i = n - 1; i >= 0; --i) {
        const uint8_t carryIn = i > 0 ? static_cast<uint8_t>(s.value[i - 1] >> 7) : 0;
        s.value[i] = static_cast<uint8_t>((s.value[i] << 1) | carryIn);
    }
    s.value[0] = static_cast<uint8_t>((s.value[0] & 0xFE) | (parity & 1u));
}

namespace {

// Whether the sequential number after s no longer fits in the number's
// bytes: it would start again from the bottom and repeat numbers that parts
// already carry. s itself is the last one that fits.
bool SequentialRunsOut(const SerializationSettings& s) {
    if (s.scheme != kSerialSequential) return false;
    const int n = SerialByteCountOf(s);
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t add = i == 0 ? (s.increment & 0xFFu) : i == 1 ? (s.increment >> 8) : 0u;
        carry = (uint32_t{s.value[i]} + add + carry) >> 8;
    }
    return carry != 0;
}

}  // namespace

std::string EncoderSerialRefusal(const SerializationSettings& s) {
    const DeviceRecord& d = CurrentDevice();
    if (FamilyOf(d).serialForm != SerialForm::EncoderWords) return {};
    const bool extended = LiveSettings().ExtendedSerialNumber != 0;
    const int bits = extended ? 32 : 28;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | s.value[i];
    if ((value >> bits) == 0) return {};
    // Cut to its field, the number would be another part's.
    const std::string name(d.Name, strnlen(d.Name, sizeof d.Name));
    return "more than the " + std::to_string(bits) + " bits of the " + name +
           "'s serial number (ExtendedSerialNumber = " + (extended ? "1" : "0") + ")";
}

// ---- Files -----------------------------------------------------------------

int WriteSerFile(const char* path) { return WriteSerFileOf(SerialSettings(), path, Serialization().pastEnd); }

std::string CurrentValueText(const SerializationSettings& s, bool pastEnd) {
    if (!pastEnd) return FormatSerialHex(s.value, s.numberOfWords);
    // The carry out of the top byte, before every digit of the number's bytes.
    const int bytes = SerialByteCountOf(s);
    std::string digits = FormatSerialHex(s.value, bytes);
    if (digits.size() > static_cast<size_t>(2 * bytes)) digits.erase(0, digits.size() - static_cast<size_t>(2 * bytes));
    return "1" + digits;
}

int WriteSerFileOf(const SerializationSettings& s, const char* path, bool pastEnd) {
    std::string text;
    char line[160];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        text += line;
    };
    text += "; KIV-01 serialization file\n";
    text += "; -------------------------\n";
    add("SerializationScheme = %d  (0-Random,1-Pseudo-Random,2-Sequential,3-User File)\n", int{s.scheme});
    add("StartAddress = %04X (Hex)\n", static_cast<unsigned>(s.startAddress));
    add("NumberOfWords = %X (Hex)\n", unsigned{s.numberOfWords});
    add("CurrentValue = %s (Hex)\n", CurrentValueText(s, pastEnd).c_str());
    add("IncrementValue = %X (Hex)\n", unsigned{s.increment});
    text += "UserFile = " + std::string(Serialization().userFile) + "\n";
    add("Location = %d (0-PM/Flash, 1-DM/EEPROM-not currently supported)\n",
        (s.flags & kSerialLocationMask) == kSerialLocationEeprom ? 1 : 0);
    add("AccessMethod = %d (0-retlw,1-raw data)\n", IsRawAccess(s) ? 1 : 0);
    const std::string target = path ? path : "";
    // Old or new file after a crash, never half of one: a restarted line
    // neither repeats nor skips a number. The file is replaced, not written
    // into, so it keeps its own mode, a read-only one too.
    errno = 0;
    if (target.empty() || WriteFileAtomically(target, text) != WriteOutcome::Written) {
        const int error = errno;
        std::string detail = target;
        if (error != 0) detail += std::string(": ") + std::strerror(error);
        SetLastErrorText2("Can't open file for writing", detail.c_str());
        return 1;
    }
    return 0;
}

namespace {

// What a serialization file gives: its settings over the current ones, the
// user file, which of the keys that must be there it gave, and the first
// value it holds that the settings cannot take.
struct SerFileContents {
    SerializationSettings s;
    char userFile[kUserFileCapacity] = "";
    bool userFileSeen = false;
    unsigned userFileTooLongLine = 0;  // a name the settings cannot hold
    unsigned seen[8] = {};             // line of each key below, 0 when absent
    unsigned currentValueLine = 0;
    std::string currentValueText;      // as the file has it
    std::string incrementText;         // as the file has it
    unsigned userFileEmptyLine = 0;    // a "UserFile =" line without a name
    std::string refusal;               // "line N: Key value: why"
};

// The keys the file must give (the first five) and may give.
enum SerKey { kKeyScheme, kKeyStart, kKeyWords, kKeyValue, kKeyIncrement, kKeyUserFile, kKeyLocation, kKeyAccess };
constexpr const char* kSerKeyNames[] = {"SerializationScheme", "StartAddress", "NumberOfWords", "CurrentValue",
                                        "IncrementValue",      "UserFile",     "Location",      "AccessMethod"};
static_assert(std::size(kSerKeyNames) == std::extent_v<decltype(SerFileContents::seen)>);

// The hexadecimal digits of a value without its leading zeros ("0" for
// zero), an optional 0x before them; false when the value holds anything
// else (a sign, a letter past F): read digit by digit, such a value would
// silently become another number.
bool SignificantHexDigits(const std::string& token, std::string* digits) {
    size_t at = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') ? 2 : 0;
    if (at == token.size()) return false;
    for (size_t i = at; i < token.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(token[i]))) return false;
    while (at + 1 < token.size() && token[at] == '0') ++at;
    *digits = token.substr(at);
    return true;
}

// One "Key = value" line of the file; keys it does not know are passed over.
// A value the settings cannot hold as written is not taken: the first one
// refuses the file, with its line and key.
void ReadSerFileLine(const std::string& line, unsigned number, SerFileContents& file) {
    SerializationSettings& s = file.s;
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty()) return;
    const std::string& key = tokens[0];
    const std::string token = tokens.size() > 1 ? tokens[1] : std::string();
    auto refuse = [&](const std::string& why) {
        if (file.refusal.empty())
            file.refusal =
                "line " + std::to_string(number) + ": " + key + (token.empty() ? "" : " " + token) + ": " + why;
    };
    int known = -1;
    for (int k = kKeyScheme; k <= kKeyAccess; ++k) {
        if (!SameKey(key, kSerKeyNames[k])) continue;
        known = k;
        // A second value of a key: which one was meant cannot be told.
        if (file.seen[k] != 0) return refuse("the key stands on line " + std::to_string(file.seen[k]) + " too");
        file.seen[k] = number;
    }
    if (known < 0 && tokens.size() < 2) return;
    if (token.empty()) {
        // The writer puts "UserFile =" for a scheme that has no user file.
        if (known == kKeyUserFile) {
            file.seen[kKeyUserFile] = 0;
            if (file.userFileEmptyLine == 0) file.userFileEmptyLine = number;
            return;
        }
        return refuse("no value");
    }
    std::string digits;
    const bool hex = SignificantHexDigits(token, &digits);
    if (SameKey(key, "SerializationScheme")) {
        const bool decimal = token.find_first_not_of("0123456789") == std::string::npos;
        if (!decimal || token.size() > 2 || std::strtol(token.c_str(), nullptr, 10) > 3)
            return refuse("not a scheme (0 random, 1 pseudo-random, 2 sequential, 3 user file)");
        s.scheme = static_cast<uint8_t>(std::strtol(token.c_str(), nullptr, 10));
    } else if (SameKey(key, "StartAddress")) {
        if (!hex || digits.size() > 8) return refuse("not an address (hexadecimal, at most 8 digits)");
        const uint32_t address = ParseHexText(digits.c_str());
        if (!StartAddressAccepted(address)) return refuse("not an address of the device's program memory");
        s.startAddress = address;
    } else if (SameKey(key, "NumberOfWords")) {
        if (!hex || digits.size() > 1 || digits == "0") return refuse("not 1...8");
        const uint32_t words = ParseHexText(digits.c_str());
        if (words > 8) return refuse("not 1...8");
        s.numberOfWords = static_cast<uint8_t>(words);
    } else if (SameKey(key, "CurrentValue")) {
        if (!hex) return refuse("not a hexadecimal number");
        if (digits.size() > 16) return refuse("more than the 16 digits (8 bytes) a serial number has");
        ParseSerialHex(digits.c_str(), s.value);
        file.currentValueLine = number;
        file.currentValueText = token;
    } else if (SameKey(key, "IncrementValue")) {
        if (!hex) return refuse("not a hexadecimal number");
        if (digits.size() > 4) return refuse("more than FFFF, the largest increment (16 bits)");
        s.increment = static_cast<uint16_t>(ParseHexText(digits.c_str()));
        file.incrementText = token;
    } else if (SameKey(key, "UserFile")) {
        // The line is read whole, so a long path arrives whole.
        if (token.size() < kUserFileCapacity) {
            std::snprintf(file.userFile, sizeof file.userFile, "%s", token.c_str());
            file.userFileSeen = true;
        } else if (file.userFileTooLongLine == 0) {
            file.userFileTooLongLine = number;
        }
    } else if (SameKey(key, "Location")) {
        if (!hex || digits.size() > 1 || ParseHexText(digits.c_str()) > 1)
            return refuse("not 0 (program memory) or 1 (data EEPROM)");
        if (digits == "1") s.flags = static_cast<uint8_t>((s.flags & ~kSerialLocationMask) | 1);
    } else if (SameKey(key, "AccessMethod")) {
        if (!hex || digits.size() > 1 || ParseHexText(digits.c_str()) > 1)
            return refuse("not 0 (RETLW) or 1 (raw data)");
        if (digits == "1") s.flags = static_cast<uint8_t>(s.flags | kSerialRawAccess);
    }
}

void BadFileAt(const char* path, const std::string& why) {
    SetLastResult(kResultSerializationFileError);
    SetLastErrorText2("Invalid Serialization File", (std::string(path) + ", " + why).c_str());
}

// Whether the file is whole and its number can go into the selected
// device's image; reports why not.
bool SerFileUsable(const SerFileContents& file, const char* path) {
    const SerializationSettings& s = file.s;
    if (!file.refusal.empty()) {
        BadFileAt(path, file.refusal);
        return false;
    }
    for (int k = kKeyScheme; k <= kKeyIncrement; ++k) {
        if (file.seen[k] == 0) {
            BadFileAt(path, std::string("no ") + kSerKeyNames[k] + " line");
            return false;
        }
    }
    if (s.scheme == kSerialUserFile && !file.userFileSeen) {
        BadFileAt(path, file.userFileTooLongLine != 0
                            ? "line " + std::to_string(file.userFileTooLongLine) + ": UserFile: a name of more than " +
                                  std::to_string(kUserFileCapacity - 1) + " characters"
                        : file.userFileEmptyLine != 0
                            ? "line " + std::to_string(file.userFileEmptyLine) +
                                  ": UserFile: no name (scheme 3 takes its numbers from a user file)"
                            : std::string("no UserFile line (scheme 3 takes its numbers from a user file)"));
        return false;
    }
    // A step of 0 gives every part the same number.
    if (s.scheme == kSerialSequential && s.increment == 0) {
        BadFileAt(path, "line " + std::to_string(file.seen[kKeyIncrement]) + ": IncrementValue " + file.incrementText +
                            ": every part would get the same number (the step is 1...FFFF)");
        return false;
    }
    if ((s.flags & kSerialLocationMask) == kSerialLocationEeprom) {
        BadFile("Serialization in EEPROM is not currently supported", path);
        return false;
    }
    const DeviceRecord& d = CurrentDevice();
    const FamilyDescriptor& family = FamilyOf(d);
    if (family.serialForm == SerialForm::EncoderWords && s.numberOfWords > 4) {
        // Eight bytes of value: more 16-bit words have no room.
        BadFile("Serial number of an encoder device must be 1...4 words", path);
        return false;
    }
    uint64_t endOffset = 0;
    if (family.serialEndMapped && !family.serialOffset(d, s.startAddress + s.numberOfWords - 1u, &endOffset)) {
        BadFile("Invalid Serialization File", path);
        return false;
    }
    // The number a sequential or pseudo-random part gets is the file's: one
    // longer than the part's serial number would lose its top digits there
    // while the file kept them.
    if (s.scheme == kSerialSequential || s.scheme == kSerialPseudoRandom) {
        const int bytes = SerialByteCountOf(s);
        for (int i = bytes; i < 8; ++i) {
            if (s.value[i] == 0) continue;
            // Past the largest number: a sequential file that gave its last
            // one says so in this form.
            const std::string usedUp = s.scheme == kSerialSequential
                                           ? ", past " + std::string(static_cast<size_t>(2 * bytes), 'F') +
                                                 ", the largest: the numbers are used up"
                                           : std::string();
            BadFileAt(path, "line " + std::to_string(file.currentValueLine) + ": CurrentValue " +
                                file.currentValueText + ": more than the " + std::to_string(2 * bytes) +
                                " digits of a serial number of NumberOfWords " + std::to_string(s.numberOfWords) +
                                usedUp);
            return false;
        }
    }
    return true;
}

// The checks that need the file's settings in force: where the number lies
// in the device's memory, and the user file's first number. Reports why not.
bool SerialNumberPlaceable(const SerializationSettings& s, const char* path) {
    if (!SerialAreaOfCurrentDevice().valid) {
        SetLastResult(kResultSerializationFileError);
        FormatLastErrorText("Serial number at %X (%u bytes) does not fit in the program memory of the device:\n%s",
                            static_cast<unsigned>(s.startAddress), unsigned{s.numberOfWords}, path);
        return false;
    }
    // The part keeps its calibration word through programming: a number
    // over it would be programmed cut short.
    if (uint32_t word = 0; KeptCalibrationWord(CurrentDevice(), s.startAddress, s.numberOfWords, &word)) {
        SetLastResult(kResultSerializationFileError);
        FormatLastErrorText(
            "Serial number at %X (%u words) overlaps the calibration word at %X, which the device keeps:\n%s",
            static_cast<unsigned>(s.startAddress), unsigned{s.numberOfWords}, static_cast<unsigned>(word), path);
        return false;
    }
    return s.scheme != kSerialUserFile || ReadNextUserSerial() == 0;
}

// Serialization on with the file's number placed in the image.
void StartSerialization(const SerializationSettings& s, const char* path) {
    Serialization().settings.on = 1;
    Serialization().pastEnd = false;
    std::snprintf(State().serFileName, sizeof State().serFileName, "%s", path);
    SaveSerialArea();
    PlaceSerialInImage(false);
    if (s.scheme == kSerialRandom) {
        AdvanceSerialNumber(false);
        CalcDeviceChecksum();  // the checksum of the value drawn, not of the file's
    }
}

}  // namespace

int ReadSerFile(const char* path) {
    SerializationState& st = Serialization();
    SerFileContents file;
    file.s = st.settings;
    file.s.flags = 0;
    std::ifstream in(path ? path : "");
    if (!in) {
        BadFile("Can't open file", path ? path : "");
        return 1;
    }
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        if (number == 0) SkipByteOrderMark(&line);
        ReadSerFileLine(line, ++number, file);
    }
    if (!SerFileUsable(file, path)) return 1;

    // Nothing changes before the file is known to fit.
    const SerializationSettings before = st.settings;
    char userBefore[kUserFileCapacity];
    std::memcpy(userBefore, st.userFile, sizeof userBefore);
    st.settings = file.s;
    st.settings.on = 0;
    std::memcpy(st.userFile, file.userFile, sizeof file.userFile);
    if (!SerialNumberPlaceable(file.s, path)) {
        st.settings = before;
        std::memcpy(st.userFile, userBefore, sizeof userBefore);
        return 1;
    }
    StartSerialization(file.s, path);
    return 0;
}

namespace {

// ReadNextUserSerial, telling a used-up file from one that cannot be read.
SerialAdvance LoadNextUserSerial() {
    SerializationState& st = Serialization();
    std::string text;
    if (!ReadWholeFile(st.userFile, &text)) {
        SetLastResult(kResultSerializationFileError);
        SetLastErrorText2("Can't open file", WithReason(st.userFile, errno).c_str());
        return SerialAdvance::Failed;
    }
    std::string token;
    size_t offset = 0;
    if (!FindUnusedUserLine(text, &token, &offset)) {
        SetLastResult(kResultSerializationFileError);
        UserFileEmptyText();
        return SerialAdvance::UsedUp;
    }
    ParseSerialHex(token.c_str(), st.settings.value);
    return SerialAdvance::Advanced;
}

// Marks the first unused line used: its first character becomes ';' and the
// file keeps its length.
bool MarkFirstUnusedLine() {
    SerializationState& st = Serialization();
    std::string text;
    if (!ReadWholeFile(st.userFile, &text)) {
        SetLastErrorText2("File write error", WithReason(st.userFile, errno).c_str());
        return false;
    }
    std::string token;
    size_t offset = 0;
    if (!FindUnusedUserLine(text, &token, &offset)) {
        SetLastErrorText2("File write error", st.userFile);
        return false;
    }
    text[offset] = ';';
    return RewriteUserFile(text);
}

// A user file that has no next number any more switches serialization off.
// Its last number is in use when it ran out: the operator learns that the
// file is done with, in the box's place or beside a quiet run. The reason
// stays the last-error text.
void SwitchOffAfterUserFile(SerialAdvance outcome) {
    const std::string reason = PeekLastErrorText();
    if (outcome == SerialAdvance::UsedUp) {
        const std::string notice = UserFileUsedUpText();
        DisableSerializationQuietly();
        if (State().quietMode) ReportNotice(notice.c_str());
        else ShowInfoBox(notice.c_str());
    } else {
        DisableSerialization();
    }
    SetLastErrorText(reason.c_str());
}

// Marks the first `count` unused lines of the user file used in one whole
// rewrite: their numbers go into *values, where they stood into *lines.
// UsedUp when the file has none; Failed when it has fewer or cannot be read
// or written (nothing marked either way; the reason in the last-error text).
SerialAdvance TakeUserLines(size_t count, std::vector<SerializationSettings>* values,
                            std::vector<std::pair<size_t, char>>* lines) {
    SerializationState& st = Serialization();
    std::string text;
    if (!ReadWholeFile(st.userFile, &text)) {
        SetLastErrorText2("Can't open file", WithReason(st.userFile, errno).c_str());
        return SerialAdvance::Failed;
    }
    std::vector<std::pair<size_t, char>> marked;
    std::vector<SerializationSettings> numbers;
    for (size_t i = 0; i < count; ++i) {
        std::string token;
        size_t offset = 0;
        if (!FindUnusedUserLine(text, &token, &offset)) {
            if (i == 0) {
                UserFileEmptyText();
                return SerialAdvance::UsedUp;
            }
            FormatLastErrorText("File \"%s\" has %u unused serial numbers, fewer than the %u channels", st.userFile,
                                static_cast<unsigned>(i), static_cast<unsigned>(count));
            return SerialAdvance::Failed;
        }
        SerializationSettings number = st.settings;
        ParseSerialHex(token.c_str(), number.value);
        if (const std::string why = EncoderSerialRefusal(number); !why.empty()) {
            const std::string detail = std::string(st.userFile) + ": serial number " + token + ": " + why;
            SetLastErrorText2("Invalid serial number", detail.c_str());
            return SerialAdvance::Failed;
        }
        marked.emplace_back(offset, text[offset]);
        text[offset] = ';';
        numbers.push_back(number);
    }
    if (!RewriteUserFile(text)) return SerialAdvance::Failed;
    *values = std::move(numbers);
    *lines = std::move(marked);
    return SerialAdvance::Advanced;
}

}  // namespace

int ReadNextUserSerial() { return LoadNextUserSerial() == SerialAdvance::Advanced ? 0 : 1; }

int ConsumeUserSerialLine() { return MarkFirstUnusedLine() ? 0 : 1; }

int ReadSerialNumberFile(int recordLength, std::string* error, std::vector<uint8_t>* table) {
    error->clear();
    table->clear();
    if (recordLength < 1 || recordLength > 8) {
        *error = "Record length is out of range";
        return 0;
    }
    std::ifstream in(Serialization().userFile);
    if (!in) {
        *error = "Can't open NUM file";
        return 0;
    }
    int count = 0;
    std::string line;
    char text[128];
    for (bool first = true; std::getline(in, line); first = false) {
        if (first) SkipByteOrderMark(&line);
        if (line.find(';') != std::string::npos) continue;
        const std::vector<std::string> tokens = Tokens(line);
        if (tokens.empty()) continue;
        const std::string token = tokens[0].substr(0, 16);
        if (token.size() != static_cast<size_t>(2 * recordLength)) {
            std::snprintf(text, sizeof text, "S/N in record No. %d should contain %d characters", count + 1,
                          2 * recordLength);
            *error = text;
            return count;
        }
        if (count == kMaxUserSerialRecords) {
            std::snprintf(text, sizeof text, "Total quantity of S/N should not exceed %d", kMaxUserSerialRecords);
            *error = text;
            return count;
        }
        uint8_t value[8];
        ParseSerialHex(token.c_str(), value);
        table->insert(table->end(), value, value + recordLength);
        ++count;
    }
    if (count == 0) *error = "File does not contain valid records";
    return count;
}

// ---- Advancing, channels, switching off -------------------------------------

SerialAdvance AdvanceSerial(bool writeFile) {
    SerializationState& st = Serialization();
    SerializationSettings& s = st.settings;
    const SerializationSettings before = s;
    bool past = false;
    switch (s.scheme) {
        case kSerialRandom: NextSerialRandom(); break;
        case kSerialPseudoRandom: NextSerialPseudoRandom(); break;
        case kSerialUserFile: {
            const SerialAdvance outcome =
                ConsumeUserSerialLine() == 0 ? LoadNextUserSerial() : SerialAdvance::Failed;
            if (outcome != SerialAdvance::Advanced) {
                SwitchOffAfterUserFile(outcome);
                return outcome;
            }
            break;
        }
        default:
            if (st.pastEnd) {
                SetLastResult(kResultSerializationFileError);
                SetLastErrorText2("Invalid Serialization File",
                                  (std::string(State().serFileName) + ", CurrentValue " + CurrentValueText(s, true) +
                                   ": the numbers are used up")
                                      .c_str());
                return SerialAdvance::Failed;
            }
            past = SequentialRunsOut(s);
            NextSerialSequential();
            break;
    }
    if (!IsSerializationOn()) return SerialAdvance::Failed;
    if (writeFile && WriteSerFileOf(s, State().serFileName, past) != 0) {
        // The file keeps the number the next part gets: so does memory, or a
        // restart would hand out numbers twice.
        s = before;
        return SerialAdvance::Failed;
    }
    // Past the largest number nothing is placed: no part gets one.
    st.pastEnd = past;
    if (!past) PlaceSerialInImage(true);
    return SerialAdvance::Advanced;
}

int AdvanceSerialNumber(bool writeFile) { return AdvanceSerial(writeFile) == SerialAdvance::Advanced ? 0 : 1; }

// ---- The numbers of one programming run --------------------------------------

namespace {

// The channel table entries the run gives numbers to: the gang's present
// channels, or the configured one of a single programmer (none when that is
// past the table: the part still gets its number in the image).
std::vector<int> RunChannelEntries(bool* gang) {
    const KivSettings& live = LiveSettings();
    std::vector<int> entries;
    *gang = live.ProgrammerType == 2;
    if (*gang) {
        const uint32_t configured = live.NumberOfGangBoxes;  // a copy: the record is packed
        const uint32_t boxes = std::min<uint32_t>(configured, 16);
        for (uint32_t b = 0; b < boxes; ++b) {
            const uint32_t map = live.GangMapBox[b];
            for (uint32_t k = 0; k < 4; ++k)
                if ((map & (1u << k)) != 0) entries.push_back(static_cast<int>(4 * b + k));
        }
        return entries;
    }
    const uint32_t entry = live.ProgrammerType == 3 ? live.GangChannelInSingleType : 0;
    if (entry < kChannelSerialCount) entries.push_back(static_cast<int>(entry));
    return entries;
}

// The settings with the scheme's next number, memory left as it is.
SerializationSettings NextOf(const SerializationSettings& s) {
    SerializationSettings& live = SerialSettings();
    const SerializationSettings kept = live;
    live = s;
    switch (s.scheme) {
        case kSerialRandom: NextSerialRandom(); break;
        case kSerialPseudoRandom: NextSerialPseudoRandom(); break;
        default: NextSerialSequential(); break;
    }
    const SerializationSettings next = live;
    live = kept;
    return next;
}

// The settings of the current number, placed in the image (with an
// encoder's data block) when it changed.
void PlaceCurrent(const SerializationSettings& s, bool skipChecksum) {
    SerializationSettings& live = SerialSettings();
    const bool changed = std::memcmp(live.value, s.value, sizeof live.value) != 0;
    live = s;
    live.on = 1;
    if (changed) PlaceSerialInImage(skipChecksum);
}

}  // namespace

int ReserveRunSerials() {
    SerializationState& st = Serialization();
    RunSerials& run = st.run;
    run = RunSerials{};
    std::fill(std::begin(st.channels), std::end(st.channels), SerializationSettings{});
    bool gang = false;
    const std::vector<int> entries = RunChannelEntries(&gang);
    const size_t count = gang ? entries.size() : 1;
    if (count == 0) return 0;  // a gang without channels programs no part
    // The seed drawn for the part's number: without it the part would get
    // the key of a seed it does not hold, or a seed another part holds.
    if (st.seedMissing && !IsStandaloneMode()) {
        SetLastResult(kResultKeyGenerationError);
        SetLastErrorText(st.seedFailure.c_str());
        return kResultKeyGenerationError;
    }
    const SerializationSettings before = st.settings;
    const std::string serFile = State().serFileName;
    std::vector<SerializationSettings> given;
    SerializationSettings after = before;
    bool afterPastEnd = false;
    if (before.scheme == kSerialUserFile) {
        // The ".ser" file first: one that cannot be written stops the run
        // before a line is marked.
        if (!serFile.empty() && WriteSerFileOf(before, serFile.c_str()) != 0) {
            SetLastResult(kResultSerializationFileError);
            return kResultSerializationFileError;
        }
        const SerialAdvance taken = TakeUserLines(count, &given, &run.lines);
        if (taken != SerialAdvance::Advanced) {
            const std::string reason = PeekLastErrorText();
            // Used up since it was read (by another line): as a file that ran out.
            if (taken == SerialAdvance::UsedUp) DisableSerialization();
            SetLastErrorText(reason.c_str());
            SetLastResult(kResultSerializationFileError);
            return kResultSerializationFileError;
        }
    } else {
        const std::string largest(static_cast<size_t>(2 * SerialByteCountOf(before)), 'F');
        if (st.pastEnd) {
            // The last number went to a part: memory holds what the file does.
            BadFileAt(serFile.c_str(), "CurrentValue " + CurrentValueText(before, true) + ": past " + largest +
                                           ", the largest of NumberOfWords " + std::to_string(before.numberOfWords) +
                                           ": the numbers are used up");
            return kResultSerializationFileError;
        }
        SerializationSettings number = before;
        for (size_t i = 0; i < count; ++i) {
            if (i != 0) {
                // A gang's channel whose number would start again from the
                // bottom: the run takes none rather than a used one.
                if (SequentialRunsOut(number)) {
                    BadFileAt(serFile.c_str(), "CurrentValue " + SerialNumberText(before) + ": the numbers up to " +
                                                   largest + " give " + std::to_string(i) + " of the " +
                                                   std::to_string(count) + " channels one");
                    return kResultSerializationFileError;
                }
                number = NextOf(number);
            }
            if (const std::string why = EncoderSerialRefusal(number); !why.empty()) {
                BadFileAt(serFile.c_str(), "CurrentValue " + SerialNumberText(number) + ": " + why);
                return kResultSerializationFileError;
            }
            given.push_back(number);
        }
        // After the largest number the file holds the one past it, which
        // no reader takes: the next run is refused, never given a used one.
        afterPastEnd = SequentialRunsOut(number);
        after = NextOf(number);
        if (!serFile.empty() && WriteSerFileOf(after, serFile.c_str(), afterPastEnd) != 0) {
            SetLastResult(kResultSerializationFileError);
            return kResultSerializationFileError;
        }
    }
    for (size_t i = 0; i < entries.size() && i < given.size(); ++i) {
        st.channels[entries[i]] = given[i];
        st.channels[entries[i]].on = 1;
    }
    run.active = true;
    run.before = before;
    run.after = after;
    run.afterPastEnd = afterPastEnd;
    run.given = given;
    run.entries = gang ? entries : std::vector<int>(given.size(), -1);
    run.serFile = serFile;
    // The file, not memory, says which number is next: a line changed since
    // it was read (another line programming from the same file) goes into
    // the part as the file has it.
    PlaceCurrent(gang ? given.back() : given.front(), false);
    if (st.seedMissing) {
        const std::string reason = st.seedFailure;
        std::string why;
        GiveBackRunSerials(&why);
        SetLastResult(kResultKeyGenerationError);
        SetLastErrorText(reason.c_str());
        return kResultKeyGenerationError;
    }
    return 0;
}

namespace {

// The run's numbers back into their files; false with the reason when a
// file cannot take them.
bool PutRunSerialsBack(const RunSerials& run, std::string* why) {
    SerializationState& st = Serialization();
    if (run.before.scheme != kSerialUserFile) {
        if (run.serFile.empty() || WriteSerFileOf(run.before, run.serFile.c_str()) == 0) return true;
        *why = OneLine(PeekLastErrorText());
        return false;
    }
    std::string text;
    if (!ReadWholeFile(st.userFile, &text)) {
        *why = OneLine("Can't open file:\n" + WithReason(st.userFile, errno));
        return false;
    }
    for (const auto& [offset, byte] : run.lines) {
        // A line the file no longer marks there is no longer the run's.
        if (offset < text.size() && text[offset] == ';') text[offset] = byte;
    }
    if (RewriteUserFile(text)) return true;
    *why = OneLine(PeekLastErrorText());
    return false;
}

}  // namespace

bool GiveBackRunSerials(std::string* why) {
    RunSerials& run = Serialization().run;
    if (!run.active) return true;
    if (!PutRunSerialsBack(run, why)) return false;
    run.active = false;
    Serialization().pastEnd = false;  // a run is taken only before the end
    if (IsSerializationOn())
        PlaceCurrent(run.before.scheme == kSerialUserFile ? run.given.front() : run.before, true);
    return true;
}

SerialAdvance UseRunSerials() {
    SerializationState& st = Serialization();
    RunSerials& run = st.run;
    if (!run.active) return SerialAdvance::Advanced;
    run.active = false;
    if (!IsSerializationOn()) return SerialAdvance::Advanced;
    if (run.before.scheme != kSerialUserFile) {
        if (run.afterPastEnd) {
            // No number to place: the image keeps the last part's.
            st.settings = run.after;
            st.settings.on = 1;
            st.pastEnd = true;
            return SerialAdvance::Advanced;
        }
        PlaceCurrent(run.after, true);
        return SerialAdvance::Advanced;
    }
    const SerialAdvance outcome = LoadNextUserSerial();
    if (outcome != SerialAdvance::Advanced) {
        SwitchOffAfterUserFile(outcome);
        return outcome;
    }
    PlaceSerialInImage(true);
    // The ".ser" file of a user file only shows the next number: one that
    // cannot take it keeps the last, and the run is none the worse.
    if (!run.serFile.empty() && WriteSerFileOf(st.settings, run.serFile.c_str()) != 0)
        ReportNotice(("warning: " + OneLine(PeekLastErrorText()) + ": it keeps the number before").c_str());
    return SerialAdvance::Advanced;
}

namespace {
void SwitchOff(bool quiet) {
    SerializationState& st = Serialization();
    st.pastEnd = false;  // a file read or written next starts afresh
    if (!st.settings.on) return;
    st.settings.on = 0;
    std::fill(std::begin(st.channels), std::end(st.channels), SerializationSettings{});
    State().serFileName[0] = '\0';
    RestoreSerialArea();
    st.savedValid = false;
    if (CurrentDevice().PmSize != 0) CalcDeviceChecksum();
    NotifySerializationDisabled();
    if (!quiet && !State().quietMode) ShowInfoBox("Serialization has been disabled");
}
}  // namespace

void DisableSerialization() { SwitchOff(false); }
void DisableSerializationQuietly() { SwitchOff(true); }

}  // namespace kiv
