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
// The library's last message as an error line and in a box.
void ReportLibraryFailure();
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
    // read (the copy then stops there) or written (said in a box and in red).
    bool ReadHostMemories(KivHardMemories& record);
    bool WriteHostMemories(const KivHardMemories& record);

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

    int kind_ = kSingleProgrammer;
    std::u16string deviceName_ = u"unknown";
    bool busy_ = false;
    bool enabled_ = false;
};

void FreeMemoryTransfer(KivHardMemories& record);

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
