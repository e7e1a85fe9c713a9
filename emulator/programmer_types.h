// The programmer's own types: profiles, the options an emulated programmer
// is built with, and what it keeps per channel and shows of its target.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "device_models.h"
#include "portable_profile.h"
#include "raw_reply.h"
#include "gang_channels.h"
#include "target_memory.h"
#include "test_board.h"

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
    bool testBoard = false;            // d[16] bit 1: a test board (RUV9), which
                                       // answers raw commands 1..18 on unit 0
    uint8_t versionData[2] = {1, 1};   // d[17], d[18]: the database-match bytes (1.1: matches)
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

    // What the test board measures (used when testBoard is set).
    TestBoardInputs testBoardInputs;

    // A faulty RAM buffer cell (index 0..255, -1 = none): every byte written
    // to it is stored with these bits flipped, so the PC's read-back differs.
    int faultyRamCell = -1;
    uint8_t faultyRamBits = 0x01;
    // RAM reads (command 6) get an empty reply, which the PC takes as a
    // failed exchange.
    bool emptyRamReads = false;

    // Boot-loader flash bytes [bootStuckStart, bootStuckStart + bootStuckCount)
    // keep their erased value whatever is written (a worn flash), so that the
    // PC's read-back of a firmware download differs there.
    uint32_t bootStuckStart = 0;
    uint32_t bootStuckCount = 0;
    // Standalone runs: their busy period and per-channel failures.
    StandaloneOptions standalone;
    // A manufacturer's key every channel holds from the start, as if command
    // 11 had stored it (least significant byte first); an all-zero key is
    // none, as with that command.
    std::optional<std::array<uint8_t, 8>> manufacturerKey;

    // The defaults of a profile (firmware, configuration bits, names ...).
    static Options ForProfile(Profile profile);
};

// The identify reply data (d[1]..d[L]) that a programmer with these options
// sends: 6 bytes below firmware 3, 10 below 3.2, else 68.
std::vector<uint8_t> BuildIdentifyReply(const Options& options);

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
    bool levelsSet = false;       // a set-voltages command came
    // The levels last set leave the part out of programming mode (outside
    // what it needs): whenever the programmer drives it, it ignores what is
    // clocked in and leaves the data line to the pull-down, so reads give
    // zeros; a serial EEPROM does not acknowledge. The programmer keeps the
    // levels across a shutdown, so this stays until other levels come.
    bool refused = false;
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

// The longest data reply the PC takes; it drops longer ones.
constexpr size_t kMaxReplyData = 198;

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
    TestBoardState board;                        // raw 1..18 with a test board
    BootLoaderState boot;                        // commands 127..131
    PortableState portable;                      // command 16
    StandaloneChannel standalone;                // commands 17-20
};

}  // namespace kivemu
