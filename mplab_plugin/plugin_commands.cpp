// What the menu and toolbar commands do.
#include <cstring>
#include <vector>

#include "com/platform_dialogs.h"
#include "library_calls.h"
#include "plugin_core.h"

namespace kivplugin {

using namespace kivcom;

namespace {

const char kEnvironmentFilter[] = "Project Files (*.pj2)|*.pj2|All Files (*.*)|*.*||";
const char kSerializationFilter[] = "Serialization Files (*.ser)|*.ser|All Files (*.*)|*.*||";
const char kHexFilter[] = "Intel Hex Files (*.hex)|*.hex|All Files (*.*)|*.*||";
const char kUnfinished[] = "not implemented as of Feb 3, 2007";
const char kOperationFile[] = "temphex.hex";
constexpr uint32_t kSaveFlags = 0x2 | 0x4;  // confirm overwrite, hide read-only
constexpr uint32_t kOpenFlags = 0x4;
// The library takes paths of at most 260 characters with the terminator.
constexpr size_t kLongestPath = 259;
constexpr int kFirmwareUpgraded = 2048;

constexpr int kStandaloneAction = 5;
constexpr uint32_t kStandaloneMask = 23;

// A path from a dialog, or false after saying it is too long.
bool LibraryPath(const std::string& chosen, std::string* path) {
    if (chosen.size() > kLongestPath) {
        const std::string text = "The path is too long for the library: \"" + chosen + "\"";
        OutputLine(text, kErrorColour);
        HostMessageBox(text);
        return false;
    }
    *path = chosen;
    return true;
}

bool Choose(bool save, const char* filter, const std::string& folder, std::string* path) {
    std::string chosen;
    if (!Dialogs().ChooseFile(save, filter, folder, save ? kSaveFlags : kOpenFlags, &chosen)) return false;
    return LibraryPath(chosen, path);
}

void Status(const char16_t* text) {
    if (Host().status != nullptr) Host().status->SetText(text);
}
void StatusDone() {
    if (Host().status != nullptr) Host().status->ClearText();
}

// Frees the record's buffers on every exit path.
struct TransferRecord {
    KivHardMemories record{};
    ~TransferRecord() { FreeMemoryTransfer(record); }
};

}  // namespace

std::string EnvironmentPath(const std::string& chosen) {
    return chosen.find(".pj2") == std::string::npos ? chosen + ".pj2" : chosen;
}

void PluginCore::ExecuteMenuCommand(IHostMenu* menu, uint32_t command) {
    if (busy_) return;
    busy_ = true;
    try {
        RunCommand(menu, command);
    } catch (...) {
        busy_ = false;
        throw;
    }
    busy_ = false;
}

void PluginCore::ExecuteToolbarCommand(IHostToolbar*, uint32_t command) {
    if (command < command::kProgram || command > command::kBlankCheck) return;
    ExecuteMenuCommand(nullptr, command);
}

void PluginCore::RunCommand(IHostMenu* menu, uint32_t id) {
    switch (id) {
        case command::kEnable: return EnableProgrammer();
        case command::kDisable: return DisableProgrammer();
        case command::kModePcDriven: return SetMode(menu, 0);
        case command::kModeStandalone: return SetMode(menu, 1);
        case command::kProgram: return Program();
        case command::kVerify: return CheckOperation(2);
        case command::kRead: return CheckOperation(3);
        case command::kBlankCheck: return CheckOperation(4);
        case command::kSaveEnvironment: return SaveEnvironmentAs();
        case command::kTransferEnvironment: return TransferEnvironmentFile();
        case command::kUnfinishedFile: {
            std::string path;
            if (Choose(false, kEnvironmentFilter, {}, &path)) OutputLine(kUnfinished);
            return;
        }
        case command::kDisableSqtp: return DisableSqtp();
        case command::kLoadSqtp: return LoadSqtpFile();
        case command::kCreateSqtp: return CreateSqtpFile();
        case command::kFirmwareUpgrade: return UpgradeFirmware();
        case command::kUnfinished: return OutputLine(kUnfinished);
        case command::kAbout: return ShowAbout();
        case command::kSettings: return ShowSettings();
        default: return;
    }
}

void PluginCore::EnableProgrammer() {
    GuardedCall([] {
        KIV_ENTRY(KivSetProgressBarView)(0);
        KIV_ENTRY(KivReleaseCom)();
        return 0;
    });
    const int rc = GuardedCall([] {
        const int open = KIV_ENTRY(KivInitCom)(0, 0, 0);
        return open != 0 ? open : KIV_ENTRY(KivConnect)(0);
    });
    if (rc != 0) {
        if (rc != kLibraryFault) HostMessageBox(WithCause("Can't open port", LibraryLastMessage()));
        return;
    }
    enabled_ = true;
    OutputLine("Programmer is enabled");
}

void PluginCore::DisableProgrammer() {
    GuardedCall([] { return KIV_ENTRY(KivReleaseCom)(), 0; });
    enabled_ = false;
    OutputLine("Programmer is disabled");
}

void PluginCore::SetMode(IHostMenu* menu, int mode) {
    // The menu changes before the library answers.
    if (menu != nullptr) {
        menu->SetCaption(command::kModeMenu, mode == 0 ? u"Mode (PC-driven)" : u"Mode (Standalone)");
        menu->SetState(command::kModePcDriven, mode == 0 ? 2 : 0);
        menu->SetState(command::kModeStandalone, mode == 0 ? 0 : 2);
    }
    if (!CallReported([&] { return KIV_ENTRY(KivSetProgMode)(mode); })) return;
    OutputLine(mode == 0 ? "Mode is set to PC-Driven" : "Mode is set to Standalone");
}

void PluginCore::Program() {
    Status(u"Programming");
    const bool ok = ProgMode() != 0 ? ProgramStandalone() : RunOperation(1);
    if (ok) OutputLine("Program succeeded");
    StatusDone();
}

void PluginCore::CheckOperation(int action) {
    if (ProgMode() == 1) {
        HostMessageBox("Can't be run in standalone mode");
        return;
    }
    static const char16_t* const statusTexts[] = {u"Verifying", u"Reading", u"Blank checking"};
    static const char* const successLines[] = {"Verify succeeded", "Read succeeded", "Blank check succeeded"};
    Status(statusTexts[action - 2]);
    if (RunOperation(action)) OutputLine(successLines[action - 2]);
    StatusDone();
}

bool PluginCore::RunOperation(int action) {
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(1), 0; });
    TransferRecord transfer;
    // A memory the IDE would not give whole stops the command before the
    // part is touched.
    if (!ReadHostMemories(transfer.record)) return false;
    bool ok = CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 0); });
    uint32_t start = 0, end = 0;
    uint16_t mask = 0;
    ok = CallReported([&] { return KIV_ENTRY(KivGetPmAddr)(&start, &end); }) && ok;
    ok = CallReported([&] { return KIV_ENTRY(KivGetMemorySpace)(&mask); }) && ok;
    // Without the images, the range and the mask the action would run on
    // whatever the library held before.
    if (ok) {
        ok = CallReported([&] {
            return KIV_ENTRY(KivDoAction)(action, mask, 1, start, end, 0, kOperationFile);
        });
    }
    // A failed read leaves the IDE's memories as they were; a memory the
    // IDE did not take whole is a failure of the command too.
    const bool writeBack = ok || action != 3;
    if (writeBack && CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 1); }))
        ok = WriteHostMemories(transfer.record) && ok;
    return ok;
}

