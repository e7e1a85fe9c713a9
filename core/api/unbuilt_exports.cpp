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


// Out-parameters of getters read as zeros or empty texts, never as garbage.
template <typename T>
void Zero(T* out) noexcept {
    if (out != nullptr) std::memset(static_cast<void*>(out), 0, sizeof *out);
}

}  // namespace
}  // namespace kiv

// Weak, so that a family that is built replaces its stubs at link time even
// before their lines are removed here.
#define KIV_UNBUILT __attribute__((weak))

using kiv::Zero;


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

