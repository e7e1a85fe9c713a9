// "auto01.res" is the run's own or none: a table of the folders a production
// line meets, each with a gang run on the emulated programmer whose fifth
// channel fails its verify, followed by the query of that channel (/N5).
// An earlier run of the same gang, all channels passing, left its file
// first. Where that file cannot be removed (a folder the program may not
// write, another user's file in a sticky folder, an immutable file) the run
// must not start, and the query must not give the earlier run's 0 for the
// channel that fails now; where the library's write stops half-way (a file
// size limit standing in for a full disk) the run fails and leaves no part
// of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "emulator.h"
#include "emulator_fixture.h"

namespace {

using kivtest::ClosingMessageOf;
using kivtest::ProcessResult;
using kivtest::SplitArgs;

using kivtest::kGangConfig;
constexpr const char* kRun = "/I /Cgang.cfg sample.hex /G2 /D2 /W0";
// What the earlier run, every present channel passing, wrote: the result,
// then one line for each present channel in order.
constexpr const char* kEarlierFile =
    "0\nChannel1=0\nChannel2=0\nChannel3=0\nChannel4=0\nChannel5=0\nChannel7=0\nChannel8=0\n";
// 7 (verification error) and the same lines with channel 5's 7: 79 bytes.
constexpr const char* kFailingFile =
    "7\nChannel1=0\nChannel2=0\nChannel3=0\nChannel4=0\nChannel5=7\nChannel7=0\nChannel8=0\n";
constexpr uid_t kNobody = 65534;

enum class Folder {
    Writable,          // the usual case, for comparison
    ReadOnly,          // the folder loses its write bits; the program runs as another user when root
    StickyOthersFile,  // a 1777 folder, the file root's, the program run as nobody
    ImmutableFile,     // the file made immutable (FS_IMMUTABLE_FL)
    FileSizeLimit,     // the program's files limited to 40 bytes, SIGXFSZ ignored
};

struct Row {
    const char* name;
    Folder folder;
    int runExit;               // as the shell sees it
    const char* runReason;     // the closing message's second line, or in stderr with `line`
    int queryExit;
    const char* queryReason;   // in stderr
    const char* fileAfter;     // auto01.res after the run, nullptr for none
    const char* line = kRun;   // the run's command line
};

bool SetImmutable(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

class ResultsFileFolders : public ::testing::Test {
protected:
    void Start(uint64_t failVerify) {
        emulator_ = std::make_unique<kivemu::Emulator>(kivtest::GangOptions(failVerify));
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    }
    std::map<std::string, std::string> Env() const { return {{"KIV_COM1", emulator_->SlavePath()}}; }

    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(ResultsFileFolders, ARunWhoseResultsFileCannotBeItsOwnFailsAndTheQueryNeverReadsAnEarlierOne) {
    const bool root = geteuid() == 0;
    const Row rows[] = {
        {"a folder that can be written", Folder::Writable, 7, "", 7, "", kFailingFile},
        {"a folder the program may not write", Folder::ReadOnly, 253,
         "Can't open file auto01.res: Permission denied (an earlier auto01.res is there and cannot be removed); "
         "nothing done",
         253, "Can't open file auto01.res: Permission denied (it cannot be removed here", kEarlierFile},
        {"another user's file in a sticky folder", Folder::StickyOthersFile, 253,
         "Can't open file auto01.res: Operation not permitted (an earlier auto01.res is there and cannot be "
         "removed); nothing done",
         253, "Can't open file auto01.res: Operation not permitted (it cannot be removed here", kEarlierFile},
        {"an immutable file", Folder::ImmutableFile, 253,
         "Can't open file auto01.res: Operation not permitted (an earlier auto01.res is there and cannot be "
         "removed); nothing done",
         253, "Can't open file auto01.res: Operation not permitted (it cannot be removed here", kEarlierFile},
        // A run that writes no results file is not held back by one it cannot remove.
        {"an immutable file and a run without /G", Folder::ImmutableFile, 7,
         "warning: an earlier auto01.res is there and cannot be removed (Operation not permitted)", 253,
         "Can't open file auto01.res: Operation not permitted (it cannot be removed here", kEarlierFile,
         "/I /Cgang.cfg sample.hex /D2 /W0"},
        {"a file size limit below the file", Folder::FileSizeLimit, 253,
         "Can't open file auto01.res: File too large; the run itself ended 7: Verification error", 253,
         "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool asNobody = root && (row.folder == Folder::ReadOnly || row.folder == Folder::StickyOthersFile);
        if (row.folder == Folder::StickyOthersFile && !root) {
            // Only root can put another user's file there.
            std::printf("[ skipped row ] %s: needs root to make another user's file\n", row.name);
            continue;
        }
        kivtest::ScratchDir dir;
        dir.Write("gang.cfg", kGangConfig);
        dir.Write("sample.hex", kivtest::SampleHex());

        // The earlier run: every channel passes, and its file says so.
        Start(0);
        const ProcessResult earlier = kivtest::RunCommandLine(SplitArgs(kRun), dir.Path(), Env());
        ASSERT_EQ(earlier.exitStatus, 0) << earlier.err;
        ASSERT_EQ(dir.Read("auto01.res"), kEarlierFile);

        // This run: channel 5 fails its verify.
        Start(uint64_t{1} << 4);
        bool immutable = false;
        switch (row.folder) {
            case Folder::ReadOnly: ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0); break;
            case Folder::StickyOthersFile: ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0); break;
            case Folder::ImmutableFile:
                immutable = SetImmutable(dir.File("auto01.res"), true);
                if (!immutable) {
                    std::printf("[ skipped row ] %s: the file system or the user cannot make a file immutable\n",
                                row.name);
                    continue;
                }
                break;
            default: break;
        }
        auto run = [&](const std::string& line) {
            if (row.folder == Folder::FileSizeLimit)
                return kivtest::RunCommandLineWithFileSizeLimit(40, SplitArgs(line), dir.Path(), Env());
            if (asNobody) return kivtest::RunCommandLineAs(kNobody, kNobody, SplitArgs(line), dir.Path(), Env());
            return kivtest::RunCommandLine(SplitArgs(line), dir.Path(), Env());
        };
        const ProcessResult now = run(row.line);
        const ProcessResult query = run("/N5 /D2");
        if (immutable) SetImmutable(dir.File("auto01.res"), false);
        chmod(dir.Path().c_str(), 0700);
        if (now.exitStatus == 127) GTEST_SKIP() << "cannot run the program here: " << now.err;

        EXPECT_EQ(now.exitStatus, row.runExit) << now.err;
        if (row.line == kRun) {
            EXPECT_EQ(ClosingMessageOf(now.err).second, row.runReason) << now.err;
        } else {
            EXPECT_NE(now.err.find(row.runReason), std::string::npos) << now.err;
        }
        // The part is never touched when the run cannot own its file.
        const bool ran = row.folder == Folder::Writable || row.folder == Folder::FileSizeLimit || row.line != kRun;
        EXPECT_EQ(emulator_->Channel(4).standalone.starts, ran ? 1u : 0u);
        if (row.fileAfter != nullptr) {
            ASSERT_TRUE(dir.Exists("auto01.res"));
            EXPECT_EQ(dir.Read("auto01.res"), row.fileAfter);
        } else {
            EXPECT_FALSE(dir.Exists("auto01.res")) << dir.Read("auto01.res");
        }
        // No copy of a write that stopped half-way, nor anything else.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename();
            EXPECT_TRUE(name == "gang.cfg" || name == "sample.hex" || name == "auto01.res") << name;
        }

        // Channel 5 failed in this run: never the earlier run's 0.
        EXPECT_EQ(query.exitStatus, row.queryExit) << query.err;
        EXPECT_NE(query.exitStatus, 0);
        EXPECT_NE(query.err.find(row.queryReason), std::string::npos) << query.err;
        if (row.queryExit == 253) {
            EXPECT_EQ(ClosingMessageOf(query.err).first, "Errorcode=-3: Can't open file auto01.res");
        }
    }
}

}  // namespace
