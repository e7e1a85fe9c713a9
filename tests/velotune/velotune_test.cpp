// Velotune under the offscreen platform: its logic as tables, and the
// dialogs driven in-process with message boxes, file choices and modal
// dialogs answered by the test. Screenshots go to the build's test folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <deque>
#include <fstream>
#include <sstream>

#include "kiv_api.h"
#include "main_dialog.h"
#include "side_dialogs.h"
#include "test_folder.h"
#include "velotune_logic.h"

#if defined(__SANITIZE_ADDRESS__)
// The font library keeps its configuration for the life of the process; the
// screenshots are the first to load it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

// Readable QString values in failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using velotune::MainDialog;

// Created on first use and never deleted, so all tests share one application; argc and argv are
// static because QApplication keeps referring to them.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_velotune";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The folder is made on each call; mkpath also succeeds when it already exists.
QString ShotFolder() {
    const QString folder = QStringLiteral(KIV_BINARY_DIR) + QStringLiteral("/tests/velotune_screenshots");
    QDir().mkpath(folder);
    return folder;
}

// Shown and resized before the grab, with pending events processed, so the picture holds the final
// layout.
void Shot(QWidget& w, const char* name) {
    w.show();
    w.adjustSize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.grab().save(ShotFolder() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const QString kGapsHex = QStringLiteral(KIV_TEST_DATA) + QStringLiteral("/hex/pic18f4550_gaps.hex");

// The text and caption of one message box the code asked for.
struct Message {
    QString text, caption;
};

// A folder per test that is also the XDG configuration folder, and hooks
// that answer every question from a queue.
class VelotuneTest : public kivtest::FolderTest {
protected:
    // XDG_CONFIG_HOME points at the test's own folder, so the lock, the ini file and the working
    // configuration are made there and removed with it.
    void SetUp() override {
        FolderTest::SetUp();
        App();
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // Records every message and answers from answers_, front first, with Cancel once the queue
        // is empty.
        hooks_.message = [this](const QString& text, const QString& caption, QMessageBox::StandardButtons,
                                QMessageBox::Icon) {
            messages_.push_back({text, caption});
            if (answers_.empty()) return QMessageBox::Cancel;
            const auto b = answers_.front();
            answers_.pop_front();
            return b;
        };
        // Returns the next queued file, or an empty string when none is left, which reads as a
        // cancelled choice.
        hooks_.openFile = [this](const QString&, const QString&, const QString&) {
            if (files_.empty()) return QString();
            const QString f = files_.front();
            files_.pop_front();
            return f;
        };
        // Modal dialogs run through dialogs_ when a test sets it, and are rejected otherwise.
        hooks_.exec = [this](QDialog& d) { return dialogs_ ? dialogs_(d) : int(QDialog::Rejected); };
        hooks_.openHelp = [](const QString&) { return true; };
        hooks_.animationStepMs = 0;
    }
    void TearDown() override {
        // Ends the library in case a test left it started.
        KivEndApplication();
        unsetenv("XDG_CONFIG_HOME");
        FolderTest::TearDown();
    }

    // Starts the library on a small menu.cfg in the current folder, walks its menu items and
    // returns the Id of the Kind 2 item named name; the library is ended again, and 0, meaning not
    // found, fails the test.
    static uint32_t DeviceNumber(const char* name) {
        uint32_t number = 0;
        const std::string path = (std::filesystem::current_path() / "menu.cfg").string();
        std::ofstream(path) << "Device = 392\n";
        EXPECT_EQ(KivStartApplication(path.c_str()), 0);
        KivMenuItem item{};
        for (int i = 0; KivGetMenuItem(i, &item) != 0; ++i) {
            const char* entry = item.Name;  // the record is packed: no reference to its members
            if (item.Kind == 2 && QString::fromLatin1(entry) == QLatin1String(name)) number = item.Id;
        }
        KivEndApplication();
        EXPECT_NE(number, 0u) << name;
        return number;
    }
    // Writes user.cfg with the device's number on its first line and any extra lines after it.
    QString WriteConfig(const char* device, const std::string& extra = "") {
        const QString path = QString::fromStdString((dir_ / "user.cfg").string());
        std::ofstream(path.toStdString()) << "Device = " << DeviceNumber(device) << "\n" << extra;
        return path;
    }
    // A dialog in command-line mode, started.
    std::unique_ptr<MainDialog> Open(const QString& cfg, const QString& hex) {
        auto d = std::make_unique<MainDialog>(cfg, hex, true, hooks_);
        d->show();
        QCoreApplication::processEvents();  // runs the posted start
        return d;
    }
    // The message texts alone, in the order they were asked.
    std::vector<QString> Texts() const {
        std::vector<QString> t;
        for (const Message& m : messages_) t.push_back(m.text);
        return t;
    }

    velotune::Hooks hooks_;
    std::vector<Message> messages_;
    // Answers are taken front first, one for each message box.
    std::deque<QMessageBox::StandardButton> answers_;
    std::deque<QString> files_;
    std::function<int(QDialog&)> dialogs_;
};

// ---- Logic ------------------------------------------------------------------------

TEST(VelotuneLogic, ClockIndexesMapThroughTheLibrarysNamesInOrderOfSpeed) {
    // Indexes are the library's codes; the names run from 0 to 9, and index 10, an unknown name
    // and an empty name map to nothing.
    const velotune::ClockNames clocks = velotune::ClockNames::FromLibrary();
    ASSERT_EQ(clocks.BySpeed().size(), 10);
    const struct {
        uint32_t index;
        const char* text;
    } cases[] = {{0, "Software"}, {1, "500KHz"}, {2, "1.25MHz"}, {3, "2.5MHz"}, {4, "10MHz(*)"},
                 {5, "625KHz"},   {6, "714KHz"}, {7, "833KHz"},  {8, "1MHz"},   {9, "1.67MHz"}};
    for (const auto& c : cases) {
        EXPECT_EQ(clocks.Text(c.index), QLatin1String(c.text)) << c.index;
        EXPECT_EQ(clocks.Code(QLatin1String(c.text)), static_cast<int>(c.index));
    }
    EXPECT_EQ(clocks.Text(10), QString());
    EXPECT_EQ(clocks.Code(QStringLiteral("3MHz")), -1);
    EXPECT_EQ(clocks.Code(QString()), -1);
}

// Row 0 shows clock names, row 1 tenths with one decimal (125 gives "12.5", 100 gives "10.0"), row
// 2 whole numbers, and rows 5 and 8 "Yes" for any nonzero value.
TEST(VelotuneLogic, ValuesReadAndWriteInTheRowsFormats) {
    const velotune::ClockNames clocks = velotune::ClockNames::FromLibrary();
    EXPECT_EQ(velotune::ValueText(0, 3, clocks), QStringLiteral("2.5MHz"));
    EXPECT_EQ(velotune::ValueText(1, 125, clocks), QStringLiteral("12.5"));
    EXPECT_EQ(velotune::ValueText(1, 100, clocks), QStringLiteral("10.0"));
    EXPECT_EQ(velotune::ValueText(2, 40, clocks), QStringLiteral("40"));
    EXPECT_EQ(velotune::ValueText(5, 0x1000, clocks), QStringLiteral("Yes"));
    EXPECT_EQ(velotune::ValueText(8, 0, clocks), QStringLiteral("No"));

    struct Case {
        int row;
        const char* text;
        bool ok;
        int32_t value;
        const char* error;
    };
    // Row 1 reads a decimal into tenths, cutting rather than rounding; a comma or minus is an
    // invalid character, while a second point or an empty text is an invalid value. Row 2 takes
    // whole numbers only, row 0 clock names, and row 3 "No" or "Yes" as 0 or 1.
    const Case cases[] = {
        {1, "12.5", true, 125, ""},
        {1, "2.3", true, 23, ""},  // read as 2.2999999999999998: not 22
        {1, "2.57", true, 25, ""},  // truncated as the library keeps it: not 26
        {1, "0.1", true, 1, ""},
        {1, "9.99", true, 99, ""},
        {1, "249.99", true, 2499, ""},
        {1, "250", true, 2500, ""},
        {1, ".5", true, 5, ""},
        {1, "10", true, 100, ""},
        {1, "12,5", false, 0, "Invalid character(s): \"12,5\". Fix and try again"},
        {1, "-1", false, 0, "Invalid character(s): \"-1\". Fix and try again"},
        {1, "1.2.3", false, 0, "Invalid value: \"1.2.3\". Fix and try again"},
        {1, "", false, 0, "Invalid value: \"\". Fix and try again"},
        {2, "40", true, 40, ""},
        {2, "4.5", false, 0, "Invalid value: \"4.5\". Fix and try again"},
        {2, "4 0", false, 0, "Invalid character(s): \"4 0\". Fix and try again"},
        {0, "1.67MHz", true, 9, ""},
        {0, "fast", false, 0, "Unknown \"Clock Speed\": \"fast\""},
        {3, "No", true, 0, ""},
        {3, "Yes", true, 1, ""},
    };
    for (const Case& c : cases) {
        const velotune::Conversion v = velotune::TextToValue(c.row, QString::fromLatin1(c.text), clocks);
        EXPECT_EQ(v.ok, c.ok) << c.row << " " << c.text;
        if (c.ok) {
            // The value is compared only on success; a failure's value is left unchecked.
            EXPECT_EQ(v.value, c.value) << c.text;
        }
        EXPECT_EQ(v.error, QString::fromLatin1(c.error)) << c.text;
    }

    // ValueEntries lists from the minimum to the maximum in steps: 100 to 2500 by 100 in tenths
    // gives "10.0" to "250.0", and 10 to 250 by 10 gives 25 entries.
    EXPECT_EQ(velotune::ValueEntries(1, 100, 2500, 100).first(), QStringLiteral("10.0"));
    EXPECT_EQ(velotune::ValueEntries(1, 100, 2500, 100).last(), QStringLiteral("250.0"));
    EXPECT_EQ(velotune::ValueEntries(2, 10, 250, 10).size(), 25);
    EXPECT_EQ(velotune::ValueEntries(4, 0, 1, 1), QStringList({QStringLiteral("No"), QStringLiteral("Yes")}));
    // A step of 0 is taken as 1, giving 250 - 10 + 1 = 241 entries.
    EXPECT_EQ(velotune::ValueEntries(2, 10, 250, 0).size(), 241);  // a step of 0 would never end
}

TEST(VelotuneLogic, LibraryTextsAndColoursAreConverted) {
    // Bytes outside ASCII become the matching Unicode characters, and a null text becomes an empty
    // string.
    EXPECT_EQ(velotune::FromLibraryText("Auto select\x85"), QStringLiteral("Auto select\u2026"));
    EXPECT_EQ(velotune::FromLibraryText("caf\xE9"), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(velotune::FromLibraryText(nullptr), QString());
    // Colour values hold red in the low byte and blue in the third: 0x0000FF is red and 0xC80000
    // is blue.
    EXPECT_EQ(velotune::FromColorRef(0x00AA00), QColor(0, 0xAA, 0));
    EXPECT_EQ(velotune::FromColorRef(0x0000FF), QColor(0xFF, 0, 0));
    EXPECT_EQ(velotune::FromColorRef(0xC80000), QColor(0, 0, 0xC8));
    const struct {
        int level;
        QColor colour;
    } levels[] = {{0, Qt::black}, {1, Qt::red}, {2, Qt::black}, {3, QColor(0, 0xAA, 0)}, {7, Qt::blue}};
    for (const auto& l : levels) EXPECT_EQ(velotune::ConclusionColor(l.level), l.colour) << l.level;
}

TEST(VelotuneLogic, TheSummaryParserSplitsGroupsAndItems) {
    const QString text = QStringLiteral(
        ":Lacunex(TM), PM:Lacunex(TM) for PM (flash)=Enabled;PM Range 2=Not available;"
        ":Lacunex(TM), DM:Number of DM (EEPROM) Ranges=0;:Summary:Clock Speed=2.5MHz;a=b=c;lonely;");
    // Each group is ":name:" followed by ';'-ended items up to the next group; empty text, or a
    // name with no closing ':', gives no groups.
    const auto groups = velotune::ParseSummaryGroups(text);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, QStringLiteral("Lacunex(TM), PM"));
    EXPECT_EQ(groups[1].name, QStringLiteral("Lacunex(TM), DM"));
    EXPECT_EQ(groups[2].name, QStringLiteral("Summary"));

    struct Case {
        size_t group;
        std::vector<std::pair<const char*, const char*>> items;
    };
    const Case cases[] = {
        {0, {{"Lacunex(TM) for PM (flash)", "Enabled"}, {"PM Range 2", "Not available"}}},
        {1, {{"Number of DM (EEPROM) Ranges", "0"}}},
        {2, {{"Clock Speed", "2.5MHz"}, {"a", "c"}, {"lonely", ""}}},
    };
    for (const Case& c : cases) {
        const auto items = velotune::SplitSummaryItems(groups[c.group].items);
        ASSERT_EQ(items.size(), c.items.size()) << c.group;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].name, QLatin1String(c.items[i].first));
            EXPECT_EQ(items[i].value, QLatin1String(c.items[i].second));
        }
    }
    EXPECT_TRUE(velotune::ParseSummaryGroups(QString()).empty());
    EXPECT_TRUE(velotune::ParseSummaryGroups(QStringLiteral(":open only")).empty());
}

