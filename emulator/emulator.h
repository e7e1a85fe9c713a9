// The programmer emulator: stands in for a KIV programmer (and its
// target) on a pseudo-terminal pair. The PC side opens SlavePath() like any
// serial port; the emulator serves the master side on its own thread.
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

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_models.h"
#include "target_memory.h"

namespace kivemu {

enum class Profile {
    Kiv01,        // first generation
    Kiv2,
    Kiv2Hc,       // high-current KIV2
    Kiv2Gang,     // gang: answers only on its present channels
    Kiv2Portable,
    Kiv2Combo,
};

// "KIV-01", "KIV2", "KIV2(HC)", "KIV2-GANG", "KIV2-Portable", "KIV2-COMBO".
const char* ProfileName(Profile profile);
// Accepts the names above and the short forms kiv01, kiv2, kiv2hc, gang,
// portable, combo (case ignored). Returns false for anything else.
bool ParseProfile(const std::string& text, Profile* out);

// Checksum of bytes [first, first+count) in checksum mode 0 or 1.
uint8_t FrameChecksum(const uint8_t* bytes, size_t count, int checksumMode);

struct Options {
    Profile profile = Profile::Kiv2;

    // Identify reply contents (reply data bytes d[1]..; see IdentifyReply()).
    uint8_t hardwareType = 120;        // d[1]
    uint8_t firmwareMinor = 12;        // d[2]
    uint8_t firmwareMajor = 10;        // d[3]
    uint8_t hardwareRevision = 1;      // d[5]
    uint8_t bufferSize = 128;          // d[6]
    std::array<uint8_t, 3> hardwareId{{0x56, 0x34, 0x12}};  // d[7..9]
    uint8_t optionBits = 0x02;         // d[10]
    uint8_t bootloaderMinor = 1;       // d[11]
    uint8_t bootloaderMajor = 2;       // d[12]
    uint8_t configuration = 0;         // d[13] bits 0-2 (second generation only)
    uint8_t hostInterface = 0;         // d[13] bits 6-7: 0 RS-232, 1 USB, 2 LAN
    bool usbPowered = false;           // d[13] bit 5
    bool moduleVariant = false;        // d[13] bit 4
    uint8_t reportedVdd = 128;         // d[14], 0.0390625 V a unit (5.0 V)
    bool highCurrent = false;          // d[16] bit 0
    bool testBoard = false;            // d[16] bit 1
    uint8_t envDatabaseMinor = 3;      // d[19]
    uint8_t envDatabaseMajor = 1;      // d[20]
    std::string name1;                 // d[24..39] (16 bytes, zero padded)
    std::string name2;                 // d[42..57]
    uint8_t memorySize = 0;            // d[65]: 1 = 4 MB, else 1 MB
    uint8_t batteryLevel = 0;          // d[68]
    // When not empty, sent as the identify reply data as it stands (for decode
    // tests); every field above is then ignored for identify.
    std::vector<uint8_t> identifyReplyOverride;

    // Programmer serial number: setting bytes 0 (low) and 1 (high).
    uint16_t serialNumber = 1234;
    // Gang programmers answer only for these channels (bit k = channel k).
    // Other profiles answer on every channel address.
    uint64_t presentChannels = 0xF;

    // Link: rates at which the emulator hears the PC (empty = any) and the
    // checksum modes it accepts (bit 0 = mode 0, bit 1 = mode 1). A frame
    // sent at another rate or in another mode goes unanswered, as it would
    // with a programmer listening at a different setting.
    std::vector<uint32_t> acceptedBauds;
    uint8_t acceptedChecksumModes = 0x3;
    // Model the wire: each byte takes 10 bits at the PC's current rate. A
    // frame is handled once its last byte is through (counted from its
    // first), its answer follows it when the outbound line is free, and each
    // answer byte is written when it would have crossed. Deadlines are
    // absolute, so a late wake-up does not add to the next byte.
    bool pacing = false;
    // A partly received frame is dropped after this long without a byte.
    int frameGapMs = 100;

    // The target behind the programmer: a device of the emulator's own table
    // (device_models.h), by name. An unknown name gives the default device.
    std::string device = "PIC16F877A";

