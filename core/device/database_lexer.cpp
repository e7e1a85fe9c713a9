// Lexer of the device database language.
#include "device/database_lexer.h"

#include <cstring>

#include "device/database_tables.h"

namespace kiv {

namespace {

bool IsPatternChar(char c) { return c == '0' || c == '1' || c == 'x' || c == 'X'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A bit pattern is 9 or 19 characters with '_' at the 5th, 10th and 15th.
bool IsBitPattern(const char* s, size_t length) {
    // Example: "1111_xxxx" has length 9 with '_' at index 4. A 19-character pattern also needs '_'
    // at indexes 9 and 14.
    if (length != 9 && length != 19) return false;
    for (size_t i = 0; i < length; ++i) {
        bool underscore = (i % 5) == 4;
        if (underscore ? s[i] != '_' : !IsPatternChar(s[i])) return false;
    }
    return true;
}

// Tested where a token starts, before the digit rule, so that 1111_xxxx is
// read as a word and not as the number 1111.
bool StartsBitPattern(const char* s) {
    // Looks only at the first nine characters, so a longer word also passes here.
    // `ClassifyDatabaseWord` later decides whether the whole word is a pattern.
    for (int i = 0; i < 9; ++i) {
        if (s[i] == '\0') return false;
        if (i == 4 ? s[i] != '_' : !IsPatternChar(s[i])) return false;
    }
    return true;
}

class TokenWriter {
public:
    TokenWriter(DatabaseLexer& lexer, DatabaseToken& token) : lexer_(lexer), token_(token) {
        token_.text[0] = '\0';
    }
    // Takes a character into the token: summed always, kept while there is room.
    void Take(char c) {
        // Characters past `kTokenTextMax` are still summed though not stored, so a cut token
        // leaves the checksum unchanged. Nothing is summed once the "::" mark has been read.
        if (!lexer_.afterMark) lexer_.sum = static_cast<uint16_t>(lexer_.sum + static_cast<unsigned char>(c));
        if (length_ < kTokenTextMax) {
            token_.text[length_++] = c;
            token_.text[length_] = '\0';
        }
    }
    // Summed but not part of the token text ("{", its digit and letter, "}").
    void Sum(char c) {
        if (!lexer_.afterMark) lexer_.sum = static_cast<uint16_t>(lexer_.sum + static_cast<unsigned char>(c));
    }

private:
    DatabaseLexer& lexer_;
    DatabaseToken& token_;
    int length_ = 0;
};

void SkipToLineEnd(const char*& p) {
    while (*p && *p != '\r' && *p != '\n') ++p;
    // Consumes one line-end character. For CR LF the LF is skipped afterwards as whitespace.
    if (*p) ++p;  // the line end belongs to the comment
}

}  // namespace

void StartDatabaseLexer(DatabaseLexer& lexer, const char* text) {
    // A null text becomes an empty one, so the first token is `EndOfText`.
    lexer.pos = text ? text : "";
    lexer.sum = 0;
    lexer.afterMark = false;
}

// The order matters because the first match wins. A word such as "fu7abc" is a fuse-set name even
// if a fuse-name row, key or package has the same spelling. Bracketed words are tested only after
// the fuse names.
void ClassifyDatabaseWord(DatabaseToken& token) {
    const char* t = token.text;
    size_t length = std::strlen(t);
    token.value = 0;
    if (IsBitPattern(t, length)) {
        token.kind = TokenKind::BitPattern;
        return;
    }
    if (length >= 3 && (t[0] == 'f' || t[0] == 'F') && (t[1] == 'u' || t[1] == 'U') && IsDigit(t[2])) {
        token.kind = TokenKind::FuseSetName;
        return;
    }
    int row = FindFuseNameRow(t);
    if (row >= 0) {
        token.kind = TokenKind::FuseName;
        token.value = row;
        return;
    }
    if (length >= 2 && t[0] == '[' && t[length - 1] == ']') {
        token.kind = TokenKind::SectionHeader;
        return;
    }
    int key = FindDeviceKey(t);
    if (key >= 0) {
        token.kind = TokenKind::DeviceKey;
        token.value = key;
        return;
    }
    int package = FindPackage(t);
    if (package >= 0) {
        token.kind = TokenKind::Package;
        // A package token carries the socket index from the package table, not its table row.
        token.value = static_cast<int32_t>(kPackages[package].socket);
        return;
    }
    key = FindFuseSetKey(t);
    if (key >= 0) {
        token.kind = TokenKind::FuseSetKey;
        token.value = key;
        return;
    }
    token.kind = TokenKind::PlainWord;
}

void NextDatabaseToken(DatabaseLexer& lexer, DatabaseToken& token) {
    const char*& p = lexer.pos;
    TokenWriter out(lexer, token);
    // The kind stays `EndOfText` when no token is found, including for a skipped stray character.
    token.kind = TokenKind::EndOfText;
    token.value = 0;

    for (;;) {
        char c = *p;
        // '-' and '=' count as separators, so "Key = Value" and "Key Value" give the same two
        // tokens. Separators and comments are not summed.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-' || c == '=') {
            ++p;
        } else if (c == ';' || (c == '/' && p[1] == '/')) {
            SkipToLineEnd(p);
        } else {
            break;
        }
    }

