// A pseudo-terminal for the link tests: the test holds the master end and a
// second descriptor of the slave (a spy that only looks, so the test can wait
// until bytes it wrote have reached the slave), and the port layer opens the
// slave through KIV_COMn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/message_pump.h"

namespace kivlink_test {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0 && spy_ >= 0; }
    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    // Points KIV_COM<com> at the slave.
    void Publish(unsigned com) const;

    void WriteMaster(const std::vector<uint8_t>& bytes);
    // Waits (bounded) until the slave has bytes to read.
    bool WaitSlaveReadable(int limitMs = 2000) const;
    // Waits (bounded) until the slave holds at least count unread bytes.
    bool WaitSlaveHolds(size_t count, int limitMs = 2000) const;
    // Reads exactly count bytes from the master, waiting (bounded) for them.
    std::vector<uint8_t> ReadMaster(size_t count, int limitMs = 2000);
    // Whatever the master has now, without waiting.
    std::vector<uint8_t> DrainMaster();
    // The rate the slave is set to, as the other side sees it (TCGETS2).
    uint32_t SlaveBaud() const;

private:
    int master_ = -1;
    int spy_ = -1;
    std::string slavePath_;
};

// The checksum written out from its rule, apart from the library's.
uint8_t RuleSum(const std::vector<uint8_t>& bytes, int mode);

// A programmer written as a script, played in the link's own thread: a 1 ms
// timer of the message pump reads a whole frame off the master and writes
// the step's answer. Time moves only when the link sleeps (ManualClock), so a
// time-out costs no waiting.
class ScriptedPeer {
public:
    struct Step {
        std::vector<uint8_t> answer;  // empty: stay silent
    };

    explicit ScriptedPeer(PtyPair& pty);
    ~ScriptedPeer();

    void Add(std::vector<uint8_t> answer) { steps_.push_back({std::move(answer)}); }
    // Frames read off the wire, in order.
    const std::vector<std::vector<uint8_t>>& Frames() const { return frames_; }

private:
    void Tick();

    PtyPair& pty_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    uint32_t sentBase_ = 0;
    std::vector<std::vector<uint8_t>> frames_;
    std::unique_ptr<kiv::TMyTimer> timer_;
};

}  // namespace kivlink_test
