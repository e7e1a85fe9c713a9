// The pseudo-terminal transport: serves an emulated programmer on the master
// side of a pseudo-terminal pair, on a thread of its own. It gathers the PC's
// bytes into frames, hands each to the programmer side, and writes the
// answer back; with pacing on, at the pace of the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_injector.h"
#include "pty_line.h"

namespace kivemu {

// What the transport serves: the programmer side of the line.
class FrameServer {
public:
    virtual ~FrameServer() = default;
    // One complete frame heard at `baud`: logged, carried out and counted
    // before this returns. No bytes for a frame that gets no answer.
    virtual WireReply Serve(const std::vector<uint8_t>& frame, uint32_t baud) = 0;
    // Bytes that made no frame, for the log.
    virtual void Discard(std::vector<uint8_t> bytes, const char* why, uint32_t baud) = 0;
    // What becomes of a byte from the PC before it is framed (the faults on
    // the PC's side of the line); `startsFrame` when it would begin a frame.
    virtual IncomingByte TakeIncoming(uint8_t byte, bool startsFrame) = 0;
    // Whether bytes take their wire time, and how long a partial frame waits
    // for its next byte before it is dropped.
    virtual bool Pacing() const = 0;
    virtual int FrameGapMs() const = 0;
};

class PtyTransport {
public:
    using Nanoseconds = std::chrono::nanoseconds;

    explicit PtyTransport(FrameServer& server);
    ~PtyTransport();   // stops
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;

    // Opens the pair and starts the thread; false with `error` set when the
    // pair cannot be made. True at once when already running.
    bool Start(std::string* error);
    void Stop();   // joins the thread; safe to call twice
    bool Running() const { return running_; }
    std::string SlavePath() const { return pty_.slavePath; }
    // The PC's current rate read from the line settings (0 when unknown).
    uint32_t LineBaud() const;

    // See Emulator::SetSleeper. An empty function restores real sleeps.
    void SetSleeper(std::function<Nanoseconds(Nanoseconds)> sleeper);

private:
    using SteadyClock = std::chrono::steady_clock;
    using TimePoint = SteadyClock::time_point;

    TimePoint Now();
    bool Paced(uint32_t baud) const;
    bool SleepUntil(TimePoint deadline);
    bool Sleep(int ms);
    bool WriteRaw(const uint8_t* data, size_t size);
    bool Transmit(const uint8_t* data, size_t size, uint32_t baud, bool paced, TimePoint start);
    void ProcessFrame(const std::vector<uint8_t>& frame, TimePoint start);
    void Discard(std::vector<uint8_t> bytes, const char* why, TimePoint start);
    void Feed(uint8_t byte, TimePoint arrived);
    void Frame(uint8_t byte, TimePoint arrived);
    void Run();

    FrameServer& server_;
    PtyPair pty_;
    std::thread thread_;
    int wakeFd_ = -1;
    bool running_ = false;

    // While a sleeper is installed the line's clock is virtual: it stands
    // still but for the time the sleeper reports having slept.
    std::mutex clockMutex_;
    std::function<Nanoseconds(Nanoseconds)> sleeper_;
    TimePoint virtualNow_{};
    uint64_t clockEpoch_ = 0;   // changes with every sleeper installed or removed

    // Transport thread only: the frame being received.
    std::vector<uint8_t> pending_;
    TimePoint pendingStart_{};   // when its first byte started on the wire

    // Transport thread only: the wire with pacing on. Each direction is busy
    // until a deadline, and bytes fall due at absolute times, so a late
    // wake-up is caught up on the next bytes instead of adding to them.
    uint64_t lineEpoch_ = 0;
    TimePoint inboundFreeAt_ = TimePoint::min();
    TimePoint outboundFreeAt_ = TimePoint::min();
};

}  // namespace kivemu
