/*
 * Makes a random or fixture image for one emulated part, starts the library against the in-process
 * emulator, and runs one library operation at a time with fault rules on the line. The constructor
 * erases the part, keeps that erased dump, builds the image, writes image.hex and faults.cfg into
 * the directory and starts the library; Line binds the library's transport and clock to the
 * emulator for the object's lifetime. Run resets the line and the part, reloads the image file,
 * arms the faults and runs the action. It then takes the saved read file or the emulator dump as
 * the truth and judges the result. SetPart and SetFile change what later runs start from.
 */
#include "fault_runs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "in_process_emulator.h"
#include "programming_voltages.h"
#include "kiv_api.h"
#include "link/link_transport.h"
#include "platform/clock.h"
#include "target_memory.h"

namespace kivtest {
namespace {

constexpr int kPort = 30;  // COM31, never opened: the line is in-process
// Passed as the memory selection of every KivDoAction call.
constexpr uint32_t kAllMemories = 0x1F;
constexpr uint32_t kIdBase = 0x4000;      // byte addresses of the HEX layout
constexpr uint32_t kConfigBase = 0x400E;
constexpr uint32_t kEepromBase = 0x4200;
// Pic18Image copies the 16 bytes from here out of the blank dump and randomises all the rest.
constexpr uint32_t kPic18ConfigBase = 0x300000;

// An unprotected configuration: code and data protection off, LVP off.
constexpr uint16_t kConfigWord = 0x3F3A;

// Fills 8192 program words of 14 bits at byte addresses 0 to 16383, four 4-bit ID words, the fixed
// configuration word and 256 EEPROM bytes, each in a two-byte word slot; program word 5 lands at
// bytes 10 and 11.
Image MidrangeImage(std::mt19937& random) {
    Image image;
    // Low byte first: kConfigWord 0x3F3A puts 0x3A at 0x400E and 0x3F at 0x400F.
    auto word = [&](uint32_t address, uint16_t value) {
        image[address] = static_cast<uint8_t>(value);
        image[address + 1] = static_cast<uint8_t>(value >> 8);
    };
    for (uint32_t w = 0; w < 8192; ++w) word(w * 2, static_cast<uint16_t>(random() & 0x3FFF));
    for (uint32_t i = 0; i < 4; ++i) word(kIdBase + i * 2, static_cast<uint16_t>(random() & 0x0F));
    word(kConfigBase, kConfigWord);
    for (uint32_t i = 0; i < 256; ++i) word(kEepromBase + i * 2, static_cast<uint16_t>(random() & 0xFF));
    return image;
}

// Every byte of program memory, ID locations and data EEPROM random; the
// configuration bytes as a blank part holds them (no protection, the
// configuration writable), which is what the emulator gives an erased part.
Image Pic18Image(std::mt19937& random, const kivemu::Emulator& blank) {
    Image image;
    for (const auto& [address, byte] : blank.DumpImage()) {
        if (address >= kPic18ConfigBase && address < kPic18ConfigBase + 0x10) image[address] = byte;
        else image[address] = static_cast<uint8_t>(random());
    }
    return image;
}

// Uses exactly the addresses of the erased dump, each with a random byte.
Image SerialMemoryImage(std::mt19937& random, const kivemu::Emulator& blank) {
    Image image;
    for (const auto& entry : blank.DumpImage()) image[entry.first] = static_cast<uint8_t>(random());
    return image;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A name without '/' is looked up under conformance/ in KIV_TEST_DATA, and one with '/' directly
// under KIV_TEST_DATA. A failed assembly or parse returns an empty image, which the constructor
// reports as "no image".
Image FixtureImage(const char* fixture, const std::filesystem::path& dir) {
    const std::string name = fixture;
    std::filesystem::path path = std::filesystem::path(KIV_TEST_DATA) /
                                 (name.find('/') == std::string::npos ? "conformance/" + name : name);
    if (path.extension() == ".asm") {
        const std::filesystem::path hex = dir / "source.hex";
        const std::string command =
            "gpasm -q -o '" + hex.string() + "' '" + path.string() + "' > '" + (dir / "gpasm.log").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) return {};
        path = hex;
    }
    Image file;
    std::string error;
    if (!kivemu::ParseIntelHex(ReadFile(path), &file, &error)) return {};
    return file;
}

// The seed alone decides a generated image, so one seed always gives the same bytes, while a
// fixture ignores it. The part is erased first so the Pic18 and SerialMemory layouts take their
// addresses from the erased dump.
Image RandomImage(uint32_t seed, const FaultDevice& device, kivemu::Emulator& emu, const std::filesystem::path& dir) {
    std::mt19937 random(seed);
    emu.EraseTarget();
    switch (device.layout) {
        case ImageLayout::Midrange: return MidrangeImage(random);
        case ImageLayout::Pic18: return Pic18Image(random, emu);
        case ImageLayout::SerialMemory: return SerialMemoryImage(random, emu);
        case ImageLayout::Fixture: return FixtureImage(device.fixture, dir);
    }
    return {};
}

}  // namespace

const char* OperationName(Operation op) {
    switch (op) {
        case Operation::Program: return "program";
        case Operation::Verify: return "verify";
        case Operation::Read: return "read";
        case Operation::BlankCheck: return "blank check";
    }
    return "?";
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Right: return "right";
        case Outcome::Failed: return "failed";
        case Outcome::Caught: return "caught (7)";
        case Outcome::WrongZero: return "0, WRONG";
        case Outcome::FalseSeven: return "7, RIGHT";
    }
    return "?";
}

