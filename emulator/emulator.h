// The programmer emulator: stands in for a KIV programmer (and its
// target) on a pseudo-terminal pair. The PC side opens SlavePath() like any
// serial port; the emulator serves the master side on its own thread. Or,
// without a line, Serve() answers one frame on the caller's thread.
//
// It composes the parts it is made of: the programmer model
// (programmer_model.h), the fault injector (fault_injector.h), the
// pseudo-terminal transport with pacing (pty_transport.h) and the frame log
// (frame_log.h).
//
// It is written from what the library sends and expects back, not from the
// library's own frame code, so the two check each other.
//
// Wire format it serves, PC to programmer: N, address byte, command, payload
// (N bytes from the address byte on), checksum over bytes 1..N. Address byte
// bits 0-6 are the channel, bit 7 the checksum mode (0 = sum with end-around
// carry, 1 = plain sum). Answers: 0x55, then a status byte, or a data reply
// (length L, L bytes, checksum over the L bytes in the frame's checksum mode).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault_injector.h"
#include "frame_log.h"
#include "environment_store.h"
#include "programmer_types.h"
#include "secure_store.h"

namespace kivemu {

class Emulator {
public:
    Emulator();
    explicit Emulator(const Options& options);
    ~Emulator();  // stops
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Opens the pseudo-terminal pair (raw mode on both sides) and starts
    // serving. False with ErrorText() set when the pair cannot be made.
    bool Start();
    void Stop();   // joins the thread; safe to call twice
    bool Running() const;
    std::string SlavePath() const;
    std::string ErrorText() const;

    // Not to be read while a setter below runs on another thread.
    const Options& GetOptions() const;
    // Link acceptance may change while running (link-mode search tests).
    void SetAcceptedBauds(const std::vector<uint32_t>& bauds);
    void SetAcceptedChecksumModes(uint8_t modeMask);
    void SetPacing(bool on);

    // The PC's current rate read from the line settings (0 when unknown);
    // without a running line, the rate of the last frame served.
    uint32_t CurrentPcBaud() const;

    // The programmer's side of one frame, on the caller's thread and without
    // a line: for an in-process transport. `frame` is what the PC wrote (N+2
    // bytes), heard at `baud`. It is logged and counted as a frame from the
    // line is, and the answer comes back as it would go on the wire, faults
    // applied (no bytes when there is none); keeping a late reply back is
    // the caller's part. Bytes that make no frame are logged and unanswered.
    WireReply Serve(const std::vector<uint8_t>& frame, uint32_t baud);

    // Frame log, safe to read from any thread. A PC frame is in the log and
    // in the count before its answer goes out.
    std::vector<FrameLogEntry> Log() const;
    void ClearLog();
    void SetLogLimit(size_t entries);   // entries kept before the oldest go (20000)
    size_t FramesReceived() const;   // PC frames seen (answered or not)
    // Waits until at least `count` PC frames have been handled (answered or
    // deliberately not); false when `timeout` passed first.
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;

    ChannelState Channel(int channel) const;   // channel 0..63
    void SetSettingByte(int channel, uint8_t index, uint8_t value);

    // Fault injection. Each "next" fault applies to the next PC frame that the
    // emulator would answer and is then used up; they may be combined. Answer
    // byte indexes count from the ack and do not count an injected stray byte;
    // an injected status replaces the whole answer, data replies included.
    void InjectSilence(int frames);          // no answer to N frames; -1 = for ever
    void InjectDropByte(int index);          // leave out answer byte `index` (0 = ack)
    void InjectGarbleByte(int index, uint8_t xorMask = 0xFF);
    void InjectWrongChecksumMode();          // data reply summed in the other mode
    void InjectBadChecksum();                // data reply checksum inverted
    void InjectStatus(uint8_t status);       // ack + this status (0x66, 0x77, 0x99 ...)
    void InjectStrayByte(uint8_t value);     // one byte before the ack
    // Delay the answer by `ms`: before the ack, or between ack and the rest.
    void InjectLateReply(int ms, bool afterAck = false);
    // A fault rule that strikes by itself (fault_injector.h), on the answers
    // or on the PC's frames; rules stay until ClearFaults(). The seed drives
    // every rule given by a rate.
    void AddFault(const FaultRule& rule);
    void SetFaultSeed(uint64_t seed);
    // Every fault and rule gone, their counters back to 0.
    void ClearFaults();
    // For an in-process line: what becomes of one byte from the PC before the
    // programmer frames it; `startsFrame` when it would begin a frame.
    IncomingByte TakeIncoming(uint8_t byte, bool startsFrame);

