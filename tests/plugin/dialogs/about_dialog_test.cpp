// The About and Details dialogs on a library stand-in that answers each
// about line with its number.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <string>

#include "dialogs/about_dialog.h"
#include "dialogs/color_label.h"
#include "kiv_api.h"

namespace kivtest {
namespace {

using kivplugin::AboutCalls;
using kivplugin::AboutDialog;
using kivplugin::DetailsDialog;

// The fake's lambdas capture nothing, so the result of the version read is set through this
// global. Each case writes it, and the test sets it back to 0 at the end.
int dllResult = 0;

// The version read always writes "2.1.7" and returns dllResult. Each about item is answered as
// "line N", cut to the size given, so every label shows which item filled it. The internal strings
// come from a fixed table of six.
AboutCalls FakeLibrary() {
    AboutCalls calls;
    calls.readDllVersion = [](char* out) {
        std::snprintf(out, 64, "%s", "2.1.7");
        return dllResult;
    };
    calls.getAboutInfo = [](int item, char* text, uint32_t size) { std::snprintf(text, size, "line %d", item); };
    calls.getInternalStrings = [](const char** texts, uint32_t* second) {
        static const char* const fixed[6] = {"power", "voltage", "oscillator", "mode", "interface", "flash"};
        for (int k = 0; k < 6; ++k) texts[k] = fixed[k];
        *second = 1;
    };
    return calls;
}

// Looks up a label by object name. A missing label gives a "<missing id>" text, so the EXPECT
// names the absent label instead of dereferencing null.
std::string Text(QWidget& dialog, const char* id) {
    const QLabel* label = dialog.findChild<QLabel*>(id);
    return label != nullptr ? label->text().toStdString() : "<missing " + std::string(id) + ">";
}

// Saves a picture of the widget under KIV_SHOT_DIR, making the folder when needed. Nothing
// compares the picture.
void Shot(QWidget& widget, const char* name) {
    QDir().mkpath(KIV_SHOT_DIR);
    widget.grab().save(QString(KIV_SHOT_DIR) + "/" + name + ".png");
}

TEST(AboutDialog, ShowsTheLibraryLinesAndTheProgrammerOnlyWhenConnected) {
    // There are three cases. Connected. Not connected, where the four programmer lines read "check
    // connection". A version read that returns 1, where the DLL line reads "failed reading".
    const struct {
        bool connected;
        int dllResult;
        std::string programmer, firmware, firmwareId, bootloader, dll;
        const char* shot;
    } cases[] = {
        {true, 0, "line 0", "line 3", "line 5", "line 6", "2.1.7", "about_connected"},
        {false, 0, "check connection", "check connection", "check connection", "check connection", "2.1.7",
         "about_not_connected"},
        {true, 1, "line 0", "line 3", "line 5", "line 6", "failed reading", "about_dll_version_failed"},
    };
    for (const auto& c : cases) {
        dllResult = c.dllResult;
        AboutDialog dialog(FakeLibrary(), c.connected, "1.4.0");
        EXPECT_EQ(dialog.windowTitle(), "About");
        // Item 12 fills the title and items 1 and 2 the subtitles. Item 0 is the programmer, 3 the
        // firmware version, 5 the firmware id and 6 the bootloader; items 7 to 11 go to the labels
        // line7 to line11.
        EXPECT_EQ(Text(dialog, "title"), "line 12");
        EXPECT_TRUE(dialog.findChild<kivplugin::ColorLabel*>("title")->Bold());
        EXPECT_EQ(Text(dialog, "subtitle1"), "line 1");
        EXPECT_EQ(Text(dialog, "subtitle2"), "line 2");
        EXPECT_EQ(Text(dialog, "pluginVersion"), "1.4.0");
        EXPECT_EQ(Text(dialog, "dllVersion"), c.dll);
        EXPECT_EQ(Text(dialog, "programmer"), c.programmer);
        EXPECT_EQ(Text(dialog, "firmwareVersion"), c.firmware);
        EXPECT_EQ(Text(dialog, "firmwareId"), c.firmwareId);
        EXPECT_EQ(Text(dialog, "bootloaderVersion"), c.bootloader);
        for (int k = 7; k <= 11; ++k)
            EXPECT_EQ(Text(dialog, ("line" + std::to_string(k)).c_str()), "line " + std::to_string(k));
        // The four programmer lines are red exactly when no programmer is connected, and Details
        // is enabled only when one is.
        for (const char* id : {"programmer", "firmwareVersion", "firmwareId", "bootloaderVersion"}) {
            const QColor colour = dialog.findChild<kivplugin::ColorLabel*>(id)->TextColor();
            EXPECT_EQ(colour == QColor(255, 0, 0), !c.connected) << id;
        }
        EXPECT_EQ(dialog.findChild<QPushButton*>("details")->isEnabled(), c.connected);
        Shot(dialog, c.shot);
    }
    dllResult = 0;
}

// The library marks its title line '#' when no programmer answers, as a
// heading of its reports: the dialog's title is the text alone.
TEST(AboutDialog, TheTitleWithNoProgrammerIsWithoutTheLibrarysHeadingMark) {
    char raw[128] = {};
    // The real library is asked first, to confirm that its raw title carries the leading '#'
    // before the dialog's removal of it is checked.
    KivGetAboutInfo(12, raw, sizeof raw);
    ASSERT_EQ(std::string(raw), "#Check connection") << "the library's title with no programmer connected";
    // The three real library functions are bound in the order of AboutCalls' fields. The dialog is
    // built not connected, with plug-in version 1.2.2.
    AboutDialog dialog(AboutCalls{KivReadDllVersion, KivGetAboutInfo, KivGetKivInternalStrings}, false, "1.2.2");
    EXPECT_EQ(Text(dialog, "title"), "Check connection");
    // Only the title loses the mark; a subtitle passes through unchanged.
    EXPECT_EQ(Text(dialog, "subtitle1"), "Production Quality In-Circuit Programmer") << "other lines as they are";
}

TEST(DetailsDialog, PutsEachInternalTextUnderItsLabel) {
    // The fake's six fixed texts land in the labels in table order: power, voltage, oscillator,
    // mode, interface, then on-board flash.
    DetailsDialog dialog(FakeLibrary());
    EXPECT_EQ(dialog.windowTitle(), "Details");
    const struct {
        const char* id;
        const char* text;
    } fields[] = {{"power", "power"},           {"internalVoltage", "voltage"}, {"internalOscillator", "oscillator"},
                  {"internalMode", "mode"},     {"interface", "interface"},     {"onBoardFlash", "flash"}};
    for (const auto& f : fields) EXPECT_EQ(Text(dialog, f.id), f.text) << f.id;
    Shot(dialog, "details");
}

TEST(VersionTranslation, TheUsersLanguageThenItsPrimaryThenNeutralThenEnglishThenTheFirst) {
    const struct {
        std::vector<uint32_t> entries;
        uint16_t user;
        uint32_t chosen;
    } cases[] = {
        {{0x04B00407, 0x04B00409}, 0x0409, 0x04B00409},  // exact
        {{0x04B00407, 0x04B00409}, 0x0809, 0x04B00409},  // primary language of the user's
        {{0x04B00407, 0x04B00000}, 0x040C, 0x04B00000},  // neutral
        {{0x04B00407, 0x04B00C09}, 0x040C, 0x04B00C09},  // English
        {{0x04B00407, 0x04B00410}, 0x040C, 0x04B00407},  // another language only: the first
        {{0x04E40409, 0x04B00409}, 0x0409, 0x04E40409},  // the first of equal languages
    };
    for (const auto& c : cases) {
        uint32_t chosen = 0;
        ASSERT_TRUE(kivplugin::ChooseTranslation(c.entries, c.user, &chosen));
        EXPECT_EQ(chosen, c.chosen) << std::hex << c.user;
    }
    // chosen starts at 7 to show that a failing call leaves it untouched. An empty list fails, and
    // so does an entry of another language when FindTranslation's last argument is false.
    uint32_t chosen = 7;
    EXPECT_FALSE(kivplugin::ChooseTranslation({}, 0x0409, &chosen));
    EXPECT_FALSE(kivplugin::FindTranslation({0x04B00407}, 0x0809, &chosen, false));
    EXPECT_EQ(chosen, 7u);
}

}  // namespace
}  // namespace kivtest
