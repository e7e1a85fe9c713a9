// Building, finding and reading a module's version record.
#include "version_info.h"

#include <dlfcn.h>
#include <elf.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kivplugin {
namespace {

// Decodes UTF-8 by its lead byte: 0xF0 and up takes three more bytes, 0xE0 two, 0xC0 one. Any
// other byte, continuation bytes included, stands for itself. A sequence cut off at the end keeps
// only the bits read so far. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        size_t extra = 0;
        if (c >= 0xF0) code = c & 0x07, extra = 3;
        else if (c >= 0xE0) code = c & 0x0F, extra = 2;
        else if (c >= 0xC0) code = c & 0x1F, extra = 1;
        ++i;
        for (size_t k = 0; k < extra && i < text.size(); ++k, ++i)
            code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
        // Code points above the 16-bit range become a surrogate pair. U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD83D and then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 | code >> 10);
            out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

// Encodes UTF-16 as UTF-8. A high surrogate followed by any unit is combined with it, and a lone
// one at the end is written as a 3-byte sequence. For example, 0xD83D 0xDE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600, which is F0 9F 98 80.
std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// ---- Writing: one block is {length, value length, type, key, value, children}.

struct Block {
    std::u16string key;
    uint16_t type = 0;         // 1 text, 0 binary
    // For text this counts UTF-16 units including the terminator, matching what Parse doubles back
    // into bytes.
    uint16_t valueLength = 0;  // characters for text, bytes for binary
    std::vector<uint8_t> value;
    std::vector<Block> children;
};

// Overwrites two bytes already in place, little-endian, so the caller must have sized the buffer
// first.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Zero-pads to the next multiple of 4, leaving an aligned size unchanged.
void Align(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// Reserves the 6-byte header, then appends the key, the aligned value and each child, and only
// then fills in the length. The length therefore spans the whole subtree but not the padding that
// precedes the next block. For example, key "A" with no value or children gives 6 + 4 = 10, and
// the next block starts at 12.
void Write(const Block& block, std::vector<uint8_t>& out) {
    Align(out);
    const size_t start = out.size();
    out.resize(start + 6);
    Put16(out, start + 2, block.valueLength);
    Put16(out, start + 4, block.type);
    for (char16_t c : block.key + u'\0') out.push_back(static_cast<uint8_t>(c)), out.push_back(static_cast<uint8_t>(c >> 8));
    // An empty value adds no padding; each child aligns itself on entry to Write.
    if (!block.value.empty()) {
        Align(out);
        out.insert(out.end(), block.value.begin(), block.value.end());
    }
    for (const Block& child : block.children) Write(child, out);
    Put16(out, start, static_cast<uint16_t>(out.size() - start));
}

// A text value counts characters including the terminator: "1.0" gives valueLength 4 and 8 value
// bytes.
Block TextBlock(const std::string& key, const std::string& value) {
    Block b;
    b.key = Utf16(key);
    b.type = 1;
    const std::u16string text = Utf16(value) + u'\0';
    b.valueLength = static_cast<uint16_t>(text.size());
    for (char16_t c : text) b.value.push_back(static_cast<uint8_t>(c)), b.value.push_back(static_cast<uint8_t>(c >> 8));
    return b;
}

// Eight uppercase hex digits, language first: 0x0409 and 0x04B0 give "040904B0". The ninth byte
// holds the terminator.
std::string TableName(uint16_t language, uint16_t codePage) {
    char name[9];
    std::snprintf(name, sizeof name, "%04X%04X", language, codePage);
    return name;
}

// ---- Reading ----

struct View {
    const uint8_t* data;
    size_t size;
};

// Little-endian, the byte order Put16 writes.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
size_t AlignUp(size_t n) { return (n + 3) & ~size_t{3}; }

// The block at `offset` (relative to the record's start, 4-aligned):
// its key, value and the span of its children. False when it runs past its end.
struct Parsed {
    std::u16string key;
    uint16_t type, valueLength;
    size_t valueOffset, valueBytes, childrenOffset, end;
};

// Checks that the 6-byte header fits and that the length is at least 6 and stays within limit. It
// then reads the key up to its zero unit, failing if none comes before the block's end. For
// "VS_VERSION_INFO" at offset 0, the terminator sits at 36, the value starts at AlignUp(38) = 40,
// and a 52-byte value puts the children at 92.
bool Parse(View record, size_t offset, size_t limit, Parsed* out) {
    if (offset + 6 > limit) return false;
    const uint16_t length = Get16(record.data + offset);
    if (length < 6 || offset + length > limit) return false;
    out->end = offset + length;
    out->valueLength = Get16(record.data + offset + 2);
    out->type = Get16(record.data + offset + 4);
    size_t at = offset + 6;
    out->key.clear();
    for (;; at += 2) {
        if (at + 2 > out->end) return false;
        const char16_t c = Get16(record.data + at);
        if (c == 0) break;
        out->key += c;
    }
    at = AlignUp(at + 2);
    out->valueOffset = at;
    // Text lengths are in UTF-16 units, so the byte count doubles; binary lengths are already
    // bytes.
    out->valueBytes = out->type == 1 ? size_t{out->valueLength} * 2 : out->valueLength;
    if (out->valueOffset + out->valueBytes > out->end) {
        // A value that claims more than the block holds is cut to it.
        out->valueBytes = out->end > out->valueOffset ? out->end - out->valueOffset : 0;
    }
    out->childrenOffset = AlignUp(out->valueOffset + out->valueBytes);
    return true;
}

// Compares one UTF-16 unit against one byte, with ASCII letters matched regardless of case.
// Strings of different lengths never match.
bool SameKey(const std::u16string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] < 128 ? static_cast<char16_t>(std::toupper(static_cast<int>(a[i]))) : a[i];
        const auto y = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(b[i])));
        if (x != y) return false;
    }
    return true;
}

