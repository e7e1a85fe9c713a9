#include "request_run.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "kiv_api.h"

namespace kiv {
namespace {

constexpr const char* kResultsFile = "auto01.res";

// What the library's action would have left behind for this result.
void AlignResultsFile(int resultsMode, int result) {
    if (resultsMode == 0) {
        std::remove(kResultsFile);
        return;
    }
    const std::string temp = std::string(kResultsFile) + ".tmp" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) return;  // as in the library: an unwritable results file is no error
    bool ok = std::fprintf(f, "%d\n", result) > 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), kResultsFile) != 0) std::remove(temp.c_str());
}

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
    return c;
}

int RunRequest(const CommandLineRequest& r, const LibraryCalls& calls) {
    const bool isAction = r.transferEnv == 0;
    auto failedBeforeAction = [&](int result) {
        if (isAction) AlignResultsFile(r.resultsMode, result);
        return result;
    };

    // Programming or verifying an empty image would report success for a
    // device that holds nothing of the caller's.
    if (NeedsHexFile(r) && r.hexPath[0] == '\0') {
        std::fprintf(stderr, "KivWinComLine: %s needs a HEX file; nothing done\n",
                     r.action == 1 ? "programming" : "verifying");
        return failedBeforeAction(kResultHexFileError);
    }

    CleanUp cleanUp(calls);
    int result = calls.startApplication(r.cfgPath);
    if (result != 0) return failedBeforeAction(result);
    cleanUp.Reached(Stage::Started);

    result = calls.initCom(0, 0, 0);
    if (result != 0) return failedBeforeAction(result);
    cleanUp.Reached(Stage::PortOpen);

    result = calls.loadHexAndSerFile(r.hexPath, r.serPath);
    if (result != 0) return failedBeforeAction(result);

    calls.enableProgressWindow(r.progressWindow);
    calls.setSleepOnWaitingRS232(r.sleepOnWait);

    if (r.transferEnv != 0) {
        return r.secureEnv != 0 ? calls.secTransferSecEnv(r.envPath) : calls.transferEnvironmentToKiv(r.envPath);
    }
    const int useRange = r.rangeStart >= 0 && r.rangeEnd >= 0 ? 1 : 0;
    return calls.doAction(r.action, static_cast<uint32_t>(r.memoryMask), useRange, static_cast<uint32_t>(r.rangeStart),
                          static_cast<uint32_t>(r.rangeEnd), r.resultsMode, r.actionText);
}

}  // namespace kiv
