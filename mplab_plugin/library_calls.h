// Calls into the library, guarded: a fault (an exception thrown in the
// library) is caught, shown as "Exception calling KIV DLL" and counts as a
// failure of the call.
#pragma once
#include "plugin_core.h"

namespace kivplugin {

// The result a faulted call counts as.
inline constexpr int kLibraryFault = -0x7FFF;

template <typename Call>
int GuardedCall(Call&& call) {
    int rc;
    try {
        rc = call();
    } catch (...) {
        HostMessageBox(kLibraryFaultText);
        rc = kLibraryFault;
    }
    Host().lastResult = rc;
    return rc;
}

// A guarded call whose non-zero result is reported with the command's
// consequence under it; true on success.
template <typename Call>
bool CallReported(Call&& call, const std::string& consequence) {
    const int rc = GuardedCall(call);
    if (rc == 0) return true;
    if (rc != kLibraryFault) ReportLibraryFailure(consequence);
    return false;
}

}  // namespace kivplugin
