// The plug-in core: binding, workspace settings, device check, reporting.
#include "plugin_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "com/platform_dialogs.h"
#include "library_calls.h"

namespace kivplugin {

using namespace kivcom;

namespace {

// The single PluginCore: Instance creates it on first use, Existing reads it without creating one,
// and Shutdown and ReleaseAtUnload delete it and set it back to null.
PluginCore* instance = nullptr;

// The first stream holds the settings' length as four bytes, low byte first. The second holds the
// settings bytes. SaveSettings writes both streams and ReadSavedSettings reads both.
const char16_t kLengthStream[] = u"KIVSettingsLength";
const char16_t kSettingsStream[] = u"KIVSettings";
constexpr uint32_t kOpenFlags = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;               // 0x12
constexpr uint32_t kCreateFlags = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x1012

// A stored length beyond this is not a settings blob but a damaged stream;
// allocating it would trust the workspace with the process's memory. The
// library's record is 446 bytes; longer blobs up to this are handed over as
// stored (the library ignores them).
constexpr uint32_t kLargestStoredBlob = 4096;

// Each warning ends in the defaults note because a false return from ReadSavedSettings makes Load
// configure the library with no settings block and choose the programmer set and device afresh.
const char kStreamMissing[] =
    "Unable to open previously saved settings because expected stream wasn't found.\n"
    "NOTE: Using default settings instead";
const char kReadFailed[] = "Failed to read previously saved settings.\nNOTE: Using default settings instead";
const char kLoadException[] =
    "There was an exception while loading workspace settings.\nNOTE: Using default settings instead";

// Load returns these when a configuring call does not yield 0. The three cover, in order, the
// settings block, the programmer set and the device name.
constexpr HRESULT kBadConfiguration = HResultFromWin32(1610);
constexpr HRESULT kProgrammerRefused = HResultFromWin32(1764);
constexpr HRESULT kDeviceRefused = HResultFromWin32(20);

// What a stream held before a save: its bytes, or that it was not there
// (neither when it could not be read: such a stream is left as it is).
struct StreamBefore {
    // Set only when the whole stream was read. When neither this nor absent is set, SaveSettings
    // neither rewrites nor destroys the stream after a failed save.
    std::optional<std::vector<uint8_t>> bytes;
    bool absent = false;
};

// Reads to the end in 512-byte chunks, and a short read ends the loop. A 1100-byte stream reads
// 512, 512 and then 76. A 1024-byte stream needs a third read that returns 0.
StreamBefore ReadWholeStream(IStorage* storage, const char16_t* name) {
    StreamBefore before;
    ComPtr<IStream> stream;
    const HRESULT hr = storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Out());
    if (Failed(hr)) {
        // Only a missing stream marks absent. Any other open failure leaves both fields unset.
        before.absent = hr == STG_E_FILENOTFOUND;
        return before;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    for (;;) {
        ULONG read = 0;
        // A failed read partway through returns with bytes unset and drops what was gathered. This
        // means a partial copy is never written back.
        if (Failed(stream->Read(chunk, sizeof chunk, &read))) return before;
        bytes.insert(bytes.end(), chunk, chunk + read);
        if (read < sizeof chunk) break;
    }
    before.bytes = std::move(bytes);
    return before;
}

// Load installs this as the library's error-line sink, and the first argument is not used. The
// catch keeps exceptions from crossing back into the library's frames.
void KIV_CALL ErrorLineCallback(int32_t, const char* line) {
    try {
        if (line == nullptr) return;
        // Only the first character is checked, so "#@x" prints "@x".
        if (*line == '#' || *line == '@') ++line;
        OutputLine(line, kErrorColour);
    } catch (...) {
        // Never let a fault travel back into the library.
    }
}

}  // namespace

// Nulls each pointer after releasing it. A second call therefore releases nothing twice, and
// afterwards OutputLine writes nothing and HostMessageBox falls back to the platform dialog.
void HostContext::ReleaseServices() {
    if (status != nullptr) status->Release();
    if (output != nullptr) output->Release();
    if (application != nullptr) application->Release();
    status = nullptr;
    output = nullptr;
    application = nullptr;
}

// A function-local static, built on the first call and shared by every caller for the life of the
// process.
HostContext& Host() {
    static HostContext context;
    return context;
}

// Adds the newline before widening to UTF-16, then writes to the pane and tool tag the host
// context holds.
void OutputLine(const std::string& text, int32_t colour) {
    HostContext& host = Host();
    if (host.output == nullptr) return;
    const std::u16string wide = Widen(text + "\n");
    host.output->WriteLine(host.paneCookie, wide.c_str(), colour, -1, 1, &host.toolTag);
}

// Without a host application the text goes to the platform's own message box with the same caption
// and flags.
void HostMessageBox(const std::string& text, const char* caption, uint32_t flags) {
    HostContext& host = Host();
    if (host.application == nullptr) {
        Dialogs().SystemMessageBox(text, caption, flags);
        return;
    }
    const std::u16string wideText = Widen(text);
    const std::u16string wideCaption = Widen(caption);
    int32_t answer = 0;
    host.application->MessageBox(wideText.c_str(), wideCaption.c_str(), flags, &answer);
}

// A null message from the library becomes the empty string.
std::string LibraryLastMessage() {
    std::string text;
    GuardedCall([&] {
        const char* message = KIV_ENTRY(KivGetLastMessage)();
        text = message != nullptr ? message : "";
        return 0;
    });
    return text;
}

// Suppose the last message is only whitespace and rc is 5. The text becomes "Errorcode 5: " plus
// the library's text for 5, or nothing after the colon if that is null. Either form then passes
// through LibraryText.
std::string FailureText(int rc) {
    std::string text = LibraryLastMessage();
    // Some results leave the message empty (their report went out in lines
    // of its own): the result's text then, never an empty line.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        std::string result;
        GuardedCall([&] {
            const char* message = KIV_ENTRY(KivGetErrorMessage)(static_cast<uint32_t>(rc));
            result = message != nullptr ? message : "";
            return 0;
        });
        text = "Errorcode " + std::to_string(rc) + ": " + result;
    }
    return LibraryText(text);
}

