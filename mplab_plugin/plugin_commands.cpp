// What the menu and toolbar commands do.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
// The one result of KivFirmwareUpgrade that counts as success; zero does not.
constexpr int kFirmwareUpgraded = 2048;

// Passed unchanged to KivDoAction when programming in standalone mode, together with
// kStandaloneMask.
constexpr int kStandaloneAction = 5;
constexpr uint32_t kStandaloneMask = 23;

// What a command that stops leaves done and undone, one wording each.
const char kDisabledStays[] = "The programmer stays disabled.";
const char kModeUnchanged[] = "The programmer's mode is unchanged.";
const char kNotTransferred[] = "Nothing was transferred to the programmer.";
const char kNotSaved[] = "The environment was not saved.";
const char kNotLoaded[] = "Serialization file not loaded; serialization is as it was.";
const char kWordsNotBack[] = "SQTP is disabled; the words the serial number took in the IDE were not given back.";
const char kNotUpgraded[] = "The firmware was not upgraded.";
const char kNoProgrammerShown[] = "The About box shows no programmer.";
const char kMemoriesNotUpdated[] = "The IDE's memories were not updated.";
// By action (1 program, 2 verify, 3 read, 4 blank check): stopped before
// the part was touched, and stopped by the library.
const char* const kNothingDone[] = {"Nothing was programmed; the part is unchanged.", "Nothing was verified.",
                                    "Nothing was read; the IDE's memories are unchanged.",
                                    "Nothing was blank checked."};
// Both tables are indexed by action - 1, so only actions 1 to 4 are valid.
const char* const kNotDone[] = {"Program did not succeed.", "Verify did not succeed.",
                                "Nothing was read into the IDE; its memories are unchanged.",
                                "Blank check did not succeed."};

// A path from a dialog, or false after saying it is too long.
bool LibraryPath(const std::string& chosen, std::string* path) {
    // Example: a 260-character path is refused, and a 259-character one passes.
    if (chosen.size() > kLongestPath) {
        ReportFailure("The path is too long for the library: \"" + chosen + "\"\nNothing was done with it.");
        return false;
    }
    *path = chosen;
    return true;
}

bool Choose(bool save, const char* filter, const std::string& folder, std::string* path) {
    std::string chosen;
    // Save dialogs get kSaveFlags; open dialogs get kOpenFlags.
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
    // Each early return in a command frees what ReadHostMemories allocated.
    ~TransferRecord() { FreeMemoryTransfer(record); }
};

// Whether the library serializes, and from which file.
struct SerializationState {
    bool on = false;
    std::string file;
};
SerializationState LibrarySerialization() {
    SerializationState state;
    // The lambda returns 0, so a thrown exception is the only failure GuardedCall sees. After one,
    // state stays off with no file.
    GuardedCall([&] {
        KivDisplayValues values{};
        KIV_ENTRY(KivGetDisplayValues)(&values);
        state.on = values.SerializationOn != 0;
        if (values.SerFileText != nullptr) state.file = values.SerFileText;
        return 0;
    });
    return state;
}

// Serialization back as it was before a command that did not complete.
void RestoreSerialization(const SerializationState& before) {
    const SerializationState now = LibrarySerialization();
    // When the library already matches the earlier state, nothing is called.
    if (now.on == before.on && now.file == before.file) return;
    // Switched off first, so a state that was off before ends up off.
    if (now.on) GuardedCall([] { return KIV_ENTRY(KivDisableSqtp)(), 0; });
    // A state that was on but had no file name cannot be taken up again and is left off.
    if (before.on && !before.file.empty()) {
        const std::string path = before.file;
        if (GuardedCall([&] { return KIV_ENTRY(KivLoadSerFile)(path.c_str()); }) != 0)
            OutputLine("Serialization from " + path + " could not be taken up again: " + FailureText(Host().lastResult) +
                           "\nSerialization is off.",
                       kErrorColour);
    }
}

// Little-endian, at most WordSize bytes and never past Length. With WordSize 2, the bytes 0x34,
// 0x12 give 0x1234. A word cut short by the end uses only its bytes inside the buffer.
uint32_t WordAt(const KivHardMemory& area, uint32_t offset) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < area.WordSize && offset + i < area.Length; ++i)
        value |= static_cast<uint32_t>(area.Buffer[offset + i]) << (8 * i);
    return value;
}