    char c = *p;
    if (c == '\0') return;

    if (c == '{') {
        out.Sum(*p++);
        token.kind = TokenKind::WordOpen;
        // Only a digit 1..7 followed by L or H forms a word index. A bare '{' keeps value 0, and a
        // non-matching character is left for the next token.
        if (p[0] >= '1' && p[0] <= '7' &&
            (p[1] == 'L' || p[1] == 'l' || p[1] == 'H' || p[1] == 'h')) {
            // Example: "{3H" gives (3-1)*2+1 = 5 and "{1L" gives 0, so indexes run 0..13.
            token.value = (p[0] - '1') * 2 + ((p[1] == 'H' || p[1] == 'h') ? 1 : 0);
            out.Sum(*p++);
            out.Sum(*p++);
        }
        return;
    }
    if (c == '}') {
        out.Sum(*p++);
        token.kind = TokenKind::WordClose;
        return;
    }
    if (c == '"') {
        // A quoted word ends at the closing quote or the line end. Its content is classified like
        // any word, so quoting does not make it plain.
        ++p;  // quotes are not summed
        while (*p && *p != '"' && *p != '\r' && *p != '\n') out.Take(*p++);
        if (*p) ++p;
        ClassifyDatabaseWord(token);
        return;
    }
    // '-' ends no word, so "A-B" is one word. A word ends at whitespace, ';', '=' or "//".
    if (IsLetter(c) || c == '[' || StartsBitPattern(p)) {
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';' && *p != '=' &&
               !(*p == '/' && p[1] == '/')) {
            out.Take(*p++);
        }
        ClassifyDatabaseWord(token);
        return;
    }
    if (IsDigit(c)) {
        // The "0x" prefix is neither summed nor stored. "0x" with no digits gives a `Hex` token
        // with empty text.
        if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;  // the prefix is not summed
            token.kind = TokenKind::Hex;
            while (IsHexDigit(*p)) out.Take(*p++);
            return;
        }
        token.kind = TokenKind::Decimal;
        while (IsDigit(*p)) out.Take(*p++);
        // "2.5" and "5." are both `Float` tokens. "1.2.3" ends after "1.2", and the second '.' is
        // skipped on the next call.
        if (*p == '.') {
            token.kind = TokenKind::Float;
            out.Take(*p++);
            while (IsDigit(*p)) out.Take(*p++);
        }
        return;
    }
    // The mark itself is not summed, nor is anything after it, including the stated checksum.
    if (c == ':' && p[1] == ':') {
        p += 2;
        lexer.afterMark = true;
        token.kind = TokenKind::ChecksumMark;
        return;
    }
    // A lone ':' or any character that starts no token.
    ++p;
}

}  // namespace kiv
