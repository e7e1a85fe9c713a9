// The device database parser: a table of 14 states walked one token at a
// time, with entry and transition actions that build the fuse sets and device
// records of one text into the registries.
#include "device/database_parser.h"

#include <strings.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "device/database_error.h"
#include "device/database_lexer.h"
#include "device/database_tables.h"
#include "device/fuse_set.h"
#include "platform/host_events.h"
#include "device/device_state.h"

namespace kiv {

namespace {

// These texts go into the error store with their codes. `kTextNoDevice` is also the text left with
// `kDbOk` after a successful load or a free.
constexpr const char* kTextNoDevice = "Device not found";
constexpr const char* kTextDelivered = "PIC successfully delivered";
constexpr const char* kTextSyntax = "Syntax error in database";
constexpr const char* kTextUndefinedBase = "Undefined PIC name used for derivation";
constexpr const char* kTextOldDatabase = "Device not found. You probably have an old \"kiv01.dat\" file";
constexpr const char* kTextUndefinedFuse = "Undefined fuse name used";
constexpr const char* kTextWrongAssignment = "Wrong assignment in data base";
constexpr const char* kTextFileNotFound = "Database file is not found";
constexpr const char* kTextFileError = "Database file error";
constexpr const char* kTextNotProcessed = "Database wasn't processed nicely";
constexpr const char* kTextNoMemory = "Memory allocation error";
constexpr const char* kTextWordIndex = "Wrong fuse word index in database";

// Far above any database; a larger file is refused rather than allocated.
constexpr long kMaxDatabaseFileSize = 64L * 1024 * 1024;

void WarnInABox(const char* text) { ShowWarningBox(text); }
// Replaced through `SetDatabaseWarningHandler`. A null handler silences warnings (see
// `ShowDatabaseWarning`).
DatabaseWarningHandler warningHandler = WarnInABox;

// ---- Registries ----------------------------------------------------------
struct FuseSetEntry {
    // Owned through the registry and freed by `FreeDatabase`.
    FuseSetRecord* set;
    char name[kFuseSetNameMax + 1];
};

// Room for 10 entries at first, then 5 more whenever full.
template <typename T>
bool RegistryAdd(std::vector<T>& registry, const T& entry) {
    // Capacity grows 10, 15, 20 and so on. An allocation failure returns false, and the caller
    // must free the entry it tried to add.
    try {
        if (registry.size() == registry.capacity()) {
            registry.reserve(registry.empty() ? 10 : registry.size() + 5);
        }
        registry.push_back(entry);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct Registries {
    // `live` is set by `InitDatabaseRegistries`. `loaded` is set only after a parse without error
    // and gates `DeliverDevice`.
    bool live = false;
    bool loaded = false;
    std::vector<FuseSetEntry> fuseSets;
    std::vector<DeviceRecord*> devices;
};
Registries registries;

// ---- Parser state ----------------------------------------------------------
struct ParserState {
    DatabaseLexer lexer;
    DatabaseToken token{};
    FuseSetRecord* fuseSet = nullptr;
    FuseDescriptor* fuse = nullptr;
    // Index of the word block being read (0..13).
    uint32_t word = 0;
    uint32_t settingCount = 0;
    FuseSetRecord* baseFuseSet = nullptr;
    // One bit per word index opened by a "{...}" block of the current set, handed to the base
    // merge.
    uint32_t definedWords = 0;
    DeviceRecord* device = nullptr;
    const KeyDef* key = nullptr;
    // Chosen by the key state, so `AssignValue` can store a value without knowing which record
    // kind it writes.
    void* keyRecord = nullptr;  // the device record or the fuse set the key writes into
    uint16_t statedChecksum = 0;
};
ParserState parser;

void Fail(int code, const char* text) { SetDatabaseError(code, text); }

int32_t ParseDecimal(const char* text) {
    uint32_t value = 0;
    // Stops at the first non-digit and wraps modulo 2^32 before the result is reinterpreted as
    // signed.
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(value);
}

// Every character counts: digits as their value, anything else as 0.
uint32_t HexTextValue(const char* text) {
    uint32_t value = 0;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        // Example: "1F" gives 31, and "1G" gives 16 because 'G' still shifts the value.
        value = value * 16u + digit;
    }
    return value;
}

// Read as a decimal number in the C locale; a text that is no number gives 0.
float DecimalTextValue(const char* text) {
    double value = 0;
    const char* end = text + std::strlen(text);
    // `fixed` format reads "2.50" as 2.5. A failed parse gives 0.
    if (std::from_chars(text, end, value, std::chars_format::fixed).ec != std::errc()) value = 0;
    return static_cast<float>(value);
}

void StoreU32(void* record, ptrdiff_t offset, uint32_t value) {
    // `memcpy` writes through a byte offset from the key table without alignment or type-punning
    // problems.
    std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}

// ---- Actions ---------------------------------------------------------------
void BeginFuseSet() {
    // The name length is checked before anything is allocated. The set starts as one word of two
    // bytes until its keys say otherwise.
    if (std::strlen(parser.token.text) > kFuseSetNameMax) return Fail(kDbSyntaxError, kTextSyntax);
    FuseSetRecord* set = CreateFuseSet();
    FuseSetEntry entry{};
    if (set) {
        set->BytesInWord = 2;
        set->NumWords = 1;
        entry.set = set;
        std::strcpy(entry.name, parser.token.text);
    }
    // A set that cannot be registered is freed here, because nothing else would own it.
    if (!set || !RegistryAdd(registries.fuseSets, entry)) {
        FreeFuseSet(set);
        return Fail(kDbNoMemory, kTextNoMemory);
    }
    parser.fuseSet = set;
    // Base and defined words are reset per set, so a base named by an earlier set is not merged
    // into this one.
    parser.baseFuseSet = nullptr;
    parser.definedWords = 0;
}

void BeginWord() {
    uint32_t word = static_cast<uint32_t>(parser.token.value);
    // Example: with `NumWords` 1, "{1H}" gives index 1, which is rejected. The set's word-count
    // key must therefore come before its word blocks.
    if (word >= parser.fuseSet->NumWords) return Fail(kDbWrongWordIndex, kTextWordIndex);
    parser.word = word;
    parser.definedWords |= 1u << word;  // an empty block still hides the base's fuses of this word
}

void BeginFuse() {
    // The fuse records the block's word and the fuse-name row found by the lexer. A failed append
    // deletes it here.
    auto* fuse = new (std::nothrow) FuseDescriptor{};
    if (!fuse || !ListAppend(parser.fuseSet->fuses, fuse)) {
        delete fuse;
        return Fail(kDbNoMemory, kTextNoMemory);
    }
    fuse->word = parser.word;
    fuse->nameRow = static_cast<uint32_t>(parser.token.value);
    parser.fuse = fuse;
    parser.settingCount = 0;
}

void SettingName() {
    // A fuse has room for 32 settings; a 33rd would write past them.
    if (parser.settingCount >= kMaxFuseSettings) return Fail(kDbSyntaxError, kTextSyntax);
    // The name is cut to fit and terminated. `settingCount` advances only in `SettingPattern`, so
    // each name and its pattern share one index.
    char* slot = parser.fuse->settingNames[parser.settingCount];
    std::strncpy(slot, parser.token.text, kFuseSettingNameSize - 1);
    slot[kFuseSettingNameSize - 1] = '\0';
}

void SettingPattern() {
    FuseDescriptor* fuse = parser.fuse;
    uint16_t value = 0;
    // Example: "0001_1xxx" on a fresh fuse gives value 0x1F and mask 0xF8. Each '0' or '1' shifts
    // in a mask 1, each 'x' shifts in a mask 0 and a value 1, and '_' is ignored. A later 8-bit
    // pattern pushes the earlier mask into the high byte.
    uint16_t mask = fuse->mask;  // shared by the settings: keeps shifting from one pattern to the next
    for (const char* p = parser.token.text; *p; ++p) {
        switch (*p) {
            case '0': value = static_cast<uint16_t>(value << 1); mask = static_cast<uint16_t>(mask << 1 | 1); break;
            case '1': value = static_cast<uint16_t>(value << 1 | 1); mask = static_cast<uint16_t>(mask << 1 | 1); break;
            case 'x':
            case 'X': value = static_cast<uint16_t>(value << 1 | 1); mask = static_cast<uint16_t>(mask << 1); break;
            default: break;
        }
    }
    fuse->mask = mask;
    fuse->settingValues[parser.settingCount] = value;
    ++parser.settingCount;
}

void EndFuse() {
    // For one-byte words the mask is cut to the low byte, which drops the bits shifted up by
    // earlier patterns.
    if (parser.fuseSet->BytesInWord == 1) parser.fuse->mask &= 0xFF;
    parser.fuse->settingCount = parser.settingCount;
}

void EndFuseSet() {
    // The base is merged only at the end, so `definedWords` covers every word block the set
    // declared itself.
    if (parser.baseFuseSet &&
        !MergeBaseFuseSet(parser.fuseSet, parser.baseFuseSet, parser.definedWords)) {
        Fail(kDbNoMemory, kTextNoMemory);
    }
}

void BeginDevice() {
    const char* text = parser.token.text;
    // Safe to subtract 2 because a section header is at least "[]" long. The name is stored
    // without the brackets.
    size_t length = std::strlen(text) - 2;  // without the brackets
    if (length > kDeviceNameMax) return Fail(kDbSyntaxError, kTextSyntax);
    auto* device = new (std::nothrow) DeviceRecord{};
    if (!device || !RegistryAdd(registries.devices, device)) {
        delete device;
        return Fail(kDbNoMemory, kTextNoMemory);
    }
    std::memcpy(device->Name, text + 1, length);
    device->Name[length] = '\0';
    parser.device = device;
}

void SelectDeviceKey() {
    // `token.value` is the key's table index, set by `ClassifyDatabaseWord`.
    parser.key = &kDeviceKeys[parser.token.value];
    parser.keyRecord = parser.device;
}

void SelectFuseSetKey() {
    parser.key = &kFuseSetKeys[parser.token.value];
    parser.keyRecord = parser.fuseSet;
}

void AssignValue() {
    const KeyDef& key = *parser.key;
    const DatabaseToken& token = parser.token;
    void* record = parser.keyRecord;

    if (token.kind == TokenKind::Package) {
        // A package value needs a numeric field. It may not go into the fuse-set reference, which
        // holds a pointer.
        if (key.offset == kNoField) return Fail(kDbSyntaxError, kTextSyntax);
        // A number in the fuse-set reference would be followed as a pointer.
        if (key.kind == ValueKind::FuseSet) return Fail(kDbWrongAssignment, kTextWrongAssignment);
        return StoreU32(record, key.offset, static_cast<uint32_t>(token.value));
    }
    switch (key.kind) {
        case ValueKind::String: {
            size_t length = std::strlen(token.text);
            if (length > kDeviceNameMax) return Fail(kDbSyntaxError, kTextSyntax);
            // The copy includes the terminator. Length is limited to `kDeviceNameMax`.
            std::memcpy(static_cast<char*>(record) + key.offset, token.text, length + 1);
            return;
        }
        case ValueKind::Integer:
            if (token.kind == TokenKind::Decimal) {
                return StoreU32(record, key.offset, static_cast<uint32_t>(ParseDecimal(token.text)));
            }
            if (token.kind == TokenKind::Hex) return StoreU32(record, key.offset, HexTextValue(token.text));
            // Example: a `Float` token given to an integer key is a wrong assignment.
            return Fail(kDbWrongAssignment, kTextWrongAssignment);
        case ValueKind::Float: {
            // Any token text is read here, and one that is no number stores 0.0.
            float value = DecimalTextValue(token.text);
            std::memcpy(static_cast<char*>(record) + key.offset, &value, sizeof value);
            return;
        }
        case ValueKind::BaseFuseSet: {
            FuseSetRecord* base = FindFuseSet(token.text);
            if (!base) return Fail(kDbUndefinedFuseSet, kTextUndefinedFuse);
            // Only remembered here; the merge happens in `EndFuseSet`.
            parser.baseFuseSet = base;
            return;
        }
        case ValueKind::BaseDevice: {
            DeviceRecord* base = FindDevice(token.text);
            if (!base) {
                // A name starting with '0' that matches no device is silently ignored. Any other
                // unknown name fails.
                if (token.text[0] != '0') Fail(kDbUndefinedDevice, kTextUndefinedBase);
                return;
            }
            DeviceRecord* device = parser.device;
            if (base == device) return;
            char name[kDeviceStringSize];
            std::memcpy(name, device->Name, sizeof name);
            *device = *base;
            std::memcpy(device->Name, name, sizeof name);
            return;
        }
        case ValueKind::FuseSet: {
            FuseSetRecord* set = FindFuseSet(token.text);
            // Stored even when null; the failure is then recorded.
            parser.device->FuseSet = set;
            if (!set) Fail(kDbUndefinedFuseSet, kTextUndefinedFuse);
            return;
        }
    }
}

void StoreStatedChecksum() {
    parser.statedChecksum = static_cast<uint16_t>(ParseDecimal(parser.token.text));
}

// ---- State table ------------------------------------------------------------
using Action = void (*)();

// Each of the 15 token kinds is one bit of a 32-bit mask.
constexpr uint32_t Bit(TokenKind kind) { return 1u << static_cast<unsigned>(kind); }

struct Successor {
    int state;
    Action action;
};

struct ParserStateDef {
    // `enteredBy` lists the token kinds that lead into the state. `entry` runs on arrival, and
    // successors are tried in order.
    uint32_t enteredBy;
    Action entry;
    int successorCount;
    Successor successors[3];
};

// A text must start with a fuse set: a name, keys and value pairs, then word blocks of fuses, each
// fuse a name followed by setting name and pattern pairs. Device sections of headers and key/value
// pairs follow. It must end with "::" and a decimal checksum, because state 13 has no successors
// and `EndOfText` enters no state. In state 7, a setting name that classifies as a fuse name
// starts a new fuse.
const ParserStateDef kStates[14] = {
    /* 0 */ {0, nullptr, 1, {{1, nullptr}}},
    /* 1 */ {Bit(TokenKind::FuseSetName), BeginFuseSet, 2, {{2, nullptr}, {4, nullptr}}},
    /* 2 */ {Bit(TokenKind::FuseSetKey), SelectFuseSetKey, 1, {{3, nullptr}}},
    /* 3 */ {Bit(TokenKind::FuseSetName) | Bit(TokenKind::Decimal), AssignValue, 2, {{2, nullptr}, {4, nullptr}}},
    /* 4 */ {Bit(TokenKind::WordOpen), BeginWord, 2, {{5, nullptr}, {8, nullptr}}},
    /* 5 */ {Bit(TokenKind::FuseName), BeginFuse, 1, {{6, nullptr}}},
    /* 6 */ {Bit(TokenKind::PlainWord), SettingName, 1, {{7, nullptr}}},
    /* 7 */ {Bit(TokenKind::BitPattern), SettingPattern, 3, {{5, EndFuse}, {6, nullptr}, {8, EndFuse}}},
    /* 8 */ {Bit(TokenKind::WordClose), nullptr, 3, {{1, EndFuseSet}, {4, nullptr}, {9, EndFuseSet}}},
    /* 9 */ {Bit(TokenKind::SectionHeader), BeginDevice, 1, {{10, nullptr}}},
    /* 10 */ {Bit(TokenKind::DeviceKey), SelectDeviceKey, 1, {{11, nullptr}}},
    /* 11 */ {Bit(TokenKind::PlainWord) | Bit(TokenKind::FuseSetName) | Bit(TokenKind::Package) |
                  Bit(TokenKind::Decimal) | Bit(TokenKind::Float) | Bit(TokenKind::Hex),
              AssignValue, 3, {{9, nullptr}, {10, nullptr}, {12, nullptr}}},
    /* 12 */ {Bit(TokenKind::ChecksumMark), nullptr, 1, {{13, nullptr}}},
    /* 13 */ {Bit(TokenKind::Decimal), StoreStatedChecksum, 0, {}},
};

// Reads only the stored code.
int StoredCode() { return GetDatabaseError(nullptr, 0); }

int RunDatabaseParser() {
    int state = 0;
    for (;;) {
        const ParserStateDef& def = kStates[state];
        if (def.entry) def.entry();
        // Actions report failure only through the error store. A nonzero code left from before
        // would stop the parse at once, which is why loading clears the store first.
        if (int code = StoredCode()) return code;
        if (def.successorCount == 0) return 0;
        NextDatabaseToken(parser.lexer, parser.token);
        const Successor* next = nullptr;
        for (int i = 0; i < def.successorCount; ++i) {
            // The first successor whose state accepts the token kind wins. No match is a syntax
            // error.
            if (kStates[def.successors[i].state].enteredBy & Bit(parser.token.kind)) {
                next = &def.successors[i];
                break;
            }
        }
        if (!next) {
            Fail(kDbSyntaxError, kTextSyntax);
            return kDbSyntaxError;
        }
        if (next->action) {
            next->action();
            if (int code = StoredCode()) return code;
        }
        state = next->state;
    }
}

void ShowDatabaseWarning(const char* text) {
    // No handler means no warning.
    if (warningHandler) warningHandler(text);
}

// ---- Built-in database --------------------------------------------------------
struct Builtin {
    // Database texts indexed by the table entries' `piece` field. The table ends at an entry with
    // a null name.
    const char* const* pieces = nullptr;
    uint32_t pieceCount = 0;
    const DeviceTableEntry* table = nullptr;
};
Builtin builtin;

}  // namespace

DatabaseWarningHandler SetDatabaseWarningHandler(DatabaseWarningHandler handler) {
    // Returns the previous handler so a caller can restore it.
    DatabaseWarningHandler previous = warningHandler;
    warningHandler = handler;
    return previous;
}

void FreeDeleter::operator()(char* p) const { std::free(p); }

DatabaseText ReadDatabaseFile(std::FILE* file) {
    if (!file) return nullptr;
    // A directory opens for reading too, and reports a size no buffer can hold.
    struct stat info {};
    // A failed `fstat` or a non-regular file returns nullptr. On every later failure the buffer is
    // freed by the unique pointer.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    if (std::fseek(file, 0, SEEK_END) != 0) return nullptr;
    long size = std::ftell(file);
    if (size < 0 || size > kMaxDatabaseFileSize || std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
    auto length = static_cast<size_t>(size);
    DatabaseText text(static_cast<char*>(std::malloc(length + 1)));
    if (!text) return nullptr;
    if (length && std::fread(text.get(), 1, length, file) != length) return nullptr;
    // The terminator lets the lexer stop at a zero byte. An empty file gives empty text.
    text.get()[length] = '\0';
    // A key of 0 leaves the text as read. Otherwise every byte, the first included, is XORed with
    // it.
    if (uint8_t key = GetDatabaseScrambleKey(text.get())) {
        for (size_t i = 0; i < length; ++i) text.get()[i] = static_cast<char>(text.get()[i] ^ key);
    }
    return text;
}

uint8_t GetDatabaseScrambleKey(const char* text) {
    // A null text gives key 0.
    if (!text) return 0;
    return static_cast<uint8_t>(static_cast<uint8_t>(text[0]) ^ 0x20);
}

void FreeDatabase() {
    for (FuseSetEntry& entry : registries.fuseSets) FreeFuseSet(entry.set);
    for (DeviceRecord* device : registries.devices) delete device;
    // Swapping with empty vectors releases the capacity, not just the entries.
    std::vector<FuseSetEntry>().swap(registries.fuseSets);
    std::vector<DeviceRecord*>().swap(registries.devices);
    registries.live = false;
    registries.loaded = false;
    // Resetting the parser also clears the computed checksum, so that value must be read before
    // freeing.
    parser = ParserState{};
    SetDatabaseError(kDbOk, kTextNoDevice);
}

void InitDatabaseRegistries() {
    // A database that was never freed goes now rather than leak.
    if (registries.live || !registries.fuseSets.empty() || !registries.devices.empty()) FreeDatabase();
    registries.live = true;
    registries.loaded = false;
}

int ParseDatabaseText(const char* text) {
    parser = ParserState{};
    StartDatabaseLexer(parser.lexer, text);
    int code = RunDatabaseParser();
    if (code) return code;
    // Compared only after the parse reached the stated checksum. The message reports the computed
    // sum, e.g. "::1234"; 16 bytes hold any 16-bit sum.
    if (parser.lexer.sum != parser.statedChecksum) {
        char message[16];
        std::snprintf(message, sizeof message, "::%u", static_cast<unsigned>(parser.lexer.sum));
        SetDatabaseError(kDbChecksumMismatch, message);
        return kDbChecksumMismatch;
    }
    return 0;
}

int LoadDatabaseText(const char* text) {
    // Clears the store so the parser's polling sees only this parse's errors. Any nonzero code, a
    // checksum mismatch included, is shown as a warning.
    SetDatabaseError(kDbOk, "");
    ParseDatabaseText(text);
    int code = StoredCode();
    if (code) ShowDatabaseWarning(DatabaseErrorText());
    return code;
}

int LoadDatabase(const char* text) {
    InitDatabaseRegistries();
    int code = LoadDatabaseText(text);
    // On failure the partly built registries stay until the next init or free.
    if (code == 0) {
        registries.loaded = true;
        SetDatabaseError(kDbOk, kTextNoDevice);
    }
    return code;
}

// The sum of the last parse, reset to 0 by `FreeDatabase`.
uint16_t ComputedDatabaseChecksum() { return parser.lexer.sum; }

bool IsDatabaseLoaded() { return registries.loaded; }

int DeliverDevice(const char* name, DeviceRecord* out) {
    if (!registries.loaded) {
        SetDatabaseError(kDbNotProcessed, kTextNotProcessed);
        return kDbNotProcessed;
    }
    DeviceRecord* device = FindDevice(name);
    if (!device || !out) {
        SetDatabaseError(kDbUndefinedDevice, kTextOldDatabase);
        return kDbUndefinedDevice;
    }
    *out = *device;
    SetDatabaseError(kDbOk, kTextDelivered);
    return 0;
}

FuseSetRecord* FindFuseSet(const char* name) {
    if (!name) return nullptr;
    for (const FuseSetEntry& entry : registries.fuseSets) {
        // Case-insensitive linear search; with duplicate names the first registered wins.
        if (CompareIgnoreCase(entry.name, name) == 0) return entry.set;
    }
    return nullptr;
}

DeviceRecord* FindDevice(const char* name) {
    if (!name) return nullptr;
    for (DeviceRecord* device : registries.devices) {
        if (CompareIgnoreCase(device->Name, name) == 0) return device;
    }
    return nullptr;
}

size_t RegisteredFuseSetCount() { return registries.fuseSets.size(); }
size_t RegisteredDeviceCount() { return registries.devices.size(); }

void SetBuiltinDatabase(const char* const* pieces, uint32_t pieceCount, const DeviceTableEntry* table) {
    builtin = Builtin{pieces, pieceCount, table};
}

const DeviceTableEntry* FindDeviceTableEntry(uint32_t number) {
    if (!builtin.table) return nullptr;
    // Returns the first entry with the number, or nullptr.
    for (const DeviceTableEntry* entry = builtin.table; entry->name; ++entry) {
        if (entry->number == number) return entry;
    }
    return nullptr;
}

const DeviceTableEntry* FindDeviceTableEntryByName(const char* name) {
    if (!builtin.table || !name || !name[0]) return nullptr;
    const size_t length = std::strlen(name);
    const DeviceTableEntry* suffixed = nullptr;
    int suffixedCount = 0;
    for (const DeviceTableEntry* entry = builtin.table; entry->name; ++entry) {
        // An exact match wins even after suffixed entries were seen. Otherwise a name matches only
        // when exactly one entry is that name plus "_" and a suffix. Example: "ABC" finds "ABC_1"
        // alone, but gives nullptr when "ABC_2" also exists.
        if (CompareIgnoreCase(entry->name, name) == 0) return entry;
        if (strncasecmp(entry->name, name, length) == 0 && entry->name[length] == '_') {
            suffixed = entry;
            ++suffixedCount;
        }
    }
    return suffixedCount == 1 ? suffixed : nullptr;
}

int DeliverDeviceByNumber(uint32_t number, DeviceRecord* out) {
    const DeviceTableEntry* entry = FindDeviceTableEntry(number);
    if (!entry || !out || entry->piece >= builtin.pieceCount || !builtin.pieces[entry->piece]) return -1;
    // Loads only the piece that holds the device.
    int code = LoadDatabase(builtin.pieces[entry->piece]);
    DeviceRecord record{};
    if (code == 0) code = DeliverDevice(entry->name, &record);
    if (code == 0 && record.FuseSet) {
        // A deep copy, since `FreeDatabase` frees the registry's sets. A failed copy leaves the
        // pointer null, so nothing leaks.
        record.FuseSet = CopyFuseSet(record.FuseSet);
        if (!record.FuseSet) code = kDbNoMemory;
    }
    int stored = code;
    // `FreeDatabase` overwrites the store with `kDbOk`. Only an out-of-memory failure is written
    // back, while other failures are returned but not kept. `out` is written only on success.
    FreeDatabase();
    if (stored == kDbNoMemory) SetDatabaseError(kDbNoMemory, kTextNoMemory);
    if (stored == 0) *out = record;
    return stored;
}

void ResetDatabaseState() {
    FreeDatabase();
    builtin = Builtin{};
    // Restores the default box handler along with freeing everything.
    warningHandler = WarnInABox;
}

}  // namespace kiv

extern "C" KIV_API int KIV_CALL TestDBFile(const char* path, uint32_t* checksum, char* errorText) {
    using namespace kiv;
    try {
        std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
        if (!file) {
            SetDatabaseError(kDbFileNotFound, kTextFileNotFound);
            if (errorText) GetDatabaseError(errorText, kTestDbTextSize);
            return kDbFileNotFound;
        }
        DatabaseText text = ReadDatabaseFile(file);
        // The file is closed before parsing; the text is already in memory.
        std::fclose(file);
        if (!text) {
            SetDatabaseError(kDbFileError, kTextFileError);
            if (errorText) GetDatabaseError(errorText, kTestDbTextSize);
            return kDbFileError;
        }
        // Any warning goes through the handler. The result is read back from the store rather than
        // from the return value.
        LoadDatabase(text.get());
        text.reset();
        int code = GetDatabaseError(errorText, kTestDbTextSize);
        // Turning the mismatch into success also empties the caller's error text.
        if (code == kDbChecksumMismatch) {
            // A mismatch is reported in the warning and through the sum, not as a failure.
            code = 0;
            if (errorText) errorText[0] = '\0';
        }
        // Read before `FreeDatabase`, which resets the parser and its sum.
        if (checksum) *checksum = ComputedDatabaseChecksum();
        FreeDatabase();
        return code;
    } catch (...) {
        // Anything thrown is reported as out of memory after the registries are freed.
        FreeDatabase();
        SetDatabaseError(kDbNoMemory, kTextNoMemory);
        if (errorText) GetDatabaseError(errorText, kTestDbTextSize);
        return kDbNoMemory;
    }
}