// ---- Main dialog ----------------------------------------------------------------------

TEST_F(VelotuneTest, CommandLineModeOptimisesAcceptsAndSavesIntoTheUsersConfiguration) {
    // The configuration sets the delays to 50 and 200 and the clock to index 0, which the before
    // column shows as "Software".
    const QString cfg = WriteConfig("PIC18F4550", "Vdd-to-Vpp = 50\nVddOff = 200\nTargetClockDataSpeed = 0\n");
    auto d = Open(cfg, kGapsHex);
    ASSERT_TRUE(d->LibraryStarted()) << (messages_.empty() ? "" : messages_[0].text.toStdString());
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(d->RowAt(0).beforeSetting->text(), QStringLiteral("Software"));
    EXPECT_EQ(d->RowAt(1).beforeSetting->text(), QStringLiteral("50.0"));
    EXPECT_EQ(d->RowAt(2).beforeSetting->text(), QStringLiteral("200"));
    // Before optimisation the delay rows carry their conclusions and the after combos start from
    // the current values; Timer1 is running.
    EXPECT_EQ(d->RowAt(1).beforeConclusion->text(), QStringLiteral("Good"));
    EXPECT_EQ(d->RowAt(2).beforeConclusion->text(), QStringLiteral("Bad"));
    EXPECT_EQ(d->RowAt(3).beforeSetting->text(), QStringLiteral("N/A"));
    EXPECT_FALSE(d->RowAt(3).beforeSetting->isEnabled());
    EXPECT_EQ(d->RowAt(1).afterCombo->currentText(), QStringLiteral("50.0"));
    EXPECT_TRUE(d->Timer1Active());
    Shot(*d, "main_before_optimization");

    // Optimising fills the after column and accepts it at once, as the last log line shows; Timer2
    // then replaces Timer1 and the head turns green.
    d->OnOptimize();
    EXPECT_EQ(d->RowAt(0).afterCombo->currentText(), QStringLiteral("2.5MHz"));
    EXPECT_EQ(d->RowAt(1).afterCombo->currentText(), QStringLiteral("10.0"));
    EXPECT_EQ(d->RowAt(2).afterCombo->currentText(), QStringLiteral("40"));
    EXPECT_EQ(d->RowAt(5).afterCombo->currentText(), QStringLiteral("Yes"));
    EXPECT_EQ(d->RowAt(0).afterConclusion->text(), QStringLiteral("Very Good"));
    EXPECT_TRUE(d->RowAt(5).afterConclusion->text().endsWith(QStringLiteral("% excluded")));
    EXPECT_EQ(d->RowAt(3).afterCombo->currentText(), QStringLiteral("N/A"));
    EXPECT_FALSE(d->RowAt(3).afterCombo->isEnabled());
    // Row 5 has a value, so its list offers no "N/A".
    EXPECT_EQ(d->RowAt(5).afterCombo->findText(QStringLiteral("N/A")), -1);
    EXPECT_TRUE(d->Timer2Active());
    EXPECT_FALSE(d->Timer1Active());
    EXPECT_EQ(d->AfterHeadColor(), QColor(0, 0xAA, 0));
    EXPECT_EQ(d->Log()->item(d->Log()->count() - 1)->text(), QStringLiteral("Accept Done"));
    EXPECT_TRUE(d->IsChanged());
    Shot(*d, "main_after_optimization");

    // Saving writes into the file the dialog was started with: the clock as index 3, the delay
    // with two decimals, the off delay as a whole number.
    d->OnSave();
    EXPECT_FALSE(d->IsChanged());
    EXPECT_EQ(d->ConfigPath(), cfg);
    const std::string saved = ReadFile(cfg);
    EXPECT_NE(saved.find("TargetClockDataSpeed = 3 "), std::string::npos) << saved;
    EXPECT_NE(saved.find("Vdd-to-Vpp = 10.00"), std::string::npos) << saved;
    EXPECT_NE(saved.find("VddOff = 40 "), std::string::npos) << saved;
    const auto at = saved.find("Preferences = ");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of "Preferences = ", the start of the number.
    const int prefs = std::atoi(saved.c_str() + at + 14);
    // The gap and bulk-erase bits must be set and the automatic range and row-erase bits clear.
    EXPECT_EQ(prefs & (KIV_PREF_PM_GAP | KIV_PREF_DM_GAP | KIV_PREF_BULK_ERASE),
              static_cast<int>(KIV_PREF_PM_GAP | KIV_PREF_DM_GAP | KIV_PREF_BULK_ERASE));
    EXPECT_EQ(prefs & (KIV_PREF_AUTO_PM_RANGE | KIV_PREF_ROW_ERASE), 0);

    // Nothing is unsaved, so no question is asked and the library is ended.
    d->OnExit();  // saved: no question
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(d->LibraryStarted());
}