bool PluginCore::ProgramStandalone() {
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(1), 0; });
    const int rc = GuardedCall([] {
        return KIV_ENTRY(KivDoAction)(kStandaloneAction, kStandaloneMask, 0, 0, 0, 0, kOperationFile);
    });
    if (rc == 0) return true;
    if (rc != kLibraryFault) OutputLine(LibraryLastMessage(), kErrorColour);
    return false;
}

void PluginCore::SaveEnvironmentAs() {
    std::string chosen;
    if (!Choose(true, kEnvironmentFilter, {}, &chosen)) return;
    std::string path;
    if (!LibraryPath(EnvironmentPath(chosen), &path)) return;
    TransferRecord transfer;
    if (!ReadHostMemories(transfer.record)) return;
    if (!CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 0); })) return;
    if (!CallReported([&] { return KIV_ENTRY(KivSaveEnvironment)(path.c_str()); })) return;
    OutputLine("Environment save succeeded");
}

void PluginCore::TransferEnvironmentFile() {
    std::string path;
    if (!Choose(false, kEnvironmentFilter, {}, &path)) return;
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(0), 0; });
    if (!CallReported([&] { return KIV_ENTRY(KivTransferEnvironmentToKiv)(path.c_str()); })) return;
    OutputLine("Environment file transfer succeeded");
}

