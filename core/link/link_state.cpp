#include "link/link_state.h"

#include "link/link.h"
#include "link/programmer_info.h"

namespace kiv {

void ResetLinkState() {
    ResetPortLayer();
    Link() = LinkState{};
    LiveProgrammerInfo() = ProgrammerInfo{};
    ChannelProgrammerInfos().fill(ProgrammerInfo{});
    ProgrammerSettingBytes().fill(0);
}

}  // namespace kiv