void ReportFailure(const std::string& text) {
    OutputLine(text, kErrorColour);
    HostMessageBox(text);
}

// lastResult is read as FailureText's argument, before FailureText makes its own guarded calls. A
// result recorded by the command's failing call is therefore not replaced first.
void ReportLibraryFailure(const std::string& consequence) {
    ReportFailure(WithConsequence(FailureText(Host().lastResult), consequence));
}

bool FileOpens(const std::string& path, const std::string& consequence) {
    // Non-blocking: a FIFO with no writer would hold the command up here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is captured at once, before fstat or close can change it.
    int reason = fd < 0 ? errno : 0;
    struct stat st {};
    if (fd >= 0) {
        // A directory can open read-only, so it is caught here and reported as EISDIR. The
        // descriptor is closed whether or not fstat succeeds.
        if (::fstat(fd, &st) != 0) reason = errno;
        else if (S_ISDIR(st.st_mode)) reason = EISDIR;
        ::close(fd);
    }
    if (reason == 0) return true;
    // For a missing file the text carries the path, a colon and strerror(ENOENT), with the
    // consequence added beneath by WithConsequence.
    ReportFailure(WithConsequence(Headed(kCantOpenFile, path + ": " + std::strerror(reason)), consequence));
    return false;
}

// Returns 0 when no library is bound, and also when the guarded call never assigns mode.
uint32_t ProgMode() {
    if (BoundTable() == nullptr) return 0;
    uint32_t mode = 0;
    GuardedCall([&] {
        mode = KIV_ENTRY(KivGetProgMode)();
        return 0;
    });
    return mode;
}

bool CopyLibraryConfig(std::vector<uint8_t>* blob) {
    blob->clear();
    return GuardedCall([&] {
               const uint8_t* block = nullptr;
               uint32_t size = 0;
               // size is used only with a non-null block, so a null block leaves the cleared,
               // empty vector.
               KIV_ENTRY(KivGetConfig)(&block, &size);
               // It returns nothing: a null block is an empty blob.
               if (block != nullptr) blob->assign(block, block + size);
               return 0;
           }) == 0;
}

PluginCore& PluginCore::Instance() {
    if (instance == nullptr) instance = new PluginCore;
    return *instance;
}

PluginCore* PluginCore::Existing() { return instance; }

// Order matters here. The callback is withdrawn first, then KivReleaseCom and KivEndApplication
// run, and only then is the library unbound. An exception from those calls is swallowed, so
// unbinding and deletion still happen.
void PluginCore::Shutdown() {
    try {
        if (CoreApiTable*& table = BoundTable(); table != nullptr) {
            // The callback points into this module, which may be unloaded
            // before the library is.
            KIV_ENTRY(KivInstallCBPutErrorLine)(nullptr);
            KIV_ENTRY(KivReleaseCom)();
            KIV_ENTRY(KivEndApplication)();
        }
    } catch (...) {
    }
    UnbindCoreLibrary(BoundTable());
    BoundTable() = nullptr;
    delete instance;
    instance = nullptr;
}

