#include "engine/run_snapshot.h"

#include <cstdio>
#include <cstring>

#include "device/current_device.h"
#include "files/serialization.h"
#include "frames/command_frames.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "engine/engine_state.h"

namespace kiv {

RunSnapshot& CurrentSnapshot() { return Engine().snapshot; }

void TakeRunSnapshot() {
    RunSnapshot& snapshot = Engine().snapshot;
    std::memcpy(&snapshot.settings, &LiveSettings(), sizeof snapshot.settings);
    const DeviceContext& selection = Device();
    // Without a selected device the run's record is all zero bytes, here and
    // nowhere else: the programmer's own operations need no device, and an
    // operation on a chip started without one goes on with the empty record
    // as it always has (the runner does not refuse it).
    if (selection.selected) std::memcpy(&snapshot.device, &selection.record, sizeof snapshot.device);
    else std::memset(&snapshot.device, 0, sizeof snapshot.device);
    snapshot.layout = selection.selected ? selection.layout : ResolvePic24Layout(snapshot.device);
    Run().device = &snapshot.device;
    Run().layout = &snapshot.layout;
    Run().settings = &snapshot.settings;
    // Shared, not copied: the link reads the programmer information during
    // the run, and what the run finds (identification, the configuration
    // words read back) is the owners' at once, for the exports and the next
    // run alike.
    Run().programmer = &LiveProgrammerInfo();
    Run().programmerSettingBytes = &ProgrammerSettingBytes();
    Run().channelProgrammers = &ChannelProgrammerInfos();
    Run().configWords = ConfigWords();
    Run().channelSerials = Serialization().channels;
    // Only an export changes them, never while a run is under way.
    Run().quiet = State().quietMode != 0;
    Run().startOnly = State().startOnlyRun != 0;
}

uint16_t ClampMemorySpaceFor(uint16_t mask, const DeviceRecord& device) {
    if (device.IdSize == 0) mask &= static_cast<uint16_t>(~0x02u);
    if (device.DmSize == 0) mask &= static_cast<uint16_t>(~0x04u);
    return static_cast<uint16_t>(mask & ~0x08u);
}


void FillRequestBlock(const DeviceRecord& d, ProgrammingRequestBlock& requestBlock, ExecutiveParts& executive) {
    std::memset(&requestBlock, 0, sizeof requestBlock);
    requestBlock.tlRowEraseSeq = static_cast<uint8_t>(d.tlRowEraseSeq);
    requestBlock.tlRowEraseSize = static_cast<uint16_t>(d.tlRowEraseSize);
    requestBlock.tlPeNumber = static_cast<uint8_t>(d.tlPeNumber);
    requestBlock.tlPeStartAddr = d.tlPeStartAddr;
    requestBlock.tlPeEraseSeq = static_cast<uint8_t>(d.tlPeEraseSeq);
    requestBlock.tlPeSaveQuan = static_cast<uint8_t>(d.tlPeSaveQuan);
    requestBlock.tlPeSavePageAddr = static_cast<uint16_t>(d.tlPeSavePageAddr);
    requestBlock.tlPeSavePageOffset = static_cast<uint16_t>(d.tlPeSavePageOffset);
    requestBlock.tlCompareCalibQuan = static_cast<uint8_t>(d.tlCompareCalibQuan);
    requestBlock.tlCompareCalibOffset = static_cast<uint8_t>(d.tlCompareCalibOffset);
    requestBlock.tlBootStart = d.tlBootStart;
    requestBlock.tlBootSize = d.tlBootSize;
    requestBlock.tlAuxStart = d.tlAuxStart;
    requestBlock.tlAuxSize = d.tlAuxSize;
    SelectExecutive(d, requestBlock, executive);
    const DeviceContext& context = Device();
    requestBlock.pmSegmentCount = context.pmSegments.count;
    requestBlock.dmSegmentCount = context.dmSegments.count;
    for (int i = 0; i < kMaxSegments; ++i) {
        requestBlock.pmSegmentStart[i] = context.pmSegments.starts[i];
        requestBlock.pmSegmentEnd[i] = context.pmSegments.ends[i];
        requestBlock.dmSegmentStart[i] = context.dmSegments.starts[i];
        requestBlock.dmSegmentEnd[i] = context.dmSegments.ends[i];
    }
}

}  // namespace kiv
