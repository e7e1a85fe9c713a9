// Writing a workspace's settings streams.
#include "workspace_seed.h"

#include <dlfcn.h>

#include "com/storage.h"
#include "kiv_api.h"

namespace kivide {

using namespace kivcom;

// Opens the folder's storage and writes the 4-byte length stream, then the blob stream when
// withSettings holds, then commits. The first failing step ends the chain, and its HRESULT becomes
// the result. With withSettings false, the length stream still records the blob's size.
bool WriteSettingsStreams(const std::string& folder, const std::string& blob, std::string* error, bool withSettings) {
    IStorage* storage = OpenFileStorage(folder);
    if (storage == nullptr) {
        if (error != nullptr) *error = "cannot make the workspace folder \"" + folder + "\"";
        return false;
    }
    const auto length = static_cast<uint32_t>(blob.size());
    // Little-endian, so a 300-byte blob (0x12C) gives the bytes 2C 01 00 00.
    const uint8_t lengthBytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    // Creates or replaces the named stream for exclusive read-write use, writes the bytes, and
    // releases the stream whether or not the write worked. The result is the create's failure or
    // else the write's.
    auto write = [&](const char16_t* name, const void* bytes, uint32_t count) {
        IStream* stream = nullptr;
        HRESULT hr = storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
        if (Succeeded(hr)) {
            hr = stream->Write(bytes, count, nullptr);
            stream->Release();
        }
        return hr;
    };
    HRESULT hr = write(u"KIVSettingsLength", lengthBytes, 4);
    if (Succeeded(hr) && withSettings) hr = write(u"KIVSettings", blob.data(), length);
    // The commit is reached only after every write succeeded; a failure goes straight to the
    // release.
    if (Succeeded(hr)) hr = storage->Commit(STGC_OVERWRITE);
    storage->Release();
    if (Failed(hr) && error != nullptr) *error = "cannot write the workspace \"" + folder + "\": " + HResultText(hr);
    return Succeeded(hr);
}

bool SeedWorkspace(const std::string& folder, const std::string& library, const std::string& device, int port,
                   std::string* error, int preferences) {
    // Kept loaded for the process's life, as the library is meant to be: it
    // holds its records in module-wide state and is not built to be mapped
    // out and in again. The plug-in binding it later gets the same module.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        if (error != nullptr) *error = dlerror();
        return false;
    }
    // All four exports must resolve; if one is missing, seeding fails before any of them is
    // called.
    auto select = reinterpret_cast<decltype(&::KivSelectDeviceByName)>(dlsym(module, "KivSelectDeviceByName"));
    auto comm = reinterpret_cast<decltype(&::KivSetCommParm)>(dlsym(module, "KivSetCommParm"));
    auto get = reinterpret_cast<decltype(&::KivGetConfig)>(dlsym(module, "KivGetConfig"));
    auto prefs = reinterpret_cast<decltype(&::KivSetPreferences)>(dlsym(module, "KivSetPreferences"));
    bool ok = select != nullptr && comm != nullptr && get != nullptr && prefs != nullptr;
    if (!ok && error != nullptr) *error = "\"" + library + "\" lacks the settings exports";
    // A non-zero return from the selection call counts as an unknown device.
    if (ok && select(device.c_str(), 0) != 0) {
        ok = false;
        if (error != nullptr) *error = "the library does not know the device \"" + device + "\"";
    }
    // The settings count ports from 0 for COM1.
    if (ok && (port < 1 || comm(static_cast<uint32_t>(port - 1), 1) != 0)) {
        ok = false;
        if (error != nullptr) *error = "the library refused COM" + std::to_string(port);
    }
    if (ok && preferences >= 0) prefs(static_cast<uint16_t>(preferences));
    std::string blob;
    if (ok) {
        // The block belongs to the library and is copied into blob before the module is closed. A
        // null block leaves blob empty, so a length of 0 is still written.
        const uint8_t* block = nullptr;
        uint32_t size = 0;
        get(&block, &size);
        if (block != nullptr) blob.assign(reinterpret_cast<const char*>(block), size);
    }
    // Reached on every path once dlopen succeeded. With RTLD_NODELETE the module stays mapped, so
    // its module-wide state outlives this call.
    dlclose(module);
    // The streams are written only when every library step succeeded, so the caller sees the error
    // from the step that failed.
    return ok && WriteSettingsStreams(folder, blob, error);
}

}  // namespace kivide
