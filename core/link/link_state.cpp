/*
 * Puts the link layer back to its loaded state: the serial transport restored, ports closed, the
 * link state and every programmer record zeroed.
 */
#include "link/link_state.h"

#include "link/link.h"
#include "link/link_transport.h"
#include "link/programmer_info.h"

namespace kiv {

void ResetLinkState() {
    SetLinkTransport(nullptr);
    ResetPortLayer();
    Link() = LinkState{};
    LiveProgrammerInfo() = ProgrammerInfo{};
    ChannelProgrammerInfos().fill(ProgrammerInfo{});
    ProgrammerSettingBytes().fill(0);
}

}  // namespace kiv
