// Standalone runs of an emulated programmer, one per channel: the PC starts,
// stops and clears them (command 19), asks each channel's status records
// (command 17, selectors 0 and 1) and its result (command 20), and sends each
// channel its serial number (command 18). A started run stays "programming"
// for a number of result reads, so the PC has a busy period to poll through;
// per-channel failures are injected through the options.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivemu {

constexpr size_t kStatusRecordSize = 153;   // selector 0
constexpr size_t kSegmentRecordSize = 66;   // selector 1
constexpr size_t kStandaloneResultSize = 15;

struct StandaloneOptions {
    // Result reads (command 20) a started channel still answers "programming".
    uint32_t busyReads = 2;
    uint64_t failVerify = 0;   // bit k: channel k ends with result 7 and PM errors
    uint32_t failPmErrors = 3;
    // Other result codes a channel's run ends with (0: passed, or failVerify).
    std::array<uint16_t, 64> finishResult{};
    uint64_t staysBusy = 0;    // bit k: channel k never finishes (until stopped)
    // The stored environment, as the status record shows it.
    uint8_t environmentState = 3;   // 0 empty, 1 loading, 2 invalid, 3 loaded
    bool ownSerialization = false;  // the programmer serializes by itself
    // Status requests answered "not final yet" (byte 148) before the real one.
    uint32_t notFinalReplies = 0;
    std::string environmentName = "GANGENV";
    std::string hexName = "gang.hex";
    std::string deviceName = "PIC16F877A";
    uint16_t hexChecksum = 0x1234;
    // The programmer runs from what its flash holds: the status record's
    // state is its check of the environment asked for, and a started run
    // programs the part from that environment (standalone_run.h), or ends
    // at once with 33 when none is stored there. Otherwise the state above
    // stands and a run leaves the part alone.
    bool runsStoredEnvironment = false;
};

enum StandaloneRunState : uint8_t { kRunIdle = 0, kRunProgramming = 1, kRunDone = 2 };

// What one channel keeps of its standalone run.
struct StandaloneChannel {
    uint8_t state = kRunIdle;
    uint16_t result = 0;
    uint32_t pmErrors = 0;
    uint32_t busyLeft = 0;
    uint32_t notFinalLeft = 0;
    uint32_t starts = 0;
    uint32_t stops = 0;
    uint32_t clears = 0;
    uint32_t statusRequests = 0;
    uint32_t resultReads = 0;
    uint8_t environment = 0;       // the environment the last status request named
    uint32_t partsProgrammed = 0;  // runs that programmed the part from the stored environment
    // Command 18 as sent: enabled, u32 address, byte count, 8 value bytes, method.
    bool serialEnabled = false;
    uint32_t serialAddress = 0;
    uint8_t serialLength = 0;
    std::array<uint8_t, 8> serialValue{};
    uint8_t serialMethod = 0;
    uint32_t serialFrames = 0;
};

// payload: the frame's bytes from index 3 on (n - 2 of them).
std::vector<uint8_t> StatusRecordReply(const StandaloneOptions& options, StandaloneChannel& channel,
                                       const uint8_t* payload, size_t length);
void StandaloneControl(const StandaloneOptions& options, StandaloneChannel& channel, const uint8_t* payload,
                       size_t length);
// A read while programming counts down the busy period; the read after it
// finds the run done.
std::vector<uint8_t> StandaloneResultReply(const StandaloneOptions& options, StandaloneChannel& channel, int index);
std::vector<uint8_t> ChannelSerialReply(StandaloneChannel& channel, const uint8_t* payload, size_t length);

}  // namespace kivemu