// A verify counts as right whatever the dump shows. So a verify returning 0 is Right and 7 is
// FalseSeven, a read returning 0 with differences is WrongZero, and a result of 3 is Failed for
// any operation.
Outcome Judge(Operation op, int result, bool right) {
    right = right || op == Operation::Verify;
    if (result == 0) return right ? Outcome::Right : Outcome::WrongZero;
    if (result == 7) return right ? Outcome::FalseSeven : Outcome::Caught;
    return Outcome::Failed;
}

// The line, the clock and the library's hold on them.
struct FaultRuns::Line {
    // wire and clock are declared before the scoped holders, so they are built before the holders
    // take them and destroyed after the holders let go.
    explicit Line(kivemu::Emulator& emu) : wire(emu), useWire(wire), useClock(clock) {}
    InProcessLine wire;
    LineClock clock;
    kiv::ScopedLinkTransport useWire;
    kiv::ScopedClock useClock;
};

FaultRuns::FaultRuns(const std::filesystem::path& dir, uint32_t imageSeed, const FaultDevice& device,
                     uint8_t checksumModes)
    : dir_(dir) {
    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    options.device = device.name;
    options.acceptedChecksumModes = checksumModes;
    emu_ = std::make_unique<kivemu::Emulator>(options);
    emu_->EraseTarget();
    // Taken before RandomImage, which erases again, so ErasedPart is what a fresh erase gives.
    erased_ = emu_->DumpImage();
    image_ = RandomImage(imageSeed, device, *emu_, dir_);
    line_ = std::make_unique<Line>(*emu_);
    // Written before start-up because KivLoadHexAndSerFile below loads this file.
    std::ofstream(dir_ / "image.hex") << kivemu::FormatIntelHex(image_);
    std::ofstream(dir_ / "faults.cfg") << "Device = " << device.number << "\nCom = " << kPort
                                       << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = 278\n"
                                       << kivtest::VoltageLines(emu_->Device()) << device.config;
    // Each step runs only while the ones before returned 0, so r keeps the first failing code.
    int r = KivStartApplication((dir_ / "faults.cfg").c_str());
    if (r == 0) r = KivInitCom(0, 0, 0);
    if (r == 0) r = KivLoadHexAndSerFile((dir_ / "image.hex").c_str(), "");
    // An empty image is reported ahead of any set-up error.
    if (image_.empty()) {
        startError_ = "no image for " + std::string(device.name);
        return;
    }
    if (r != 0) {
        startError_ = "set-up failed with " + std::to_string(r) + ": " + KivGetLastMessage();
        return;
    }
    // Reached only after a start with an image and no error.
    KivEnableProgressWindow(0);
    KivSetSleepOnWaitingRS232(1);
}

// The library ends while its transport and clock are still bound, and only then is the line
// released.
FaultRuns::~FaultRuns() {
    KivEndApplication();
    line_.reset();
}

// Walks only image_, so extra bytes in actual are ignored. At most four differences are listed,
// and the value found is printed in decimal: want 0x3A, have 0x3B prints "want 3A, have 59".
std::string FaultRuns::Differences(const Image& actual) const {
    std::ostringstream out;
    int shown = 0;
    for (const auto& [address, byte] : image_) {
        const auto it = actual.find(address);
        if (it != actual.end() && it->second == byte) continue;
        if (++shown > 4) break;
        char text[80];
        std::snprintf(text, sizeof text, "0x%04X: want %02X, have %s; ", address, byte,
                      it == actual.end() ? "none" : std::to_string(it->second).c_str());
        out << text;
    }
    return out.str();
}