// Unlike Shutdown, makes no KivReleaseCom or KivEndApplication call. Withdrawing the callback is
// its only call into the library.
void PluginCore::ReleaseAtUnload() {
    if (BoundTable() != nullptr) {
        try {
            KIV_ENTRY(KivInstallCBPutErrorLine)(nullptr);
        } catch (...) {
        }
        UnbindCoreLibrary(BoundTable());
        BoundTable() = nullptr;
    }
    delete instance;
    instance = nullptr;
}

// Returns true only when both streams open and the settings stream yields exactly the stored
// length. Every failure shows one warning and returns false, leaving blob unchanged.
bool PluginCore::ReadSavedSettings(IStorage* storage, std::string* blob) {
    try {
        ComPtr<IStream> lengthStream;
        if (Failed(storage->OpenStream(kLengthStream, nullptr, kOpenFlags, 0, lengthStream.Out()))) {
            HostMessageBox(kStreamMissing, kWarningCaption, kWarningIcon);
            return false;
        }
        uint8_t lengthBytes[4] = {};
        ULONG read = 0;
        if (Failed(lengthStream->Read(lengthBytes, 4, &read)) || read != 4) {
            HostMessageBox(kReadFailed, kWarningCaption, kWarningIcon);
            return false;
        }
        // Decodes low byte first: the bytes 0xBE 0x01 0x00 0x00 give 446.
        const uint32_t length = static_cast<uint32_t>(lengthBytes[0] | lengthBytes[1] << 8 | lengthBytes[2] << 16 |
                                                      static_cast<uint32_t>(lengthBytes[3]) << 24);
        ComPtr<IStream> settingsStream;
        if (Failed(storage->OpenStream(kSettingsStream, nullptr, kOpenFlags, 0, settingsStream.Out()))) {
            HostMessageBox(kStreamMissing, kWarningCaption, kWarningIcon);
            return false;
        }
        // This check comes after the second open, so a missing settings stream is reported as
        // missing even when the stored length is too large.
        if (length > kLargestStoredBlob) {
            HostMessageBox(kReadFailed, kWarningCaption, kWarningIcon);
            return false;
        }
        auto* bytes = static_cast<uint8_t*>(CoTaskMemAlloc(length));
        if (bytes == nullptr) {
            HostMessageBox(kReadFailed, kWarningCaption, kWarningIcon);
            return false;
        }
        // A short read counts as failure, and the buffer is freed on this path and on success
        // alike.
        const HRESULT hr = settingsStream->Read(bytes, length, &read);
        if (Failed(hr) || read != length) {
            CoTaskMemFree(bytes);
            HostMessageBox(kReadFailed, kWarningCaption, kWarningIcon);
            return false;
        }
        blob->assign(reinterpret_cast<const char*>(bytes), length);
        CoTaskMemFree(bytes);
        return true;
    } catch (...) {
        HostMessageBox(kLoadException, kWarningCaption, kWarningIcon);
        return false;
    }
}

HRESULT PluginCore::Load(int kind, IStorage* storage, IHostDevice* device) {
    if (device != nullptr) {
        BSTR name = nullptr;
        // The name is kept only when GetName succeeds with a non-null string. Otherwise the
        // previous name, at first "unknown", stays.
        if (Succeeded(device->GetName(&name)) && name != nullptr) deviceName_ = name;
        SysFreeString(name);
    }
    kind_ = kind;

    // A library already bound (a device check came first) is kept; binding
    // again would leak the old table.
    if (BoundTable() == nullptr) {
        BoundTable() = BindCoreLibrary(u"KivGui.dll");
        if (BoundTable() == nullptr) {
            const uint32_t error = LastBindError();
            // Ensures a failed bind never returns S_OK, even when no system error was recorded.
            return error != 0 ? HResultFromWin32(error) : E_FAIL;
        }
    }

    std::string blob;
    // A null storage takes the defaults path, just as a failed read does, but without any warning.
    const bool loaded = storage != nullptr && ReadSavedSettings(storage, &blob);
    if (loaded) {
        const int rc = GuardedCall([&] {
            return KIV_ENTRY(KivSetConfig)(reinterpret_cast<const uint8_t*>(blob.data()),
                                           static_cast<uint32_t>(blob.size()));
        });
        if (rc != 0) return kBadConfiguration;
    } else {
        // The three steps run in order, and the first nonzero result ends Load. A refused default
        // configuration therefore selects neither programmer set nor device.
        if (GuardedCall([] { return KIV_ENTRY(KivSetConfig)(nullptr, 0); }) != 0) return kBadConfiguration;
        if (GuardedCall([&] { return KIV_ENTRY(KivSelectProgrammerSet)(static_cast<uint32_t>(kind)); }) != 0)
            return kProgrammerRefused;
        const std::string name = Narrow(deviceName_);
        if (GuardedCall([&] { return KIV_ENTRY(KivSelectDeviceByName)(name.c_str(), 0); }) != 0)
            return kDeviceRefused;
    }
    // Reached only after configuration succeeded, so an early error return leaves no callback
    // installed.
    GuardedCall([] {
        KIV_ENTRY(KivInstallCBPutErrorLine)(&ErrorLineCallback);
        return 0;
    });
    return S_OK;
}

