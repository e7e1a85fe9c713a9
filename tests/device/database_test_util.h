// Helpers shared by the database tests: texts with a correct trailer, a
// captured warning box, and a guard that frees the parsed database.
#pragma once
#include <string>
#include <vector>

#include "device/database_error.h"
#include "device/database_lexer.h"
#include "device/database_parser.h"

namespace kiv::testing {

// The lexer's sum of the text up to its end (the body of a database).
inline uint16_t SumOf(const std::string& body) {
    DatabaseLexer lexer;
    DatabaseToken token;
    StartDatabaseLexer(lexer, body.c_str());
    do NextDatabaseToken(lexer, token);
    while (token.kind != TokenKind::EndOfText && token.kind != TokenKind::ChecksumMark);
    return lexer.sum;
}

inline std::string WithTrailer(const std::string& body) {
    return body + " ::" + std::to_string(SumOf(body));
}

inline std::vector<std::string>& Warnings() {
    static std::vector<std::string> warnings;
    return warnings;
}

// Captures the warnings of the database instead of printing them, and frees
// whatever a test left parsed.
class DatabaseScope {
public:
    DatabaseScope() {
        Warnings().clear();
        previous_ = SetDatabaseWarningHandler([](const char* text) { Warnings().emplace_back(text); });
    }
    ~DatabaseScope() {
        FreeDatabase();
        SetDatabaseWarningHandler(previous_);
    }
    DatabaseScope(const DatabaseScope&) = delete;
    DatabaseScope& operator=(const DatabaseScope&) = delete;

private:
    DatabaseWarningHandler previous_ = nullptr;
};

inline std::string StoredText() {
    char text[kDatabaseErrorTextSize];
    GetDatabaseError(text, sizeof text);
    return text;
}

}  // namespace kiv::testing