// The reverse of WordAt, with the same bounds, so bytes past Length are never written.
void PutWord(KivHardMemory& area, uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < area.WordSize && offset + i < area.Length; ++i)
        area.Buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Only the program memory goes back into the IDE: the others stay as they are.
void KeepProgramMemoryOnly(KivHardMemories& record) {
    // Entries are zeroed after freeing, so WriteHostMemories skips them and a later
    // FreeMemoryTransfer sees null buffers.
    for (int entry : {KIV_HARD_ID, KIV_HARD_DM, KIV_HARD_CONFIG}) {
        CoTaskMemFree(record.Area[entry].Buffer);
        record.Area[entry] = {};
    }
}

// Example: the program and ID kinds give "Program memory, ID".
std::string NameList(const std::vector<uint32_t>& kinds) {
    std::string text;
    for (uint32_t kind : kinds) text += (text.empty() ? "" : ", ") + std::string(HostMemoryName(kind));
    return text;
}

}  // namespace

// Same rule as SqtpFilePath: ".pj2" is added only when it appears nowhere in the path.
std::string EnvironmentPath(const std::string& chosen) {
    return chosen.find(".pj2") == std::string::npos ? chosen + ".pj2" : chosen;
}

void PluginCore::ExecuteMenuCommand(IHostMenu* menu, uint32_t command) {
    // A command that arrives while another is running is ignored.
    if (busy_) return;
    busy_ = true;
    try {
        RunCommand(menu, command);
    } catch (...) {
        // The flag is cleared before the exception leaves, so later commands are not locked out.
        busy_ = false;
        throw;
    }
    busy_ = false;
}

void PluginCore::ExecuteToolbarCommand(IHostToolbar*, uint32_t command) {
    // Only ids numerically from kProgram to kBlankCheck pass; any other toolbar id does nothing.
    if (command < command::kProgram || command > command::kBlankCheck) return;
    ExecuteMenuCommand(nullptr, command);
}

