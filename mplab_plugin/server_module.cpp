// The in-process server: class factories, registration and the module's
// four exports.

#include <atomic>
#include <string>

#include "com/registry.h"
#include "core_api_table.h"
#include "plugin_core.h"
#include "programmer_tools.h"

// The exports keep default visibility, so a loader can find them by name with dlsym whatever
// visibility the rest of the module is built with.
#define KIV_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace kivplugin {

using namespace kivcom;

namespace {

// The type library's id: it is written under each class's TypeLib key, and registration and
// unregistration also use it for the TypeLib tree.
constexpr GUID kLibId = MakeGuid("9CDB234C-C8CF-425D-A9F1-6C0995E33D3E");
// The prefix of every ProgID, so the first class registers as "KIVMFC.KIV2Programmer" and
// "KIVMFC.KIV2Programmer.1".
const char kModuleName[] = "KIVMFC";

// Counts LockServer calls: up for a lock, down for an unlock. DllCanUnloadNow answers S_FALSE
// while it is not zero.
std::atomic<long> serverLocks{0};

// One entry of the object map: the class id that DllGetClassObject matches, the name that the
// ProgID and description are built from, and the creator that the factory calls.
struct ServedClass {
    const CLSID* clsid;
    const char* name;
    HRESULT (*create)(const IID&, void**);
};

// Adapters to the creator signature of ServedClass: the bool picks the single tool or the gang
// tool.
HRESULT CreateSingle(const IID& iid, void** out) { return CreateProgrammerTool(false, iid, out); }
HRESULT CreateGang(const IID& iid, void** out) { return CreateProgrammerTool(true, iid, out); }

// The object map, in order.
const ServedClass kServed[] = {
    {&CLSID_KIV2Programmer, "KIV2Programmer", &CreateSingle},
    {&CLSID_KIV2GANGProgrammer, "KIV2GANGProgrammer", &CreateGang},
    {&CLSID_RangeTable, "RangeTable", &CreateRangeTable},
};

class ClassFactory final : public IClassFactory {
public:
    // `served_` refers into the static kServed array, so the reference outlives the factory. Each
    // factory counts as a live object until its destructor runs.
    explicit ClassFactory(const ServedClass& served) : served_(served) { ObjectCreated(); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IClassFactory*>(this), iid, out, {IID_IClassFactory});
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        // The destructor is private, so only the last Release ends the object.
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        return Entry([&] {
            if (out == nullptr) return E_POINTER;
            *out = nullptr;
            // Aggregation is refused: an outer object gets CLASS_E_NOAGGREGATION and `*out` stays
            // null.
            if (outer != nullptr) return CLASS_E_NOAGGREGATION;
            return served_.create(iid, out);
        });
    }
    HRESULT LockServer(int lock) override {
        // Any nonzero argument locks and zero unlocks. Nothing stops an unlock without a lock from
        // taking the count below zero.
        if (lock != 0) ++serverLocks;
        else --serverLocks;
        return S_OK;
    }

private:
    // Balances the ObjectCreated call in the constructor, so LiveObjects falls back when the last
    // factory goes.
    ~ClassFactory() { ObjectDestroyed(); }
    const ServedClass& served_;
    // Starts at 1, which is the creator's reference. DllGetClassObject drops it after
    // QueryInterface.
    std::atomic<ULONG> refs_{1};
};

// Writes a versioned ProgID and a version-independent one (with CurVer naming the versioned one),
// then the CLSID key with its in-process module path and threading model. Example: "RangeTable"
// gives "KIVMFC.RangeTable.1", "KIVMFC.RangeTable" and the description "RangeTable Class".
void RegisterClass(Registry& registry, const ServedClass& served, const std::string& module) {
    const std::string description = std::string(served.name) + " Class";
    const std::string progId = std::string(kModuleName) + "." + served.name;
    const std::string clsid = GuidToString(*served.clsid);
    registry.SetValue(progId + ".1", "", description);
    registry.SetValue(progId + ".1\\CLSID", "", clsid);
    registry.SetValue(progId, "", description);
    registry.SetValue(progId + "\\CLSID", "", clsid);
    registry.SetValue(progId + "\\CurVer", "", progId + ".1");
    const std::string key = "CLSID\\" + clsid;
    registry.SetValue(key, "", description);
    registry.SetValue(key + "\\ProgID", "", progId + ".1");
    registry.SetValue(key + "\\VersionIndependentProgID", "", progId);
    registry.SetValue(key + "\\InprocServer32", "", module);
    registry.SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    registry.SetValue(key + "\\TypeLib", "", GuidToString(kLibId));
}

// Removes the three trees that RegisterClass wrote for this class.
void UnregisterClass(Registry& registry, const ServedClass& served) {
    const std::string progId = std::string(kModuleName) + "." + served.name;
    registry.DeleteTree(progId + ".1");
    registry.DeleteTree(progId);
    // "CLSID" itself is shared by every server: only the class's own key goes.
    registry.DeleteTree("CLSID\\" + GuidToString(*served.clsid));
}

const std::string kTypeLibKey = "TypeLib\\" + GuidToString(kLibId);

// The module's end: a tool whose load failed leaves the core and the
// binding behind, and nothing else would release them.
struct ModuleEnd {
    // Runs when the module's statics are destroyed at unload, after every entry point has
    // returned.
    ~ModuleEnd() { PluginCore::ReleaseAtUnload(); }
} moduleEnd;

}  // namespace

}  // namespace kivplugin

using namespace kivcom;
using namespace kivplugin;

KIV_SERVER_EXPORT HRESULT DllCanUnloadNow() {
    // The module can unload only when no object is alive and no lock is held.
    return LiveObjects() == 0 && serverLocks.load() == 0 ? S_OK : S_FALSE;
}

KIV_SERVER_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
    return Entry([&] {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
        for (const ServedClass& served : kServed) {
            if (*served.clsid != *clsid) continue;
            // The new factory holds one reference and QueryInterface adds one on success. Release
            // then drops the creation reference, so a failed query deletes the factory, and on
            // success the caller holds the only reference.
            auto* factory = new ClassFactory(served);
            const HRESULT hr = factory->QueryInterface(*iid, out);
            factory->Release();
            return hr;
        }
        // Reached only when no entry of kServed has this class id.
        return CLASS_E_CLASSNOTAVAILABLE;
    });
}

KIV_SERVER_EXPORT HRESULT DllRegisterServer() {
    return Entry([] {
        // Every key is changed in the loaded copy and written once by Save, so nothing is stored
        // unless Save succeeds.
        Registry registry = Registry::Load();
        const std::string module = PluginModulePath();
        for (const ServedClass& served : kServed) RegisterClass(registry, served, module);
        registry.SetValue(kTypeLibKey + "\\1.0", "", "KIVMFC 1.0 Type Library");
        registry.SetValue(kTypeLibKey + "\\1.0\\0\\linux", "", module);
        return registry.Save() ? S_OK : REGDB_E_WRITEREGDB;
    });
}

KIV_SERVER_EXPORT HRESULT DllUnregisterServer() {
    return Entry([] {
        Registry registry = Registry::Load();
        for (const ServedClass& served : kServed) UnregisterClass(registry, served);
        // The type library tree goes with the classes, in the same single Save.
        registry.DeleteTree(kTypeLibKey);
        return registry.Save() ? S_OK : REGDB_E_WRITEREGDB;
    });
}
