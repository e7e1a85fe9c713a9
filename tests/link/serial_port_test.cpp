// The serial port layer against a pseudo-terminal.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "link/serial_port.h"
#include "pty_pair.h"

namespace {

using kivlink_test::PtyPair;

constexpr int kPort = 7;  // COM8
// Port numbers are indices from 0 while the variables count from 1, so index 7 opens the device
// named by KIV_COM8.
constexpr unsigned kCom = kPort + 1;

// Each test gets its own pty pair and starts with the port already open on its slave.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        pty_.Publish(kCom);
        ASSERT_EQ(kiv::OpenComPort(kPort, 512, 512), 0);
    }
    // Port -1 addresses the defaults, so TearDown puts back the line format and rate that tests
    // such as OpeningUsesTheDefaultRate change, and later tests open with those.
    void TearDown() override {
        kiv::CloseComPort(kPort);
        kiv::SetComLineFormat(-1, 0, 0, 8);
        kiv::SetComBaud(-1, 19200);
    }

    // Reads through the port layer, waiting on the spy each round; it stops early when nothing
    // arrives within 2 s or a read gives nothing, and returns only what came.
    std::vector<uint8_t> ReadSlave(size_t count) {
        std::vector<uint8_t> got(count);
        size_t have = 0;
        while (have < count && pty_.WaitSlaveReadable()) {
            const int n = kiv::ReadComBytes(kPort, got.data() + have, static_cast<int>(count - have));
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        got.resize(have);
        return got;
    }

    PtyPair pty_;
};

// Six bytes, 0xFF and 0x00 among them, that must cross untouched in each direction; the
// flow-control test reuses them.
const std::vector<uint8_t> kAwkwardBytes = {0x55, 0x11, 0x0D, 0x13, 0xFF, 0x00};

TEST_F(SerialPortTest, SixAwkwardBytesCrossUnchangedInBothDirections) {
    ASSERT_EQ(kiv::WriteComPort(kPort, kAwkwardBytes.data(), 6), 6);
    EXPECT_EQ(pty_.ReadMaster(6), kAwkwardBytes);

    pty_.WriteMaster(kAwkwardBytes);
    EXPECT_EQ(ReadSlave(6), kAwkwardBytes);
}