// Enter in the editable delay combo hands the typed value to the library at once, where it is kept
// in tenths.
TEST_F(VelotuneTest, ATypedDelayIsAcceptedWithEnterAndACommaIsRefused) {
    auto d = Open(WriteConfig("PIC18F4550"), kGapsHex);
    ASSERT_TRUE(d->LibraryStarted());
    QLineEdit* edit = d->RowAt(1).afterCombo->lineEdit();
    ASSERT_NE(edit, nullptr);

    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("12.5"));
    QTest::keyClick(edit, Qt::Key_Return);
    uint32_t tenths = 0;
    ASSERT_EQ(KivGetCfgData(1, &tenths), 0);
    EXPECT_EQ(tenths, 125u);
    EXPECT_EQ(d->RowAt(1).afterSetting->text(), QStringLiteral("12.5"));
    EXPECT_TRUE(messages_.empty());

    // The value shown is the one kept, not the text typed.
    edit->clear();
    // 2.57 is cut to 25 tenths, and the combo and the label then show "2.5", not the typed text.
    QTest::keyClicks(edit, QStringLiteral("2.57"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(KivGetCfgData(1, &tenths), 0);
    EXPECT_EQ(tenths, 25u);
    EXPECT_EQ(d->RowAt(1).afterCombo->currentText(), QStringLiteral("2.5"));
    EXPECT_EQ(d->RowAt(1).afterSetting->text(), QStringLiteral("2.5"));
    EXPECT_TRUE(messages_.empty());
    // Sets the delay back to 12.5 so the next cases start from 125 tenths.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("12.5"));
    QTest::keyClick(edit, Qt::Key_Return);

    edit->clear();
    // A comma is refused with a message, and the library keeps 125.
    QTest::keyClicks(edit, QStringLiteral("12,5"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("Invalid character(s): \"12,5\". Fix and try again"));
    ASSERT_EQ(KivGetCfgData(1, &tenths), 0);
    EXPECT_EQ(tenths, 125u);  // nothing applied

    // A value the library refuses: its message, under the library's caption.
    edit->clear();
    // Typed without Enter, so the delay row applies nothing; only the off-delay row below is sent.
    QTest::keyClicks(edit, QStringLiteral("12.5"));
    messages_.clear();
    QLineEdit* off = d->RowAt(2).afterCombo->lineEdit();
    off->clear();
    QTest::keyClicks(off, QStringLiteral("4"));
    // 4 is below the range the library accepts, so its own message comes back under the library's
    // caption.
    QTest::keyClick(off, Qt::Key_Return);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("VddOff delay must be 5...250ms"));
    EXPECT_EQ(messages_[0].caption, QStringLiteral("Velotune -> DLL"));
}

// A two-record HEX file is enough to start the library on this device.
TEST_F(VelotuneTest, ADeviceWithoutDataMemoryShowsNotAvailableWithDisabledControls) {
    const QString hex = QString::fromStdString((dir_ / "small.hex").string());
    std::ofstream(hex.toStdString()) << ":020000000A28CC\n:00000001FF\n";
    auto d = Open(WriteConfig("PIC16F54"), hex);
    ASSERT_TRUE(d->LibraryStarted()) << (messages_.empty() ? "" : messages_[0].text.toStdString());
    d->OnOptimize();
    // Rows 6 and 7 show "N/A" in all four labels and in the combo, all disabled, even after
    // optimising.
    for (int row : {6, 7}) {
        SCOPED_TRACE(row);
        const MainDialog::Row& r = d->RowAt(row);
        for (QLabel* l : {r.beforeSetting, r.beforeConclusion, r.afterSetting, r.afterConclusion}) {
            EXPECT_EQ(l->text(), QStringLiteral("N/A"));
            EXPECT_FALSE(l->isEnabled());
        }
        EXPECT_EQ(r.afterCombo->currentText(), QStringLiteral("N/A"));
        EXPECT_FALSE(r.afterCombo->isEnabled());
    }
    // The clock stays at "Software" for this device after optimising.
    EXPECT_EQ(d->RowAt(0).afterCombo->currentText(), QStringLiteral("Software"));
}

TEST_F(VelotuneTest, ExitAsksToSaveOnlyAfterAnAcceptedChange) {
    const QString cfg = WriteConfig("PIC18F4550");
    auto d = Open(cfg, kGapsHex);
    ASSERT_TRUE(d->LibraryStarted());
    // Accepting with nothing changed leaves the dialog unchanged, so exit would not ask.
    d->OnAccept();  // nothing changed
    EXPECT_FALSE(d->IsChanged());

    QComboBox* clock = d->RowAt(0).afterCombo;
    // Selecting the 1.67MHz clock, index 9, and accepting marks the configuration as changed.
    clock->setCurrentIndex(clock->findText(QStringLiteral("1.67MHz")));
    d->OnAccept();
    EXPECT_TRUE(d->IsChanged());
    // Cancel at the save question keeps the dialog and the library running.
    answers_ = {QMessageBox::Cancel};
    d->OnExit();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("Configuration has been changed.\r\nSave?"));
    EXPECT_TRUE(d->LibraryStarted());  // Cancel stays

    // Yes saves the new clock index into the user's file and ends the library.
    answers_ = {QMessageBox::Yes};
    d->OnExit();
    EXPECT_FALSE(d->LibraryStarted());
    EXPECT_NE(ReadFile(cfg).find("TargetClockDataSpeed = 9 "), std::string::npos);
}

