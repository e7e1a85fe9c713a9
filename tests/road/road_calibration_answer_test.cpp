// A part that keeps a factory calibration word (the OSCCAL MOVLW of the
// baseline parts, the RETLW of the PIC12F629/675 kind) has it checked before
// programming. Held below its programming voltage the part never enters
// programming mode and reads all 0: the check fails with 56, and the message
// names the likely cause, the part not answering, and what to check. A part
// that answers with a word that really is no MOVLW/RETLW is told only that.
// Driven through the library's exports against the emulated programmer on
// a pseudo-terminal, one part of every family and core with the check.
#include <gtest/gtest.h>

#include <cstdio>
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

constexpr int kCom = 22;  // COM23
constexpr const char* kNoAnswer = "did not answer in programming mode";

struct Part {
    const char* name;  // the emulator's device and the menu name
    const char* kind;
};

// Baseline parts (12-bit core, a MOVLW at the reset vector, the last
// program word) and midrange parts (14-bit core, a RETLW in the last word,
// band-gap bits in the configuration word), as their data sheets place them.
const Part kParts[] = {
    {"PIC10F200", "baseline, 6-pin"},
    {"PIC12F508", "baseline"},
    {"PIC12F519", "baseline with data EEPROM"},
    {"PIC16F505", "baseline, 14-pin"},
    {"PIC12F675", "midrange, band gap"},
    {"PIC16F676", "midrange, 14-pin, band gap"},
};

uint32_t NumberOf(const char* name) {
    KivMenuItem item{};
    for (int i = 0; KivGetMenuItem(i, &item) != 0; ++i)
        if (item.Kind == 2 && item.Name != nullptr && std::string(item.Name) == name) return item.Id;
    return 0;
}

std::string Volts(double v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

class CalibrationAnswer : public RoadTest {
protected:
    CalibrationAnswer() : RoadTest(kCom) {}

    // The emulator holds a fresh `part` (its factory calibration word in
    // place); the library is started on it with `lines` and a little program.
    void Start(const Part& part, const std::string& lines) {
        ASSERT_TRUE(emulator_.SetDevice(part.name));
        const uint16_t blank = emulator_.Device().BlankWord();
        Image image;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint16_t w = static_cast<uint16_t>((0x0100 + 0x0105 * i) & blank);
            image[2 * i] = static_cast<uint8_t>(w);
            image[2 * i + 1] = static_cast<uint8_t>(w >> 8);
        }
        const fs::path hex = dir_ / "program.hex";
        std::ofstream(hex) << kivemu::FormatIntelHex(image);
        const uint32_t number = NumberOf(part.name);
        ASSERT_NE(number, 0u) << part.name << " is no menu entry";
        OpenLibrary(number, hex, 0x0116, lines);
    }

    void Stop() {
        KivReleaseCom();
        KivEndApplication();
    }
};

TEST_F(CalibrationAnswer, APartBelowItsProgrammingVoltageEndsWith56AndIsSaidNotToAnswer) {
    for (const Part& p : kParts) {
        SCOPED_TRACE(std::string(p.name) + ", " + p.kind);
        const kivemu::DeviceModel* model = kivemu::FindDeviceModel(p.name);
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->HasOscCal());
        ASSERT_EQ(model->volts.entry, kivemu::Entry::HighVoltage);
        // 1.5 V below the lowest MCLR/VPP the part enters programming at.
        const double low = model->volts.vppMin / 1000.0 - 1.5;
        ASSERT_NO_FATAL_FAILURE(Start(p, "Vpp = " + Volts(low) + "\n"));
        // 56: "No MOVLW/RETLW in calibration word".
        EXPECT_EQ(Do(kProgram), 56);
        const std::string message = KivGetLastMessage();
        EXPECT_NE(message.find(kNoAnswer), std::string::npos) << message;
        for (const char* check : {"Vpp", "connection", "selected device"})
            EXPECT_NE(message.find(check), std::string::npos) << check << " in " << message;
        Stop();
    }
}

TEST_F(CalibrationAnswer, APartThatAnswersWithoutACalibrationInstructionIsToldOnlyThat) {
    for (const Part& p : kParts) {
        SCOPED_TRACE(std::string(p.name) + ", " + p.kind);
        // At its own levels the fresh part, its factory word in place, programs.
        ASSERT_NO_FATAL_FAILURE(Start(p, ""));
        EXPECT_EQ(Do(kProgram), 0) << KivGetLastMessage();
        Stop();

        // Its calibration word erased: the part answers, with no MOVLW/RETLW.
        ASSERT_NO_FATAL_FAILURE(Start(p, ""));
        const int64_t at = emulator_.TargetMemoryOf().CalibrationWordAddress();
        ASSERT_GE(at, 0);
        ASSERT_TRUE(emulator_.Poke(kivemu::Memory::Program, static_cast<uint32_t>(at), emulator_.Device().BlankWord()));
        EXPECT_EQ(Do(kProgram), 56);
        const std::string message = KivGetLastMessage();
        EXPECT_EQ(message.find(kNoAnswer), std::string::npos) << message;
        Stop();
    }
}

}  // namespace
