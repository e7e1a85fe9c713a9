// The host callback slots: one function pointer each, 0 when none. They live
// for the process; ending the library leaves them as the host set them.
// Every caller goes through the small functions below, which test the slot
// first, so a callback is never called through an empty slot.
#pragma once
#include <cstdint>

#include "kiv_api.h"
#include "platform/host_events.h"

namespace kiv {

struct CallbackSlots {
    KivErrorLineCallback errorLine;
    KivTestWindowCallback testWindow;
    KivMessageBoxCallback messageBox;
    KivChecksumChangeCallback checksumChange;
    KivManIdChangeCallback manIdChange;
    KivRangeChangeCallback rangeChange;
    KivRedrawChannelListCallback redrawChannelList;
    KivOpenConfigFailCallback openConfigFail;
    KivSerDisabledCallback serDisabled;
    KivDeviceEnableCallback deviceEnable;  // stored, never called
};

CallbackSlots& Callbacks();

// Each returns true when a callback was installed and called.
bool CallTestWindow(int32_t mode, const char* msg1, const char* msg2, const char* title,
                    int32_t maximum, int32_t position, int32_t channel, const char* channelRow);
bool NotifyRangeChange();
bool CallRedrawChannelList();
bool NotifyOpenConfigFail();
bool NotifySerDisabled();

// Routes the library's host events to the callbacks (done as the library loads).
void InstallCallbackHost();

}  // namespace kiv
