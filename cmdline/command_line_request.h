// The options of one KivWinComLine run, gathered into one record before
// anything is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The library's result codes, plain data that the program shares with it,
// and the program's own.
#include "front_end_results.h"
#include "platform/result_codes.h"

namespace kiv {

// The five text fields keep the fixed size the library's callers have always
// used; a longer text is refused rather than cut.
constexpr size_t kRequestTextSize = 256;

struct CommandLineRequest {
    char cfgPath[kRequestTextSize] = {};     // /C
    char hexPath[kRequestTextSize] = {};     // the first argument that is no option
    char serPath[kRequestTextSize] = {};     // /S
    char actionText[kRequestTextSize] = {};  // /F: the output file of a read
    char envPath[kRequestTextSize] = {};     // /T, /U
    int32_t resultsMode = 0;                 // /G, /G1, /G2
    int32_t action = -1;                     // /A /V /R /L /I; -1 = none
    int32_t memoryMask = 23;                 // the number after the action letter
    uint32_t rangeStart = 0;                 // /B (hex)
    uint32_t rangeEnd = 0;                   // /E (hex)
    bool rangeStartGiven = false;
    bool rangeEndGiven = false;
    int32_t progressWindow = 1;              // /W
    int32_t messageMode = 0;                 // /D
    int32_t transferEnv = 0;                 // /T, /U
    int32_t secureEnv = 0;                   // /U
    int32_t sleepOnWait = 0;                 // /X
};

// The front end also gives library codes itself (result_codes.h) when it
// refuses a request before the library is started: kResultInvalidParameters
// for a command line that is not what the help lists, kResultHexFileError and
// kResultFileSaveError for its own file checks.

// Why a command line was refused: the result it gives, and a text that names
// the argument as it was typed.
struct CommandLineError {
    int result = kResultInvalidParameters;
    std::string text;
};

struct ParsedCommandLine {
    CommandLineRequest request;
    bool help = false;
    bool noMessageFlag = false;   // /D0 given
    int32_t channel = -1;         // /N
    bool channelGiven = false;    // /N given, with any number
    int result = kResultOk;       // kResultHelp for help, else the first error's result
    // Every mistake of the command line, in the order of the arguments. A
    // command line with any is refused before the library is started; the
    // help, once asked for, is shown whatever else is wrong.
    std::vector<CommandLineError> errors;
};

// Parses the arguments after the program name. An argument is an option only
// when it begins with '/' or '-' and is not a path: not an existing file and
// not an absolute path whose first directory exists (so /home/user/fw.hex is
// a HEX file even before it exists, while /Cfile.cfg stays an option).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The numbers of the options, exposed for tests: the whole text is the
// number, or it is refused (false, out untouched). Decimal: digits only, up to
// 2147483647. Hexadecimal: hex digits with an optional 0x, up to FFFFFFFF.
bool ParseOptionDecimal(const char* text, uint32_t* out);
bool ParseOptionHex(const char* text, uint32_t* out);

// One decimal integer ("%d") at the start of a line of auto01.res: leading
// white space, an optional sign, digits up to the first other character;
// false (out untouched) when there is none. Values beyond 32 bits saturate.
bool ScanDecimalInt(const char* text, int32_t* out);

}  // namespace kiv
