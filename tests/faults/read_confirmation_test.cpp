// A data byte 0x00 turned into 0xFF on the line (or back) leaves the frame's
// end-around-carry sum as it was: in checksum mode 0 the programmer's reply
// arrives "right" with a wrong byte. A read is how a master image is cloned,
// so for a part of each family such a garble is placed on the replies of the
// run's memory reads, on a byte that holds one of the two values, and the
// read must still end 0 with the file the part holds (or fail and say so),
// never 0 with a wrong file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fault_rules.h"
#include "fault_runs.h"
#include "kiv_api.h"
#include "link/command_effects.h"
#include "link/link.h"
#include "test_folder.h"

namespace {

using kivtest::Operation;
using kivtest::Outcome;

struct Place {
    uint64_t frame;  // 1 = the first frame of the run
    int command;
    int index;       // of the answer: 0 the acknowledge, 1 the length, 2.. the data
    uint8_t byte;    // what the part sent there
};

bool IsMemoryRead(int command) { return command == 3 || command == 38 || command == 48 || command == 49; }

// Replies of the run's memory reads that hold a 0x00 or 0xFF data byte; the
// garble goes on the middle such byte of the reply.
std::vector<Place> PlacesOf(const std::vector<kivemu::FrameLogEntry>& log) {
    std::vector<Place> all;
    uint64_t frame = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].direction != kivemu::Direction::ToProgrammer) continue;
        ++frame;
        if (!IsMemoryRead(log[i].command) || i + 1 >= log.size()) continue;
        const kivemu::FrameLogEntry& answer = log[i + 1];
        if (answer.direction != kivemu::Direction::FromProgrammer || answer.bytes.size() < 4) continue;
        const int length = answer.bytes[1];
        std::vector<int> candidates;
        for (int k = 0; k < length && 2 + k < static_cast<int>(answer.bytes.size()) - 1; ++k) {
            const uint8_t b = answer.bytes[static_cast<size_t>(2 + k)];
            if (b == 0x00 || b == 0xFF) candidates.push_back(2 + k);
        }
        if (candidates.empty()) continue;
        const int index = candidates[candidates.size() / 2];
        all.push_back({frame, log[i].command, index, answer.bytes[static_cast<size_t>(index)]});
    }
    // The first two, the last two and a dozen spread between.
    std::vector<Place> chosen;
    const size_t n = all.size();
    const size_t step = std::max<size_t>(n / 12, 1);
    for (size_t k = 0; k < n; ++k)
        if (k < 2 || k + 2 >= n || k % step == 0) chosen.push_back(all[k]);
    return chosen;
}

class ReadUnderUnseenGarble : public kivtest::FolderTest,
                              public ::testing::WithParamInterface<kivtest::FaultDevice> {};

TEST_P(ReadUnderUnseenGarble, NeverEndsZeroWithAWrongFile) {
    const kivtest::FaultDevice device = GetParam();
    kivtest::FaultRuns runs(dir_, 31, device);
    ASSERT_EQ(runs.StartError(), "");
    const kivtest::RunResult clean = runs.Run(Operation::Read);
    ASSERT_EQ(clean.result, 0) << KivGetLastMessage();
    // A file the toolchains wrote may set bits a part does not implement:
    // the read of such a part is held against the clean read only.
    if (device.layout != kivtest::ImageLayout::Fixture) {
        ASSERT_EQ(clean.outcome, Outcome::Right) << clean.wrong;
    }
    const uint32_t cleanFrames = static_cast<uint32_t>(runs.LastCommands().size());
    // The whole file, erased rest included: a garble there is as wrong.
    const kivtest::Image reference = runs.LastRead();
    const std::vector<Place> places = PlacesOf(runs.Emulator().Log());
    ASSERT_FALSE(places.empty()) << "no reply of " << device.name << " holds 0x00 or 0xFF";

    std::printf("\n%s read, %u frames; a data byte 0x00/0xFF of a read reply turned into the other:\n", device.name,
                cleanFrames);
    std::printf("%6s %-24s %5s %4s  %-8s %s\n", "frame", "command", "byte", "was", "outcome", "reads again");
    int right = 0;
    for (const Place& p : places) {
        const kivemu::FaultRule rule = kivtest::GarbleAt(kivemu::FaultSide::Answer, p.frame, p.index, 0xFF);
        const uint32_t before = kiv::Link().confirmingReads;
        kivtest::RunResult r = runs.Run(Operation::Read, {rule});
        if (device.layout == kivtest::ImageLayout::Fixture) {
            r.wrong.clear();
            r.outcome = kivtest::Judge(Operation::Read, r.result, true);
        }
        if (r.outcome == Outcome::Right && runs.LastRead() != reference) {
            r.outcome = Outcome::WrongZero;
            for (const auto& [address, byte] : reference) {
                const auto it = runs.LastRead().find(address);
                if (it == runs.LastRead().end() || it->second != byte) {
                    r.wrong = "the file differs from the clean read at 0x" + std::to_string(address);
                    break;
                }
            }
            if (r.wrong.empty()) r.wrong = "the file holds more than the clean read";
        }
        const kiv::CommandEffect* e = kiv::FindCommandEffect(static_cast<uint8_t>(p.command));
        std::printf("%6llu %3d %-20s %5d   %02X  %-8s %u\n", static_cast<unsigned long long>(p.frame), p.command,
                    e != nullptr ? e->name : "?", p.index - 2, p.byte, kivtest::OutcomeName(r.outcome),
                    kiv::Link().confirmingReads - before);
        EXPECT_NE(r.outcome, Outcome::WrongZero)
            << device.name << " frame " << p.frame << " (command " << p.command << "): " << r.wrong;
        // One garbled reply, read again, meets a right one twice.
        EXPECT_EQ(r.outcome, Outcome::Right)
            << device.name << " frame " << p.frame << " ended " << r.result << ": " << r.wrong;
        right += r.outcome == Outcome::Right;
    }
    EXPECT_EQ(kiv::Link().unconfirmedReplies, 0u) << "replies the link could not read again";
    std::printf("%s: %d of %zu reads right, 0 wrong files expected\n", device.name, right, places.size());
}

