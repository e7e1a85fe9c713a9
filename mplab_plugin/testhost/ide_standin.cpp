// The IDE stand-in's host objects and its driving of the plug-in.
#include "ide_standin.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include "com/registry.h"

namespace kivide {

using namespace kivcom;

namespace {

// Uppercase hexadecimal with a "0x" prefix, e.g. 255 gives "0xFF". Sixteen characters hold "0x",
// eight digits and the terminator.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// A null string from the plug-in is logged as "(null)" instead of being read.
std::string Text(const char16_t* text) { return text == nullptr ? std::string("(null)") : Narrow(text); }

// Lifetime is the stand-in's: the counts only tell whether the plug-in
// keeps its references balanced.
template <typename Interface>
class HostObject : public Interface {
public:
    explicit HostObject(StandIn& ide) : ide_(ide) {}
    ULONG AddRef() override { return ++refs_; }
    // Never deletes: these objects are members of StandIn::Objects and die with it. A count that
    // drifts only shows that the plug-in's AddRef and Release calls are unbalanced.
    ULONG Release() override { return --refs_; }
protected:
    StandIn& ide_;
    ULONG refs_ = 1;
};

class Device final : public HostObject<IHostDevice> {
public:
    using HostObject::HostObject;
    HRESULT QueryInterface(const IID& iid, void** out) override { return AnswerQuery(this, iid, out, {}); }
    HRESULT Slot3() override { return E_NOTIMPL; }
    HRESULT GetName(BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = SysAllocString(Widen(ide_.DeviceName()).c_str());
        return S_OK;
    }
};

class OutputWindow final : public HostObject<IHostOutputWindow> {
public:
    using HostObject::HostObject;
    HRESULT QueryInterface(const IID& iid, void** out) override { return AnswerQuery(this, iid, out, {}); }
    HRESULT RegisterPane(int32_t* cookie, const char16_t* name, IOutputPaneOwner* owner) override {
        if (cookie == nullptr) return E_POINTER;
        *cookie = ++lastCookie_;
        ide_.Record("output.register " + Text(name) + " cookie=" + std::to_string(*cookie) +
                    (owner != nullptr ? " owner" : " no-owner"));
        return S_OK;
    }
    HRESULT UnregisterPane(int32_t cookie) override {
        ide_.Record("output.unregister cookie=" + std::to_string(cookie));
        return S_OK;
    }
    HRESULT Slot5() override { return E_NOTIMPL; }
    HRESULT WriteLine(int32_t cookie, const char16_t* text, int32_t colour, int32_t minusOne, int32_t one,
                      const GUID* toolTag) override {
        std::string line = Text(text);
        // A single trailing newline is dropped, so the log line and the output record hold only
        // the text.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        ide_.Record("output.write cookie=" + std::to_string(cookie) + " colour=" + std::to_string(colour) + " " +
                    std::to_string(minusOne) + " " + std::to_string(one) + (toolTag != nullptr ? " tag " : " no-tag ") +
                    line);
        // Besides the log, each line is kept with its colour in the output records, where onOutput
        // sees it.
        ide_.RecordOutput(line, colour);
        return S_OK;
    }
    HRESULT Slot7() override { return E_NOTIMPL; }
    HRESULT ShowPane(int32_t cookie) override {
        ide_.Record("output.show cookie=" + std::to_string(cookie));
        return S_OK;
    }
private:
    int32_t lastCookie_ = 0;
};

class Status final : public HostObject<IHostStatus> {
public:
    using HostObject::HostObject;
    HRESULT QueryInterface(const IID& iid, void** out) override { return AnswerQuery(this, iid, out, {}); }
    HRESULT SetPane(int32_t pane, const char16_t* text) override {
        ide_.Record("status.pane " + std::to_string(pane) + " " + Text(text));
        return S_OK;
    }
    HRESULT Slot4() override { return E_NOTIMPL; }
    HRESULT SetText(const char16_t* text) override {
        ide_.Record("status.text " + Text(text));
        // Set and clear both reach onStatusText when one is set. Clearing passes an empty string.
        if (ide_.onStatusText) ide_.onStatusText(Text(text));
        return S_OK;
    }
    HRESULT ClearText() override {
        ide_.Record("status.clear");
        if (ide_.onStatusText) ide_.onStatusText({});
        return S_OK;
    }
    HRESULT Slot7() override { return E_NOTIMPL; }
    HRESULT Reset() override {
        ide_.Record("status.reset");
        return S_OK;
    }
};

class MenuObject final : public HostObject<IHostMenu> {
public:
    using HostObject::HostObject;
    HRESULT QueryInterface(const IID& iid, void** out) override { return AnswerQuery(this, iid, out, {}); }
    HRESULT AddItem(MenuItemRecord* item) override {
        if (item == nullptr) return E_POINTER;
        // The fields and caption are copied out first, because the caption and the record are
        // freed below.
        MenuRecord r{item->Command, item->Parent, item->Kind, item->HasText, item->State,
                     item->Caption != nullptr ? Narrow(item->Caption) : std::string()};
        ide_.Record("menu.add " + std::to_string(r.command) + " parent=" + Hex(r.parent) + " kind=" +
                    std::to_string(r.kind) + " state=" + std::to_string(r.state) + " " + r.caption);
        // Besides the item list, this records the item's state and any non-empty caption by
        // command.
        ide_.AddMenuItem(r);
        // The record and its caption are the IDE's to free.
        SysFreeString(item->Caption);
        // The record is freed after the caption it points to, and neither may be touched after
        // this.
        CoTaskMemFree(item);
        return S_OK;
    }
    HRESULT Slot4() override { return E_NOTIMPL; }
    HRESULT AddCommandId(uint32_t command) override {
        ide_.Record("menu.command " + std::to_string(command));
        return S_OK;
    }
    HRESULT Slot6() override { return E_NOTIMPL; }
    HRESULT SetState(uint32_t command, uint32_t state) override {
        // A state change is not logged. It is only stored, and onCommandStates is told.
        ide_.SetMenuState(command, state);
        return S_OK;
    }
    HRESULT SetCaption(uint32_t command, const char16_t* text) override {
        ide_.Record("menu.caption " + std::to_string(command) + " " + Text(text));
        ide_.SetMenuCaption(command, Text(text));
        return S_OK;
    }
};

class Label final : public HostObject<IHostLabel> {
public:
    using HostObject::HostObject;
    HRESULT QueryInterface(const IID& iid, void** out) override { return AnswerQuery(this, iid, out, {}); }
    HRESULT SetText(const char16_t* text) override {
        ide_.Record("toolbar.label " + Text(text));
        return S_OK;
    }
};

class ToolbarObject final : public HostObject<IHostToolbar> {
public:
    ToolbarObject(StandIn& ide, Label& label) : HostObject(ide), label_(label) {}
    HRESULT QueryInterface(const IID& iid, void** out) override { return AnswerQuery(this, iid, out, {}); }
    HRESULT SetImages(uint32_t count, uintptr_t bitmap, uintptr_t bitmap2, uint32_t mask) override {
        ide_.Record("toolbar.images " + std::to_string(count) + " bitmap=" + std::to_string(bitmap) + "," +
                    std::to_string(bitmap2) + " mask=" + Hex(mask));
        return S_OK;
    }
    HRESULT AddItem(ToolbarItemRecord* item) override {
        if (item == nullptr) return E_POINTER;
        // The text and tooltip are copied before both are freed. The tooltip is kept in the record
        // but left out of the log line.
        ToolbarRecord r{item->Command, item->Position, item->Image, item->Style,
                        item->Text != nullptr ? Narrow(item->Text) : std::string(),
                        item->Tooltip != nullptr ? Narrow(item->Tooltip) : std::string(), item->Width};
        ide_.Record("toolbar.add " + std::to_string(r.command) + " position=" + std::to_string(r.position) +
                    " image=" + std::to_string(r.image) + " style=" + std::to_string(r.style) + " width=" +
                    std::to_string(r.width) + " " + r.text);
        ide_.AddToolbarItem(r);
        SysFreeString(item->Text);
        SysFreeString(item->Tooltip);
        CoTaskMemFree(item);
        return S_OK;
    }
    HRESULT Slot5() override { return E_NOTIMPL; }
    HRESULT GetItemWindow(uint32_t command, IHostLabel** out) override {
        if (out == nullptr) return E_POINTER;
        // Only command 32869 has an item window here; every other command fails with E_FAIL.
        if (command != 32869) return E_FAIL;
        // The reference handed out is the caller's to release.
        label_.AddRef();
        *out = &label_;
        return S_OK;
    }
    HRESULT Refresh() override {
        ide_.Record("toolbar.refresh");
        return S_OK;
    }
    HRESULT Slot8() override { return E_NOTIMPL; }
    HRESULT SetItemState(uint32_t command, uint32_t state) override {
        ide_.Record("toolbar.state " + std::to_string(command) + "=" + std::to_string(state));
        ide_.SetToolbarItemState(command, state);
        return S_OK;
    }
    HRESULT Finish() override {
        ide_.Record("toolbar.finish");
        return S_OK;
    }
private:
    Label& label_;
};

class Region final : public IHostMemoryRegion, public IHostRegionNotify {
public:
    Region(StandIn& ide, uint32_t kind) : ide_(ide), kind_(kind) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered with the IHostMemoryRegion base, the only other ID answered is
        // IHostRegionNotify, and any other ID gives E_NOINTERFACE.
        if (iid == IID_IUnknown) *out = static_cast<IHostMemoryRegion*>(this);
        else if (iid == IID_IHostRegionNotify) *out = static_cast<IHostRegionNotify*>(this);
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Slot3() override { return E_NOTIMPL; }
    HRESULT Slot4() override { return E_NOTIMPL; }
    HRESULT Slot5() override { return E_NOTIMPL; }
    HRESULT Length(uint32_t* bytes) override { return Get(bytes, &MemoryRegion::length); }
    HRESULT WordSize(uint32_t* bytes) override { return Get(bytes, &MemoryRegion::word); }
    HRESULT StartAddress(uint32_t* address) override { return Get(address, &MemoryRegion::start); }
    HRESULT AddressIncrement(uint32_t* increment) override { return Get(increment, &MemoryRegion::increment); }
    HRESULT ReadWord(uint32_t address, uint32_t* value) override {
        MemoryRegion* r = ide_.Region(kind_);
        if (r == nullptr || value == nullptr) return E_FAIL;
        // The read is counted before the injected failure, so a failed read still shows in
        // `reads`.
        ++r->reads;
        if (FailsNow(&r->failReadAt, &readsInCopy_)) return STG_E_READFAULT;
        *value = r->Word(address);
        return S_OK;
    }
    // Words written are the IDE's only when the copy is announced as
    // changed: a copy that stops part-way leaves the memory as it was.
    HRESULT WriteWord(uint32_t address, uint32_t value) override {
        MemoryRegion* r = ide_.Region(kind_);
        if (r == nullptr) return E_FAIL;
        ++r->writes;
        if (FailsNow(&r->failWriteAt, &writesInCopy_)) return STG_E_WRITEFAULT;
        // The value is staged, masked to the word width, and a later write to the same address
        // replaces it. The region's words stay unchanged until Changed.
        pending_[address] = value & r->Mask();
        return S_OK;
    }
    HRESULT Slot11() override { return E_NOTIMPL; }
    HRESULT Slot12() override { return E_NOTIMPL; }
    HRESULT Slot13() override { return E_NOTIMPL; }
    HRESULT Slot14() override { return E_NOTIMPL; }
    HRESULT Slot15() override { return E_NOTIMPL; }
    HRESULT Slot16() override { return E_NOTIMPL; }
    HRESULT Slot17() override { return E_NOTIMPL; }
    HRESULT Slot18() override { return E_NOTIMPL; }
    HRESULT Slot19() override { return E_NOTIMPL; }
    // BeginChange and EndChange are only logged, as slots 3 and 4. Neither one commits nor drops
    // the staged words.
    HRESULT BeginChange(IHostNotifyTarget* target, uint32_t zero) override { return Notify(3, target, zero); }
    HRESULT EndChange(IHostNotifyTarget* target, uint32_t zero) override { return Notify(4, target, zero); }
    HRESULT Changed(IHostNotifyTarget* target) override {
        if (MemoryRegion* r = ide_.Region(kind_)) {
            for (const auto& [address, value] : pending_) r->words[address] = value;
            ide_.MemoryChanged(kind_);
        }
        pending_.clear();
        return Notify(5, target, 0);
    }

private:
    ~Region() = default;
    // The word of this copy that is to fail, once.
    static bool FailsNow(int* failAt, int* inCopy) {
        const bool fails = *failAt >= 0 && *inCopy == *failAt;
        ++*inCopy;
        if (fails) *failAt = -1;
        return fails;
    }
    // The member pointer picks the field, e.g. &MemoryRegion::word for WordSize. A missing region
    // or a null out gives E_FAIL.
    HRESULT Get(uint32_t* out, uint32_t MemoryRegion::*field) {
        MemoryRegion* r = ide_.Region(kind_);
        if (r == nullptr || out == nullptr) return E_FAIL;
        *out = r->*field;
        return S_OK;
    }
    HRESULT Notify(int slot, IHostNotifyTarget* target, uint32_t zero) {
        ide_.Record("region.notify kind=" + std::to_string(kind_) + " slot=" + std::to_string(slot) +
                    (target != nullptr ? " target" : " no-target") + " " + std::to_string(zero));
        return S_OK;
    }
    StandIn& ide_;
    uint32_t kind_;
    // Starts at 1: GetRegion hands this reference to its caller without calling AddRef.
    ULONG refs_ = 1;
    // These counters belong to this Region object, so each GetRegion starts counting from zero,
    // while the region's own `reads` and `writes` totals go on growing.
    int readsInCopy_ = 0, writesInCopy_ = 0;
    // Staged writes, ordered by address, waiting for Changed.
    std::map<uint32_t, uint32_t> pending_;
};

}  // namespace