void PluginCore::DisableSqtp() {
    GuardedCall([] { return KIV_ENTRY(KivDisableSqtp)(), 0; });
    TransferRecord transfer;
    // What the library leaves out of a buffer goes back into the IDE as it
    // was read: a buffer read in part would put zeros there.
    if (!ReadHostMemories(transfer.record)) return;
    if (!CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 1); })) return;
    if (!WriteHostMemories(transfer.record)) return;
    OutputLine("SQTP disabled successfully");
}

void PluginCore::LoadSqtpFile() {
    std::string path;
    if (!Choose(false, kSerializationFilter, {}, &path)) return;
    TransferRecord transfer;
    if (!ReadHostMemories(transfer.record)) return;
    if (!CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 0); })) return;
    if (!CallReported([&] { return KIV_ENTRY(KivLoadSerFile)(path.c_str()); })) return;
    if (!CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 1); })) return;
    if (!WriteHostMemories(transfer.record)) return;
    OutputLine("Serialization file loaded successfully");
}

void PluginCore::CreateSqtpFile() {
    int answer = Dialogs().RunModal("Create SQTP File", {});
    if (answer == kDialogShowOwn) answer = RunOwnSqtpFileDialog();
    if (answer == kDialogOk) OutputLine("Serialization file created successfully");
}

void PluginCore::UpgradeFirmware() {
    const std::string folder = PluginFolder();
    std::string path;
    if (!Choose(false, kHexFilter, folder.empty() ? std::string() : folder + "KIV2 Firmware Files", &path)) return;
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(0), 0; });
    // The library's own record is what KivGetConfig points at, and the
    // upgrade rewrites it: keep a copy to restore from.
    std::vector<uint8_t> saved;
    if (!CopyLibraryConfig(&saved)) return;
    bool ok = true;
    const int rc = GuardedCall([&] { return KIV_ENTRY(KivFirmwareUpgrade)(path.c_str(), ""); });
    if (rc != kFirmwareUpgraded) {
        ok = false;
        if (rc != kLibraryFault) ReportLibraryFailure();
    }
    if (!CallReported([&] {
            return KIV_ENTRY(KivSetConfig)(saved.empty() ? nullptr : saved.data(), static_cast<uint32_t>(saved.size()));
        }))
        return;
    const std::string device = Narrow(deviceName_);
    if (!CallReported([&] { return KIV_ENTRY(KivSelectDeviceByName)(device.c_str(), 0); })) return;
    if (ok) OutputLine("Firmware is upgraded successfully");
}

void PluginCore::ShowAbout() {
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(0), 0; });
    const int rc = GuardedCall([] { return KIV_ENTRY(KivConnect)(0); });
    if (rc != 0 && rc != kLibraryFault) HostMessageBox(WithCause("Can't open port", LibraryLastMessage()));
    if (Dialogs().RunModal("About", {rc == 0 ? "connected" : "not connected"}) == kDialogShowOwn)
        RunOwnAboutDialog(rc == 0);
}

void PluginCore::ShowSettings() {
    const int answer =
        kind_ == kGangProgrammer
            ? Dialogs().RunModal("Settings", {"KIV2 GANG Settings", "GANG Configuration", "Communication", "Voltages",
                                              "Memory Ranges", "Clock/Data/MCLR", "GANG Address"})
            : Dialogs().RunModal("Settings",
                                 {"KIV2 Settings", "Communication", "Voltages", "Memory Ranges", "Clock/Data/MCLR"});
    if (answer == kDialogShowOwn) RunOwnSettingsSheet(kind_);
}

}  // namespace kivplugin
