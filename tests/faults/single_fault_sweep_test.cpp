// One fault at a time, at a spread of places in a program, a verify and a
// read of a full image of a PIC16F877A, a PIC18F452 (with its data EEPROM
// and configuration) and a 24LC256, on either side of the line: the run may
// fail, but it never reports 0 with a wrong part or file, and a lost, late or
// garbled answer never makes a right part fail with 7; a fault the link
// recovers from by sending again (each of them here, a status lost after its
// acknowledge too) leaves the run right. Frames that move the
// programmer's address pointer (advances, blocks) are among the places, with
// every kind of command the runs send.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fault_runs.h"
#include "link/command_effects.h"
#include "test_folder.h"

namespace {

using kivemu::FaultKind;
using kivemu::FaultRule;
using kivemu::FaultSide;
using kivtest::Operation;
using kivtest::Outcome;

// One fault on the frame at a place, or on its answer.
struct Variant {
    const char* name;
    FaultKind kind;
    FaultSide side;
    int index;  // byte of the answer (0 = ack) or of the frame (0 = length); -1 = the answer's last
    uint8_t mask;
    int ms;
    // The run ends right: the link sends the frame again (behind the address
    // that sets the pointer back, for a frame that moves it), a status lost
    // after its acknowledge after the long wait given after an acknowledge.
    bool recovers;
};

// 400 ms: past the byte time-out of 250 ms, inside the second one.
const Variant kVariants[] = {
    {"drop ack", FaultKind::Drop, FaultSide::Answer, 0, 0, 0, true},
    {"drop last", FaultKind::Drop, FaultSide::Answer, -1, 0, 0, true},
    {"garble ack", FaultKind::Garble, FaultSide::Answer, 0, 0xFF, 0, true},
    {"garble last", FaultKind::Garble, FaultSide::Answer, -1, 0x01, 0, true},
    {"late answer", FaultKind::Delay, FaultSide::Answer, 0, 0, 400, true},
    {"drop PC", FaultKind::Drop, FaultSide::Frame, 2, 0, 0, true},
    {"garble PC", FaultKind::Garble, FaultSide::Frame, 3, 0x01, 0, true},
    {"late PC", FaultKind::Delay, FaultSide::Frame, 0, 0, 400, true},
};
constexpr size_t kVariantCount = std::size(kVariants);

FaultRule RuleAt(const Variant& v, uint64_t frame, size_t answerLength) {
    FaultRule r;
    r.kind = v.kind;
    r.side = v.side;
    r.trigger = kivemu::FaultTrigger::Frame;
    r.at = frame;
    r.index = v.index >= 0 ? v.index : static_cast<int>(answerLength) - 1;
    r.mask = v.mask;
    r.ms = v.ms;
    return r;
}

struct Place {
    uint64_t frame;  // 1 = the first frame of the run
    int command;
    size_t answerLength;
    bool allFaults;  // else the lost acknowledge only
};

// Every frame of a command the run sends at most eight times; of the long
// runs of one command (the blocks, the data bytes and their advances) the
// first and last two and every 64th. Every advance of a program, every 8th
// of a verify or read, and every 16th of the other frames that move the
// pointer (the blocks), take the fault that was seen to shift everything
// after it (the lost acknowledge) besides.
bool MovesPointer(int command) {
    const kiv::CommandEffect* e = kiv::FindCommandEffect(static_cast<uint8_t>(command));
    return e != nullptr && e->effect == kiv::PointerEffect::Moves;
}

std::vector<Place> PlacesOf(const std::vector<kivemu::FrameLogEntry>& log, Operation op) {
    std::vector<Place> all;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].direction != kivemu::Direction::ToProgrammer) continue;
        size_t answer = 0;
        if (i + 1 < log.size() && log[i + 1].direction == kivemu::Direction::FromProgrammer)
            answer = log[i + 1].bytes.size();
        all.push_back({all.size() + 1, log[i].command, answer, true});
    }
    std::map<int, size_t> count, seen;
    for (const Place& p : all) ++count[p.command];
    std::vector<Place> chosen;
    const size_t advanceStep = op == Operation::Program ? 1 : 8;
    for (Place p : all) {
        const size_t k = seen[p.command]++;
        const size_t n = count[p.command];
        p.allFaults = n <= 8 || k < 2 || k + 2 >= n || k % 64 == 0;
        const bool lostAck = p.command == 36 ? k % advanceStep == 0 : MovesPointer(p.command) && k % 16 == 0;
        if (p.allFaults || lostAck) chosen.push_back(p);
    }
    return chosen;
}

class SingleFaultSweep : public kivtest::FolderTest {};
class SingleFaultSweepOf : public SingleFaultSweep,
                           public ::testing::WithParamInterface<std::tuple<kivtest::FaultDevice, Operation>> {};

