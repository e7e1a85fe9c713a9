// The frame log: every PC frame the emulator took in and every answer it
// gave, in order, for golden traces and for tests. A PC frame is logged and
// counted before its answer goes out, so whoever has read the answer also
// finds the frame in the log and in the count. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kivemu {

enum class Direction { ToProgrammer, FromProgrammer };

struct FrameLogEntry {
    Direction direction = Direction::ToProgrammer;
    std::vector<uint8_t> bytes;   // exactly what crossed the wire
    int command = -1;             // command code of the frame (-1 for none)
    int channel = -1;             // channel address of the frame
    std::string text;             // decoded: "identify", "ack+status 11", ...
    bool answered = false;        // PC frames: whether the emulator answered
    uint32_t baud = 0;            // PC's rate when the frame was handled
    uint64_t sequence = 0;        // 1, 2, ... in log order; kept when old entries are trimmed
};

class FrameLog {
public:
    // Adds entries in order, all at once (a frame and its answer go in
    // together); the oldest go first beyond the log's limit.
    void Add(std::vector<FrameLogEntry> entries);
    // Counts one PC frame dealt with (answered or deliberately not) and
    // wakes WaitForFrames.
    void CountFrame();

    std::vector<FrameLogEntry> Entries() const;
    void Clear();   // the entries only; the frame count goes on
    size_t Size() const;
    // The last entry; false when the log is empty.
    bool Last(FrameLogEntry* entry) const;
    size_t FramesReceived() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    // How many entries the log keeps before the oldest go (20000 unless
    // set; a run that sends a whole flash needs more to keep its first frames).
    void SetLimit(size_t entries);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable framesCv_;
    std::vector<FrameLogEntry> entries_;
    size_t limit_ = 20000;
    size_t framesReceived_ = 0;
    uint64_t nextSequence_ = 1;
};

// "55 11 ..." for the state dump.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace kivemu
