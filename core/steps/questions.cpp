// The questions and signals of the steps, through the host.
#include "steps/questions.h"

#include "platform/clock.h"
#include "platform/host_events.h"

namespace kiv {

// Each question returns 1 only when the host's yes/no box comes back with Yes; any other answer
// gives 0.
int AskDeviceNotConnected() {
    return AskQuestionBox("Device is probably not connected. Continue?", MB_YESNO) == IDYES ? 1 : 0;
}
int AskDeviceNotConnectedAnyway() {
    return AskQuestionBox("Device is probably not connected. Continue anyway?", MB_YESNO) == IDYES ? 1
                                                                                                 : 0;
}
int AskDeviceNotBlank() {
    return AskQuestionBox("Device is not blank. Continue ?", MB_YESNO) == IDYES ? 1 : 0;
}

void Beep() {
    Host().Beep();
}

// Two host beeps with a one-second pause between them, so they come as two signals rather than
// one.
void BeepTwice() {
    Beep();
    SleepMs(1000);
    Beep();
}

}  // namespace kiv