INSTANTIATE_TEST_SUITE_P(Families, ReadUnderUnseenGarble,
                         ::testing::Values(kivtest::kPic16F877A, kivtest::kPic18F452, kivtest::k24LC256,
                                           kivtest::kDsPic30F2010, kivtest::kDsPic33FJ128GP802,
                                           kivtest::kPic32MX250F128B, kivtest::kAt45Db081),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '_') c = 'x';
                             return name;
                         });

}  // namespace

namespace {

// A blank part answers every read with 0xFF, which the mode-0 sum cannot
// vouch for: each block is read twice. Blocks read one after another at the
// programmer's pointer are read again in a row behind one address frame (at
// most 16 a frame), not behind an address frame each; the frames of the run
// are those of a programmer that answers mode 1, one read again for each
// block, and an address frame for every 16 of them at most (before, one for
// each: three frames a block where one does).
class ReadsAgainInARow : public kivtest::FolderTest,
                         public ::testing::WithParamInterface<kivtest::FaultDevice> {};

TEST_P(ReadsAgainInARow, ShareTheirAddressFrames) {
    const kivtest::FaultDevice device = GetParam();
    auto framesOf = [&](uint8_t modes, std::vector<int>* commands) {
        const std::filesystem::path dir = dir_ / (modes == 0x3 ? "both" : "zero");
        std::filesystem::create_directories(dir);
        kivtest::FaultRuns runs(dir, 31, device, modes);
        EXPECT_EQ(runs.StartError(), "");
        (void)runs.Run(Operation::BlankCheck);  // the first run learns what the programmer answers
        const kivtest::RunResult r = runs.Run(Operation::BlankCheck);
        EXPECT_EQ(r.result, 0) << KivGetLastMessage();
        EXPECT_EQ(r.outcome, Outcome::Right) << r.wrong;
        *commands = runs.LastCommands();
    };
    std::vector<int> both, zero;
    framesOf(0x3, &both);
    framesOf(0x1, &zero);
    const size_t reads = static_cast<size_t>(std::count(both.begin(), both.end(), 3));
    ASSERT_GT(reads, 16u);
    std::printf("%s blank check: %zu frames with a programmer that answers mode 1, %zu with one that answers mode 0 "
                "alone (%zu block reads; address frames %zu and %zu)\n",
                device.name, both.size(), zero.size(), reads,
                static_cast<size_t>(std::count(both.begin(), both.end(), 1)),
                static_cast<size_t>(std::count(zero.begin(), zero.end(), 1)));
    EXPECT_EQ(static_cast<size_t>(std::count(zero.begin(), zero.end(), 3)), 2 * reads);
    // The other memory reads (data, configuration, single words) are read
    // again one by one, each behind its address frame.
    const size_t others = static_cast<size_t>(std::count_if(both.begin(), both.end(), [](int command) {
        return command != 3 && IsMemoryRead(command);
    }));
    // Address frames: one for every 16 blocks, and one more where a walk (each
    // opens with an address frame) ends part-way through 16.
    const size_t walks = static_cast<size_t>(std::count(both.begin(), both.end(), 1));
    EXPECT_LE(zero.size(), both.size() + reads + (reads + 15) / 16 + walks + 2 * others);
}

INSTANTIATE_TEST_SUITE_P(Families, ReadsAgainInARow,
                         ::testing::Values(kivtest::kPic18F452, kivtest::kDsPic33FJ128GP802,
                                           kivtest::kPic32MX250F128B),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
