// The IDE stand-in: loads the plug-in the way the IDE does (dlopen, the
// server's exports, tools made by ProgID through the class factory),
// implements the IDE's interfaces by identifier and slot, and records every
// call the plug-in makes, so that what the plug-in does can be checked in a
// test or printed by kivide.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/ide_interfaces.h"
#include "com/platform_dialogs.h"

namespace kivide {

using kivcom::HRESULT;

struct OutputRecord {
    std::string text;  // without the trailing newline
    int32_t colour;
};

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    uint32_t flags;
    bool system;  // the owner-less platform box, not the IDE's
};

struct MenuRecord {
    uint32_t command, parent, kind, hasText, state;
    std::string caption;
};

struct ToolbarRecord {
    uint32_t command, position, image, style;
    std::string text, tooltip;
    uint16_t width;
};

// One memory of the IDE: words by address, each a 32-bit value of which
// the low `word` bytes count.
struct MemoryRegion {
    uint32_t kind = 0, start = 0, length = 0, word = 1, increment = 1;
    uint32_t blank = 0xFFFFFFFF;
    std::map<uint32_t, uint32_t> words;  // written ones; the rest read blank
    // Word n (counting from 0) of the next copy out of (read) or into
    // (write) this memory fails, once; -1 none.
    int failReadAt = -1, failWriteAt = -1;
    int reads = 0, writes = 0;  // words asked for and given, all copies

    uint32_t Mask() const { return word >= 4 ? 0xFFFFFFFFu : (1u << (8 * word)) - 1; }
    uint32_t Word(uint32_t address) const;
    // Address of word n.
    uint32_t AddressOf(uint32_t n) const { return start + n * increment; }
    uint32_t Count() const { return word == 0 ? 0 : length / word; }
};

class StandIn : public kivcom::DialogService {
public:
    StandIn();
    ~StandIn() override;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // ---- The plug-in module ----
    bool LoadPlugin(const std::string& path, std::string* error = nullptr);
    void UnloadPlugin();
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    HRESULT CanUnloadNow();
    HRESULT GetClassObject(const kivcom::CLSID& clsid, const kivcom::IID& iid, void** out);

    // ---- The tool: made by ProgID, attached to the IDE ----
    HRESULT CreateTool(const std::string& progId);
    bool HasTool() const { return tool_ != nullptr; }
    // Why the module the registry names did not load ("" when it did).
    const std::string& LastLoadError() const { return loadError_; }
    HRESULT InitNew();
    // IPersistStorage::Load on the tool as it is.
    HRESULT LoadWorkspace(const std::string& folder);
    // What the IDE does to open a workspace: a tool in use is detached and
    // released, and a new one of its class loads the workspace.
    HRESULT OpenWorkspace(const std::string& folder);
    HRESULT SaveWorkspace(const std::string& folder);
    HRESULT Detach();
    // Detaches and releases the tool.
    void ReleaseTool();
    HRESULT CheckDevice();
    HRESULT BuildMenu();
    HRESULT HandCommandIds();
    HRESULT Menu(uint32_t command);
    HRESULT BuildToolbar();
    HRESULT Toolbar(uint32_t command);
    HRESULT IsBusy();
    // What the library's progress window's Cancel does, for a command that
    // runs with no window to click: the cancel request of the library the
    // plug-in bound. False, with the reason, when no such library is loaded.
    bool CancelLibraryOperation(std::string* error = nullptr);
    HRESULT ToolName(std::string* name);
    // Any interface of the tool (null when it has none).
    kivcom::IUnknown* ToolInterface(const kivcom::IID& iid);

    // ---- The IDE's state ----
    void SetDevice(const std::string& name) { device_ = name; }
    const std::string& DeviceName() const { return device_; }
    MemoryRegion& AddRegion(uint32_t kind, uint32_t start, uint32_t length, uint32_t word, uint32_t increment);
    MemoryRegion* Region(uint32_t kind);
    void RemoveRegion(uint32_t kind) { regions_.erase(kind); }

