// The programmer emulator on the link's own thread: the link's transport is
// the emulator's programmer model, served synchronously, and time is a manual
// clock that moves only when the library sleeps. No thread, no pseudo-terminal
// and no real time, so frame counts and times are the same on a loaded
// machine as on an idle one.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "emulator.h"
#include "link/link_transport.h"
#include "platform/clock.h"

namespace kivtest {

using Bytes = std::vector<uint8_t>;

// Each complete frame the link writes goes to the emulator's Serve() at once,
// at the rate the link last set, and its answer can be read at once. A late
// answer (InjectLateReply) becomes readable when the current clock has moved
// that far; answers keep their order, as on one wire. The PC's bytes pass the
// emulator's faults on their side of the line (AddFault with FaultSide::Frame)
// before they are framed: a late one holds back those behind it, and a frame
// left incomplete for the emulator's frame gap is dropped, as the
// pseudo-terminal line does. The emulator's pacing option is not modelled
// here (the pseudo-terminal line does that).
class InProcessLine : public kiv::LinkTransport {
public:
    explicit InProcessLine(kivemu::Emulator& emu) : emu_(emu) {}

    int Open(int port, uint32_t baud) override;
    int Close(int port) override;
    int SetRate(int port, uint32_t baud) override;
    int SetDtr(int port, bool on) override;
    int SetBreak(int port, bool on) override;
    int Purge(int port) override;
    int Drain(int port) override;
    int Write(int port, const uint8_t* bytes, int count) override;
    int Available(int port) override;
    int Read(int port, uint8_t* bytes, int count) override;
    void WaitForInput(int port, uint32_t ms) override;

    uint32_t Rate() const { return rate_; }
    bool Dtr() const { return dtr_; }

private:
    struct Incoming {
        uint64_t dueMs;
        uint8_t byte;
    };
    struct Outgoing {
        uint64_t dueMs;
        uint8_t byte;
        bool taken = false;  // the faults have had it (a late byte)
        kivemu::IncomingByte fate;
    };
    void Queue(const uint8_t* bytes, size_t count, uint64_t dueMs);
    // Moves the PC's bytes that have arrived by now through the faults into
    // the frame, serving every frame completed.
    void Deliver();
    void Frame(uint8_t byte, uint64_t nowMs);

    kivemu::Emulator& emu_;
    bool open_ = false;
    uint32_t rate_ = 0;
    bool dtr_ = false;
    std::deque<Outgoing> onTheWay_;  // written, not yet at the programmer
    Bytes outgoing_;                 // at the programmer, not yet a whole frame
    uint64_t lastByteMs_ = 0;        // when its last byte came
    std::deque<Incoming> incoming_;  // answers, in wire order
};

// A manual clock (it moves only by the library's sleeps) that adds up what
// was slept.
class LineClock : public kiv::ManualClock {
public:
    void SleepMs(uint32_t ms) override {
        kiv::ManualClock::SleepMs(ms);
        slept_ += ms;
    }
    uint64_t SleptMs() const { return slept_; }

private:
    uint64_t slept_ = 0;
};

// The frames, and their command codes, the emulator got from the PC in order.
std::vector<Bytes> FramesToProgrammer(const kivemu::Emulator& emu);
std::vector<int> CommandsToProgrammer(const kivemu::Emulator& emu);

// How the library meets the emulator: the port (0 is COM1), the programmer
// type of the settings and the port reopen mask of the library state.
struct EmulatorLine {
    int port;
    uint32_t programmerType;
    uint8_t portReopenMask;
};

// Each test starts from clean link, sequencer and step state, with the port
// open to a fresh emulator on an in-process line and a line clock.
class EmulatorTest : public ::testing::Test {
protected:
    explicit EmulatorTest(EmulatorLine line) : line_(line) {}

    void StartWith(const kivemu::Options& options);
    void SetUp() override;
    void TearDown() override;

    std::vector<Bytes> FramesToProgrammer() const { return kivtest::FramesToProgrammer(*emu_); }
    std::vector<int> CommandsToProgrammer() const { return kivtest::CommandsToProgrammer(*emu_); }

    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<InProcessLine> wire_;
    std::unique_ptr<LineClock> clock_;

private:
    void Release();

    EmulatorLine line_;
    std::unique_ptr<kiv::ScopedLinkTransport> scopedWire_;
    std::unique_ptr<kiv::ScopedClock> scopedClock_;
};

}  // namespace kivtest