void PluginCore::RunCommand(IHostMenu* menu, uint32_t id) {
    switch (id) {
        case command::kEnable: return EnableProgrammer();
        case command::kDisable: return DisableProgrammer();
        // Mode 0 is PC-driven and 1 is standalone, the value KivSetProgMode receives.
        case command::kModePcDriven: return SetMode(menu, 0);
        case command::kModeStandalone: return SetMode(menu, 1);
        case command::kProgram: return Program();
        // The action numbers 2, 3 and 4 are the ones KivDoAction and the message tables use.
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
    // Releasing first lets enable reopen a port the library already holds. The results of these
    // two steps are ignored.
    GuardedCall([] {
        KIV_ENTRY(KivSetProgressBarView)(0);
        KIV_ENTRY(KivReleaseCom)();
        return 0;
    });
    int rc = GuardedCall([] { return KIV_ENTRY(KivInitCom)(0, 0, 0); });
    if (rc != 0) {
        // GuardedCall has already shown a thrown exception, so only a library failure gets the
        // headed message.
        if (rc != kLibraryFault)
            ReportFailure(WithConsequence(Headed(kCantOpenPort, LibraryLastMessage()), kDisabledStays));
        return;
    }
    // The port opened; a programmer that does not answer is the library's to name.
    if (!CallReported([] { return KIV_ENTRY(KivConnect)(0); }, kDisabledStays)) return;
    // Enabled only after the port opens and the connect succeeds.
    enabled_ = true;
    OutputLine("Programmer is enabled");
}

void PluginCore::DisableProgrammer() {
    // Marked disabled whatever the release returns.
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
    if (!CallReported([&] { return KIV_ENTRY(KivSetProgMode)(mode); }, kModeUnchanged)) return;
    OutputLine(mode == 0 ? "Mode is set to PC-Driven" : "Mode is set to Standalone");
}

void PluginCore::Program() {
    Status(u"Programming");
    // Any nonzero mode programs standalone, with no IDE memories involved.
    const bool ok = ProgMode() != 0 ? ProgramStandalone() : RunOperation(1);
    if (ok) OutputLine("Program succeeded");
    StatusDone();
}

void PluginCore::CheckOperation(int action) {
    // Only mode 1 is refused. statusTexts and successLines are indexed by action - 2, which covers
    // actions 2 to 4.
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
    const std::string nothingDone = kNothingDone[action - 1];
    TransferRecord transfer;
    // A memory the IDE would not give whole stops the command before the
    // part is touched.
    if (!ReadHostMemories(transfer.record, nothingDone)) return false;
    // Taken before the library gets the images, so it records the words the serial number will
    // cover as the IDE held them.
    const SerialSnapshot serial = TakeSerialSnapshot(transfer.record);
    bool ok = CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 0); }, nothingDone);
    uint32_t start = 0, end = 0;
    uint16_t mask = 0;
    // Written as call && ok, so each call still runs and reports after an earlier one failed.
    ok = CallReported([&] { return KIV_ENTRY(KivGetPmAddr)(&start, &end); }, nothingDone) && ok;
    ok = CallReported([&] { return KIV_ENTRY(KivGetMemorySpace)(&mask); }, nothingDone) && ok;
    // Without the images, the range and the mask the action would run on
    // whatever the library held before.
    if (ok) {
        ok = CallReported([&] { return KIV_ENTRY(KivDoAction)(action, mask, 1, start, end, 0, kOperationFile); },
                          kNotDone[action - 1]);
    }
    // A failed read leaves the IDE's memories as they were; a memory the
    // IDE did not take whole is a failure of the command too.
    const bool writeBack = ok || action != 3;
    if (writeBack &&
        CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 1); }, kMemoriesNotUpdated)) {
        std::vector<uint32_t> kept;
        // The empty consequence means a word failure is reported without a further line.
        const bool whole = WriteHostMemories(transfer.record, {}, &kept);
        ok = whole && ok;
        const bool programKept = std::find(kept.begin(), kept.end(), kMemoryProgram) != kept.end();
        // What a read brings in is the part's: no serial number of ours.
        if (action == 3) {
            // When program memory was kept, the remembered serial words still describe the IDE, so
            // they stay.
            if (!programKept) serialWords_.clear();
        } else if (!programKept) {
            // Compares the fetched program memory with the snapshot to remember the words the
            // serial number placed.
            NoteSerialWords(serial, transfer.record);
        }
        if (!whole) {
            std::vector<uint32_t> updated;
            for (uint32_t kind : {kMemoryProgram, kMemoryEeprom, kMemoryConfig, kMemoryId}) {
                // The same kind-to-entry pairing as the transfer's read order.
                const int entry = kind == kMemoryProgram ? KIV_HARD_PM
                                  : kind == kMemoryEeprom ? KIV_HARD_DM
                                  : kind == kMemoryConfig ? KIV_HARD_CONFIG
                                                          : KIV_HARD_ID;
                // Memories that were never transferred are left out of both lists.
                if (transfer.record.Area[entry].Buffer == nullptr || transfer.record.Area[entry].Length == 0) continue;
                if (std::find(kept.begin(), kept.end(), kind) == kept.end()) updated.push_back(kind);
            }
            // Example: "Updated in the IDE: Program memory; kept their contents: ID".
            OutputLine("Updated in the IDE: " + (updated.empty() ? std::string("none") : NameList(updated)) +
                           "; kept their contents: " + NameList(kept),
                       kErrorColour);
        }
    }
    return ok;
}

