#include "request_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error_texts.h"
#include "front_end_results.h"
#include "kiv_api.h"
#include "platform/file_util.h"
#include "platform/result_codes.h"
#include "results_file.h"

namespace kiv {
namespace {

bool NeedsHexFile(const CommandLineRequest& r) {
    return r.transferEnv == 0 && (r.action == 1 || r.action == 2);
}

// How far a run got, and so what it has to undo.
enum class Stage { None, Started, PortOpen };

class CleanUp {
public:
    explicit CleanUp(const LibraryCalls& calls) : calls_(calls) {}
    ~CleanUp() {
        if (stage_ == Stage::PortOpen) calls_.releaseCom();
        if (stage_ != Stage::None) calls_.endApplication();
    }
    CleanUp(const CleanUp&) = delete;
    CleanUp& operator=(const CleanUp&) = delete;
    void Reached(Stage stage) { stage_ = stage; }

private:
    const LibraryCalls& calls_;
    Stage stage_ = Stage::None;
};

// A read into a named pipe that nobody reads would block in the library's
// write once the part is read, holding the port for ever: the reader must be
// there before the run starts. The pipe stays open for writing until the run
// ends, so that its reader sees the end of the data only after the library's
// own write, not at once.
class OutputPipe {
public:
    OutputPipe() = default;
    ~OutputPipe() {
        if (fd_ >= 0) close(fd_);
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // False, with the reason in *why, when path is a named pipe without a
    // reader. Anything else is left to the library's writer.
    bool HasReader(const char* path, std::string* why) {
        std::string target;
        if (ResolveWritePath(path, &target) != WritePathKind::Fifo) return true;
        fd_ = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0 || errno != ENXIO) return true;
        *why = std::string("No process reads the named pipe: \"") + path + "\" (" + std::strerror(ENXIO) + ")";
        return false;
    }

private:
    int fd_ = -1;
};

// The run itself; the results file is settled by the caller. *libraryWrote:
// the library was to write the results file (its action with a results mode).
int RunRequestSteps(const CommandLineRequest& r, const LibraryCalls& calls, std::string* detail,
                    bool* libraryWrote) {
    // The reason is taken at once: releasing the port and ending the library
    // must not be what the user reads.
    auto failed = [&calls, detail](int result) {
        if (result != kResultOk && detail != nullptr && calls.lastMessage) *detail = OneLineDetail(calls.lastMessage());
        return result;
    };
    // Programming or verifying an empty image would report success for a
    // device that holds nothing of the caller's.
    if (NeedsHexFile(r) && r.hexPath[0] == '\0') {
        std::fprintf(stderr, "KivWinComLine: %s needs a HEX file; nothing done\n",
                     r.action == 1 ? "programming" : "verifying");
        return kResultHexFileError;
    }

    OutputPipe outputPipe;
    if (r.transferEnv == 0 && r.action == 3 && r.actionText[0] != '\0') {
        std::string why;
        if (!outputPipe.HasReader(r.actionText, &why)) {
            if (detail != nullptr) *detail = why;
            return kResultFileSaveError;
        }
    }

    CleanUp cleanUp(calls);
    int result = calls.startApplication(r.cfgPath);
    if (result != kResultOk) return failed(result);
    cleanUp.Reached(Stage::Started);

    result = calls.initCom(0, 0, 0);
    if (result != kResultOk) return failed(result);
    cleanUp.Reached(Stage::PortOpen);

    result = calls.loadHexAndSerFile(r.hexPath, r.serPath);
    if (result != kResultOk) return failed(result);

    calls.enableProgressWindow(r.progressWindow);
    calls.setSleepOnWaitingRS232(r.sleepOnWait);

    if (r.transferEnv != 0) {
        return failed(r.secureEnv != 0 ? calls.secTransferSecEnv(r.envPath)
                                        : calls.transferEnvironmentToKiv(r.envPath));
    }
    const int useRange = r.rangeStartGiven && r.rangeEndGiven ? 1 : 0;
    result = calls.doAction(r.action, static_cast<uint32_t>(r.memoryMask), useRange, r.rangeStart, r.rangeEnd,
                            r.resultsMode, r.actionText);
    // The action writes the results file of every results mode but 0, save a
    // refused range and a call made while another runs.
    *libraryWrote = r.resultsMode != 0 && result != kResultInvalidPmRange && result != kResultOperationInProgress;
    // A results file it could not write is a reason of its own, also after a
    // success; so is what a read that succeeded still has to tell (a
    // code-protected part gives what it lets a read see, not its content).
    const bool noticeOfRead = r.action == 3 && result == kResultOk;
    if ((noticeOfRead || (*libraryWrote && result == kResultOk && !FileExists(kResultsFileName))) &&
        detail != nullptr && calls.lastMessage)
        *detail = OneLineDetail(calls.lastMessage());
    return failed(result);
}

}  // namespace

LibraryCalls LinkedLibraryCalls() {
    LibraryCalls c;
    c.startApplication = KivStartApplication;
    c.initCom = KivInitCom;
    c.loadHexAndSerFile = KivLoadHexAndSerFile;
    c.enableProgressWindow = KivEnableProgressWindow;
    c.setSleepOnWaitingRS232 = KivSetSleepOnWaitingRS232;
    c.doAction = KivDoAction;
    c.transferEnvironmentToKiv = KivTransferEnvironmentToKiv;
    c.secTransferSecEnv = KivSecTransferSecEnv;
    c.releaseCom = KivReleaseCom;
    c.endApplication = KivEndApplication;
    c.lastMessage = KivGetLastMessage;
    return c;
}

int RunRequest(const CommandLineRequest& r, const LibraryCalls& calls, std::string* detail) {
    if (detail != nullptr) detail->clear();
    bool libraryWrote = false;
    const int result = RunRequestSteps(r, calls, detail, &libraryWrote);
    return SettleResultsFileOf(r.resultsMode, result, detail, libraryWrote);
}

int SettleResultsFileOf(int32_t resultsMode, int result, std::string* detail, bool libraryWrote) {
    const std::string why = SettleResultsFile(resultsMode, result, libraryWrote);
    if (why.empty()) return result;
    std::fprintf(stderr, "KivWinComLine: %s\n", why.c_str());
    if (detail != nullptr) {
        // The library's own reason for the file it could not write names it already.
        const std::string cantOpen = std::string("Can't open file ") + kResultsFileName;
        if (detail->empty()) *detail = why;
        else if (!libraryWrote || detail->rfind(cantOpen, 0) != 0) *detail += "; " + why;
        // A line that reads no results file still learns what the part went through.
        *detail += "; the run itself ended " + std::to_string(result) + ": " + GetErrorText(result);
    }
    return kResultResultsFileNotOpened;
}

std::string OneLineDetail(const char* text) {
    std::string line;
    for (const char* p = text ? text : ""; *p != '\0'; ++p) {
        if (*p == '\r') continue;
        const unsigned char byte = static_cast<unsigned char>(*p);
        if ((byte < 0x20 && *p != '\n' && *p != '\t') || byte == 0x7F) {
            // A byte of a file the reason quotes never reaches the terminal raw.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            line += escaped;
        } else if (*p != '\n') {
            line += *p;
        } else if (!line.empty() && p[1] != '\0') {
            line += line.back() == ':' ? " " : "; ";
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
    return line;
}

}  // namespace kiv
