// KivWinComLine as a real process against the emulated programmer on a
// pseudo-terminal: program, verify, read to a file and blank check a sample,
// each time with "auto01.res".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "cmdline_process.h"
#include "emulator.h"
#include "emulator_fixture.h"
#include "target_memory.h"

using kivtest::RunCommandLine;
using kivtest::ScratchDir;
using kivtest::SplitArgs;

namespace {

using kivtest::CommandLineOnEmulator;
using kivtest::HexRecord;
using kivtest::SampleHex;
using kivtest::SampleWords;
using kivtest::WordsOf;
using kivtest::kBlankWord;

TEST_F(CommandLineOnEmulator, MissingHexFileGivesErrorcode5OnTheOutput) {
    const auto run = Run("/A23 /Ckiv.cfg missing.hex /D2 /G1");
    EXPECT_EQ(run.exitStatus, 5);
    EXPECT_NE(run.err.find("Errorcode=5: HEX file loading error"), std::string::npos) << run.err;
    EXPECT_EQ(dir_.Read("auto01.res"), "5\n");
}

TEST_F(CommandLineOnEmulator, AbsoluteHexPathIsAFileNotAnOption) {
    // A blank check loads the file but does not need it: a file that loads
    // gives the fresh part's 0, a missing one 5, never a misread option.
    struct {
        std::string path;
        int exitStatus;
    } cases[] = {{dir_.File("sample.hex"), 0}, {dir_.File("missing.hex"), 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto run = Run("/L23 /Ckiv.cfg " + c.path + " /D2 /W0");
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    }
}

TEST_F(CommandLineOnEmulator, ReadOfAFreshPartWritesABlankImageToTheNamedFile) {
    ASSERT_TRUE(Succeeds("/R23 /Ckiv.cfg /Ffresh.hex"));
    if (std::string(KIV_CMDLINE_LIBRARY_NAME) != "KivDll") {
        GTEST_SKIP() << "linked with " << KIV_CMDLINE_LIBRARY_NAME << ", whose read writes no file";
    }
    ASSERT_TRUE(dir_.Exists("fresh.hex"));
    std::map<uint32_t, uint8_t> image;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(dir_.Read("fresh.hex"), &image, &error)) << error;
    const auto words = WordsOf(image);
    for (uint32_t word = 0; word < 0x2000; ++word) {
        const auto it = words.find(word);
        ASSERT_NE(it, words.end()) << "program word 0x" << std::hex << word << " missing";
        ASSERT_EQ(it->second, kBlankWord) << "program word 0x" << std::hex << word;
    }
}

// Without voltage lines the settings' 3.0 V supply and Vpp stay: a
// PIC16F877A does not enter programming mode at them, so programming fails
// with a result code that the exit code and the results file carry, and the
// part is left as it was.
TEST_F(CommandLineOnEmulator, APartAtTheDefaultVoltagesIsNotProgrammed) {
    dir_.Write("kiv.cfg", kivtest::kConfig);
    const auto before = emulator_->DumpImage();
    const auto run = Run("/A23 /Ckiv.cfg sample.hex /G1 /D2 /W0");
    EXPECT_NE(run.exitStatus, 0) << run.out << run.err;
    ASSERT_TRUE(dir_.Exists("auto01.res"));
    EXPECT_EQ(dir_.Read("auto01.res"), std::to_string(run.exitStatus) + "\n");
    EXPECT_TRUE(emulator_->DumpImage() == before) << "the part was written";
}

TEST_F(CommandLineOnEmulator, ProgramsVerifiesReadsBackAndBlankChecksTheSample) {
    ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg " + dir_.File("sample.hex")));   // an absolute HEX path
    ASSERT_TRUE(Succeeds("/V23 /Ckiv.cfg sample.hex"));
    ASSERT_TRUE(Succeeds("/R23 /Ckiv.cfg /Fout.hex"));
    if (std::string(KIV_CMDLINE_LIBRARY_NAME) != "KivDll") {
        GTEST_SKIP() << "linked with " << KIV_CMDLINE_LIBRARY_NAME << ", whose read writes no file";
    }
    ASSERT_TRUE(dir_.Exists("out.hex")) << "the read left no out.hex";
    std::map<uint32_t, uint8_t> readImage;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(dir_.Read("out.hex"), &readImage, &error)) << error;
    const auto readWords = WordsOf(readImage);
    const auto sample = SampleWords();
    for (const auto& [word, value] : sample) {
        const auto it = readWords.find(word);
        ASSERT_NE(it, readWords.end()) << "word 0x" << std::hex << word << " missing from out.hex";
        EXPECT_EQ(it->second, value) << "word 0x" << std::hex << word;
    }
    for (const auto& [word, value] : readWords) {
        if (sample.count(word) == 0 && word < 0x2100) {
            EXPECT_EQ(value, kBlankWord) << "word 0x" << std::hex << word << " not in the sample";
        }
    }

