// The lifecycle exports as a host sees them: only the library's exports are
// visible from here.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api_fixture.h"
#include "kiv_api.h"
#include "emulator.h"
#include "pty_line.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened leaves the stream failed and gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test runs in a fresh folder of its own, because the results file goes
// to the current directory.
class LifecycleTest : public kivtest::ExportFolderTest {};

// memcpy reads a field at any offset; the blob's fields are packed, so a float at 262 or a
// uint32_t at 266 is not aligned for a cast pointer.
template <typename T>
T At(const uint8_t* blob, size_t offset) {
    T value;
    std::memcpy(&value, blob + offset, sizeof value);
    return value;
}

TEST_F(LifecycleTest, TheConfigurationBlobHoldsTheDefaultsAtTheirOffsets) {
    StartWith(392);  // the settings at their defaults, whatever the tests before left
    ASSERT_EQ(KivSetConfig(nullptr, 0), 0);  // nothing copied; the default device stays selected
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    KivGetConfig(&blob, &size);
    ASSERT_NE(blob, nullptr);
    // The blob is 446 bytes; offset 0 holds the port index, 4 the device (392) and 266 the speed
    // index, as the speed test confirms.
    ASSERT_EQ(size, 446u);
    EXPECT_EQ(At<uint32_t>(blob, 0), 0u);
    EXPECT_EQ(At<uint32_t>(blob, 4), 392u);
    EXPECT_EQ(At<uint32_t>(blob, 8), 1u);
    EXPECT_EQ(At<float>(blob, 20), 3.0f);
    EXPECT_EQ(At<float>(blob, 24), 3.0f);
    EXPECT_EQ(At<float>(blob, 28), 3.0f);
    EXPECT_EQ(At<float>(blob, 32), 4.0f);
    EXPECT_EQ(At<uint16_t>(blob, 252), 0x0116);
    EXPECT_EQ(At<float>(blob, 262), 80.0f);
    EXPECT_EQ(At<uint32_t>(blob, 266), 1u);
    EXPECT_EQ(At<uint32_t>(blob, 274), 192u);
    EXPECT_EQ(At<uint32_t>(blob, 290), 10u);
    EXPECT_EQ(At<uint32_t>(blob, 302), 32u);
    EXPECT_EQ(At<uint32_t>(blob, 306), 1u);
    EXPECT_EQ(At<uint32_t>(blob, 310), 1u);
    EXPECT_EQ(At<uint32_t>(blob, 326), 1u);
    EXPECT_EQ(At<uint32_t>(blob, 342), 3u);
    EXPECT_EQ(At<uint32_t>(blob, 350), 1u);
    EXPECT_EQ(At<uint32_t>(blob, 358), 1u);
    // Sixteen 4-byte entries, 366 through 429, each 255 by default; the field at 430 follows them.
    for (int box = 0; box < 16; ++box) EXPECT_EQ(At<uint32_t>(blob, 366 + 4 * box), 255u) << box;
    EXPECT_EQ(At<uint32_t>(blob, 430), 1u);
    // Bytes 44 to 251 are all zero by default.
    for (size_t i = 44; i < 252; ++i) ASSERT_EQ(blob[i], 0) << i;
}

TEST_F(LifecycleTest, ABlobWhoseDeviceCannotBeSelectedLeavesTheSettingsAsTheyWere) {
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    KivGetConfig(&blob, &size);
    uint8_t before[446];
    std::memcpy(before, blob, sizeof before);

    uint8_t changed[446];
    std::memcpy(changed, before, sizeof changed);
    const uint32_t noSuchDevice = 100;
    // Device 100 cannot be selected; the Vpp at 28 changes as well, so a partial copy would show
    // in the comparison.
    std::memcpy(changed + 4, &noSuchDevice, 4);
    const float vpp = 12.5f;
    std::memcpy(changed + 28, &vpp, 4);
    // Refused with 1, and the blob stays byte for byte what it was.
    EXPECT_EQ(KivSetConfig(changed, sizeof changed), 1);
    KivGetConfig(&blob, &size);
    EXPECT_EQ(std::memcmp(blob, before, sizeof before), 0);
}

TEST_F(LifecycleTest, ABlobOfMoreThan446BytesCopiesNothing) {
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    KivGetConfig(&blob, &size);
    uint8_t before[446];
    std::memcpy(before, blob, sizeof before);
    uint8_t big[447];
    std::memset(big, 0x5A, sizeof big);
    // One byte more than the blob; the return value is not checked, only that nothing was copied.
    KivSetConfig(big, sizeof big);
    KivGetConfig(&blob, &size);
    EXPECT_EQ(std::memcmp(blob, before, sizeof before), 0);
}

