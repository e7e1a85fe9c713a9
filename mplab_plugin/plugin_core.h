// The one object through which both programmer tools use the library: it
// binds it, restores and saves its settings in the IDE's workspace, checks
// devices, runs the menu and toolbar commands and moves memory images
// between the IDE and the library. Also the plug-in's reporting: lines in
// the IDE's output window and message boxes through the IDE.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/ide_interfaces.h"
#include "core_api_table.h"
#include "plugin_texts.h"

namespace kivplugin {

using kivcom::HRESULT;

// Programmer kinds the tools ask for.
inline constexpr int kSingleProgrammer = 1;
inline constexpr int kGangProgrammer = 2;

// Output colours.
inline constexpr int32_t kOrdinaryColour = -1;
inline constexpr int32_t kErrorColour = 255;

inline constexpr const char* kWarningCaption = "Brenlow System KIV2 Family Programmers";
inline constexpr uint32_t kErrorIcon = 0x10;
inline constexpr uint32_t kWarningIcon = 0x30;

// What the tool that registered last handed over; shared by both tools.
struct HostContext {
    kivcom::IHostApplication* application = nullptr;
    kivcom::IHostOutputWindow* output = nullptr;
    int32_t paneCookie = -1;
    kivcom::IHostStatus* status = nullptr;
    kivcom::GUID toolTag{};
    int lastResult = 0;  // of the last guarded library call

    void ReleaseServices();
};
HostContext& Host();

// Reporting.
void OutputLine(const std::string& text, int32_t colour = kOrdinaryColour);
// Through the IDE (the platform's owner-less box when there is no IDE).
void HostMessageBox(const std::string& text, const char* caption = kPluginCaption, uint32_t flags = kErrorIcon);
// The library's last message, "" when it has none.
std::string LibraryLastMessage();
// A failure as an error line and in a box.
void ReportFailure(const std::string& text);
// The library's last message as an error line and in a box, with what the
// command left done and undone under it; when the library has no message,
// the text of the last call's result.
void ReportLibraryFailure(const std::string& consequence);
// The library's last message in the plug-in's wording (LibraryText), or,
// when it is empty, "Errorcode N: " and the library's text of the result `rc`.
std::string FailureText(int rc);
// Whether a file the library is to read opens; when it does not, says so
// with the system's reason and the consequence, and the library is not
// asked (its own texts of a file that is missing or a folder leave the
// reason out).
bool FileOpens(const std::string& path, const std::string& consequence);
// The programming mode (0 PC-driven, 1 standalone); 0 with no library bound.
uint32_t ProgMode();
// A copy of the library's settings block; false when the call faulted.
bool CopyLibraryConfig(std::vector<uint8_t>* blob);

// The plug-in's own Qt dialogs, for a host that shows none of its own: the
// button that ended it; Cancel without a Qt application or a bound library.
int RunOwnSqtpFileDialog();
int RunOwnAboutDialog(bool connected);
int RunOwnSettingsSheet(int kind);

class PluginCore {
public:
    static PluginCore& Instance();
    // Null when none exists.
    static PluginCore* Existing();
    static void Shutdown();
    // What a failed load left bound or made, released as the module unloads:
    // the callback is taken back and the library unbound (its own unload
    // ends it), without further calls into it.
    static void ReleaseAtUnload();
    virtual ~PluginCore() = default;

    HRESULT Load(int kind, kivcom::IStorage* storage, kivcom::IHostDevice* device);
    HRESULT SaveSettings(kivcom::IStorage* storage);
    HRESULT SelectDevice(const std::u16string& name);
    void ShowSelectedDevice();

    bool IsBusy() const { return busy_; }
    bool IsProgrammerEnabled() const { return enabled_; }
    int Kind() const { return kind_; }
    const std::u16string& DeviceName() const { return deviceName_; }

    void ExecuteMenuCommand(kivcom::IHostMenu* menu, uint32_t command);
    void ExecuteToolbarCommand(kivcom::IHostToolbar* toolbar, uint32_t command);

    // Operations of the commands.
    bool RunOperation(int action);
    bool ProgramStandalone();

