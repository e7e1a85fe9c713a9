// The library's own message box: a modal Qt box when the process has a Qt
// application with a usable display, else the text on stderr and the safe
// answer, without waiting for anyone. The export layer calls it when the host
// has not taken message boxes over; whether a message is shown at all (quiet
// mode) is the caller's decision.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/host_events.h"

namespace kiv {

// Adds MB_SYSTEMMODAL to the style and shows the box; returns the answer.
int32_t ShowOwnMessageBox(const char* text, const char* caption, uint32_t style);

// Whether the Qt box can be used now: a QApplication exists in this thread
// and its platform shows windows ("offscreen" and "minimal" do not). The
// environment variable KIV_MESSAGE_BOX_WINDOW=1 (or 0) overrides the platform
// test, so headless test runs can drive a real box.
bool MessageBoxDisplayUsable();

// Test hooks.
enum class MessageBoxDisplay { Decide, Never, Always };
// Overrides the platform test (a QApplication is needed in any case).
void SetMessageBoxDisplayForTest(MessageBoxDisplay mode);
// Replaces the stderr writer: gets the text and the style the library's own
// box would have had. An empty function restores stderr.
using MessageBoxTextWriter = std::function<void(const char* text, uint32_t style)>;
void SetMessageBoxTextWriterForTest(MessageBoxTextWriter writer);

// The display test and the stderr writer as the library is loaded with them.
void ResetMessageBox();

}  // namespace kiv
