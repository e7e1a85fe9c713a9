#include "request_run.h"

#include <cstdio>

#include "kiv_api.h"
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

// The run itself; the results file is settled by the caller.
int RunRequestSteps(const CommandLineRequest& r, const LibraryCalls& calls) {
    // Programming or verifying an empty image would report success for a
    // device that holds nothing of the caller's.
    if (NeedsHexFile(r) && r.hexPath[0] == '\0') {
        std::fprintf(stderr, "KivWinComLine: %s needs a HEX file; nothing done\n",
                     r.action == 1 ? "programming" : "verifying");
        return kResultHexFileError;
    }

    CleanUp cleanUp(calls);
    int result = calls.startApplication(r.cfgPath);
    if (result != 0) return result;
    cleanUp.Reached(Stage::Started);

    result = calls.initCom(0, 0, 0);
    if (result != 0) return result;
    cleanUp.Reached(Stage::PortOpen);

    result = calls.loadHexAndSerFile(r.hexPath, r.serPath);
    if (result != 0) return result;

    calls.enableProgressWindow(r.progressWindow);
    calls.setSleepOnWaitingRS232(r.sleepOnWait);

    if (r.transferEnv != 0) {
        return r.secureEnv != 0 ? calls.secTransferSecEnv(r.envPath) : calls.transferEnvironmentToKiv(r.envPath);
    }
    const int useRange = r.rangeStart >= 0 && r.rangeEnd >= 0 ? 1 : 0;
    return calls.doAction(r.action, static_cast<uint32_t>(r.memoryMask), useRange, static_cast<uint32_t>(r.rangeStart),
                          static_cast<uint32_t>(r.rangeEnd), r.resultsMode, r.actionText);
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
    return c;
}

int RunRequest(const CommandLineRequest& r, const LibraryCalls& calls) {
    const int result = RunRequestSteps(r, calls);
    SettleResultsFile(r.resultsMode, result);
    return result;
}

}  // namespace kiv
