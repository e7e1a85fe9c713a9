// The scripts each device gets, judged by what a run of them does to the
// part: one device of every family (and a PIC18 J part, whose configuration
// sits in its flash), driven through the library's exports against the
// emulated programmer in-process, with a file assembled by gpasm or written
// by the part's toolchain. A fresh part passes the blank check; program
// leaves the part holding the file in every memory the file names; verify
// passes; read brings the part back, so that the HEX file the library then
// writes holds what the part holds; the programmed part fails the blank
// check; and read, verify and blank check leave the part as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "in_process_emulator.h"
#include "kiv_api.h"
#include "link/link_transport.h"
#include "platform/clock.h"
#include "programming_voltages.h"
#include "target_memory.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using Image = std::map<uint32_t, uint8_t>;

constexpr int kPort = 35;  // COM36, never opened: the line is in-process
constexpr uint32_t kAllMemories = 0x1F;
enum Action { kProgram = 1, kVerify = 2, kRead = 3, kBlankCheck = 4 };

// HEX bytes first..last whose bits the part keeps only under a mask that
// repeats with the cell: the bits the part implements, as its data sheet
// has them.
struct Kept {
    uint32_t first, last;
    std::vector<uint8_t> mask;
};

struct Row {
    const char* device;   // the emulator's device and the library's menu name
    uint32_t number;      // device number of the built-in table
    const char* source;   // tests/data/...: ".asm" assembled by gpasm, ".hex" as it stands
    std::vector<Kept> kept;
    bool encoder = false;  // its key words come from the programmer's manufacturer key
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.device; }

const Row kRows[] = {
    {"PIC16F877A", 392, "families/pic16f877a.asm", {}},
    {"PIC12F509", 205, "families/pic12f509.asm", {}},
    {"PIC18F452", 445, "families/pic18f452.asm", {}},
    {"PIC18F46J50", 517, "families/pic18f46j50.asm", {}},
    // Configuration registers FBS..FICD a byte each (DS70291), the ID bytes a byte each.
    {"dsPIC33FJ128GP802", 887, "conformance/dspic33fj128gp802.hex",
     {{0x1F00000, 0x1F0001F, {0xCF, 0, 0, 0, 0xCF, 0, 0, 0, 0x07, 0, 0, 0, 0x87, 0, 0, 0,
                              0xE7, 0, 0, 0, 0xDF, 0, 0, 0, 0xF7, 0, 0, 0, 0xC3, 0, 0, 0}},
      {0x1F00020, 0x1F0002F, {0xFF, 0, 0, 0}}}},
    {"PIC32MX250F128B", 991, "conformance/pic32mx250f128b.hex", {}},
    {"24LC256", 1135, "conformance/24lc256.hex", {}},
    {"INT_AT45DB081", 1166, "conformance/at45db081.hex", {}},
    {"HCS301", 1081, "conformance/hcs301.hex", {}, true},
};

constexpr uint8_t kManufacturerKey[8] = {0x21, 0x43, 0x65, 0x87, 0x12, 0x34, 0x56, 0x78};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint8_t KeptBits(const std::vector<Kept>& kept, uint32_t address) {
    for (const Kept& k : kept)
        if (address >= k.first && address <= k.last) return k.mask[(address - k.first) % k.mask.size()];
    return 0xFF;
}

// The first bytes of `addresses` where `actual` differs from `expected` in
// the kept bits; an erased byte may be left out of either.
std::string Differences(const Image& addresses, const Image& expected, const Image& actual,
                        const std::vector<Kept>& kept) {
    std::ostringstream out;
    size_t total = 0;
    for (const auto& entry : addresses) {
        const uint32_t address = entry.first;
        const auto want = expected.find(address);
        const auto have = actual.find(address);
        const int w = want == expected.end() ? 0xFF : want->second;
        const int h = have == actual.end() ? 0xFF : have->second;
        const uint8_t mask = KeptBits(kept, address);
        if ((w & mask) == (h & mask)) continue;
        if (++total > 4) continue;
        char text[64];
        std::snprintf(text, sizeof text, "0x%X: want %02X, have %02X; ", address, w, h);
        out << text;
    }
    if (total > 4) out << total << " bytes in all";
    return out.str();
}

int32_t KIV_CALL AcceptEveryBox(const char*, const char*, uint32_t) { return 1; }