    // ---- What the plug-in did ----
    const std::vector<std::string>& Log() const { return log_; }
    const std::vector<OutputRecord>& Output() const { return output_; }
    const std::vector<MessageBoxRecord>& MessageBoxes() const { return boxes_; }
    const std::vector<MenuRecord>& MenuItems() const { return menuItems_; }
    const std::vector<ToolbarRecord>& ToolbarItems() const { return toolbarItems_; }
    // The state each command last got (0 enabled, 1 grayed, 2 checked, 3 both).
    const std::map<uint32_t, uint32_t>& MenuStates() const { return menuStates_; }
    // The state each toolbar button last got (0 enabled, 1 grayed).
    const std::map<uint32_t, uint32_t>& ToolbarStates() const { return toolbarStates_; }
    const std::map<uint32_t, std::string>& MenuCaptions() const { return menuCaptions_; }
    bool ToolbarShown() const { return toolbarShown_; }
    int RegisteredTools() const { return registeredTools_; }
    const std::vector<std::string>& ModalDialogs() const { return modals_; }
    void ClearRecords();
    // Lines of the log that begin with `prefix`.
    std::vector<std::string> LogLines(const std::string& prefix) const;

    // ---- Answers the stand-in gives ----
    // File dialogs take these paths in turn; none left = cancelled.
    void QueueFileChoice(const std::string& path) { fileChoices_.push_back(path); }
    void SetModalAnswer(int button) { modalAnswer_ = button; }
    // Called with each status text the plug-in sets (it runs while a command
    // does), and with "" when it clears it.
    std::function<void(const std::string&)> onStatusText;
    // Called with each line written to the output window.
    std::function<void(const OutputRecord&)> onOutput;
    // Called when a menu or toolbar state, or whether the toolbar is shown,
    // changes (also while a command runs).
    std::function<void()> onCommandStates;
    // Called when a copy into a memory of the IDE was taken.
    std::function<void(uint32_t kind)> onMemoryChanged;
    // Shows a message box (the IDE's or the owner-less one) to a person and
    // gives the button pressed (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7); unset,
    // every box is answered with 1.
    std::function<int(const MessageBoxRecord&)> onMessageBox;
    // Asks a person for a file when no answer is queued; unset, the dialog
    // is cancelled.
    std::function<bool(bool save, const std::string& filter, const std::string& folder, uint32_t flags,
                       std::string* path)>
        onChooseFile;
    // Echo each record to stdout as it happens (kivide).
    bool echo = false;

    // ---- DialogService ----
    bool ChooseFile(bool save, const std::string& filter, const std::string& folder, uint32_t flags,
                    std::string* path) override;
    void SystemMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
    int RunModal(const std::string& name, const std::vector<std::string>& details) override;

    // ---- Used by the host objects ----
    void Record(const std::string& line);
    void RecordOutput(const std::string& text, int32_t colour);
    // The answer the box got.
    int RecordMessageBox(const std::string& text, const std::string& caption, uint32_t flags, bool system);
    void AddMenuItem(const MenuRecord& item);
    void SetMenuState(uint32_t command, uint32_t state);
    void SetMenuCaption(uint32_t command, const std::string& caption);
    void AddToolbarItem(const ToolbarRecord& item) { toolbarItems_.push_back(item); }
    void SetToolbarItemState(uint32_t command, uint32_t state);
    void SetToolbarShown(bool shown);
    void MemoryChanged(uint32_t kind) {
        if (onMemoryChanged) onMemoryChanged(kind);
    }
    void ChangeRegisteredTools(int by) { registeredTools_ += by; }

    struct Objects;

private:
    void* module_ = nullptr;
    std::string pluginDir_;  // where the loaded plug-in sits: its core library is beside it
    kivcom::IUnknown* tool_ = nullptr;
    std::string toolProgId_;
    bool toolLoaded_ = false;  // InitNew or a workspace load succeeded
    std::string loadError_;
    std::unique_ptr<Objects> objects_;
    kivcom::DialogService* previousDialogs_ = nullptr;
    std::string device_ = "PIC16F877A";
    std::map<uint32_t, MemoryRegion> regions_;
    std::vector<std::string> log_;
    std::vector<OutputRecord> output_;
    std::vector<MessageBoxRecord> boxes_;
    std::vector<MenuRecord> menuItems_;
    std::vector<ToolbarRecord> toolbarItems_;
    std::map<uint32_t, uint32_t> menuStates_;
    std::map<uint32_t, uint32_t> toolbarStates_;
    std::map<uint32_t, std::string> menuCaptions_;
    bool toolbarShown_ = false;
    int registeredTools_ = 0;
    std::vector<std::string> fileChoices_;
    int modalAnswer_ = kivcom::kDialogCancel;
    std::vector<std::string> modals_;
};

// The regions the IDE offers for a device of the word-addressed midrange
// (program memory and EEPROM sizes in words and bytes): program memory 2
// bytes a word at increment 1, ID locations at 0x2000, the configuration
// word at 0x2007, EEPROM one byte a word (none when its size is 0).
void AddMidrangeRegions(StandIn& ide, uint32_t programWords, uint32_t eepromBytes);

}  // namespace kivide
