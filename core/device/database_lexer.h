// The lexer of the device database language. It also keeps the running
// checksum of the characters it takes into tokens.
#pragma once
#include <cstdint>

namespace kiv {

enum class TokenKind : uint8_t {
    PlainWord,
    FuseSetName,
    FuseSetKey,
    FuseName,
    SectionHeader,
    DeviceKey,
    Package,
    BitPattern,
    WordOpen,
    WordClose,
    Decimal,
    Float,
    Hex,
    ChecksumMark,
    EndOfText,
};

constexpr int kTokenTextMax = 80;

struct DatabaseToken {
    char text[kTokenTextMax + 1];
    TokenKind kind;
    int32_t value;  // key index, fuse-name row, socket index or word index
};

struct DatabaseLexer {
    const char* pos = nullptr;  // the text ends at a zero byte
    uint16_t sum = 0;           // running checksum
    bool afterMark = false;     // "::" seen: nothing more is summed
};

void StartDatabaseLexer(DatabaseLexer& lexer, const char* text);
void NextDatabaseToken(DatabaseLexer& lexer, DatabaseToken& token);

// Classifies a word (quoted or not): the first test that matches wins.
void ClassifyDatabaseWord(DatabaseToken& token);

}  // namespace kiv
