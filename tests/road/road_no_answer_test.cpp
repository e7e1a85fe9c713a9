// A part that never entered programming mode (its programming voltage out of
// the range its facts give, or another part than the one selected) gives
// the data line's level for every read. The library must say so, and name
// what to check, instead of calling it code-protected or not blank; a part
// that really is protected keeps that verdict. Driven through the library's
// exports against the emulated programmer on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "fault_injector.h"
#include "fault_rules.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 20;  // COM21
constexpr const char* kNoAnswer = "did not answer in programming mode";
constexpr uint32_t kPic32Flash = 0x1D000000;
constexpr uint32_t kPic32Boot = 0x1FC00000;

enum class Layout { Midrange, Pic18, Pic24, Pic32 };

struct Part {
    const char* name;  // the emulator's device
    uint32_t number;   // the library's device number
    Layout layout;
};

const Part kPic16F877A{"PIC16F877A", 392, Layout::Midrange};
const Part kPic16F15344{"PIC16F15344", 257, Layout::Midrange};
const Part kPic18F452{"PIC18F452", 445, Layout::Pic18};
const Part kDsPic30F2010{"dsPIC30F2010", 791, Layout::Pic24};
const Part kPic24F16KA102{"PIC24F16KA102", 659, Layout::Pic24};
const Part kPic24FJ64GA002{"PIC24FJ64GA002", 745, Layout::Pic24};
const Part kPic32MX250F128B{"PIC32MX250F128B", 991, Layout::Pic32};

void PutLittleEndian(Image& image, uint32_t address, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) image[address + static_cast<uint32_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

// A little program of words that differ byte for byte, in the layout the
// toolchains write for the part's family. Configuration is left to the
// library's blank values, except on PIC32, whose DEVCFG0 leaves the code
// unprotected (bit 28 set) and the boot flash writable.
Image ProgramOf(const Part& p) {
    Image image;
    for (uint32_t i = 0; i < 32; ++i) {
        switch (p.layout) {
            case Layout::Midrange: PutLittleEndian(image, 2 * i, 0x0100 + 0x0105 * i, 2); break;
            case Layout::Pic18: PutLittleEndian(image, 2 * i, 0x0E00 + 0x0103 * i, 2); break;
            case Layout::Pic24: PutPic24Word(image, 2 * i, 0x123456 + 0x010203 * i); break;
            case Layout::Pic32: PutLittleEndian(image, kPic32Flash + 4 * i, 0x24080000u + 0x01030507u * i, 4); break;
        }
    }
    if (p.layout == Layout::Pic32) {
        const uint32_t config = kPic32Boot + 0x0BF0;  // DEVCFG3..DEVCFG0 at the boot flash's end
        const uint32_t values[4] = {0xCFFF1234u, 0xFFF979D9u, 0xFF7FCFFFu, 0x7FFFFFFBu};
        for (uint32_t k = 0; k < 4; ++k) PutLittleEndian(image, config + 4 * k, values[k], 4);
    }
    return image;
}

class NoAnswer : public RoadTest {
protected:
    NoAnswer() : RoadTest(kCom) {}

    // The emulator holds `held`; the library selects `selected` with the
    // configuration lines given (the held part's voltages where they leave
    // some out) and loads a program of the selected part's family.
    void Start(const Part& held, const Part& selected, const std::string& lines = "") {
        ASSERT_TRUE(emulator_.SetDevice(held.name));
        hex_ = dir_ / "program.hex";
        std::ofstream(hex_) << kivemu::FormatIntelHex(ProgramOf(selected));
        OpenLibrary(selected.number, hex_, 0x0116, lines);
    }

    fs::path hex_;
};

// The three reading operations of a part that is not in programming mode:
// none succeeds, each says why and what to check, none calls it protected.
struct Silent {
    const char* name;
    Part held, selected;
    std::string lines;  // the configuration's voltages that keep it out
};

TEST_F(NoAnswer, APartOutOfProgrammingModeIsSaidNotToAnswerInEveryFamily) {
    const Silent cases[] = {
        // High-voltage parts held at the settings' 3.0 V on MCLR/VPP.
        {"midrange at 3.0 V Vpp", kPic16F877A, kPic16F877A, "Vpp = 3.0\n"},
        {"PIC18 at 3.0 V Vpp", kPic18F452, kPic18F452, "Vpp = 3.0\n"},
        {"dsPIC30F at 3.0 V Vpp", kDsPic30F2010, kDsPic30F2010, "Vpp = 3.0\n"},
        // A key-entry part takes its key with MCLR at supply level only (a
        // high voltage on it the library refuses before the port opens).
        {"PIC32 at 2.0 V on MCLR", kPic32MX250F128B, kPic32MX250F128B, "Vpp = 2.0\n"},
        // The wrong part selected: a PIC24F K at its 3.3 V entry level, while
        // a PIC16F877A, which needs 10 V on MCLR/VPP, sits in the socket.
        {"PIC24F K selected, midrange held", kPic16F877A, kPic24F16KA102,
         "VddMin = 3.3\nVddMax = 3.3\nVpp = 3.3\n"},
    };
    for (const Silent& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(c.held, c.selected, c.lines));
        KivInstallCBPutErrorLine(CollectReportLine);
        for (const Action action : {kVerify, kBlankCheck, kRead}) {
            SCOPED_TRACE(action);
            ReportLines().clear();
            const int result = Do(action);
            const std::string message = KivGetLastMessage();
            EXPECT_NE(result, 0) << message;
            EXPECT_NE(message.find(kNoAnswer), std::string::npos) << result << ": " << message;
            for (const char* check : {"supply", "Vpp", "connection", "selected device"})
                EXPECT_NE(message.find(check), std::string::npos) << check << " in " << message;
            EXPECT_EQ(message.find("code-protected"), std::string::npos) << message;
            EXPECT_EQ(ReportText().find("code-protected"), std::string::npos) << ReportText();
            EXPECT_EQ(message.find("Success"), std::string::npos) << message;
        }
        KivInstallCBPutErrorLine(nullptr);
        KivReleaseCom();
        KivEndApplication();
    }
}

