// The one message the program may show at its end. With a display it is a
// message box captioned "KIV"; without one (a production line, a script, a
// terminal) the text goes to stdout, or to stderr when it reports a failure,
// and nothing waits for a click.
#pragma once

#include <string>

namespace kiv {

enum class MessageKind { Information, Failure };

void ShowClosingMessage(const std::string& text, MessageKind kind);

// Whether a box can be shown: a display is named (DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM) and the Qt platform is not "offscreen" or "minimal".
// KIV_MESSAGE_BOX_WINDOW=0 (or 1) overrides the test, as for the library.
bool ClosingMessageDisplayUsable();

}  // namespace kiv
