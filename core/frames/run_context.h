// The run context: what one run of the sequencer works with besides the
// sequencer itself, handed to the steps and the frames in one place.
//
//   device, settings  the record and settings the run works with. The runner
//                     points them at the snapshot it takes when the run
//                     starts (engine/run_snapshot.h); they are the one answer
//                     to "which device" and "which settings" inside the steps
//                     and the frames' device facts for the whole run.
//   layout            what the device's layout type says of it, resolved
//                     when the device was selected (device/pic24_layout.h).
//   params            the operation's parameters, given by the export that
//                     starts the run (RunOperation(op, params)).
//   results           what the operation gives back to that export, cleared
//                     when the run starts: the steps fill some as they go,
//                     the rest is handed over as the run ends (what the
//                     compares found, how a key request ended, ...).
//   result            the run's result as its steps see it (RunResult()):
//                     the library's last result follows every change the
//                     steps make, and the sequencer hands the run the last
//                     result before each step (a cancel, a link failure).
//   programmer, programmerSettingBytes, channelProgrammers, configWords,
//   channelSerials    the records the run shares with the layers that own
//                     them: the programmer information (the link reads the
//                     same record during the run; identification fills it),
//                     its setting bytes and each gang channel's, the selected
//                     device's configuration words (sent, read back and
//                     stored) and the channel serial table. The runner points
//                     the context at them when the run starts, so what the run
//                     finds or changes is in them at once for every export and
//                     every later run.
//   quiet, startOnly  the session's flags the run reads, copied when it
//                     starts: no advice texts or boxes; a standalone run
//                     that only starts the programmers.
//
// Lives in the frames layer so that the frames and the steps read the same
// context; the engine fills it, nothing below the engine changes where it
// points.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/current_device.h"
#include "device/device_record.h"
#include "device/pic24_layout.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"

