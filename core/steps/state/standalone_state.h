// The gang channels' tables, kept between operations (StepsKept()): each
// channel's status records and standalone result.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

constexpr int kStandaloneChannels = 64;
constexpr int kStandaloneResultSize = 15;
constexpr size_t kStatusRecordASize = 153;  // status request, selector 0
constexpr size_t kStatusRecordBSize = 66;   // selector 1 (the used memory segments)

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

struct StandaloneTables {
    uint8_t recordA[kStandaloneChannels][kStatusRecordASize] = {};
    uint8_t recordB[kStandaloneChannels][kStatusRecordBSize] = {};
    StandaloneResult results[kStandaloneChannels] = {};
    uint8_t blink = 0;  // "Busy" shows on every other call
};

}  // namespace kiv
