// The read action of the command-line build: the HEX file named in
// KivDoAction's last argument, the overwrite question and the started flag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "device/current_device.h"
#include "engine/selection.h"
#include "kiv_api.h"
#include "kivdll/kivdll_build.h"
#include "kivdll_test_support.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kivdll_test {
namespace {

// These tests cover the read path that saves a HEX file. The fixture selects device 392 and fills
// its program memory with a non-blank pattern so that a written file carries data, and it clears
// the started flag after each test. ReadResultToFile is called directly to check how the started
// flag and the box answer decide whether an existing file is replaced. KivDoAction with action 3
// checks that the results file auto01.res holds the result followed by a newline. kYes and kNo are
// the answers the recording box callback returns.
constexpr int32_t kYes = 6;
constexpr int32_t kNo = 7;
// This is the style the overwrite question must carry in its low byte.
constexpr uint32_t kYesNoQuestion = 0x04 | 0x20;
const std::string kOldContent = "old content\n";

class ReadToFile : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        kiv::ResetLiveSettings();  // COM1, which the scratch folder leaves without a device
        kiv::State().portReopenMask = 0;
        // A selected device whose image is not blank, as after a read.
        ASSERT_EQ(kiv::SelectDeviceByNumber(392), 0);
        kiv::ApplyDevice(1);
        auto& pm = kiv::Images().pm;
        // i * 7 wraps modulo 256; for example, i = 40 gives 280, stored as 24.
        for (size_t i = 0; i < pm.size(); ++i) pm[i] = static_cast<uint8_t>(i * 7);
        kiv::State().quietMode = 1;
        kiv::SetLastResult(0);
    }
    void TearDown() override {
        kiv::ResetLibraryStartedForTest();
        ScratchFolderTest::TearDown();
    }
};

TEST_F(ReadToFile, WithoutAPathRunsNothingAndGives9InTheResultsFile) {
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(path ? "empty path" : "null path");
        // With a null or empty path, nothing runs, the result is 9, the results file holds "9\n",
        // and no box is shown.
        EXPECT_EQ(KivDoAction(3, 1, 0, 0, 0, 1, path), 9);
        EXPECT_EQ(ReadText("auto01.res"), "9\n");
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(ReadToFile, StartApplicationSetsTheStartedFlagEvenWhenItFails) {
    kiv::ResetLibraryStartedForTest();
    // A missing configuration gives 14, but the started flag is still set.
    EXPECT_EQ(KivStartApplication(Path("missing.cfg").c_str()), 14);
    EXPECT_TRUE(kiv::LibraryStarted());
}

TEST_F(ReadToFile, ReplacesOrKeepsAnExistingFileAsTheStartedFlagAndTheAnswerSay) {
    struct Case {
        const char* name;
        bool started;
        bool exists;
        int32_t answer;
        bool asked;
        bool written;
    };
    // A box is asked for only when the library is not started and the file exists; in that case,
    // only a Yes answer lets the file be written.
    const Case cases[] = {
        {"started, existing file", true, true, kNo, false, true},
        {"started, new file", true, false, kNo, false, true},
        {"not started, new file", false, false, kNo, false, true},
        {"not started, existing file, No", false, true, kNo, true, false},
        {"not started, existing file, Yes", false, true, kYes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("read.hex");
        std::remove(path.c_str());
        if (c.exists) WriteText(path, kOldContent);
        kiv::ResetLibraryStartedForTest();
        // The flag is reset first so that each case sets only its own state.
        if (c.started) kiv::MarkLibraryStarted();
        Boxes().clear();
        BoxAnswer() = c.answer;
        kiv::SetLastResult(0);

        kiv::ReadResultToFile(path.c_str());

        EXPECT_EQ(kiv::LastResult(), 0);
        ASSERT_EQ(Boxes().size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(Boxes()[0].text, "Overwrite existing file \"" + path + "\"?");
            EXPECT_EQ(Boxes()[0].style & 0xFF, kYesNoQuestion);
        }
        const std::string content = ReadText(path);
        if (c.written) {
            EXPECT_EQ(content.substr(0, 1), ":");
            // ":00000001FF" is the Intel HEX end-of-file record, which every written file must
            // contain.
            EXPECT_NE(content.find(":00000001FF"), std::string::npos);
        } else {
            EXPECT_TRUE(content == kOldContent);
        }
    }
}

TEST_F(ReadToFile, AFailedWriteGives9AndLeavesNoFile) {
    kiv::MarkLibraryStarted();
    // The folder does not exist, so opening the file fails.
    const std::string path = Path("no_such_folder/read.hex");
    kiv::ReadResultToFile(path.c_str());
    EXPECT_EQ(kiv::LastResult(), 9);
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(ReadToFile, AReadThatFailsLeavesTheFileAndReturnsTheReadsResult) {
    const std::string path = Path("read.hex");
    WriteText(path, kOldContent);
    kiv::MarkLibraryStarted();
    // No programmer: the port of the configuration does not exist.
    const int result = KivDoAction(3, 1, 0, 0, 0, 1, path.c_str());
    EXPECT_NE(result, 0);
    // The result is the read's own failure, not the 9 of a failed file write.
    EXPECT_NE(result, 9);
    EXPECT_EQ(ReadText("auto01.res"), std::to_string(result) + "\n");
    EXPECT_TRUE(ReadText(path) == kOldContent);
    // The stored HEX file name is left empty after the failed read.
    EXPECT_EQ(kiv::State().hexFileName[0], '\0');
}

}  // namespace
}  // namespace kivdll_test
