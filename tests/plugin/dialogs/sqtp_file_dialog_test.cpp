// The Create SQTP File dialog on the real library: what it shows, what it
// refuses, and the file it writes against the library's own writer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QLineEdit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "dialogs/sqtp_file_dialog.h"
#include "kiv_api.h"
#include "test_folder.h"

namespace kivtest {
namespace {

using kivplugin::SqtpFileDialog;

// Scripted prompts that count how often the dialog asks for a file name and for overwrite consent,
// and collect every error text, so each test can check exactly which questions were put and what
// was reported.
struct FakePrompts : kivplugin::SqtpPrompts {
    std::string answer;  // empty: cancel
    bool overwrite = false;
    int chooseAsked = 0, overwriteAsked = 0;
    std::vector<std::string> errors;
    // The answer is written out even when empty, but an empty answer returns false, which the
    // dialog must treat as a cancelled file choice.
    bool ChooseFile(QWidget*, std::string* path) override {
        ++chooseAsked;
        *path = answer;
        return !answer.empty();
    }
    bool ConfirmOverwrite(QWidget*, const std::string&) override {
        ++overwriteAsked;
        return overwrite;
    }
    // Errors are kept in order rather than shown, so a test can compare the exact wording and how
    // many were raised.
    void ShowError(QWidget*, const std::string& text) override { errors.push_back(text); }
};

// Reads in binary mode so that file contents are compared byte for byte; a file that does not
// exist reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SqtpDialogTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        std::ofstream("start.cfg") << "Device = 392\n";  // an 8K-word mid-range part
        // The library must be running before any dialog is built, because the dialog fills its
        // fields from the library's current SQTP settings.
        ASSERT_EQ(KivStartApplication("start.cfg"), 0) << KivGetLastMessage();
        KivGetLastMessage();
    }
    void TearDown() override {
        KivEndApplication();
        FolderTest::TearDown();
    }
    // Widgets are found by object name; a name the dialog does not use gives null, and the
    // dereference in the caller then crashes the test.
    QLineEdit* Edit(SqtpFileDialog& d, const char* id) { return d.findChild<QLineEdit*>(id); }
    // Checking one radio in an exclusive group unchecks the others, which is how the tests pick a
    // single scheme.
    void Check(SqtpFileDialog& d, const char* id) { d.findChild<QAbstractButton*>(id)->setChecked(true); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // The dialog gets the library's real entry points; a test replaces one member, as the fault
    // test does with validate, to change a single call.
    kivplugin::SqtpCalls calls_{&KivGetSqtpDialog, &KivValidateSqtpDialog, &KivCreateSqtpFile, &KivGetLastMessage};
    FakePrompts prompts_;
};

TEST_F(SqtpDialogTest, ShowsTheLibrarySettingsWithNumbersInFourHexDigits) {
    SqtpDialog library{};
    KivGetSqtpDialog(&library);
    SqtpFileDialog dialog(calls_, prompts_);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Create SQTP File");
    char text[16];
    // "%.4X" pads to at least four upper-case hex digits, so 0x1F must show as "001F"; wider
    // values are shown in full.
    std::snprintf(text, sizeof text, "%.4X", library.StartAddress);
    EXPECT_EQ(Edit(dialog, "startAddress")->text().toStdString(), text);
    std::snprintf(text, sizeof text, "%.4X", library.ByteCount);
    EXPECT_EQ(Edit(dialog, "wordCount")->text().toStdString(), text);
    std::snprintf(text, sizeof text, "%.4X", library.Increment);
    EXPECT_EQ(Edit(dialog, "increment")->text().toStdString(), text);
    EXPECT_EQ(Edit(dialog, "startValue")->text().toStdString(), library.FirstSerial);
    const char* radios[] = {"random", "pseudoRandom", "sequential", "userFile"};
    // Scheme indexes the radio names in this order, so 2 is "sequential", the same value the file
    // test sets by hand.
    ASSERT_LT(library.Scheme, 4u);
    EXPECT_TRUE(dialog.findChild<QAbstractButton*>(radios[library.Scheme])->isChecked());
    QDir().mkpath(KIV_SHOT_DIR);
    dialog.grab().save(QString(KIV_SHOT_DIR) + "/sqtp_file_dialog.png");
}

TEST_F(SqtpDialogTest, WritesTheFileTheLibraryWritesForTheSameValues) {
    SqtpFileDialog dialog(calls_, prompts_);
    Check(dialog, "sequential");
    // The dialog takes the "0x" prefix as optional: "0x3" and "2" must reach the library as
    // ByteCount 3 and Increment 2.
    Edit(dialog, "wordCount")->setText("0x3");
    Edit(dialog, "increment")->setText("2");
    Edit(dialog, "startValue")->setText("12AB");
    // The chosen name has no suffix, so the dialog writes "made.ser", which is the name read back
    // below.
    prompts_.answer = Path("made");
    dialog.accept();
    ASSERT_TRUE(prompts_.errors.empty()) << prompts_.errors.front();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompts_.overwriteAsked, 0);

