// The one message the program may show at its end. With a display it is a
// message box captioned "KIV"; without one (a production line, a script, a
// terminal, a display that cannot be reached) the text goes to stdout, or to
// stderr when it reports a failure, and nothing waits for a click.
#pragma once

#include <string>

namespace kiv {

enum class MessageKind { Information, Failure };

void ShowClosingMessage(const std::string& text, MessageKind kind);

// The Qt platforms a box may be shown on ("-platform" syntax), "" when no
// box can be shown: a display must be reachable (ui/display_probe.h), so
// that Qt never ends the program for want of one. KIV_MESSAGE_BOX_WINDOW=0
// gives "" whatever the display; =1 skips the probe and takes
// QT_QPA_PLATFORM, or Qt's usual "wayland;xcb".
std::string ClosingMessagePlatforms();

}  // namespace kiv