TEST_P(SingleFaultSweepOf, NeverGivesZeroWithAWrongPartOrFileNorSevenOnARightPart) {
    const kivtest::FaultDevice device = std::get<0>(GetParam());
    const Operation op = std::get<1>(GetParam());
    kivtest::FaultRuns runs(dir_, 877, device);
    ASSERT_EQ(runs.StartError(), "");
    const auto started = std::chrono::steady_clock::now();
    int totals[kVariantCount][kivtest::kOutcomeCount] = {};
    size_t runCount = 0;
    // The first run after the port opened learns what the programmer
    // answers; the second is the one each fault run repeats frame by frame.
    ASSERT_EQ(runs.Run(op).result, 0);
    const kivtest::RunResult clean = runs.Run(op);
    ASSERT_EQ(clean.result, 0) << clean.wrong;
    ASSERT_EQ(clean.outcome, Outcome::Right) << clean.wrong;
    const std::vector<int> commands = runs.LastCommands();
    const std::vector<Place> places = PlacesOf(runs.Emulator().Log(), op);
    std::set<int> kinds;
    for (const Place& p : places) kinds.insert(p.command);
    // The places take in every kind of command the run sends.
    EXPECT_EQ(kinds, std::set<int>(commands.begin(), commands.end()));

    std::printf("\n%s %s: %zu places of %zu frames; outcome and result per fault (. right, F failed, C caught 7, "
                "Z 0 with a wrong %s, S 7 on a right part)\n",
                device.name, kivtest::OperationName(op), places.size(), commands.size(),
                op == Operation::Read ? "file" : "part");
    std::printf("%6s %-26s", "frame", "command");
    for (const Variant& v : kVariants) std::printf(" %-11s", v.name);
    std::printf("\n");
    for (const Place& p : places) {
        const kiv::CommandEffect* e = kiv::FindCommandEffect(static_cast<uint8_t>(p.command));
        std::printf("%6llu %3d %-22s", static_cast<unsigned long long>(p.frame), p.command,
                    e != nullptr ? e->name : "?");
        for (size_t v = 0; v < kVariantCount; ++v) {
            if (!p.allFaults && v != 0) {
                std::printf(" %-11s", "");
                continue;
            }
            const kivtest::RunResult r = runs.Run(op, {RuleAt(kVariants[v], p.frame, p.answerLength)});
            ++runCount;
            ++totals[v][static_cast<int>(r.outcome)];
            const char mark = ".FCZS"[static_cast<int>(r.outcome)];
            std::printf(" %c%-3d       ", mark, r.result);
            EXPECT_NE(r.outcome, Outcome::WrongZero)
                << kVariants[v].name << " at frame " << p.frame << " (command " << p.command << "): " << r.wrong;
            EXPECT_NE(r.outcome, Outcome::FalseSeven)
                << kVariants[v].name << " at frame " << p.frame << " (command " << p.command << ")";
            if (kVariants[v].recovers) {
                EXPECT_EQ(r.outcome, Outcome::Right) << kVariants[v].name << " at frame " << p.frame << " (command "
                                                     << p.command << ") ended " << r.result << ": " << r.wrong;
            }
        }
        std::printf("\n");
    }
    std::printf("\n%s %s: totals over %zu runs (%.1f s):\n%-12s", device.name, kivtest::OperationName(op), runCount,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), "fault");
    for (int o = 0; o < kivtest::kOutcomeCount; ++o)
        std::printf(" %12s", kivtest::OutcomeName(static_cast<Outcome>(o)));
    std::printf("\n");
    for (size_t v = 0; v < kVariantCount; ++v) {
        std::printf("%-12s", kVariants[v].name);
        for (int o = 0; o < kivtest::kOutcomeCount; ++o) std::printf(" %12d", totals[v][o]);
        std::printf("\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, SingleFaultSweepOf,
                         ::testing::Combine(::testing::Values(kivtest::kPic16F877A, kivtest::kPic18F452,
                                                              kivtest::k24LC256),
                                            ::testing::Values(Operation::Program, Operation::Verify,
                                                              Operation::Read)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    kivtest::OperationName(std::get<1>(info.param));
                         });

// A run that one fault stopped inside the pass that writes the memories
// leaves nothing behind that makes the next run skip them.
TEST_F(SingleFaultSweep, RunStoppedInsideTheWritingPassLeavesTheNextRunWhole) {
    kivtest::FaultRuns runs(dir_, 5);
    ASSERT_EQ(runs.StartError(), "");
    ASSERT_EQ(runs.Run(Operation::Program).outcome, Outcome::Right);
    const std::vector<int> commands = runs.LastCommands();
    // The pass opens with its own set-voltages frame, the last but two.
    uint64_t passStart = 0;
    int seen = 0;
    for (size_t i = commands.size(); i-- > 0;) {
        if (commands[i] == 35 && ++seen == 3) {
            passStart = i + 1;
            break;
        }
    }
    ASSERT_NE(passStart, 0u);
    FaultRule silence;
    silence.kind = FaultKind::Silence;
    silence.at = passStart;
    silence.count = -1;
    EXPECT_EQ(runs.Run(Operation::Program, {silence}).result, 2);
    const kivtest::RunResult next = runs.Run(Operation::Program);
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.outcome, Outcome::Right) << next.wrong;
}
}  // namespace
