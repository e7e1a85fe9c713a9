// Lifecycle exports: start the library, open the port, load the files, run
// one action, release the port, end the library.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "api/callbacks.h"
#include "api/export_guard.h"
#include "api/library_entry.h"
#include "api/variant_hooks.h"
#include "platform/result_codes.h"
#include "platform/result_table.h"
#include "device/builtin/builtin.h"
#include "device/ranges.h"
#include "engine/port_control.h"
#include "engine/runner.h"
#include "engine/selection.h"
#include "steps/general_steps.h"
#include "device/current_device.h"
#include "files/config_file.h"
#include "link/programmer_info.h"
#include "files/hex_file.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/file_util.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "ui/progress_windows.h"

namespace kiv {
namespace {

constexpr const char* kResultsFile = "auto01.res";

// The IDE loads the library into its own process; its menu paths then
// differ in the advice texts, and it handles the HEX file itself.
uint32_t DetectIdeHost() {
    if (const char* forced = std::getenv("KIV_HOSTED_BY_IDE"); forced && std::strcmp(forced, "1") == 0)
        return 1;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    exe[n] = '\0';
    const char* base = std::strrchr(exe, '/');
    base = base ? base + 1 : exe;
    return strcasecmp(base, "mplab.exe") == 0 || strcasecmp(base, "mplab") == 0 ? 1 : 0;
}

// Clears the busy flag on every way out of KivDoAction.
// An operation is running (a host callback or window calling in): nothing that
// frees buffers, closes or reopens the port or reselects the device may run.
bool OperationRunning() { return State().actionBusy != 0 || IsOperationActive(); }

class Guard {
public:
    Guard() { State().actionBusy = 1; }
    ~Guard() { State().actionBusy = 0; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

uint32_t BaudRateOfSpeedIndex(int speedIndex) {
    switch (speedIndex) {
        case 1: return 115200;
        case 2: return 230400;
        case 3: return LiveSettings().LowPcUartBaud != 0 ? LiveSettings().LowPcUartBaud : 460800;
        default: return 38400;  // 0 and negative indexes
    }
}

// Segments and an automatic data-memory range chosen for an earlier image
// follow the image just loaded, so that a run never leaves out what the new
// image holds outside them. Nothing that was not narrowed is touched.
void FollowLoadedImage() {
    DeviceContext& c = Device();
    if (c.pmSegments.count != 0) CalcPmSegments(1);
    if (c.dmSegments.count != 0) CalcDmSegments(1);
    MemoryRange full{}, used{};
    SetFullDmRange(&full);
    const bool dmNarrowed = c.dmRange.start != full.start || c.dmRange.end != full.end;
    if (dmNarrowed && (LiveSettings().Preferences & KIV_PREF_AUTO_DM_RANGE) != 0 && UsedDmRange(&used))
        KivSetDmRange(1, used.start, used.end);
}

}  // namespace

void WriteResultsFile(int resultsMode) {
    if (resultsMode == 0) return;
    const int saved = errno;
    std::string text = std::to_string(static_cast<int>(State().lastResult)) + "\n";
    if (resultsMode == 2 && LiveSettings().ProgrammerType == 2) {
        for (int channel = 0; channel < 64; ++channel) {
            const int result = StandaloneResultOfChannel(channel);
            if (result >= 0)
                text += "Channel" + std::to_string(channel + 1) + "=" + std::to_string(result) + "\n";
        }
    }
    // Not an error of the action, whose result stands; but the caller that
    // reads its results from the file learns why there is none, first.
    const WriteOutcome outcome = WriteFileAtomically(kResultsFile, text);
    if (outcome == WriteOutcome::Written) {
        errno = saved;
        return;
    }
    const std::string why = outcome == WriteOutcome::NotRegular ? std::string("it is a device or other special file")
                                                                : std::string(std::strerror(errno));
    const std::string before = PeekLastErrorText();
    SetLastErrorText2((std::string("Can't open file ") + kResultsFile).c_str(),
                      (before.empty() ? why : why + "\n" + before).c_str());
    errno = saved;
}


void OnLibraryAttach() {
    State().hostedByIde = DetectIdeHost();
    ResetLiveSettings();
    RegisterBuiltinDatabase();  // also builds the device name index of the menu
    RegisterProgressWindows();
    SetPortReopener([] { return KivInitCom(0, 0, 0); });
    State().sleepOnWaiting = 0;
}

void OnLibraryDetach() { KivEndApplication(); }

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL KivStartApplication(const char* cfgPath) {
    if (Variant().onStartApplication) Variant().onStartApplication();
    return GuardedExport<int>(kResultDatabaseError, [&]() -> int {
        if (OperationRunning()) return kResultOperationInProgress;
        State().hexFileName[0] = '\0';
        State().serFileName[0] = '\0';
        // The previous device and its image buffers stay until another device
        // is selected, so a failed start never leaves a device without buffers.
        ResetLiveSettings();
        State().quietMode = 1;
        if (cfgPath == nullptr || ReadConfigFile(cfgPath) != 0) {
            if (cfgPath == nullptr) SetLastErrorText2("Can't open file", "(no configuration file named)");
            return kResultConfigurationFileError;
        }
        if (InvalidDeviceNumberFlag()) {
            InvalidDeviceNumberFlag() = false;
            return kResultInvalidDeviceNumber;
        }
        if (SelectDeviceByNumber(LiveSettings().Device) != 0) return kResultDatabaseError;
        ApplyDevice(1);
        // A voltage the part or the programmer cannot take is the file's
        // error, found before anything is driven.
        if (CheckConfigVoltages(CurrentDevice(), LiveProgrammerInfo().highCurrent != 0) != 0)
            return kResultConfigurationFileError;
        State().quietMode = 1;
        State().portReopenMask = 3;
        return kResultOk;
    });
}

KIV_API int KIV_CALL KivInitCom(int useArgs, int port, int speedIndex) {
    return GuardedExport<int>(kResultCommunicationError, [&]() -> int {
        // Not refused for a busy KivDoAction: its operation reopens the port
        // through here before the run starts.
        if (IsOperationActive()) return kResultOperationInProgress;
        ClearProgrammerIdentified();
        if (useArgs == 0) {
            port = static_cast<int>(LiveSettings().Com);
            speedIndex = static_cast<int>(LiveSettings().BaudRate);
        }
        int result = kResultOk;
        if (speedIndex >= 4) {
            SetLastErrorText(ResultText(kResultInvalidBaudRate));
            result = kResultInvalidBaudRate;
        } else if (port < 0 || OpenProgrammerPort(static_cast<unsigned>(port) + 1,
                                                  BaudRateOfSpeedIndex(speedIndex)) != 0) {
            if (Variant().onPortOpenFailure) Variant().onPortOpenFailure(port);
            // The port layer knows why: a host (and the command line's
            // closing message) gets the device, the reason and the remedy.
            const PortOpenFailure failure = LastPortOpenFailure(port < 0 ? 0u : static_cast<unsigned>(port) + 1);
            if (failure.detail.empty()) SetLastErrorText("Can't open port");
            else SetLastErrorText2("Can't open port", failure.detail.c_str());
            result = failure.busy ? kResultComBusy : kResultCommunicationError;
        } else {
            if (useArgs != 0) {
                LiveSettings().Com = static_cast<uint32_t>(port);
                LiveSettings().BaudRate = static_cast<uint32_t>(speedIndex);
            }
            CallRedrawChannelList();
        }
        SetLastResult(result);
        return result;
    });
}

KIV_API int KIV_CALL KivLoadHexAndSerFile(const char* hexPath, const char* serPath) {
    return GuardedExport<int>(kResultHexFileError, [&]() -> int {
        if (OperationRunning()) return kResultOperationInProgress;
        State().hexFileName[0] = '\0';
        State().serFileName[0] = '\0';
        if (IsSerializationOn()) SwitchSerializationOff();
        if (hexPath != nullptr && hexPath[0] != '\0') {
            ReadHexFile(hexPath);
            if (State().hexFileName[0] == '\0') return kResultHexFileError;
        }
        FollowLoadedImage();
        if (serPath == nullptr || serPath[0] == '\0') return kResultOk;
        ReadSerializationFile(serPath);
        FollowLoadedImage();  // the serial number is part of the image
        return State().serFileName[0] == '\0' ? kResultSerializationFileError : kResultOk;
    });
}

KIV_API int KIV_CALL KivDoAction(int action, uint32_t memMask, int useRange, uint32_t rangeStart,
                                 uint32_t rangeEnd, int resultsMode, const char* path) {
    if (OperationRunning()) return kResultOperationInProgress;
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        Guard busy;
        ClearReadOnlyAttribute(kResultsFile);
        // An earlier results file that stays would be read as this run's:
        // a caller that asked for one gets none, and nothing is run.
        if (unlink(kResultsFile) != 0 && errno != ENOENT && resultsMode != 0) {
            SetLastErrorText2((std::string("Can't open file ") + kResultsFile).c_str(),
                              (std::string(std::strerror(errno)) + " (an earlier " + kResultsFile +
                               " is there and cannot be removed)")
                                  .c_str());
            SetLastResult(kResultFileSaveError);
            return kResultFileSaveError;
        }

        SetLastResult(kResultOk);
        State().requestedMemMask = static_cast<uint16_t>(memMask);
        State().selectedMemorySpaces = static_cast<uint16_t>(memMask & 31);
        State().rangeStartEnabled = State().rangeEndEnabled = 0;
        if (useRange != 0) {
            State().rangeStartEnabled = State().rangeEndEnabled = 1;
            State().rangeStart = rangeStart;
            State().rangeEnd = rangeEnd;
        }
        if (InitPmRange() != 0) return kResultInvalidPmRange;

        const bool standaloneMode = LiveSettings().ProgrammerMode == 1;
        switch (action) {
            case 1:
                if (IsSerializationOn() && standaloneMode) SetLastResult(kResultModeConflict);
                else RunOperation(kOpProgram);
                break;
            case 3:
                // KivDll: the read image goes to the HEX file the caller names.
                if (Variant().readAction) Variant().readAction(path);
                else RunOperation(kOpRead);
                State().hexFileName[0] = '\0';
                State().serFileName[0] = '\0';
                break;
            case 4: RunOperation(kOpBlankCheck); break;
            case 5:
            case 8:
                if (IsSerializationOn() && !standaloneMode) {
                    SetLastResult(kResultModeConflict);
                } else {
                    State().startOnlyRun = action == 8 ? 1 : 0;
                    RunOperation(kOpStandaloneProgram);
                    State().startOnlyRun = 0;
                }
                break;
            case 6: RunOperation(kOpReadStandaloneResults); break;
            case 7: RunOperation(kOpClearStandaloneResults); break;
            default: RunOperation(kOpVerify); break;
        }
        WriteResultsFile(resultsMode);
        return static_cast<int>(State().lastResult);
    });
}

KIV_API int KIV_CALL KivReleaseCom(void) {
    return GuardedExport<int>(kResultOk, []() -> int {
        if (OperationRunning()) return kResultOperationInProgress;  // the running operation owns the port
        CloseProgrammerPort();
        ClearProgrammerIdentified();
        return kResultOk;
    });
}

// Safe to call any number of times: every release below is idempotent.
KIV_API int KIV_CALL KivEndApplication(void) {
    return GuardedExport<int>(kResultOk, []() -> int {
        if (OperationRunning()) return kResultOperationInProgress;  // never free what a running operation uses
        ReleaseDevice();
        ClearSerializationAtEnd();
        CloseProgrammerPort();
        ClearProgrammerIdentified();
        return kResultOk;
    });
}

}  // extern "C"