// The application and the services reached from it by QueryInterface.
class Application final : public IHostApplication,
                          public IHostMemoryImages,
                          public IHostToolRegistry,
                          public IHostToolbars,
                          public IHostNotifyTarget {
public:
    // Holds references to host objects owned by StandIn::Objects; it owns none of them.
    Application(StandIn& ide, Device& device, OutputWindow& output, Status& status)
        : ide_(ide), device_(device), output_(output), status_(status) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IUnknown and IHostApplication give the same base pointer, so any two queries for
        // IUnknown compare equal.
        if (iid == IID_IUnknown || iid == IID_IHostApplication) *out = static_cast<IHostApplication*>(this);
        else if (iid == IID_IHostMemoryImages) *out = static_cast<IHostMemoryImages*>(this);
        else if (iid == IID_IHostToolRegistry) *out = static_cast<IHostToolRegistry*>(this);
        else if (iid == IID_IHostToolbars) *out = static_cast<IHostToolbars*>(this);
        else if (iid == IID_IHostNotifyTarget) *out = static_cast<IHostNotifyTarget*>(this);
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // Never deletes: the application is a member of StandIn::Objects.
    ULONG Release() override { return --refs_; }

    HRESULT GetCurrentDevice(IHostDevice** out) override { return Hand(&device_, out); }
    HRESULT Slot4() override { return E_NOTIMPL; }
    HRESULT Slot5() override { return E_NOTIMPL; }
    HRESULT Slot6() override { return E_NOTIMPL; }
    HRESULT GetOutputWindow(IHostOutputWindow** out) override { return Hand(&output_, out); }
    HRESULT GetStatus(IHostStatus** out) override { return Hand(&status_, out); }
    HRESULT Slot9() override { return E_NOTIMPL; }
    HRESULT Slot10() override { return E_NOTIMPL; }
    HRESULT MessageBox(const char16_t* text, const char16_t* caption, uint32_t flags, int32_t* answer) override {
        // The answer is onMessageBox's, or 1 when none is set. The call itself always returns
        // S_OK, and a null `answer` is allowed.
        const int pressed = ide_.RecordMessageBox(Text(text), Text(caption), flags, false);
        if (answer != nullptr) *answer = pressed;
        return S_OK;
    }

    HRESULT GetRegion(uint32_t kind, IHostMemoryRegion** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        ide_.Record("memory.region " + std::to_string(kind));
        // A kind with no region fails with E_FAIL. Otherwise the caller gets a new Region and its
        // only reference.
        if (ide_.Region(kind) == nullptr) return E_FAIL;
        *out = new Region(ide_, kind);
        return S_OK;
    }

    HRESULT Register(IToolMenu* tool, const GUID* toolTag) override {
        ide_.Record(std::string("tools.register") + (tool != nullptr ? " tool" : " none") + (toolTag != nullptr ? " tag" : ""));
        // Only counts registrations, and Unregister counts down. Neither the tool pointer nor the
        // tag is kept.
        ide_.ChangeRegisteredTools(1);
        return S_OK;
    }
    HRESULT Unregister(IToolMenu* tool) override {
        ide_.Record(std::string("tools.unregister") + (tool != nullptr ? " tool" : " none"));
        ide_.ChangeRegisteredTools(-1);
        return S_OK;
    }
    HRESULT AddToolbar(const char16_t* name, IToolToolbar* toolbar, const GUID* toolTag) override {
        ide_.Record("toolbars.add " + Text(name) + (toolTag != nullptr ? " tag" : ""));
        // Only the shown flag changes, which notifies onCommandStates. The toolbar pointer is not
        // kept.
        ide_.SetToolbarShown(true);
        return S_OK;
    }
    HRESULT RemoveToolbar(IToolToolbar* toolbar) override {
        ide_.Record("toolbars.remove");
        ide_.SetToolbarShown(false);
        return S_OK;
    }

private:
    template <typename T, typename I>
    static HRESULT Hand(T* object, I** out) {
        if (out == nullptr) return E_POINTER;
        object->AddRef();
        *out = object;
        return S_OK;
    }
    StandIn& ide_;
    Device& device_;
    OutputWindow& output_;
    Status& status_;
    ULONG refs_ = 1;
};

