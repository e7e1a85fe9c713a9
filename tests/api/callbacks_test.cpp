// The host callbacks and the result texts as a host sees them, through the
// library's exports only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kiv_api.h"

namespace {

int redrawCalls = 0;
void KIV_CALL CountRedraw() { ++redrawCalls; }
void KIV_CALL ErrorLine(int32_t, const char*) {}
void KIV_CALL TestWindow(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                         const char*) {}
int32_t KIV_CALL MessageBox(const char*, const char*, uint32_t) { return 6; }
void KIV_CALL ChecksumChange(uint32_t) {}
void KIV_CALL ManIdChange(uint32_t) {}
void KIV_CALL NoArguments() {}

// Installs `cb`, checks the installer hands back the same pointer, then
// removes it with 0 and checks that 0 comes back.
template <typename Callback>
void ExpectInstallReturnsThePointer(Callback (*install)(Callback), Callback cb, const char* name) {
    EXPECT_EQ(install(cb), cb) << name;
    EXPECT_EQ(install(cb), cb) << name << " (installed twice)";
    EXPECT_EQ(install(nullptr), nullptr) << name;
}

TEST(CallbackInstallers, ReturnTheStoredPointerAndZeroWhenRemoving) {
    ExpectInstallReturnsThePointer(KivInstallCBPutErrorLine, &ErrorLine, "PutErrorLine");
    ExpectInstallReturnsThePointer(KivInstallCBMessageBox, &MessageBox, "MessageBox");
    ExpectInstallReturnsThePointer(KivInstallCBOnChecksumChange, &ChecksumChange,
                                   "OnChecksumChange");
    ExpectInstallReturnsThePointer(KivInstallCBOnManIdChange, &ManIdChange, "OnManIdChange");
    ExpectInstallReturnsThePointer(KivInstallCBOnRangeChange, &NoArguments, "OnRangeChange");
    ExpectInstallReturnsThePointer(KivInstallCBOnRedrawChannelList, &NoArguments,
                                   "OnRedrawChannelList");
    ExpectInstallReturnsThePointer(KivInstallCBOnOpenConfigFail, &NoArguments, "OnOpenConfigFail");
    ExpectInstallReturnsThePointer(KivInstallCBOnSerDisabled, &NoArguments, "OnSerDisabled");
    ExpectInstallReturnsThePointer(KivInstallCBDeviceEnable, &NoArguments, "DeviceEnable");
    KivInstallCBTestWindow(&TestWindow);
    KivInstallCBTestWindow(nullptr);
}

TEST(CallbackInstallers, InstallingNeverCallsTheCallback) {
    redrawCalls = 0;
    KivInstallCBOnRedrawChannelList(&CountRedraw);
    KivInstallCBOnRangeChange(&CountRedraw);
    KivInstallCBOnOpenConfigFail(&CountRedraw);
    KivInstallCBOnSerDisabled(&CountRedraw);
    KivInstallCBDeviceEnable(&CountRedraw);
    EXPECT_EQ(redrawCalls, 0);
    for (auto install : {KivInstallCBOnRedrawChannelList, KivInstallCBOnRangeChange,
                         KivInstallCBOnOpenConfigFail, KivInstallCBOnSerDisabled,
                         KivInstallCBDeviceEnable}) {
        install(nullptr);
    }
}

// The redraw callback is called after the port opens; once removed, it is not.
// The port is the configured one (useArgs 0), so the settings stay as they are.
TEST(CallbackInstallers, ARemovedCallbackIsNoLongerCalled) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    // The configured port (offset 0 of the settings, 0 = COM1) leads to the pseudo-terminal.
    const uint8_t* settings = nullptr;
    uint32_t size = 0;
    KivGetConfig(&settings, &size);
    ASSERT_NE(settings, nullptr);
    ASSERT_GE(size, 4u);
    uint32_t com = 0;
    std::memcpy(&com, settings, sizeof com);
    const std::string variable = "KIV_COM" + std::to_string(com + 1);
    setenv(variable.c_str(), slave.c_str(), 1);

    redrawCalls = 0;
    KivInstallCBOnRedrawChannelList(&CountRedraw);
    const int opened = KivInitCom(0, 0, 0);
    KivReleaseCom();
    KivInstallCBOnRedrawChannelList(nullptr);
    const int reopened = KivInitCom(0, 0, 0);
    KivReleaseCom();
    unsetenv(variable.c_str());
    close(master);

    if (opened != 0 || reopened != 0) {
        GTEST_SKIP() << "the port layer could not open a pseudo-terminal (" << opened << ", "
                     << reopened << "): " << KivGetLastMessage();
    }
    EXPECT_EQ(redrawCalls, 1);
}

TEST(KivGetLastMessage, GivesTheTextOnceAndThenAnEmptyText) {
    KivGetLastMessage();  // start with nothing pending
    EXPECT_STREQ(KivGetLastMessage(), "");
    ASSERT_EQ(KivInitCom(1, 0, 4), 17);  // speed index out of range sets the text of result 17
    EXPECT_STREQ(KivGetLastMessage(), "Invalid baud rate");
    EXPECT_STREQ(KivGetLastMessage(), "");
}

TEST(KivGetErrorMessage, AnswersThroughTheExportWithSignedUnknownCodes) {
    EXPECT_STREQ(KivGetErrorMessage(0), "Operation OK");
    EXPECT_STREQ(KivGetErrorMessage(17), "Invalid baud rate");
    EXPECT_STREQ(KivGetErrorMessage(76), "Unknown error (76)");
    EXPECT_STREQ(KivGetErrorMessage(static_cast<uint32_t>(-1)), "Unknown error (-1)");
}

}  // namespace