    // What the target on a channel sees (channel 0..63).
    TargetView Target(int channel) const;
    // Called on the emulator thread after every frame that changed a
    // channel's target view, with no emulator lock held.
    void SetTargetObserver(std::function<void(int channel, const TargetView& view)> observer);
    // A lasting overload on a channel's target (-1 = every channel), until
    // switched off: set-voltages, self-test and the status-answered target
    // commands get 0x66 (Vdd) or 0x77 (Vpp) and the programmer cuts the supply.
    void SetVddOverload(bool on, int channel = -1);
    void SetVppOverload(bool on, int channel = -1);

    // A canned reply for a raw command (command 26) of this unit and code, in
    // place of what the emulator would answer; lasts until cleared.
    void SetRawReply(uint8_t unit, uint8_t code, uint8_t status, const std::vector<uint8_t>& block);
    void ClearRawReplies();
    // What raw 40 (A/D conversion) reads on an A/D channel: two counts.
    void SetAdcCounts(uint8_t adChannel, uint16_t first, uint16_t second);
    // The programmer's secure store, used under the emulator's lock.
    void WithSecureStore(const std::function<void(SecureStore& store)>& use);

    // The identify reply data (d[1]..d[L]) for the current options.
    std::vector<uint8_t> IdentifyReply() const;

    // Human-readable state for the kivemu program's dump.
    std::string DescribeState() const;

    // Target memories. Gang profiles have one target per channel; the others
    // one target whatever the channel address. `channel` -1 = the first
    // target (channel 0, or the lowest present channel of a gang).
    // Every target becomes a fresh part of this device; false (nothing
    // changed) when the table has no such device.
    bool SetDevice(const std::string& name);
    const DeviceModel& Device() const;
    // A copy of a target's memories, pointer and counters.
    TargetMemory TargetMemoryOf(int channel = -1) const;
    bool Peek(Memory memory, uint32_t index, uint16_t* value, int channel = -1) const;
    bool Poke(Memory memory, uint32_t index, uint16_t value, int channel = -1);
    // Words (data memory: bytes) from index `first` on; false when they do not fit.
    bool Load(Memory memory, uint32_t first, const std::vector<uint16_t>& words, int channel = -1);
    // Flips bits of one stored word (its parity bits stay as they were).
    bool CorruptWord(Memory memory, uint32_t index, uint16_t xorMask = 0x0001, int channel = -1);
    void EraseTarget(int channel = -1);   // as a bulk erase
    // A 32-bit part that answers its executive's status request as busy (or
    // damaged); false for a target of another family.
    bool SetTargetBusy(bool busy, int channel = -1);
    // Puts a HEX image (byte address -> byte, as DumpImage gives it) into a
    // target; returns the number of bytes outside its memories (ignored).
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image, int channel = -1);
    // The dump: every memory as a HEX image (byte address = word address x 2,
    // little-endian; EEPROM one byte a word) and as Intel HEX text.
    std::map<uint32_t, uint8_t> DumpImage(int channel = -1) const;
    std::string DumpHex(int channel = -1) const;

    // The programmer's own flash: the environment stored at a slot (0..5) as
    // its header sizes it, the bytes as they stand from an address on (an
    // enciphered secure image has no header to size it), the programmer's
    // check of an environment, and one stored byte changed as a failing cell
    // would.
    std::vector<uint8_t> StoredEnvironment(int slot, int channel = -1) const;
    std::vector<uint8_t> ProgrammerFlash(uint32_t address, uint32_t count, int channel = -1) const;
    EnvironmentCheck CheckEnvironment(int slot, int channel = -1) const;
    bool CorruptFlashByte(uint32_t address, uint8_t xorMask, int channel = -1);
    // Writes DumpHex to `path` through a temporary file; false with `error` set.
    bool WriteDump(const std::string& path, std::string* error = nullptr, int channel = -1) const;

    // Sleeps of the emulator thread (pacing, late replies) go through this;
    // tests may replace it to observe delays without waiting. While a sleeper
    // is installed the emulator's clock stands still but for the time the
    // sleeper returns as slept (the delay asked for; more models a thread
    // that woke late), so paced delays add up to the wire time exactly.
    // Remove it with an empty std::function of either form.
    void SetSleeper(std::function<std::chrono::nanoseconds(std::chrono::nanoseconds delay)> sleeper);
    // The same in whole milliseconds (each delay rounded up), slept as asked.
    void SetSleeper(std::function<void(int ms)> sleeper);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivemu
