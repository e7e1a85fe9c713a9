/*
 * Runs the built kivemu program as a child process and checks it from outside: its help text, exit
 * code 2 for bad options, the fault seed parsing, serving frames on the /dev/ path it prints
 * first, state dumps on SIGUSR1 and at exit, device names and the hex dump of target memory. Child
 * spawns the program with standard output on a pipe and standard error discarded. A test reads the
 * output with ReadUntil, opens the printed path with PcLine to send frames, signals the program,
 * and finally collects its exit code with Wait. Every test skips when the program has not been
 * built.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "pc_line.h"

// environ passes the test's own environment to the spawned program.
extern char** environ;

namespace kivemu_test {
namespace {

// KIV_BINARY_DIR is given by the build; SetUp skips each test when no executable is found at this
// path.
const std::string kProgram = std::string(KIV_BINARY_DIR) + "/emulator/kivemu";

// The kivemu program run as a child with its standard output on a pipe.
class Child {
public:
    // If pipe2 fails, pid_ stays -1 and Started() reports false. If only the spawn fails, pid_ is
    // set back to -1, but the read end is still kept and later closed by the destructor.
    explicit Child(const std::vector<std::string>& args) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the program. The only way in is the dup2 onto
        // descriptor 1, which does not carry the close-on-exec flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Its complaints are expected in some tests; keep them off the test output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> all{kProgram};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // posix_spawn takes non-const char pointers; these point into the strings in all, which
        // outlive the call.
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end, so read returns 0 once the child exits and its copy
        // closes.
        close(fds[1]);
        out_ = fds[0];
    }
    // A child still running is killed and reaped so no process outlives the test. Wait sets pid_
    // to -1, so a child that has already finished is not signalled again.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    bool Started() const { return pid_ > 0; }

    // Reads until `text` has appeared in the output or the child ended.
    bool ReadUntil(const std::string& text) {
        // Ten seconds bound the whole wait. poll wakes every 100 ms, so the deadline is checked
        // even while the child prints nothing.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buf[512];
            ssize_t n = read(out_, buf, sizeof buf);
            // read returns 0 at end of file and a negative value on error; in either case,
            // whatever arrived so far decides the result.
            if (n <= 0) {
                return output_.find(text) != std::string::npos;
            }
            output_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    int Wait() {
        // Searching for a NUL byte makes ReadUntil keep reading until end of file or the
        // ten-second limit, unless the output itself holds a NUL.
        ReadUntil(std::string(1, '\0'));   // to the end of the output
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // Returns the exit status, or -1 when the child ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int sig) { kill(pid_, sig); }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

class KivemuProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kProgram.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "kivemu not built";
        }
    }
};

TEST_F(KivemuProgram, DocumentsItsOptionsUnderHelp) {
    Child child({"--help"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
    // Each word must appear somewhere in the help output.
    for (const char* word : {"--profile", "KIV2-GANG", "--firmware", "--baud", "--checksum", "--pace", "--com",
                             "KIV_COMn", "SIGUSR1", "--device", "--dump", "--list-devices", "--load", "--link",
                             "--fault", "--fault-seed", "side=pc", "rate=P"}) {
        EXPECT_NE(child.Output().find(word), std::string::npos) << word;
    }
}

TEST_F(KivemuProgram, RefusesUnknownOptionsAndBadValues) {
    // Each case must end the program with exit code 2. Examples include a buffer of 256, a baud
    // list with a trailing comma, --serial with no value and an empty dump path.
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"}, {"--profile", "KIV9"}, {"--buffer", "256"}, {"--firmware", "10"},
        {"--com", "0"},   {"--checksum", "2"},  {"--baud", "115200,"}, {"--serial"},
        {"--overload", "gnd"}, {"--device", "PIC99X1"}, {"--device", "PIC17C756"}, {"--dump", ""},
    };
    for (const std::vector<std::string>& args : cases) {
        Child child(args);
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Wait(), 2) << args[0];
    }
}

// Options are read in order, so a --help behind the seed shows whether it was taken.
TEST_F(KivemuProgram, TakesAnySixtyFourBitFaultSeed) {
    // Decimal and hex values up to 2^64-1 are accepted, and the trailing --help then exits 0. An
    // empty string, a negative number, trailing letters, a word, or 2^64 (one past the top) exit 2
    // before --help is reached.
    const std::pair<const char*, int> cases[] = {
        {"0", 0}, {"7", 0}, {"0x10", 0}, {"18446744073709551615", 0}, {"0xFFFFFFFFFFFFFFFF", 0},
        {"", 2}, {"-1", 2}, {"7x", 2}, {"18446744073709551616", 2}, {"seed", 2},
    };
    for (const auto& [seed, exitCode] : cases) {
        Child child({"--fault-seed", seed, "--help"});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Wait(), exitCode) << "'" << seed << "'";
    }
}

TEST_F(KivemuProgram, ServesOnThePrintedPathAndDumpsItsStateOnRequestAndAtExit) {
    Child child({"--profile", "gang", "--com", "3", "--firmware", "10.9"});
    ASSERT_TRUE(child.Started());
    // First the KIV_COM3= line is awaited, then a later line starting with kivemu:, so the whole
    // first line, the path, is already in the output.
    ASSERT_TRUE(child.ReadUntil("KIV_COM3="));
    ASSERT_TRUE(child.ReadUntil("\n" "kivemu:"));
    const std::string& out = child.Output();
    const std::string path = out.substr(0, out.find('\n'));
    EXPECT_EQ(path.rfind("/dev/", 0), 0u) << out;
    EXPECT_NE(out.find("KIV_COM3=" + path + "\n"), std::string::npos) << out;

    PcLine pc(path);
    ASSERT_TRUE(pc.IsOpen());
    pc.Write(Frame(0x01, 33));
    std::vector<uint8_t> got = pc.Read(71);
    ASSERT_EQ(got.size(), 71u);
    kivemu::Options expected = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    expected.firmwareMajor = 10;
    expected.firmwareMinor = 9;
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 2, got.end() - 1), kivemu::BuildIdentifyReply(expected));

    // SIGUSR1 makes the program dump its state without stopping; the one identify frame shows as
    // frames received: 1.
    child.Signal(SIGUSR1);
    EXPECT_TRUE(child.ReadUntil("frames received: 1"));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    const std::string& all = child.Output();
    // Searching from just past the first match finds the second dump, written at exit after
    // SIGTERM.
    EXPECT_NE(all.find("frames received: 1", all.find("frames received: 1") + 1), std::string::npos)
        << "dumped again at exit";
}

TEST_F(KivemuProgram, AnswersTheVoltageFrameWithTheOverloadAskedFor) {
    Child child({"--overload", "vpp"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadUntil("\n" "kivemu:"));
    const std::string path = child.Output().substr(0, child.Output().find('\n'));
    PcLine pc(path);
    ASSERT_TRUE(pc.IsOpen());
    // Command 35 with three bytes, sent while the program was asked for a vpp overload. The
    // reply's second byte is 0x77, not the 0x11 the memory commands get below.
    pc.Write(Frame(0x01, 35, {128, 126, 20}));
    EXPECT_EQ(pc.Read(2), (std::vector<uint8_t>{0x55, 0x77}));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    // The dump at exit reports the target and both supplies off.
    EXPECT_NE(child.Output().find("target off, Vdd off 5.00 V, Vpp off 13.00 V"), std::string::npos)
        << child.Output();
}

// The library's menu names: a 24-bit part, a generic serial EEPROM (the
// facts' part of its size) and a low-voltage entry of a midrange part.
TEST_F(KivemuProgram, StartsWithTheDeviceAMenuNameStandsFor) {
    // Each name as listed by the device library must start the program with the device named in
    // the second column.
    const std::pair<const char*, const char*> cases[] = {
        {"dsPIC33FJ256GP710", "target dsPIC33FJ256GP710\n"},
        {"24(AA,LC)256", "target 24xx256\n"},
        {"pic16f877a(lvp)", "target PIC16F877A\n"},
    };
    for (const auto& [device, line] : cases) {
        Child child({"--device", device});
        ASSERT_TRUE(child.Started());
        EXPECT_TRUE(child.ReadUntil(line)) << child.Output();
        // Even with a device given, the slave path is still the first line of output.
        EXPECT_EQ(child.Output().rfind("/dev/", 0), 0u) << "the slave path first";
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST_F(KivemuProgram, ListsTheDevicesOfItsTable) {
    Child child({"--list-devices"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
    // Newlines on both sides make each name match only as a whole line.
    EXPECT_NE(child.Output().find("\nPIC16F877A\n"), std::string::npos);
    EXPECT_NE(child.Output().find("\nHCS301\n"), std::string::npos);
}

TEST_F(KivemuProgram, WritesTheTargetsMemoriesAsHexWhenItExits) {
    // mkdtemp replaces the XXXXXX in place, so dir names a new, unique directory.
    char dir[] = "/tmp/kivemu_dump_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string dump = std::string(dir) + "/target.hex";
    Child child({"--device", "pic12f629", "--dump", dump});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadUntil("target PIC12F629\n"));
    const std::string path = child.Output().substr(0, child.Output().find('\n'));
    PcLine pc(path);
    ASSERT_TRUE(pc.IsOpen());
    std::vector<uint8_t> address(16, 0);
    // Byte address 0x20 is word 0x10, with two bytes per program word.
    address[0] = 0x20;   // word 0x10
    pc.Write(Frame(0x01, 1, address));
    EXPECT_EQ(pc.Read(2), (std::vector<uint8_t>{0x55, 0x11}));
    // Command 2 writes these four bytes from that address; the dump must show them at bytes 0x20
    // to 0x23.
    pc.Write(Frame(0x01, 2, {0x34, 0x12, 0xFF, 0x00}));
    EXPECT_EQ(pc.Read(2), (std::vector<uint8_t>{0x55, 0x11}));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);

    std::ifstream in(dump);
    std::stringstream text;
    text << in.rdbuf();
    std::map<uint32_t, uint8_t> image;
    std::string error;
    // ParseIntelHex gathers the dump into a map keyed by byte address. at() throws for a missing
    // byte, which fails the test.
    ASSERT_TRUE(kivemu::ParseIntelHex(text.str(), &image, &error)) << error;
    EXPECT_EQ(image.at(0x20), 0x34);
    EXPECT_EQ(image.at(0x21), 0x12);
    EXPECT_EQ(image.at(0x22), 0xFF);
    EXPECT_EQ(image.at(0x23), 0x00);
    // Word 0x3FF maps to bytes 0x7FE (low) and 0x7FF (high, 0x34).
    EXPECT_EQ(image.at(0x7FE), kivemu::kFactoryOscCal);   // the calibration RETLW at 0x3FF
    EXPECT_EQ(image.at(0x7FF), 0x34);
    // EEPROM word 0x2100 maps to byte 0x4200; it was never written, so it reads 0xFF.
    EXPECT_EQ(image.at(0x4200), 0xFF);                     // EEPROM at 0x2100
    // The dump file and its directory are removed so repeated runs leave nothing in /tmp.
    std::remove(dump.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace kivemu_test
