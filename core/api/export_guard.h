// Every export runs its body through GuardedExport: nothing thrown inside the
// library ever crosses into the host.
#pragma once
#include <exception>

#include "platform/last_error.h"

namespace kiv {

template <typename R, typename F>
R GuardedExport(R onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        FormatLastErrorText("Internal error: %s", e.what());
    } catch (...) {
        SetLastErrorText("Internal error");
    }
    return onFailure;
}

template <typename F>
void GuardedVoidExport(F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        FormatLastErrorText("Internal error: %s", e.what());
    } catch (...) {
        SetLastErrorText("Internal error");
    }
}

}  // namespace kiv