TEST_F(LifecycleTest, StartingFromAMissingConfigurationFileGives14AndNamesTheFile) {
    EXPECT_EQ(KivStartApplication("no-such.cfg"), 14);
    const std::string text = KivGetLastMessage();
    EXPECT_NE(text.find("Can't open file"), std::string::npos) << text;
    EXPECT_NE(text.find("no-such.cfg"), std::string::npos) << text;
    // A null path gives the same 14.
    EXPECT_EQ(KivStartApplication(nullptr), 14);
}

// The selected device's buffers survive both a bad device and a missing file; writing image[0]
// shows the pointer still refers to live memory.
TEST_F(LifecycleTest, AFailedStartKeepsTheSelectedDeviceWithItsBuffers) {
    WriteText("good.cfg", "Device = 392\n");
    ASSERT_EQ(KivStartApplication("good.cfg"), 0) << KivGetLastMessage();
    BufferInfo before;
    KivGetBuffers(&before);
    uint8_t* pm = before.PmImage;
    ASSERT_NE(pm, nullptr);
    ASSERT_GT(before.PmSize, 4u);

    WriteText("bad.cfg", "Device = 50\n");
    for (const char* cfg : {"bad.cfg", "missing.cfg"}) {
        SCOPED_TRACE(cfg);
        EXPECT_NE(KivStartApplication(cfg), 0);
        BufferInfo after;
        KivGetBuffers(&after);
        uint8_t* image = after.PmImage;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(after.PmSize, before.PmSize);
        image[0] = 0x5A;  // the buffers behind the device are real and writable
        EXPECT_EQ(image[0], 0x5A);
    }
}

TEST_F(LifecycleTest, AnInvalidDeviceNumberInTheConfigurationGives78) {
    // 50, 1289 and 0 each give 78.
    for (const char* value : {"50", "1289", "0"}) {
        WriteText("bad.cfg", std::string("Device = ") + value + "\n");
        EXPECT_EQ(KivStartApplication("bad.cfg"), 78) << value;
    }
}

TEST_F(LifecycleTest, ASpeedIndexOfFourOrMoreGives17AndItsText) {
    EXPECT_EQ(KivInitCom(1, 0, 4), 17);
    EXPECT_STREQ(KivGetLastMessage(), "Invalid baud rate");
    // Any index of 4 or more, 99 included, gives 17.
    EXPECT_EQ(KivInitCom(1, 0, 99), 17);
}

TEST_F(LifecycleTest, APortThatCannotBeOpenedGives2AndCantOpenPortWithTheReason) {
    setenv("KIV_COM9", (dir_ / "no-such-tty").c_str(), 1);
    // Port index 8 reads KIV_COM9. The message gives the path, the port name, the strerror text
    // for ENOENT and a hint.
    EXPECT_EQ(KivInitCom(1, 8, 1), 2);
    EXPECT_EQ(std::string(KivGetLastMessage()),
              "Can't open port:\n" + (dir_ / "no-such-tty").string() +
                  " (COM9): No such file or directory; KIV_COM9 names the programmer's serial device, such as "
                  "/dev/ttyUSB0");
    unsetenv("KIV_COM9");
}

TEST_F(LifecycleTest, SpeedIndexesOpenThePortAtTheirRates) {
    kivemu::PtyPair pty;
    std::string error;
    ASSERT_TRUE(kivemu::OpenPtyPair(&pty, &error)) << error;
    setenv("KIV_COM5", pty.slavePath.c_str(), 1);
    const struct {
        int speedIndex;
        uint32_t custom;
        uint32_t baud;
    } cases[] = {{0, 0, 38400}, {1, 0, 115200}, {2, 0, 230400}, {3, 0, 460800}, {3, 250000, 250000},
                 {-1, 0, 38400}};
    for (const auto& c : cases) {
        WriteText("rate.cfg", "Device = 392\nLowPcUartBaud = " + std::to_string(c.custom) + "\n");
        KivStartApplication("rate.cfg");  // the settings are read whatever the device selection says
        const uint8_t* blob = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(KivInitCom(1, 4, c.speedIndex), 0) << c.speedIndex;
        // The rate is read back from the pty master's line settings.
        EXPECT_EQ(kivemu::ReadLineBaud(pty.master), c.baud) << c.speedIndex << " " << c.custom;
        KivGetConfig(&blob, &size);
        EXPECT_EQ(At<uint32_t>(blob, 0), 4u);
        // The index is stored as given, -1 included, next to port 4 at offset 0.
        EXPECT_EQ(At<int32_t>(blob, 266), c.speedIndex);
        // Released each round so the next KivInitCom can open the same pty again.
        KivReleaseCom();
    }
    unsetenv("KIV_COM5");
    kivemu::ClosePtyPair(&pty);
}