// With no HEX file, or one the library cannot load, the dialog reports any library error, asks to
// choose a HEX file and takes the queued one, while still saving into the user's configuration and
// writing no working copy.
TEST_F(VelotuneTest, AMissingOrFailingHexIsChosenAgainAndTheUsersConfigurationStays) {
    const QString cfg = WriteConfig("PIC18F4550");
    struct Case {
        const char* what;
        QString hex;
        size_t libraryErrors;
    };
    const Case cases[] = {
        {"no HEX argument", QString(), 0},
        {"a HEX file that is not there", QString::fromStdString((dir_ / "missing.hex").string()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        // One Ok for each library error and one for the final prompt.
        answers_.assign(c.libraryErrors + 1, QMessageBox::Ok);
        files_ = {kGapsHex};
        auto d = Open(cfg, c.hex);
        ASSERT_TRUE(d->LibraryStarted());
        ASSERT_EQ(messages_.size(), c.libraryErrors + 1);
        EXPECT_EQ(messages_.back().text,
                  QStringLiteral("Press \"OK\" to select a HEX file or \"Cancel\" to close application"));
        EXPECT_EQ(d->HexPath(), kGapsHex);
        EXPECT_EQ(d->ConfigPath(), cfg);
        d->OnOptimize();
        d->OnSave();
        EXPECT_NE(ReadFile(cfg).find("TargetClockDataSpeed = 3 "), std::string::npos);
        EXPECT_FALSE(QFile::exists(velotune::WorkConfigPath()));
        d->OnExit();
    }
}

// Within one process a second lock fails with the "already active" message until the first is
// released.
TEST_F(VelotuneTest, ASecondInstanceIsToldTheFirstIsActive) {
    velotune::InstanceLock first;
    ASSERT_TRUE(velotune::AcquireSingleInstance(first, hooks_));
    EXPECT_TRUE(messages_.empty());
    velotune::InstanceLock second;
    EXPECT_FALSE(velotune::AcquireSingleInstance(second, hooks_));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("Velotune Application is already active"));
    EXPECT_EQ(messages_[0].caption, QStringLiteral("Velotune"));
    first.Release();
    EXPECT_TRUE(velotune::AcquireSingleInstance(second, hooks_));
    second.Release();

    // Held by another process; taken over as soon as that process has gone.
    int locked[2], done[2];
    // locked carries the child's answer after it tried the lock; closing done tells the child to
    // exit.
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(done), 0);
    const QByteArray path = QFile::encodeName(velotune::LockPath());
    const pid_t other = fork();
    if (other == 0) {
        // Each side closes the pipe ends it does not use, so the child's read ends when the parent
        // closes done[1].
        close(locked[0]);
        close(done[1]);
        const int fd = open(path.constData(), O_RDWR | O_CREAT, 0644);
        // The child takes the same file with an exclusive, non-blocking flock and reports 'y' or
        // 'n'.
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(locked[1], &ok, 1) != 1) _exit(1);
        char end = 0;
        if (read(done[0], &end, 1) < 0) _exit(1);  // returns when the test closes its end
        _exit(0);
    }
    ASSERT_GT(other, 0);
    close(locked[1]);
    close(done[0]);
    char ok = 0;
    ASSERT_EQ(read(locked[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    messages_.clear();
    velotune::InstanceLock third;
    // While the child holds the lock, the dialog's attempt fails with the same message as for a
    // second instance.
    EXPECT_FALSE(velotune::AcquireSingleInstance(third, hooks_));
    EXPECT_EQ(Texts(), std::vector<QString>{QStringLiteral("Velotune Application is already active")});
    close(done[1]);
    // Once the child has exited its lock is gone, and the next attempt succeeds without a message.
    waitpid(other, nullptr, 0);
    close(locked[0]);
    messages_.clear();
    EXPECT_TRUE(velotune::AcquireSingleInstance(third, hooks_));
    EXPECT_TRUE(messages_.empty());
}

// A configuration home under a regular file fails with ENOTDIR and a lock path that is a folder
// with EISDIR; both messages name the path and the system's reason, not another instance.
TEST_F(VelotuneTest, ALockThatCannotBeMadeIsReportedWithItsPathAndReasonNotAsAnotherInstance) {
    std::ofstream(dir_ / "plain") << "a file, not a folder";
    std::filesystem::create_directories(dir_ / "config" / "Velotune" / "Velotune.lock");
    struct Case {
        const char* what;
        std::filesystem::path configHome;
        QString text;
    };
    const QString folderUnderFile = QString::fromStdString((dir_ / "plain" / "Velotune").string());
    const QString lockIsFolder = QString::fromStdString((dir_ / "config" / "Velotune" / "Velotune.lock").string());
    const Case cases[] = {
        {"a configuration folder under a regular file", dir_ / "plain",
         QStringLiteral("Velotune cannot start.\r\nCannot create the folder \"%1\": %2")
             .arg(folderUnderFile, QString::fromLocal8Bit(std::strerror(ENOTDIR)))},
        {"a lock path that is a folder", dir_ / "config",
         QStringLiteral("Velotune cannot start.\r\nCannot open the lock file \"%1\": %2")
             .arg(lockIsFolder, QString::fromLocal8Bit(std::strerror(EISDIR)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("XDG_CONFIG_HOME", c.configHome.c_str(), 1);
        messages_.clear();
        velotune::InstanceLock lock;
        EXPECT_FALSE(velotune::AcquireSingleInstance(lock, hooks_));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, c.text);
        EXPECT_EQ(messages_[0].caption, QStringLiteral("Velotune"));
    }
}

// ---- Interactive mode and the device dialog ------------------------------------------------

TEST_F(VelotuneTest, TheDeviceDialogPreselects852ListsOnlyDevicesAndSearchesByPrefix) {
    // Device 852 is written to the temporary configuration that FillDeviceList reads to preselect.
    ASSERT_TRUE(velotune::WriteDeviceConfig(velotune::TempConfigPath(), 852));
    velotune::DeviceDialog dialog(hooks_);
    ASSERT_TRUE(dialog.FillDeviceList());
    QListWidget* list = dialog.List();
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toInt(), 852);
    EXPECT_EQ(dialog.Edit()->text(), list->currentItem()->text());

    // The list holds exactly the menu's Kind 2 items, sorted by name.
    int devices = 0;
    KivMenuItem item{};
    for (int i = 0; KivGetMenuItem(i, &item) != 0; ++i)
        if (item.Kind == 2) ++devices;
    EXPECT_EQ(list->count(), devices);
    for (int i = 1; i < list->count(); ++i)
        ASSERT_LE(list->item(i - 1)->text(), list->item(i)->text()) << "sorted";
    Shot(dialog, "device_dialog");

    dialog.Edit()->clear();
    // Typing a prefix selects the first matching device without case, while the typed text stays
    // in the edit.
    QTest::keyClicks(dialog.Edit(), QStringLiteral("pic18f45"));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_TRUE(list->currentItem()->text().startsWith(QStringLiteral("PIC18F45"))) << list->currentItem()->text().toStdString();
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("pic18f45"));  // the typed text stays

    // Choose accepts and writes the working configuration as two lines, the second with no newline
    // after it.
    dialog.Choose();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedDevice(), list->currentItem()->data(Qt::UserRole).toInt());
    const std::string work = ReadFile(velotune::WorkConfigPath());
    EXPECT_EQ(work, "ProgrammerType=1\nDevice=" + std::to_string(dialog.SelectedDevice()));
}

TEST_F(VelotuneTest, TheDeviceDialogRemembersTheLastDeviceFromTheIniFile) {
    const int last = static_cast<int>(DeviceNumber("PIC16F54"));
    // The last selection is saved under [General] in the ini file and beats device 852 in the
    // temporary configuration.
    velotune::WriteLastSelection(last, kGapsHex);
    const std::string ini = ReadFile(velotune::IniPath());
    EXPECT_NE(ini.find("[General]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LastSelectedDevice=" + std::to_string(last)), std::string::npos) << ini;
    ASSERT_TRUE(velotune::WriteDeviceConfig(velotune::TempConfigPath(), 852));
    velotune::DeviceDialog dialog(hooks_);
    ASSERT_TRUE(dialog.FillDeviceList());
    ASSERT_NE(dialog.List()->currentItem(), nullptr);
    EXPECT_EQ(dialog.List()->currentItem()->text(), QStringLiteral("PIC16F54"));
}

TEST_F(VelotuneTest, AWorkingConfigurationThatCannotBeWrittenCountsAsNoChoice) {
    ASSERT_TRUE(velotune::WriteDeviceConfig(velotune::TempConfigPath(), 852));
    // A folder at the working configuration's path makes writing it fail: Choose shows an error,
    // rejects the dialog and keeps the device at -1.
    ASSERT_TRUE(QDir().mkpath(velotune::WorkConfigPath()));  // a folder where the file should go
    velotune::DeviceDialog dialog(hooks_);
    ASSERT_TRUE(dialog.FillDeviceList());
    dialog.Choose();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("Fail to create temp congig file"));
    EXPECT_EQ(messages_[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.SelectedDevice(), -1);
}

TEST_F(VelotuneTest, ATemporaryConfigurationThatCannotBeWrittenShowsNoDeviceDialog) {
    // A folder where the temporary configuration should go fails before the device dialog could
    // run; the Ok and Cancel answer the two messages that follow.
    ASSERT_TRUE(QDir().mkpath(velotune::TempConfigPath()));
    bool dialogShown = false;
    dialogs_ = [&](QDialog&) {
        dialogShown = true;
        return int(QDialog::Rejected);
    };
    answers_ = {QMessageBox::Ok, QMessageBox::Cancel};
    MainDialog d(QString(), QString(), false, hooks_);
    d.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialogShown);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("Fail to create a temporary configuration file"));
    EXPECT_TRUE(messages_[1].text.startsWith(QStringLiteral("Device is not selected.")));
    EXPECT_FALSE(d.isVisible());
}

