// The first mismatches that a failed verify adds to the last-error text (the
// command line's closing message shows them): one case per memory area, the
// area named once per change, at most three entries, the room the text has
// left, and a code-protected part.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api/callbacks.h"
#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "engine/runner.h"
#include "engine/selection.h"
#include "frames/command_frames.h"
#include "platform/last_error.h"
#include "platform/settings.h"
#include "steps/error_report.h"
#include "steps/run_results.h"
#include "steps/step_helpers.h"
#include "run_context_support.h"

namespace {

// The device chosen here decides the addresses that the expected texts show: ID locations are
// printed from 2000 up, and the configuration word is printed at 2007. SetUp requires ApplyDevice
// to return 0 for it.
constexpr uint32_t kPic16F877A = 392;

// This holds each line that the error-line callback received. The test checks only whether it is
// empty, not what it says.
std::vector<std::string> g_lines;
// The callback's signature takes the report as a C string. The first argument is ignored, and
// emplace_back copies the text into a std::string.
void CollectLine(int32_t, const char* line) { g_lines.emplace_back(line); }

// Program memory word w: expected (image) and read (copy), little-endian.
void PmWord(uint32_t w, uint16_t expected, uint16_t read) {
    // Each word takes two bytes, low byte first. For example, word 5 with 0x1234 puts 0x34 at
    // pm[10] and 0x12 at pm[11]. The cast keeps only the low eight bits.
    kiv::Images().pm[2 * w] = static_cast<uint8_t>(expected);
    kiv::Images().pm[2 * w + 1] = static_cast<uint8_t>(expected >> 8);
    kiv::Images().pmCopy[2 * w] = static_cast<uint8_t>(read);
    kiv::Images().pmCopy[2 * w + 1] = static_cast<uint8_t>(read >> 8);
}

// This appends each word index to the program memory list and counts it. It writes no image bytes,
// so a word listed without PmWord keeps whatever the images already hold, as in the "no room left"
// case.
void PmErrors(std::initializer_list<uint32_t> words) {
    auto& e = kiv::Errors();
    for (uint32_t w : words) e.pmList[e.pmErrors++] = w;
}

// ID images take two bytes per entry, and the high byte is zeroed. The report prints that high
// byte as "xx". For example, entry 2 with expected 0x07 and read 0x0F prints "2002: expected xx07,
// read xx0f".
void IdError(uint32_t entry, uint8_t expected, uint8_t read) {
    auto& e = kiv::Errors();
    e.idList[e.idErrors++] = entry;
    kiv::Images().id[2 * entry] = expected;
    kiv::Images().id[2 * entry + 1] = 0;
    kiv::Images().idCopy[2 * entry] = read;
    kiv::Images().idCopy[2 * entry + 1] = 0;
}

// Data memory is byte-addressed. The listed address indexes both images directly, and the report
// prints one byte per side.
void DmError(uint32_t address, uint8_t expected, uint8_t read) {
    auto& e = kiv::Errors();
    e.dmList[e.dmErrors++] = address;
    kiv::Images().dm[address] = expected;
    kiv::Images().dmCopy[address] = read;
}

// The count is set to 1 rather than incremented, so a second call still reports one configuration
// mismatch. Only word 0 is set, and it is printed as 2007.
void ConfigError(uint16_t expected, uint16_t read) {
    kiv::Errors().cwErrors = 1;
    kiv::ConfigWords()[0] = expected;
    kiv::ReportConfigReadWords()[0] = read;
}

// The test body calls SetUp itself before every case, so each case starts from the device,
// settings and helper state set here, not from what the previous case left.
class MismatchDetail : public testing::Test {
protected:
    void SetUp() override {
        kiv::RegisterBuiltinDatabase();
        kiv::ResetLiveSettings();
        kiv_test::PointRunAtLiveState();
        // When gtest calls SetUp, a failed ApplyDevice stops the test before its body. When the
        // loop calls SetUp, the failure is recorded and the case still runs.
        ASSERT_EQ(kiv::ApplyDevice(kPic16F877A, 0), 0);
        // Replacing the step helpers with a fresh value clears what an earlier case set through
        // them, such as codeProtected.
        kiv::StepHelpers() = kiv::StepHelperState{};
        // Zeroing the read-back configuration words keeps a value written by an earlier case's
        // ConfigError from leaking into a later one.
        std::fill_n(kiv::ReportConfigReadWords(), kiv::kConfigWordCount, uint16_t{0});
        g_lines.clear();
        // No callback is installed here, so only the loop's second pass, which installs
        // CollectLine, produces lines.
        kiv::Callbacks().errorLine = nullptr;
    }
    void TearDown() override { kiv::Callbacks().errorLine = nullptr; }
};

TEST_F(MismatchDetail, EachAreaIsNamedWithItsFirstMismatches) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int32_t total;
        std::string before;  // the last-error text before
        std::string after;   // and after
    };
    // 200 characters leave room for one program memory entry but not two. With 270 characters
    // there is room for none, so the text is kept as it was.
    const std::string longText(200, 'x');  // room for one entry
    const Case cases[] = {
        {"program memory", [] { PmErrors({0, 5}); PmWord(0, 0x2805, 0x3FFF); PmWord(5, 0x1234, 0x1235); }, 2,
         "Verification error",
         "Verification error\nfirst of 2 mismatches: program memory 0000: expected 2805, read 3fff; "
         "0005: expected 1234, read 1235"},
        {"ID locations", [] { IdError(2, 0x07, 0x0F); }, 1, "Verification error",
         "Verification error\nfirst of 1 mismatches: ID location 2002: expected xx07, read xx0f"},
        {"data memory", [] { DmError(0x10, 0xAB, 0xFF); }, 1, "Verification error",
         "Verification error\nfirst of 1 mismatches: data memory 0010: expected ab, read ff"},
        {"configuration word", [] { ConfigError(0x3FFF, 0x1FFF); }, 1, "Verification error",
         "Verification error\nfirst of 1 mismatches: configuration word 2007: expected 3fff, read 1fff"},
        {"an area named again only after another",
         [] {
             // The areas go program memory, then data memory, then data memory again. The area
             // name is printed only where the area changes, so 0004 follows 0003 without a second
             // "data memory".
             PmErrors({1});
             PmWord(1, 0x0001, 0x0000);
             DmError(3, 0x01, 0x02);
             DmError(4, 0x03, 0x04);
         },
         3, "Verification error",
         "Verification error\nfirst of 3 mismatches: program memory 0001: expected 0001, read 0000; "
         "data memory 0003: expected 01, read 02; 0004: expected 03, read 04"},
        {"at most three, in report order",
         [] {
             // There are four mismatches in four areas, but only the first three appear, in the
             // order program memory, ID, data memory. The configuration word is dropped, though
             // the heading still says 4. Because the text before is empty, the result starts with
             // "first of" and no leading newline.
             PmErrors({0});
             PmWord(0, 0x0102, 0x0103);
             IdError(0, 0x01, 0x02);
             DmError(0, 0x05, 0x06);
             ConfigError(0x3FFF, 0x1FFF);
         },
         4, "",
         "first of 4 mismatches: program memory 0000: expected 0102, read 0103; ID location 2000: expected xx01, "
         "read xx02; data memory 0000: expected 05, read 06"},
        {"a code-protected part says so first",
         [] {
             // With code protection set, the note "the device is code-protected; " comes before
             // the first entry.
             kiv::StepHelpers().codeProtected = 1;
             PmErrors({7});
             PmWord(7, 0x3FFF, 0x0000);
         },
         1, "Verification error",
         "Verification error\nfirst of 1 mismatches: the device is code-protected; program memory 0007: expected "
         "3fff, read 0000"},
        {"a code-protected part with nothing listed",
         [] {
             // No list is filled, but a parity error gives a non-zero total. The note still
             // appears, followed by no entries.
             kiv::StepHelpers().codeProtected = 1;
             kiv::Errors().parityErrors = 1;
         },
         1, "Verification error", "Verification error\nfirst of 1 mismatches: the device is code-protected; "},
        {"parity errors alone list nothing", [] { kiv::Errors().parityErrors = 2; }, 2, "Verification error",
         "Verification error"},
        {"what does not fit is left out",
         [] {
             // Both words hold the same mismatch, so whether the second appears depends only on
             // the room left after the 200-character text.
             PmErrors({0, 1});
             PmWord(0, 0x2805, 0x3FFF);
             PmWord(1, 0x2805, 0x3FFF);
         },
         2, longText,
         longText + "\nfirst of 2 mismatches: program memory 0000: expected 2805, read 3fff"},
        {"a text with no room left is kept", [] { PmErrors({0}); }, 1, std::string(270, 'y'),
         std::string(270, 'y')},
    };
    // Every case runs twice. Both passes must give the same last-error text; only the callback's
    // lines differ.
    for (const bool withCallback : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withCallback ? ", with an error-line callback" : ""));
            SetUp();
            if (withCallback) kiv::Callbacks().errorLine = CollectLine;
            c.setUp();
            // The total is set after the case's setUp and is the number that the heading "first of
            // N" prints. The parity-only case shows that a total with no listed entries adds
            // nothing.
            kiv::Errors().total = c.total;
            kiv::SetLastErrorText(c.before.c_str());
            // This has to come after the case has filled the errors and images, and before
            // ReportMismatches reads them.
            kiv::HandOverRunResults();  // as the run ends: the report reads the run's results
            kiv::ReportMismatches(c.total);
            EXPECT_EQ(kiv::PeekLastErrorText(), c.after);
            // The host gets the report whole, or nothing without a callback.
            EXPECT_EQ(g_lines.empty(), !withCallback);
        }
    }
}

}  // namespace
