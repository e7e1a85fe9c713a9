// Shared set-up of the engine tests: a clean sequencer, link and run state
// before each test, and a step list loaded from a list of codes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "engine/scripts.h"
#include "engine/sequencer.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "run_context_support.h"

namespace engine_test {

// A device with every memory area, so pruning keeps all bands the mask names.
inline const kiv::DeviceRecord& FullDevice() {
    static const kiv::DeviceRecord device = [] {
        kiv::DeviceRecord d{};
        std::snprintf(d.Name, sizeof d.Name, "%s", "PIC16F877A");
        d.IdSize = 4;
        d.DmSize = 256;
        return d;
    }();
    return device;
}

inline void ResetEngineState() {
    kiv::SequencerState& seq = kiv::Sequencer();
    seq.standaloneMode = 0;
    seq.aborted = 0;
    seq.breakTaken = 0;
    seq.condition = 0;
    seq.cancelFlag = 0;
    kiv::SetLastResult(0);
    kiv::Link().linkModeTries = 0;
    kiv::Link().linkStatus = kiv::kLinkAnswered;
    kiv::LiveProgrammerInfo() = kiv::ProgrammerInfo{};
    kiv::SetLinkTimeout(kiv::kDefaultLinkTimeout);
    kiv::ResetLiveSettings();
    kiv::State().selectedMemorySpaces = 0;
    kiv::State().portReopenMask = 3;  // no reopen, no break pulse
    kiv_test::PointRunAt(kiv::LiveSettings(), FullDevice());
    // What a run leaves behind (a failed jump among it) is cleared as at the
    // start of a run, so no test sees the one before it.
    kiv::LoadStepList(std::vector<uint16_t>{10000});
    kiv::ResetSequencer(0);
}

inline void Load(std::initializer_list<uint16_t> codes) {
    std::vector<uint16_t> list(codes);
    kiv::LoadStepList(list);
}

}  // namespace engine_test
