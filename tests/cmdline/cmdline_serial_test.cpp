// KivWinComLine with a serialization file (/S): each run programs the next
// serial number and leaves the one after it in the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "emulator.h"
#include "emulator_fixture.h"
#include "fault_injector.h"
#include "frame_log.h"

namespace {

using kivtest::CommandLineOnEmulator;

// The midrange part's RETLW word at the word address, or -1.
int RetlwAt(const std::map<uint32_t, uint8_t>& dump, uint32_t word) {
    const auto low = dump.find(2 * word);
    const auto high = dump.find(2 * word + 1);
    if (low == dump.end() || high == dump.end() || high->second != 0x34) return -1;
    return low->second;
}

TEST_F(CommandLineOnEmulator, TwoRunsWithASerFileProgramConsecutiveNumbers) {
    dir_.Write("line.ser",
               "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 2\nCurrentValue = 00FF\n"
               "IncrementValue = 1\n");
    const char* expected[] = {"0100", "0101"};
    for (int part = 0; part < 2; ++part) {
        emulator_->EraseTarget();
        ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex /Sline.ser")) << "part " << part;
        const auto dump = emulator_->DumpImage();
        EXPECT_EQ(RetlwAt(dump, 0x700), part == 0 ? 0xFF : 0x00) << "part " << part;
        EXPECT_EQ(RetlwAt(dump, 0x701), 0x00 + part) << "part " << part;
        EXPECT_NE(dir_.Read("line.ser").find(std::string("CurrentValue = ") + expected[part] + " (Hex)"),
                  std::string::npos)
            << dir_.Read("line.ser");
    }
}

// The S/N of the part as "HHLL" from its two RETLW words at 0x700, or "" when
// it holds none.
std::string SerialOf(const std::map<uint32_t, uint8_t>& dump) {
    const int low = RetlwAt(dump, 0x700), high = RetlwAt(dump, 0x701);
    if (low < 0 || high < 0) return "";
    char text[24];
    std::snprintf(text, sizeof text, "%02X%02X", high, low);
    return text;
}

std::string SerFileFor(const std::string& numPath) {
    return "SerializationScheme = 3\nStartAddress = 0700\nNumberOfWords = 2\nCurrentValue = 0\n"
           "IncrementValue = 1\nUserFile = " + numPath + "\n";
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A user file whose lines cannot be marked used: no run reports success, and
// no number reaches two parts. A full disk (no file may grow past 1 KB, as
// the program's own limit, which root has too) and, for a user the folder's
// mode holds back, a read-only folder.
TEST_F(CommandLineOnEmulator, AUserFileThatCannotBeMarkedGivesNoSuccessAndNoNumberTwice) {
    std::string padding;
    for (int i = 0; i < 40; ++i) padding += "; batch 7 of the 2026 production, reel " + std::to_string(i) + "\n";
    const std::string numbers = padding + "1111\n2222\n";
    ASSERT_GT(numbers.size(), 1024u);
    std::filesystem::create_directory(dir_.File("nums"));
    const std::string num = dir_.File("nums/serials.num");
    dir_.Write("line.ser", SerFileFor(num));
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "a full disk" : "a read-only folder");
        if (!fullDisk && geteuid() == 0) continue;  // root writes into any folder
        dir_.Write("nums/serials.num", numbers);
        rlimit fileSize{};
        getrlimit(RLIMIT_FSIZE, &fileSize);
        const rlimit full{1024, fileSize.rlim_max};
        void (*previousHandler)(int) = SIG_DFL;
        if (fullDisk) {
            // Inherited by the program: its writes past 1 KB fail (EFBIG).
            previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
        } else {
            ASSERT_EQ(chmod(dir_.File("nums").c_str(), 0555), 0);
        }
        std::vector<std::string> given;
        std::vector<kivtest::ProcessResult> runs;
        for (int part = 0; part < 2; ++part) {
            emulator_->EraseTarget();
            runs.push_back(Run("/A23 /Ckiv.cfg sample.hex /Sline.ser /D2 /W0"));
            given.push_back(SerialOf(emulator_->DumpImage()));
        }
        if (fullDisk) {
            setrlimit(RLIMIT_FSIZE, &fileSize);
            std::signal(SIGXFSZ, previousHandler);
        } else {
            chmod(dir_.File("nums").c_str(), 0755);
        }
        for (int part = 0; part < 2; ++part) {
            EXPECT_EQ(runs[part].exitStatus, 6) << "part " << part << ": " << runs[part].err;
            EXPECT_NE(runs[part].err.find(num), std::string::npos) << runs[part].err;
            EXPECT_EQ(given[part], "") << "part " << part << " holds a number the file still offers";
        }
        EXPECT_EQ(dir_.Read("nums/serials.num"), numbers);
    }
}