bool PluginCore::ProgramStandalone() {
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(1), 0; });
    const int rc = GuardedCall([] {
        return KIV_ENTRY(KivDoAction)(kStandaloneAction, kStandaloneMask, 0, 0, 0, 0, kOperationFile);
    });
    if (rc == 0) return true;
    // GuardedCall has already shown a thrown exception, so no channel report follows.
    if (rc == kLibraryFault) return false;
    OutputLine(WithConsequence(FailureText(rc), kNotDone[0]), kErrorColour);
    // Each channel that did not pass, with its own result.
    for (int channel = 0; channel < 64; ++channel) {
        int result = 0;
        GuardedCall([&] { return result = KIV_ENTRY(KivReadStaResOneCh)(channel), 0; });
        // Only positive channel results are reported.
        if (result <= 0) continue;
        std::string text;
        GuardedCall([&] {
            const char* message = KIV_ENTRY(KivGetErrorMessage)(static_cast<uint32_t>(result));
            text = message != nullptr ? message : "";
            return 0;
        });
        char name[96];
        // Four channels per box: channel index 5 prints as "Channel 6 (box 2.2)".
        std::snprintf(name, sizeof name, "Channel %d (box %d.%d): Errorcode %d: ", channel + 1, channel / 4 + 1,
                      channel % 4 + 1, result);
        OutputLine(name + text, kErrorColour);
    }
    return false;
}

void PluginCore::SaveEnvironmentAs() {
    std::string chosen;
    if (!Choose(true, kEnvironmentFilter, {}, &chosen)) return;
    std::string path;
    // Checked again after EnvironmentPath, because a 257-character choice plus ".pj2" makes 261
    // characters and is refused.
    if (!LibraryPath(EnvironmentPath(chosen), &path)) return;
    TransferRecord transfer;
    if (!ReadHostMemories(transfer.record, kNotSaved)) return;
    // The IDE's memories go to the library first, so the saved environment holds them.
    if (!CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 0); }, kNotSaved)) return;
    if (!CallReported([&] { return KIV_ENTRY(KivSaveEnvironment)(path.c_str()); }, kNotSaved)) return;
    OutputLine("Environment save succeeded");
}

void PluginCore::TransferEnvironmentFile() {
    std::string path;
    if (!Choose(false, kEnvironmentFilter, {}, &path)) return;
    // The file must open before the library is asked to transfer it.
    if (!FileOpens(path, kNotTransferred)) return;
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(0), 0; });
    if (!CallReported([&] { return KIV_ENTRY(KivTransferEnvironmentToKiv)(path.c_str()); }, kNotTransferred)) return;
    OutputLine("Environment file transfer succeeded");
}

void PluginCore::DisableSqtp() {
    // Read before disabling, since afterwards the library always reports serialization off.
    const bool wasOn = LibrarySerialization().on;
    GuardedCall([] { return KIV_ENTRY(KivDisableSqtp)(), 0; });
    // The library's images are not the IDE's (the user may have imported or
    // edited since): only the words our serial number took go back, into
    // the IDE's memory as it is now.
    if (wasOn && !serialWords_.empty()) {
        TransferRecord transfer;
        if (!ReadHostMemories(transfer.record, kWordsNotBack)) return;
        KeepProgramMemoryOnly(transfer.record);
        // The IDE is written only when at least one word was restored. A failed write returns with
        // serialWords_ kept and no success line.
        if (PutBackSerialWords(transfer.record) != 0 && !WriteHostMemories(transfer.record, kWordsNotBack)) return;
    }
    // Cleared even when serialization was off or nothing was restored.
    serialWords_.clear();
    OutputLine("SQTP disabled successfully");
}

void PluginCore::LoadSqtpFile() {
    std::string path;
    if (!Choose(false, kSerializationFilter, {}, &path)) return;
    if (!FileOpens(path, kNotLoaded)) return;
    // Captured before anything changes, so Undo has the state to return to.
    const SerializationState before = LibrarySerialization();
    TransferRecord transfer;
    if (!ReadHostMemories(transfer.record, kNotLoaded)) return;
    // A serialization already on gives its words back first, so that the
    // new number's words remember what the user had there.
    std::vector<SerialWord> previousWords = serialWords_;
    if (before.on) {
        GuardedCall([] { return KIV_ENTRY(KivDisableSqtp)(), 0; });
        // The old words go back into the record only; they reach the library with the
        // SetGetHardMemories call below and the IDE with WriteHostMemories.
        PutBackSerialWords(transfer.record);
    }
    // Whatever stops the command leaves serialization as it was.
    bool done = false;
    // Declared after the early returns that change nothing. Its destructor runs on every later
    // return and restores the library's serialization and the remembered words, unless done was
    // set.
    struct Undo {
        bool& done;
        const SerializationState& before;
        std::vector<SerialWord>& words;
        std::vector<SerialWord>& previous;
        ~Undo() {
            if (done) return;
            RestoreSerialization(before);
            words = previous;
        }
    } undo{done, before, serialWords_, previousWords};
    if (!CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 0); }, kNotLoaded)) return;
    if (!CallReported([&] { return KIV_ENTRY(KivLoadSerFile)(path.c_str()); }, kNotLoaded)) return;
    // Taken after KivLoadSerFile but before the images come back, so before holds the record's
    // words with any earlier serial number already undone.
    const SerialSnapshot serial = TakeSerialSnapshot(transfer.record);
    if (!CallReported([&] { return KIV_ENTRY(KivSetGetHardMemories)(&transfer.record, 1); }, kNotLoaded)) return;
    // The IDE did not take the serial number: the box says so with its reason.
    if (!WriteHostMemories(transfer.record, kNotLoaded)) return;
    done = true;
    // Cleared first, so NoteSerialWords takes every underlying value from the snapshot rather than
    // from the old list.
    serialWords_.clear();
    NoteSerialWords(serial, transfer.record);
    OutputLine("Serialization file loaded successfully");
}

