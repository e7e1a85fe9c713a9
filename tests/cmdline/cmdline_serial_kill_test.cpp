// A production line of serialized parts: KivWinComLine programs part after
// part against the emulator, each with the next serial number of a ".ser"
// file (sequential or random) or of a user file (".num"), on a midrange and
// on a PIC18 part. About a quarter of the runs are killed (SIGKILL) at a
// random moment, from the program's start to its end, and some fail after
// the part was written (the programmer falls silent). Each part's number is
// read back from the emulator's memory and each file after every run:
// - no number is in two parts;
// - a run moves its file on by one number at most, and a number the file
//   moved past is in a part, or named by the run's notice, or was the
//   number of a killed run; a run that did not move it left the part
//   without it;
// - a failed run's closing message says whether the part may carry its
//   number.
//
// KIV_SERIAL_KILL_PARTS sets the number of parts (300 for a production-line
// trial; fewer by default, to keep the suite short) and
// KIV_SERIAL_KILL_SEED the seed of the random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmdline_process.h"
#include "emulator.h"
#include "emulator_fixture.h"
#include "fault_injector.h"
#include "../support/hex_lines.h"

namespace {

using kivtest::ProcessResult;
using kivtest::ScratchDir;

constexpr int kDefaultParts = 96;

// Where a family keeps the number: RETLW words from a byte address of the
// emulator's dump, the serial number's byte k in byte 2k, the opcode in 2k+1.
struct PartKind {
    const char* device;
    uint32_t number;     // in the library's device table
    const char* source;  // the gpasm program under tests/data/road
    const char* address; // StartAddress of the ".ser" file
    uint32_t dumpAddress;
    uint8_t retlw;       // the RETLW opcode byte
};

const PartKind kMidrange{"PIC16F877A", 392, "midrange_16f877a.asm", "0700", 0xE00, 0x34};
const PartKind kPic18{"PIC18F452", 445, "pic18_18f452.asm", "0700", 0x700, 0x0C};

enum class Scheme { Sequential, Random, UserFile };

const char* SchemeName(Scheme s) {
    switch (s) {
        case Scheme::Sequential: return "sequential";
        case Scheme::Random: return "random";
        case Scheme::UserFile: return "user file";
    }
    return "";
}

int EnvNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The process has ended (it is not reaped: its status stays for Finish).
bool Exited(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// What one line of parts went through.
struct Tally {
    int runs = 0, killed = 0, faulted = 0, programmed = 0;
    int inParts = 0;            // parts that carry a whole number
    int skippedByNotice = 0;    // numbers a failed run named as skipped
    int skippedByKill = 0;      // numbers a killed run took and no part carries
    int killedWithNumber = 0;   // killed runs whose part carries its number
    int givenBack = 0;          // failed runs that gave their number back
    int untouched = 0;          // killed before the number was taken
};

class SerializedLine {
public:
    SerializedLine(const PartKind& part, Scheme scheme, uint32_t seed) : part_(part), scheme_(scheme), random_(seed) {}

    void Start() {
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = part_.device;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        emulator_->SetLogLimit(16);
        dir_.Write("kiv.cfg", "Com = 0\nDevice = " + std::to_string(part_.number) +
                                  "\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n" +
                                  kivtest::VoltageLines(emulator_->Device()));
        const std::string source = std::string(KIV_TEST_DATA) + "/road/" + part_.source;
        const std::string command =
            "gpasm -q -o '" + dir_.File("program.hex") + "' '" + source + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "gpasm failed";
        bytes_ = scheme_ == Scheme::Random ? 8 : scheme_ == Scheme::Sequential ? 3 : 2;
        std::string ser = "SerializationScheme = " +
                          std::string(scheme_ == Scheme::Random ? "0" : scheme_ == Scheme::Sequential ? "2" : "3") +
                          "\nStartAddress = " + part_.address + "\nNumberOfWords = " + std::to_string(bytes_) +
                          "\nCurrentValue = 12A1FE\nIncrementValue = 101\n";
        if (scheme_ == Scheme::UserFile) {
            // Numbers in no order, none twice; comment lines among them.
            std::string numbers = "; reel 7\n";
            for (int i = 0; i < 2000; ++i) {
                char line[16];
                std::snprintf(line, sizeof line, "%04X\n", (0x1000 + i * 0x2F) & 0xFFFF);
                numbers += line;
                if (i % 50 == 49) numbers += "; next box\n";
            }
            dir_.Write("serials.num", numbers);
            ser += "UserFile = " + dir_.File("serials.num") + "\n";
        }
        dir_.Write("line.ser", ser);
    }

    // The number the part holds, most significant first; "" when it holds
    // none whole.
    std::string NumberInPart() const {
        const auto dump = emulator_->DumpImage();
        std::string text;
        for (int k = bytes_ - 1; k >= 0; --k) {
            const uint32_t at = part_.dumpAddress + 2 * static_cast<uint32_t>(k);
            const auto low = dump.find(at), high = dump.find(at + 1);
            if (low == dump.end() || high == dump.end() || high->second != part_.retlw) return "";
            char digits[4];
            std::snprintf(digits, sizeof digits, "%02X", low->second);
            text += digits;
        }
        return text;
    }

    // The number the files offer the next part (sequential, user file), and
    // the user file's marked lines.
    struct Files {
        std::string next;
        std::vector<bool> marked;
        std::vector<std::string> tokens;
    };
    Files ReadFiles() const {
        Files f;
        if (scheme_ == Scheme::UserFile) {
            for (const std::string& line : kivtest::Lines(dir_.Read("serials.num"))) {
                if (line.rfind("; ", 0) == 0 || line.empty()) continue;  // comments
                f.marked.push_back(line[0] == ';');
                f.tokens.push_back(line);
                if (f.next.empty() && line[0] != ';') f.next = line;
            }
            return f;
        }
        const std::string ser = dir_.Read("line.ser");
        const size_t at = ser.find("CurrentValue = ");
        if (at != std::string::npos) f.next = ser.substr(at + 15, ser.find_first_of(" \r\n", at + 15) - at - 15);
        return f;
    }

    std::string Following(const std::string& number) const {
        const unsigned long value = std::stoul(number, nullptr, 16) + 0x101;
        char text[24];
        std::snprintf(text, sizeof text, "%0*lX", 2 * bytes_, value & ((1ul << (8 * bytes_)) - 1));
        return text;
    }

    // The numbers the run's notices name as skipped.
    static std::vector<std::string> SkippedNotices(const std::string& err) {
        std::vector<std::string> numbers;
        const std::string head = "KIV: serial number ";
        for (const std::string& line : kivtest::Lines(err)) {
            if (line.rfind(head, 0) != 0) continue;
            const size_t end = line.find(" is skipped: ");
            if (end != std::string::npos) numbers.push_back(line.substr(head.size(), end - head.size()));
        }
        return numbers;
    }

    enum class Kind { Plain, Killed, Faulted };

    // The frames a moment is drawn from: half the time the run's first
    // quarter, where the part gets its number (the verify's reads fill the
    // rest), else all of them.
    size_t EarlyOrAnyFrames() { return random_() % 2 == 0 ? std::max<size_t>(1, framesPerRun_ / 4) : framesPerRun_; }

    ProcessResult RunOnePart(Kind kind) {
        emulator_->ClearFaults();
        emulator_->EraseTarget();
        if (kind == Kind::Faulted) {
            // Silent from a frame of the run on, for ever: the run fails
            // wherever that is, before or after the part was written.
            kivemu::FaultRule silence;
            silence.kind = kivemu::FaultKind::Silence;
            silence.trigger = kivemu::FaultTrigger::Frame;
            silence.at = 1 + random_() % static_cast<uint64_t>(EarlyOrAnyFrames());
            silence.count = -1;
            emulator_->AddFault(silence);
        }
        const size_t framesBefore = emulator_->FramesReceived();
        const auto started = std::chrono::steady_clock::now();
        auto running = kivtest::StartCommandLine(
            kivtest::SplitArgs("/A23 /Ckiv.cfg program.hex /Sline.ser /G1 /D2 /W0"), dir_.Path(),
            {{"KIV_COM1", emulator_->SlavePath()}});
        if (kind != Kind::Killed) {
            ProcessResult result = running->Finish();
            if (kind == Kind::Plain && result.exitStatus == 0) {
                // A plain run tells how long a run is and how many frames it sends.
                const auto took = std::chrono::steady_clock::now() - started;
                runTime_ = std::chrono::duration_cast<std::chrono::microseconds>(took);
                framesPerRun_ = std::max<size_t>(1, emulator_->FramesReceived() - framesBefore);
            }
            return result;
        }
        if (random_() % 2 == 0) {
            // A moment of the run's time, its start included.
            const auto until = started + std::chrono::microseconds(random_() % (runTime_.count() + 1));
            while (std::chrono::steady_clock::now() < until && !Exited(running->Pid()))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            // A frame of the run, and a moment after it.
            const size_t target = framesBefore + 1 + random_() % EarlyOrAnyFrames();
            const auto deadline = started + std::chrono::seconds(30);
            while (emulator_->FramesReceived() < target && !Exited(running->Pid()) &&
                   std::chrono::steady_clock::now() < deadline)
                emulator_->WaitForFrames(target, std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::microseconds(random_() % 1500));
        }
        return running->Kill();
    }

    // One part, checked. `kinds` picks killed and faulted runs.
    void ProgramOnePart(int index) {
        Kind kind = Kind::Plain;
        if (index > 0) {
            const uint32_t roll = random_() % 100;
            kind = roll < 25 ? Kind::Killed : roll < 33 ? Kind::Faulted : Kind::Plain;
        }
        const Files before = ReadFiles();
        const ProcessResult run = RunOnePart(kind);
        const Files after = ReadFiles();
        const std::string inPart = NumberInPart();
        const bool killed = run.exitStatus == -1;
        const std::vector<std::string> notices = SkippedNotices(run.err);
        const kivtest::ClosingMessage closing = kivtest::ClosingMessageOf(run.err);
        SCOPED_TRACE("part " + std::to_string(index) + (killed ? " (killed)" : "") +
                     (kind == Kind::Faulted ? " (programmer fell silent)" : "") + ", exit " +
                     std::to_string(run.exitStatus) + ", stderr:\n" + run.err);
        ++tally_.runs;
        tally_.killed += killed ? 1 : 0;
        tally_.faulted += kind == Kind::Faulted ? 1 : 0;
        tally_.programmed += run.exitStatus == 0 ? 1 : 0;
        if (!killed) {
            EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 2) << "a plain run or a silent programmer";
        }
        if (run.exitStatus == 0) {
            EXPECT_NE(inPart, "") << "a programmed part carries its number";
        }
        if (!inPart.empty()) {
            ++tally_.inParts;
            EXPECT_TRUE(partNumbers_.insert(inPart).second) << "number " << inPart << " is in two parts";
        }
        const bool givenBack =
            closing.second.find(" was given back: nothing was written to the part") != std::string::npos;
        if (!killed && run.exitStatus != 0) {
            // The closing message says which way the number went.
            EXPECT_TRUE(givenBack || notices.size() == 1) << closing.second;
            if (givenBack) {
                EXPECT_TRUE(notices.empty());
            }
            if (notices.size() == 1) {
                EXPECT_NE(closing.second.find("serial number " + notices[0] + " is skipped: the part may carry it"),
                          std::string::npos)
                    << closing.second;
                if (!inPart.empty()) {
                    EXPECT_EQ(notices[0], inPart);
                }
            }
        }
        if (scheme_ == Scheme::Random) {
            // A random number comes from no file: it is drawn by each run.
            if (givenBack) ++tally_.givenBack;
            if (!notices.empty()) ++tally_.skippedByNotice;
            return;
        }

        // The number the files offered this part, and whether they moved past it.
        const std::string number = before.next;
        ASSERT_NE(number, "");
        bool taken = false;
        if (scheme_ == Scheme::Sequential) {
            taken = after.next != before.next;
            if (taken) {
                EXPECT_EQ(after.next, Following(number)) << "the file moves on by one number at most";
            }
        } else {
            ASSERT_EQ(after.marked.size(), before.marked.size());
            std::vector<bool> expected = before.marked;
            for (size_t i = 0; i < expected.size(); ++i) {
                if (expected[i]) continue;
                expected[i] = true;  // the first unused line: the number offered
                break;
            }
            taken = after.marked != before.marked;
            if (taken) {
                EXPECT_EQ(after.marked, expected) << "the file marks one line, the one it offered";
            }
        }
        if (!inPart.empty()) {
            EXPECT_EQ(inPart, number) << "the part carries the number the file offered";
        }
        if (!taken) {
            EXPECT_EQ(inPart, "") << "a number the file still offers is in a part";
            EXPECT_TRUE(notices.empty());
            if (killed) ++tally_.untouched;
            else ++tally_.givenBack;
            if (!killed) {
                EXPECT_TRUE(givenBack) << closing.second;
            }
            return;
        }
        EXPECT_TRUE(handedOut_.insert(number).second) << "the file gave " << number << " twice";
        if (run.exitStatus == 0) return;
        if (killed) {
            if (inPart.empty()) ++tally_.skippedByKill;
            else ++tally_.killedWithNumber;
            return;
        }
        // A failed run that took its number: the part may carry it, and a
        // notice names it.
        EXPECT_EQ(notices, std::vector<std::string>{number});
        ++tally_.skippedByNotice;
    }

    void Run(int parts) {
        ASSERT_NO_FATAL_FAILURE(Start());
        for (int i = 0; i < parts; ++i) {
            ASSERT_NO_FATAL_FAILURE(ProgramOnePart(i));
            if (::testing::Test::HasFailure()) return;
        }
    }

    const Tally& Counts() const { return tally_; }

private:
    PartKind part_;
    Scheme scheme_;
    std::mt19937 random_;
    ScratchDir dir_;
    std::unique_ptr<kivemu::Emulator> emulator_;
    int bytes_ = 2;
    std::chrono::microseconds runTime_{300000};
    size_t framesPerRun_ = 100;
    Tally tally_;
    std::set<std::string> partNumbers_;
    std::set<std::string> handedOut_;
};

TEST(SerializedProductionLine, KilledAndFailedRunsNeverGiveANumberTwiceAndNameEveryNumberTheySkip) {
    const int parts = EnvNumber("KIV_SERIAL_KILL_PARTS", kDefaultParts);
    const uint32_t seed = static_cast<uint32_t>(EnvNumber("KIV_SERIAL_KILL_SEED", 45));
    const struct {
        const PartKind& part;
        Scheme scheme;
    } lines[] = {
        {kMidrange, Scheme::Sequential}, {kPic18, Scheme::Sequential}, {kMidrange, Scheme::Random},
        {kPic18, Scheme::Random},        {kMidrange, Scheme::UserFile}, {kPic18, Scheme::UserFile},
    };
    const int count = static_cast<int>(std::size(lines));
    std::cout << "Serialized production line: " << parts << " parts, seed " << seed << "\n"
              << "  part        scheme      runs killed silent programmed in-parts skipped(notice) "
                 "skipped(kill) killed-with-number given-back untouched\n";
    Tally total;
    for (int l = 0; l < count; ++l) {
        const int share = parts / count + (l < parts % count ? 1 : 0);
        SCOPED_TRACE(std::string(lines[l].part.device) + ", " + SchemeName(lines[l].scheme));
        SerializedLine line(lines[l].part, lines[l].scheme, seed + static_cast<uint32_t>(l));
        line.Run(share);
        const Tally& t = line.Counts();
        char row[256];
        std::snprintf(row, sizeof row, "  %-11s %-11s %4d %6d %6d %10d %8d %15d %13d %18d %10d %9d\n",
                      lines[l].part.device, SchemeName(lines[l].scheme), t.runs, t.killed, t.faulted, t.programmed,
                      t.inParts, t.skippedByNotice, t.skippedByKill, t.killedWithNumber, t.givenBack, t.untouched);
        std::cout << row;
        total.runs += t.runs;
        total.killed += t.killed;
        total.faulted += t.faulted;
        total.programmed += t.programmed;
        total.inParts += t.inParts;
        total.skippedByNotice += t.skippedByNotice;
        total.skippedByKill += t.skippedByKill;
        total.killedWithNumber += t.killedWithNumber;
        total.givenBack += t.givenBack;
        total.untouched += t.untouched;
        if (HasFailure()) break;
    }
    char row[256];
    std::snprintf(row, sizeof row, "  %-23s %4d %6d %6d %10d %8d %15d %13d %18d %10d %9d\n", "all", total.runs,
                  total.killed, total.faulted, total.programmed, total.inParts, total.skippedByNotice,
                  total.skippedByKill, total.killedWithNumber, total.givenBack, total.untouched);
    std::cout << row << std::flush;
    EXPECT_EQ(total.runs, parts);
}

}  // namespace
