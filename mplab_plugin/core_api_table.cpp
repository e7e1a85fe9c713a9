// Binding the library: dlopen and dlsym in table order.
#include "core_api_table.h"

#include <dlfcn.h>

#include <filesystem>
#include <new>

#include "com/com_base.h"

namespace kivplugin {
namespace {

// Error codes that LastBindError reports, kept in the Win32 numbering.
constexpr uint32_t kModuleNotFound = 126;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kNotEnoughMemory = 8;

// Per thread, so a failed binding on one thread leaves another thread's code alone. Only a binding
// that finds every entry sets it back to 0.
thread_local uint32_t lastBindError = 0;
// Not thread_local: a thread-exit destructor would run after the module is
// unloaded. The IDE binds from its one thread.
std::string lastBindDetail;
// The slot that BoundTable hands out by reference. KIV_ENTRY reads it without a null check, so a
// bound table must be stored here before any KIV_ENTRY call runs.
CoreApiTable* slot = nullptr;

// "KivGui.dll" -> "libKivGui.so".
std::string SharedObjectName(const std::u16string& fileName) {
    // Only the suffix after the last dot is cut: "Kiv.Gui.dll" gives "libKiv.Gui.so", and "KivGui"
    // with no dot gives "libKivGui.so".
    std::string name = kivcom::Narrow(fileName);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return "lib" + name + ".so";
}

}  // namespace

void* OptionalEntry(const char* name) {
    // Looked up in the bound module on every call, with no caching; dlsym gives null for a name
    // the module lacks.
    const CoreApiTable* table = BoundTable();
    return table != nullptr && table->module != nullptr ? dlsym(table->module, name) : nullptr;
}

std::string PluginModulePath() {
    Dl_info info{};
    // dladdr on one of this module's own functions names the shared object holding that code,
    // which is the plug-in and not the host executable; a zero return means the address lies in no
    // loaded object.
    if (dladdr(reinterpret_cast<void*>(&PluginModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

std::string PluginFolder() {
    const std::string path = PluginModulePath();
    // The trailing slash is kept so a file name can be appended directly, as BindCoreLibrary does.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

CoreApiTable* BindCoreLibrary(const std::u16string& fileName) {
    const std::string name = SharedObjectName(fileName);
    void* module = nullptr;
    const std::string beside = PluginFolder() + name;
    std::error_code ignored;
    // Without the empty check, `beside` would be the bare name and exists() would test the working
    // directory. The error_code overload makes a filesystem error count as "not there" instead of
    // throwing. When nothing is found beside the plug-in, dlopen gets the bare name and searches
    // the loader's usual paths.
    const bool besideExists = !PluginFolder().empty() && std::filesystem::exists(beside, ignored);
    const std::string loaded = besideExists ? beside : name;
    // RTLD_NOW resolves every undefined symbol now, so a library with a missing dependency fails
    // here and not in a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    module = dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        lastBindError = kModuleNotFound;
        // The loader's own words: a file not there, or one that is there but
        // not a loadable library.
        const char* why = dlerror();
        lastBindDetail = why != nullptr ? why : loaded + ": cannot be loaded";
        return nullptr;
    }
    // With nothrow, a failed allocation gives null and error 8 instead of an exception.
    auto* table = new (std::nothrow) CoreApiTable;
    if (table == nullptr) {
        dlclose(module);
        lastBindError = kNotEnoughMemory;
        lastBindDetail.clear();
        return nullptr;
    }
    table->module = module;
    lastBindDetail.clear();
    // Stops at the first missing name and unbinds. A partly bound table is never returned, and the
    // module is closed because table->module is already set.
    for (int k = 0; k < kCoreApiEntries; ++k) {
        const std::string entry(kCoreApiNames[static_cast<size_t>(k)]);
        void* address = dlsym(module, entry.c_str());
        if (address == nullptr) {
            UnbindCoreLibrary(table);
            lastBindError = kProcNotFound;
            lastBindDetail = "\"" + loaded + "\" has no export " + entry + " (not the library this plug-in binds)";
            return nullptr;
        }
        table->entries[k] = address;
    }
    // Reached only when every entry is bound; lastBindDetail was already cleared before the loop.
    lastBindError = 0;
    return table;
}

void UnbindCoreLibrary(CoreApiTable* table) {
    if (table == nullptr) return;
    if (table->module != nullptr) dlclose(table->module);
    delete table;
}

uint32_t LastBindError() { return lastBindError; }

std::string LastBindErrorDetail() { return lastBindDetail; }

CoreApiTable*& BoundTable() { return slot; }

}  // namespace kivplugin