    // Programming an empty image erases the part first; then it is blank.
    dir_.Write("empty.hex", ":00000001FF\n");
    ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg empty.hex"));
    EXPECT_TRUE(Succeeds("/L23 /Ckiv.cfg"));
}

TEST_F(CommandLineOnEmulator, ReadWithoutMemoryMaskSelectsNothing) {
    const auto run = Run("/R /Ckiv.cfg /Fout.hex /G1 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 8) << run.err;   // "No space selected"
    EXPECT_EQ(dir_.Read("auto01.res"), "8\n");
    EXPECT_FALSE(dir_.Exists("out.hex"));
}

TEST_F(CommandLineOnEmulator, RangeStartAloneIsNotUsedWhileBothEndsAre) {
    // A range from 0x100 down to 0x50 is refused (41), but only when both ends count.
    const auto both = Run("/R23 /Ckiv.cfg /Fout.hex /B100 /E50 /D2 /W0");
    EXPECT_EQ(both.exitStatus, 41) << both.err;
    const auto startOnly = Run("/R23 /Ckiv.cfg /Fout.hex /B100 /D2 /W0");
    EXPECT_NE(startOnly.exitStatus, 41) << startOnly.err;
}

TEST_F(CommandLineOnEmulator, HexFileForAnotherPartIsRefusedWith5AndSaysWhy) {
    // A PIC18 application above its boot loader: nothing of it lies in a
    // PIC16F877A, so programming it would leave the part as it was, verified.
    std::ifstream fixture(std::string(KIV_TEST_DATA) + "/hex/pic18f4550_above_bootloader.hex");
    std::ostringstream text;
    text << fixture.rdbuf();
    ASSERT_FALSE(text.str().empty());
    dir_.Write("pic18.hex", text.str());
    dir_.Write("auto01.res", "0\n");

    for (const char* action : {"/A23", "/V23"}) {
        SCOPED_TRACE(action);
        const auto run = Run(std::string(action) + " /Ckiv.cfg pic18.hex /G1 /D2 /W0");
        EXPECT_EQ(run.exitStatus, 5) << run.err;
        EXPECT_NE(run.err.find("no data for the selected device (PIC16F877A): \"pic18.hex\", line 2"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("Errorcode=5: HEX file loading error"), std::string::npos) << run.err;
        EXPECT_EQ(dir_.Read("auto01.res"), "5\n");
    }
    EXPECT_TRUE(Succeeds("/L23 /Ckiv.cfg")) << "the part was touched";
}

TEST_F(CommandLineOnEmulator, UnusedAndTruncatedRecordsAreWarnedOfOnStderr) {
    // The sample, one record beyond the part and one that runs past its
    // ID locations into no memory of the part; the end record last.
    std::string text = SampleHex();
    text.erase(text.rfind(":00000001FF"));
    const size_t unusedLine = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    text += HexRecord(0, 0x6000, {0x12, 0x34});
    text += HexRecord(0, 0x4006, {0x01, 0x00, 0x02, 0x00});
    text += ":00000001FF\n";
    dir_.Write("extra.hex", text);

    const auto run = Run("/A23 /Ckiv.cfg extra.hex /G1 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(dir_.Read("auto01.res"), "0\n");
    EXPECT_NE(run.err.find("warning: HEX file \"extra.hex\": Total unused data records: 1, 1st unused line: " +
                           std::to_string(unusedLine)),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("warning: HEX file \"extra.hex\": Total truncated data records: 1, 1st truncated line: " +
                           std::to_string(unusedLine + 1)),
              std::string::npos)
        << run.err;
}

mode_t KindOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The read-back image must be the fresh part's: blank program memory.
::testing::AssertionResult IsBlankImage(const std::string& text) {
    std::map<uint32_t, uint8_t> image;
    std::string error;
    if (!kivemu::ParseIntelHex(text, &image, &error)) return ::testing::AssertionFailure() << error;
    const auto words = WordsOf(image);
    for (uint32_t word = 0; word < 0x2000; ++word) {
        const auto it = words.find(word);
        if (it == words.end() || it->second != kBlankWord)
            return ::testing::AssertionFailure() << "program word 0x" << std::hex << word;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(CommandLineOnEmulator, ReadToAPathThatIsNoRegularFileNeverReplacesIt) {
    if (std::string(KIV_CMDLINE_LIBRARY_NAME) != "KivDll") {
        GTEST_SKIP() << "linked with " << KIV_CMDLINE_LIBRARY_NAME << ", whose read writes no file";
    }
    struct Case {
        const char* name;
        const char* option;                                   // the /F text
        std::function<bool(const ScratchDir&)> make;          // false: cannot be made here
        int exitStatus;
        std::function<std::string(const ScratchDir&)> read;   // what the read put where
        mode_t kind;                                          // of the /F path afterwards
    };
    const Case cases[] = {
        {"a link into another folder", "link.hex",
         [](const ScratchDir& d) {
             std::filesystem::create_directory(d.File("store"));
             d.Write("store/read.hex", "old\n");
             return symlink("store/read.hex", d.File("link.hex").c_str()) == 0;
         },
         0, [](const ScratchDir& d) { return d.Read("store/read.hex"); }, S_IFLNK},
        {"a named pipe", "out.fifo", [](const ScratchDir& d) { return mkfifo(d.File("out.fifo").c_str(), 0600) == 0; },
         0, nullptr, S_IFIFO},
        {"a device node", "null",
         [](const ScratchDir& d) { return mknod(d.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, 9,
         nullptr, S_IFCHR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_.File(c.option));
        if (!c.make(dir_)) {
            std::printf("[ note ] %s cannot be made in a test folder here; row skipped\n", c.name);
            continue;
        }
        std::unique_ptr<kivtest::FifoReader> reader;
        if (c.kind == S_IFIFO) reader = std::make_unique<kivtest::FifoReader>(dir_.File(c.option));
        const auto run = Run(std::string("/R23 /Ckiv.cfg /F") + c.option + " /G1 /D2 /W0");
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        EXPECT_EQ(dir_.Read("auto01.res"), std::to_string(c.exitStatus) + "\n");
        EXPECT_EQ(KindOf(dir_.File(c.option)), c.kind);
        if (reader) {
            EXPECT_TRUE(IsBlankImage(reader->Finish()));
        }
        if (c.read) {
            EXPECT_TRUE(IsBlankImage(c.read(dir_)));
        }
        if (c.exitStatus == 9) {
            EXPECT_NE(run.err.find(std::string("Can't write a device or other special file: \"") + c.option + "\""),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("Errorcode=9: File save error"), std::string::npos) << run.err;
        }
    }
}

TEST_F(CommandLineOnEmulator, ReadIntoANamedPipeWithoutReaderEndsWith9AndLeavesThePortFree) {
    ASSERT_EQ(mkfifo(dir_.File("out.fifo").c_str(), 0600), 0);
    const auto run = Run("/R23 /Ckiv.cfg /Fout.fifo /G1 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 9) << run.err;
    EXPECT_NE(run.err.find("Errorcode=9: File save error\nNo process reads the named pipe: \"out.fifo\" (" +
                           std::string(std::strerror(ENXIO)) + ")"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dir_.Read("auto01.res"), "9\n");
    EXPECT_EQ(KindOf(dir_.File("out.fifo")), S_IFIFO);
    // Nothing holds the port: the next run has it.
    EXPECT_TRUE(Succeeds("/L23 /Ckiv.cfg"));
}

TEST_F(CommandLineOnEmulator, KilledRunLeavesNoResultsFileRatherThanTheOldOne) {
    if (std::string(KIV_CMDLINE_LIBRARY_NAME) != "KivDll") {
        GTEST_SKIP() << "linked with " << KIV_CMDLINE_LIBRARY_NAME << ", whose read writes no file";
    }
    // The run reads the part into a pipe that holds only a page and that
    // nobody empties: it is sure to be still writing when it is killed.
    dir_.Write("auto01.res", "0\n");
    ASSERT_EQ(mkfifo(dir_.File("out.fifo").c_str(), 0600), 0);
    const int pipe = open(dir_.File("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    ASSERT_GT(fcntl(pipe, F_SETPIPE_SZ, 4096), 0);
    auto running = kivtest::StartCommandLine(SplitArgs("/R23 /Ckiv.cfg /Fout.fifo /G1 /W0"), dir_.Path(),
                                             {{"KIV_COM1", emulator_->SlavePath()}});
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, running->Pid(), 0));
    if (exited < 0) {
        close(pipe);
        GTEST_SKIP() << "no process descriptors here";
    }
    pollfd watch[2] = {{pipe, POLLIN, 0}, {exited, POLLIN, 0}};
    while (poll(watch, 2, -1) < 0 && errno == EINTR) {
    }
    const bool writing = (watch[0].revents & POLLIN) != 0 && (watch[1].revents & POLLIN) == 0;
    const auto run = running->Kill();
    close(exited);
    close(pipe);
    ASSERT_TRUE(writing) << "the run ended before it wrote: " << run.err;
    EXPECT_FALSE(dir_.Exists("auto01.res")) << dir_.Read("auto01.res");
    EXPECT_EQ(KindOf(dir_.File("out.fifo")), S_IFIFO);
}

}  // namespace
