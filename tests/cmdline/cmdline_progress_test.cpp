// The progress of a run as its users meet it: KivWinComLine on a terminal
// (a pseudo-terminal here) and a host's progress callback, both against the
// emulated programmer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "emulator_fixture.h"
#include "kiv_api.h"

namespace {

using kivtest::CommandLineOnEmulator;

// Only an exit status of 0..255 replaces the -1.
struct TerminalRun {
    int exitStatus = -1;
    std::string screen;   // every byte the program wrote to its terminal
};

// Runs the program with stdin, stdout and stderr on a pseudo-terminal of
// `columns` columns and collects what it wrote there.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& workDir,
                          const std::map<std::string, std::string>& env, unsigned short columns) {
    // The same environment and argument vector as the other runners, so a terminal run differs
    // from them only in its descriptors.
    std::vector<std::string> envText = kivtest::CommandLineEnvironment(env);
    std::vector<std::string> argText = kivtest::CommandLineArguments(args);
    std::vector<char*> argv, envp;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    TerminalRun run;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    // The child gets the pseudo-terminal's slave side as stdin, stdout, stderr and controlling
    // terminal, with the window size set, so the program can ask for its width. On failure the run
    // keeps exitStatus -1 and an empty screen.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.screen.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;   // EIO once the program has gone and closed its side
    }
    // The child is reaped only after its output has been drained, so the read loop never waits on
    // an exited child with unread output.
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

// The lines the terminal keeps (a carriage return starts the line over) and,
// for each, the percentages it showed on its way.
struct KeptLine {
    std::string text;
    std::vector<int> percentages;
};

// For example, "a 10%\rab 55%\r\nnext\n" gives the line "ab 55%" with percentages 10 and 55, then
// "next" with none. The empty line after the last newline is dropped.
std::vector<KeptLine> KeptLines(const std::string& screen) {
    // Starts with one line so that lines.back() is always valid.
    std::vector<KeptLine> lines(1);
    std::string shown;
    auto takePercentage = [&lines](const std::string& text) {
        const size_t sign = text.rfind('%');
        // Only the last '%' in the text counts, with the digits right before it. A '%' at the
        // start, or with no digits before it, adds nothing.
        if (sign == std::string::npos || sign < 1) return;
        size_t start = sign;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
        if (start < sign) lines.back().percentages.push_back(std::stoi(text.substr(start, sign - start)));
    };
    for (char c : screen) {
        if (c == '\r' || c == '\n') {
            // An empty segment, as between "\r" and "\n", leaves the line's earlier text in place.
            if (!shown.empty()) {
                takePercentage(shown);
                lines.back().text = shown;
            }
            if (c == '\n') lines.emplace_back();
            shown.clear();
        } else {
            shown += c;
        }
    }
    if (!shown.empty()) lines.back().text = shown;
    // Text after the last newline is kept, and an empty last line is dropped.
    if (lines.back().text.empty()) lines.pop_back();
    return lines;
}

class ProgressOnATerminal : public CommandLineOnEmulator {};

TEST_F(ProgressOnATerminal, ShowsRisingPercentagesToHundredWithinTheWidthAndEndsTheLine) {
    for (unsigned short columns : {80, 132, 40}) {
        SCOPED_TRACE(columns);
        const TerminalRun run = RunOnTerminal(kivtest::SplitArgs("/A23 /Ckiv.cfg sample.hex"), dir_.Path(),
                                              {{"KIV_COM1", emulator_->SlavePath()}}, columns);
        ASSERT_EQ(run.exitStatus, 0) << run.screen;
        // The terminal shows the run's last line whole, the cursor on a fresh line.
        ASSERT_GE(run.screen.size(), 2u);
        EXPECT_EQ(run.screen.substr(run.screen.size() - 2), "\r\n");

        const std::vector<KeptLine> lines = KeptLines(run.screen);
        int bars = 0;
        for (const KeptLine& line : lines) {
            for (size_t i = 0; i < line.percentages.size(); ++i) {
                const std::string& text = line.text;
                // Every bar line must leave at least one column free. The check repeats once for
                // each percentage on the line.
                EXPECT_LE(text.size(), columns - 1u) << text;
                if (i > 0) {
                    EXPECT_GE(line.percentages[i], line.percentages[i - 1]) << text;
                }
            }
            if (line.percentages.empty()) continue;
            ++bars;
            EXPECT_EQ(line.percentages.back(), 100) << line.text;
            EXPECT_EQ(line.text.substr(line.text.size() - 4), "100%") << line.text;
            // The label and the bar are checked only at 80 columns or more; at 40 columns the test
            // expects only the percentages and the final "100%".
            if (columns >= 80) {
                EXPECT_NE(line.text.find("Chip Programming (PIC16F877A): "), std::string::npos) << line.text;
                EXPECT_NE(line.text.find("[##########"), std::string::npos) << line.text;
            }
        }
        // Program memory and data memory are written, then read back.
        EXPECT_GE(bars, 2) << run.screen;
        bool sawProgramMemory = false;
        for (const KeptLine& line : lines) {
            if (line.text.find("Programming program memory") != std::string::npos && !line.percentages.empty()) {
                sawProgramMemory = true;
                // More than two percentages on one line shows the bar moved in steps, rather than
                // jumping straight to 100.
                EXPECT_GT(line.percentages.size(), 2u) << "the bar moved in steps: " << line.text;
            }
        }
        // At 40 columns the label is not required, so the program memory line need not be found.
        EXPECT_TRUE(sawProgramMemory || columns < 80) << run.screen;
    }
}

