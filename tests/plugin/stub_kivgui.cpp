// The stand-in programming library: the exports the plug-in calls, each
// recording its call and answering from StubState.
#include <cstring>
#include <stdexcept>
#include <string>

#include "stub_state.h"

namespace {

// The one StubState that every export reads and writes. KivStubState hands tests its address so
// they can force results and inspect the call log.
StubState state;

// Call formats "name arg arg ..." and appends it to calls before it may throw, so even a throwing
// export leaves its line. String arguments are copied, with null shown as "(null)"; other
// arguments go through std::to_string. For example, Call("KivSetProgMode", 1) logs "KivSetProgMode
// 1". An export that is named in throwing never returns a forced result. Otherwise the result
// comes from results, defaulting to 0.
template <typename... Args>
int Call(const char* name, const Args&... args) {
    std::string line = name;
    ((line += " " + [](const auto& a) {
        if constexpr (std::is_convertible_v<decltype(a), const char*>) return std::string(a != nullptr ? a : "(null)");
        else return std::to_string(a);
    }(args)), ...);
    state.calls.push_back(line);
    if (state.throwing.count(name) != 0) throw std::runtime_error(std::string(name) + " faulted");
    const auto it = state.results.find(name);
    return it != state.results.end() ? it->second : 0;
}

}  // namespace