PluginCore::SerialSnapshot PluginCore::TakeSerialSnapshot(const KivHardMemories& record) {
    SerialSnapshot snapshot;
    snapshot.on = LibrarySerialization().on;
    const KivHardMemory& pm = record.Area[KIV_HARD_PM];
    // The snapshot stays empty when serialization is off or there is no program memory.
    if (!snapshot.on || pm.Buffer == nullptr || pm.WordSize == 0) return snapshot;
    uint32_t start = 0, count = 0, first = 0, increment = 0;
    GuardedCall([&] { return KIV_ENTRY(KivGetSqtpRegion)(&start, &count), 0; });
    // Needs the IDE's program-memory start and address step. A zero step, or a serial region below
    // the IDE's start, leaves the snapshot empty.
    if (!HostRegionAddressing(kMemoryProgram, &first, &increment) || increment == 0 || start < first) return snapshot;
    // Example: start 0x108, first 0x100, increment 2 and WordSize 2 give word 4 at byte offset 8.
    // The 64-bit math keeps the products from wrapping.
    const uint64_t word = (uint64_t{start} - first) / increment;
    for (uint64_t n = 0; n < count; ++n) {
        const uint64_t offset = (word + n) * pm.WordSize;
        // Stops at the first word that would run past the buffer, so later words of the region are
        // not recorded.
        if (offset + pm.WordSize > pm.Length) break;
        snapshot.offsets.push_back(static_cast<uint32_t>(offset));
        snapshot.before.push_back(WordAt(pm, static_cast<uint32_t>(offset)));
    }
    return snapshot;
}

void PluginCore::NoteSerialWords(const SerialSnapshot& snapshot, const KivHardMemories& record) {
    // With serialization off, nothing is remembered.
    if (!snapshot.on) {
        serialWords_.clear();
        return;
    }
    const KivHardMemory& pm = record.Area[KIV_HARD_PM];
    std::vector<SerialWord> words;
    for (size_t n = 0; n < snapshot.offsets.size(); ++n) {
        const uint32_t offset = snapshot.offsets[n];
        const uint32_t before = snapshot.before[n];
        const uint32_t after = WordAt(pm, offset);
        const auto known = std::find_if(serialWords_.begin(), serialWords_.end(),
                                        [&](const SerialWord& w) { return w.offset == offset; });
        // The IDE still held our number there: what the user had is what
        // we remembered; otherwise it is what the IDE held.
        const bool ours = known != serialWords_.end() && known->placed == before;
        const uint32_t underlying = ours ? known->underlying : before;
        // Only words the serial number actually changed are kept. A placed value equal to the one
        // underneath is dropped.
        if (after != underlying) words.push_back({offset, underlying, after});
    }
    // Replaced as a whole, so words no longer in the serial region are forgotten.
    serialWords_ = std::move(words);
}