struct StandIn::Objects {
    // Members are built in declaration order: label comes before the toolbar that holds it, and
    // device, output and status come before the application that holds them.
    explicit Objects(StandIn& ide)
        : device(ide), output(ide), status(ide), menu(ide), label(ide), toolbar(ide, label),
          application(ide, device, output, status) {}
    Device device;
    OutputWindow output;
    Status status;
    MenuObject menu;
    Label label;
    ToolbarObject toolbar;
    Application application;
};

uint32_t MemoryRegion::Word(uint32_t address) const {
    const auto it = words.find(address);
    // A missing word reads as `blank`. Stored and blank values alike are masked to the word width.
    return (it != words.end() ? it->second : blank) & Mask();
}

StandIn::StandIn() : objects_(std::make_unique<Objects>(*this)) { previousDialogs_ = SetDialogService(this); }

StandIn::~StandIn() {
    // The tool is released before the module closes, because its code lives in the module.
    ReleaseTool();
    UnloadPlugin();
    // Another stand-in may have installed itself since.
    DialogService* current = SetDialogService(previousDialogs_);
    if (current != this) SetDialogService(current);
}

bool StandIn::LoadPlugin(const std::string& path, std::string* error) {
    // Loading a plug-in first drops any loaded one, together with its tool.
    UnloadPlugin();
    // RTLD_NOW resolves every symbol at load, so a missing one fails here instead of at a later
    // call. RTLD_LOCAL keeps the plug-in's symbols out of global lookup.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        if (error != nullptr) *error = dlerror();
        return false;
    }
    const size_t slash = path.rfind('/');
    // ReleaseTool looks for libKivGui.so in this folder. A path with no slash gives ".".
    pluginDir_ = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    Record("plugin.load " + path);
    return true;
}

