/*
 * Answers the standalone-programming commands of one gang channel, keeping that channel's run in a
 * StandaloneChannel it updates and taking the test behaviour from StandaloneOptions. The start
 * command in StandaloneControl arms the countdowns that StatusRecordReply and
 * StandaloneResultReply then use up, and result polling is what moves a run from programming to
 * done. Replies are built little-endian over zeroed buffers, and payload bytes past the given
 * length read as 0.
 */
#include "gang_channels.h"

#include <algorithm>
#include <cstring>

namespace kivemu {
namespace {

constexpr uint16_t kResultVerify = 7;
constexpr uint16_t kResultUserBreak = 19;

uint8_t At(const uint8_t* payload, size_t length, size_t i) { return i < length ? payload[i] : 0; }

// Copies at most width bytes with no terminator. The rest of the field keeps the zeros the record
// was built with, and longer text is cut.
void PutText(std::vector<uint8_t>& record, size_t offset, const std::string& text, size_t width) {
    const size_t n = std::min(text.size(), width);
    std::memcpy(record.data() + offset, text.data(), n);
}

// Little-endian: 0x0103 is stored as 03 then 01.
void Put16(std::vector<uint8_t>& record, size_t offset, uint16_t value) {
    record[offset] = static_cast<uint8_t>(value);
    record[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Finish(const StandaloneOptions& options, StandaloneChannel& ch, int index) {
    ch.state = kRunDone;
    // The channel index selects a bit of the 64-bit failVerify mask; an index outside 0..63 never
    // fails and finishes with result 0.
    const bool fails = index >= 0 && index < 64 && ((options.failVerify >> index) & 1) != 0;
    const uint16_t other = index >= 0 && index < 64 ? options.finishResult[static_cast<size_t>(index)] : 0;
    ch.result = fails ? kResultVerify : other;
    ch.pmErrors = fails ? options.failPmErrors : 0;
}

}  // namespace

std::vector<uint8_t> StatusRecordReply(const StandaloneOptions& options, StandaloneChannel& ch,
                                       const uint8_t* payload, size_t length) {
    ++ch.statusRequests;
    const uint8_t environment = At(payload, length, 0);
    const uint8_t selector = At(payload, length, 1);
    // Selector 1 asks for the segment list instead of the status record; the end address is stored
    // little-endian at bytes 17..18.
    if (selector == 1) {
        // One program-memory segment, 0..0x7FF; no data-memory segments.
        std::vector<uint8_t> segments(kSegmentRecordSize, 0);
        segments[0] = 1;
        segments[17] = 0xFF;
        segments[18] = 0x07;
        return segments;
    }
    std::vector<uint8_t> record(kStatusRecordSize, 0);
    record[0] = options.environmentState;
    Put16(record, 1, 0x0103);                        // environment database 1.3
    PutText(record, 12, options.environmentName, 16);
    record[69] = 0x17;                               // PM, ID, DM and configuration
    PutText(record, 87, options.hexName, 16);
    Put16(record, 104, options.hexChecksum);
    record[106] = options.ownSerialization ? 1 : 0;
    PutText(record, 126, options.deviceName, 16);
    // An environment byte of 0xFF is reported as 0.
    record[145] = environment == 0xFF ? 0 : environment;
    // After a start, the first notFinalReplies status records carry the flag at 148; later ones do
    // not.
    if (ch.notFinalLeft > 0) {
        --ch.notFinalLeft;
        record[148] = 1;
    }
    return record;
}

void StandaloneControl(const StandaloneOptions& options, StandaloneChannel& ch, const uint8_t* payload,
                       size_t length) {
    switch (At(payload, length, 0)) {
    case 1:  // start
        ++ch.starts;
        ch.state = kRunProgramming;
        ch.result = 0;
        ch.pmErrors = 0;
        ch.busyLeft = options.busyReads;
        ch.notFinalLeft = options.notFinalReplies;
        break;
    case 0:  // stop: a run in progress ends broken off
        ++ch.stops;
        // A stop while idle or done is counted but changes nothing else.
        if (ch.state == kRunProgramming) {
            ch.state = kRunDone;
            ch.result = kResultUserBreak;
        }
        break;
    case 2:  // clear the results
        ++ch.clears;
        ch.state = kRunIdle;
        ch.result = 0;
        ch.pmErrors = 0;
        break;
    default: break;
    }
}

std::vector<uint8_t> StandaloneResultReply(const StandaloneOptions& options, StandaloneChannel& ch, int index) {
    ++ch.resultReads;
    const bool stuck = index >= 0 && index < 64 && ((options.staysBusy >> index) & 1) != 0;
    // Example with busyReads 2: the first two reads after a start count busyLeft down to 0 and
    // report programming, and the third finishes the run. A channel with its staysBusy bit set
    // reports programming for ever.
    if (ch.state == kRunProgramming && !stuck) {
        if (ch.busyLeft > 0) --ch.busyLeft;
        else Finish(options, ch, index);
    }
    std::vector<uint8_t> reply(kStandaloneResultSize, 0);
    reply[0] = ch.state;
    reply[1] = static_cast<uint8_t>(ch.result);
    reply[2] = static_cast<uint8_t>(ch.result >> 8);
    // pmErrors goes out in bytes 3..6, lowest byte first.
    for (int i = 0; i < 4; ++i) reply[3 + i] = static_cast<uint8_t>(ch.pmErrors >> (8 * i));
    return reply;
}

std::vector<uint8_t> ChannelSerialReply(StandaloneChannel& ch, const uint8_t* payload, size_t length) {
    ++ch.serialFrames;
    ch.serialEnabled = At(payload, length, 0) != 0;
    ch.serialAddress = 0;
    // The address is assembled from payload bytes 1..4, lowest first; the 8-byte value follows at
    // 6..13 and the method at 14. The reply is a single 0 byte.
    for (size_t i = 0; i < 4; ++i) ch.serialAddress |= static_cast<uint32_t>(At(payload, length, 1 + i)) << (8 * i);
    ch.serialLength = At(payload, length, 5);
    for (size_t i = 0; i < 8; ++i) ch.serialValue[i] = At(payload, length, 6 + i);
    ch.serialMethod = At(payload, length, 14);
    return {0};
}

}  // namespace kivemu