size_t PluginCore::PutBackSerialWords(KivHardMemories& record) {
    KivHardMemory& pm = record.Area[KIV_HARD_PM];
    size_t restored = 0;
    if (pm.Buffer == nullptr) return 0;
    for (const SerialWord& w : serialWords_) {
        // A word the user changed since is the user's.
        if (w.offset + pm.WordSize > pm.Length || WordAt(pm, w.offset) != w.placed) continue;
        // The returned count tells DisableSqtp whether the IDE needs writing at all.
        PutWord(pm, w.offset, w.underlying);
        ++restored;
    }
    return restored;
}

void PluginCore::CreateSqtpFile() {
    // The host's dialog comes first; kDialogShowOwn hands the dialog to the plug-in.
    int answer = Dialogs().RunModal("Create SQTP File", {});
    if (answer == kDialogShowOwn) answer = RunOwnSqtpFileDialog();
    if (answer == kDialogOk) OutputLine("Serialization file created successfully");
}

void PluginCore::UpgradeFirmware() {
    // The firmware folder beside the plug-in; when it is not there, the
    // user's home rather than a folder the dialog cannot open.
    std::string folder = PluginFolder();
    // Appended directly to what PluginFolder returns.
    if (!folder.empty()) folder += "KIV2 Firmware Files";
    std::error_code ignored;
    if (folder.empty() || !std::filesystem::is_directory(folder, ignored)) {
        const char* home = std::getenv("HOME");
        // The folder becomes empty when HOME is not set.
        folder = home != nullptr ? home : "";
    }
    std::string path;
    if (!Choose(false, kHexFilter, folder, &path)) return;
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(0), 0; });
    // The library's own record is what KivGetConfig points at, and the
    // upgrade rewrites it: keep a copy to restore from.
    std::vector<uint8_t> saved;
    // Stops before the upgrade when no copy can be taken.
    if (!CopyLibraryConfig(&saved)) return;
    bool ok = true;
    const int rc = GuardedCall([&] { return KIV_ENTRY(KivFirmwareUpgrade)(path.c_str(), ""); });
    if (rc != kFirmwareUpgraded) {
        ok = false;
        if (rc != kLibraryFault) ReportLibraryFailure(kNotUpgraded);
    }
    // The settings are put back even after a failed upgrade. If that fails, the device is not
    // selected again.
    if (!CallReported(
            [&] {
                // An empty copy is passed as null with size 0.
                return KIV_ENTRY(KivSetConfig)(saved.empty() ? nullptr : saved.data(),
                                               static_cast<uint32_t>(saved.size()));
            },
            "The settings from before the upgrade were not put back."))
        return;
    const std::string device = Narrow(deviceName_);
    if (!CallReported([&] { return KIV_ENTRY(KivSelectDeviceByName)(device.c_str(), 0); },
                      "The device " + device + " is not selected."))
        return;
    // Success is reported only when the upgrade, the restore and the device selection all
    // succeeded.
    if (ok) OutputLine("Firmware is upgraded successfully");
}

void PluginCore::ShowAbout() {
    GuardedCall([] { return KIV_ENTRY(KivSetProgressBarView)(0), 0; });
    // The connect result decides whether the About box says connected.
    const int rc = GuardedCall([] { return KIV_ENTRY(KivConnect)(0); });
    if (rc != 0 && rc != kLibraryFault) ReportFailure(WithConsequence(FailureText(rc), kNoProgrammerShown));
    if (Dialogs().RunModal("About", {rc == 0 ? "connected" : "not connected"}) == kDialogShowOwn)
        RunOwnAboutDialog(rc == 0);
}

void PluginCore::ShowSettings() {
    // The gang sheet has seven pages and the standard sheet five.
    const int answer =
        kind_ == kGangProgrammer
            ? Dialogs().RunModal("Settings", {"KIV2 GANG Settings", "GANG Configuration", "Communication", "Voltages",
                                              "Memory Ranges", "Clock/Data/MCLR", "GANG Address"})
            : Dialogs().RunModal("Settings",
                                 {"KIV2 Settings", "Communication", "Voltages", "Memory Ranges", "Clock/Data/MCLR"});
    // The plug-in's sheet runs only when the host leaves the dialog to it.
    if (answer == kDialogShowOwn) RunOwnSettingsSheet(kind_);
}

}  // namespace kivplugin