void StandIn::UnloadPlugin() {
    if (module_ == nullptr) return;
    ReleaseTool();
    dlclose(module_);
    module_ = nullptr;
}

namespace {
template <typename Fn>
Fn Export(void* module, const char* name) {
    // A null module gives a null function, so without a plug-in every Dll wrapper below returns
    // E_FAIL.
    return module == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(module, name));
}
}  // namespace

HRESULT StandIn::RegisterServer() {
    auto fn = Export<HRESULT (*)()>(module_, "DllRegisterServer");
    // A missing export counts as E_FAIL, and is logged like any other result.
    const HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    Record("server.register " + Hex(static_cast<uint32_t>(hr)));
    return hr;
}

HRESULT StandIn::UnregisterServer() {
    auto fn = Export<HRESULT (*)()>(module_, "DllUnregisterServer");
    const HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    Record("server.unregister " + Hex(static_cast<uint32_t>(hr)));
    return hr;
}

HRESULT StandIn::CanUnloadNow() {
    auto fn = Export<HRESULT (*)()>(module_, "DllCanUnloadNow");
    return fn != nullptr ? fn() : E_FAIL;
}

HRESULT StandIn::GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    auto fn = Export<HRESULT (*)(const CLSID*, const IID*, void**)>(module_, "DllGetClassObject");
    return fn != nullptr ? fn(&clsid, &iid, out) : E_FAIL;
}

