#include "command_line_request.h"

#include <sys/stat.h>

#include <algorithm>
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

// The letters whose value is a path, and may hold a '/' of its own.
bool TakesPath(char upper) { return std::strchr("CSFTU", upper) != nullptr; }

// "/nonexist/x.hex": an absolute path whose folder does not exist looks like
// an option ("/n" and "onexist/x.hex"), but no option but a path-taking one
// has a '/' in its value: it is a HEX file that is not there.
bool IsMissingPathArgument(const std::string& arg) {
    if (arg.size() < 3 || arg[0] != '/') return false;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
    return !TakesPath(upper) && arg.find('/', 2) != std::string::npos;
}

// Copies `value` into a request field; false when it does not fit.
bool CopyText(char (&field)[kRequestTextSize], const char* value) {
    const size_t length = std::strlen(value);
    if (length >= kRequestTextSize) return false;
    std::memcpy(field, value, length + 1);
    return true;
}

// Digits after an optional sign, saturating at the 32-bit limits.
bool ScanSignedDigits(const char* p, int32_t* out) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(*p - '0'), uint64_t{1} << 32);
    }
    if (negative) {
        *out = value > static_cast<uint64_t>(INT32_MAX) + 1 ? INT32_MIN : static_cast<int32_t>(-static_cast<int64_t>(value));
    } else {
        *out = value > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
    }
    return true;
}