// No dialogs_ is set, so the device dialog is rejected; Cancel at the retry prompt then hides the
// main dialog with the library never started.
TEST_F(VelotuneTest, InteractiveModeCancelledAtTheDeviceChoiceEndsTheProgram) {
    answers_ = {QMessageBox::Cancel};
    MainDialog d(QString(), QString(), false, hooks_);
    d.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("Device is not selected.\r\nPress \"Retry\" to select a device or "
                                                "\"Cancel\" to close application"));
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.LibraryStarted());
}

TEST_F(VelotuneTest, InteractiveModeRunsOnAChosenDeviceAndHexAndSavesNothing) {
    const int device = static_cast<int>(DeviceNumber("PIC18F4550"));
    // Drives only the device dialog, by typing the device's name and choosing; any other dialog is
    // rejected.
    dialogs_ = [&](QDialog& dialog) {
        auto* pick = dynamic_cast<velotune::DeviceDialog*>(&dialog);
        if (pick == nullptr) return int(QDialog::Rejected);
        QTest::keyClicks(pick->Edit(), QStringLiteral("PIC18F4550"));
        pick->Choose();
        return pick->result();
    };
    // One Ok answer and one HEX file are queued for the start.
    answers_ = {QMessageBox::Ok};
    files_ = {kGapsHex};
    MainDialog d(QString(), QString(), false, hooks_);
    d.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(d.LibraryStarted()) << (messages_.empty() ? "" : messages_.back().text.toStdString());
    // The run uses the working configuration, and the ini file records both the device and the HEX
    // file.
    EXPECT_EQ(d.DeviceText()->text(), QStringLiteral("PIC18F4550 Family"));
    EXPECT_EQ(d.ConfigPath(), velotune::WorkConfigPath());
    QSettings ini(velotune::IniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("LastSelectedDevice")).toInt(), device);
    EXPECT_EQ(ini.value(QStringLiteral("LastSelectedHex")).toString(), kGapsHex);
    // Before optimising, button 1029 is hidden, button 1028 disabled and the after combos hidden;
    // the after labels mirror the before ones.
    EXPECT_FALSE(d.Button(1029)->isVisible());
    EXPECT_FALSE(d.Button(1028)->isEnabled());
    EXPECT_FALSE(d.RowAt(0).afterCombo->isVisible());
    EXPECT_EQ(d.RowAt(2).afterSetting->text(), d.RowAt(2).beforeSetting->text());

    const std::string work = ReadFile(velotune::WorkConfigPath());
    d.OnOptimize();
    EXPECT_EQ(d.RowAt(0).afterSetting->text(), QStringLiteral("2.5MHz"));
    EXPECT_EQ(d.RowAt(1).afterSetting->text(), QStringLiteral("10.0"));
    // After optimising, button 1028 is enabled and captioned "New Session".
    EXPECT_TRUE(d.Button(1028)->isEnabled());
    EXPECT_EQ(d.Button(1028)->text(), QStringLiteral("New Session"));
    Shot(d, "main_interactive_after_optimization");
    // Interactive mode asks nothing at exit and leaves the working configuration as it was.
    d.OnExit();  // no question in interactive mode
    EXPECT_EQ(ReadFile(velotune::WorkConfigPath()), work);
}

