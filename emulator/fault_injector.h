// The fault injector: the Inject* faults of Emulator, kept until the next
// frame the programmer answers and then used up (silence counts frames). It
// turns the programmer's answer into the bytes that go on the line, with the
// faults applied to them and to their timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programmer_model.h"

namespace kivemu {

// An answer as it goes on the line.
struct WireReply {
    std::vector<uint8_t> bytes;   // everything written, a stray byte included
    // The bytes written first (the ack, after any stray byte); a late reply
    // after the ack holds back only what follows them.
    size_t headLength = 0;
    int lateMs = 0;               // the answer starts this much later ...
    bool lateAfterAck = false;    // ... or only the part after headLength does
};

class FaultInjector {
public:
    void InjectSilence(int frames) { faults_.silence = frames < 0 ? -1 : frames; }
    void InjectDropByte(int index) { faults_.dropIndex = index; }
    void InjectGarbleByte(int index, uint8_t xorMask) {
        faults_.garbleIndex = index;
        faults_.garbleMask = xorMask;
    }
    void InjectWrongChecksumMode() { faults_.wrongMode = true; }
    void InjectBadChecksum() { faults_.badChecksum = true; }
    void InjectStatus(uint8_t status) { faults_.status = status; }
    void InjectStrayByte(uint8_t value) { faults_.strayByte = value; }
    void InjectLateReply(int ms, bool afterAck) {
        faults_.lateMs = ms < 0 ? 0 : ms;
        faults_.lateAfterAck = afterAck;
    }
    void Clear() { faults_ = Faults{}; }

    // True when the frame in hand is to go unheard; uses up one frame of a
    // counted silence.
    bool TakeSilence();
    // The answer to a frame of checksum mode `mode` on the line, with every
    // pending fault but silence applied and used up; `text` gets what was
    // sent ("ack+status 11", "ack+data 68 (bad checksum)" ...).
    WireReply Apply(const Answer& answer, int mode, std::string* text);

private:
    struct Faults {
        int silence = 0;   // frames left; -1 = for ever
        int dropIndex = -1;
        int garbleIndex = -1;
        uint8_t garbleMask = 0xFF;
        bool wrongMode = false;
        bool badChecksum = false;
        int status = -1;
        int strayByte = -1;
        int lateMs = 0;
        bool lateAfterAck = false;
    };
    Faults faults_;
};

}  // namespace kivemu
