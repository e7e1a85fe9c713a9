// The operation runner and its run loop.
#include "engine/runner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/checksum.h"
#include "device/current_device.h"
#include "device/family.h"
#include "device/fuse_set.h"
#include "device/memory_space.h"
#include "device/param_rules.h"
#include "device/pe_selection.h"
#include "engine/run_snapshot.h"
#include "engine/scripts.h"
#include "engine/sequencer.h"
#include "frames/command_frames.h"
#include "files/serialization.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/clock.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/message_pump.h"
#include "platform/result_codes.h"
#include "platform/result_table.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/encoder_steps.h"
#include "steps/error_report.h"
#include "steps/general_steps.h"
#include "steps/run_results.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"
#include "steps/transfer_steps.h"
#include "engine/engine_state.h"
#include "engine/family_table.h"
#include "steps/step_table.h"

namespace kiv {
namespace {

RunnerState& R() { return Engine().runner; }

constexpr const char* kGangName = "KIV2-GANG/KIV2-COMBO";
constexpr const char* kKiv01Name = "KIV-01";

// Operations the runner treats specially, beside those of OperationCode.
constexpr int kOpFirmwareUpgrade1 = 12;
constexpr int kOpFirmwareUpgrade2 = 15;
constexpr int kOpEnvironmentTransfer = 21;
constexpr int kOpAssignBoxAddress = 22;


void KIV_CALL NoProgress(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                         const char*) {}

// Keeps the active flag for the life of the run, on every exit path.
class ActiveGuard {
public:
    ActiveGuard() : previous_(R().operationActive) { R().operationActive = true; }
    ~ActiveGuard() { R().operationActive = previous_; }
    ActiveGuard(const ActiveGuard&) = delete;
    ActiveGuard& operator=(const ActiveGuard&) = delete;

private:
    bool previous_;
};

// The run's timer and windows: created at the start of the run loop, gone
// at its end, so nothing is left between operations.
class AutoResource {
public:
    AutoResource(bool builtIn, bool waitForUser)
        : builtIn_(builtIn), waitForUser_(waitForUser), timer_(RunTimerTick) {
        SetWaitTicks(0);
    }
    ~AutoResource() {
        if (builtIn_ && R().builtinClose != nullptr) R().builtinClose(waitForUser_);
    }
    AutoResource(const AutoResource&) = delete;
    AutoResource& operator=(const AutoResource&) = delete;
    void WaitForUser(bool wait) { waitForUser_ = wait; }

private:
    bool builtIn_;
    bool waitForUser_;
    TMyTimer timer_;
};

const char* FirmwareUpgradePath() {
    return State().hostedByIde ? "Run Programmer/Firmware Upgrade" : "Run Options/Firmware Upgrade";
}

const char* EnvironmentTransferPath() {
    return State().hostedByIde ? "Programmer/Transfer Environment File..."
                               : "Environment/Transfer Environment...";
}

const char* ProgrammerTypeName(uint32_t type) {
    switch (type) {
        case 0: return kKiv01Name;
        case 1: return "KIV2";
        case 2:
        case 3: return kGangName;
        default: return "KIV2-Portable";
    }
}

void PrepareEngine(int op, const OperationParameters& params) {
    // The steps start from their initial state: nothing an earlier run left
    // in them reaches this one.
    BeginStepsRun();
    TakeRunSnapshot();
    Run().params = params;
    Run().results = OperationResults{};
    // The memory steps walk the operation's ranges; the range loops save,
    // replace and restore them during the run.
    RangeLoopState& ranges = GeneralSteps().ranges;
    ranges.pm = {Device().pmRange.start, Device().pmRange.end};
    ranges.dm = {Device().dmRange.start, Device().dmRange.end};
    // The segments are walked as the device's ranges hold them now, never as
    // an earlier image or device left them in the steps' copy.
    CopySegmentsToRequest(Device().pmSegments, Device().dmSegments);
    RunSnapshot& run = CurrentSnapshot();
    SequencerState& seq = Sequencer();
    BeginFramesRun();
    SetLastResult(kResultOk);
    ClearStandaloneResults();

    // The programming parameters of the device, its executive and the range segments.
    FillRequestBlock(run.device, run.request, run.executive);
    const DeviceRecord& d = run.device;

    // Enhanced programming is for programming only on these two kinds.
    if (FamilyOf(d).typedLayout && run.layout.executiveProgramsOnly && op != kOpProgram) {
        run.settings.Preferences = static_cast<uint16_t>(run.settings.Preferences & ~0x0400u);
    }
    // The configured channel comes from a settings file; it indexes per-channel tables.
    const uint32_t configured = run.settings.GangChannelInSingleType;  // a copy: the record is packed
    const int channel = run.settings.ProgrammerType == 3
                            ? static_cast<int>(std::min<uint32_t>(configured, kChannelTotal - 1))
                            : 0;
    seq.currentChannel = channel;
    seq.loopChannel = channel;
    Link().partWritten = false;
    Link().currentChannel = static_cast<uint8_t>(channel);
}

// A read of a protected part succeeds as any read does, but what it gave of
// the protected memory is not the part's program: the report's heading goes
// to the host's error-line callback, the same in the last-error text, and a
// quiet host (the command line) gets it as a notice.
void ReportProtectedRead() {
    CompareFindings heading;
    heading.codeProtected = true;
    PutErrorReport(heading);
    const std::string text = "Device is code-protected: what was read of the memory it protects is not its content";
    SetLastErrorText(text.c_str());
    if (State().quietMode) ReportNotice(("warning: " + text).c_str());
}

void PostProcessResult(int op) {
    const SequencerState& seq = Sequencer();
    const OperationResults& results = Run().results;
    const int32_t total = results.compare.errors.total;
    if (LastResult() != kResultOk) {
        if (!State().quietMode) ShowOperationError(LastResult());
        return;
    }
    if (seq.aborted) return;
    switch (op) {
        case kOpProgram:
        case kOpVerify:
        case kOpFirmwareUpgrade1:
        case kOpFirmwareUpgrade2:
        case kOpEnvironmentTransfer:
        case kOpStandaloneProgram: {
            if (total != 0) SetLastResult(kResultVerificationError);
            const uint8_t keyCode = results.keySubCode;
            if (keyCode == kKeyCodeInvalid || keyCode == kKeyCodeFirmwareTooOld) {
                if (!State().quietMode)
                    ShowWarningBox(keyCode == kKeyCodeInvalid ? "Invalid manufacturer's key"
                                                              : "Firmware version should be 3.0 or greater");
            } else if (total > 0) {
                ReportMismatches(total);
            }
            break;
        }
        case kOpRead:
            // The image now holds what the chip gave, not the HEX file.
            Device().cmdsEnable &= ~kCmdHexFile;
            State().hexFileName[0] = '\0';
            CalcDeviceChecksum();
            DecodeFuseSelections(CurrentDevice().FuseSet, ConfigWords(), kConfigWordTotal);
            if (results.compare.codeProtected) ReportProtectedRead();
            break;
        case kOpBlankCheck:
            if (total != 0) SetLastResult(kResultBlankCheckError);
            break;
        default: break;
    }
}

// A part that is not in programming mode gives the data line's level for
// every read: its zeros must not be taken for protection bits, nor for a
// part that differs from the file. The run names the cause and what to
// check; a read of such a part is no success.
void ReportNoAnswer(int op) {
    if (op == kOpRead && LastResult() == kResultOk) SetLastResult(kResultInvalidCalibrationData);
    if (LastResult() == kResultOk) return;
    const std::string before = PeekLastErrorText();
    char head[160];
    std::snprintf(head, sizeof head,
                  "Device did not answer in programming mode (it read all 0): check supply, Vpp, connection and "
                  "selected device (%s)",
                  RunDevice().Name);
    SetLastErrorText((before.empty() ? std::string(head) : std::string(head) + "\n" + before).c_str());
    // The low-voltage entry of a part gets only the supply on MCLR: without
    // LVP mode the part never enters programming.
    const std::string_view name(RunDevice().Name, strnlen(RunDevice().Name, sizeof RunDevice().Name));
    constexpr std::string_view kLvpSuffix = "_LVP";
    if ((RunSettings().Preferences & KIV_PREF_LVP) == 0 && name.size() > kLvpSuffix.size() &&
        name.substr(name.size() - kLvpSuffix.size()) == kLvpSuffix) {
        const std::string part(name.substr(0, name.size() - kLvpSuffix.size()));
        char hint[300];
        std::snprintf(hint, sizeof hint,
                      "%s(LVP) needs LVP mode, which is off: turn on low-voltage programming (\"LVP Mode\" \"LVP\" "
                      "on the voltages page, Preferences bit 0x20 in the configuration file) or select %s",
                      part.c_str(), part.c_str());
        SetLastErrorText((std::string(hint) + "\n" + PeekLastErrorText()).c_str());
    }
}

void PostProcess(int op) {
    const bool memoryRun = op == kOpProgram || op == kOpRead || op == kOpVerify || op == kOpBlankCheck;
    // The evidence is what the part gave (steps/error_report.h).
    const bool silent = memoryRun && Run().results.compare.partDidNotAnswer;
    PostProcessResult(op);
    if (silent && !Sequencer().aborted) ReportNoAnswer(op);
}

// A line the run's last-error text ends with: kept whole, the text before
// it cut where both do not fit.
void AppendLastErrorLine(const std::string& line) {
    constexpr size_t kRoom = kLastErrorCapacity - 1;
    std::string text = PeekLastErrorText();
    if (line.size() + 1 >= kRoom) {
        SetLastErrorText(line.substr(0, kRoom).c_str());
        return;
    }
    if (!text.empty()) {
        const size_t keep = kRoom - line.size() - 1;
        if (text.size() > keep) text = text.substr(0, keep - 3) + "...";
        text += "\n";
    }
    SetLastErrorText((text + line).c_str());
}

// The part gets the current number, the channels of a gang their own. The
// numbers are taken out of their files before the part is touched: a file
// that cannot give them stops the run here, and no number a file still
// offers is ever in a part, even when the run is killed.
bool PrepareSerialNumbers(int op) {
    if (op == kOpProgram) PlaceSerialInImage(false);
    if (const int refused = ReserveRunSerials(); refused != 0) {
        SetLastResult(refused);
        AppendLastErrorLine("no serial number was taken: nothing was written to the part");
        return false;
    }
    return true;
}

// "1234", "1234, 1235", or for many the first two, the last and how many.
std::string NumbersText(const std::vector<std::string>& numbers, bool shortForm) {
    if (shortForm && numbers.size() > 4) {
        return numbers[0] + ", " + numbers[1] + ", ..., " + numbers.back() + " (" + std::to_string(numbers.size()) +
               " numbers)";
    }
    std::string text;
    for (const std::string& n : numbers) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// After the run, its numbers: used by a part that may carry them, given back
// when nothing was written to the part. A number that is used but in no
// good part is skipped, with a notice naming it; the last-error text of a
// failed run says which way its number went.
void SettleSerialNumbers() {
    const RunSerials& run = Serialization().run;
    if (!run.active) return;
    const uint16_t result = LastResult();
    const std::string runText = PeekLastErrorText();
    const bool succeeded = result == kResultOk;
    // A write or erase frame went out (or the programmer was told to program
    // on its own): the part may carry its number.
    const bool written = Link().partWritten;
    const bool asked =
        Serialization().alwaysUpdate && (result == kResultVerificationError || result == kResultUserCancel);
    std::vector<std::string> all, failed;  // the run's numbers; those of parts that did not pass
    for (size_t i = 0; i < run.given.size(); ++i) {
        all.push_back(SerialNumberText(run.given[i]));
        // A gang's channel that passed has its number in a good part.
        const int entry = i < run.entries.size() ? run.entries[i] : -1;
        if (entry < 0 || StandaloneResultOfChannel(entry) != kResultOk) failed.push_back(all.back());
    }
    auto numbers = [](const std::vector<std::string>& list, bool shortForm) {
        return std::string(list.size() > 1 ? "serial numbers " : "serial number ") + NumbersText(list, shortForm);
    };
    std::vector<std::string> lines;  // what the last-error text of a failed run adds
    auto skipped = [&](const std::vector<std::string>& list, const std::string& why) {
        if (list.empty()) return;
        const std::string are = list.size() > 1 ? " are skipped: " : " is skipped: ";
        ReportNotice((numbers(list, false) + are + why).c_str());
        lines.push_back(numbers(list, true) + are + why);
    };
    if (!succeeded && !written && !asked) {
        std::string why;
        if (GiveBackRunSerials(&why)) {
            SetLastErrorText(runText.c_str());
            AppendLastErrorLine(numbers(all, true) + (all.size() > 1 ? " were" : " was") +
                                " given back: nothing was written to the part");
            return;
        }
        skipped(all, std::string("nothing was written to the part, but its file could not take ") +
                         (all.size() > 1 ? "them" : "it") + " back (" + why + ")");
    } else if (!succeeded) {
        if (written) skipped(failed, failed.size() > 1 ? "the parts may carry them" : "the part may carry it");
        else skipped(all, "a new number was asked for after every run");
    }
    uint16_t final = result;
    std::string text = runText;
    switch (UseRunSerials()) {
        case SerialAdvance::Advanced: break;
        case SerialAdvance::UsedUp:
            // The part has the file's last number: the run keeps its result
            // and says the file is done with.
            if (succeeded) text = UserFileUsedUpText();
            else lines.insert(lines.begin(), UserFileUsedUpText());
            break;
        case SerialAdvance::Failed:
            // No next number: the run fails with the file's reason, and says
            // that the part has its number.
            if (succeeded) {
                final = kResultSerializationFileError;
                text = PeekLastErrorText();
                lines.push_back(std::string(all.size() > 1 ? "the parts carry " : "the part carries ") +
                                numbers(all, true));
            } else {
                lines.push_back(PeekLastErrorText());
            }
            break;
    }
    SetLastResult(final);
    SetLastErrorText(text.c_str());
    if (final == kResultOk) return;
    for (const std::string& line : lines) AppendLastErrorLine(line);
}

// "program memory 0004: expected 0009, read 3fff; 0005: ..." from what the
// report listed: an area is named where it changes.
std::string FirstMismatchesText(const ErrorReportSummary& report, size_t room) {
    constexpr int kShown = 3;
    constexpr std::string_view kProtected = "the device is code-protected; ";
    std::string text;
    std::optional<MismatchArea> areaShown;
    int shown = 0;
    for (const ReportedMismatch& m : report.mismatches) {
        if (shown == kShown) break;
        std::string entry = m.area != areaShown ? std::string(MismatchAreaName(m.area)) + " " : "";
        entry += m.address + ": expected " + m.expected + ", read " + m.read;
        const std::string piece = (text.empty() ? "" : "; ") + entry;
        if (text.size() + piece.size() > room) break;
        text += piece;
        areaShown = m.area;
        ++shown;
    }
    if (report.codeProtected && text.size() + kProtected.size() <= room) text = std::string(kProtected) + text;
    return text;
}

}  // namespace

// The report, and the first mismatches with their count after the last-error
// text: a host, and the command line's closing message, can say where the
// part differs even without an error-line callback.
void ReportMismatches(int32_t total) {
    const ErrorReportSummary report = PutErrorReport(Run().results.compare);
    std::string text = PeekLastErrorText();
    char head[64];
    std::snprintf(head, sizeof head, "%sfirst of %d mismatches: ", text.empty() ? "" : "\n", static_cast<int>(total));
    const size_t used = text.size() + std::strlen(head);
    if (used >= kLastErrorCapacity - 1) return;
    const std::string first = FirstMismatchesText(report, kLastErrorCapacity - 1 - used);
    if (first.empty()) return;
    SetLastErrorText((text + head + first).c_str());
}

bool IsOperationActive() { return R().operationActive; }

const char* GetOperationCaption(int op) {
    const char* device = RunDevice().Name;
    const char* fixed = nullptr;
    switch (op) {
        case 0: std::snprintf(R().captionText, sizeof R().captionText, "Chip Programming (%s)", device); return R().captionText;
        case 1: std::snprintf(R().captionText, sizeof R().captionText, "Chip Reading (%s)", device); return R().captionText;
        case 2: std::snprintf(R().captionText, sizeof R().captionText, "Chip Verification (%s)", device); return R().captionText;
        case 3: std::snprintf(R().captionText, sizeof R().captionText, "Blank Check (%s)", device); return R().captionText;
        case 9: fixed = "Saving Vdd/Vpp calibration values"; break;
        case 11: fixed = "Saving Manufacturer's Key"; break;
        case 12:
        case 15: fixed = "Firmware Upgrade"; break;
        case 21: fixed = "Environment Transfer"; break;
        case 22: fixed = "Assign Address to Gang Box"; break;
        case 23: fixed = "Chip Programming (Standalone Mode)"; break;
        case 24: fixed = "Reading Results From Programmer"; break;
        case 25: fixed = "Getting Environments Information"; break;
        case 27: fixed = "Clearing Results"; break;
        case 4:
        case 5:
        case 6: break;
        default:
            if (op <= 32) fixed = "";
            break;
    }
    if (fixed != nullptr) {
        std::snprintf(R().captionText, sizeof R().captionText, "%s", fixed);
    } else {
        // Ops 4, 5, 6 and every op above 32: the port of the run's settings.
        std::snprintf(R().captionText, sizeof R().captionText, "%s %s%d", "Communication on", "COM",
                      static_cast<int>(RunSettings().Com) + 1);
    }
    return R().captionText;
}

const char* CheckOperationAllowed(int op) {
    const uint32_t type = RunSettings().ProgrammerType;
    R().refusalText[0] = '\0';
    if (op == kOpAssignBoxAddress && type != 2 && type != 3) {
        std::snprintf(R().refusalText, sizeof R().refusalText, "Operation is allowed for %s only", kGangName);
    } else if (op >= 0 && op <= 3 && type == 2) {
        std::snprintf(R().refusalText, sizeof R().refusalText,
                      "Operation is not allowed for %s. Switch to standalone mode or select %s",
                      kGangName, "KIV2-GANG/COMBO(Single)");
    } else if (op == kOpEnvironmentTransfer && type == 0) {
        std::snprintf(R().refusalText, sizeof R().refusalText, "Operation is not allowed for %s", kKiv01Name);
    } else if (op >= 23 && op <= 26 && type == 0) {
        std::snprintf(R().refusalText, sizeof R().refusalText,
                      "Operation is not allowed for %s. Switch to PC-driven mode", kKiv01Name);
    }
    return R().refusalText;
}

int OperationUsesMemorySpace(int op) {
    if (op == 4 || op == 5 || op == 6 || op == 13 || op == 14 || op == 32) return 0;
    if (op >= 17 && op <= 30) return 0;
    return 1;
}

int IsGangReportResult(int result) {
    return result == 3 || result == 4 || result == 7 || result == 11;
}

void ShowOperationError(int result) {
    if (ScriptJumpFailed()) return;  // the internal error says more than any advice
    const bool standalone = Sequencer().standaloneMode != 0;
    const ProgrammerInfo& info = LiveProgrammerInfo();
    const DeviceRecord& device = RunDevice();
    switch (result) {
        case 2: {
            // The run's own text says where the line failed, on its second line: kept.
            const std::string before = PeekLastErrorText();
            const size_t cause = before.rfind("Communication error", 0) == 0 ? before.find('\n') : std::string::npos;
            FormatLastErrorText("%s %s%s", "Communication error", GetChannelName(),
                                cause != std::string::npos ? before.c_str() + cause : "");
            break;
        }
        case 3:
            if (standalone) SetLastErrorText("");
            else if (info.configuration == 2) SetLastErrorText("Vdd overload error");
            else if (info.highCurrent)
                FormatLastErrorText("%s. Connect KIV2 power supply to increase Vdd drive limit to 250mA",
                                    "Vdd overload error");
            else SetLastErrorText("Vdd overload error");
            break;
        case 4: SetLastErrorText(standalone ? "" : "Vpp overload error"); break;
        case 7: SetLastErrorText(""); break;
        case 73:
            // The step named the phase, the request and the address.
            if (PeekLastErrorText()[0] == '\0')
                FormatLastErrorText("Errorcode %d: %s", result, ResultText(result));
            break;
        case 11:
            if (standalone) SetLastErrorText("");
            else FormatLastErrorText("I2C error, check slave address in \"%s\" file", "*.cfg");
            break;
        case 13:
            // The key step said why (no key in the programmer, old firmware, a mode it knows not).
            if (!Run().results.keyReasonGiven) SetLastErrorText("Invalid manufacturer's key");
            break;
        case 19:
            // Headless, a question the run put was answered No for the user.
            if (!UnaskedQuestion().empty())
                FormatLastErrorText("User Break: the question \"%.300s\" was answered No, as there is no display and "
                                    "no one to ask",
                                    UnaskedQuestion().c_str());
            else SetLastErrorText("User Break");
            break;
        case 23: FormatLastErrorText("%s. %s", "Invalid firmware", FirmwareUpgradePath()); break;
        case 26:
            if (info.versionWord >= 770) {
                const uint32_t min = info.secondGeneration ? device.FirmKiv2Min : device.FirmMin;
                FormatLastErrorText("Firmware %d.%d or higher required. %s",
                                    static_cast<int>((min >> 8) & 0xFF), static_cast<int>(min & 0xFF),
                                    FirmwareUpgradePath());
            } else {
                SetLastErrorText(
                    "Firmware 3.2 or higher required. Contact your distributor for hardware upgrade");
            }
            break;
        case 27:
            SetLastErrorText(
                "Expansion PCB (KIV-SUB) required. Contact your local distributor for details");
            break;
        case 30:
            SetLastErrorText("KIV2 family programmer required. Contact your local distributor for details");
            break;
        case 32: {
            const uint32_t selected = RunSettings().ProgrammerType;
            const uint32_t detected = info.detectedType;
            if (selected < 5 && detected < 5) {
                FormatLastErrorText(
                    "Mismatch between programmers: selected %s, detected %s. Run \"%s\"",
                    ProgrammerTypeName(selected), ProgrammerTypeName(detected),
                    "Programmer/Select Programmer");
            } else {
                FormatLastErrorText("Mismatch between selected and detected programmers. Run \"%s\"",
                                    "Programmer/Select Programmer");
            }
            break;
        }
        case 33:
            FormatLastErrorText("Invalid environment %s. Create new environment and run %s",
                                GetChannelName(), EnvironmentTransferPath());
            break;
        case 34:
            FormatLastErrorText("Environment database mismatch between PC software and programmer "
                                "firmware %s. %s",
                                GetChannelName(), FirmwareUpgradePath());
            break;
        case 35:
            FormatLastErrorText("Environment database mismatch between firmware and environment %s. "
                                "Create new environment and run %s",
                                GetChannelName(), EnvironmentTransferPath());
            break;
        default:
            FormatLastErrorText("Errorcode %d: %s", result,
                                ResultText(result));
            break;
    }
}

namespace {

// A read only reads: the protection test that the family's verify runs
// judges the configuration words the read gave. The test sends nothing.
void JudgeProtectionOfRead() {
    for (const uint16_t code : ScriptsOf(RunDevice()).verify) {
        switch (code) {
            case step::TestCodeProtectedMidrange:
            case step::TestCodeProtectedPic18:
            case step::TestCodeProtectedFlashConfig:
            case step::TestCodeProtectedPic24: RunStep(code); return;
            default: break;
        }
    }
}

}  // namespace

int RunOperation(int op, const OperationParameters& params) {
    if (R().operationActive) return kResultOperationInProgress;
    ActiveGuard active;

    PrepareEngine(op, params);
    // What this run alone needs goes when it ends, however it ends: the
    // manufacturer's key in the run's copy of the settings, the environment
    // image and what was read back of it, the RAM bytes a write sent (a
    // secure request carries the cipher key).
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() {
            KivSettings& settings = CurrentSnapshot().settings;
            std::memset(settings.ManKey, 0, sizeof settings.ManKey);
            Run().params.environment = EnvironmentRequest{};
            std::memset(Run().params.ram.data, 0, sizeof Run().params.ram.data);
            EnvironmentTransfer().readBack = std::vector<uint8_t>{};
        }
    } release;
    SetLastErrorText("");
    ClearUnaskedQuestion();

