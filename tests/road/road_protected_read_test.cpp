// A read of a code-protected part, for every family the emulator protects:
// the part is made protected as its facts say (the emulator's model clears
// the CP bits its device facts name: the CP field of a word-addressed
// part's configuration word, the CPn bits of a PIC18, the GCP bits of a
// 24-bit part's register or flash word, DEVCFG0's CP of a PIC32), then read
// through the library's exports over a pseudo-terminal. The read ends as
// before (0; a PIC32's executive refuses a protected part with 72) and says
// the part is protected: the report's heading to the error-line callback,
// and the last-error text. The same part unprotected, and the families that
// have no protection at all, read without a word of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "device_models.h"
#include "emulator.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 21;  // COM22
constexpr const char* kHeading = "#ATTENTION: Device is code-protected";

struct Part {
    const char* name;     // emulator device
    uint32_t number;      // device number of the built-in table
    int protectedResult;  // what a read of the protected part ends with
};

// One or more of each family and layout whose protection the emulator models.
const Part kProtectable[] = {
    {"PIC16F54", 302, 0},            // baseline
    {"PIC16F877A", 392, 0},          // midrange: CP, bit 13 of 0x2007
    {"PIC12F675", 216, 0},           // midrange with a calibration word, CP and CPD
    {"PIC16F1827", 285, 0},          // enhanced midrange
    {"PIC18F452", 445, 0},           // PIC18, CONFIG5L/5H
    {"PIC18F46K22", 613, 0},         // PIC18 K
    {"PIC18F45J10", 512, 0},         // PIC18 J: configuration in the last page
    {"dsPIC30F2010", 791, 0},        // dsPIC30F registers
    {"dsPIC33FJ64GP802", 934, 0},    // dsPIC33F byte registers, GSS in FGS
    {"PIC24HJ128GP202", 763, 0},     // PIC24H
    {"PIC24F16KM102", 686, 0},       // PIC24F K-series
    {"PIC24FJ64GA002", 745, 0},      // PIC24FJ: configuration words in flash
    {"PIC32MX250F128B", 991, 72},    // "PIC32 is code protected or damaged"
};

// Parts without protection bits: no verdict either way.
const Part kUnprotectable[] = {
    {"24LC256", 1135, 0},
    {"INT_AT45DB081_32K", 1167, 0},
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.name; }

// Clears the bits that protect the code, as the emulator's facts name them;
// false when the part has none.
bool ProtectAsTheFactsSay(kivemu::Emulator& emulator) {
    using kivemu::Memory;
    const kivemu::DeviceModel& m = emulator.Device();
    uint16_t v = 0;
    switch (m.family) {
        case kivemu::Family::Midrange:
            if (m.cpWord < 0 || !emulator.Peek(Memory::Config, static_cast<uint32_t>(m.cpWord), &v)) return false;
            return emulator.Poke(Memory::Config, static_cast<uint32_t>(m.cpWord), static_cast<uint16_t>(v & ~m.cpMask));
        case kivemu::Family::Pic18: {
            const kivemu::Pic18Model* p = kivemu::Pic18Of(m);
            bool any = false;
            for (uint32_t i = 0; p != nullptr && i < kivemu::kPic18MaxConfigBytes; ++i) {
                if (p->cpMask[i] == 0) continue;
                if (!emulator.Peek(Memory::Config, i, &v)) return false;
                any = emulator.Poke(Memory::Config, i, static_cast<uint16_t>(v & ~p->cpMask[i]));
            }
            return any;
        }
        case kivemu::Family::Pic24: {
            const kivemu::Pic24Model* p = kivemu::Pic24Of(m);
            if (p == nullptr || p->cpMask == 0) return false;
            const Memory memory = p->flashConfigWords != 0 ? Memory::Program : Memory::Config;
            const uint32_t at = p->flashConfigWords != 0 ? p->configAddress / 2 + p->cpRegister : p->cpRegister;
            return emulator.Peek(memory, at, &v) && emulator.Poke(memory, at, static_cast<uint16_t>(v & ~p->cpMask));
        }
        case kivemu::Family::Pic32: {
            const kivemu::Pic32Model* p = kivemu::Pic32Of(m);
            if (p == nullptr || p->cpMask == 0) return false;
            constexpr uint32_t kBootFlash = 0x1FC00000;
            std::map<uint32_t, uint8_t> image = emulator.DumpImage();
            for (uint32_t k = 0; k < 4; ++k) image[kBootFlash + p->cpOffset + k] &= static_cast<uint8_t>(~(p->cpMask >> (8 * k)));
            emulator.LoadImage(image);
            return true;
        }
        default: return false;
    }
}

class ProtectedRead : public RoadTest {
protected:
    ProtectedRead() : RoadTest(kCom) {}

    void Open(const Part& p) {
        ASSERT_TRUE(emulator_.SetDevice(p.name));
        const fs::path hex = dir_ / "empty.hex";
        std::ofstream(hex) << ":00000001FF\n";
        OpenLibrary(p.number, hex, 0x0116);
        KivInstallCBPutErrorLine(CollectReportLine);
    }

    // Reads everything; the result, and whether the report's heading (as a
    // heading line) and the last-error text named the protection.
    struct Read {
        int result;
        bool heading;
        std::string message;
    };
    Read ReadAll() {
        ReportLines().clear();
        Read r{Do(kRead), false, ""};
        r.message = KivGetLastMessage();
        for (const auto& [kind, line] : ReportLines())
            if (kind == 2 && line == kHeading) r.heading = true;
        return r;
    }
};

class ProtectedReadByFamily : public ProtectedRead, public ::testing::WithParamInterface<Part> {};

TEST_P(ProtectedReadByFamily, NamesTheProtectionOnlyWhenThePartIsProtected) {
    const Part p = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(p));

    const Read plain = ReadAll();
    EXPECT_EQ(plain.result, 0) << plain.message;
    EXPECT_FALSE(plain.heading) << ReportText();
    EXPECT_EQ(plain.message.find("code-protected"), std::string::npos) << plain.message;

    ASSERT_TRUE(ProtectAsTheFactsSay(emulator_));
    ASSERT_TRUE(emulator_.TargetMemoryOf().CodeProtected()) << "the emulator's part is not protected";
    const Read shut = ReadAll();
    EXPECT_EQ(shut.result, p.protectedResult) << shut.message;
    if (p.protectedResult == 0) {
        EXPECT_TRUE(shut.heading) << ReportText();
        EXPECT_NE(shut.message.find("Device is code-protected"), std::string::npos) << shut.message;
    } else {
        // The result's own text names it.
        EXPECT_NE(std::string(KivGetErrorMessage(static_cast<uint32_t>(shut.result))).find("code protected"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProtectableFamily, ProtectedReadByFamily, ::testing::ValuesIn(kProtectable),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

class UnprotectableRead : public ProtectedRead, public ::testing::WithParamInterface<Part> {};

TEST_P(UnprotectableRead, NeverNamesProtection) {
    const Part p = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(p));
    ASSERT_FALSE(ProtectAsTheFactsSay(emulator_));
    const Read r = ReadAll();
    EXPECT_EQ(r.result, 0) << r.message;
    EXPECT_FALSE(r.heading) << ReportText();
    EXPECT_EQ(r.message.find("code-protected"), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(FamiliesWithoutProtection, UnprotectableRead, ::testing::ValuesIn(kUnprotectable),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
