// Runs whole operations of the library (program, verify, read) against the
// programmer emulator in-process, with faults on the line, and judges what
// each reported against what the part and the read file hold. The library
// runs through its exports, the emulator's programmer model answers on the
// link's transport seam and time is a clock that moves only when the library
// sleeps, so a run takes milliseconds and is the same on every machine.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator.h"

namespace kivtest {

enum class Operation { Program = 1, Verify = 2, Read = 3, BlankCheck = 4 };
const char* OperationName(Operation op);
inline void PrintTo(Operation op, std::ostream* os) { *os << OperationName(op); }

// The device number of the PIC16F877A in the built-in table.
constexpr uint32_t kDevice877A = 392;

// How a family lays its memories out in a HEX image.
enum class ImageLayout {
    Midrange,      // 14-bit words, two bytes each: program, ID, configuration, data EEPROM
    Pic18,         // bytes: program, ID at 0x200000, configuration at 0x300000, EEPROM at 0xF00000
    SerialMemory,  // the array's bytes from 0
    Fixture,       // a HEX file as the toolchains write it, in the rest what an erased part holds
};

// The results that are an operation's verdict on the part.
constexpr int kVerificationError = 7;
constexpr int kBlankCheckError = 21;

// A part the runs program: its name in the emulator and the device number of
// the built-in table.
struct FaultDevice {
    const char* name;
    uint32_t number;
    ImageLayout layout;
    // With ImageLayout::Fixture: a file of tests/data/conformance, or with a
    // folder a file of tests/data (".asm" assembled by gpasm).
    const char* fixture = nullptr;
    const char* config = "";  // lines the configuration adds for the part
};

inline void PrintTo(const FaultDevice& device, std::ostream* os) { *os << device.name; }

constexpr FaultDevice kPic16F877A{"PIC16F877A", kDevice877A, ImageLayout::Midrange};
constexpr FaultDevice kPic18F452{"PIC18F452", 445, ImageLayout::Pic18};
constexpr FaultDevice k24LC256{"24LC256", 1135, ImageLayout::SerialMemory};
constexpr FaultDevice kDsPic30F2010{"dsPIC30F2010", 791, ImageLayout::Fixture, "dspic30f2010.hex"};
constexpr FaultDevice kDsPic33FJ128GP802{"dsPIC33FJ128GP802", 887, ImageLayout::Fixture, "dspic33fj128gp802.hex"};
constexpr FaultDevice kPic32MX250F128B{"PIC32MX250F128B", 991, ImageLayout::Fixture, "pic32mx250f128b.hex"};
constexpr FaultDevice kAt45Db081{"INT_AT45DB081", 1166, ImageLayout::Fixture, "at45db081.hex"};

// What a run reported, held against the truth.
enum class Outcome {
    Right,       // 0, and the part (program) or the file (read) is right
    Failed,      // a failure other than 7: the run stopped and said so
    Caught,      // 7 on a part that is wrong
    WrongZero,   // 0 with a wrong part or file
    FalseSeven,  // 7 on a part that is right
};
const char* OutcomeName(Outcome outcome);
inline void PrintTo(Outcome outcome, std::ostream* os) { *os << OutcomeName(outcome); }
// 0 with a right part or file is Right, 0 with a wrong one WrongZero, 7
// Caught or FalseSeven as the part is wrong or right, anything else Failed.
// A verify runs on a right part.
Outcome Judge(Operation op, int result, bool right);
constexpr int kOutcomeCount = 5;

struct RunResult {
    int result = -1;
    Outcome outcome = Outcome::Failed;
    std::string wrong;  // the first differences, when the part or file is wrong
};

using Image = std::map<uint32_t, uint8_t>;

// One library, one emulated part and one random full image of it (program
// memory, ID locations, an unprotected configuration, data EEPROM; a serial
// EEPROM's whole array) for many runs.
class FaultRuns {
public:
    // `dir` takes the configuration, the image and the read files.
    // `checksumModes`: the modes the programmer answers (bit 0 mode 0, bit 1
    // mode 1).
    FaultRuns(const std::filesystem::path& dir, uint32_t imageSeed, const FaultDevice& device = kPic16F877A,
              uint8_t checksumModes = 0x3);
    ~FaultRuns();
    FaultRuns(const FaultRuns&) = delete;
    FaultRuns& operator=(const FaultRuns&) = delete;

    // Empty when the library started; else what went wrong.
    const std::string& StartError() const { return startError_; }

    // One run on a fresh part (program), on a part that holds the image
    // (verify, read) or an erased one (blank check), or on the part set with
    // SetPart, with these fault rules and seed. A verify or blank check is
    // right when the part holds the image or is erased.
    RunResult Run(Operation op, const std::vector<kivemu::FaultRule>& faults = {}, uint64_t seed = 1);

    // The part that verify, read and blank check runs find from now on (a
    // HEX image as the emulator takes it; in the rest the part is erased).
    void SetPart(const Image& part);
    // The file the runs load from now on, written as the image file.
    void SetFile(const Image& file);
    // What an erased part holds, as the emulator gives it.
    const Image& ErasedPart() const { return erased_; }

    // The command code of each frame the programmer heard in the last run.
    std::vector<int> LastCommands() const;
    kivemu::Emulator& Emulator() { return *emu_; }
    const Image& FileImage() const { return image_; }
    // The image file and the configuration the library started with.
    std::filesystem::path ImageFile() const { return dir_ / "image.hex"; }
    // The whole file the last read saved (empty when it failed).
    const Image& LastRead() const { return lastRead_; }
    // Holds `actual` the image? Empty when it does, else the first differences.
    std::string Differences(const Image& actual) const;

private:
    struct Line;

    std::filesystem::path dir_;
    Image image_;
    Image lastRead_;
    Image erased_;
    std::optional<Image> part_;
    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<Line> line_;
    std::string startError_;
};

}  // namespace kivtest
