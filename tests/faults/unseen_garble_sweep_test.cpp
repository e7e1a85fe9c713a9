// A wrong part under the one change of a reply byte that the end-around-carry
// sum of checksum mode 0 cannot see: a data byte 0x00 that arrives as 0xFF,
// or back. The part differs from the file (verify), from an erased part
// (blank check) or from the part the file came from (read) in one byte, and
// exactly that byte is turned back on the line into what would make the part
// look right. Placed at a spread of places of each family's memory, with a
// programmer that answers both checksum modes and with one that answers
// mode 0 alone: no run may end 0 on the wrong part, and the same garble on a
// right part gives the right result or a link error, never a wrong verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "fault_rules.h"
#include "fault_runs.h"
#include "kiv_api.h"
#include "test_folder.h"

namespace {

using kivemu::Direction;
using kivemu::FrameLogEntry;
using kivtest::FaultDevice;
using kivtest::Image;
using kivtest::ImageLayout;
using kivtest::Operation;
using kivtest::Outcome;

// The encoder's seed and discrimination bits stay the file's, so that the
// part can be compared with it.
constexpr const char* kEncoderConfig = "FixedSeed = 1\nFixedDiscriminationBits = 1\nExtendedSerialNumber = 0\n";

struct Family {
    const char* family;
    FaultDevice device;
};

const Family kFamilies[] = {
    {"baseline", {"PIC12F509", 205, ImageLayout::Fixture, "families/pic12f509.asm"}},
    {"midrange", kivtest::kPic16F877A},
    {"enhanced midrange", {"PIC16F1827", 285, ImageLayout::Fixture, "families/pic16f1827.asm"}},
    {"PIC18", kivtest::kPic18F452},
    {"PIC24/dsPIC", kivtest::kDsPic33FJ128GP802},
    {"PIC32", kivtest::kPic32MX250F128B},
    {"serial EEPROM", kivtest::k24LC256},
    {"serial flash", kivtest::kAt45Db081},
    {"encoder", {"HCS301", 1081, ImageLayout::Fixture, "hcs301.hex", kEncoderConfig}},
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.family; }

struct Modes {
    const char* name;
    uint8_t mask;
};
void PrintTo(const Modes& m, std::ostream* os) { *os << m.name; }
const Modes kBothModes{"BothModes", 0x3};
const Modes kModeZeroAlone{"ModeZeroAlone", 0x1};

// Where a reply carries the byte: the frame (1 = the run's first) and the
// byte of the answer (0 = the acknowledge).
struct Place {
    uint64_t frame = 0;
    int index = 0;
    int command = 0;
    uint8_t mask = 0xFF;  // what turns the one run's byte into the other's
};

// The first answer that differs between two runs whose frames were the same
// up to it, when it differs first in a data byte, and the change of that
// byte: 0x00 <-> 0xFF where the reply carries the byte itself, another change
// where the reply carries what the programmer made of it (an executive's
// CRC). The checksum byte behind it may differ too. Else why not.
std::string FirstDifference(const std::vector<FrameLogEntry>& a, const std::vector<FrameLogEntry>& b, Place* place) {
    uint64_t frame = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i].direction == Direction::ToProgrammer) ++frame;
        if (a[i].direction != b[i].direction || a[i].command != b[i].command)
            return "the runs part at frame " + std::to_string(frame);
        if (a[i].bytes == b[i].bytes) continue;
        if (a[i].direction != Direction::FromProgrammer || a[i].bytes.size() != b[i].bytes.size())
            return "frame " + std::to_string(frame) + " (command " + std::to_string(a[i].command) + ") differs";
        for (size_t k = 0; k < a[i].bytes.size(); ++k) {
            if (a[i].bytes[k] == b[i].bytes[k]) continue;
            if (k < 2 || k + 1 == a[i].bytes.size())
                return "the answer to frame " + std::to_string(frame) + " (command " + std::to_string(a[i].command) +
                       ") differs first in byte " + std::to_string(k);
            *place = {frame, static_cast<int>(k), a[i].command, static_cast<uint8_t>(a[i].bytes[k] ^ b[i].bytes[k])};
            return "";
        }
    }
    return "no answer differs";
}