// Every run starts from a drained line, no faults, an erased part and the image file reloaded into
// the library.
RunResult FaultRuns::Run(Operation op, const std::vector<kivemu::FaultRule>& faults, uint64_t seed) {
    kivemu::Emulator& emu = *emu_;
    // Whatever a fault left on the line before is gone by now.
    line_->clock.SleepMs(2000);
    (void)line_->wire.Drain(kPort);
    emu.ClearFaults();
    emu.EraseTarget();
    bool partRight = true;
    if (op != Operation::Program) {
        // With a set part, partRight asks whether that part, once loaded, dumps the same as the
        // image (or, for a blank check, as an erased part); the part is then loaded again for the
        // run. Example: a blank check on a part equal to the erased dump gives partRight true.
        if (part_) {
            emu.LoadImage(*part_);
            const Image holds = emu.DumpImage();
            emu.EraseTarget();
            if (op != Operation::BlankCheck) emu.LoadImage(image_);
            partRight = emu.DumpImage() == holds;
            emu.EraseTarget();
            emu.LoadImage(*part_);
        } else if (op != Operation::BlankCheck) {
            emu.LoadImage(image_);
        }
    }
    // The library's image is the file again, whatever a read left there.
    if (KivLoadHexAndSerFile((dir_ / "image.hex").c_str(), "") != 0) {
        RunResult failed;
        failed.wrong = std::string("cannot load the image: ") + KivGetLastMessage();
        return failed;
    }
    if (op == Operation::Read) {
        // A read that leaves anything out must not find the image there already.
        BufferInfo info{};
        KivGetBuffers(&info);
        uint8_t* pm = nullptr;
        uint8_t* dm = nullptr;
        std::memcpy(&pm, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, PmImage), sizeof pm);
        std::memcpy(&dm, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, DmImage), sizeof dm);
        // The library's program and data buffers are cleared, with their sizes taken from the
        // buffer info.
        if (pm) std::memset(pm, 0, info.PmSize);
        if (dm) std::memset(dm, 0, info.DmSize);
    }
    // Faults and their seed are armed only after all set-up, so only the action itself meets them;
    // the log is cleared so LastCommands covers this run alone.
    emu.SetFaultSeed(seed);
    for (const kivemu::FaultRule& rule : faults) emu.AddFault(rule);
    emu.ClearLog();

    RunResult run;
    // The Operation value is passed as the action code, so Program is 1 and BlankCheck is 4.
    run.result = KivDoAction(static_cast<int>(op), kAllMemories, 0, 0, 0, 0, nullptr);
    emu.ClearFaults();

    Image truth;
    if (op == Operation::Read) {
        const std::filesystem::path saved = dir_ / "read.hex";
        // The old read.hex is removed so a failed save cannot leave an earlier read behind. On a
        // nonzero result or a failed save, truth and lastRead_ stay empty and Differences shows
        // the image bytes as "none".
        std::filesystem::remove(saved);
        std::string error;
        if (run.result == 0 && KivSaveHexFile(saved.c_str()) == 0)
            kivemu::ParseIntelHex(ReadFile(saved), &truth, &error);
        lastRead_ = truth;
    } else {
        truth = emu.DumpImage();
    }
    run.wrong = Differences(truth);
    run.outcome = Judge(op, run.result, run.wrong.empty());
    // Here Judge is replaced by the operation's own verdict code, 21 or 7, against partRight.
    // Example: a blank check returning 21 on a part that was not erased is Caught.
    if (op == Operation::BlankCheck || (op == Operation::Verify && part_)) {
        const int verdict = op == Operation::BlankCheck ? kBlankCheckError : kVerificationError;
        if (run.result == 0) run.outcome = partRight ? Outcome::Right : Outcome::WrongZero;
        else if (run.result == verdict) run.outcome = partRight ? Outcome::FalseSeven : Outcome::Caught;
        else run.outcome = Outcome::Failed;
        run.wrong = partRight ? "" : "the part differs from what the run checks it against";
        return run;
    }
    // A verify runs on a right part whatever it reports.
    if (op == Operation::Verify) run.wrong.clear();
    return run;
}

void FaultRuns::SetPart(const Image& part) { part_ = part; }

// Takes effect from the next Run, which reloads image.hex into the library.
void FaultRuns::SetFile(const Image& file) {
    image_ = file;
    std::ofstream(dir_ / "image.hex", std::ios::trunc) << kivemu::FormatIntelHex(image_);
}

// Only frames sent to the programmer that carry a command of 0 or more are listed.
std::vector<int> FaultRuns::LastCommands() const {
    std::vector<int> commands;
    for (const auto& entry : emu_->Log())
        if (entry.direction == kivemu::Direction::ToProgrammer && entry.command >= 0) commands.push_back(entry.command);
    return commands;
}

}  // namespace kivtest
