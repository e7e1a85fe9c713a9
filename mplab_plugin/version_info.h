// A module's version record and its reader. The record has the layout of a
// Windows version resource (a tree of blocks: the fixed file information,
// string tables by translation, the translation list) and travels in the
// ELF section `kiv_version` of the module, where the reader finds it in the
// file without loading the module.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace kivplugin {

inline constexpr const char* kVersionSection = "kiv_version";

// The 52-byte fixed block, field for field.
struct FixedFileInfo {
    uint32_t signature = 0, structVersion = 0;
    uint32_t fileVersionMs = 0, fileVersionLs = 0;
    uint32_t productVersionMs = 0, productVersionLs = 0;
    uint32_t flagsMask = 0, flags = 0, os = 0, type = 0, subtype = 0;
    uint32_t dateMs = 0, dateLs = 0;
};
static_assert(sizeof(FixedFileInfo) == 52);

inline constexpr uint32_t kFixedSignature = 0xFEEF04BD;

// The string names in the order the reader keeps them.
inline constexpr const char* kVersionStringNames[12] = {
    "CompanyName", "FileDescription", "FileVersion",     "InternalName", "LegalCopyright", "OriginalFileName",
    "ProductName", "ProductVersion",  "Comments",        "LegalTrademarks", "PrivateBuild",  "SpecialBuild"};

// What a record is made from.
struct VersionRecordSource {
    FixedFileInfo fixed;
    struct Table {
        uint16_t language = 0, codePage = 0;
        std::vector<std::pair<std::string, std::string>> strings;  // UTF-8
    };
    std::vector<Table> tables;
    // The translation list; empty: one entry per table, in table order.
    std::vector<uint32_t> translations;
};

// The record's bytes, laid out as a version resource (UTF-16 keys and
// strings, 32-bit alignment).
std::vector<uint8_t> BuildVersionRecord(const VersionRecordSource& source);

// The value under a path of the record ("\\", "\\VarFileInfo\\Translation",
// "\\StringFileInfo\\040904B0\\ProductVersion"), keys compared without case.
// For a string: its UTF-16 characters without the terminator.
bool QueryVersionValue(const std::vector<uint8_t>& record, const std::string& path, std::vector<uint8_t>* value);

// The record of an ELF file; false when the file cannot be read, is not an
// ELF file, or has no such section.
bool ReadVersionRecord(const std::string& path, std::vector<uint8_t>* record);

// A translation entry: language in the low 16 bits, code page in the high 16.
bool FindTranslation(const std::vector<uint32_t>& entries, uint16_t language, uint32_t* out, bool fallback);
// The entry whose strings are shown: the user's language exactly, then its
// primary language, then language 0, then English, else the first entry.
// False only for an empty list.
bool ChooseTranslation(const std::vector<uint32_t>& entries, uint16_t userLanguage, uint32_t* out);
// The user's language as a Windows language identifier, from the locale
// the environment names (LC_ALL, LC_MESSAGES, LANG); 0 when it names none
// or one not in the table.
uint16_t UserDefaultLanguage();
uint16_t LanguageOfLocale(const std::string& locale);

class VersionInfo {
public:
    VersionInfo() { VersionInfo::Reset(); }
    virtual ~VersionInfo() = default;
    virtual void Reset();

    // The record of the module holding `address` (a function or object in it).
    bool LoadFromModule(const void* address);
    bool LoadFromFile(const std::string& path);
    // The part after the record is read from the file.
    bool LoadFromRecord(const std::vector<uint8_t>& record, uint16_t userLanguage);

    // n = 3: high word of the version's high half, 2: its low word, 1: high
    // word of the low half, 0: its low word; other n give 0.
    uint16_t FileVersionPart(int n) const { return Part(fixed_.fileVersionMs, fixed_.fileVersionLs, n); }
    uint16_t ProductVersionPart(int n) const { return Part(fixed_.productVersionMs, fixed_.productVersionLs, n); }
    uint32_t FileFlagsMask() const { return fixed_.flagsMask; }
    uint32_t FileFlags() const { return fixed_.flags; }
    uint32_t FileOs() const { return fixed_.os; }
    uint32_t FileType() const { return fixed_.type; }
    uint32_t FileSubtype() const { return fixed_.subtype; }
    // The date as a time value (100-ns intervals since 1601, as the block
    // holds it) converted to seconds since 1970; 0 when the block has none.
    std::time_t FileDate() const;

    std::string CompanyName() const { return strings_[0]; }
    std::string FileDescription() const { return strings_[1]; }
    std::string FileVersion() const { return strings_[2]; }
    std::string InternalName() const { return strings_[3]; }
    std::string LegalCopyright() const { return strings_[4]; }
    std::string OriginalFileName() const { return strings_[5]; }
    std::string ProductName() const { return strings_[6]; }
    std::string ProductVersion() const { return strings_[7]; }
    std::string Comments() const { return strings_[8]; }
    std::string LegalTrademarks() const { return strings_[9]; }
    std::string PrivateBuild() const { return strings_[10]; }
    std::string SpecialBuild() const { return strings_[11]; }

private:
    static uint16_t Part(uint32_t ms, uint32_t ls, int n);
    FixedFileInfo fixed_;
    std::string strings_[12];
};

}  // namespace kivplugin