extern "C" {

KIV_API StubState* KivStubState() { return &state; }

KIV_API int KivInitCom(int useArgs, int port, int speed) { return Call("KivInitCom", useArgs, port, speed); }
// The action is logged first. Only a successful action 3 copies each non-empty device image over
// the matching held image. Lines are then replayed through the installed callback, with first
// argument 1, whatever the result was.
KIV_API int KivDoAction(int action, uint32_t mask, int useRange, uint32_t start, uint32_t end, int resultsMode,
                        const char* reserved) {
    const int rc = Call("KivDoAction", action, mask, useRange, start, end, resultsMode, reserved);
    if (rc == 0 && action == 3)
        for (int i = 0; i < 5; ++i)
            if (!state.device[i].empty()) state.images[i] = state.device[i];
    if (state.errorLine != nullptr)
        for (const std::string& line : state.linesDuringAction) state.errorLine(1, line.c_str());
    return rc;
}
KIV_API int KivReleaseCom() { return Call("KivReleaseCom"); }
KIV_API int KivEndApplication() { return Call("KivEndApplication"); }
KIV_API int KivSaveEnvironment(const char* path) { return Call("KivSaveEnvironment", path); }
KIV_API int KivTransferEnvironmentToKiv(const char* path) { return Call("KivTransferEnvironmentToKiv", path); }
// The outputs are written only on success, so a forced failure leaves the caller's values
// untouched.
KIV_API int KivGetPmAddr(uint32_t* start, uint32_t* end) {
    const int rc = Call("KivGetPmAddr");
    if (rc == 0) {
        *start = state.pmStart;
        *end = state.pmEnd;
    }
    return rc;
}
KIV_API int KivGetMemorySpace(uint16_t* mask) {
    const int rc = Call("KivGetMemorySpace");
    if (rc == 0) *mask = state.memorySpace;
    return rc;
}
// A forced result wins. Otherwise a name in devices gives 0, and an unknown or null name (looked
// up as "") gives 14. For example, "PIC99X999" gives 14.
KIV_API int KivSelectDeviceByName(const char* name, uint32_t keep) {
    const int rc = Call("KivSelectDeviceByName", name, keep);
    if (rc != 0) return rc;
    return state.devices.count(name != nullptr ? name : "") != 0 ? 0 : 14;
}
KIV_API const char* KivGetLastMessage() {
    Call("KivGetLastMessage");
    return state.lastMessage.c_str();
}
// A forced result comes first; a success for a path in refusedSerFiles then becomes 6.
// serializationOn and serFile follow the final result. On success, serialBytes are copied into the
// program-memory image from serialOffset, clipped at the image end. For example, with a 4-byte
// image, offset 2 and 3 serial bytes, only 2 bytes are written.
KIV_API int KivLoadSerFile(const char* path) {
    int rc = Call("KivLoadSerFile", path);
    if (rc == 0 && state.refusedSerFiles.count(path != nullptr ? path : "") != 0) rc = 6;
    state.serializationOn = rc == 0;
    state.serFile = rc == 0 && path != nullptr ? path : "";
    std::vector<uint8_t>& pm = state.images[KIV_HARD_PM];
    if (rc == 0)
        for (size_t i = 0; i < state.serialBytes.size() && state.serialOffset + i < pm.size(); ++i)
            pm[state.serialOffset + i] = state.serialBytes[i];
    return rc;
}
KIV_API void KivDisableSqtp() {
    Call("KivDisableSqtp");
    state.serializationOn = false;
    state.serFile.clear();
}
// The record is zeroed and only two fields are set. SerFileText points into state.serFile, so it
// changes when serFile does.
KIV_API void KivGetDisplayValues(KivDisplayValues* out) {
    *out = KivDisplayValues{};
    out->SerFileText = state.serFile.c_str();
    out->SerializationOn = state.serializationOn ? 1 : 0;
}
// This and KivReadStaResOneCh bypass Call, so they never appear in calls and cannot be forced or
// made to throw.
KIV_API void KivGetSqtpRegion(uint32_t* start, uint32_t* length) {
    *start = state.sqtpStart;
    *length = state.sqtpLength;
}
KIV_API int KivReadStaResOneCh(int channel) {
    const auto it = state.channelResults.find(channel);
    return it != state.channelResults.end() ? it->second : -1;
}
// The static text is overwritten on each call, so a pointer returned earlier now shows the newest
// message.
KIV_API const char* KivGetErrorMessage(uint32_t code) {
    static std::string text;
    text = "Stub result " + std::to_string(code);
    return text.c_str();
}
KIV_API int KivConnect(uint32_t connect) { return Call("KivConnect", connect); }
KIV_API void KivSetProgressBarView(int mode) { Call("KivSetProgressBarView", mode); }
// The log line holds the get flag and "length/wordsize" for all five areas; the +1 drops the
// leading space. For example, "0 8192/2 0/0 0/0 0/0 0/0". With get 0, host buffers replace the
// images and word sizes. Otherwise images are copied out up to the smaller of the two sizes. Areas
// with a null buffer are skipped either way.
KIV_API int KivSetGetHardMemories(KivHardMemories* memories, uint32_t get) {
    std::string sizes;
    for (int i = 0; i < 5; ++i)
        sizes += " " + std::to_string(memories->Area[i].Length) + "/" + std::to_string(memories->Area[i].WordSize);
    const int rc = Call("KivSetGetHardMemories", get, sizes.c_str() + 1);
    if (rc != 0) return rc;
    for (int i = 0; i < 5; ++i) {
        KivHardMemory& area = memories->Area[i];
        if (area.Buffer == nullptr) continue;
        if (get == 0) {
            state.images[i].assign(area.Buffer, area.Buffer + area.Length);
            state.wordSizes[i] = area.WordSize;
        } else {
            std::memcpy(area.Buffer, state.images[i].data(), std::min<size_t>(area.Length, state.images[i].size()));
        }
    }
    return 0;
}
KIV_API int KivFirmwareUpgrade(const char* hex, const char* cfg) {
    const int rc = Call("KivFirmwareUpgrade", hex, cfg);
    // The configuration is overwritten even when the upgrade's result is a failure.
    if (state.upgradeRewritesConfig) std::fill(state.config.begin(), state.config.end(), uint8_t{0xEE});
    // Success answers 2048 rather than 0.
    return rc == 0 ? 2048 : rc;
}
// The callback is stored for KivDoAction's replay and returned as given.
KIV_API KivErrorLineCallback KivInstallCBPutErrorLine(KivErrorLineCallback cb) {
    Call("KivInstallCBPutErrorLine", cb != nullptr ? "set" : "null");
    state.errorLine = cb;
    return cb;
}
KIV_API uint32_t KivGetProgMode() {
    Call("KivGetProgMode");
    return state.progMode;
}
KIV_API int KivSetProgMode(int mode) {
    const int rc = Call("KivSetProgMode", mode);
    // The mode changes only on success, so a forced failure keeps the previous mode for
    // KivGetProgMode.
    if (rc == 0) state.progMode = static_cast<uint32_t>(mode);
    return rc;
}
KIV_API int KivSelectProgrammerSet(uint32_t type) { return Call("KivSelectProgrammerSet", type); }
// The caller gets a pointer into state.config, which stays valid until that vector is resized.
KIV_API void KivGetConfig(const uint8_t** block, uint32_t* size) {
    Call("KivGetConfig");
    *block = state.config.data();
    *size = static_cast<uint32_t>(state.config.size());
}
KIV_API int KivSetConfig(const uint8_t* block, uint32_t size) {
    const int rc = Call("KivSetConfig", size);
    // The whole block is kept whatever the result or size. A null block records an empty copy.
    state.lastConfigGiven.assign(block, block == nullptr ? block : block + size);
    // The library takes 1 to 446 bytes and re-applies its record otherwise.
    if (rc == 0 && block != nullptr && size >= 1 && size <= KIV_SETTINGS_SIZE)
        std::memcpy(state.config.data(), block, size);
    return rc;
}

}  // extern "C"