class FamilyScripts : public kivtest::FolderTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = GetParam().device;
        emu_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_EQ(emu_->Device().name, std::string(GetParam().device)) << "the emulator lacks the part";
        emu_->SetLogLimit(200000);
        wire_ = std::make_unique<kivtest::InProcessLine>(*emu_);
        useWire_ = std::make_unique<kiv::ScopedLinkTransport>(*wire_);
        useClock_ = std::make_unique<kiv::ScopedClock>(clock_);
    }
    void TearDown() override {
        KivEndApplication();
        KivInstallCBMessageBox(nullptr);
        useClock_.reset();
        useWire_.reset();
        wire_.reset();
        emu_.reset();
        FolderTest::TearDown();
    }

    void Start() {
        const Row& row = GetParam();
        hex_ = dir_ / "part.hex";
        const fs::path source = fs::path(KIV_TEST_DATA) / row.source;
        if (source.extension() == ".asm") {
            const std::string command = "gpasm -q -o '" + hex_.string() + "' '" + source.string() + "' > gpasm.log 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(dir_ / "gpasm.log");
        } else {
            fs::copy_file(source, hex_);
        }
        std::string error;
        ASSERT_TRUE(kivemu::ParseIntelHex(ReadText(hex_), &file_, &error)) << error;
        // An encoder's key words (4 on) come from the programmer; its seed
        // and discrimination bits stay the file's.
        std::string extra;
        if (row.encoder) {
            file_.erase(file_.begin(), file_.lower_bound(8));
            extra = "FixedSeed = 1\nFixedDiscriminationBits = 1\nExtendedSerialNumber = 0\n";
            ASSERT_NO_FATAL_FAILURE(StoreManufacturerKey());
        }
        std::ofstream(dir_ / "part.cfg") << "Device = " << row.number << "\nCom = " << kPort
                                         << "\nProgrammerType = 1\nProgrammerMode = 0\nBaudRate = 1"
                                         << "\nPreferences = 278\n"
                                         << extra << kivtest::VoltageLines(emu_->Device(), extra);
        KivInstallCBMessageBox(AcceptEveryBox);
        ASSERT_EQ(KivStartApplication((dir_ / "part.cfg").c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        ASSERT_EQ(KivLoadHexAndSerFile(hex_.c_str(), ""), 0) << KivGetLastMessage();
        KivEnableProgressWindow(0);
        KivSetSleepOnWaitingRS232(1);
    }

    // A programmer that holds a manufacturer's key, as one given it earlier
    // (command 11: the key and its "set" byte).
    void StoreManufacturerKey() {
        std::vector<uint8_t> frame(12, 0);
        frame[0] = 0x0B;  // N: address byte, command, 8 key bytes, "set"
        frame[1] = 0x01;
        frame[2] = 0x0B;
        std::copy(std::begin(kManufacturerKey), std::end(kManufacturerKey), frame.begin() + 3);
        frame[11] = 1;
        unsigned sum = 0;
        for (size_t i = 1; i < frame.size(); ++i) {
            sum += frame[i];
            if (sum > 0xFF) sum = (sum & 0xFF) + 1;  // the carry goes round
        }
        frame.push_back(static_cast<uint8_t>(sum));
        ASSERT_EQ(emu_->Serve(frame, 115200).bytes, (std::vector<uint8_t>{0x55, 0x11}));
    }

    int Do(Action action) {
        const int result = KivDoAction(action, kAllMemories, 0, 0, 0, 0, nullptr);
        if (result != 0) why_ = KivGetLastMessage();
        return result;
    }

    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<kivtest::InProcessLine> wire_;
    kivtest::LineClock clock_;
    std::unique_ptr<kiv::ScopedLinkTransport> useWire_;
    std::unique_ptr<kiv::ScopedClock> useClock_;
    fs::path hex_;
    Image file_;
    std::string why_;
};

TEST_P(FamilyScripts, EachOperationDoesToThePartWhatItsScriptIsFor) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());

    const Image fresh = emu_->DumpImage();
    EXPECT_EQ(Do(kBlankCheck), 0) << "blank check of a fresh part: " << why_;
    EXPECT_TRUE(emu_->DumpImage() == fresh) << "the blank check wrote into the part";

    ASSERT_EQ(Do(kProgram), 0) << "programming: " << why_;
    const Image programmed = emu_->DumpImage();
    EXPECT_EQ(Differences(file_, file_, programmed, row.kept), "") << "the part after programming";

    EXPECT_EQ(Do(kVerify), 0) << "verify: " << why_;
    EXPECT_NE(Do(kBlankCheck), 0) << "the programmed part passed the blank check";
    EXPECT_TRUE(emu_->DumpImage() == programmed) << "verify or the blank check wrote into the part";

    // The library's buffers blank (a file of no data): the read alone fills them.
    const fs::path empty = dir_ / "empty.hex";
    std::ofstream(empty) << ":00000001FF\n";
    ASSERT_EQ(KivLoadHexFile(empty.c_str()), 0) << KivGetLastMessage();
    ASSERT_EQ(Do(kRead), 0) << "read: " << why_;
    EXPECT_TRUE(emu_->DumpImage() == programmed) << "the read wrote into the part";
    const fs::path readBack = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(readBack.c_str()), 0) << KivGetLastMessage();
    Image saved;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(ReadText(readBack), &saved, &error)) << error;
    EXPECT_EQ(Differences(file_, programmed, saved, row.kept), "") << "the file written after the read";
}

INSTANTIATE_TEST_SUITE_P(OneDeviceOfEveryFamily, FamilyScripts, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.device;
                             const auto notAlnum = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); };
                             name.erase(std::remove_if(name.begin(), name.end(), notAlnum), name.end());
                             return name;
                         });

}  // namespace
