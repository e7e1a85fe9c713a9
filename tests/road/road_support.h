// What the road tests share: a file read whole, a HEX file through the
// emulator's own reader, the bytes two images disagree on, the report lines
// the library hands to its error-line callback, a 24-bit word in the
// toolchains' layout, and the fixture that puts the library on the
// emulator's line.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "programming_voltages.h"
#include "kiv_api.h"
#include "target_memory.h"
#include "test_folder.h"

namespace kivtest::road {

using Image = std::map<uint32_t, uint8_t>;

constexpr uint32_t kAllMemories = 0x1F;
enum Action { kProgram = 1, kVerify = 2, kRead = 3, kBlankCheck = 4 };

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline Image ParseHexFile(const std::filesystem::path& path) {
    Image image;
    std::string error;
    EXPECT_TRUE(kivemu::ParseIntelHex(ReadFile(path), &image, &error)) << path << ": " << error;
    return image;
}

// Every byte of `expected` as `actual` holds it; the differences as text
// (the first eight).
inline std::string Differences(const Image& expected, const Image& actual) {
    std::ostringstream out;
    int shown = 0;
    for (const auto& [address, byte] : expected) {
        const auto it = actual.find(address);
        if (it != actual.end() && it->second == byte) continue;
        if (++shown > 8) break;
        out << std::hex << "at 0x" << address << ": want 0x" << int(byte) << ", have "
            << (it == actual.end() ? std::string("nothing") : "0x" + std::to_string(it->second)) << "\n";
    }
    return out.str();
}

// The lines the error-line callback was given, with their kinds; a test
// clears them before it installs CollectReportLine.
inline std::vector<std::pair<int32_t, std::string>>& ReportLines() {
    static std::vector<std::pair<int32_t, std::string>> lines;
    return lines;
}
inline void CollectReportLine(int32_t kind, const char* line) { ReportLines().emplace_back(kind, line ? line : ""); }
// The collected lines as one text, each ended by a newline.
inline std::string ReportText() {
    std::string report;
    for (const auto& [kind, line] : ReportLines()) report += line + "\n";
    return report;
}

// A 24-bit word at its device address: byte address = device address x 2,
// four bytes a word, the phantom byte 0.
inline void PutPic24Word(Image& image, uint32_t deviceAddress, uint32_t word) {
    for (uint32_t k = 0; k < 4; ++k) image[deviceAddress * 2 + k] = k < 3 ? static_cast<uint8_t>(word >> (8 * k)) : 0;
}

// The emulator on a pseudo-terminal that KIV_COM<com + 1> names, and the
// library started on a configuration naming the device and that port. The
// collected report lines start empty and the error-line callback is removed
// at the end; a file's other globals and callbacks are its fixture's.
class RoadTest : public FolderTest {
protected:
    explicit RoadTest(int com) : com_(com) {}

    void SetUp() override {
        FolderTest::SetUp();
        ASSERT_TRUE(emulator_.Start()) << emulator_.ErrorText();
        setenv(PortVariable().c_str(), emulator_.SlavePath().c_str(), 1);
        ReportLines().clear();
    }
    void TearDown() override {
        KivInstallCBPutErrorLine(nullptr);
        KivEndApplication();
        unsetenv(PortVariable().c_str());
        emulator_.Stop();
        FolderTest::TearDown();
    }

    // Writes road.cfg (device, port, preferences, then `extraLines` and the
    // emulated part's programming voltages where they leave them out), starts
    // the library on it, opens the port and loads `hex`.
    void OpenLibrary(uint32_t device, const std::filesystem::path& hex, int preferences,
                     const std::string& extraLines = "") {
        const std::filesystem::path config = dir_ / "road.cfg";
        std::ofstream(config) << "Device = " << device << "\nCom = " << com_
                              << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = " << preferences << "\n"
                              << extraLines << kivtest::VoltageLines(emulator_.Device(), extraLines);
        ASSERT_EQ(KivStartApplication(config.c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        ASSERT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();
    }

    int Do(Action action) { return KivDoAction(action, kAllMemories, 0, 0, 0, 0, nullptr); }

    std::string PortVariable() const { return "KIV_COM" + std::to_string(com_ + 1); }

    kivemu::Emulator emulator_;
    const int com_;
};

}  // namespace kivtest::road
