// The host callback slots: one function pointer each, 0 when none. They live
// for the process; ending the library leaves them as the host set them.
// Every caller goes through the small functions below, which test the slot
// first, so a callback is never called through an empty slot.
#pragma once
#include <cstdint>

#include "kiv_api.h"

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

// Kinds of the verify/read report lines handed to the error-line callback.
constexpr int32_t kErrorLinePlain = 0;
constexpr int32_t kErrorLineHeading = 2;  // begins with "#"
constexpr int32_t kErrorLineDetail = 3;   // a count or an address

// Each returns true when a callback was installed and called.
bool PutErrorLine(int32_t kind, const char* line);
bool CallTestWindow(int32_t mode, const char* msg1, const char* msg2, const char* title,
                    int32_t maximum, int32_t position, int32_t channel, const char* channelRow);
bool NotifyChecksumChange(uint32_t checksum);
bool NotifyManIdChange(uint32_t idSize);
bool NotifyRangeChange();
bool CallRedrawChannelList();
bool NotifyOpenConfigFail();
bool NotifySerDisabled();

}  // namespace kiv