HRESULT StandIn::CreateTool(const std::string& progId) {
    // Only one tool exists at a time, so any earlier tool is released first.
    ReleaseTool();
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (Failed(hr)) return hr;
    // As the platform does for an in-process server: the module the
    // registry names, when none is loaded yet.
    loadError_.clear();
    // A module that is already loaded is used whatever module the registry names.
    if (module_ == nullptr) {
        std::string path;
        // With no InprocServer32 key the result is REGDB_E_CLASSNOTREG, and loadError_ stays
        // empty.
        if (!Registry::Load().GetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "", &path))
            return REGDB_E_CLASSNOTREG;
        std::string error;
        if (!LoadPlugin(path, &error)) {
            // loadError_ keeps the reason for the caller, since the HRESULT alone is only E_FAIL.
            loadError_ = "the registered module \"" + path + "\" did not load: " + error;
            Record("plugin.load failed " + error);
            return E_FAIL;
        }
    }
    ComPtr<IClassFactory> factory;
    hr = GetClassObject(clsid, IID_IClassFactory, factory.OutVoid());
    if (Failed(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&tool_));
    if (Failed(hr)) return hr;
    Record("tool.create " + progId);
    toolProgId_ = progId;
    ComPtr<IToolAttach> attach;
    // A tool without IToolAttach is kept but is never attached to the application.
    if (Succeeded(tool_->QueryInterface(IID_IToolAttach, attach.OutVoid())) && attach)
        attach->Attach(static_cast<IHostApplication*>(&objects_->application));
    return S_OK;
}