// An "(LVP)" entry gets the supply on MCLR: without LVP mode the part never
// enters programming, and the message says which setting to turn on (or
// which entry to select instead). With LVP mode the same part answers.
TEST_F(NoAnswer, AnLvpEntryRunWithoutLvpModeNamesTheSettingToTurnOn) {
    const Part lvpEntry{"PIC16F873A(LVP)", 387, Layout::Midrange};
    // The entry's own voltages (its section's defaults): 5 V on MCLR.
    const std::string volts = "VddMin = 5.0\nVddMax = 5.0\nVpp = 5.0\n";
    const std::string hint =
        "PIC16F873A(LVP) needs LVP mode, which is off: turn on low-voltage programming (\"LVP Mode\" \"LVP\" on "
        "the voltages page, Preferences bit 0x20 in the configuration file) or select PIC16F873A";
    ASSERT_NO_FATAL_FAILURE(Start(lvpEntry, lvpEntry, volts));
    for (const auto& [action, result] : {std::pair{kBlankCheck, 21}, std::pair{kVerify, 7}, std::pair{kRead, 85}}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(Do(action), result);
        const std::string message = KivGetLastMessage();
        EXPECT_EQ(message.rfind(hint, 0), 0u) << message;
        EXPECT_NE(message.find(kNoAnswer), std::string::npos) << message;
    }
    KivReleaseCom();
    KivEndApplication();

    // LVP mode on (Preferences 0x0116 | 0x0020): the fresh part is blank.
    ASSERT_TRUE(emulator_.SetDevice(lvpEntry.name));
    OpenLibrary(lvpEntry.number, hex_, 0x0136, volts);
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
    KivReleaseCom();
    KivEndApplication();

    // A high-voltage entry that does not answer gets no LVP hint.
    ASSERT_NO_FATAL_FAILURE(Start(kPic16F877A, kPic16F877A, "Vpp = 3.0\n"));
    EXPECT_EQ(Do(kBlankCheck), 21);
    EXPECT_EQ(std::string(KivGetLastMessage()).find("LVP"), std::string::npos) << KivGetLastMessage();
}

// The same parts really protected, at the levels their facts give: verify
// against the program they hold finds their code unreadable and says that
// they are protected, not that they did not answer.
TEST_F(NoAnswer, AProtectedPartThatAnswersIsStillCalledProtected) {
    struct Protected {
        const char* name;
        Part part;
        kivemu::Memory memory;
        uint32_t index;     // the protecting word or register
        uint16_t clear;     // its bits that protect when cleared (the facts' CP field)
        int result;
        const char* says;
    };
    const Protected cases[] = {
        // Configuration word bit 13, CP.
        {"midrange", kPic16F877A, kivemu::Memory::Config, 0, 0x2000, 7, "code-protected"},
        // CONFIG5 bit 0, CP, of a part with five configuration words.
        {"midrange, five words", kPic16F15344, kivemu::Memory::Config, 4, 0x0001, 7, "code-protected"},
        // CONFIG5L: CP0..CP3.
        {"PIC18", kPic18F452, kivemu::Memory::Config, 8, 0x0F, 7, "code-protected"},
        // FGS bit 1, GCP.
        {"dsPIC30F", kDsPic30F2010, kivemu::Memory::Config, 5, 0x0002, 7, "code-protected"},
        // CW1 (the last program word, 0xABFE) bit 13, GCP: the part then
        // reads its whole flash as 0, configuration words included.
        {"PIC24FJ", kPic24FJ64GA002, kivemu::Memory::Program, 0x55FF, 0x2000, 7, "code-protected"},
    };
    for (const Protected& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(c.part, c.part));
        ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
        uint16_t word = 0;
        ASSERT_TRUE(emulator_.Peek(c.memory, c.index, &word));
        ASSERT_NE(word & c.clear, 0) << "programmed unprotected";
        ASSERT_TRUE(emulator_.Poke(c.memory, c.index, static_cast<uint16_t>(word & ~c.clear)));
        KivInstallCBPutErrorLine(CollectReportLine);
        ReportLines().clear();
        EXPECT_EQ(Do(kVerify), c.result);
        const std::string message = KivGetLastMessage();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(ReportText().find("#ATTENTION: Device is code-protected"), std::string::npos) << ReportText();
        EXPECT_EQ(message.find(kNoAnswer), std::string::npos) << message;
        KivInstallCBPutErrorLine(nullptr);
        KivReleaseCom();
        KivEndApplication();
    }

    // PIC32: DEVCFG0 bit 28 (CP) clear; the executive's status request
    // answers protected, which stops the run with its own result.
    ASSERT_TRUE(emulator_.SetDevice(kPic32MX250F128B.name));
    Image file = ProgramOf(kPic32MX250F128B);
    PutLittleEndian(file, kPic32Boot + 0x0BFC, 0x6FFFFFFBu, 4);
    hex_ = dir_ / "protected.hex";
    std::ofstream(hex_) << kivemu::FormatIntelHex(file);
    OpenLibrary(kPic32MX250F128B.number, hex_, 0x0116);
    emulator_.LoadImage(file);
    EXPECT_EQ(Do(kVerify), 72);
    EXPECT_EQ(std::string(KivGetLastMessage()).find(kNoAnswer), std::string::npos) << KivGetLastMessage();
}