// The places of the sweep: addresses of the lower half of the part's
// address range (its main memory, below configuration, ID and data areas)
// where the part can hold both 0x00 and 0xFF (not a 14-bit word's high byte,
// not a 24-bit word's phantom byte), a first, a last and seven between. The
// right part is `base` with each place holding 0x00 or 0xFF: as it stood, or
// 0x00 put there. A part whose image lists only what is not erased (a serial
// flash) holds 0xFF where its image says nothing.
struct Sweep {
    Image right;
    std::vector<uint32_t> places;
};

Sweep PlacesIn(kivemu::Emulator& emu, const Image& base, bool sparse) {
    Sweep sweep;
    sweep.right = base;
    if (base.empty()) return sweep;
    const uint32_t low = base.begin()->first;
    const uint32_t middle = low + (base.rbegin()->first - low) / 2;
    auto holds = [&](uint8_t value) {
        Image all = base;
        for (auto& [address, byte] : all)
            if (address <= middle) byte = value;
        emu.EraseTarget();
        emu.LoadImage(all);
        return emu.DumpImage();
    };
    const Image zeros = holds(0x00);
    const Image ones = holds(0xFF);
    std::vector<uint32_t> all;
    auto at = [sparse](const Image& image, uint32_t address) {
        const auto it = image.find(address);
        return it != image.end() ? int{it->second} : sparse ? 0xFF : -1;
    };
    for (const auto& entry : base) {
        const uint32_t address = entry.first;
        if (address <= middle && at(zeros, address) == 0x00 && at(ones, address) == 0xFF) all.push_back(address);
    }
    if (all.empty()) return sweep;
    for (size_t k = 0; k <= 8; ++k) {
        const uint32_t a = all[(all.size() - 1) * k / 8];
        if (!sweep.places.empty() && sweep.places.back() == a) continue;
        sweep.places.push_back(a);
        uint8_t& byte = sweep.right[a];
        if (byte != 0xFF) byte = 0x00;
    }
    return sweep;
}

kivemu::FaultRule GarbleAt(const Place& p) {
    return kivtest::GarbleAt(kivemu::FaultSide::Answer, p.frame, p.index, p.mask);
}

using Param = std::tuple<Family, Modes, Operation>;

class UnseenGarbleOnWrongPart : public kivtest::FolderTest, public ::testing::WithParamInterface<Param> {};