IUnknown* StandIn::ToolInterface(const IID& iid) {
    if (tool_ == nullptr) return nullptr;
    void* out = nullptr;
    if (Failed(tool_->QueryInterface(iid, &out))) return nullptr;
    // The stand-in's own reference on the tool keeps it alive.
    static_cast<IUnknown*>(out)->Release();
    return static_cast<IUnknown*>(out);
}

// Returns from the enclosing function: E_NOINTERFACE when there is no tool or it lacks the
// interface, otherwise the result of the call.
#define KIVIDE_TOOL(Interface, iid, call)                                        \
    do {                                                                         \
        auto* itf = static_cast<Interface*>(ToolInterface(iid));                 \
        if (itf == nullptr) return E_NOINTERFACE;                                \
        return itf->call;                                                        \
    } while (0)

HRESULT StandIn::InitNew() {
    Record("tool.initnew");
    auto* persist = static_cast<IPersistStorage*>(ToolInterface(IID_IPersistStorage));
    if (persist == nullptr) return E_NOINTERFACE;
    const HRESULT hr = persist->InitNew(nullptr);
    // Once set, toolLoaded_ stays set until Detach or ReleaseTool. A failed InitNew does not clear
    // it.
    toolLoaded_ = toolLoaded_ || Succeeded(hr);
    return hr;
}

HRESULT StandIn::LoadWorkspace(const std::string& folder) {
    Record("tool.load " + folder);
    // The storage is released after Load on every path past this check.
    IStorage* storage = OpenFileStorage(folder);
    if (storage == nullptr) return STG_E_FILENOTFOUND;
    auto* persist = static_cast<IPersistStorage*>(ToolInterface(IID_IPersistStorage));
    const HRESULT hr = persist != nullptr ? persist->Load(storage) : E_NOINTERFACE;
    storage->Release();
    toolLoaded_ = toolLoaded_ || Succeeded(hr);
    return hr;
}

HRESULT StandIn::OpenWorkspace(const std::string& folder) {
    // A tool that already initialised or loaded a workspace is replaced by a fresh tool of the
    // same ProgID before the load. The ProgID is copied because CreateTool assigns toolProgId_,
    // which a reference to it would alias.
    if (tool_ != nullptr && toolLoaded_) {
        // The tool in use lets go of the library and the port first.
        const std::string progId = toolProgId_;
        ReleaseTool();
        const HRESULT hr = CreateTool(progId);
        if (Failed(hr)) return hr;
    }
    return LoadWorkspace(folder);
}

HRESULT StandIn::SaveWorkspace(const std::string& folder) {
    Record("tool.save " + folder);
    IStorage* storage = OpenFileStorage(folder);
    if (storage == nullptr) return STG_E_FILENOTFOUND;
    auto* persist = static_cast<IPersistStorage*>(ToolInterface(IID_IPersistStorage));
    // Save gets 1 as its second argument. SaveCompleted follows only a successful Save, and its
    // result becomes the result of this call.
    HRESULT hr = persist != nullptr ? persist->Save(storage, 1) : E_NOINTERFACE;
    if (Succeeded(hr) && persist != nullptr) hr = persist->SaveCompleted(storage);
    storage->Release();
    return hr;
}

HRESULT StandIn::Detach() {
    Record("tool.detach");
    // toolLoaded_ is cleared before the call, even when the tool has no IToolAttach.
    toolLoaded_ = false;
    KIVIDE_TOOL(IToolAttach, IID_IToolAttach, Detach());
}