HRESULT PluginCore::SaveSettings(IStorage* storage) {
    std::vector<uint8_t> blob;
    // The settings are copied before storage is touched, so a faulting library call leaves the
    // workspace as it was.
    if (!CopyLibraryConfig(&blob)) return E_FAIL;
    try {
        if (storage == nullptr) throw std::runtime_error("no storage");
        const uint32_t length = static_cast<uint32_t>(blob.size());
        // Encodes low byte first: a 446-byte blob is stored as 0xBE 0x01 0x00 0x00.
        const uint8_t lengthBytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        // The length and the settings are written together or not at all: on
        // any failure both streams get back what they held, so neither the
        // workspace nor a later load sees a length that is not the settings'.
        const char16_t* const names[2] = {kLengthStream, kSettingsStream};
        StreamBefore before[2];
        // Both streams' previous contents are captured before the first write.
        for (int i = 0; i < 2; ++i) before[i] = ReadWholeStream(storage, names[i]);
        auto writeStream = [&](const char16_t* name, const void* bytes, uint32_t count) -> HRESULT {
            ComPtr<IStream> stream;
            // STGM_CREATE replaces any stream of that name, so each write starts from an empty
            // stream.
            HRESULT hr = storage->CreateStream(name, kCreateFlags, 0, 0, stream.Out());
            if (Failed(hr)) return hr;
            ULONG written = 0;
            hr = stream->Write(bytes, count, &written);
            // A short write becomes a failure, which triggers the restore below.
            if (Succeeded(hr) && written != count) hr = STG_E_WRITEFAULT;
            return hr;
        };
        // The settings are written only after the length is, and the commit happens only after
        // both writes succeed.
        HRESULT hr = writeStream(kLengthStream, lengthBytes, 4);
        if (Succeeded(hr)) hr = writeStream(kSettingsStream, blob.data(), length);
        if (Succeeded(hr)) hr = storage->Commit(STGC_OVERWRITE);
        if (Failed(hr)) {
            for (int i = 0; i < 2; ++i) {
                const StreamBefore& b = before[i];
                // Streams that held readable bytes get those bytes back, streams that did not
                // exist are destroyed, and unreadable streams are left alone.
                if (b.bytes) writeStream(names[i], b.bytes->data(), static_cast<uint32_t>(b.bytes->size()));
                else if (b.absent) storage->DestroyElement(names[i]);
            }
            HostMessageBox(HResultText(hr));
            return hr;
        }
        return S_OK;
    } catch (...) {
        Dialogs().SystemMessageBox("There was a problem saving workspace settings.\nSettings are not saved.",
                                   kWarningCaption, kWarningIcon);
        return E_FAIL;
    }
}

HRESULT PluginCore::SelectDevice(const std::u16string& name) {
    // The name is stored before the library is asked, so a refused name still becomes DeviceName.
    deviceName_ = name;
    const std::string narrow = Narrow(name);
    const int rc = GuardedCall([&] { return KIV_ENTRY(KivSelectDeviceByName)(narrow.c_str(), 0); });
    if (rc == 0) {
        ShowSelectedDevice();
        return S_OK;
    }
    // With no host application or output window the refusal is returned without any message.
    if (Host().application == nullptr || Host().output == nullptr) return E_FAIL;
    const std::string text = "This plug-in doesn't support selected device: " + narrow;
    OutputLine(text);
    HostMessageBox(text, kWarningCaption, kWarningIcon);
    return E_FAIL;
}

void PluginCore::ShowSelectedDevice() { OutputLine("Currently selected device is: " + Narrow(deviceName_)); }

}  // namespace kivplugin
