/*
 * Tests the platform layer: the message pump's timers and SleepMs driven by a manual clock, the
 * device names of serial ports, and WriteFileAtomically and ResolveWritePath over the kinds of
 * path a written file can meet. ScopedClock puts the ManualClock in place for its scope, so NowMs
 * and the pump read it and time moves only through Advance or SleepMs. The FileWriter fixture
 * gives each test a fresh folder from mkdtemp and removes it in TearDown. Its helpers inspect
 * paths with lstat, so links are seen as links, and Names shows whether a temporary file stayed
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "fifo_reader.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/message_pump.h"
#include "platform/port_names.h"

namespace kiv {
namespace {

TEST(MessagePump, DeliversAtMostOneTickPerPumpAndOnlyWhenDue) {
    // Timers here tick every 50 ms: at 49 nothing is due, and at 50 one tick is.
    ManualClock clock;
    ScopedClock use(clock);
    int ticks = 0;
    // The timer is live from construction and ticks only through MessagePump::Pump.
    TMyTimer timer([&] { ++ticks; });
    MessagePump::Pump();
    EXPECT_EQ(ticks, 0);
    clock.Advance(49);
    MessagePump::Pump();
    EXPECT_EQ(ticks, 0);
    clock.Advance(1);
    MessagePump::Pump();
    EXPECT_EQ(ticks, 1);
    // Late by ten intervals: the expiries coalesce into one tick.
    clock.Advance(500);
    MessagePump::Pump();
    // The second pump finds nothing due: 500 ms late gives one tick, not ten, and the next falls
    // due 50 ms later.
    MessagePump::Pump();
    EXPECT_EQ(ticks, 2);
    clock.Advance(50);
    MessagePump::Pump();
    EXPECT_EQ(ticks, 3);
}

TEST(MessagePump, ATimerDestroyedByAnotherTickIsNotCalled) {
    ManualClock clock;
    ScopedClock use(clock);
    int second = 0;
    TMyTimer* victim = nullptr;
    TMyTimer killer([&] {
        delete victim;
        victim = nullptr;
    });
    // Both timers fall due at 50. The pump must not call a timer that another tick has deleted,
    // and LiveTimers then counts only the killer.
    victim = new TMyTimer([&] { ++second; });
    clock.Advance(50);
    MessagePump::Pump();
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(MessagePump::LiveTimers(), 1);
}

TEST(Clock, SleepOnAManualClockAdvancesItAndZeroDoesNothing) {
    ManualClock clock(0);
    ScopedClock use(clock);
    // SleepMs on a manual clock moves it forward instead of waiting: 0 leaves it at 0, and 250
    // brings it to 250.
    SleepMs(0);
    EXPECT_EQ(NowMs(), 0u);
    SleepMs(250);
    EXPECT_EQ(NowMs(), 250u);
}

TEST(PortNames, EnvironmentOverridesTheDefaultTtyName) {
    unsetenv("KIV_COM3");
    // The default name counts from 0, so COM3 is /dev/ttyS2 and COM1 is /dev/ttyS0. KIV_COM3
    // replaces the name whole, and port 0 has no name.
    EXPECT_EQ(ComPortPath(3), "/dev/ttyS2");
    setenv("KIV_COM3", "/dev/pts/7", 1);
    EXPECT_EQ(ComPortPath(3), "/dev/pts/7");
    unsetenv("KIV_COM3");
    EXPECT_EQ(ComPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortPath(0), "");
}

// A folder of the test's own for the path kinds the writer meets.
class FileWriter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kiv_writer_XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the folder's real name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps TearDown from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // lstat describes a link itself; 0 stands for a path that does not exist.
    static mode_t KindOf(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }
    static std::string LinkTarget(const std::string& path) {
        std::error_code ec;
        return std::filesystem::read_symlink(path, ec).string();
    }
    // Names left in the folder, sorted: no temporary file may stay behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

TEST_F(FileWriter, WritesRegularFilesWholeAndFollowsLinksToThem) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> make;   // lays out the folder
        const char* path;       // written
        const char* written;    // where the content must be found
        std::vector<std::string> links;   // still links afterwards, to their old targets
    };
    // Rows cover a missing file, a file overwritten by shorter content, a link beside its target,
    // a chain of a relative and an absolute link into a subfolder, and a dangling link, whose
    // target the write creates.
    const Case cases[] = {
        {"nothing there yet", [](const std::string&) {}, "new.hex", "new.hex", {}},
        {"an existing file", [](const std::string& d) { Put(d + "/old.hex", "old content, longer than the new\n"); },
         "old.hex", "old.hex", {}},
        {"a link to a file beside it",
         [](const std::string& d) {
             Put(d + "/target.hex", "old\n");
             ASSERT_EQ(symlink("target.hex", (d + "/link.hex").c_str()), 0);
         },
         "link.hex", "target.hex", {"link.hex"}},
        {"a chain of links, relative and absolute, into another folder",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "/sub");
             Put(d + "/sub/deep.hex", "old\n");
             ASSERT_EQ(symlink("deep.hex", (d + "/sub/inner.hex").c_str()), 0);
             ASSERT_EQ(symlink((d + "/sub/inner.hex").c_str(), (d + "/outer.hex").c_str()), 0);
         },
         "outer.hex", "sub/deep.hex", {"outer.hex", "sub/inner.hex"}},
        {"a link to a file not there yet",
         [](const std::string& d) { ASSERT_EQ(symlink("later.hex", (d + "/dangling.hex").c_str()), 0); },
         "dangling.hex", "later.hex", {"dangling.hex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        c.make(dir_);
        std::vector<std::string> targets;
        // Link targets are taken before the write, to show afterwards that each link was kept and
        // still points the same way.
        for (const std::string& link : c.links) targets.push_back(LinkTarget(Path(link)));
        const auto namesBefore = Names();

        EXPECT_EQ(WriteFileAtomically(Path(c.path), "new content\n"), WriteOutcome::Written) << std::strerror(errno);
        EXPECT_EQ(Get(Path(c.written)), "new content\n");
        EXPECT_EQ(KindOf(Path(c.written)), S_IFREG);
        for (size_t i = 0; i < c.links.size(); ++i) {
            EXPECT_EQ(KindOf(Path(c.links[i])), S_IFLNK) << c.links[i];
            EXPECT_EQ(LinkTarget(Path(c.links[i])), targets[i]) << c.links[i];
        }
        // Only the file written may be new: no temporary file stays behind.
        auto namesAfter = Names();
        auto expected = namesBefore;
        // Names lists only the top folder, so a new name is expected only when the written file
        // lies there and did not exist before: new.hex and later.hex are added, sub/deep.hex is
        // not.
        if (std::string(c.written).find('/') == std::string::npos &&
            std::find(expected.begin(), expected.end(), c.written) == expected.end()) {
            expected.push_back(c.written);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(namesAfter, expected);
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // 07777 marks a failed stat; it matches none of the expected modes.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Under umask 022: a secret is the owner's alone, new or replaced; a new
// plain file is readable by all; a plain file replaced keeps its
// permissions, and a rewrite never widens a file.
TEST_F(FileWriter, ASecretIsTheOwnersAloneNewOrReplacedAndARewriteNeverWidensAFile) {
    // A fixed umask makes the modes of new files predictable; the old one is put back at the end.
    const mode_t before = umask(022);
    struct Case {
        const char* name;
        mode_t existing;  // 0: no file before
        FileSecrecy secrecy;
        mode_t after;
    };
    // A secret always ends with no group or other bits, and a rewrite never adds bits: 0444 as a
    // secret becomes 0444 & 0600 = 0400, not 0600.
    const Case cases[] = {
        {"new secret", 0, FileSecrecy::Secret, 0600},
        {"new plain file", 0, FileSecrecy::Plain, 0644},
        {"secret over a 0640 file loses its group's read", 0640, FileSecrecy::Secret, 0600},
        {"owner-only plain file stays so", 0600, FileSecrecy::Plain, 0600},
        {"secret over a 0644 file (a HEX file read before) is its owner's alone", 0644, FileSecrecy::Secret, 0600},
        {"secret over a read-only 0444 file is not widened", 0444, FileSecrecy::Secret, 0400},
        {"plain file over a 0644 file keeps it", 0644, FileSecrecy::Plain, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("file.bin");
        std::filesystem::remove(path);
        if (c.existing != 0) {
            Put(path, "old");
            ASSERT_EQ(chmod(path.c_str(), c.existing), 0);
        }
        EXPECT_EQ(WriteFileAtomically(path, "new", c.secrecy), WriteOutcome::Written) << std::strerror(errno);
        EXPECT_EQ(Get(path), "new");
        EXPECT_EQ(ModeOf(path), c.after);
    }
    umask(before);
}

// A copy a killed write left beside the file goes with the next write of the
// same path; copies of other files stay.
TEST_F(FileWriter, ACopyAKilledWriteLeftIsRemovedByTheNextWrite) {
    // Copies named after their file plus .tmp and six characters; only the one for env.bin belongs
    // to the path written.
    Put(Path("env.bin.tmpA1b2C3"), "half");
    Put(Path("other.bin.tmpA1b2C3"), "someone else's");
    EXPECT_EQ(WriteFileAtomically(Path("env.bin"), "whole", FileSecrecy::Secret), WriteOutcome::Written);
    EXPECT_EQ(Names(), (std::vector<std::string>{"env.bin", "other.bin.tmpA1b2C3"}));
}

TEST_F(FileWriter, WritesANamedPipeInPlaceAndLeavesItAPipe) {
    // A pipe named directly and one reached through a link.
    ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("out.fifo", Path("link.fifo").c_str()), 0);
    // More than a pipe holds, so the writer must wait for its reader.
    std::string content;
    for (int i = 0; content.size() < 300000; ++i) content += ":10000000" + std::to_string(i) + "\n";
    for (const char* name : {"out.fifo", "link.fifo"}) {
        SCOPED_TRACE(name);
        // The reader opens the pipe itself even when the link is written, since the link leads to
        // it.
        kivtest::FifoReader reader(Path("out.fifo"));
        EXPECT_EQ(WriteFileAtomically(Path(name), content), WriteOutcome::Written) << std::strerror(errno);
        EXPECT_EQ(reader.Finish(), content);
        EXPECT_EQ(KindOf(Path("out.fifo")), S_IFIFO);
        EXPECT_EQ(KindOf(Path("link.fifo")), S_IFLNK);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.fifo", "out.fifo"}));
}

// Nobody reads the pipe: the writer does not wait for one for ever.
TEST_F(FileWriter, APipeWithoutAReaderFailsAtOnce) {
    ASSERT_EQ(mkfifo(Path("nobody.fifo").c_str(), 0600), 0);
    EXPECT_EQ(WriteFileAtomically(Path("nobody.fifo"), "content\n"), WriteOutcome::Failed);
    // ENXIO is the POSIX error for opening a FIFO for writing without blocking when it has no
    // reader.
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(KindOf(Path("nobody.fifo")), S_IFIFO);
}

TEST_F(FileWriter, FailsWhenThePipesReaderGoesAwayInsteadOfEndingTheProgram) {
    // Without care the write would raise SIGPIPE and end the test program.
    ASSERT_EQ(mkfifo(Path("gone.fifo").c_str(), 0600), 0);
    // 1 MiB, far more than a pipe holds, so the write is still going when the reader leaves.
    const std::string content(1 << 20, 'x');
    kivtest::FifoReader reader(Path("gone.fifo"), true);
    EXPECT_EQ(WriteFileAtomically(Path("gone.fifo"), content), WriteOutcome::Failed);
    EXPECT_EQ(errno, EPIPE);
    reader.Finish();
    EXPECT_EQ(KindOf(Path("gone.fifo")), S_IFIFO);
    // A blocked SIGPIPE would be left pending rather than delivered, so this shows none was raised
    // at all.
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "a SIGPIPE was left pending";
}

TEST_F(FileWriter, NeverReplacesWhatIsNotARegularFile) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> make;   // false: cannot be made here
        WriteOutcome outcome;
        int error;   // errno of a failure
        mode_t kind;
    };
    // A character device and a socket are refused as not regular, with errno unchecked; a
    // directory and a loop of links fail with EISDIR and ELOOP. In every row the node keeps its
    // kind and the folder its names.
    const Case cases[] = {
        {"character device",
         [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         WriteOutcome::NotRegular, 0, S_IFCHR},
        {"socket",
         [](const std::string& p) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path holds a limited number of bytes, terminator included; a longer temporary
             // path cannot be bound, and the row is skipped.
             if (p.size() >= sizeof address.sun_path) return false;
             std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             // Closing the socket leaves its file in the folder, which is all the row needs.
             if (fd >= 0) close(fd);
             return bound;
         },
         WriteOutcome::NotRegular, 0, S_IFSOCK},
        {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }, WriteOutcome::Failed,
         EISDIR, S_IFDIR},
        {"loop of links",
         [](const std::string& p) {
             // node links to node.b and node.b back to node, so following either never ends.
             return symlink((p + ".b").c_str(), p.c_str()) == 0 && symlink(p.c_str(), (p + ".b").c_str()) == 0;
         },
         WriteOutcome::Failed, ELOOP, S_IFLNK},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("node");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        if (!c.make(path)) {
            std::printf("[ note ] a %s cannot be made in a test folder here; row skipped\n", c.name);
            continue;
        }
        ++made;
        const auto namesBefore = Names();
        // Cleared so that a value left by earlier calls cannot pass as the expected error.
        errno = 0;
        const WriteOutcome outcome = WriteFileAtomically(path, "content\n");
        const int error = errno;
        EXPECT_EQ(outcome, c.outcome);
        if (c.outcome == WriteOutcome::Failed) {
            EXPECT_EQ(error, c.error) << std::strerror(error);
        }
        EXPECT_EQ(KindOf(path), c.kind);
        EXPECT_EQ(Names(), namesBefore);
    }
    // At least two rows must have been made, or the test checked too little.
    EXPECT_GE(made, 2);
}

// ResolveWritePath follows links one hop at a time and reports the kind and path of the name at
// the end: to_to_file ends at file, a dangling link ends at its missing target, and a path below a
// regular file is Unusable with ENOTDIR.
TEST_F(FileWriter, ResolvesLinksHopByHopToWhatTheFinalNameIs) {
    Put(Path("file"), "x");
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("file", Path("to_file").c_str()), 0);
    ASSERT_EQ(symlink("to_file", Path("to_to_file").c_str()), 0);
    ASSERT_EQ(symlink("pipe", Path("to_pipe").c_str()), 0);
    ASSERT_EQ(symlink("missing", Path("to_missing").c_str()), 0);
    struct {
        const char* name;
        WritePathKind kind;
        const char* resolved;
    } cases[] = {
        {"file", WritePathKind::Regular, "file"},         {"to_to_file", WritePathKind::Regular, "file"},
        {"pipe", WritePathKind::Fifo, "pipe"},            {"to_pipe", WritePathKind::Fifo, "pipe"},
        {"to_missing", WritePathKind::Missing, "missing"}, {"none", WritePathKind::Missing, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string resolved;
        EXPECT_EQ(ResolveWritePath(Path(c.name), &resolved), c.kind);
        EXPECT_EQ(resolved, Path(c.resolved));
    }
    std::string resolved;
    EXPECT_EQ(ResolveWritePath(Path("file/below"), &resolved), WritePathKind::Unusable);
    EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace kiv