void StandIn::ReleaseTool() {
    if (tool_ == nullptr) return;
    // An IDE keeps a plug-in's core library for the life of its process: the
    // library's state objects are made once and never destroyed, so an unload
    // that took the library with it would strand them. The plug-in binds the
    // library beside itself; once it has, this keeps it loaded.
    if (!pluginDir_.empty()) {
        // RTLD_NOLOAD opens the library only if it is already loaded, and RTLD_NODELETE keeps it
        // loaded for good. The handle can be closed at once because the flag stays.
        if (void* core = dlopen((pluginDir_ + "/libKivGui.so").c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(core);
    }
    // The tool is detached before its last reference is released.
    Detach();
    tool_->Release();
    tool_ = nullptr;
    // The next tool builds its own.
    menuItems_.clear();
    toolbarItems_.clear();
    toolbarStates_.clear();
    SetToolbarShown(false);
}

HRESULT StandIn::CheckDevice() {
    Record("tool.checkdevice " + device_);
    KIVIDE_TOOL(IProgrammerTool, IID_IProgrammerTool, CheckDevice(&objects_->device, nullptr));
}

HRESULT StandIn::BuildMenu() {
    // The item list is cleared first, so rebuilding the menu does not add the items twice.
    menuItems_.clear();
    KIVIDE_TOOL(IToolMenu, IID_IToolMenu, BuildMenu(&objects_->menu));
}

HRESULT StandIn::HandCommandIds() { KIVIDE_TOOL(IToolMenu, IID_IToolMenu, HandCommandIds(&objects_->menu)); }

HRESULT StandIn::Menu(uint32_t command) {
    Record("tool.menu " + std::to_string(command));
    KIVIDE_TOOL(IToolMenu, IID_IToolMenu, ExecuteMenu(&objects_->menu, command));
}

HRESULT StandIn::BuildToolbar() { KIVIDE_TOOL(IToolToolbar, IID_IToolToolbar, BuildToolbar(&objects_->toolbar)); }

HRESULT StandIn::Toolbar(uint32_t command) {
    Record("tool.toolbar " + std::to_string(command));
    KIVIDE_TOOL(IToolToolbar, IID_IToolToolbar, ExecuteToolbar(&objects_->toolbar, command, nullptr));
}

namespace {

// The core library the plug-in bound: it loads it by file name, so it is
// the loaded object of that name, wherever it was found.
int FindCoreLibrary(dl_phdr_info* info, size_t, void* data) {
    const char* name = info->dlpi_name;
    // A loaded object may have no name, and the main program's name is often empty; an empty name
    // never matches.
    if (name == nullptr) return 0;
    const char* base = std::strrchr(name, '/');
    base = base == nullptr ? name : base + 1;
    if (std::strcmp(base, "libKivGui.so") != 0) return 0;
    *static_cast<std::string*>(data) = name;
    // A nonzero return stops dl_iterate_phdr, so the first loaded object with that file name wins.
    return 1;
}

}  // namespace

bool StandIn::CancelLibraryOperation(std::string* error) {
    std::string path;
    dl_iterate_phdr(FindCoreLibrary, &path);
    // RTLD_NOLOAD only finds the library already loaded and adds a reference to it, which is
    // closed below on both paths.
    void* library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto cancel = library != nullptr ? reinterpret_cast<void (*)()>(dlsym(library, "KivCancelOperation")) : nullptr;
    if (cancel == nullptr) {
        // The error tells apart a library that is not loaded and a library that lacks the cancel
        // function.
        if (error != nullptr) *error = path.empty() ? "the plug-in has bound no libKivGui.so" : "no KivCancelOperation in " + path;
        if (library != nullptr) dlclose(library);
        return false;
    }
    Record("library.cancel " + path);
    // The cancel function runs on the caller's thread, before the handle is closed.
    cancel();
    dlclose(library);
    return true;
}

HRESULT StandIn::IsBusy() { KIVIDE_TOOL(IToolAttach, IID_IToolAttach, IsBusy()); }

HRESULT StandIn::ToolName(std::string* name) {
    auto* attach = static_cast<IToolAttach*>(ToolInterface(IID_IToolAttach));
    if (attach == nullptr) return E_NOINTERFACE;
    BSTR text = nullptr;
    const HRESULT hr = attach->GetName(&text);
    // The name is filled even when the call fails, empty when no text came back, and the BSTR is
    // freed either way.
    if (name != nullptr) *name = text != nullptr ? Narrow(text) : std::string();
    SysFreeString(text);
    return hr;
}

MemoryRegion& StandIn::AddRegion(uint32_t kind, uint32_t start, uint32_t length, uint32_t word, uint32_t increment) {
    // operator[] creates the kind or reuses it, and the reset discards whatever an earlier region
    // of that kind held, its words included.
    MemoryRegion& r = regions_[kind];
    r = MemoryRegion{};
    r.kind = kind;
    r.start = start;
    r.length = length;
    r.word = word;
    r.increment = increment;
    return r;
}

MemoryRegion* StandIn::Region(uint32_t kind) {
    const auto it = regions_.find(kind);
    // The pointer points into the map. std::map keeps it valid while other kinds are added, until
    // this kind is removed.
    return it == regions_.end() ? nullptr : &it->second;
}

void StandIn::ClearRecords() {
    log_.clear();
    output_.clear();
    boxes_.clear();
    // Only the log, output, message box and modal records are cleared. Regions, menus and states
    // stay.
    modals_.clear();
}

std::vector<std::string> StandIn::LogLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : log_)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

bool StandIn::ChooseFile(bool save, const std::string& filter, const std::string& folder, uint32_t flags,
                         std::string* path) {
    Record(std::string(save ? "dialog.save" : "dialog.open") + " filter=" + filter + " folder=" + folder +
           " flags=" + Hex(flags));
    // Queued choices answer first, in order. With none queued, onChooseFile decides, and without
    // it, or with a null path, the dialog counts as cancelled.
    if (fileChoices_.empty()) return onChooseFile && path != nullptr && onChooseFile(save, filter, folder, flags, path);
    if (path != nullptr) *path = fileChoices_.front();
    // A queued choice is used up even when `path` is null.
    fileChoices_.erase(fileChoices_.begin());
    return true;
}

void StandIn::SystemMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
    RecordMessageBox(text, caption, flags, true);
}