TEST_P(UnseenGarbleOnWrongPart, NeverPassesAndLeavesARightPartRight) {
    const auto& [family, modes, op] = GetParam();
    kivtest::FaultRuns runs(dir_, 5, family.device, modes.mask);
    ASSERT_EQ(runs.StartError(), "");
    kivemu::Emulator& emu = runs.Emulator();
    // Runs compared frame by frame are kept whole (a serial flash read by a
    // programmer of mode 0 alone takes tens of thousands of entries).
    emu.SetLogLimit(400000);

    // What the right part holds: the file, or an erased part.
    const bool sparse = runs.ErasedPart().empty();
    Image base = runs.FileImage();
    if (op == Operation::BlankCheck) {
        if (sparse) {
            for (auto& entry : base) entry.second = 0xFF;
        } else {
            base = runs.ErasedPart();
        }
    }
    const Sweep sweep = PlacesIn(emu, base, sparse);
    const Image& right = sweep.right;
    ASSERT_FALSE(sweep.places.empty()) << family.family << ": no place for the garble";
    if (op != Operation::BlankCheck) runs.SetFile(right);
    runs.SetPart(right);
    // The first run learns what the programmer answers; the runs compared
    // below all find it known.
    ASSERT_EQ(runs.Run(op).result, 0) << KivGetLastMessage();
    const kivtest::RunResult clean = runs.Run(op);
    ASSERT_EQ(clean.result, 0) << family.family << ": " << KivGetLastMessage();
    const std::vector<FrameLogEntry> rightLog = emu.Log();
    const Image rightRead = runs.LastRead();


    std::printf("\n%s (%s) %s, programmer answering %s:\n", family.family, family.device.name,
                kivtest::OperationName(op), modes.mask == 0x3 ? "both checksum modes" : "checksum mode 0 alone");
    int placed = 0;
    for (const uint32_t address : sweep.places) {
        Image wrong = right;
        wrong[address] = static_cast<uint8_t>(~right.at(address));
        runs.SetPart(wrong);
        const kivtest::RunResult plain = runs.Run(op);
        const Image wrongRead = runs.LastRead();
        if (op == Operation::Read) {
            ASSERT_EQ(plain.result, 0) << KivGetLastMessage();
            ASSERT_NE(wrongRead, rightRead) << "the read of 0x" << std::hex << address << " shows no change";
        } else {
            // Without a fault the wrong part is found wrong.
            ASSERT_EQ(plain.outcome, Outcome::Caught)
                << family.family << " 0x" << std::hex << address << " ended " << std::dec << plain.result;
        }
        Place place;
        const std::string why = FirstDifference(rightLog, emu.Log(), &place);
        if (!why.empty()) {
            std::printf("  0x%06X: not placed, %s\n", address, why.c_str());
            continue;
        }
        ++placed;

        const kivtest::RunResult onWrong = runs.Run(op, {GarbleAt(place)});
        std::string wrongText = kivtest::OutcomeName(onWrong.outcome);
        if (op == Operation::Read) {
            // Nothing but the part's own content may be saved.
            EXPECT_TRUE(onWrong.result != 0 || runs.LastRead() == wrongRead)
                << family.family << " 0x" << std::hex << address << ": a read ended 0 with the file of another part";
            wrongText = onWrong.result != 0 ? "failed" : runs.LastRead() == wrongRead ? "right" : "0, WRONG";
        } else {
            EXPECT_NE(onWrong.result, 0) << family.family << " 0x" << std::hex << address << ": the wrong part passed";
        }

        runs.SetPart(right);
        const kivtest::RunResult onRight = runs.Run(op, {GarbleAt(place)});
        std::string rightText = kivtest::OutcomeName(onRight.outcome);
        if (op == Operation::Read) {
            EXPECT_TRUE(onRight.result != 0 || runs.LastRead() == rightRead)
                << family.family << " 0x" << std::hex << address << ": the right part's read saved another file";
            rightText = onRight.result != 0 ? "failed" : runs.LastRead() == rightRead ? "right" : "0, WRONG";
        } else {
            EXPECT_TRUE(onRight.outcome == Outcome::Right || onRight.outcome == Outcome::Failed)
                << family.family << " 0x" << std::hex << address << ": a right part ended " << std::dec
                << onRight.result;
        }
        std::printf("  0x%06X frame %5llu command %3d byte %3d ^%02X: wrong part %-10s (%d), right part %-10s (%d)\n",
                    address, static_cast<unsigned long long>(place.frame), place.command, place.index, place.mask,
                    wrongText.c_str(), onWrong.result, rightText.c_str(), onRight.result);
    }
    // Most places carry their byte in a reply of their own.
    EXPECT_GE(placed, 3) << family.family << ": too few places for the garble";
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    std::string name = std::get<0>(info.param).device.name;
    name += std::string("_") + std::get<1>(info.param).name + "_";
    switch (std::get<2>(info.param)) {
        case Operation::Read: name += "Read"; break;
        case Operation::Verify: name += "Verify"; break;
        case Operation::BlankCheck: name += "BlankCheck"; break;
        default: name += "Other"; break;
    }
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, 'x');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Families, UnseenGarbleOnWrongPart,
                         ::testing::Combine(::testing::ValuesIn(kFamilies),
                                            ::testing::Values(kBothModes, kModeZeroAlone),
                                            ::testing::Values(Operation::Read, Operation::Verify,
                                                              Operation::BlankCheck)),
                         ParamName);

}  // namespace