    const char* refusal = CheckOperationAllowed(op);
    if (refusal[0] != '\0') {
        SetLastResult(kResultNotAllowedForProgrammer);
        SetLastErrorText(refusal);
        return LastResult();
    }
    // A key no decoder could learn is refused before the port opens, so no
    // part gets it.
    const std::string learning = SecureLearningRefusal(RunDevice(), Device().encoderLayout, RunSettings(),
                                                       op == kOpProgram && IsSerializationOn());
    if (!learning.empty()) {
        SetLastResult(kResultKeyGenerationError);
        SetLastErrorText(learning.c_str());
        return LastResult();
    }

    // Settings kept from another part (a device selected keeping them, a
    // configuration blob) must not put more on the target than this part
    // takes: refused before the port opens.
    if (op <= kOpBlankCheck && CheckVoltageCeilings(RunSettings(), RunDevice()) != 0) {
        SetLastResult(kResultInvalidParameters);
        return LastResult();
    }

    if ((State().portReopenMask & 0x01) == 0) {
        // Opening the port pumps no messages, so nothing can call in meanwhile.
        R().operationActive = false;
        const int opened = R().portReopener != nullptr ? R().portReopener() : 2;
        R().operationActive = true;
        if (opened != 0) return LastResult();
    }

    uint16_t& spaces = State().selectedMemorySpaces;
    if (op == kOpFirmwareUpgrade1 || op == kOpFirmwareUpgrade2) spaces |= 0x01;
    if (op != kOpEnvironmentTransfer) ClampMemorySpace(&spaces);
    if (OperationUsesMemorySpace(op) && spaces == 0) {
        SetLastResult(kResultNoSpaceSelected);
        SetLastErrorText("No memory space selected for operation");
        return LastResult();
    }