    // Starting from the library's settings and changing only the fields the dialog edited makes
    // every other field match what the dialog passed.
    SqtpDialog same{};
    KivGetSqtpDialog(&same);
    same.Scheme = 2;
    same.ByteCount = 3;
    same.Increment = 2;
    std::strcpy(same.FirstSerial, "12AB");
    ASSERT_EQ(KivCreateSqtpFile(&same, Path("library.ser").c_str()), 0) << KivGetLastMessage();
    const std::string made = ReadAll(Path("made.ser"));
    // Guards against both files being missing or empty, which would still compare equal.
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(made, ReadAll(Path("library.ser")));
}

TEST_F(SqtpDialogTest, AnExistingFileIsReplacedOnlyAfterYes) {
    const std::string path = Path("old.ser");
    std::ofstream(path) << "keep me";
    // The same prompts object serves both passes, so the overwrite counter is reset each time; the
    // first pass answers no and must leave "keep me" in place, the second answers yes and must
    // replace it.
    for (const bool yes : {false, true}) {
        SqtpFileDialog dialog(calls_, prompts_);
        Check(dialog, "sequential");
        prompts_.answer = path;
        prompts_.overwrite = yes;
        prompts_.overwriteAsked = 0;
        dialog.accept();
        EXPECT_EQ(prompts_.overwriteAsked, 1);
        EXPECT_EQ(dialog.result(), yes ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(ReadAll(path) == "keep me", !yes);
    }
    EXPECT_TRUE(prompts_.errors.empty());
}

TEST_F(SqtpDialogTest, RefusedInputKeepsTheDialogOpenWithTheReason) {
    const struct {
        const char* what;
        const char* field;  // null: no radio checked
        const char* value;
        std::string error;
        bool asksForFile;
    } cases[] = {
        {"no scheme checked", nullptr, nullptr,
         "Choose a serial number scheme: Random, Pseudo-random, Sequential or User file", false},
        {"a range beyond the device, refused by the library", "startAddress", "FFFF",
         "End address must be 0...1FFF", false},
        {"a start value too long for its field", "startValue", "12345678901234567890",
         "Start value \"12345678901234567890\" is longer than 19 characters", false},
        {"a user file name too long for its field", "userFileName", "abcdefghijklmnopqrst.txt",
         "User file name \"abcdefghijklmnopqrst.txt\" is longer than 19 characters", false},
        {"an address beyond 32 bits", "startAddress", "100000000",
         "Start address \"100000000\" does not fit in 32 bits", false},
        {"a count beyond 32 bits", "wordCount", "0x1FFFFFFFF", "Number of words \"0x1FFFFFFFF\" does not fit in 32 bits",
         false},
        {"the file dialog cancelled", "startValue", "1", "-", true},
    };
    // Prompts are reset per case so that counters and errors belong to that case alone.
    for (const auto& c : cases) {
        prompts_ = FakePrompts{};
        SqtpFileDialog dialog(calls_, prompts_);
        if (c.field == nullptr) {
            auto* group = dialog.findChild<QAbstractButton*>("random")->group();
            // An exclusive group will not let its checked button be unchecked, so exclusivity is
            // turned off before every radio is cleared.
            group->setExclusive(false);
            for (QAbstractButton* b : group->buttons()) b->setChecked(false);
        } else {
            Check(dialog, "sequential");
            Edit(dialog, c.field)->setText(c.value);
        }
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << c.what;
        // Only the cancelled-file case gets as far as the file prompt; every other case must be
        // refused before any file name is asked for.
        EXPECT_EQ(prompts_.chooseAsked, c.asksForFile ? 1 : 0) << c.what;
        if (c.asksForFile) {
            EXPECT_TRUE(prompts_.errors.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(prompts_.errors.size(), 1u) << c.what;
        EXPECT_EQ(prompts_.errors[0], c.error) << c.what;
    }
    // No case may leave a .ser file behind, including the refusals from the library and the
    // cancel.
    EXPECT_TRUE(QDir(QString::fromStdString(dir_.string())).entryList({"*.ser"}).isEmpty());
}

TEST_F(SqtpDialogTest, AFaultInsideTheLibraryIsShownAndTheDialogStays) {
    kivplugin::SqtpCalls throwing = calls_;
    // A validate call that throws must be caught by the dialog, reported with its fixed text, and
    // leave the dialog open.
    throwing.validate = [](const SqtpDialog*) -> int { throw std::runtime_error("fault"); };
    SqtpFileDialog dialog(throwing, prompts_);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(prompts_.errors[0], "Exception calling KIV DLL");
}

TEST(SqtpFilePath, GetsTheSuffixOnlyWhenItHasNone) {
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {{"/tmp/a", "/tmp/a.ser"},
                 {"/tmp/a.ser", "/tmp/a.ser"},
                 {"/tmp/a.ser.bak", "/tmp/a.ser.bak"},
                 {"/tmp/x.series/a", "/tmp/x.series/a"},
                 {"/tmp/a.SER", "/tmp/a.SER.ser"}};
    // As these cases pin, ".ser" anywhere in the chosen path, even inside a directory name or
    // before another extension, leaves the path as chosen; the match is case-sensitive, so "a.SER"
    // still gets the suffix.
    for (const auto& c : cases) EXPECT_EQ(kivplugin::SqtpFilePath(c.chosen), c.written) << c.chosen;
}

}  // namespace
}  // namespace kivtest