int DigitOf(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole text as one number of the base, no sign, no blanks, at most max.
bool ParseWholeNumber(const char* p, int base, uint64_t max, uint32_t* out) {
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (*p == '\0') return false;
    uint64_t value = 0;
    for (; *p != '\0'; ++p) {
        const int d = DigitOf(*p, base);
        if (d < 0) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > max) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// The memory spaces the help lists: 1 program, 2 ID, 4 data, 16 configuration.
constexpr uint32_t kListedMemorySpaces = 1 | 2 | 4 | 16;

// The letters that choose what the run does; one of them at most.
bool IsActionLetter(char upper) {
    return upper == 'A' || upper == 'V' || upper == 'R' || upper == 'L' || upper == 'I' || upper == 'T' ||
           upper == 'U';
}

}  // namespace

bool ParseOptionDecimal(const char* text, uint32_t* out) { return ParseWholeNumber(text, 10, INT32_MAX, out); }

bool ParseOptionHex(const char* text, uint32_t* out) { return ParseWholeNumber(text, 16, UINT32_MAX, out); }

bool ScanDecimalInt(const char* text, int32_t* out) { return ScanSignedDigits(text, out); }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    CommandLineRequest& r = parsed.request;
    std::string hexGiven;      // the HEX file argument, as typed
    std::string actionGiven;   // the action option, as typed
    std::string seen;          // the option letters met so far

    auto refuse = [&parsed](const std::string& arg, const std::string& why, int result = kResultInvalidParameters) {
        parsed.errors.push_back({result, arg + ": " + why});
    };
    auto copyText = [&refuse](char(&field)[kRequestTextSize], const std::string& arg, const char* value,
                              const std::string& what) {
        if (!CopyText(field, value))
            refuse(arg.substr(0, 40) + "...", "the text of " + what + " is longer than " +
                                                   std::to_string(kRequestTextSize - 1) + " characters");
    };

    for (const std::string& arg : args) {
        if (IsOption(arg) && IsMissingPathArgument(arg)) {
            struct stat st {};
            const int error = stat(arg.c_str(), &st) == 0 ? ENOENT : errno;
            refuse(arg, std::string("can't open the HEX file (") + std::strerror(error) + ")", kResultHexFileError);
            if (hexGiven.empty()) hexGiven = arg;
            continue;
        }
        if (!IsOption(arg)) {
            // A second file would be silently left out of the run.
            if (!hexGiven.empty()) {
                refuse(arg, "a second HEX file (" + hexGiven + " given first)");
                continue;
            }
            hexGiven = arg;
            copyText(r.hexPath, arg, arg.c_str(), "the HEX file");
            continue;
        }
        // The long form every Linux program answers, besides /? and -h.
        if (strcasecmp(arg.c_str(), "--help") == 0) {
            parsed.help = true;
            continue;
        }
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        const char* value = arg.size() > 1 ? arg.c_str() + 2 : "";
        const std::string option = arg.substr(0, 2);
        if (upper == '?' || upper == 'H') {
            parsed.help = true;
            continue;
        }
        if (letter == '\0') {
            refuse(arg, "an option without its letter");
            continue;
        }
        if (std::strchr("AVRLITUBECSFGDNWX", upper) == nullptr) {
            refuse(arg, "unknown option (see /?)");
            continue;
        }
        if (IsActionLetter(upper)) {
            if (!actionGiven.empty()) {
                refuse(arg, "a second action (" + actionGiven + " given first); one run does one action");
                continue;
            }
            actionGiven = arg;
        } else if (seen.find(upper) != std::string::npos) {
            refuse(arg, option + " given twice");
            continue;
        }
        seen += upper;

        // A number of the option: the whole value, and one the help lists.
        auto decimal = [&](uint32_t* out, const std::string& listed) {
            if (ParseOptionDecimal(value, out)) return true;
            if (*value == '\0') refuse(arg, "a value is needed: " + listed);
            else refuse(arg, "the value \"" + std::string(value) + "\" must be " + listed);
            return false;
        };
        auto oneOf = [&](uint32_t most, const std::string& listed) -> int32_t {
            uint32_t n = 0;
            if (!decimal(&n, listed)) return -1;
            if (n <= most) return static_cast<int32_t>(n);
            refuse(arg, "the value \"" + std::string(value) + "\" must be " + listed);
            return -1;
        };
        auto address = [&](uint32_t* out, bool* given) {
            if (ParseOptionHex(value, out)) {
                *given = true;
                return;
            }
            const char* digits = value + (value[0] == '0' && (value[1] == 'x' || value[1] == 'X') ? 2 : 0);
            const bool tooBig = *digits != '\0' && std::strspn(digits, "0123456789abcdefABCDEF") == std::strlen(digits);
            refuse(arg, *value == '\0' ? "a hexadecimal address is needed"
                        : tooBig       ? "the address does not fit in 32 bits"
                                       : "\"" + std::string(value) + "\" is not a hexadecimal address");
        };
        auto file = [&](char(&field)[kRequestTextSize], const char* what) {
            if (*value == '\0') {
                refuse(arg, std::string("no ") + what + " named after " + option);
                return false;
            }
            copyText(field, arg, value, option);
            return true;
        };

        switch (upper) {
            case 'A':
            case 'V':
            case 'R':
            case 'L':
            case 'I': {
                r.action = upper == 'A' ? 1 : upper == 'V' ? 2 : upper == 'R' ? 3 : upper == 'L' ? 4 : 5;
                // An action letter alone passes 0.
                uint32_t mask = 0;
                const std::string masks =
                    "a memory mask made of 1 program memory, 2 ID, 4 data memory, 16 configuration (23 = all)";
                if (*value != '\0') {
                    if (!decimal(&mask, masks)) break;
                    if ((mask & ~kListedMemorySpaces) != 0) {
                        refuse(arg, "the value \"" + std::string(value) + "\" must be " + masks);
                        break;
                    }
                }
                r.memoryMask = static_cast<int32_t>(mask);
                break;
            }
            case 'T':
            case 'U':
                if (file(r.envPath, "environment file")) {
                    r.transferEnv = 1;
                    r.secureEnv = upper == 'U' ? 1 : 0;
                }
                break;
            case 'B': address(&r.rangeStart, &r.rangeStartGiven); break;
            case 'E': address(&r.rangeEnd, &r.rangeEndGiven); break;
            case 'C': file(r.cfgPath, "configuration file"); break;
            case 'S': file(r.serPath, "serialization file"); break;
            case 'F': file(r.actionText, "file for the read"); break;
            case 'G':
                if (*value == '\0' || std::strcmp(value, "1") == 0) r.resultsMode = 1;
                else if (std::strcmp(value, "2") == 0) r.resultsMode = 2;
                else refuse(arg, option + " must be " + option + ", " + option + "1 or " + option + "2");
                break;
            case 'D':
                if (const int32_t n = oneOf(2, "one of 0 none, 1 always, 2 on a failure"); n >= 0) {
                    r.messageMode = n;
                    parsed.noMessageFlag = n == 0;
                }
                break;
            case 'N': {
                // A channel below 1 asks for no query (nothing to do); one
                // above 64, or no number at all, is what -2 says.
                parsed.channelGiven = true;
                uint32_t n = 0;
                const bool negative = value[0] == '-';
                if (ParseOptionDecimal(value + (negative ? 1 : 0), &n) && (negative || n <= 64))
                    parsed.channel = negative ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
                else refuse(arg, "the channel must be 1..64", kResultChannelOutOfRange);
                break;
            }
            case 'W':
                if (const int32_t n = oneOf(1, "one of 1 on, 0 off"); n >= 0) r.progressWindow = n;
                break;
            case 'X':
                if (const int32_t n = oneOf(1, "one of 1 on, 0 off"); n >= 0) r.sleepOnWait = n;
                break;
        }
    }
    if (parsed.help) parsed.result = kResultHelp;
    else if (!parsed.errors.empty()) parsed.result = parsed.errors.front().result;
    return parsed;
}

}  // namespace kiv
