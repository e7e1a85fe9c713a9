/*
 * Parses JSON text by recursive descent into Json trees. Object members are kept as an ordered
 * vector, so lookups are linear and duplicate keys survive. The accessors return a static null
 * value or 0 and empty defaults for absent keys, so chained lookups such as f.pk2["parts"].items
 * do not throw. Malformed input throws runtime_error naming the byte offset.
 */
#include "json_reader.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace devdb {
namespace {

// operator[] returns a reference to this for a missing key, so the null result must outlive every
// caller.
const Json kNullJson{};

struct Reader {
    const std::string& s;
    size_t i = 0;

    void Blank() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    [[noreturn]] void Fail(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(i));
    }
    std::string ReadString() {
        if (s[i] != '"') Fail("string expected");
        ++i;
        std::string out;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') { out += c; continue; }
            if (i >= s.size()) Fail("bad escape");
            char e = s[i++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (i + 4 > s.size()) Fail("bad \\u");
                    // Four hex digits are encoded to UTF-8 in one to three bytes, e.g. 0xE9
                    // becomes C3 A9.
                    unsigned cp = std::strtoul(s.substr(i, 4).c_str(), nullptr, 16);
                    i += 4;
                    // The fact files are ASCII apart from descriptions; keep UTF-8.
                    if (cp < 0x80) out += char(cp);
                    else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
                    else { out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
                    break;
                }
                // Other escapes, such as \" and \\, keep the character after the backslash.
                default: out += e;
            }
        }
        if (i >= s.size()) Fail("unterminated string");
        ++i;
        return out;
    }
    Json Value() {
        Blank();
        if (i >= s.size()) Fail("value expected");
        Json v;
        char c = s[i];
        if (c == '{') {
            v.kind = Json::Object;
            ++i; Blank();
            if (s[i] == '}') { ++i; return v; }
            for (;;) {
                Blank();
                std::string key = ReadString();
                Blank();
                if (s[i] != ':') Fail("':' expected");
                ++i;
                // Members are appended in document order, and a repeated key adds another member.
                v.members.emplace_back(std::move(key), Value());
                Blank();
                if (s[i] == ',') { ++i; continue; }
                if (s[i] == '}') { ++i; return v; }
                Fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i; Blank();
            if (s[i] == ']') { ++i; return v; }
            for (;;) {
                v.items.push_back(Value());
                Blank();
                if (s[i] == ',') { ++i; continue; }
                if (s[i] == ']') { ++i; return v; }
                Fail("',' or ']' expected");
            }
        }
        if (c == '"') { v.kind = Json::String; v.text = ReadString(); return v; }
        if (s.compare(i, 4, "true") == 0) { v.kind = Json::Bool; v.boolean = true; i += 4; return v; }
        if (s.compare(i, 5, "false") == 0) { v.kind = Json::Bool; i += 5; return v; }
        // null leaves v default-constructed, the same as kNullJson.
        if (s.compare(i, 4, "null") == 0) { i += 4; return v; }
        size_t start = i;
        while (i < s.size() && (std::isdigit((unsigned char)s[i]) || s[i] == '-' || s[i] == '+' || s[i] == '.' || s[i] == 'e' || s[i] == 'E')) ++i;
        if (start == i) Fail("unexpected character");
        v.kind = Json::Number;
        v.text = s.substr(start, i - start);
        v.number = std::strtod(v.text.c_str(), nullptr);
        return v;
    }
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    // A linear scan in which the first member with the key wins.
    for (const auto& m : members) if (m.first == key) return m.second;
    return kNullJson;
}
bool Json::Has(const std::string& key) const {
    for (const auto& m : members) if (m.first == key) return true;
    return false;
}
std::string Json::Str(const std::string& key) const {
    const Json& v = (*this)[key];
    // Numbers come back as written, so 3.30 gives "3.30" rather than a reformatted value.
    return v.kind == String || v.kind == Number ? v.text : std::string();
}
long long Json::Int(const std::string& key) const {
    const Json& v = (*this)[key];
    // The cast truncates toward zero, so 2.9 gives 2.
    if (v.kind == Number) return (long long)v.number;
    if (v.kind == Bool) return v.boolean;
    // Base 0 honours prefixes: "0x1F" gives 31 and "010" gives 8.
    if (v.kind == String) return std::strtoll(v.text.c_str(), nullptr, 0);
    return 0;
}
double Json::Num(const std::string& key) const {
    const Json& v = (*this)[key];
    return v.kind == Number ? v.number : 0.0;
}

Json ParseJson(const std::string& text) {
    Reader r{text};
    // Only the first value is read, and the text after it is not examined.
    Json v = r.Value();
    return v;
}

}  // namespace devdb