// Seeks, then reads count raw objects; a short read gives false.
template <typename T>
bool ReadAt(std::ifstream& in, uint64_t offset, T* out, size_t count = 1) {
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count)));
}

}  // namespace

// The root carries the fixed block as its binary value. Its children are StringFileInfo, with one
// table per source table keyed by TableName, followed by VarFileInfo holding the Translation list.
std::vector<uint8_t> BuildVersionRecord(const VersionRecordSource& source) {
    Block root;
    root.key = u"VS_VERSION_INFO";
    root.valueLength = sizeof(FixedFileInfo);
    root.value.resize(sizeof(FixedFileInfo));
    std::memcpy(root.value.data(), &source.fixed, sizeof(FixedFileInfo));
    Block strings;
    strings.key = u"StringFileInfo";
    strings.type = 1;
    for (const VersionRecordSource::Table& t : source.tables) {
        Block table;
        table.key = Utf16(TableName(t.language, t.codePage));
        table.type = 1;
        for (const auto& [key, value] : t.strings) table.children.push_back(TextBlock(key, value));
        strings.children.push_back(table);
    }
    // Language in the low half and code page in the high half: 0x0409 with 0x04B0 gives
    // 0x04B00409.
    std::vector<uint32_t> translations = source.translations;
    if (translations.empty())
        for (const VersionRecordSource::Table& t : source.tables)
            translations.push_back(t.language | static_cast<uint32_t>(t.codePage) << 16);
    Block var;
    var.key = u"Translation";
    // Each entry is four little-endian bytes; the value is binary, so valueLength counts bytes.
    for (uint32_t e : translations)
        for (int k = 0; k < 4; ++k) var.value.push_back(static_cast<uint8_t>(e >> (8 * k)));
    var.valueLength = static_cast<uint16_t>(var.value.size());
    Block vars;
    vars.key = u"VarFileInfo";
    vars.type = 1;
    vars.children.push_back(var);
    root.children.push_back(strings);
    root.children.push_back(vars);
    std::vector<uint8_t> out;
    Write(root, out);
    Align(out);
    return out;
}

// Walks the path one segment at a time, skipping empty segments, so "\\" alone selects the root.
// Each segment is looked up among the current block's children, which are scanned in order from
// childrenOffset, each aligned after the previous one. The first child whose key matches is taken.
// A malformed child or a missing key gives false.
bool QueryVersionValue(const std::vector<uint8_t>& record, const std::string& path, std::vector<uint8_t>* value) {
    const View view{record.data(), record.size()};
    Parsed block{};
    if (!Parse(view, 0, view.size, &block)) return false;
    size_t from = 0;
    while (from < path.size()) {
        while (from < path.size() && path[from] == '\\') ++from;
        if (from >= path.size()) break;
        size_t to = path.find('\\', from);
        if (to == std::string::npos) to = path.size();
        const std::string key = path.substr(from, to - from);
        from = to;
        bool found = false;
        for (size_t at = block.childrenOffset; at < block.end;) {
            Parsed child{};
            if (!Parse(view, at, block.end, &child)) return false;
            if (SameKey(child.key, key)) {
                block = child;
                found = true;
                break;
            }
            at = AlignUp(child.end);
        }
        if (!found) return false;
    }
    value->assign(view.data + block.valueOffset, view.data + block.valueOffset + block.valueBytes);
    // Every trailing zero unit is removed, not just one.
    if (block.type == 1)  // a text: without its terminator
        while (value->size() >= 2 && (*value)[value->size() - 1] == 0 && (*value)[value->size() - 2] == 0)
            value->resize(value->size() - 2);
    return true;
}

