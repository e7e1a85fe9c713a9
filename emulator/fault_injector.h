// The fault injector: the Inject* faults of Emulator, kept until the next
// frame the programmer answers and then used up (silence counts frames), and
// fault rules that strike by themselves: once at the n-th frame or byte, or
// at a rate with a seed, on the programmer's answers or on the PC's frames.
// It turns the programmer's answer into the bytes that go on the line, with
// the faults applied to them and to their timing, and tells the line what
// becomes of each byte the PC sends.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "programmer_model.h"
#include "target_memory.h"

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

enum class FaultKind : uint8_t {
    Drop,         // a byte is lost
    Garble,       // a byte arrives changed (XOR mask)
    Stray,        // a byte that nobody sent comes first
    Delay,        // a byte, and everything behind it, comes late
    Silence,      // frames go unanswered
    Status,       // the answer is the acknowledge and this status
    BadChecksum,  // a data reply's checksum inverted
    WrongMode,    // a data reply summed in the other checksum mode
    Corrupt,      // a stored word of the target flips bits (a weak cell)
};

enum class FaultSide : uint8_t {
    Answer,  // programmer to PC
    Frame,   // PC to programmer
};

enum class FaultTrigger : uint8_t {
    Start,  // before the first frame (a corrupted word only)
    Frame,  // once, at the n-th frame the programmer hears (1 = the first)
    Byte,   // once, at the n-th byte of the side (1 = the first)
    Rate,   // each byte (drop, garble, stray, delay) or frame (the others) by chance
};

struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    FaultSide side = FaultSide::Answer;
    FaultTrigger trigger = FaultTrigger::Frame;
    uint64_t at = 1;        // Frame, Byte: n
    double rate = 0;        // Rate: the chance, 0..1
    int index = 0;          // Frame: the byte of the answer (0 = the ack) or of the frame (0 = its length)
    uint8_t mask = 0xFF;    // Garble; 0 with a rate = a random mask
    uint8_t value = 0;      // Stray: the byte; Status: the status byte
    int ms = 0;             // Delay
    bool afterAck = false;  // Delay of an answer by frame: only what follows the ack
    int count = 1;          // Silence: frames
    Memory memory = Memory::Program;  // Corrupt: the word
    uint32_t word = 0;
};

// Reads a rule: KIND[,key=value...] with KIND drop, garble, stray, delay,
// silence, status, badsum, wrongmode or corrupt and the keys frame=N, byte=N,
// rate=P, index=K, mask=M, value=V, ms=MS, count=C, after-ack, side=answer|pc,
// memory=pm|id|config|data, word=W (numbers in C notation). False, with
// `error` set, on anything else.
bool ParseFaultRule(const std::string& text, FaultRule* rule, std::string* error);
std::string DescribeFaultRule(const FaultRule& rule);

// What becomes of one byte the PC sent, before the programmer frames it.
struct IncomingByte {
    bool drop = false;
    uint8_t byte = 0;     // as it arrives
    int strayBefore = -1; // a byte that arrives first
    int delayMs = 0;      // it, and everything behind it, arrives this much later
    bool struck = false;  // a fault rule hit it, whether or not that changed the byte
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
    // Rules and their counters stay until Clear(); the seed drives every rate.
    void AddRule(const FaultRule& rule) { rules_.push_back(rule); }
    void SetSeed(uint64_t seed) { random_.seed(seed); }
    // Every fault and rule gone, the counters back to 0.
    void Clear();

    // A frame the programmer hears, before it is carried out: counts it and
    // arms what the rules put on it. Returns the words to corrupt now.
    std::vector<FaultRule> TakeFrame();
    // True when the frame in hand is to go unheard; uses up one frame of a
    // counted silence.
    bool TakeSilence();
    // The answer to a frame of checksum mode `mode` on the line, with every
    // pending fault but silence applied and used up; `text` gets what was
    // sent ("ack+status 11", "ack+data 68 (bad checksum)" ...).
    WireReply Apply(const Answer& answer, int mode, std::string* text);
    // One byte from the PC; `startsFrame` when the programmer would take it
    // as the length of a new frame.
    IncomingByte TakeIncoming(uint8_t byte, bool startsFrame);

    uint64_t FramesHeard() const { return frames_; }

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
    bool Chance(double rate);
    uint8_t MaskOf(const FaultRule& rule);
    // The byte rules (by byte count or rate) on one answer's bytes.
    void ApplyByteRules(std::vector<uint8_t>* out, WireReply* wire, std::string* text);

    Faults faults_;
    std::vector<FaultRule> rules_;
    std::mt19937_64 random_{1};
    uint64_t frames_ = 0;         // frames heard
    uint64_t answerBytes_ = 0;    // answer bytes written
    uint64_t incomingBytes_ = 0;  // PC bytes taken
    uint64_t incomingFrames_ = 0; // PC frames begun
    int incomingIndex_ = 0;       // the byte's place in the frame begun last
};

}  // namespace kivemu
