// The options of one KivWinComLine run, gathered into one record before
// anything is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    int32_t rangeStart = -1;                 // /B (hex)
    int32_t rangeEnd = -1;                   // /E (hex)
    int32_t progressWindow = 1;              // /W
    int32_t messageMode = 0;                 // /D
    int32_t transferEnv = 0;                 // /T, /U
    int32_t secureEnv = 0;                   // /U
    int32_t sleepOnWait = 0;                 // /X
};

// The front end's own result codes. On Linux the process keeps only the low
// 8 bits of the exit code: -1..-4 leave as 255..252, -99 as 157, -100 as 156.
constexpr int kResultNoChannelRecord = -1;
constexpr int kResultChannelOutOfRange = -2;
constexpr int kResultResultsFileNotOpened = -3;
constexpr int kResultChannelFileNotCreated = -4;
constexpr int kResultHelp = -99;
constexpr int kResultNothingToDo = -100;

// Library codes the front end also gives itself when it refuses a request
// before the library is started.
constexpr int kResultHexFileError = 5;
constexpr int kResultInvalidParameters = 55;

struct ParsedCommandLine {
    CommandLineRequest request;
    bool help = false;
    bool noMessageFlag = false;   // /D0 given
    int32_t channel = -1;         // /N
    bool channelGiven = false;    // /N given, with any number
    int result = 0;
    // A text longer than its field: the option that carried it ("/C", or
    // "HEX file"), empty when every text fitted.
    std::string tooLong;
    // Warnings for stderr: unknown option letters.
    std::vector<std::string> warnings;
};

// Parses the arguments after the program name. An argument is an option only
// when it begins with '/' or '-' and is not a path: not an existing file and
// not an absolute path whose first directory exists (so /home/user/fw.hex is
// a HEX file even before it exists, while /Cfile.cfg stays an option).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Number scans of the options, exposed for tests.
// Leading white space, an optional sign, digits up to the first other
// character; no digits give 0. Values beyond 32 bits saturate.
int32_t ParseDecimalText(const char* text);
// One hexadecimal integer ("%x"); false (out untouched) when there is none.
bool ScanHexInt(const char* text, int32_t* out);
// One decimal integer ("%d"); false (out untouched) when there is none.
bool ScanDecimalInt(const char* text, int32_t* out);

}  // namespace kiv