bool ReadVersionRecord(const std::string& path, std::vector<uint8_t>* record) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Elf64_Ehdr header{};
    // Only 64-bit ELF files whose section header size matches Elf64_Shdr and whose name-table
    // index is in range get this far.
    if (!ReadAt(in, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(in, header.e_shoff, sections.data(), sections.size())) return false;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // The name table is capped at 16 MiB before the string is allocated from its size.
    if (names.sh_size > (1u << 24)) return false;
    std::string table(names.sh_size, '\0');
    if (!ReadAt(in, names.sh_offset, table.data(), table.size())) return false;
    for (const Elf64_Shdr& s : sections) {
        // A name offset past the table is skipped, and only an exact name match counts.
        if (s.sh_name >= table.size() || std::strcmp(table.c_str() + s.sh_name, kVersionSection) != 0) continue;
        // The first section with the name decides the result: if it is empty, NOBITS or larger
        // than 0xFFFF, the result is false without looking further. The 0xFFFF cap is the most a
        // 16-bit root length can span.
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > 0xFFFF) return false;
        record->resize(s.sh_size);
        return ReadAt(in, s.sh_offset, record->data(), record->size());
    }
    return false;
}

// Entries are tried in list order. The exact pass compares the whole 16-bit language; the fallback
// pass compares only the low byte. With fallback, 0x0809 matches an entry for 0x0409 because both
// end in 0x09.
bool FindTranslation(const std::vector<uint32_t>& entries, uint16_t language, uint32_t* out, bool fallback) {
    for (uint32_t e : entries)
        if ((e & 0xFFFF) == language) return *out = e, true;
    if (fallback)
        for (uint32_t e : entries)
            if ((e & 0xFF) == (language & 0xFF)) return *out = e, true;
    return false;
}

bool ChooseTranslation(const std::vector<uint32_t>& entries, uint16_t userLanguage, uint32_t* out) {
    if (entries.empty()) return false;
    // Language 0 with fallback matches any entry whose low byte is 0, and 9 with fallback matches
    // any English entry.
    if (FindTranslation(entries, userLanguage, out, false) || FindTranslation(entries, userLanguage, out, true) ||
        FindTranslation(entries, 0, out, true) || FindTranslation(entries, 9, out, true))
        return true;
    *out = entries.front();
    return true;
}

