/*
 * Keeps the single process-wide table of host callback slots and the C exports that fill it. Each
 * install export overwrites one slot with the pointer it is given, and a null pointer empties that
 * slot. The wrappers used inside the library test a slot before calling through it and report
 * whether a host callback ran. The table has static storage, so every slot starts empty and keeps
 * whatever was installed for the life of the process.
 */
#include "api/callbacks.h"

namespace kiv {
namespace {

// Zero-initialised before any code runs: every slot is empty at load.
CallbackSlots slots;

// Calls the slot's callback when one is installed; true when it was called.
template <typename Callback, typename... Args>
bool CallIfInstalled(Callback callback, Args... args) {
    // An empty slot is skipped, so the call below is never made through a null pointer, and the
    // caller gets false.
    if (callback == nullptr) return false;
    callback(args...);
    return true;
}

}  // namespace

// Returns the table by reference, so the install exports below write the same object that the
// wrappers read.
CallbackSlots& Callbacks() { return slots; }

bool CallTestWindow(int32_t mode, const char* msg1, const char* msg2, const char* title,
                    int32_t maximum, int32_t position, int32_t channel, const char* channelRow) {
    // Passed through as given: null texts mean "unchanged" or "none" to the host.
    return CallIfInstalled(slots.testWindow, mode, msg1, msg2, title, maximum, position, channel, channelRow);
}

bool NotifyRangeChange() { return CallIfInstalled(slots.rangeChange); }

bool CallRedrawChannelList() { return CallIfInstalled(slots.redrawChannelList); }

bool NotifyOpenConfigFail() { return CallIfInstalled(slots.openConfigFail); }

bool NotifySerDisabled() { return CallIfInstalled(slots.serDisabled); }

}  // namespace kiv

extern "C" {

KIV_API KivErrorLineCallback KIV_CALL KivInstallCBPutErrorLine(KivErrorLineCallback cb) {
    // The value of the assignment is the new pointer, so each install export returns the callback
    // it has just installed, not the one it replaced.
    return kiv::Callbacks().errorLine = cb;
}

KIV_API KivMessageBoxCallback KIV_CALL KivInstallCBMessageBox(KivMessageBoxCallback cb) {
    return kiv::Callbacks().messageBox = cb;
}

KIV_API KivChecksumChangeCallback KIV_CALL
KivInstallCBOnChecksumChange(KivChecksumChangeCallback cb) {
    return kiv::Callbacks().checksumChange = cb;
}

KIV_API KivManIdChangeCallback KIV_CALL KivInstallCBOnManIdChange(KivManIdChangeCallback cb) {
    return kiv::Callbacks().manIdChange = cb;
}

KIV_API KivRangeChangeCallback KIV_CALL KivInstallCBOnRangeChange(KivRangeChangeCallback cb) {
    return kiv::Callbacks().rangeChange = cb;
}

KIV_API KivRedrawChannelListCallback KIV_CALL
KivInstallCBOnRedrawChannelList(KivRedrawChannelListCallback cb) {
    return kiv::Callbacks().redrawChannelList = cb;
}

KIV_API KivOpenConfigFailCallback KIV_CALL
KivInstallCBOnOpenConfigFail(KivOpenConfigFailCallback cb) {
    return kiv::Callbacks().openConfigFail = cb;
}

KIV_API KivSerDisabledCallback KIV_CALL KivInstallCBOnSerDisabled(KivSerDisabledCallback cb) {
    return kiv::Callbacks().serDisabled = cb;
}

KIV_API KivDeviceEnableCallback KIV_CALL KivInstallCBDeviceEnable(KivDeviceEnableCallback cb) {
    return kiv::Callbacks().deviceEnable = cb;
}

// Unlike the other install exports, this one returns nothing.
KIV_API void KIV_CALL KivInstallCBTestWindow(KivTestWindowCallback cb) {
    kiv::Callbacks().testWindow = cb;
}

}  // extern "C"
