#include "command_line_request.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace kiv {
namespace {

bool PathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows-style options begin with '/', and so do absolute paths here. A path
// is what names an existing file, or what begins with an existing top
// directory ("/home/...", "/tmp/..."); no option letter is followed by
// "ome/" or "mp/" in a sensible command line.
bool IsPathArgument(const std::string& arg) {
    if (PathExists(arg)) return true;
    if (arg.size() > 1 && arg[0] == '/') {
        const size_t second = arg.find('/', 1);
        if (second != std::string::npos && second > 1 && IsDirectory(arg.substr(0, second))) return true;
    }
    return false;
}

bool IsOption(const std::string& arg) {
    return !arg.empty() && (arg[0] == '/' || arg[0] == '-') && !IsPathArgument(arg);
}

// Copies `value` into a request field; false when it does not fit.
bool CopyText(char (&field)[kRequestTextSize], const char* value) {
    const size_t length = std::strlen(value);
    if (length >= kRequestTextSize) return false;
    std::memcpy(field, value, length + 1);
    return true;
}

// Digits after an optional sign, saturating at the 32-bit limits.
bool ParseSignedDigits(const char* p, int base, int32_t* out, bool wrap) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    auto digitOf = [base](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (digitOf(*p) < 0) return false;
    uint64_t value = 0;
    bool overflow = false;
    for (int d; (d = digitOf(*p)) >= 0; ++p) {
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (wrap) {
        // A hexadecimal scan keeps the low 32 bits, as an unsigned scan into
        // a 32-bit field does (FFFFFFFF reads as -1).
        uint32_t bits = static_cast<uint32_t>(value);
        if (negative) bits = 0u - bits;
        *out = static_cast<int32_t>(bits);
        return true;
    }
    if (negative) {
        *out = overflow || value > static_cast<uint64_t>(INT32_MAX) + 1 ? INT32_MIN
                                                                       : static_cast<int32_t>(-static_cast<int64_t>(value));
    } else {
        *out = overflow || value > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
    }
    return true;
}

}  // namespace

int32_t ParseDecimalText(const char* text) {
    int32_t value = 0;
    return ParseSignedDigits(text, 10, &value, false) ? value : 0;
}

bool ScanHexInt(const char* text, int32_t* out) { return ParseSignedDigits(text, 16, out, true); }

bool ScanDecimalInt(const char* text, int32_t* out) { return ParseSignedDigits(text, 10, out, false); }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    CommandLineRequest& r = parsed.request;
    bool hexGiven = false;

    auto refuseIfTooLong = [&parsed](bool fitted, const std::string& what) {
        if (!fitted && parsed.tooLong.empty()) parsed.tooLong = what;
    };

    for (const std::string& arg : args) {
        if (!IsOption(arg)) {
            // Only the first file counts; later ones are ignored.
            if (!hexGiven) {
                hexGiven = true;
                refuseIfTooLong(CopyText(r.hexPath, arg.c_str()), "HEX file");
            }
            continue;
        }
        // The long form every Linux program answers, besides /? and -h.
        if (strcasecmp(arg.c_str(), "--help") == 0) {
            parsed.help = true;
            parsed.result = kResultHelp;
            continue;
        }
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        const char* value = arg.size() > 1 ? arg.c_str() + 2 : "";
        const std::string option = arg.substr(0, 2);
        auto setAction = [&](int32_t action) {
            r.action = action;
            r.memoryMask = ParseDecimalText(value);
        };
        switch (std::toupper(static_cast<unsigned char>(letter))) {
            case '?':
            case 'H':
                parsed.help = true;
                parsed.result = kResultHelp;
                break;
            case 'A': setAction(1); break;
            case 'V': setAction(2); break;
            case 'R': setAction(3); break;
            case 'L': setAction(4); break;
            case 'I': setAction(5); break;
            case 'B': ScanHexInt(value, &r.rangeStart); break;
            case 'E': ScanHexInt(value, &r.rangeEnd); break;
            case 'C':
                if (*value) refuseIfTooLong(CopyText(r.cfgPath, value), option);
                break;
            case 'S':
                if (*value) refuseIfTooLong(CopyText(r.serPath, value), option);
                break;
            case 'F':
                if (*value) refuseIfTooLong(CopyText(r.actionText, value), option);
                break;
            case 'T':
            case 'U':
                if (*value) {
                    refuseIfTooLong(CopyText(r.envPath, value), option);
                    r.transferEnv = 1;
                    r.secureEnv = std::toupper(static_cast<unsigned char>(letter)) == 'U' ? 1 : 0;
                }
                break;
            case 'G': {
                const char* text = arg.c_str() + 1;
                if (strcasecmp(text, "G") == 0 || strcasecmp(text, "G1") == 0) r.resultsMode = 1;
                else if (strcasecmp(text, "G2") == 0) r.resultsMode = 2;
                break;
            }
            case 'D':
                r.messageMode = ParseDecimalText(value);
                if (r.messageMode == 0) parsed.noMessageFlag = true;
                break;
            case 'N':
                parsed.channelGiven = true;
                ScanDecimalInt(value, &parsed.channel);
                break;
            case 'W': r.progressWindow = ParseDecimalText(value); break;
            case 'X': r.sleepOnWait = ParseDecimalText(value); break;
            default:
                parsed.warnings.push_back(letter == '\0'
                    ? "option \"" + arg + "\" has no letter; ignored"
                    : "unknown option letter '" + std::string(1, letter) + "' in \"" + arg + "\"; ignored");
                break;
        }
    }
    return parsed;
}

}  // namespace kiv
