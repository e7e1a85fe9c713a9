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
constexpr int kFirmwarePrecondition = 1024;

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
constexpr size_t kInternalStringCount = 6;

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

// ---- Firmware upgrade, manufacturer's key and programmer details -----------
// 0 is also its answer when no programmer is identified.
KIV_UNBUILT int KivCheckFWFileVersion(char* fileName) {
    EmptyText(fileName);
    return kiv::UnbuiltValue<int>(__func__);
}
KIV_UNBUILT int KivFirmwareUpgrade(const char*, const char*) {
    kiv::ReportUnbuilt(__func__);
    return kiv::kFirmwarePrecondition;
}
KIV_UNBUILT void KivManKeyActions(void) { kiv::UnbuiltVoid(__func__); }
KIV_UNBUILT int KivGetKivInternalBits(uint32_t* bits) {
    Zero(bits);
    return kiv::UnbuiltStatus(__func__);
}
KIV_UNBUILT void KivGetKivInternalStrings(const char** texts, uint32_t* secondGeneration) {
    EmptyTexts(texts, kiv::kInternalStringCount);
    Zero(secondGeneration);
    kiv::UnbuiltVoid(__func__);
}

// ---- Portable programmer and environment switching -------------------------
KIV_UNBUILT uint32_t KivGetPortableEnvMax(void) { return kiv::UnbuiltValue<uint32_t>(__func__); }
KIV_UNBUILT uint32_t KivGetPortableLastEnv(void) { return kiv::UnbuiltValue<uint32_t>(__func__); }
KIV_UNBUILT int KivSetPortableLastEnv(uint32_t) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT int KivGetPortableCntLim(uint32_t) { return kiv::UnbuiltArgument(__func__); }
KIV_UNBUILT int KivSetPortableCntLim(uint32_t, uint32_t) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT int KivSetPortableEnvButLock(uint16_t) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT uint16_t KivGetPortableEnvButLock(void) { return kiv::UnbuiltValue<uint16_t>(__func__); }
KIV_UNBUILT int KivEnblDsblEnvSw(uint32_t) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT int KivSwitchEnv(int) { return kiv::UnbuiltOperation(__func__); }

// ---- Secure programming -----------------------------------------------------
KIV_UNBUILT int KivSecSendSecIdToPrg(const SecureEnvParams*) { return kiv::UnbuiltOperation(__func__); }
KIV_UNBUILT int KivSecCreateSecEnv(const SecureEnvParams*, const char*, const char*) {
    return kiv::UnbuiltResult(__func__);
}
KIV_UNBUILT int KivSecTransferSecEnv(const char*) { return kiv::UnbuiltOperation(__func__); }
KIV_UNBUILT int KivCreateSecIdFile(const SecIdFileFields*, const char*) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT int KivReadSecIdFile(SecIdFileFields* fields, const char*) {
    Zero(fields);
    return kiv::UnbuiltStatus(__func__);
}

// ---- Speed optimisation and configuration-data items -----------------------
KIV_UNBUILT int KivGetCfgTitle(uint32_t, char* text) {
    EmptyText(text);
    return kiv::UnbuiltArgument(__func__);
}
KIV_UNBUILT int KivGetCfgHelp(uint32_t, char* text) {
    EmptyText(text);
    return kiv::UnbuiltArgument(__func__);
}
KIV_UNBUILT int KivGetCfgData(uint32_t, uint32_t* value) {
    Zero(value);
    return kiv::UnbuiltArgument(__func__);
}
// A step of 1, as for a refused row, so that no host divides by zero.
KIV_UNBUILT int KivGetCfgLimits(uint32_t, uint32_t* min, uint32_t* max, uint32_t* step) {
    Zero(min);
    Zero(max);
    if (step != nullptr) *step = 1;
    return kiv::UnbuiltArgument(__func__);
}
KIV_UNBUILT int KivValidateCfgData(uint32_t, int, char* message) {
    EmptyText(message);
    return kiv::UnbuiltArgument(__func__);
}
KIV_UNBUILT int KivSetCfgData(uint32_t, int) { return kiv::UnbuiltArgument(__func__); }
KIV_UNBUILT int KivSpeedOptim(void) { return kiv::UnbuiltStatus(__func__); }
KIV_UNBUILT int KivDefaultStrForConcl(int, char* text) {
    EmptyText(text);
    return kiv::UnbuiltStatus(__func__);
}
KIV_UNBUILT int KivConclusionCfgData(uint32_t, char* text, int* level) {
    EmptyText(text);
    Zero(level);
    return kiv::UnbuiltArgument(__func__);
}
KIV_UNBUILT int KivGetSpeedSummary(char* text) {
    EmptyText(text);
    return kiv::UnbuiltStatus(__func__);
}