TEST_F(ProgressOnATerminal, WritesNoProgressWhereStderrIsNoTerminal) {
    // Run does not give the program a terminal, and the test expects no output on either stream.
    const auto run = Run("/A23 /Ckiv.cfg sample.hex");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
}

// ---- A host of the library, in this process ----------------------------------------

struct ProgressCall {
    int32_t mode, maximum, position;
};
// A global, because the callback is a plain function pointer and gets no context of its own. SetUp
// clears it before each test.
std::vector<ProgressCall> progressCalls;

// Only the mode, maximum and position are kept; the text arguments are ignored.
void KIV_CALL RecordProgress(int32_t mode, const char*, const char*, const char*, int32_t maximum, int32_t position,
                             int32_t, const char*) {
    progressCalls.push_back({mode, maximum, position});
}

class LibraryHost : public CommandLineOnEmulator {
protected:
    void SetUp() override {
        CommandLineOnEmulator::SetUp();
        cwd_ = std::filesystem::current_path();
        // The working directory is process-wide, so TearDown puts it back for the tests that
        // follow.
        std::filesystem::current_path(dir_.Path());  // where the library keeps auto01.res
        // The library runs in this process, so the port path goes into this process's own
        // environment rather than through extraEnv.
        setenv("KIV_COM1", emulator_->SlavePath().c_str(), 1);
        progressCalls.clear();
        ASSERT_EQ(KivStartApplication("kiv.cfg"), 0);
    }
    void TearDown() override {
        // Undoes SetUp and the test's calls in reverse order: the callback first, then the port,
        // then the application.
        KivInstallCBTestWindow(nullptr);
        KivReleaseCom();
        KivEndApplication();
        unsetenv("KIV_COM1");
        std::filesystem::current_path(cwd_);
    }

    std::filesystem::path cwd_;
};

TEST_F(LibraryHost, ProgressCallbackPositionsRiseToTheMaximumOfEachBar) {
    KivInstallCBTestWindow(RecordProgress);
    ASSERT_EQ(KivInitCom(0, 0, 0), 0);
    ASSERT_EQ(KivLoadHexAndSerFile("sample.hex", ""), 0);
    ASSERT_EQ(KivDoAction(1, 23, 0, 0, 0, 0, ""), 0);

    int bars = 0;
    int32_t maximum = 0, last = 0;
    // A bar counts only when it was opened with a positive maximum, and its last position must
    // then equal that maximum.
    auto closeBar = [&] {
        if (maximum > 0) {
            ++bars;
            EXPECT_EQ(last, maximum) << "bar " << bars;
        }
        maximum = 0;
    };
    for (const ProgressCall& call : progressCalls) {
        // Mode 2 opens a bar, mode 3 moves it, and modes 0 and 4 close it; other modes are
        // ignored. For example, (2,100,0), (3,100,50), (3,100,100), (0) gives one bar ending at
        // 100.
        if (call.mode == 2) {
            closeBar();
            EXPECT_GT(call.maximum, 0);
            maximum = call.maximum;
            last = call.position;
        } else if (call.mode == 3 && maximum > 0) {
            EXPECT_GE(call.position, last);
            EXPECT_LE(call.position, maximum);
            last = call.position;
        } else if (call.mode == 0 || call.mode == 4) {
            closeBar();
        }
    }
    // A bar still open after the last call is never closed, so it is not counted here.
    EXPECT_GE(bars, 2);
}

TEST_F(LibraryHost, ReadsTheReasonOfAFailureWithKivGetLastMessage) {
    // A fresh part verified against the sample.
    ASSERT_EQ(KivInitCom(0, 0, 0), 0);
    ASSERT_EQ(KivLoadHexAndSerFile("sample.hex", ""), 0);
    // A verify of the freshly emulated part against the sample fails, and the last message names
    // the first mismatch.
    ASSERT_EQ(KivDoAction(2, 23, 0, 0, 0, 0, ""), 7);
    const std::string verify = KivGetLastMessage();
    EXPECT_EQ(verify.rfind("Verification error (", 0), 0u) << verify;
    EXPECT_NE(verify.find("\nfirst of "), std::string::npos) << verify;
    EXPECT_NE(verify.find("program memory 0000: expected 2805, read 3fff"), std::string::npos) << verify;

    // The port held by another program.
    ASSERT_EQ(KivReleaseCom(), 0);
    // O_NOCTTY stops the port from becoming this process's controlling terminal. The exclusive
    // lock taken next makes the port look held when KivInitCom tries it.
    const int holder = open(emulator_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(KivInitCom(0, 0, 0), 16);
    EXPECT_EQ(std::string(KivGetLastMessage()),
              "Can't open port:\n" + emulator_->SlavePath() + " (COM1) is in use by another program");
    close(holder);
    // Once the lock's descriptor is closed, the port opens again.
    EXPECT_EQ(KivInitCom(0, 0, 0), 0);
}

}  // namespace