// The language is the part before the first '_', '.' or '@'; the country is the part before the
// first '.' or '@', so it keeps "en_GB". The sublanguage goes in bits 10 and up: "en_GB.UTF-8"
// gives (2 << 10) | 0x09 = 0x0809, and "de_DE" gives 0x0407. "C" and "POSIX" give 0.
uint16_t LanguageOfLocale(const std::string& locale) {
    // Primary language identifiers, and the sublanguages of the countries
    // that have one other than 1.
    static const struct {
        const char* name;
        uint16_t primary;
    } languages[] = {{"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
                     {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
                     {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
                     {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
                     {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D}, {"tr", 0x1F}};
    static const struct {
        const char* name;
        uint16_t sub;
    } countries[] = {{"en_GB", 2}, {"en_AU", 3}, {"en_CA", 4}, {"en_NZ", 5}, {"en_IE", 6}, {"de_CH", 2},
                     {"de_AT", 3}, {"fr_BE", 2}, {"fr_CA", 3}, {"fr_CH", 4}, {"it_CH", 2}, {"es_MX", 2},
                     {"nl_BE", 2}, {"pt_PT", 2}, {"zh_CN", 2}, {"sv_FI", 2}};
    if (locale.size() < 2) return 0;
    const std::string language = locale.substr(0, locale.find_first_of("_.@"));
    for (const auto& l : languages) {
        if (language != l.name) continue;
        uint16_t sub = 1;
        const std::string country = locale.substr(0, locale.find_first_of(".@"));
        for (const auto& c : countries)
            if (country == c.name) sub = c.sub;
        return static_cast<uint16_t>(sub << 10 | l.primary);
    }
    return 0;
}

// The first variable that is set and non-empty decides the result, even if it maps to 0. LC_ALL=C
// therefore gives 0 without consulting LANG.
uint16_t UserDefaultLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value != nullptr && *value != 0) return LanguageOfLocale(value);
    return 0;
}

void VersionInfo::Reset() {
    fixed_ = FixedFileInfo{};
    for (std::string& s : strings_) s.clear();
}

// dladdr names the file of the loaded module that contains address, and the record is then read
// from that file on disk, not from memory.
bool VersionInfo::LoadFromModule(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        Reset();
        return false;
    }
    return LoadFromFile(info.dli_fname);
}

// Resets first, so a file without a record leaves every field empty.
bool VersionInfo::LoadFromFile(const std::string& path) {
    Reset();
    std::vector<uint8_t> record;
    if (!ReadVersionRecord(path, &record)) return false;
    return LoadFromRecord(record, UserDefaultLanguage());
}

// The root value is copied into fixed_ only when it is exactly 52 bytes; otherwise the fixed
// fields stay zero and the strings are still read. The result is true once the root parses, even
// if no string is found.
bool VersionInfo::LoadFromRecord(const std::vector<uint8_t>& record, uint16_t userLanguage) {
    Reset();
    std::vector<uint8_t> value;
    if (!QueryVersionValue(record, "\\", &value)) return false;
    if (value.size() == sizeof(FixedFileInfo)) std::memcpy(&fixed_, value.data(), sizeof fixed_);
    std::vector<uint32_t> entries;
    if (QueryVersionValue(record, "\\VarFileInfo\\Translation", &value))
        for (size_t i = 0; i + 4 <= value.size(); i += 4)
            entries.push_back(static_cast<uint32_t>(value[i] | value[i + 1] << 8 | value[i + 2] << 16 |
                                                    static_cast<uint32_t>(value[i + 3]) << 24));
    uint32_t chosen = 0;
    // No translation list: the strings are looked for under 0000/0000.
    ChooseTranslation(entries, userLanguage, &chosen);
    // The chosen entry 0x04B00409 gives the prefix "\\StringFileInfo\\040904B0\\".
    const std::string prefix = "\\StringFileInfo\\" + TableName(static_cast<uint16_t>(chosen & 0xFFFF),
                                                                 static_cast<uint16_t>(chosen >> 16)) + "\\";
    // Index k matches kVersionStringNames and the accessors; a string that is absent stays empty.
    for (int k = 0; k < 12; ++k) {
        if (!QueryVersionValue(record, prefix + kVersionStringNames[k], &value)) continue;
        std::u16string text;
        // Rebuilds the little-endian UTF-16 units, dropping an odd trailing byte, then converts
        // them to UTF-8.
        for (size_t i = 0; i + 2 <= value.size(); i += 2) text += static_cast<char16_t>(value[i] | value[i + 1] << 8);
        strings_[k] = Utf8(text);
    }
    return true;
}

// Joins the two halves into 100-ns ticks and divides by 10,000,000 per second. It then subtracts
// the 11,644,473,600 seconds between 1601 and 1970. A date before 1970 gives 0, and so does
// exactly 116444736000000000 ticks, the 1970 start itself.
std::time_t VersionInfo::FileDate() const {
    const uint64_t ticks = static_cast<uint64_t>(fixed_.dateMs) << 32 | fixed_.dateLs;
    constexpr uint64_t kFrom1601To1970 = 11644473600ull;
    if (ticks / 10000000 < kFrom1601To1970) return 0;
    return static_cast<std::time_t>(ticks / 10000000 - kFrom1601To1970);
}

uint16_t VersionInfo::Part(uint32_t ms, uint32_t ls, int n) {
    switch (n) {
        case 3: return static_cast<uint16_t>(ms >> 16);
        case 2: return static_cast<uint16_t>(ms);
        case 1: return static_cast<uint16_t>(ls >> 16);
        case 0: return static_cast<uint16_t>(ls);
        default: return 0;
    }
}

}  // namespace kivplugin