// The port marks bytes received with a framing or parity error (INPCK and
// PARMRK, not IGNPAR): the line discipline then doubles every 0xFF it
// receives, and the port undoes that. Every byte value, 0xFF in runs and in
// the shapes of an error mark, arrives as sent, read in pieces of every size
// so that the doubled bytes split across reads, and no error is counted.
TEST_F(SerialPortTest, EveryByteValueArrivesRightThroughTheMarkedInput) {
    struct termios tio {};
    // A separate read-only descriptor reads the attributes the port layer set on the slave, and is
    // closed at once so it holds nothing open.
    const int slave = open(pty_.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    close(slave);
    EXPECT_TRUE(tio.c_iflag & INPCK);
    EXPECT_TRUE(tio.c_iflag & PARMRK);
    // With these clear, bytes with errors are not dropped, breaks are neither ignored nor turned
    // into signals, and received bytes keep their eighth bit.
    EXPECT_FALSE(tio.c_iflag & (IGNPAR | IGNBRK | BRKINT | ISTRIP));

    std::vector<uint8_t> sent;
    for (int b = 0; b < 256; ++b) sent.push_back(static_cast<uint8_t>(b));
    const std::vector<uint8_t> shapes = {0xFF, 0x00, 0x41, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x55, 0xFF};
    sent.insert(sent.end(), shapes.begin(), shapes.end());
    // The shapes follow all 256 values, giving 269 bytes a round; piece sizes 1 to 7 fit the
    // 8-byte buffer, and each round writes the same bytes again and must get every one back.
    for (size_t piece = 1; piece <= 7; ++piece) {
        SCOPED_TRACE(piece);
        pty_.WriteMaster(sent);
        std::vector<uint8_t> got;
        while (got.size() < sent.size() && pty_.WaitSlaveReadable()) {
            uint8_t buffer[8];
            const int n = kiv::ReadComBytes(kPort, buffer, static_cast<int>(piece));
            ASSERT_GE(n, 0);
            got.insert(got.end(), buffer, buffer + n);
        }
        EXPECT_EQ(got, sent);
        EXPECT_EQ(kiv::TakeComLineErrors(kPort), 0);
    }
    // One byte at a time as well.
    pty_.WriteMaster({0xFF, 0x00, 0xFF});
    // Five, not three: each 0xFF reaches the slave doubled, 2 + 1 + 2 bytes, while the port layer
    // gives back three.
    ASSERT_TRUE(pty_.WaitSlaveHolds(5));
    EXPECT_EQ(kiv::ReadComByte(kPort), 0xFF);
    EXPECT_EQ(kiv::ReadComByte(kPort), 0x00);
    EXPECT_EQ(kiv::ReadComByte(kPort), 0xFF);
    // Nothing is left after the three, so the single-byte read returns kComNoByte rather than
    // waiting.
    EXPECT_EQ(kiv::ReadComByte(kPort), kiv::kComNoByte);
}

TEST_F(SerialPortTest, EmptyReadsReturnAtOnce) {
    uint8_t buffer[16];
    // With nothing written, every call returns straight away: no bytes, no byte, none waiting.
    EXPECT_EQ(kiv::ReadComBytes(kPort, buffer, sizeof buffer), 0);
    EXPECT_EQ(kiv::ReadComByte(kPort), kiv::kComNoByte);
    EXPECT_EQ(kiv::GetComInputCount(kPort), 0);
}

TEST_F(SerialPortTest, SingleByteReadAndDrainTakeWhatWaits) {
    pty_.WriteMaster({0x41, 0x42, 0x43});
    ASSERT_TRUE(pty_.WaitSlaveReadable());
    EXPECT_EQ(kiv::ReadComByte(kPort), 0x41);
    // After one byte is taken, draining takes 0x42 and 0x43, so the count that follows is 0.
    EXPECT_EQ(kiv::DrainComInput(kPort), 0);
    EXPECT_EQ(kiv::GetComInputCount(kPort), 0);
}

// A pseudo-terminal has no low-latency flag to set: the port opened all the
// same, says the flag is not in force, and carries bytes and closes as any.
TEST_F(SerialPortTest, ADriverWithoutLowLatencyLeavesThePortWorking) {
    EXPECT_EQ(kiv::GetComLowLatency(kPort), 0);
    ASSERT_EQ(kiv::WriteComPort(kPort, kAwkwardBytes.data(), 6), 6);
    EXPECT_EQ(pty_.ReadMaster(6), kAwkwardBytes);
    // Close reports 1 on success, and the closed port then answers kComNotOpen; reopening leaves
    // TearDown the same open port as every other test.
    EXPECT_EQ(kiv::CloseComPort(kPort), 1);
    EXPECT_EQ(kiv::GetComLowLatency(kPort), kiv::kComNotOpen);
    ASSERT_EQ(kiv::OpenComPort(kPort, 512, 512), 0);
}

TEST_F(SerialPortTest, SecondOpenIsRefusedAsASystemError) {
    // A second open of the same index fails while the first opening stays in force.
    EXPECT_EQ(kiv::OpenComPort(kPort, 512, 512), kiv::kComSystemError);
    // The same device under another number: the exclusive lock refuses it.
    pty_.Publish(kCom + 1);
    EXPECT_EQ(kiv::OpenComPort(kPort + 1, 512, 512), kiv::kComSystemError);
    char text[128];
    kiv::GetComErrorText(text, sizeof text);
    EXPECT_NE(std::string(text).find(pty_.SlavePath()), std::string::npos) << text;
    // The first opening still works.
    EXPECT_EQ(kiv::WriteComPort(kPort, "x", 1), 1);
}

TEST_F(SerialPortTest, OtherSideSeesTheRateSet) {
    struct Case {
        uint32_t set;
        uint32_t seen;
    };
    // Each pair is the rate set and the rate the slave then reports; 9, 11 and 0 come out as other
    // rates, while 12 and 250000 pass through as given.
    for (const Case& c : {Case{115200, 115200}, Case{250000, 250000}, Case{9, 115200},
                          Case{11, 460800}, Case{0, 110}, Case{12, 12}, Case{38400, 38400}}) {
        // On an open port SetComBaud returns 1, unlike the 0 it gives for port -1.
        EXPECT_EQ(kiv::SetComBaud(kPort, c.set), 1) << c.set;
        EXPECT_EQ(pty_.SlaveBaud(), c.seen) << c.set;
    }
}

TEST_F(SerialPortTest, OpeningUsesTheDefaultRate) {
    // The port is closed first, so the default set through port -1 is the one the next open
    // applies.
    kiv::CloseComPort(kPort);
    EXPECT_EQ(kiv::SetComBaud(-1, 230400), 0);
    ASSERT_EQ(kiv::OpenComPort(kPort, 512, 512), 0);
    EXPECT_EQ(pty_.SlaveBaud(), 230400u);
}

TEST_F(SerialPortTest, SevenDataBitsMaskEveryReceivedByte) {
    EXPECT_EQ(kiv::SetComLineFormat(kPort, 0, 0, 7), 0);
    EXPECT_EQ(kiv::GetComReceiveMask(kPort), 0x7F);
    pty_.WriteMaster({0xFF, 0x80});
    ASSERT_TRUE(pty_.WaitSlaveReadable());
    // 0xFF masked with 0x7F reads as 0x7F; the 0x80 after it reads as 0x80 & 0x7F = 0x00.
    EXPECT_EQ(kiv::ReadComByte(kPort), 0x7F);
    EXPECT_EQ(ReadSlave(1), std::vector<uint8_t>{0x00});
}

TEST_F(SerialPortTest, UnsupportedByteSizeIsRefused) {
    EXPECT_EQ(kiv::SetComLineFormat(kPort, 0, 0, 4), kiv::kComBadArgument);
    EXPECT_EQ(kiv::SetComLineFormat(kPort, 0, 0, 32), kiv::kComBadArgument);
    EXPECT_EQ(kiv::SetComLineFormat(-1, 0, 0, 0), kiv::kComBadArgument);
    // The refused calls leave the receive mask at 0xFF, so a bad size changes nothing.
    EXPECT_EQ(kiv::GetComReceiveMask(kPort), 0xFF);
}

TEST_F(SerialPortTest, DtrFlagReadsBackWhatWasSetEvenOnAPty) {
    // 'R' reports the flag: 1 after 'S' and 0 after 'C'; 'S' and 'C' themselves return 0, and an
    // unknown letter is refused.
    EXPECT_EQ(kiv::SetComDtr(kPort, 'S'), 0);
    EXPECT_EQ(kiv::SetComDtr(kPort, 'R'), 1);
    EXPECT_EQ(kiv::SetComDtr(kPort, 'C'), 0);
    EXPECT_EQ(kiv::SetComDtr(kPort, 'R'), 0);
    EXPECT_EQ(kiv::SetComDtr(kPort, 'X'), kiv::kComBadArgument);
}

TEST_F(SerialPortTest, LineLettersOutsideTheirListAreRefusedOrIgnored) {
    EXPECT_EQ(kiv::SetComBreak(kPort, 'Q'), kiv::kComBadArgument);
    EXPECT_EQ(kiv::SetComBreak(kPort, 'D'), 0);
    // Unlike SetComBreak, flow control ignores an unknown letter and still returns 0.
    EXPECT_EQ(kiv::SetComFlowControl(kPort, 'Q'), 0);
    EXPECT_EQ(kiv::SetComFlowControl(kPort, 'N'), 0);
    EXPECT_EQ(kiv::WriteComPort(kPort, nullptr, 1), kiv::kComBadArgument);
    EXPECT_EQ(kiv::WriteComPort(kPort, "x", 0), kiv::kComBadArgument);
}

TEST_F(SerialPortTest, SoftwareFlowControlStillPassesTheAwkwardBytesAfterNone) {
    // Switching to software flow control and back must not leave the input altering any of the six
    // bytes.
    EXPECT_EQ(kiv::SetComFlowControl(kPort, 'S'), 0);
    EXPECT_EQ(kiv::SetComFlowControl(kPort, 'N'), 0);
    pty_.WriteMaster(kAwkwardBytes);
    EXPECT_EQ(ReadSlave(6), kAwkwardBytes);
}

TEST_F(SerialPortTest, ClosedPortGivesNotOpen) {
    ASSERT_EQ(kiv::CloseComPort(kPort), 1);
    uint8_t byte = 0;
    EXPECT_EQ(kiv::CloseComPort(kPort), kiv::kComNotOpen);
    EXPECT_EQ(kiv::ReadComBytes(kPort, &byte, 1), kiv::kComNotOpen);
    EXPECT_EQ(kiv::WriteComPort(kPort, &byte, 1), kiv::kComNotOpen);
    EXPECT_EQ(kiv::SetComDtr(kPort, 'R'), kiv::kComNotOpen);
    EXPECT_EQ(kiv::GetComInputCount(kPort), kiv::kComNotOpen);
    // Even an invalid byte size gives kComNotOpen, so a closed port is reported ahead of the
    // argument check.
    EXPECT_EQ(kiv::SetComLineFormat(kPort, 0, 0, 4), kiv::kComNotOpen);
    ASSERT_EQ(kiv::OpenComPort(kPort, 512, 512), 0);
}

TEST(SerialPortNumbers, PortsOutsideTheTableGiveMinusOneFromEveryOperation) {
    uint8_t byte = 0;
    // Valid indices run from 0 to 127, as checked below; 128, -2 and 1000 fall outside, and every
    // operation gives -1 for them.
    for (int port : {128, -2, 1000}) {
        EXPECT_EQ(kiv::CheckPortIndex(port), -1);
        EXPECT_EQ(kiv::OpenComPort(port, 512, 512), -1);
        EXPECT_EQ(kiv::CloseComPort(port), -1);
        EXPECT_EQ(kiv::SetComBaud(port, 9600), -1);
        EXPECT_EQ(kiv::WriteComPort(port, &byte, 1), -1);
        EXPECT_EQ(kiv::ReadComByte(port), -1);
        EXPECT_EQ(kiv::ReadComBytes(port, &byte, 1), -1);
        EXPECT_EQ(kiv::SetComDtr(port, 'R'), -1);
        EXPECT_EQ(kiv::PurgeComPort(port), -1);
        EXPECT_EQ(kiv::DrainComInput(port), -1);
        EXPECT_EQ(kiv::GetComInputCount(port), -1);
        EXPECT_EQ(kiv::SetComFlowControl(port, 'N'), -1);
        EXPECT_EQ(kiv::SetComLineFormat(port, 0, 0, 8), -1);
        EXPECT_EQ(kiv::SetComBreak(port, 'D'), -1);
    }
    // Port -1 addresses the defaults only where an operation says so.
    EXPECT_EQ(kiv::CheckPortIndex(-1), -1);
    EXPECT_EQ(kiv::CloseComPort(-1), -1);
    EXPECT_EQ(kiv::ReadComByte(-1), -1);
    EXPECT_EQ(kiv::SetComDtr(-1, 'R'), -1);
    // Open, rate and line format accept -1 and set defaults; CheckPortIndex, close, read and DTR
    // refuse it.
    EXPECT_EQ(kiv::OpenComPort(-1, 0, 0), 0);
    EXPECT_EQ(kiv::SetComBaud(-1, 19200), 0);
    EXPECT_EQ(kiv::SetComLineFormat(-1, 0, 0, 8), 0);
    EXPECT_EQ(kiv::CheckPortIndex(0), 0);
    EXPECT_EQ(kiv::CheckPortIndex(127), 0);
}

TEST(SerialPortErrors, MissingDeviceGivesCannotOpenPort) {
    // Index 99 reads KIV_COM100, which points at a path that does not exist.
    setenv("KIV_COM100", "/dev/kiv-no-such-port", 1);
    EXPECT_EQ(kiv::OpenComPort(99, 512, 512), kiv::kComSystemError);
    char text[64];
    // The return is a nonzero code, and the text is the bare message with no path.
    EXPECT_NE(kiv::GetComErrorText(text, sizeof text), 0);
    EXPECT_STREQ(text, "Cannot open port");
    // Size 0 leaves the buffer alone and still gives the code.
    text[0] = 'z';
    EXPECT_NE(kiv::GetComErrorText(text, 0), 0);
    EXPECT_EQ(text[0], 'z');
}

// The text names the device and the group that owns it.
TEST(SerialPortErrors, PermissionDeniedNamesTheDeviceAndItsGroup) {
    char path[] = "/tmp/kiv-locked-XXXXXX";
    // mkstemp creates the file under a unique name; chmod 0 then denies it to everyone but root.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod(path, 0), 0);
    setenv("KIV_COM101", path, 1);
    const std::string group = [&] {
        struct stat st {};
        stat(path, &st);
        const struct group* g = getgrgid(st.st_gid);
        // Falls back to the numeric gid when getgrgid finds no entry.
        return g ? std::string(g->gr_name) : std::to_string(st.st_gid);
    }();

    auto check = [&]() -> bool {
        if (kiv::OpenComPort(100, 512, 512) != kiv::kComSystemError) return false;
        char text[200];
        kiv::GetComErrorText(text, sizeof text);
        const std::string t = text;
        // The text goes to stderr, so a failure in the child, which reports only an exit code,
        // still shows what was said.
        std::fprintf(stderr, "%s\n", text);
        return t.find("Permission denied") != std::string::npos && t.find(path) != std::string::npos &&
               t.find("\"" + group + "\"") != std::string::npos;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
    } else {
        // Root opens anything: look from an unprivileged child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child exits with 2 if it cannot drop its ids, 1 if the text is wrong and 0 if it
            // passes; _exit keeps the child from running the parent's exit handlers.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(check() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    unlink(path);
}

TEST(SerialErrorTable, TextsByCodeWithTheFirstRowWinning) {
    struct Case {
        int code;
        const char* text;
    };
    // Each code maps to one text; -103 maps to an empty string, which is still a row and not null.
    for (const Case& c : {Case{-100, "VORT_BUSY error"}, Case{-101, "Parameter is out of range"},
                          Case{-105, "VORT_BUFFERS error"}, Case{-1, "No such RS-232 port"},
                          Case{-2, "Port already opened"}, Case{-12, "Unsupported baud rate"},
                          Case{-103, ""}}) {
        ASSERT_NE(kiv::SerialErrorTableText(c.code), nullptr) << c.code;
        EXPECT_STREQ(kiv::SerialErrorTableText(c.code), c.text);
    }
    EXPECT_EQ(kiv::SerialErrorTableText(-6), nullptr);
    EXPECT_EQ(kiv::SerialErrorTableText(0), nullptr);
}

}  // namespace