namespace kiv {

// KivEraseCalib, KivSingleWordRead and KivSingleWordWrite (operations 18-20).
struct SingleWordRequest {
    uint8_t memoryType = 0;  // 0: addressed by command 1, else by command 31
    uint32_t offset = 0;     // words from address 0
    uint16_t value = 0;      // word to write, or the erase code of KivEraseCalib
};

// KivRamUsage (operation 30): the values of the RAM-usage frame.
struct RamUsageRequest {
    uint32_t value1 = 0;
    uint16_t value2 = 0;
    uint32_t value3 = 0;
    uint16_t value4 = 0;
    uint8_t mode = 0;
};

// KivFunc26Gen, the raw-command exports and the pin state (operation 32): the
// block sent to the programmer.
struct RawCommandRequest {
    uint8_t block[32] = {};  // target unit, command, payload
    uint8_t length = 0;      // payload length + 2
};

// The programmer-RAM transfers (operations 28, 29): the span of the RAM
// image to write or read, both ends inclusive, and the export's copies of
// the programmer's RAM.
constexpr size_t kProgrammerRamSize = 256;
struct RamSpanRequest {
    uint16_t first = 0;
    uint16_t last = 0;
    bool noReadBack = false;  // a write is not read back (the secure messages)
    // What a write sends, and what its read-back is compared with (28); the
    // runner clears it when the run ends (a secure request carries a key).
    uint8_t data[kProgrammerRamSize] = {};
    // The read-back area as the last transfer left it: a short reply stores
    // what it holds and leaves the rest of it as it was.
    uint8_t readBefore[kProgrammerRamSize] = {};
};

// The environment transfer (21): the image for the programmer's flash.
struct EnvironmentRequest {
    std::vector<uint8_t> image;
    uint32_t base = 0;    // its address in the programmer's flash
    bool secure = false;  // the status line names a secure environment
};

// The memory a run's frames address: the device's own, or the programmer's
// own serial flash, where an environment transfer stores its image (in
// bytes, without the parity bits of the device's words). The device stays
// the run's device: the programmer checks the environment against it.
struct TargetMemory {
    bool programmerFlash = false;
};

// The parity shift of the words a run writes.
inline uint32_t ParityShiftOf(const DeviceRecord& d, const TargetMemory& target) {
    return target.programmerFlash ? 0 : d.Shift18;
}

// The parameters of one operation; an operation reads only its own.
struct OperationParameters {
    TargetMemory target;           // the environment transfer (21): the programmer's flash
    SingleWordRequest singleWord;  // operations 18, 19, 20
    uint8_t eepromOffset = 0;      // KivSaveByte24Lc01 / KivReadByte24Lc01 (13, 14)
    uint8_t eepromValue = 0;       // the byte KivSaveByte24Lc01 writes (13)
    uint8_t keyInput[8] = {};      // KivGenKey's eight bytes (17)
    uint8_t keyExtra = 0;          // and its extra byte
    uint16_t newBoxNumber = 0;     // KivGangAssignBoxAddress (22)
    RamUsageRequest ramUsage;      // KivRamUsage (30)
    uint8_t connect = 0;           // KivConnect with a non-zero argument (no step reads it)
    RawCommandRequest raw;         // operation 32
    RamSpanRequest ram;            // operations 28, 29
    EnvironmentRequest environment;  // operation 21
    bool informationOnly = false;  // the programmer-information export's connection test
    // The encoder's data block as serialization prepared it for the part
    // this run programs: 8 seed bytes, then the serial number twice.
    uint8_t encoderData[16] = {};
};

// The compares' error counters and the first locations of each area that
// differed (steps/step_helpers.h fills them during the run).
constexpr int kPmErrorListSize = 20;
constexpr int kIdErrorListSize = 10;
constexpr int kDmErrorListSize = 10;
constexpr int kCwErrorListSize = 16;

struct ErrorCounters {
    int32_t total = 0;  // -1 after a sequencer reset: nothing counted yet
    uint32_t pmErrors = 0;
    uint16_t idErrors = 0;
    uint16_t dmErrors = 0;
    uint16_t cwErrors = 0;
    uint16_t parityErrors = 0;
    uint32_t pmList[kPmErrorListSize] = {};
    uint32_t idList[kIdErrorListSize] = {};
    uint32_t dmList[kDmErrorListSize] = {};
    uint32_t cwList[kCwErrorListSize] = {};
};

// What a run's compares found, as the run ended: what the error report lists
// and the exports count.
struct CompareFindings {
    ErrorCounters errors;
    bool codeProtected = false;     // protection bits read from a part that answered
    bool partDidNotAnswer = false;  // steps/error_report.h: PartDidNotAnswer()
    uint16_t configRead[kConfigWordTotal] = {};  // the configuration words as the part gave them
};

constexpr uint32_t kFirmwareHeaderBytes = 16;

// What an operation hands back to the export that started it.
struct OperationResults {
    uint16_t singleWord = 0;   // the word KivSingleWordRead read (19)
    uint8_t eepromValue = 0;   // the byte KivReadByte24Lc01 read (14)
    uint8_t key[8] = {};       // the key the programmer generated for KivGenKey (17)
    uint8_t keyValid = 0;      // its key-valid byte: only a key it returned counts
    // The gang channel the settings select once the box address is assigned
    // (KivGangAssignBoxAddress, 22): the new box, the channel within the box kept.
    bool gangChannelAssigned = false;
    uint32_t gangChannelInSingleType = 0;
    // The raw command's answer (32): its status code (255 while none came)
    // and the status block that followed it.
    uint8_t rawStatus = 255;
    uint8_t rawReply[32] = {};
    // The RAM write's read-back differed from what was written (28).
    bool ramMismatch = false;
    // The read-back area (28, 29), once a read of the span began: the span
    // as the programmer gave it, the rest as the parameters had it.
    bool ramReadTaken = false;
    uint8_t ramRead[kProgrammerRamSize] = {};
    // What the compares found (program, verify, blank check, the upgrades,
    // the transfers).
    CompareFindings compare;
    // How the manufacturer's key request ended: 0, kKeyCodeInvalid or
    // kKeyCodeFirmwareTooOld (steps/encoder_steps.h), and whether the
    // last-error text says why it failed.
    uint8_t keySubCode = 0;
    bool keyReasonGiven = false;
    // The firmware header the first family's upgrade took out of the image
    // and the run ended before it went back: the export puts it back.
    bool firmwareHeaderStashed = false;
    uint8_t firmwareHeader[kFirmwareHeaderBytes] = {};
};

struct RunContext {
    const DeviceRecord* device = nullptr;
    const Pic24Layout* layout = nullptr;
    const KivSettings* settings = nullptr;
    ProgrammerInfo* programmer = nullptr;
    std::array<uint8_t, 256>* programmerSettingBytes = nullptr;
    std::array<ProgrammerInfo, kChannelCount>* channelProgrammers = nullptr;
    uint16_t* configWords = nullptr;  // kConfigWordTotal words
    const SerializationSettings* channelSerials = nullptr;  // kChannelSerialCount entries
    bool quiet = false;
    bool startOnly = false;
    OperationParameters params;
    OperationResults results;
    uint16_t result = 0;
};

// The context of the run in progress (of the last run between runs).
RunContext& Run();

// The run's device and settings. Reading them before anything pointed the
// context at a record is a fault of the caller: it throws std::logic_error
// (an export's guard turns it into an error result), never a made-up record.
const DeviceRecord& RunDevice();
const Pic24Layout& RunLayout();
const KivSettings& RunSettings();

// The shared records, under the same rule: read before the runner pointed
// the context at them, they throw std::logic_error.
ProgrammerInfo& RunProgrammer();
std::array<uint8_t, 256>& RunProgrammerSettingBytes();
std::array<ProgrammerInfo, kChannelCount>& RunChannelProgrammers();
uint16_t* RunConfigWords();  // kConfigWordTotal words
const SerializationSettings* RunChannelSerials();  // kChannelSerialCount entries
// The run's result. Setting it sets the library's last result too.
inline uint16_t RunResult() { return Run().result; }
inline void SetRunResult(int code) {
    Run().result = static_cast<uint16_t>(code);
    SetLastResult(code);
}

}  // namespace kiv
