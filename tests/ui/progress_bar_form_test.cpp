/*
 * Tests the progress window TPrBarForm and MinimizeFileName, which shortens the paths in its file
 * panel. MinimizeFileName is checked on its own, with a fit test that counts characters. Each test
 * gets a fresh form whose cancel callback counts its calls. The fixture saves the shared
 * LibraryState before each test and restores it afterwards, because the form's file panel reads
 * the file names from it. The tests drive the form through UpdateProgress, whose first argument
 * picks a step: 0 shows the form, 1 changes the text, 2 starts a bar, 3 moves the bar and 4 ends
 * the run. They also use SetLayout and key events.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <string>

#include "platform/library_state.h"
#include "ui/progress_bar_form.h"

namespace kiv {
namespace {

struct MinimizeCase {
    const char* path;
    size_t room;  // characters that fit
    const char* expected;
};

// Whole leading folders, from the root down, are replaced by a single "..." until the text fits.
// The root "/" or drive "C:\" is kept while room allows. If even ".../name" does not fit, the bare
// file name is returned, however long it is. For example, "/home/u/proj/file.hex" has 21
// characters; at room 20, dropping "home" gives "/.../u/proj/file.hex", which has 20. Empty
// folders, as in "//x.hex", are dropped too.
TEST(MinimizeFileName, LeadingFoldersGiveWayToDotsUntilThePathFits) {
    const MinimizeCase cases[] = {
        {"/home/u/proj/file.hex", 40, "/home/u/proj/file.hex"},
        {"/home/u/proj/file.hex", 20, "/.../u/proj/file.hex"},
        {"/home/u/proj/file.hex", 18, "/.../proj/file.hex"},
        {"/home/u/proj/file.hex", 14, "/.../file.hex"},
        {"/home/u/proj/file.hex", 12, ".../file.hex"},
        {"/home/u/proj/file.hex", 5, "file.hex"},
        {"rel/dir/file.hex", 15, ".../file.hex"},
        {"rel/dir/file.hex", 11, "file.hex"},
        {"C:\\aaaa\\b\\f.hex", 14, "C:\\...\\b\\f.hex"},
        {"C:\\aaaa\\b\\f.hex", 12, "C:\\...\\f.hex"},
        {"C:\\aaaa\\b\\f.hex", 10, "...\\f.hex"},
        {"file.hex", 3, "file.hex"},
        {"//x.hex", 3, "x.hex"},
    };
    for (const MinimizeCase& c : cases) {
        const std::string got =
            MinimizeFileName(c.path, [&](const std::string& text) { return text.size() <= c.room; });
        EXPECT_EQ(got, c.expected) << c.path << " in " << c.room;
    }
}

void CountCancel(int* calls) { ++*calls; }

class TPrBarFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole state is copied so TearDown can put it back. The file names are cleared so the
        // panel shows its placeholders unless a test sets a name.
        saved_ = State();
        State().hexFileName[0] = '\0';
        State().serFileName[0] = '\0';
        State().hostedByIde = 0;
    }
    void TearDown() override { State() = saved_; }

    template <typename T>
    T* Child(const char* name) {
        // findChild searches by objectName, so these tests depend on the form keeping its
        // component names.
        return form_.findChild<T*>(QString::fromLatin1(name));
    }
    void SendKey(QWidget* to, int key, Qt::KeyboardModifiers modifiers, const char* text) {
        // The event carries the key code, the modifiers and the typed text. sendEvent delivers it
        // at once, so the cancel count can be checked on the next line.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString::fromLatin1(text));
        QApplication::sendEvent(to, &press);
    }

    int cancels_ = 0;
    // cancels_ is declared before form_, so the counter is initialised before the callback that
    // increments it is bound.
    TPrBarForm form_{[this] { CountCancel(&cancels_); }};
    LibraryState saved_;
};

TEST_F(TPrBarFormTest, KeepsTheComponentNamesAndTheirPlaces) {
    struct Place { const char* name; QRect rect; };
    // Each rectangle is x, y, width and height relative to the widget's parent: the labels and the
    // bar sit inside the panels, and the panels and the button sit inside the form.
    const Place places[] = {
        {"LblTitle", {5, 5, 389, 20}},       {"PnlUpper", {6, 37, 389, 57}},
        {"LblMsg1", {7, 7, 374, 13}},        {"LblMsg2", {7, 22, 374, 13}},
        {"ProgressBar1", {7, 29, 374, 22}},  {"PnlLower", {6, 100, 389, 65}},
        {"LblHexFile", {107, 8, 274, 13}},   {"LblSerFile", {107, 25, 274, 13}},
        {"LblSerNumber", {107, 42, 274, 13}}, {"BtnCancel", {163, 175, 75, 25}},
    };
    for (const Place& p : places) {
        auto* widget = Child<QWidget>(p.name);
        ASSERT_NE(widget, nullptr) << p.name;
        EXPECT_EQ(widget->geometry(), p.rect) << p.name;
    }
    EXPECT_EQ(Child<QPushButton>("BtnCancel")->text(), "&Cancel");
    EXPECT_EQ(form_.size(), QSize(400, 208));
    EXPECT_EQ(form_.windowTitle(), "Operation Progress");
    // isVisibleTo asks about visibility relative to the form, which is not shown yet, so this
    // checks that the second line starts hidden.
    EXPECT_FALSE(Child<QLabel>("LblMsg2")->isVisibleTo(&form_));
    auto* timer = Child<QTimer>("Timer1");
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 10);
    EXPECT_TRUE(form_.MayClose());
}

TEST_F(TPrBarFormTest, RefusesToCloseUntilTheEndOfTheRun) {
    form_.UpdateProgress(0, "Communicating with the programmer", "Please wait...", "Chip Reading",
                         0, 0);
    ASSERT_TRUE(form_.isVisible());
    EXPECT_FALSE(form_.MayClose());
    // close() returns false when the close event is ignored.
    EXPECT_FALSE(form_.close());  // what Alt+F4 asks
    EXPECT_TRUE(form_.isVisible());
    // Moving the bar during the run does not end it; only step 4 allows closing, and it also hides
    // the form.
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 5);
    EXPECT_FALSE(form_.close());
    form_.UpdateProgress(4, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_TRUE(form_.MayClose());
    EXPECT_FALSE(form_.isVisible());
}

TEST_F(TPrBarFormTest, ModesSwitchBetweenTheSecondLineAndTheBar) {
    auto* msg1 = Child<QLabel>("LblMsg1");
    auto* msg2 = Child<QLabel>("LblMsg2");
    auto* title = Child<QLabel>("LblTitle");
    auto* bar = Child<QProgressBar>("ProgressBar1");

    form_.UpdateProgress(0, "first", nullptr, "Title", 0, 0);
    // Step 0 starts in mode 1, which shows a second text line instead of the bar.
    EXPECT_EQ(form_.DisplayMode(), 1u);
    EXPECT_TRUE(msg2->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(msg2->text(), "");  // null means empty at a show

    form_.UpdateProgress(1, "second", "line two", nullptr, 0, 0);
    EXPECT_EQ(msg1->text(), "second");
    EXPECT_EQ(msg2->text(), "line two");
    EXPECT_EQ(title->text(), "Title");  // a null title leaves it

    // Step 2 switches to mode 0: it hides the second line and shows the bar with the given
    // maximum, starting at 0.
    form_.UpdateProgress(2, "Programming", "", "Chip Programming", 400, 0);
    EXPECT_EQ(form_.DisplayMode(), 0u);
    EXPECT_FALSE(msg2->isVisible());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 400);
    EXPECT_EQ(bar->value(), 0);

    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 100);
    EXPECT_EQ(bar->value(), 100);
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 0);  // zero keeps the position
    EXPECT_EQ(bar->value(), 100);
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 900);  // past the end: pinned
    EXPECT_EQ(bar->value(), 400);
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, -3, 0);  // a negative maximum is ignored
    EXPECT_EQ(bar->maximum(), 400);

    form_.UpdateProgress(2, "again", "", "T", 0, 0);  // a new bar starts at 0
    EXPECT_EQ(bar->value(), 0);
}

struct LayoutCase {
    int layout;
    int height;
    bool buttonEnabled;
    bool escCancels;
};

TEST_F(TPrBarFormTest, LayoutsCutTheFilePanelAndDecideWhoCancels) {
    // Layouts 0 and 2 cut the form to a height of 100 pixels, which hides the file panel that
    // starts at y 100; layout 1 keeps the full 208. Only layout 2 disables the button and lets Esc
    // on the form cancel instead.
    const LayoutCase cases[] = {{0, 100, true, false}, {1, 208, true, false}, {2, 100, false, true}};
    for (const LayoutCase& c : cases) {
        form_.SetLayout(c.layout);
        EXPECT_EQ(form_.height(), c.height) << c.layout;
        EXPECT_EQ(Child<QPushButton>("BtnCancel")->isEnabled(), c.buttonEnabled) << c.layout;
        EXPECT_EQ(form_.EscCancels(), c.escCancels) << c.layout;
        cancels_ = 0;
        // Esc is sent to the form, not to the button, so it cancels only where the form itself
        // handles the key.
        SendKey(&form_, Qt::Key_Escape, Qt::NoModifier, "\x1b");
        EXPECT_EQ(cancels_, c.escCancels ? 1 : 0) << c.layout;
    }
    // Layout 2 is still in place from the last case, so the height stays at 100.
    form_.SetLayout(7);  // unknown layouts change nothing
    EXPECT_EQ(form_.height(), 100);
}

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    int cancels;
};

TEST_F(TPrBarFormTest, CancelButtonKeysCancelOnlyWithTheirModifiers) {
    // On the button, Enter, keypad Enter, Esc and Alt+C (with or without Shift) each cancel once.
    // C alone, Shift+C and Alt with another letter do not cancel.
    const KeyCase cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, "\r", 1},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", 1},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, "\x1b", 1},
        {"Alt+C", Qt::Key_C, Qt::AltModifier, "c", 1},
        {"Alt+Shift+C", Qt::Key_C, Qt::AltModifier | Qt::ShiftModifier, "C", 1},
        {"C alone", Qt::Key_C, Qt::NoModifier, "c", 0},
        {"Shift+C", Qt::Key_C, Qt::ShiftModifier, "C", 0},
        {"Alt+X", Qt::Key_X, Qt::AltModifier, "x", 0},
    };
    auto* button = Child<QPushButton>("BtnCancel");
    for (const KeyCase& c : cases) {
        cancels_ = 0;
        SendKey(button, c.key, c.modifiers, c.text);
        EXPECT_EQ(cancels_, c.cancels) << c.name;
    }
    cancels_ = 0;
    // A click also reaches the callback exactly once.
    button->click();
    EXPECT_EQ(cancels_, 1);
}

TEST_F(TPrBarFormTest, FilePanelShortensALongPathAndShowsNotLoadedForNone) {
    const std::string longPath =
        "/home/operator/projects/customer-boards/revision-c/firmware/release/build/output/"
        "controller_main_board.hex";
    std::strncpy(State().hexFileName, longPath.c_str(), kPathCapacity - 1);
    form_.UpdateProgress(0, "m", "", "t", 0, 0);

    auto* hex = Child<QLabel>("LblHexFile");
    const std::string shown = hex->text().toStdString();
    EXPECT_NE(shown, longPath);
    // rfind with position 0 checks whether the text begins with "/...", meaning the root is kept
    // and the leading folders are replaced.
    EXPECT_EQ(shown.rfind("/...", 0), 0u) << shown;
    EXPECT_NE(shown.find("/controller_main_board.hex"), std::string::npos) << shown;
    // The shortened text must fit within the label's width less 4 pixels, measured in the label's
    // own font.
    EXPECT_LE(QFontMetrics(hex->font()).horizontalAdvance(hex->text()), hex->width() - 4);
    EXPECT_EQ(Child<QLabel>("LblSerFile")->text(), "[not loaded]");
    EXPECT_EQ(Child<QLabel>("LblSerNumber")->text(), "[n/a]");

    std::strcpy(State().hexFileName, "/tmp/short.hex");
    // Step 2 refreshes the file panel too, and a path that fits is shown whole.
    form_.UpdateProgress(2, "m", "", "t", 0, 0);
    EXPECT_EQ(hex->text(), "/tmp/short.hex");
}

TEST_F(TPrBarFormTest, ScreenshotShowsTheWholeWindow) {
    std::strcpy(State().hexFileName,
                "/home/operator/projects/customer-boards/revision-c/firmware/release/blinky.hex");
    form_.SetLayout(1);
    form_.UpdateProgress(2, "Programming program memory", "", "Chip Programming (PIC16F84A)",
                         1024, 0);
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 420);
    // The image shows layout 1 with the full file panel and a bar at 420 of 1024. Step 4 then ends
    // the run so the form may close when the test ends.
    EXPECT_TRUE(form_.grab().save(QStringLiteral(KIV_BINARY_DIR "/progress_bar_form.png")));
    form_.UpdateProgress(4, nullptr, nullptr, nullptr, 0, 0);
}

}  // namespace
}  // namespace kiv
