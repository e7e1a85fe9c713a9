#include "files/serialization.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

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

// The first line of the user file's text that is not used up and has a
// token. Returns false when there is none; *offset is where that line starts.
bool FindUnusedUserLine(const std::string& text, std::string* token, size_t* offset) {
    size_t start = 0;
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
    std::snprintf(out, capacity, "%s", FormatSerialHex(SerialSettings().value, SerialSettings().numberOfWords).c_str());
}

// ---- Conversions -----------------------------------------------------------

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
    const uint64_t image = Images().pm.size();
    switch (FamilyOf(d).id) {
        case Family::Pic32:
            if (offset < Pic32MainBytes(d)) return Pic32MainBytes(d);
            return std::min<uint64_t>(Pic32ProgramBytes(d), image);
        case Family::Pic24:
            if (Pic24HasTail(d) && offset < Pic24MainBytes(d)) return Pic24MainBytes(d);
            return image;
        default: return image;
    }
}

// The first calibration word the part keeps (and programming puts back)
// inside the words [first, first + count), if any.
bool KeptCalibrationWord(const DeviceRecord& d, uint32_t first, uint32_t count, uint32_t* word) {
    if (FamilyOf(d).id != Family::Midrange || (d.SpacePreserve & 0x01) == 0) return false;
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
    if (IsStandaloneMode()) return true;
    const DeviceRecord& d = CurrentDevice();
    const SerializationSettings& s = SerialSettings();
    const SerialArea area = SerialAreaOfCurrentDevice();
    if (!area.valid) return false;
    const SerializationState& st = Serialization();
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
            PrepareEncoderData();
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

int SerialByteCount() {
    const int n = SerialSettings().numberOfWords;
    // Words of the encoder form are 16 bits: two bytes of value each.
    return std::min(FamilyOf(CurrentDevice()).serialForm == SerialForm::EncoderWords ? 2 * n : n, 8);
}

void NextSerialRandom() {
    const int n = SerialByteCount();
    for (int i = 0; i < n; ++i) SerialSettings().value[i] = static_cast<uint8_t>(SerialRandomBelow(256));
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

// ---- Files -----------------------------------------------------------------

int WriteSerFile(const char* path) {
    const SerializationSettings& s = SerialSettings();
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
    add("CurrentValue = %s (Hex)\n", FormatSerialHex(s.value, s.numberOfWords).c_str());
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
// user file, and how many of the keys that must be there it gave.
struct SerFileContents {
    SerializationSettings s;
    char userFile[kUserFileCapacity] = "";
    bool userFileSeen = false;
    int count = 0;
    // Why the file would be refused: the first line whose value was not
    // taken, and which of the keys that must be there were given.
    std::string refusedLine;
    int lineNumber = 0;
    unsigned keysGiven = 0;
};

const char* const kSerFileKeys[] = {"SerializationScheme", "StartAddress", "NumberOfWords",
                                    "CurrentValue",        "IncrementValue", "UserFile"};

// One "Key = value" line of the file; keys it does not know are passed over.
void ReadSerFileLine(const std::string& line, SerFileContents& file) {
    SerializationSettings& s = file.s;
    ++file.lineNumber;
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.size() < 2) return;
    const std::string& key = tokens[0];
    const char* value = tokens[1].c_str();
    const int countBefore = file.count;
    struct NoteKey {
        SerFileContents& file;
        const std::string& key;
        const std::string& line;
        int countBefore;
        ~NoteKey() {
            for (unsigned k = 0; k < std::size(kSerFileKeys); ++k) {
                if (!SameKey(key, kSerFileKeys[k])) continue;
                if (file.count > countBefore) file.keysGiven |= 1u << k;
                else if (file.refusedLine.empty())
                    file.refusedLine = "line " + std::to_string(file.lineNumber) + ": " + line;
            }
        }
    } note{file, key, line, countBefore};
    if (SameKey(key, "SerializationScheme")) {
        const long scheme = std::strtol(value, nullptr, 10);
        if (scheme >= 0 && scheme < 4) {
            s.scheme = static_cast<uint8_t>(scheme);
            ++file.count;
        }
    } else if (SameKey(key, "StartAddress")) {
        const uint32_t address = ParseHexText(value);
        if (StartAddressAccepted(address)) {
            s.startAddress = address;
            ++file.count;
        }
    } else if (SameKey(key, "NumberOfWords")) {
        const uint32_t words = ParseHexText(value);
        if (words >= 1 && words <= 8) {
            s.numberOfWords = static_cast<uint8_t>(words);
            ++file.count;
        }
    } else if (SameKey(key, "CurrentValue")) {
        ParseSerialHex(value, s.value);
        ++file.count;
    } else if (SameKey(key, "IncrementValue")) {
        s.increment = static_cast<uint16_t>(ParseHexText(value) & 0xFFFF);
        ++file.count;
    } else if (SameKey(key, "UserFile")) {
        // The line is read whole, so a long path arrives whole.
        if (tokens[1].size() < kUserFileCapacity) {
            std::snprintf(file.userFile, sizeof file.userFile, "%s", value);
            file.userFileSeen = true;
            ++file.count;
        }
    } else if (SameKey(key, "Location")) {
        if (ParseHexText(value) == 1) s.flags = static_cast<uint8_t>((s.flags & ~kSerialLocationMask) | 1);
    } else if (SameKey(key, "AccessMethod")) {
        if (ParseHexText(value) == 1) s.flags = static_cast<uint8_t>(s.flags | kSerialRawAccess);
    }
}

// Whether the file is whole and its number can go into the selected
// device's image; reports why not.
bool SerFileUsable(const SerFileContents& file, const char* path) {
    const SerializationSettings& s = file.s;
    const int count = file.count + (s.scheme != kSerialUserFile && !file.userFileSeen ? 1 : 0);
    if (count != 6) {
        // The path, then what is wrong in the file: a value not taken, or
        // the keys it lacks.
        std::string detail = path ? path : "";
        if (!file.refusedLine.empty()) {
            detail += "\nvalue not accepted in " + file.refusedLine;
        } else {
            std::string missing;
            for (unsigned k = 0; k < std::size(kSerFileKeys); ++k) {
                if (file.keysGiven & (1u << k)) continue;
                if (k == 5 && s.scheme != kSerialUserFile) continue;  // a user file is needed by scheme 3 only
                missing += (missing.empty() ? "" : ", ") + std::string(kSerFileKeys[k]);
            }
            if (!missing.empty()) detail += "\nmissing: " + missing;
        }
        BadFile("Invalid Serialization File", detail.c_str());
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
    while (std::getline(in, line)) ReadSerFileLine(line, file);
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
// file keeps its length. *offset and *previous say what to give back.
bool MarkFirstUnusedLine(size_t* offset, char* previous, std::string* token, bool* usedUp = nullptr) {
    SerializationState& st = Serialization();
    std::string text;
    if (!ReadWholeFile(st.userFile, &text)) {
        SetLastErrorText2("File write error", WithReason(st.userFile, errno).c_str());
        return false;
    }
    if (!FindUnusedUserLine(text, token, offset)) {
        SetLastErrorText2("File write error", st.userFile);
        if (usedUp != nullptr) *usedUp = true;
        return false;
    }
    *previous = text[*offset];
    text[*offset] = ';';
    return RewriteUserFile(text);
}

}  // namespace

int ReadNextUserSerial() { return LoadNextUserSerial() == SerialAdvance::Advanced ? 0 : 1; }

int ConsumeUserSerialLine() {
    size_t offset = 0;
    char previous = 0;
    std::string token;
    return MarkFirstUnusedLine(&offset, &previous, &token) ? 0 : 1;
}

int ReserveUserSerial() {
    SerializationState& st = Serialization();
    if (st.userLineReserved) return 0;
    size_t offset = 0;
    char previous = 0;
    std::string token;
    bool usedUp = false;
    if (!MarkFirstUnusedLine(&offset, &previous, &token, &usedUp)) {
        if (usedUp) {
            // Used up since it was read (by another line): as a file that ran out.
            DisableSerialization();
            UserFileEmptyText();
        }
        SetLastResult(kResultSerializationFileError);
        return 1;
    }
    st.userLineReserved = true;
    st.reservedOffset = offset;
    st.reservedByte = previous;
    // The file, not memory, says which number is next: a line changed since
    // it was read (another line programming from the same file) goes into
    // the part, and into the channel that was to carry the old one, as the
    // file has it.
    uint8_t value[8];
    ParseSerialHex(token.c_str(), value);
    if (std::memcmp(value, st.settings.value, sizeof value) != 0) {
        for (SerializationSettings& channel : st.channels)
            if (channel.on && std::memcmp(channel.value, st.settings.value, sizeof value) == 0)
                std::memcpy(channel.value, value, sizeof value);
        std::memcpy(st.settings.value, value, sizeof value);
        PlaceSerialInImage(false);
    }
    return 0;
}

int ReleaseUserSerial() {
    SerializationState& st = Serialization();
    if (!st.userLineReserved) return 0;
    st.userLineReserved = false;
    std::string text;
    if (!ReadWholeFile(st.userFile, &text)) return 1;
    if (st.reservedOffset >= text.size() || text[st.reservedOffset] != ';') return 1;
    text[st.reservedOffset] = st.reservedByte;
    return RewriteUserFile(text) ? 0 : 1;
}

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
    while (std::getline(in, line)) {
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
    switch (s.scheme) {
        case kSerialRandom: NextSerialRandom(); break;
        case kSerialPseudoRandom: NextSerialPseudoRandom(); break;
        case kSerialUserFile: {
            // A line marked before the part was touched is used already.
            const bool marked = st.userLineReserved;
            st.userLineReserved = false;
            SerialAdvance outcome = SerialAdvance::Failed;
            if (marked || ConsumeUserSerialLine() == 0) outcome = LoadNextUserSerial();
            if (outcome == SerialAdvance::UsedUp) {
                // Its last number is in use: the operator learns that the file
                // is done with, in the box's place or beside a quiet run.
                const std::string reason = PeekLastErrorText();
                const std::string notice = UserFileUsedUpText();
                DisableSerializationQuietly();
                if (State().quietMode) ReportNotice(notice.c_str());
                else ShowInfoBox(notice.c_str());
                SetLastErrorText(reason.c_str());
                return outcome;
            }
            if (outcome != SerialAdvance::Advanced) {
                const std::string reason = PeekLastErrorText();
                DisableSerialization();
                SetLastErrorText(reason.c_str());
                return outcome;
            }
            break;
        }
        default: NextSerialSequential(); break;
    }
    if (!IsSerializationOn()) return SerialAdvance::Failed;
    if (writeFile && WriteSerFile(State().serFileName) != 0) {
        // The file keeps the number the next part gets: so does memory, or a
        // restart would hand out numbers twice.
        s = before;
        return SerialAdvance::Failed;
    }
    PlaceSerialInImage(true);
    return SerialAdvance::Advanced;
}

int AdvanceSerialNumber(bool writeFile) { return AdvanceSerial(writeFile) == SerialAdvance::Advanced ? 0 : 1; }

int PrepareChannelSerials(bool keepCurrent) {
    SerializationState& st = Serialization();
    std::fill(std::begin(st.channels), std::end(st.channels), SerializationSettings{});
    const KivSettings& live = LiveSettings();
    if (live.ProgrammerType == 2) {
        const uint32_t boxes = std::min<uint32_t>(live.NumberOfGangBoxes, 16);
        bool first = true;
        for (uint32_t b = 0; b < boxes; ++b) {
            const uint32_t map = live.GangMapBox[b];
            for (uint32_t k = 0; k < 4; ++k) {
                if ((map & (1u << k)) == 0) continue;
                if (!(first && keepCurrent) && AdvanceSerialNumber(false) != 0) return 1;
                first = false;
                st.channels[4 * b + k] = st.settings;
            }
        }
        return WriteSerFile(State().serFileName) == 0 ? 0 : 1;
    }
    if (!keepCurrent && AdvanceSerialNumber(true) != 0) return 1;
    const uint32_t entry = live.ProgrammerType == 3 ? live.GangChannelInSingleType : 0;
    if (entry < kChannelSerialCount) st.channels[entry] = st.settings;
    return 0;
}

namespace {
void SwitchOff(bool quiet) {
    SerializationState& st = Serialization();
    if (!st.settings.on) return;
    st.settings.on = 0;
    std::fill(std::begin(st.channels), std::end(st.channels), SerializationSettings{});
    State().serFileName[0] = '\0';
    RestoreSerialArea();
    st.savedValid = false;
    // A line marked for a part stays marked: a number is skipped rather
    // than given twice.
    st.userLineReserved = false;
    if (CurrentDevice().PmSize != 0) CalcDeviceChecksum();
    NotifySerializationDisabled();
    if (!quiet && !State().quietMode) ShowInfoBox("Serialization has been disabled");
}
}  // namespace

void DisableSerialization() { SwitchOff(false); }
void DisableSerializationQuietly() { SwitchOff(true); }

}  // namespace kiv