// The file's last number: the run succeeds, the part holds it and a notice
// says the file is used up; the run after it gives the part nothing and
// fails with the file's reason.
TEST_F(CommandLineOnEmulator, TheLastUserNumberSucceedsWithANoticeThatTheFileIsUsedUp) {
    const std::string num = dir_.File("serials.num");
    dir_.Write("serials.num", "; the last one\n00C7\n");
    dir_.Write("line.ser", SerFileFor(num));
    emulator_->EraseTarget();
    const auto last = Run("/A23 /Ckiv.cfg sample.hex /Sline.ser /G1 /D2 /W0");
    EXPECT_EQ(last.exitStatus, 0) << last.err;
    EXPECT_EQ(dir_.Read("auto01.res"), "0\n");
    EXPECT_EQ(SerialOf(emulator_->DumpImage()), "00C7");
    EXPECT_EQ(dir_.Read("serials.num"), "; the last one\n;0C7\n");
    EXPECT_NE(last.err.find("File \"" + num + "\" is used up"), std::string::npos) << last.err;

    emulator_->EraseTarget();
    const auto after = Run("/A23 /Ckiv.cfg sample.hex /Sline.ser /G1 /D2 /W0");
    EXPECT_EQ(after.exitStatus, 6) << after.err;
    EXPECT_NE(after.err.find("File \"" + num + "\" is empty"), std::string::npos) << after.err;
    EXPECT_EQ(SerialOf(emulator_->DumpImage()), "");
    const auto words = kivtest::WordsOf(emulator_->DumpImage());
    EXPECT_TRUE(words.count(0) == 0 || words.at(0) == kivtest::kBlankWord) << "the part was not touched";
}

// A run rewrites the ".ser" and ".num" files whole; each keeps its own mode,
// a read-only one too.
TEST_F(CommandLineOnEmulator, RewrittenSerialFilesKeepTheirModes) {
    const std::string num = dir_.File("serials.num");
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
        SCOPED_TRACE(mode);
        dir_.Write("serials.num", "ABCD\n1234\n");
        dir_.Write("line.ser", SerFileFor(num));
        ASSERT_EQ(chmod(num.c_str(), mode), 0);
        ASSERT_EQ(chmod(dir_.File("line.ser").c_str(), mode), 0);
        emulator_->EraseTarget();
        ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex /Sline.ser"));
        EXPECT_EQ(SerialOf(emulator_->DumpImage()), "ABCD");
        EXPECT_EQ(dir_.Read("serials.num"), ";BCD\n1234\n");
        EXPECT_NE(dir_.Read("line.ser").find("CurrentValue = 1234 (Hex)"), std::string::npos);
        EXPECT_EQ(ModeOf(num), mode);
        EXPECT_EQ(ModeOf(dir_.File("line.ser")), mode);
        chmod(num.c_str(), 0644);
        chmod(dir_.File("line.ser").c_str(), 0644);
    }
}

// The number the files offer the next part: the ".ser" file's CurrentValue,
// or the user file's first line without ';'.
std::string NextOffered(const kivtest::ScratchDir& dir, bool userFile) {
    if (userFile) {
        const std::string text = dir.Read("serials.num");
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            if (line.find(';') == std::string::npos) return line;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return "";
    }
    const std::string ser = dir.Read("line.ser");
    const size_t at = ser.find("CurrentValue = ");
    return at == std::string::npos ? "" : ser.substr(at + 15, ser.find_first_of(" \r\n", at + 15) - at - 15);
}

class SerialFailures : public CommandLineOnEmulator {
protected:
    // The frame (1 = the first of a run) that first writes or erases the
    // part when the sample is programmed.
    size_t FirstWriteFrame() {
        emulator_->EraseTarget();
        emulator_->ClearLog();
        if (!Succeeds("/A23 /Ckiv.cfg sample.hex")) return 0;
        size_t frame = 0;
        for (const kivemu::FrameLogEntry& e : emulator_->Log()) {
            if (e.direction != kivemu::Direction::ToProgrammer) continue;
            ++frame;
            if (e.command == 2 || e.command == 32 || e.command == 37 || e.command == 41) return frame;
        }
        return 0;
    }

    // The programmer falls silent from the run's n-th frame on.
    void SilentFrom(size_t frame) {
        emulator_->ClearFaults();
        kivemu::FaultRule silence;
        silence.kind = kivemu::FaultKind::Silence;
        silence.trigger = kivemu::FaultTrigger::Frame;
        silence.at = frame;
        silence.count = -1;
        emulator_->AddFault(silence);
    }
};

