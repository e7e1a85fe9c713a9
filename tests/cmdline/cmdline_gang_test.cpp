// KivWinComLine driving a gang programmer of two boxes on a pseudo-terminal:
// a standalone run of every present channel, one result per channel in
// "auto01.res" (/G2), and one channel's result read back with /N into
// "ch_i.res".
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "emulator.h"
#include "emulator_fixture.h"

namespace {

using kivtest::SplitArgs;

using kivtest::kGangConfig;

class GangCommandLine : public ::testing::Test {
protected:
    void Start(uint64_t failVerify = 0) {
        emulator_ = std::make_unique<kivemu::Emulator>(kivtest::GangOptions(failVerify));
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        dir_.Write("gang.cfg", kGangConfig);
        dir_.Write("sample.hex", kivtest::SampleHex());
    }
    kivtest::ProcessResult Run(const std::string& line) {
        return kivtest::RunCommandLine(SplitArgs(line), dir_.Path(), {{"KIV_COM1", emulator_->SlavePath()}});
    }

    // The run with its output on a 132-column terminal: every byte it wrote there.
    std::string RunOnTerminal(const std::string& line, int* exitStatus) {
        std::vector<std::string> envText =
            kivtest::CommandLineEnvironment({{"KIV_COM1", emulator_->SlavePath()}});
        std::vector<std::string> argText = kivtest::CommandLineArguments(SplitArgs(line));
        std::vector<char*> argv, envp;
        for (std::string& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 132;
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0) return "";
        if (pid == 0) {
            if (chdir(dir_.Path().c_str()) != 0) _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        std::string screen;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                screen.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO once the program has closed its side
        }
        close(master);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return screen;
    }

    kivtest::ScratchDir dir_;
    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(GangCommandLine, EveryPresentChannelGetsItsResultLineInChannelOrder) {
    Start();
    const auto run = Run("/I /Cgang.cfg sample.hex /G2 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(dir_.Read("auto01.res"),
              "0\nChannel1=0\nChannel2=0\nChannel3=0\nChannel4=0\nChannel5=0\nChannel7=0\nChannel8=0\n");
    // Each present channel was started once and polled through its busy period.
    for (int channel : {0, 1, 2, 3, 4, 6, 7}) {
        const kivemu::StandaloneChannel ch = emulator_->Channel(channel).standalone;
        EXPECT_EQ(ch.starts, 1u) << channel;
        EXPECT_GE(ch.resultReads, 3u) << channel;
    }
    EXPECT_EQ(emulator_->Channel(5).standalone.starts, 0u);
}

TEST_F(GangCommandLine, ChannelFailingVerifyGives7AndItsOwnLine) {
    Start(uint64_t{1} << 4);
    const auto run = Run("/I /Cgang.cfg sample.hex /G2 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    EXPECT_EQ(dir_.Read("auto01.res"),
              "7\nChannel1=0\nChannel2=0\nChannel3=0\nChannel4=0\nChannel5=7\nChannel7=0\nChannel8=0\n");

    const struct {
        const char* line;
        int exitStatus;
        const char* channelFile;
    } queries[] = {
        {"/N5 /G", 7, "7"},
        {"/N2 /G", 0, "0"},
        {"/N6 /G", -1, nullptr},  // the absent channel has no line
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.line);
        const auto query = Run(q.line);
        EXPECT_EQ(static_cast<int8_t>(query.exitStatus), q.exitStatus) << query.err;
        if (q.channelFile != nullptr) {
            EXPECT_EQ(dir_.Read("ch_i.res").rfind(q.channelFile, 0), 0u) << dir_.Read("ch_i.res");
        }
    }
}

// A serialized gang run: each present channel gets its own number, in
// channel order, and the ".ser" file was moved past the last of them before
// the first channel was started; a second run goes on from there.
TEST_F(GangCommandLine, EachChannelGetsItsOwnNumberAndTheFileHoldsTheOneAfterTheLast) {
    Start();
    dir_.Write("gang.ser", "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 2\n"
                           "CurrentValue = 12FE\nIncrementValue = 101\n");
    const int present[] = {0, 1, 2, 3, 4, 6, 7};
    unsigned expected = 0x12FE;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto result = Run("/I /Cgang.cfg sample.hex /Sgang.ser /G2 /D2 /W0");
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        for (int channel : present) {
            const kivemu::StandaloneChannel ch = emulator_->Channel(channel).standalone;
            EXPECT_TRUE(ch.serialEnabled) << channel;
            EXPECT_EQ(ch.serialValue[0] | ch.serialValue[1] << 8, expected & 0xFFFF) << "channel " << channel + 1;
            expected += 0x101;
        }
        char next[48];
        std::snprintf(next, sizeof next, "CurrentValue = %04X (Hex)", expected & 0xFFFF);
        EXPECT_NE(dir_.Read("gang.ser").find(next), std::string::npos) << dir_.Read("gang.ser");
    }
}

// A channel that fails: its number is skipped with a notice naming it and
// it alone (the other parts passed with theirs); the file goes on past all.
TEST_F(GangCommandLine, AFailingChannelsNumberIsSkippedAndNamed) {
    Start(uint64_t{1} << 4);
    dir_.Write("gang.ser", "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 2\n"
                           "CurrentValue = 12FE\nIncrementValue = 101\n");
    const auto run = Run("/I /Cgang.cfg sample.hex /Sgang.ser /G2 /D2 /W0");
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    // Channel 5 is the fifth present one: 12FE + 4 x 101; seven channels end at 1A05.
    EXPECT_NE(run.err.find("KIV: serial number 1702 is skipped: the part may carry it\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("KIV: serial number 12FE"), std::string::npos) << run.err;
    EXPECT_NE(kivtest::ClosingMessageOf(run.err).second.find("serial number 1702 is skipped: the part may carry it"),
              std::string::npos)
        << run.err;
    EXPECT_NE(dir_.Read("gang.ser").find("CurrentValue = 1A05 (Hex)"), std::string::npos) << dir_.Read("gang.ser");
}

TEST_F(GangCommandLine, TerminalLineFollowsTheChannelsAndEndsWithTheVerdict) {
    Start(uint64_t{1} << 4);
    int exitStatus = -1;
    const std::string screen = RunOnTerminal("/I /Cgang.cfg sample.hex /D2", &exitStatus);
    EXPECT_EQ(exitStatus, 7) << screen;
    // The line names each channel polled, in the gang's numbering.
    for (const char* name : {"channel 1 (box 1.1)", "channel 5 (box 2.1)", "channel 8 (box 2.4)"})
        EXPECT_NE(screen.find(std::string("Standalone operation in progress ") + name), std::string::npos) << name;
    EXPECT_EQ(screen.find("channel 6 (box 2.2)"), std::string::npos);
    // The verdict comes after the last poll and stays on its own line.
    const size_t verdict = screen.find("Standalone operation done: FAIL");
    ASSERT_NE(verdict, std::string::npos) << screen;
    EXPECT_GT(verdict, screen.rfind("Standalone operation in progress"));
    EXPECT_NE(screen.find('\n', verdict), std::string::npos);
    EXPECT_EQ(screen.substr(screen.size() - 2), "\r\n");
}

}  // namespace