TEST_F(LifecycleTest, ResultsModeZeroLeavesNoResultsFileEvenAReadOnlyOne) {
    // The file is read-only, but removing it depends on the folder's permissions, not the file's,
    // so mode 0 (the last argument) still leaves no results file.
    WriteText("auto01.res", "7\n");
    ASSERT_EQ(chmod("auto01.res", 0444), 0);
    KivDoAction(2, 1, 0, 0, 0, 0, nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "auto01.res"));
}

TEST_F(LifecycleTest, ResultsModeOneWritesTheResultLine) {
    // Mode 1 writes the action's result in decimal with a newline.
    const int result = KivDoAction(2, 1, 0, 0, 0, 1, nullptr);
    EXPECT_EQ(ReadFile(dir_ / "auto01.res"), std::to_string(result) + "\n");
}

// The results file a caller asks for is this run's whole or none. An earlier
// one that cannot be removed (a folder in its place) would be read as this
// run's: the action is refused with 9 before anything runs, and says why;
// a caller that asked for no file is not held back by it. A write that stops
// half-way (a file size limit standing in for a full disk) leaves no part of
// the file, keeps the action's own result and says why first.
TEST_F(LifecycleTest, AResultsFileThatCannotBeThisRunsWholeSaysWhy) {
    struct Limit {
        // Sets the soft RLIMIT_FSIZE and ignores SIGXFSZ, so a write past the limit fails with
        // EFBIG instead of ending the process; the destructor restores both.
        rlimit before{};
        void (*handler)(int) = nullptr;
        explicit Limit(rlim_t bytes) {
            getrlimit(RLIMIT_FSIZE, &before);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = before;
            limit.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, handler);
        }
    };
    kivemu::Emulator emulator;
    ASSERT_TRUE(emulator.Start()) << emulator.ErrorText();
    setenv("KIV_COM6", emulator.SlavePath().c_str(), 1);
    WriteText("results.cfg", "Com = 5\nDevice = 392\n");
    ASSERT_EQ(KivStartApplication("results.cfg"), 0) << KivGetLastMessage();
    ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    // The configuration is removed so that is_empty below sees only what the actions write.
    fs::remove(dir_ / "results.cfg");
    // The action's own result, with nothing in the way.
    const int own = KivDoAction(2, 1, 0, 0, 0, 1, nullptr);
    ASSERT_NE(own, 9);
    // The message is read and the results file removed before the refused case.
    KivGetLastMessage();
    fs::remove(dir_ / "auto01.res");

    // A folder named auto01.res cannot be removed as a file.
    ASSERT_TRUE(fs::create_directory(dir_ / "auto01.res"));
    EXPECT_EQ(KivDoAction(2, 1, 0, 0, 0, 1, nullptr), 9);
    EXPECT_EQ(std::string(KivGetLastMessage()), std::string("Can't open file auto01.res:\n") + std::strerror(EISDIR) +
                                                    " (an earlier auto01.res is there and cannot be removed)");
    EXPECT_TRUE(fs::is_directory(dir_ / "auto01.res"));
    // Mode 0 does not look at the folder and gives the baseline result.
    EXPECT_EQ(KivDoAction(2, 1, 0, 0, 0, 0, nullptr), own);  // no file asked for
    fs::remove(dir_ / "auto01.res");

    int result = -1;
    {
        Limit limit(1);   // "N\n" takes two bytes
        result = KivDoAction(2, 1, 0, 0, 0, 1, nullptr);
    }
    // The action's own result still comes back; the message starts with the EFBIG text, and the
    // folder is empty.
    EXPECT_EQ(result, own);
    const std::string text = KivGetLastMessage();
    EXPECT_EQ(text.rfind(std::string("Can't open file auto01.res:\n") + std::strerror(EFBIG), 0), 0u) << text;
    EXPECT_TRUE(fs::is_empty(dir_)) << "no file, nor a copy of one";
    KivReleaseCom();
    unsetenv("KIV_COM6");
}

// What a host's progress callback sees when it calls back into the library.
struct NestedProbe {
    fs::path dir;
    int calls = 0;
    // Each result starts at -1 and sawFile at true, so a callback that never ran fails the
    // expectations.
    int nested = -1;
    int released = -1;
    int ended = -1;
    bool sawFile = true;
};
// A global because the callback has no user data.
NestedProbe* probe = nullptr;