    // Memory image transfer; false after a word of a memory could not be
    // read (the copy then stops there) or written (said in a box and in red,
    // with the command's `consequence` under it).
    bool ReadHostMemories(KivHardMemories& record, const std::string& consequence);
    // `kept` gets the kinds of the memories that were not written whole (the
    // IDE keeps what they held).
    bool WriteHostMemories(const KivHardMemories& record, const std::string& consequence,
                           std::vector<uint32_t>* kept = nullptr);
    // Where the IDE's memory of a kind starts and how far its address moves a
    // word; false when the IDE has no such memory.
    bool HostRegionAddressing(uint32_t kind, uint32_t* start, uint32_t* increment);

private:
    PluginCore() = default;
    bool ReadSavedSettings(kivcom::IStorage* storage, std::string* blob);
    void RunCommand(kivcom::IHostMenu* menu, uint32_t command);

    // Commands.
    void EnableProgrammer();
    void DisableProgrammer();
    void SetMode(kivcom::IHostMenu* menu, int mode);
    void Program();
    void CheckOperation(int action);
    void SaveEnvironmentAs();
    void TransferEnvironmentFile();
    void DisableSqtp();
    void LoadSqtpFile();
    void CreateSqtpFile();
    void UpgradeFirmware();
    void ShowAbout();
    void ShowSettings();

    // Serial numbers in the IDE's program memory. A word the library put a
    // serial number into is remembered with what the IDE held there before,
    // so that switching serialization off puts back those words alone.
    struct SerialWord {
        uint32_t offset;                 // in the program-memory buffer
        uint32_t underlying, placed;     // the word's bytes, low byte first
    };
    struct SerialSnapshot {
        bool on = false;
        std::vector<uint32_t> offsets;   // of the serial number's words
        std::vector<uint32_t> before;    // the IDE's words there
    };
    SerialSnapshot TakeSerialSnapshot(const KivHardMemories& record);
    // After the library's images went into the IDE's program memory.
    void NoteSerialWords(const SerialSnapshot& snapshot, const KivHardMemories& record);
    // The remembered words that still hold their serial number get back what
    // the user had; the number of words put back.
    size_t PutBackSerialWords(KivHardMemories& record);
    std::vector<SerialWord> serialWords_;

    int kind_ = kSingleProgrammer;
    std::u16string deviceName_ = u"unknown";
    bool busy_ = false;
    bool enabled_ = false;
};

void FreeMemoryTransfer(KivHardMemories& record);
// The name of an IDE memory kind, as the settings pages call it.
const char* HostMemoryName(uint32_t kind);

// Command identifiers.
namespace command {
inline constexpr uint32_t kFirst = 32869;
inline constexpr uint32_t kLabel = 32869;
inline constexpr uint32_t kEnable = 32870;
inline constexpr uint32_t kDisable = 32871;
inline constexpr uint32_t kModeMenu = 32873;
inline constexpr uint32_t kModePcDriven = 32874;
inline constexpr uint32_t kModeStandalone = 32875;
inline constexpr uint32_t kProgram = 32877;
inline constexpr uint32_t kVerify = 32878;
inline constexpr uint32_t kRead = 32879;
inline constexpr uint32_t kBlankCheck = 32880;
inline constexpr uint32_t kSaveEnvironment = 32882;
inline constexpr uint32_t kTransferEnvironment = 32883;
inline constexpr uint32_t kUnfinishedFile = 32884;
inline constexpr uint32_t kDisableSqtp = 32886;
inline constexpr uint32_t kLoadSqtp = 32887;
inline constexpr uint32_t kCreateSqtp = 32888;
inline constexpr uint32_t kFirmwareUpgrade = 32890;
inline constexpr uint32_t kUnfinished = 32892;
inline constexpr uint32_t kAbout = 32893;
inline constexpr uint32_t kSettings = 32895;
inline constexpr uint32_t kLast = 32895;
}  // namespace command

// ".pj2" appended unless the path holds it (case-sensitive, anywhere).
std::string EnvironmentPath(const std::string& chosen);

}  // namespace kivplugin
