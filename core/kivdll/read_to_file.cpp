// The read action of the command-line build and its started flag.
#include <string>

#include "engine/runner.h"
#include "files/hex_file.h"
#include "kivdll/kivdll_build.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "platform/file_util.h"
#include "platform/host_events.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {


bool started = false;

}  // namespace

void MarkLibraryStarted() { started = true; }
bool LibraryStarted() { return started; }
void ResetLibraryStartedForTest() { started = false; }

void RunReadToFile(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        SetLastResult(kResultFileSaveError);
        return;
    }
    RunOperation(kOpRead);
    if (LastResult() == kResultOk) ReadResultToFile(path);
}

void ReadResultToFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return;
    if (!started && FileExists(path)) {
        const std::string question = "Overwrite existing file \"" + std::string(path) + "\"?";
        if (AskQuestionBox(question.c_str(), MB_YESNO) != IDYES) return;
    }
    (void)WriteHexFile(path);  // a failed write leaves 9 in the last result
}

void ShowPortOpenFailure(int port) {
    // The link keeps only success or failure; the port layer fails an opening
    // with a bad port number or with a system error.
    ShowCommErrorText(CheckPortIndex(port) != 0 ? kComBadPort : kComSystemError);
}

}  // namespace kiv