void KIV_CALL CallBackIn(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                         const char*) {
    // Only the first progress call probes; later calls are counted and return.
    if (probe == nullptr || probe->calls++ != 0) return;
    probe->nested = KivDoAction(1, 1, 0, 0, 0, 1, nullptr);
    probe->released = KivReleaseCom();
    probe->ended = KivEndApplication();
    // Whether the outer action's results file exists while that action is still running.
    probe->sawFile = fs::exists(probe->dir / "auto01.res");
}

TEST_F(LifecycleTest, ANestedActionGives20AndTheFirstCallStillWritesItsResultsFile) {
    kivemu::Emulator emulator;
    ASSERT_TRUE(emulator.Start()) << emulator.ErrorText();
    setenv("KIV_COM6", emulator.SlavePath().c_str(), 1);
    WriteText("nested.cfg", "Com = 5\nDevice = 392\n");
    ASSERT_EQ(KivStartApplication("nested.cfg"), 0) << KivGetLastMessage();
    ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();

    NestedProbe seen;
    seen.dir = dir_;
    probe = &seen;
    KivInstallCBTestWindow(CallBackIn);
    const int first = KivDoAction(2, 1, 0, 0, 0, 1, nullptr);
    KivInstallCBTestWindow(nullptr);
    probe = nullptr;

    EXPECT_GT(seen.calls, 0);
    // The nested action, the release and the end each give 20 while the outer action runs.
    EXPECT_EQ(seen.nested, 20);
    EXPECT_EQ(seen.released, 20);  // the running operation keeps its port
    EXPECT_EQ(seen.ended, 20);     // and its buffers
    // The results file did not exist during the callback; it is written afterwards, with the outer
    // action's result.
    EXPECT_FALSE(seen.sawFile);
    EXPECT_EQ(ReadFile(dir_ / "auto01.res"), std::to_string(first) + "\n");
    EXPECT_NE(first, 20);
    KivReleaseCom();
    unsetenv("KIV_COM6");
}

TEST_F(LifecycleTest, TheVersionAndWelcomeTextsAreTheLibrarys) {
    char text[512];
    EXPECT_EQ(KivReadDllVersion(text), 0);
    EXPECT_STREQ(text, "4.13.1a Jan-15");
    // Indexes 0 to 3 return 0 with their texts; index 3 is the list of news, checked at its start
    // and its end.
    EXPECT_EQ(KivGetWelcome(0, text), 0);
    EXPECT_STREQ(text, "What's New (Version 4.13.1a Jan-15)");
    EXPECT_EQ(KivGetWelcome(1, text), 0);
    EXPECT_STREQ(text, "New Programmer KIV2-COMBO");
    EXPECT_EQ(KivGetWelcome(2, text), 0);
    EXPECT_STREQ(text, "Production Quality 12-Channel GANG Programmer");
    EXPECT_EQ(KivGetWelcome(3, text), 0);
    const std::string news = text;
    EXPECT_EQ(news.rfind("1) New preference: KIV2-COMBO - disconnect opto-barrier after action\n", 0), 0u);
    const std::string last = "\n5) Command Line: added switch /q to select environment number ";
    ASSERT_GE(news.size(), last.size());
    EXPECT_EQ(news.substr(news.size() - last.size()), last);
    std::strcpy(text, "x");
    // Index 4 gives -1 and empties the buffer, overwriting the "x" placed there.
    EXPECT_EQ(KivGetWelcome(4, text), -1);
    EXPECT_STREQ(text, "");
}

TEST_F(LifecycleTest, DisplayValuesWithSerializationOffAreEmpty) {
    KivDisplayValues values;
    // The struct is filled with 0x7F so that any field the call leaves alone shows up.
    std::memset(&values, 0x7F, sizeof values);
    KivDisplayValues* out = &values;
    KivGetDisplayValues(out);
    // With serialization off the texts are empty, but the text pointers are still non-null.
    EXPECT_EQ(values.SerializationOn, 0u);
    EXPECT_STREQ(values.SerialNumberText, "");
    ASSERT_NE(values.HexFileText, nullptr);
    ASSERT_NE(values.SerFileText, nullptr);
    EXPECT_STREQ(values.SerFileText, "");
}

TEST(LibraryEnd, EndingTwiceAndThenUnloadingIsSafe) {
    // EXPECT_EXIT runs the block in a child process, so ending the library there leaves this
    // process's library alone; exit code 0 shows that the two ends, the release and the unload all
    // returned normally.
    EXPECT_EXIT(
        {
            KivEndApplication();
            KivEndApplication();
            KivReleaseCom();
            std::exit(0);  // the unload ends the library once more
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
