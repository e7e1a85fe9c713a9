// What one run works with besides the sequencer: the settings and device
// snapshot taken at its start, and the standalone-result table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "device/pe_selection.h"
#include "kiv_api.h"
#include "steps/channel_names.h"

namespace kiv {

constexpr int kChannelTotal = 64;
constexpr int kStandaloneResultSize = 15;

#pragma pack(push, 1)
// One channel's standalone outcome, as the programmer reports it.
struct StandaloneResult {
    uint8_t state;         // 0 idle, 1 programming, 2 done
    uint16_t result;
    uint32_t pmErrors;
    uint16_t idErrors;
    uint16_t dmErrors;
    uint16_t configErrors;
    uint16_t crcErrors;    // CRC or parity errors
};
#pragma pack(pop)
static_assert(sizeof(StandaloneResult) == kStandaloneResultSize);
static_assert(offsetof(StandaloneResult, result) == 1);
static_assert(offsetof(StandaloneResult, pmErrors) == 3);
static_assert(offsetof(StandaloneResult, idErrors) == 7);
static_assert(offsetof(StandaloneResult, crcErrors) == 13);

struct RunContext {
    KivSettings settings{};
    DeviceRecord device{};
    // The device's programming parameters, its executive and the used
    // memory segments, refilled before every operation.
    ProgrammingRequestBlock request{};
    ExecutiveParts executive{};
    StandaloneResult standaloneResults[kChannelTotal]{};
};

RunContext& CurrentRun();

// Copies the live settings and the current device into the run's snapshot
// and points the steps at it.
void TakeRunSnapshot();

// The device's programming parameters, its executive and the used memory
// segments, as every operation sends them and environments carry them.
void FillRequestBlock(const DeviceRecord& device, ProgrammingRequestBlock& block, ExecutiveParts& executive);

// The memory-space mask limited to the areas the device has (never 0x08).
uint16_t ClampMemorySpaceFor(uint16_t mask, const DeviceRecord& device);


}  // namespace kiv