    // The defaults of a profile (firmware, configuration bits, names ...).
    static Options ForProfile(Profile profile);
};

// The identify reply data (d[1]..d[L]) that a programmer with these options
// sends: 6 bytes below firmware 3, 10 below 3.2, else 68.
std::vector<uint8_t> BuildIdentifyReply(const Options& options);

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

// What the target on a channel sees of the programmer: supply, programming
// voltage and the state its reset line leaves it in.
enum class TargetMode {
    Off,           // no supply
    Reset,         // powered (by itself), MCLR held low
    Programming,   // Vdd and Vpp applied by a set-voltages command
    Running,       // powered, MCLR released after the operation
};

struct TargetView {
    bool vddOn = false;           // the programmer drives Vdd
    bool vppOn = false;           // the programmer drives Vpp on MCLR
    uint8_t vddByte = 0;          // command 35 byte 3: 0.0390625 V a unit (6553.6 / 256)
    uint8_t vppByte = 0;          // command 35 byte 4: 256 / 2481.23 V a unit
    uint8_t vddToVppMs = 0;       // command 35 byte 5
    bool powerFromTarget = false; // command 10 byte 9 bit 1
    bool mclrRelease = false;     // command 10 byte 9 bit 3
    TargetMode mode = TargetMode::Off;
    uint32_t powerUps = 0;        // times the programmer switched Vdd on
    uint32_t overloads = 0;       // overload statuses given

    double VddVolts() const { return vddByte * 256.0 / 6553.6; }
    double VppVolts() const { return vppByte * 256.0 / 2481.230769230769; }
};

const char* TargetModeName(TargetMode mode);   // "off", "reset", "programming", "running"

// Raw command (command 26): the request's target unit, command code and
// payload as sent. The reply is a status byte and a 32-byte block.
struct RawCommand {
    uint8_t unit = 0;
    uint8_t code = 0;
    std::vector<uint8_t> payload;
};
constexpr uint8_t kRawOk = 0x00;
constexpr uint8_t kRawNack = 0x01;
constexpr uint8_t kRawUnsupported = 0x02;
constexpr size_t kRawBlockSize = 32;

// Indicator byte (command 13): bit 0 on, bit 7 the caller's flag.
inline bool IndicatorLit(uint8_t value) { return (value & 0x01) != 0; }

// Per-channel programmer state, as a copy.
struct ChannelState {
    std::array<uint8_t, 256> ram{};        // RAM buffer (commands 4-6)
    uint16_t ramAddress = 0;               // next RAM address (wraps at 256)
    std::array<uint8_t, 256> settings{};   // setting bytes (commands 43/44)
    // Command 7: u32, u16, u32, u16, u8 as sent.
    uint32_t ramUsageA = 0;
    uint16_t ramUsageB = 0;
    uint32_t ramUsageC = 0;
    uint16_t ramUsageD = 0;
    uint8_t ramUsageMode = 0;
    std::array<uint8_t, 8> manufacturerKey{};   // command 11
    bool manufacturerKeySet = false;
    int requestedSpeedIndex = -1;           // last command 22/23, -1 = none
    uint32_t framesAnswered = 0;

    // Programming-mode set-up, as last sent (payload bytes 3..).
    std::array<uint8_t, 5> deviceParameters{};   // command 34
    std::array<uint8_t, 16> targetOptions{};     // command 47 (not the self-test form)
    std::array<uint8_t, 16> modeParameters{};    // command 10
    uint32_t deviceAddress = 0;                  // command 1
    uint32_t addressFrames = 0;
    TargetView target;                           // also Emulator::Target()
    uint32_t shutdowns = 0;                      // command 8
    std::array<uint8_t, 6> indicators{};         // command 13, as sent
    uint32_t indicatorFrames = 0;
    uint32_t selfTests = 0;                      // command 47 with the self-test marker
    std::array<uint8_t, 4> selfTestParameters{}; // its bytes 11..14
    // Command 26.
    RawCommand lastRaw;
    uint32_t rawCommands = 0;
    std::array<uint16_t, 3> daCounts{};          // raw 41, per D/A channel
    std::array<uint8_t, 32> pinStates{};         // raw 42, per pin
    uint32_t safeOffs = 0;                       // raw 46
};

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

    // The PC's current rate read from the line settings (0 when unknown).
    uint32_t CurrentPcBaud() const;

    // Frame log, safe to read from any thread.
    std::vector<FrameLogEntry> Log() const;
    void ClearLog();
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
    void ClearFaults();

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
    // Puts a HEX image (byte address -> byte, as DumpImage gives it) into a
    // target; returns the number of bytes outside its memories (ignored).
    size_t LoadImage(const std::map<uint32_t, uint8_t>& image, int channel = -1);
    // The dump: every memory as a HEX image (byte address = word address x 2,
    // little-endian; EEPROM one byte a word) and as Intel HEX text.
    std::map<uint32_t, uint8_t> DumpImage(int channel = -1) const;
    std::string DumpHex(int channel = -1) const;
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
