// KivWinComLine: runs one action of the programming library from the command
// line, or reads one channel's result of an earlier run; the exit code is the
// result.
#include <cstdio>
#include <string>
#include <vector>

#include "channel_query.h"
#include "closing_message.h"
#include "command_line_request.h"
#include "error_texts.h"
#include "kiv_api.h"
#include "request_run.h"
#include "results_file.h"

namespace {

// The program's very first act, run by the loader before the libraries it is
// linked with are even initialised: a results file an earlier run left is
// removed when this run is to write one, so that a run that dies or is killed
// before it writes its own leaves none rather than the old one.
__attribute__((no_sanitize("address", "undefined"))) void RemoveStaleResultsFile(int argc, char** argv, char**) {
    if (kiv::ArgumentsAskForResultsFile(argc, argv)) kiv::RemoveResultsFile();
}

__attribute__((section(".preinit_array"), used)) void (*removeStaleResultsFile)(int, char**, char**) =
    RemoveStaleResultsFile;

constexpr const char* kOwnVersion = "1.1.6";

constexpr const char* kUsage =
    "Usage: KivWinComLine [options] [file.hex]\n"
    "Options begin with '/' or '-'; the value follows the letter without a space.\n"
    "  /A[n] program   /V[n] verify   /R[n] read   /L[n] blank check\n"
    "  /I[n] standalone programming\n"
    "        n = memory mask: 1 program memory, 2 ID, 4 data memory,\n"
    "        16 configuration (23 = all); an action letter alone passes 0\n"
    "  /Bx /Ex  program-memory range start and end (hex); used only with both\n"
    "  /Cfile   configuration file       /Sfile  serialization file\n"
    "  /Ffile   HEX file a read writes (a named pipe must have its reader)\n"
    "  /Tfile  /Ufile  send an environment (plain, secure) instead of an action\n"
    "  /G or /G1  write auto01.res; /G2 with the gang channels' lines. An old\n"
    "           auto01.res is removed first; the new one holds this run's\n"
    "           result however the run ends, or is missing if the run was killed\n"
    "  /Nn      result of channel n (1..64) from auto01.res; with /G also\n"
    "           written into ch_i.res; a channel below 1 asks for nothing\n"
    "  /Dn      closing message: 0 none, 1 always, 2 on a failure; a failure's\n"
    "           reason (port, HEX file line, first verify mismatches) follows\n"
    "           on a second line, as does a success's notice (a read of a\n"
    "           code-protected part, also on stderr)\n"
    "  /Wn      progress window (1 on, 0 off)   /Xn  sleep while waiting (1 on)\n"
    "  /? /H -h --help  this text\n"
    "A file that exists, or a path beginning with an existing directory such as\n"
    "/home/..., is the HEX file even though it begins with '/'.\n"
    "One action, one HEX file, each option once. A command line with anything\n"
    "else (an unknown option, a value not listed here) is refused with 55, a bad\n"
    "channel above 64 with -2, a HEX file path that does not exist with 5,\n"
    "before the port is opened; stderr names the argument. An auto01.res that\n"
    "cannot be written whole fails the run with -3 and says why on stderr; with\n"
    "/G an earlier one that cannot be removed fails it before anything is done,\n"
    "and /N does not read one that no run here could have replaced.\n"
    "Exit code: the library's result (0 = success), or -1 no record for the\n"
    "channel, -2 channel out of range, -3 auto01.res not opened, -4 ch_i.res not\n"
    "created, -99 help shown, -100 nothing to do. A Linux exit status is 8 bits:\n"
    "-1..-4 arrive as 255..252, -99 as 157 and -100 as 156.";

std::string VersionText() {
    char dllVersion[256] = {};
    KivReadDllVersion(dllVersion);
    dllVersion[sizeof dllVersion - 1] = '\0';
    char text[512];
    std::snprintf(text, sizeof text, "Command Line version = %s, DLL version = %s", kOwnVersion, dllVersion);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kiv;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedCommandLine parsed = ParseCommandLine(args);

    const CommandLineRequest& r = parsed.request;
    const bool runAsked = r.action >= 0 || r.transferEnv != 0;
    // A channel query (/N without a run, even with a bad channel number)
    // reads the results file of an earlier run; every other command line
    // with /G leaves its own result there, whichever way it ends, and one
    // that asks for a run without /G leaves none.
    const bool queryShaped = !runAsked && parsed.channelGiven;
    const bool ownsResultsFile = !queryShaped && (r.resultsMode != 0 || runAsked);

    int result = parsed.result;
    std::string detail;   // the library's reason for a failure
    bool settled = false;
    // When the arguments alone could not tell. An earlier results file that
    // stays would pass for the one this run is to write: nothing is done. A
    // run that writes none goes on (/N does not read such a file).
    const std::string earlier = ownsResultsFile ? RemoveEarlierResultsFile() : std::string();
    if (!earlier.empty() && !parsed.help && r.resultsMode != 0) {
        result = kResultResultsFileNotOpened;
        detail = std::string("Can't open file ") + kResultsFileName + ": " + earlier + " (an earlier " +
                 kResultsFileName + " is there and cannot be removed); nothing done";
        std::fprintf(stderr, "KivWinComLine: %s\n", detail.c_str());
        settled = true;
    } else if (!parsed.help) {
        if (!earlier.empty())
            std::fprintf(stderr, "KivWinComLine: warning: an earlier %s is there and cannot be removed (%s)\n",
                         kResultsFileName, earlier.c_str());
        if (!parsed.errors.empty()) {
            // Refused before the library is started: a mistyped option must
            // never become a run that does something else.
            for (const CommandLineError& error : parsed.errors) {
                std::fprintf(stderr, "KivWinComLine: %s; nothing done\n", error.text.c_str());
                if (!detail.empty()) detail += "; ";
                detail += error.text;
            }
        } else if (runAsked) {
            result = RunRequest(r, LinkedLibraryCalls(), &detail);
            settled = true;
        } else if (parsed.channelGiven && parsed.channel >= 1) {
            result = QueryChannel(parsed.channel, r.resultsMode, &detail);
        } else {
            // A channel below 1 asks for nothing.
            result = kResultNothingToDo;
        }
    }
    // Before any message: a box may wait for a click that never comes.
    if (ownsResultsFile && !settled) result = SettleResultsFileOf(r.resultsMode, result, &detail);

    if (parsed.help) {
        if (!parsed.noMessageFlag) ShowClosingMessage(VersionText() + "\n\n" + kUsage, MessageKind::Information);
        return kResultHelp;
    }
    const int messageMode = r.messageMode;
    if (messageMode == 1 || (messageMode == 2 && result != kResultOk)) {
        char text[512];
        std::snprintf(text, sizeof text, "Errorcode=%d: %s", result, GetErrorText(result));
        // The code's text says what failed; the second line says why, or
        // what a success still has to tell.
        std::string message = text;
        if (!detail.empty()) message += "\n" + detail;
        ShowClosingMessage(message, result == kResultOk ? MessageKind::Information : MessageKind::Failure);
    }
    return result;
}