    if (op == kOpRead) SwitchSerializationOff();

    const bool serialized = (op == kOpProgram || op == kOpStandaloneProgram) && IsSerializationOn();
    if (serialized && !PrepareSerialNumbers(op)) return LastResult();

    // The encoder's seed and serial number, as serialization just prepared them.
    std::memcpy(Run().params.encoderData, Device().encoderData, sizeof Run().params.encoderData);
    LoadStepList(GetOperationScript(op, RunDevice()));
    // A read becomes a file that programs other parts, and verify, blank
    // check and program's verify pass a part on what was read: with a
    // programmer that answers checksum mode 0 alone, each memory read reply
    // that sum cannot vouch for is read twice (the others go in mode 1).
    struct ConfirmDuringRun {
        explicit ConfirmDuringRun(bool on) { Link().confirmReplies = on; }
        ~ConfirmDuringRun() { Link().confirmReplies = false; }
    } confirm(op == kOpRead || op == kOpVerify || op == kOpBlankCheck || op == kOpProgram);
    RunWithProgress(GetOperationCaption(op), op == kOpStandaloneProgram || op == kOpReadStandaloneResults,
                    op == kOpRead ? JudgeProtectionOfRead : nullptr);
    PostProcess(op);
    if (serialized) SettleSerialNumbers();
    return LastResult();
}

void RunWithProgress(const char* caption, bool isStandalone, void (*beforeHandOver)()) {
    KivTestWindowCallback callback = Host().ProgressCallback();
    const bool builtIn = callback == nullptr;
    if (builtIn) callback = isStandalone ? R().builtinGang : R().builtinBar;
    if (callback == nullptr) callback = NoProgress;

    ActiveGuard active;
    AutoResource resource(builtIn, false);
    TickContext ctx;
    R().cancelRequest = 0;
    ResetSequencer(State().selectedMemorySpaces);

    SequencerState& seq = Sequencer();
    callback(0, "Communicating with the programmer", "Please wait...", caption, 0, 0, -1, nullptr);
    for (;;) {
        seq.cancelCopy = R().cancelRequest;
        TickSequencer(ctx);
        if (ctx.done) break;
        const uint16_t bits = ctx.bits;
        if ((bits & kStepLinesShow) || ctx.forceMessage) {
            callback(0, StatusLine1(), StatusLine2(), caption, 0, 0, -1, nullptr);
            ctx.messagesShown = 1;
        }
        if ((bits & kStepLinesRefresh) && ctx.messagesShown) {
            callback(1, StatusLine1(), StatusLine2(), nullptr, 0, 0, -1, nullptr);
        }
        if (bits & (kStepDone | kStepLinesOff)) ctx.messagesShown = 0;
        if (bits & kStepBarStart) {
            callback(2, StatusLine1(), StatusLine2(), caption, seq.progressMax, seq.progressPosition,
                     seq.currentChannel, seq.channelRow);
            ctx.barShown = 1;
        }
        if ((bits & kStepBarAdvance) && ctx.barShown) {
            callback(3, StatusLine1(), StatusLine2(), nullptr, 0, seq.progressPosition,
                     seq.currentChannel, seq.channelRow);
        }
        if (bits & (kStepDone | kStepBarOff)) ctx.barShown = 0;
        ProcessMessages();
    }
    // What the run answers goes to its results; nothing reads the steps'
    // working state after this.
    if (beforeHandOver != nullptr) beforeHandOver();
    HandOverRunResults();
    callback(4, nullptr, nullptr, nullptr, 0, 0, -1, nullptr);

    // A gang run that ends in a reportable error stays up until the user closes it.
    if (State().errScreenStaPrg && builtIn && isStandalone && IsGangReportResult(LastResult())) {
        resource.WaitForUser(true);
    }
    ResetStepSubState();
}

void RequestCancel() {
    R().cancelRequest = 1;
    Sequencer().cancelFlag = 1;
    SetLastResult(kResultUserCancel);
}

void SetBuiltinProgressWindows(ProgressWindowUpdate barUpdate, ProgressWindowUpdate gangUpdate,
                               ProgressWindowsClose close) {
    R().builtinBar = barUpdate;
    R().builtinGang = gangUpdate;
    R().builtinClose = close;
}

int ProgressBarView() { return R().progressView; }
void SetProgressBarView(int mode) {
    if (mode >= 0 && mode <= 2) R().progressView = mode;
}

void ProcessMessages() { MessagePump::Pump(); }

int StandaloneResultOfChannel(int channel) { return StandaloneResultOf(LiveSettings(), channel); }

void SetPortReopener(PortReopener reopen) { R().portReopener = reopen; }

}  // namespace kiv
