// Exports whose families are not built yet. Each one is present so that hosts
// binding the full list by name still load the library; a call says plainly
// that the function is missing (last-error text) and returns the failure
// value of its own return form, never a success. When a family is built, its
// definitions replace the lines here.
#include <cstdio>
#include <cstring>

#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"

namespace kiv {
namespace {

// "Invalid function parameters": the nearest result text for a missing function.
constexpr int kUnbuiltResult = 55;

const char kEmptyText[] = "";

void ReportUnbuilt(const char* name) noexcept {
    char text[kLastErrorCapacity];
    std::snprintf(text, sizeof text, "Not available in this build: %s", name);
    SetLastErrorText(text);
}

// Exports that return the lastResult of a programmer operation.
int UnbuiltOperation(const char* name) noexcept {
    ReportUnbuilt(name);
    SetLastResult(kUnbuiltResult);
    return kUnbuiltResult;
}

// Exports that return a result code without running an operation.
int UnbuiltResult(const char* name) noexcept {
    ReportUnbuilt(name);
    return kUnbuiltResult;
}

// 0/1 status exports, and setters whose only result is 0.
int UnbuiltStatus(const char* name) noexcept {
    ReportUnbuilt(name);
    return 1;
}

// -1/-2/-3 argument-check exports.
int UnbuiltArgument(const char* name) noexcept {
    ReportUnbuilt(name);
    return -1;
}

// Getters of a value.
template <typename T>
T UnbuiltValue(const char* name) noexcept {
    ReportUnbuilt(name);
    return T{};
}

void UnbuiltVoid(const char* name) noexcept { ReportUnbuilt(name); }

// Out-parameters of getters read as zeros or empty texts, never as garbage.
template <typename T>
void Zero(T* out) noexcept {
    if (out != nullptr) std::memset(static_cast<void*>(out), 0, sizeof *out);
}

void ZeroBytes(uint8_t* out, size_t count) noexcept {
    if (out != nullptr) std::memset(out, 0, count);
}

void EmptyText(char* out) noexcept {
    if (out != nullptr) out[0] = '\0';
}

void EmptyTexts(const char** out, size_t count) noexcept {
    if (out == nullptr) return;
    for (size_t i = 0; i < count; ++i) out[i] = kEmptyText;
}

constexpr size_t kChannelCount = 64;
constexpr size_t kProgrammerNameCount = 5;

}  // namespace
}  // namespace kiv

// Weak, so that a family that is built replaces its stubs at link time even
// before their lines are removed here.
#define KIV_UNBUILT __attribute__((weak))

using kiv::EmptyText;
using kiv::EmptyTexts;
using kiv::Zero;
using kiv::ZeroBytes;

// ---- Image buffers, memory selection and communication settings -----------
// Its own refusal is result 25 ("DM range error").

// ---- Programmer selection, gang configuration and channel texts ------------
KIV_UNBUILT int KivDllSelectProg(int, int, int) { return kiv::UnbuiltArgument(__func__); }
KIV_UNBUILT uint32_t KivGetProgrammerType(void) { return kiv::UnbuiltValue<uint32_t>(__func__); }
KIV_UNBUILT uint32_t KivSelectProgrammerGet(void) { return kiv::UnbuiltValue<uint32_t>(__func__); }
KIV_UNBUILT int KivSelectProgrammerSet(uint32_t) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT uint32_t KivGetProgMode(void) { return kiv::UnbuiltValue<uint32_t>(__func__); }
KIV_UNBUILT int KivSetProgMode(int) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT void KivGetGangBoxList(uint32_t* boxes, uint8_t* present) {
    Zero(boxes);
    ZeroBytes(present, kiv::kChannelCount);
    kiv::UnbuiltVoid(__func__);
}
KIV_UNBUILT void KivGangConfigurationGet(uint32_t* boxes, uint8_t* present) {
    Zero(boxes);
    ZeroBytes(present, kiv::kChannelCount);
    kiv::UnbuiltVoid(__func__);
}
KIV_UNBUILT int KivGangConfigurationSet(int, const uint8_t*) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT int KivGangAssignBoxAddress(uint32_t) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT void KivGetGangChannel(uint32_t* box, uint32_t* channel) {
    Zero(box);
    Zero(channel);
    kiv::UnbuiltVoid(__func__);
}
KIV_UNBUILT int KivSetGangChannel(uint32_t, uint32_t) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT void KivGetProjectName(uint32_t, char* out) {
    EmptyText(out);
    kiv::UnbuiltVoid(__func__);
}
// The map's length is the caller's (one byte per listed channel); it is left alone.
KIV_UNBUILT void KivGetChannelList(uint32_t, char* list, uint8_t*, char* header) {
    EmptyText(list);
    EmptyText(header);
    kiv::UnbuiltVoid(__func__);
}
KIV_UNBUILT int KivGetChannelInfo(uint32_t, char* out) {
    EmptyText(out);
    return kiv::UnbuiltStatus(__func__);
}
KIV_UNBUILT int KivGetSummary(char* out) {
    EmptyText(out);
    return kiv::UnbuiltStatus(__func__);
}
KIV_UNBUILT void KivEnumProgrammerNames(const char** names) {
    EmptyTexts(names, kiv::kProgrammerNameCount);
    kiv::UnbuiltVoid(__func__);
}

// ---- Portable programmer and environment switching -------------------------
KIV_UNBUILT int KivReadEnvStartAddr(uint32_t* first, uint32_t* address) {
    Zero(first);
    Zero(address);
    return kiv::UnbuiltOperation(__func__);
}

// ---- Environment images and standalone results -----------------------------
KIV_UNBUILT int KivSaveEnvironment(const char*) { return kiv::UnbuiltResult(__func__); }
KIV_UNBUILT int KivTransferEnvironmentToKiv(const char*) { return kiv::UnbuiltOperation(__func__); }
KIV_UNBUILT int KivReadStaResOneCh(int) { return kiv::UnbuiltArgument(__func__); }

