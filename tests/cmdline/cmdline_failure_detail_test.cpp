// KivWinComLine as a real process: a failed run's closing message names the
// result on its first line ("Errorcode=N: text") and the library's own
// reason on the second, from the port layer, the HEX reader or the verify
// report; /D0 shows neither.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <map>
#include <string>

#include "cmdline_process.h"
#include "emulator_fixture.h"

namespace {

using kivtest::ClosingMessage;
using kivtest::ClosingMessageOf;
using kivtest::CommandLineOnEmulator;
using kivtest::HexRecord;
using kivtest::ProcessResult;

std::string GroupNameOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    const struct group* g = getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

class FailureDetail : public CommandLineOnEmulator {
protected:
    void SetUp() override {
        CommandLineOnEmulator::SetUp();
        // The checksum of the third line is one off.
        std::string bad = HexRecord(4, 0, {0, 0}) + HexRecord(0, 0, {0x05, 0x28});
        std::string wrong = HexRecord(0, 2, {0x00, 0x00});
        wrong[wrong.size() - 2] = wrong[wrong.size() - 2] == '0' ? '1' : '0';
        dir_.Write("bad.hex", bad + wrong + ":00000001FF\n");
    }
};

TEST_F(FailureDetail, TheSecondLineOfTheClosingMessageNamesTheCause) {
    const std::string missing = dir_.File("ttyUSB9");
    // Held by "another program": the port layer's lock, taken by the test.
    const int holder = open(emulator_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);

    struct Case {
        const char* name;
        std::string line;
        std::map<std::string, std::string> env;
        std::function<void()> before, after;
        int exitStatus;
        std::string first;    // the whole first line
        std::string second;   // what the second line begins with
        std::string secondHolds;
    };
    const Case cases[] = {
        {"missing port", "/V23 /Ckiv.cfg sample.hex /D2", {{"KIV_COM1", missing}}, nullptr, nullptr, 2,
         "Errorcode=2: Communication error", "Can't open port: " + missing + " (COM1): No such file or directory",
         "KIV_COM1 names the programmer's serial device"},
        {"busy port", "/V23 /Ckiv.cfg sample.hex /D2", {},
         [holder] { ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0); }, [holder] { flock(holder, LOCK_UN); }, 16,
         "Errorcode=16: Selected COM is busy",
         "Can't open port: " + emulator_->SlavePath() + " (COM1) is in use by another program", ""},
        {"bad HEX line", "/A23 /Ckiv.cfg bad.hex /D1", {}, nullptr, nullptr, 5, "Errorcode=5: HEX file loading error",
         "Invalid Intel Hex File: bad.hex, line 3", ""},
        // A fresh part verified against the sample: its first word is 2805.
        {"verify mismatch", "/V23 /Ckiv.cfg sample.hex /D2", {}, nullptr, nullptr, 7,
         "Errorcode=7: Verification error", "Verification error (",
         "mismatches: program memory 0000: expected 2805, read 3fff; 0001: expected 0000, read 3fff; "
         "0002: expected 0000, read 3fff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        const ProcessResult run = Run(c.line, c.env);
        if (c.after) c.after();
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        const ClosingMessage m = ClosingMessageOf(run.err);
        EXPECT_EQ(m.first, c.first) << run.err;
        EXPECT_EQ(m.second.rfind(c.second, 0), 0u) << m.second;
        EXPECT_NE(m.second.find(c.secondHolds), std::string::npos) << m.second;

        // /D0: no message, no reason.
        if (c.before) c.before();
        std::string quiet = c.line;
        quiet.replace(quiet.find("/D"), 3, "/D0");
        const ProcessResult silent = Run(quiet, c.env);
        if (c.after) c.after();
        EXPECT_EQ(silent.exitStatus, c.exitStatus);
        EXPECT_EQ(silent.err.find("Errorcode="), std::string::npos) << silent.err;
        EXPECT_EQ(silent.err.find(c.second), std::string::npos) << silent.err;
    }
    close(holder);
}

TEST_F(FailureDetail, TheVerifyCountIsTheReportsAndASuccessHasNoSecondLine) {
    const ProcessResult failed = Run("/V23 /Ckiv.cfg sample.hex /D2");
    const std::string second = ClosingMessageOf(failed.err).second;
    // "Verification error (N errors): PM-..., ...; first of N mismatches: ..."
    const size_t open = second.find('('), space = second.find(' ', open);
    ASSERT_NE(space, std::string::npos) << second;
    const std::string count = second.substr(open + 1, space - open - 1);
    EXPECT_NE(second.find("first of " + count + " mismatches: "), std::string::npos) << second;

    ASSERT_TRUE(Succeeds("/A23 /Ckiv.cfg sample.hex"));
    const ProcessResult passed = Run("/V23 /Ckiv.cfg sample.hex /D1");
    EXPECT_EQ(passed.exitStatus, 0);
    EXPECT_EQ(passed.out, "Errorcode=0: Operation OK\n");
    EXPECT_EQ(passed.err, "");
}

TEST_F(FailureDetail, APortTheUserMayNotOpenNamesItsGroup) {
    // A port node the program's user cannot open: root opens anything, so
    // as root the program runs as nobody.
    const std::string node = dir_.File("ttyUSB0");
    dir_.Write("ttyUSB0", "");
    ASSERT_EQ(chmod(node.c_str(), geteuid() == 0 ? 0660 : 0), 0);
    const std::map<std::string, std::string> env = {{"KIV_COM1", node}};
    ProcessResult run;
    if (geteuid() == 0) {
        // nobody must reach the folder and read the files in it.
        ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
        run = kivtest::RunCommandLineAs(65534, 65534, kivtest::SplitArgs("/V23 /Ckiv.cfg sample.hex /D2"),
                                        dir_.Path(), env);
        if (run.exitStatus == 127) GTEST_SKIP() << "cannot run as nobody here: " << run.err;
    } else {
        run = Run("/V23 /Ckiv.cfg sample.hex /D2", env);
    }
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    const ClosingMessage m = ClosingMessageOf(run.err);
    EXPECT_EQ(m.first, "Errorcode=2: Communication error");
    EXPECT_EQ(m.second, "Can't open port: Permission denied on " + node + ": add the user to its group \"" +
                            GroupNameOf(node) + "\"")
        << run.err;
}

}  // namespace