int StandIn::RunModal(const std::string& name, const std::vector<std::string>& details) {
    std::string line = name;
    for (const std::string& d : details) line += " | " + d;
    modals_.push_back(line);
    Record("dialog.modal " + line);
    // Every modal dialog gets the same modalAnswer_, whatever its name or details.
    return modalAnswer_;
}

void StandIn::Record(const std::string& line) {
    log_.push_back(line);
    // With echo on, each log line is also printed as it is recorded.
    if (echo) std::printf("  ide: %s\n", line.c_str());
}

void StandIn::RecordOutput(const std::string& text, int32_t colour) {
    output_.push_back({text, colour});
    if (onOutput) onOutput(output_.back());
}

int StandIn::RecordMessageBox(const std::string& text, const std::string& caption, uint32_t flags, bool system) {
    boxes_.push_back({text, caption, flags, system});
    Record(std::string(system ? "messagebox.system " : "messagebox ") + "flags=" + Hex(flags) + " [" + caption + "] " +
           text);
    // A copy: the box may lead to more boxes while it is shown.
    const MessageBoxRecord box = boxes_.back();
    // Answers 1 when no onMessageBox is set.
    return onMessageBox ? onMessageBox(box) : 1;
}

void StandIn::AddMenuItem(const MenuRecord& item) {
    menuItems_.push_back(item);
    // The item's state is also recorded by command. An empty caption leaves any earlier caption
    // for that command in place.
    menuStates_[item.command] = item.state;
    if (!item.caption.empty()) menuCaptions_[item.command] = item.caption;
}

void StandIn::SetMenuState(uint32_t command, uint32_t state) {
    menuStates_[command] = state;
    // Every state or caption change tells onCommandStates, when one is set.
    if (onCommandStates) onCommandStates();
}

void StandIn::SetToolbarItemState(uint32_t command, uint32_t state) {
    toolbarStates_[command] = state;
    if (onCommandStates) onCommandStates();
}

void StandIn::SetToolbarShown(bool shown) {
    toolbarShown_ = shown;
    if (onCommandStates) onCommandStates();
}

void StandIn::SetMenuCaption(uint32_t command, const std::string& caption) {
    menuCaptions_[command] = caption;
    if (onCommandStates) onCommandStates();
}

// Program memory holds two-byte words from address 0, with programWords * 2 bytes; e.g. 2048 words
// give a length of 4096. The ID locations are 8 bytes at 0x2000, the configuration word is 2 bytes
// at 0x2007, and the EEPROM holds one-byte words at 0x2100. Every region advances its address by 1
// per word.
void AddMidrangeRegions(StandIn& ide, uint32_t programWords, uint32_t eepromBytes) {
    // Unwritten program, ID and configuration words read as 0x3FFF, and EEPROM bytes as 0xFF.
    ide.AddRegion(kMemoryProgram, 0, programWords * 2, 2, 1).blank = 0x3FFF;
    ide.AddRegion(kMemoryId, 0x2000, 8, 2, 1).blank = 0x3FFF;
    ide.AddRegion(kMemoryConfig, 0x2007, 2, 2, 1).blank = 0x3FFF;
    // A size of zero removes any earlier EEPROM region, so the device then has none.
    if (eepromBytes != 0) ide.AddRegion(kMemoryEeprom, 0x2100, eepromBytes, 1, 1).blank = 0xFF;
    else ide.RemoveRegion(kMemoryEeprom);
}

}  // namespace kivide