// A run that fails once the part was written skips its number: a notice
// names it, the closing message says that the part may carry it, and the
// next part gets the next number. A run that fails before anything was
// written gives its number back, and says so. Both schemes a file gives
// numbers by.
TEST_F(SerialFailures, AFailureAfterWritingSkipsTheNumberAndOneBeforeGivesItBack) {
    const size_t firstWrite = FirstWriteFrame();
    ASSERT_GT(firstWrite, 2u) << "the run sets the part up before it writes";
    for (const bool userFile : {false, true}) {
        SCOPED_TRACE(userFile ? "user file" : "sequential");
        if (userFile) {
            dir_.Write("serials.num", "2000\n2001\n2002\n");
            dir_.Write("line.ser", SerFileFor(dir_.File("serials.num")));
        } else {
            dir_.Write("line.ser", "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 2\n"
                                   "CurrentValue = 1FFF\nIncrementValue = 1\n");
        }
        const std::string first = userFile ? "2000" : "1FFF";
        const std::string second = userFile ? "2001" : "2000";

        emulator_->EraseTarget();
        SilentFrom(firstWrite + 2);
        auto run = Run("/A23 /Ckiv.cfg sample.hex /Sline.ser /G1 /D2 /W0");
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_NE(run.err.find("KIV: serial number " + first + " is skipped: the part may carry it\n"),
                  std::string::npos)
            << run.err;
        auto message = kivtest::ClosingMessageOf(run.err);
        EXPECT_NE(message.second.find("the part may be partly written; serial number " + first +
                                      " is skipped: the part may carry it"),
                  std::string::npos)
            << message.second;
        EXPECT_EQ(NextOffered(dir_, userFile), second) << "the file went on past the number";

        // Silent at the frame before the first write: nothing reached the part.
        emulator_->EraseTarget();
        SilentFrom(firstWrite - 1);
        run = Run("/A23 /Ckiv.cfg sample.hex /Sline.ser /G1 /D2 /W0");
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_EQ(run.err.find("is skipped"), std::string::npos) << run.err;
        message = kivtest::ClosingMessageOf(run.err);
        EXPECT_NE(message.second.find("nothing was written to the part; serial number " + second +
                                      " was given back: nothing was written to the part"),
                  std::string::npos)
            << message.second;
        EXPECT_EQ(SerialOf(emulator_->DumpImage()), "");
        EXPECT_EQ(NextOffered(dir_, userFile), second) << "the file offers the number again";

        emulator_->ClearFaults();
        emulator_->EraseTarget();
        ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex /Sline.ser"));
        EXPECT_EQ(SerialOf(emulator_->DumpImage()), second);
        EXPECT_NE(NextOffered(dir_, userFile), second);
    }
}

// A ".ser" value the settings cannot hold, or an increment that would give
// every part the same number, is refused with the file, the line and the key
// before the part is touched, and the file stays as the user wrote it.
TEST_F(CommandLineOnEmulator, AnIncrementOfZeroOrOfMoreThanSixteenBitsIsRefusedWithItsLine) {
    const struct {
        const char* increment;
        const char* reason;
    } cases[] = {
        {"10000", "more than FFFF, the largest increment (16 bits)"},
        {"10002", "more than FFFF, the largest increment (16 bits)"},
        {"0", "every part would get the same number (the step is 1...FFFF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.increment);
        const std::string ser = std::string("SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 2\n"
                                            "CurrentValue = 0100\nIncrementValue = ") +
                                c.increment + "\n";
        dir_.Write("line.ser", ser);
        emulator_->EraseTarget();
        const auto fresh = emulator_->DumpImage();
        const auto run = Run("/A23 /Ckiv.cfg sample.hex /Sline.ser /G1 /D2 /W0");
        EXPECT_EQ(run.exitStatus, 6) << run.err;
        const auto message = kivtest::ClosingMessageOf(run.err);
        EXPECT_EQ(message.first, "Errorcode=6: Serialization file error");
        EXPECT_EQ(message.second, "Invalid Serialization File: line.ser, line 5: IncrementValue " +
                                      std::string(c.increment) + ": " + c.reason);
        EXPECT_EQ(dir_.Read("line.ser"), ser);
        EXPECT_TRUE(emulator_->DumpImage() == fresh) << "the part was not touched";
    }
}

// The last sequential number that fits is programmed; the file then holds
// the one past it, and the run after it is refused before the part with
// the file and the value, the file as it was.
TEST_F(CommandLineOnEmulator, TheLastSequentialNumberIsProgrammedAndTheRunAfterItRefused) {
    dir_.Write("line.ser",
               "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 2\nCurrentValue = FFFE\n"
               "IncrementValue = 1\n");
    for (const char* number : {"FFFE", "FFFF"}) {
        emulator_->EraseTarget();
        ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex /Sline.ser")) << number;
        EXPECT_EQ(SerialOf(emulator_->DumpImage()), number);
    }
    const std::string left = dir_.Read("line.ser");
    EXPECT_NE(left.find("CurrentValue = 10000 (Hex)"), std::string::npos) << left;
    emulator_->EraseTarget();
    const auto fresh = emulator_->DumpImage();
    const auto run = Run("/A23 /Ckiv.cfg sample.hex /Sline.ser /G1 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 6) << run.err;
    const auto message = kivtest::ClosingMessageOf(run.err);
    EXPECT_EQ(message.first, "Errorcode=6: Serialization file error");
    EXPECT_EQ(message.second,
              "Invalid Serialization File: line.ser, line 6: CurrentValue 10000: more than the 4 digits of a serial "
              "number of NumberOfWords 2, past FFFF, the largest: the numbers are used up");
    EXPECT_EQ(dir_.Read("line.ser"), left);
    EXPECT_TRUE(emulator_->DumpImage() == fresh) << "the part was not touched";
}

}  // namespace