TEST_F(VelotuneTest, TheHeadsBlinkEveryTick) {
    auto d = Open(WriteConfig("PIC18F4550"), kGapsHex);
    ASSERT_TRUE(d->LibraryStarted());
    EXPECT_EQ(d->BeforeHead()->text(), QStringLiteral("Before Optimization"));
    // Each tick of timer 1 toggles the before head between its text and empty, in red; a tick of
    // timer 2 blanks the after head.
    d->OnTimer(1);
    EXPECT_EQ(d->BeforeHead()->text(), QString());
    d->OnTimer(1);
    EXPECT_EQ(d->BeforeHead()->text(), QStringLiteral("Before Optimization"));
    EXPECT_EQ(d->BeforeHeadColor(), QColor(Qt::red));
    d->OnTimer(2);
    EXPECT_EQ(d->AfterHead()->text(), QString());
}

// ---- Summary and about -----------------------------------------------------------------

TEST_F(VelotuneTest, TheSummaryDialogShowsTheLibrarysGroups) {
    auto d = Open(WriteConfig("PIC18F4550"), kGapsHex);
    ASSERT_TRUE(d->LibraryStarted());
    d->OnOptimize();
    bool shown = false;
    // Checks the summary dialog from inside the exec hook, while it is up: three groups with the
    // first selected, and its items in a table.
    dialogs_ = [&](QDialog& dialog) {
        auto* summary = dynamic_cast<velotune::SummaryDialog*>(&dialog);
        if (summary == nullptr) return int(QDialog::Rejected);
        QListWidget* groups = summary->Groups();
        EXPECT_EQ(groups->count(), 3);
        EXPECT_EQ(groups->item(0)->text(), QStringLiteral("Lacunex(TM), PM"));
        EXPECT_EQ(groups->item(2)->text(), QStringLiteral("Summary"));
        EXPECT_EQ(groups->currentRow(), 0);
        QTableWidget* items = summary->Items();
        EXPECT_EQ(items->item(0, 0)->text(), QStringLiteral("Lacunex(TM) for PM (flash)"));
        EXPECT_EQ(items->item(0, 1)->text(), QStringLiteral("Enabled"));
        EXPECT_EQ(items->item(4, 0)->text(), QStringLiteral("PM Range 3"));
        EXPECT_EQ(items->item(4, 1)->text(), QStringLiteral("Not available"));
        EXPECT_EQ(items->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
        Shot(dialog, "summary_dialog");
        // Selecting another group refills the table with that group's items.
        groups->setCurrentRow(2);
        EXPECT_EQ(items->item(0, 0)->text(), QStringLiteral("Clock Speed"));
        EXPECT_EQ(items->item(0, 1)->text(), QStringLiteral("2.5MHz"));
        shown = true;
        return int(QDialog::Accepted);
    };
    d->OnSummary();
    EXPECT_TRUE(shown);
}

TEST_F(VelotuneTest, TheAboutBoxShowsBothVersions) {
    velotune::AboutDialog about(hooks_);
    // The library fills the buffer with its version; both texts and the title are compared.
    char version[200] = "";
    ASSERT_EQ(KivReadDllVersion(version), 0);
    EXPECT_EQ(about.DllVersionText(), QStringLiteral("DLL Version ") + QString::fromLatin1(version));
    EXPECT_EQ(about.ProgramVersionText(), QStringLiteral("Velotune Version 1.1"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Velotune"));
    Shot(about, "about_dialog");
}

// Row 9's help text carries the ellipsis as one character and is also its title's tooltip.
TEST_F(VelotuneTest, RowTitlesCarryTheirHelpWithTheEllipsisShownAsOneCharacter) {
    auto d = Open(WriteConfig("PIC18F4550"), kGapsHex);
    EXPECT_EQ(d->RowAt(9).title->text(), QStringLiteral("Bulk erase device before programming"));
    EXPECT_TRUE(d->RowAt(9).help.contains(QStringLiteral("\"Auto select\u2026\"")));
    EXPECT_EQ(d->RowAt(9).title->toolTip(), d->RowAt(9).help);
}

}  // namespace
