// The programmer tool COM objects, their menus and toolbars.
#include "programmer_tools.h"

#include <atomic>
#include <cstring>

#include "com/ide_interfaces.h"
#include "com/platform_dialogs.h"
#include "library_calls.h"
#include "plugin_core.h"

namespace kivplugin {

using namespace kivcom;

namespace {

// Count of live tool and range-table objects. Each constructor raises it and each destructor
// lowers it through ObjectCreated and ObjectDestroyed; LiveObjects reads it.
std::atomic<long> liveObjects{0};

// Toolbar bitmaps by resource number.
constexpr uintptr_t kSingleBitmap = 213;
constexpr uintptr_t kGangBitmap = 214;
constexpr uint32_t kMaskColour = 0xFFFFFF;

// One entry of the menu table. The single and gang flags tell whether the entry belongs on that
// tool's menu, as OnMenu reads them.
struct MenuItem {
    uint32_t command;
    uint32_t kind;  // 0 command, 1 separator, 2 submenu
    const char16_t* caption;
    bool single, gang;
};

// The menu table; a submenu's caption is chosen when it is built.
constexpr MenuItem kMenuItems[] = {
    {32869, 1, nullptr, true, true},
    {32870, 0, u"Enable Programmer", true, true},
    {32871, 0, u"Disable Programmer", true, true},
    {32872, 1, nullptr, true, true},
    {32873, 2, nullptr, true, false},
    {32874, 0, u"PC-Driven", true, false},
    {32875, 0, u"Standalone", true, false},
    {32876, 1, nullptr, true, true},
    {32877, 0, u"Program", true, true},
    {32878, 0, u"Verify", true, false},
    {32879, 0, u"Read", true, false},
    {32880, 0, u"Blank Check", true, false},
    {32881, 1, nullptr, true, true},
    {32882, 0, u"Save Environment As...", true, true},
    {32883, 0, u"Transfer Environment File To Programmer...", true, true},
    {32885, 1, nullptr, true, true},
    {32886, 0, u"Disable SQTP", true, true},
    {32887, 0, u"Load SQTP File...", true, true},
    {32888, 0, u"Create SQTP File...", true, true},
    {32889, 1, nullptr, true, true},
    {32890, 0, u"Firmware Upgrade...", true, true},
    {32891, 1, nullptr, true, true},
    {32893, 0, u"About", true, true},
    {32894, 1, nullptr, true, false},
    {32895, 0, u"Settings...", true, true},
};

// An unknown command gets the first entry, a separator, so AddMenuItem still builds a record.
// OnMenu compares the command to tell this fallback from a real match.
const MenuItem& ItemOf(uint32_t command) {
    for (const MenuItem& item : kMenuItems)
        if (item.command == command) return item;
    return kMenuItems[0];
}

// Build orders: {command, initial state}.
struct Placed {
    uint32_t command;
    uint32_t state;
};
// The gang tool's menu in its own order, with fixed states: 0 leaves an item usable and 1 grays
// it, as SetCommandsGrayed uses them. This menu has no mode submenu, Verify, Read or Blank Check.
constexpr Placed kGangMenu[] = {{32869, 0}, {32870, 0}, {32871, 1}, {32872, 0}, {32877, 1}, {32876, 0},
                                {32882, 1}, {32883, 1}, {32881, 0}, {32886, 1}, {32887, 1}, {32888, 1},
                                {32885, 0}, {32890, 1}, {32889, 0}, {32893, 1}, {32891, 0}, {32895, 0}};

class ProgrammerTool final : public IToolAttach,
                             public IPersistStorage,
                             public IToolMenu,
                             public IToolToolbar,
                             public IOutputPaneOwner,
                             public IProgrammerTool {
public:
    // Starts with one reference, which Hand passes to the caller or drops. name_ is what the
    // output pane, status bar, toolbar label and toolbar title show.
    explicit ProgrammerTool(bool gang) : gang_(gang), name_(SysAllocString(gang ? u"KIV2-GANG" : u"KIV2")) {
        ObjectCreated();
    }

    // ---- IUnknown ----
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered through a different base for each kind of tool. A reference is
        // added only after some interface matched.
        if (iid == IID_IUnknown) *out = gang_ ? static_cast<void*>(static_cast<IPersistStorage*>(this))
                                              : static_cast<void*>(static_cast<IToolAttach*>(this));
        else if (iid == IID_IToolAttach) *out = static_cast<IToolAttach*>(this);
        else if (iid == IID_IPersistStorage || iid == IID_IPersist) *out = static_cast<IPersistStorage*>(this);
        else if (iid == IID_IToolMenu) *out = static_cast<IToolMenu*>(this);
        else if (iid == IID_IToolToolbar) *out = static_cast<IToolToolbar*>(this);
        else if (iid == IID_IProgrammerTool || iid == IID_IProgrammerTool2) *out = static_cast<IProgrammerTool*>(this);
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // Deletes itself when the last reference goes; the destructor is private, so only Release can
    // delete the object.
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // ---- IToolAttach ----
    HRESULT GetName(BSTR* name) override {
        return Entry([&] {
            if (name == nullptr) return E_POINTER;
            // A copy: the caller frees what it is given.
            *name = SysAllocStringLen(name_, SysStringLen(name_));
            return S_OK;
        });
    }
    HRESULT Attach(IUnknown* host) override {
        return Entry([&] {
            // The host context is reset before the query, so a null host leaves it without an
            // application.
            Host().ReleaseServices();
            if (host != nullptr) host->QueryInterface(IID_IHostApplication, reinterpret_cast<void**>(&Host().application));
            return S_OK;
        });
    }
    HRESULT Slot5(void*) override { return S_OK; }
    HRESULT Detach() override {
        return Entry([&] {
            // Acts only on a tool that Start finished. The core is shut down first; then the pane,
            // toolbar, registry entry and status text set up by RegisterWithHost and ShowToolbar
            // are removed. Clearing initialised_ makes a second Detach do nothing.
            if (initialised_) {
                PluginCore::Shutdown();
                HostContext& host = Host();
                if (host.output != nullptr) host.output->UnregisterPane(host.paneCookie);
                if (host.application != nullptr) {
                    ComPtr<IHostToolbars> toolbars;
                    if (Succeeded(host.application->QueryInterface(IID_IHostToolbars, toolbars.OutVoid())) && toolbars)
                        toolbars->RemoveToolbar(static_cast<IToolToolbar*>(this));
                    ComPtr<IHostToolRegistry> registry;
                    if (Succeeded(host.application->QueryInterface(IID_IHostToolRegistry, registry.OutVoid())) && registry)
                        registry->Unregister(static_cast<IToolMenu*>(this));
                }
                if (host.status != nullptr) {
                    host.status->SetPane(1, u"");
                    host.status->ClearText();
                    if (gang_) host.status->Reset();
                }
                host.ReleaseServices();
                host.paneCookie = -1;
                initialised_ = false;
            }
            return S_OK;
        });
    }
    HRESULT IsBusy() override {
        // Returns S_FALSE (1) while the core reports a command running, and S_OK otherwise,
        // including before any core exists.
        return Entry([] { return Busy() ? HRESULT{1} : HRESULT{0}; });
    }

    // ---- IPersistStorage ----
    HRESULT GetClassID(CLSID* out) override {
        if (out == nullptr) return E_POINTER;
        *out = gang_ ? CLSID_KIV2GANGProgrammer : CLSID_KIV2Programmer;
        return S_OK;
    }
    // S_OK reports unsaved changes at every call.
    HRESULT IsDirty() override { return S_OK; }
    HRESULT InitNew(IStorage*) override {
        // A new workspace and a loaded one share Start; fromWorkspace chooses the mode setting and
        // the output text.
        return Entry([&] { return Start(nullptr, false); });
    }
    HRESULT Load(IStorage* storage) override {
        return Entry([&] { return Start(storage, true); });
    }
    HRESULT Save(IStorage* storage, int) override {
        return Entry([&] {
            // Before Start succeeded there are no settings, and nothing is written.
            if (!initialised_) return S_OK;
            const HRESULT hr = PluginCore::Instance().SaveSettings(storage);
            // A failed save is both shown to the user and returned to the host.
            if (Failed(hr)) HostMessageBox(HResultText(hr));
            return hr;
        });
    }
    HRESULT SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT HandsOffStorage() override { return S_OK; }

    // ---- IToolMenu ----
    HRESULT BuildMenu(IHostMenu* menu) override {
        return Entry([&] {
            // The menu is kept, even a null one, so ExecuteToolbar can gray and restore its
            // commands.
            KeepMenu(menu);
            if (menu == nullptr) return S_OK;
            if (gang_) {
                for (const Placed& p : kGangMenu) AddMenuItem(menu, p.command, p.state);
                return S_OK;
            }
            // The mode is read at every build, so the submenu caption and the marked mode item
            // match the library's current mode.
            const uint32_t mode = ProgMode();
            for (const MenuItem& item : kMenuItems) {
                uint32_t state = 1;
                switch (item.command) {
                    // The single tool starts with only Enable and Settings usable, and separators
                    // get 0. The current mode's item gets 3 and the other gets 1; for example,
                    // mode 1 gives PC-Driven 1 and Standalone 3.
                    case 32870: case 32895: state = 0; break;
                    case 32874: state = mode == 0 ? 3 : 1; break;
                    case 32875: state = mode == 1 ? 3 : 1; break;
                    default: state = item.kind == 1 ? 0 : 1; break;
                }
                AddMenuItem(menu, item.command, state, mode);
            }
            return S_OK;
        });
    }
    HRESULT HandCommandIds(IHostMenu* menu) override {
        return Entry([&] {
            // Command ids are handed over only after Start succeeded, the whole range from kFirst
            // to kLast at once.
            if (initialised_ && menu != nullptr)
                for (uint32_t id = command::kFirst; id <= command::kLast; ++id) menu->AddCommandId(id);
            return S_OK;
        });
    }
    HRESULT ExecuteMenu(IHostMenu* menu, uint32_t id) override {
        return Entry([&] {
            // Commands are dropped before Start succeeded and while the core reports a command
            // running.
            if (!initialised_ || Busy()) return S_OK;
            PluginCore& core = PluginCore::Instance();
            if (id == command::kSettings) {
                // Settings runs without graying the menu.
                core.ExecuteMenuCommand(menu, id);
            } else if (id == command::kEnable) {
                // The menu is grayed for the run, and UpdateCommandStates then sets it from the
                // result. The toolbar appears only when the core reports the programmer enabled
                // afterwards.
                SetCommandsGrayed(menu, true);
                core.ExecuteMenuCommand(menu, id);
                UpdateCommandStates(menu);
                if (core.IsProgrammerEnabled()) ShowToolbar(true);
            } else if (id == command::kDisable) {
                SetCommandsGrayed(menu, true);
                core.ExecuteMenuCommand(menu, id);
                UpdateCommandStates(menu);
                // Disabling removes the toolbar whatever the outcome.
                ShowToolbar(false);
            } else {
                SetCommandsGrayed(menu, true);
                core.ExecuteMenuCommand(menu, id);
                // Ungraying also restores the mode and enable marks that the graying loop
                // overwrote.
                SetCommandsGrayed(menu, false);
            }
            return S_OK;
        });
    }
    HRESULT Slot6(void*, void*) override { return S_OK; }

    // ---- IToolToolbar ----
    HRESULT BuildToolbar(IHostToolbar* toolbar) override {
        return Entry([&] {
            if (toolbar == nullptr) return S_OK;
            // The single tool's strip holds four images for its four buttons, the gang tool's one
            // image for Program. Both image arguments name the same bitmap.
            toolbar->SetImages(gang_ ? 1 : 4, gang_ ? kGangBitmap : kSingleBitmap, gang_ ? kGangBitmap : kSingleBitmap,
                               kMaskColour);
            // The label comes first, 80 wide for the gang tool and 40 for the single one, and
            // shows name_ once its window is fetched.
            AddToolbarItem(toolbar, command::kLabel, 0, 0, 4, nullptr, gang_ ? 80 : 40);
            ComPtr<IHostLabel> label;
            if (Succeeded(toolbar->GetItemWindow(command::kLabel, label.Out())) && label) label->SetText(name_);
            // Positions follow the label at 0, and images 0 to 3 match the buttons' order.
            AddToolbarItem(toolbar, command::kProgram, 1, 0, 0, u"Program", 0);
            if (!gang_) {
                AddToolbarItem(toolbar, command::kVerify, 2, 1, 0, u"Verify", 0);
                AddToolbarItem(toolbar, command::kRead, 3, 2, 0, u"Read", 0);
                AddToolbarItem(toolbar, command::kBlankCheck, 4, 3, 0, u"Blank check", 0);
            }
            toolbar->Finish();
            return S_OK;
        });
    }
    HRESULT Slot4(IHostToolbar* host) override {
        return Entry([&] {
            if (host != nullptr) host->Refresh();
            return S_OK;
        });
    }
    HRESULT ExecuteToolbar(IHostToolbar* toolbar, uint32_t id, void*) override {
        return Entry([&] {
            if (!initialised_ || Busy()) return S_OK;
            // Every id from kProgram to last gets state 1 while the command runs and 0 after it.
            // The gang tool's range holds Program alone.
            const uint32_t last = gang_ ? command::kProgram : command::kBlankCheck;
            if (toolbar != nullptr)
                for (uint32_t b = command::kProgram; b <= last; ++b) toolbar->SetItemState(b, 1);
            // The menu kept by BuildMenu is grayed too; when none was kept, SetCommandsGrayed
            // returns at once.
            SetCommandsGrayed(menu_, true);
            PluginCore::Instance().ExecuteToolbarCommand(toolbar, id);
            SetCommandsGrayed(menu_, false);
            if (toolbar != nullptr)
                for (uint32_t b = command::kProgram; b <= last; ++b) toolbar->SetItemState(b, 0);
            return S_OK;
        });
    }

    // ---- IOutputPaneOwner ----
    HRESULT Slot3(void*) override { return S_OK; }

    // ---- IProgrammerTool ----
    HRESULT CheckDevice(IHostDevice* device, void*) override {
        return Entry([&] {
            std::u16string name;
            if (device != nullptr) {
                BSTR text = nullptr;
                // The device's name is copied out and its string freed; a failed call or a null
                // name leaves the name empty.
                if (Succeeded(device->GetName(&text)) && text != nullptr) name = text;
                SysFreeString(text);
            }
            // An initialised tool selects through the core. Before Start, the library is bound
            // once and cached in BoundTable, and the device is selected directly, with a nonzero
            // result giving E_FAIL.
            if (initialised_) return PluginCore::Instance().SelectDevice(name);
            if (BoundTable() == nullptr) BoundTable() = BindCoreLibrary(u"KivGui.dll");
            if (BoundTable() == nullptr) return E_FAIL;
            const std::string narrow = Narrow(name);
            return KIV_ENTRY(KivSelectDeviceByName)(narrow.c_str(), 0) == 0 ? S_OK : E_FAIL;
        });
    }
    HRESULT Slot5() override { return S_OK; }
    HRESULT Slot6() override { return S_OK; }
    HRESULT Slot7() override { return S_OK; }
    HRESULT Slot8() override { return S_OK; }
    HRESULT Slot9() override { return S_OK; }
    HRESULT Slot10() override { return S_OK; }

private:
    ~ProgrammerTool() {
        // Releases the menu that BuildMenu kept.
        KeepMenu(nullptr);
        SysFreeString(name_);
        ObjectDestroyed();
    }

    // When Existing gives no core, the tool counts as neither busy nor enabled.
    static bool Busy() {
        const PluginCore* core = PluginCore::Existing();
        return core != nullptr && core->IsBusy();
    }
    static bool Enabled() {
        const PluginCore* core = PluginCore::Existing();
        return core != nullptr && core->IsProgrammerEnabled();
    }

    void KeepMenu(IHostMenu* menu) {
        // AddRef comes before Release, so keeping the menu already held never drops its last
        // reference.
        if (menu != nullptr) menu->AddRef();
        if (menu_ != nullptr) menu_->Release();
        menu_ = menu;
    }

    HRESULT Start(IStorage* storage, bool fromWorkspace) {
        HostContext& host = Host();
        ComPtr<IHostDevice> device;
        // The host's current device, if any, goes to the core's Load together with the storage,
        // which is null for a new workspace.
        if (host.application != nullptr) host.application->GetCurrentDevice(device.Out());
        PluginCore& core = PluginCore::Instance();
        const HRESULT hr = core.Load(gang_ ? kGangProgrammer : kSingleProgrammer, storage, device.Get());
        // The warning shows the system's text for the code, with the loader's detail on the next
        // line when there is any.
        if (Failed(hr)) {
            // The system's text for the code, and what the loader said.
            Dialogs().SystemMessageBox(WithCause(HResultText(hr), LastBindErrorDetail()), kWarningCaption,
                                       kWarningIcon);
            return hr;
        }
        // A new single tool starts in mode 0, which BuildMenu shows as PC-Driven; one loaded from
        // a workspace keeps the library's mode.
        if (!gang_ && !fromWorkspace) GuardedCall([] { return KIV_ENTRY(KivSetProgMode)(0); });
        RegisterWithHost();
        OutputLine(fromWorkspace ? "Loaded from workspace" : "New in workspace");
        core.ShowSelectedDevice();
        if (gang_) {
            // The gang tool is always put in mode 1, Standalone; only a workspace load reports
            // this in the output.
            GuardedCall([] { return KIV_ENTRY(KivSetProgMode)(1); });
            if (fromWorkspace) OutputLine("Mode is forced to Standalone");
        }
        // Set last, so after a failed Load every command, Save and Detach stay inactive.
        initialised_ = true;
        return S_OK;
    }

    void RegisterWithHost() {
        HostContext& host = Host();
        // A new tag at each registration names the tool to the registry and to ShowToolbar.
        CoCreateGuid(&host.toolTag);
        if (host.application == nullptr) return;
        // Any output or status service from an earlier Start is released before asking again, so
        // no reference is held twice.
        if (host.output != nullptr) host.output->Release();
        host.output = nullptr;
        if (Succeeded(host.application->GetOutputWindow(&host.output)) && host.output != nullptr) {
            host.output->RegisterPane(&host.paneCookie, name_, static_cast<IOutputPaneOwner*>(this));
            host.output->ShowPane(host.paneCookie);
        }
        if (host.status != nullptr) host.status->Release();
        host.status = nullptr;
        if (Succeeded(host.application->GetStatus(&host.status)) && host.status != nullptr)
            host.status->SetPane(1, name_);
        ComPtr<IHostToolRegistry> registry;
        if (Succeeded(host.application->QueryInterface(IID_IHostToolRegistry, registry.OutVoid())) && registry)
            registry->Register(static_cast<IToolMenu*>(this), &host.toolTag);
    }

    void ShowToolbar(bool show) {
        HostContext& host = Host();
        if (host.application == nullptr) return;
        ComPtr<IHostToolbars> toolbars;
        if (Failed(host.application->QueryInterface(IID_IHostToolbars, toolbars.OutVoid())) || !toolbars) return;
        // Shown under name_ with the tag from RegisterWithHost; removal needs only the tool
        // itself.
        if (show) toolbars->AddToolbar(name_, static_cast<IToolToolbar*>(this), &host.toolTag);
        else toolbars->RemoveToolbar(static_cast<IToolToolbar*>(this));
    }

    void AddMenuItem(IHostMenu* menu, uint32_t command, uint32_t state, uint32_t mode = 0) {
        const MenuItem& item = ItemOf(command);
        // Allocated with CoTaskMemAlloc and zeroed, since AddItem takes over the record and its
        // caption. A failed allocation leaves the item out without notice.
        auto* record = static_cast<MenuItemRecord*>(CoTaskMemAlloc(sizeof(MenuItemRecord)));
        if (record == nullptr) return;
        std::memset(record, 0, sizeof *record);
        record->Command = command;
        // The two mode items hang under the mode submenu; every other item sits at the top level.
        record->Parent = command == command::kModePcDriven || command == command::kModeStandalone ? command::kModeMenu
                                                                                                 : kTopLevelMenu;
        record->Kind = item.kind;
        const char16_t* caption = item.caption;
        // The submenu's caption names the current mode, and any nonzero mode reads as Standalone.
        if (command == command::kModeMenu) caption = mode != 0 ? u"Mode (Standalone)" : u"Mode (PC-Driven)";
        record->HasText = caption != nullptr ? 2 : 0;
        record->State = state;
        record->Caption = caption != nullptr ? SysAllocString(caption) : nullptr;
        menu->AddItem(record);  // the record and its caption are the IDE's now
    }

    static void AddToolbarItem(IHostToolbar* toolbar, uint32_t command, uint32_t position, uint32_t image,
                               uint32_t style, const char16_t* text, uint16_t width) {
        // The record goes to the toolbar the same way menu records do. Text doubles as tooltip,
        // and a null text becomes an empty string in both.
        auto* record = static_cast<ToolbarItemRecord*>(CoTaskMemAlloc(sizeof(ToolbarItemRecord)));
        if (record == nullptr) return;
        std::memset(record, 0, sizeof *record);
        record->Command = command;
        record->Position = position;
        record->Image = image;
        record->Style = style;
        record->Text = SysAllocString(text != nullptr ? text : u"");
        record->Tooltip = SysAllocString(text != nullptr ? text : u"");
        record->Width = width;
        toolbar->AddItem(record);
    }

    bool OnMenu(uint32_t command) const {
        const MenuItem& item = ItemOf(command);
        // Checks the command first, since ItemOf falls back to the first entry for an unknown id.
        return item.command == command && (gang_ ? item.gang : item.single);
    }

    void SetModeMarks(IHostMenu* menu) {
        if (gang_) return;
        const uint32_t mode = ProgMode();
        // State 2 marks the current mode's item. A mode other than 0 or 1 marks neither item.
        if (mode == 0) menu->SetState(command::kModePcDriven, 2);
        if (mode == 1) menu->SetState(command::kModeStandalone, 2);
    }

    void SetEnableMarks(IHostMenu* menu) {
        const bool enabled = Enabled();
        // An enabled programmer grays Enable and leaves Disable usable, and a disabled one does
        // the reverse.
        menu->SetState(command::kEnable, enabled ? 1 : 0);
        menu->SetState(command::kDisable, enabled ? 0 : 1);
    }

    void SetCommandsGrayed(IHostMenu* menu, bool gray) {
        if (menu == nullptr) return;
        for (uint32_t id = command::kFirst; id <= command::kLast; ++id) menu->SetState(id, gray ? 1 : 0);
        if (gray) return;
        SetModeMarks(menu);
        SetEnableMarks(menu);
    }

    // Once enabled, everything is usable except Enable, with the mode mark restored. Once
    // disabled, everything is grayed except Enable and Settings.
    void UpdateCommandStates(IHostMenu* menu) {
        if (menu == nullptr) return;
        if (Enabled()) {
            for (uint32_t id = command::kFirst; id <= command::kLast; ++id) menu->SetState(id, 0);
            menu->SetState(command::kEnable, 1);
            menu->SetState(command::kDisable, 0);
            SetModeMarks(menu);
        } else {
            for (uint32_t id = command::kFirst; id <= command::kLast; ++id) menu->SetState(id, 1);
            menu->SetState(command::kEnable, 0);
            menu->SetState(command::kDisable, 1);
            menu->SetState(command::kSettings, 0);
        }
    }

    const bool gang_;
    BSTR name_;
    bool initialised_ = false;
    IHostMenu* menu_ = nullptr;
    std::atomic<ULONG> refs_{1};
};

// A tool object whose slots all return S_OK; it is queried through AnswerQuery with
// IRangeTableTool.
class RangeTableObject final : public IRangeTableTool {
public:
    RangeTableObject() { ObjectCreated(); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IRangeTableTool*>(this), iid, out, {IID_IRangeTableTool});
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Slot3(void*, void*) override { return S_OK; }
    HRESULT Slot4(void*, void*) override { return S_OK; }
    HRESULT Slot5(void*, void*) override { return S_OK; }
    HRESULT Slot6(void*) override { return S_OK; }
    HRESULT Slot7(void*) override { return S_OK; }
    HRESULT Slot8() override { return S_OK; }
    HRESULT Slot9(void*) override { return S_OK; }
    HRESULT Slot10(void*) override { return S_OK; }

private:
    ~RangeTableObject() { ObjectDestroyed(); }
    std::atomic<ULONG> refs_{1};
};

// Drops the creation reference after the query. On success the caller holds the only reference
// (counts 1, 2, then 1); on failure the count reaches 0 and the object is deleted.
template <typename T>
HRESULT Hand(T* object, const IID& iid, void** out) {
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace

long LiveObjects() { return liveObjects.load(); }
void ObjectCreated() { ++liveObjects; }
void ObjectDestroyed() { --liveObjects; }

HRESULT CreateProgrammerTool(bool gang, const IID& iid, void** out) {
    // A null out is refused before any object is created.
    if (out == nullptr) return E_POINTER;
    return Hand(new ProgrammerTool(gang), iid, out);
}

HRESULT CreateRangeTable(const IID& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    return Hand(new RangeTableObject, iid, out);
}

}  // namespace kivplugin