// A PIC24F K part's FOSCSEL differs from the file: a plain mismatch of one
// configuration register. FGS (GSS0, GWRP) is at its erased value, so the
// part is not protected and nothing may say so.
TEST_F(NoAnswer, AChangedOscillatorSelectionOfAPic24FKPartIsAMismatchNotProtection) {
    ASSERT_NO_FATAL_FAILURE(Start(kPic24F16KA102, kPic24F16KA102));
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    uint16_t foscsel = 0;
    ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Config, 3, &foscsel));
    ASSERT_TRUE(emulator_.Poke(kivemu::Memory::Config, 3, static_cast<uint16_t>(foscsel ^ 0x01)));  // FNOSC0
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kVerify), 7);
    const std::string message = KivGetLastMessage();
    EXPECT_NE(message.find("CW-1"), std::string::npos) << message;
    EXPECT_EQ(message.find("code-protected"), std::string::npos) << message;
    EXPECT_EQ(ReportText().find("code-protected"), std::string::npos) << ReportText();
    EXPECT_NE(ReportText().find("#Configuration word errors"), std::string::npos) << ReportText();
}

// The executive that does not answer its check after loading: the text
// keeps the result's own words first and then names the phase, the command
// with its request and the address. The executive is kept from running by
// the line: the PC's "download done" request arrives changed into another
// request, its checksum changed with it, so the programmer takes it, never
// closes the download and has no executive to start.
TEST_F(NoAnswer, AnExecutiveWithoutAnswerIsNamedByPhaseCommandAndAddress) {
    ASSERT_NO_FATAL_FAILURE(Start(kPic32MX250F128B, kPic32MX250F128B));
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();

    // Where "download done" comes in a verify: the frame of raw command 26
    // carrying executive request 128 with sub-request 4.
    emulator_.ClearFaults();
    emulator_.ClearLog();
    ASSERT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    uint64_t heard = 0, done = 0;
    std::vector<uint8_t> frame;
    for (const kivemu::FrameLogEntry& e : emulator_.Log()) {
        if (e.direction != kivemu::Direction::ToProgrammer) continue;
        ++heard;
        if (done == 0 && e.command == 26 && e.bytes.size() > 6 && e.bytes[3] == 0 && e.bytes[4] == 128 &&
            e.bytes[5] == 4) {
            done = heard;
            frame = e.bytes;
        }
    }
    ASSERT_NE(done, 0u) << "no download in the verify";

    // The same verify with sub-request 4 arriving as 6 under a checksum
    // that fits it.
    std::vector<uint8_t> changed = frame;
    changed[5] = 6;
    const size_t n = frame[0];
    const uint8_t sum = kivemu::FrameChecksum(changed.data() + 1, n, (frame[1] & 0x80) != 0 ? 1 : 0);
    emulator_.ClearFaults();
    for (const auto& [index, mask] : {std::pair<int, uint8_t>{5, uint8_t(4 ^ 6)},
                                      std::pair<int, uint8_t>{static_cast<int>(n + 1), uint8_t(frame[n + 1] ^ sum)}}) {
        emulator_.AddFault(kivtest::GarbleAt(kivemu::FaultSide::Frame, done, index, mask));
    }
    EXPECT_EQ(Do(kVerify), 73);
    const std::string message = KivGetLastMessage();
    EXPECT_EQ(message.rfind("PIC32 programming executive: no answer (", 0), 0u) << message;
    for (const char* names :
         {"phase: check after loading", "command 26", "executive request 128", "sub-request 5", "address A0000900"})
        EXPECT_NE(message.find(names), std::string::npos) << names << " in " << message;
    EXPECT_EQ(message.find(kNoAnswer), std::string::npos) << "the part itself answered: " << message;
    emulator_.ClearFaults();
}

}  // namespace
