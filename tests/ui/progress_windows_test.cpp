/*
 * Checks the progress window layer that a run drives through BarWindowUpdate and GangWindowUpdate:
 * when a window is shown and for how long, the layout set by the view mode, the cancel flag and
 * cancel action, waiting for the user to close a finished gang window, and the terminal line used
 * when there is no display. SetUp counts cancel actions in a global, routes terminal output into
 * stderrText_ while the line is switched off, and saves the current layout. TearDown closes every
 * window, restores that layout, the display and terminal choices and clears the cancel flag, so
 * each test starts with no window open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "ui/progress_bar_form.h"
#include "ui/progress_gang_form.h"
#include "ui/progress_windows.h"

namespace kiv {
namespace {

// Kept at namespace scope because the cancel action is a plain function with no state of its own.
int cancelActions = 0;
void CountCancelAction() { ++cancelActions; }

class ProgressWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        cancelActions = 0;
        SetProgressCancelAction(CountCancelAction);
        ClearProgressCancel();
        // Decide lets the offscreen application count as a display, so windows are shown.
        SetProgressDisplayForTest(ProgressDisplay::Decide);
        // The writer is set even while the line is off, so a test that turns it on only changes
        // the choice.
        SetProgressTerminalForTest(ProgressTerminal::Never,
                                   [this](std::string_view text) { stderrText_ += text; });
        // Restored in TearDown, since the layout outlives the run.
        previousLayout_ = ProgressWindowLayout();
    }
    void TearDown() override {
        CloseProgressWindows(false);
        SetProgressWindowLayout(previousLayout_);
        SetProgressWaitForUserForTest(false);
        SetProgressTerminalForTest(ProgressTerminal::Decide, nullptr);
        SetProgressDisplayForTest(ProgressDisplay::Decide);
        SetProgressCancelAction(nullptr);
        ClearProgressCancel();
    }

    // Passes channel -1 and no row text, as a bar run does.
    static void Bar(int32_t mode, const char* msg1 = nullptr, const char* msg2 = nullptr,
                    const char* title = nullptr, int32_t maximum = 0, int32_t position = 0) {
        BarWindowUpdate(mode, msg1, msg2, title, maximum, position, -1, nullptr);
    }
    // Every gang call carries the same message and title, so only mode, channel and row differ.
    static void Gang(int32_t mode, int32_t channel = -1, const char* row = nullptr) {
        GangWindowUpdate(mode, "m", nullptr, "Chip Programming (Standalone Mode)", 0, 0, channel,
                         row);
    }

    std::string stderrText_;
    int previousLayout_ = 1;
};

TEST_F(ProgressWindowsTest, OffscreenApplicationCountsAsADisplay) {
    EXPECT_TRUE(ProgressWindowsUsable());
    SetProgressDisplayForTest(ProgressDisplay::Never);
    EXPECT_FALSE(ProgressWindowsUsable());
}

// One bar window serves the whole run and refuses to close until mode 4, which destroys it.
TEST_F(ProgressWindowsTest, BarWindowLivesFromTheFirstCallToTheEndOfTheRun) {
    Bar(0, "Communicating with the programmer", "Please wait...", "Communication on COM1");
    TPrBarForm* window = BarWindowForTest();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->close());
    Bar(2, "Reading", "", "Chip Reading", 10);
    EXPECT_EQ(BarWindowForTest(), window);  // one window for the whole run
    Bar(4);
    EXPECT_EQ(BarWindowForTest(), nullptr);
    EXPECT_TRUE(stderrText_.empty());  // a window was shown: no terminal line
}

// Layout 2 disables the Cancel button, yet Esc still raises the flag and calls the action once;
// only ClearProgressCancel lowers the flag.
TEST_F(ProgressWindowsTest, ViewModeTwoDisablesTheButtonAndEscCancelsTheRun) {
    SetProgressWindowLayout(2);
    Bar(0, "m", "", "t");
    TPrBarForm* window = BarWindowForTest();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("BtnCancel"))->isEnabled());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &esc);
    EXPECT_TRUE(ProgressCancelRequested());
    EXPECT_EQ(cancelActions, 1);
    ClearProgressCancel();
    EXPECT_FALSE(ProgressCancelRequested());
}

TEST_F(ProgressWindowsTest, EachRunTakesTheViewModeInForceAndUnknownModesAreIgnored) {
    // 7 and -1 leave the mode before them (1) in force.
    const std::pair<int, int> heights[] = {{0, 100}, {2, 100}, {1, 208}, {7, 208}, {-1, 208}};
    for (const auto& [mode, height] : heights) {
        SetProgressWindowLayout(mode);
        Bar(0, "m", "", "t");
        ASSERT_NE(BarWindowForTest(), nullptr);
        EXPECT_EQ(BarWindowForTest()->height(), height) << mode;
        Bar(4);
    }
}

// A change of layout during a run resizes the window that is already up, from 208 to 100.
TEST_F(ProgressWindowsTest, AViewModeChangeReachesTheWindowShownNow) {
    SetProgressWindowLayout(1);
    Bar(0, "m", "", "t");
    SetProgressWindowLayout(0);
    EXPECT_EQ(BarWindowForTest()->height(), 100);
    EXPECT_EQ(ProgressWindowLayout(), 0);
}

// The flag survives mode 4 and is cleared only when the windows are closed.
TEST_F(ProgressWindowsTest, TheCancelFlagLastsUntilTheRunEnds) {
    Bar(0, "m", "", "t");
    BarWindowForTest()->findChild<QPushButton*>(QStringLiteral("BtnCancel"))->click();
    EXPECT_TRUE(ProgressCancelRequested());
    Bar(4);
    CloseProgressWindows(false);
    EXPECT_FALSE(ProgressCancelRequested());
}

// The button answers Alt+C, not a bare C.
TEST_F(ProgressWindowsTest, AltCOnTheCancelButtonCancelsAndCAloneDoesNot) {
    Bar(0, "m", "", "t");
    auto* button = BarWindowForTest()->findChild<QPushButton*>(QStringLiteral("BtnCancel"));
    QKeyEvent plainC(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QApplication::sendEvent(button, &plainC);
    EXPECT_FALSE(ProgressCancelRequested());
    EXPECT_EQ(cancelActions, 0);
    QKeyEvent altC(QEvent::KeyPress, Qt::Key_C, Qt::AltModifier, QStringLiteral("c"));
    QApplication::sendEvent(button, &altC);
    EXPECT_TRUE(ProgressCancelRequested());
    EXPECT_EQ(cancelActions, 1);
}

// Channels 64 and -1 add no row, and the gang window, unlike the bar window, survives mode 4 until
// CloseProgressWindows.
TEST_F(ProgressWindowsTest, GangWindowStaysAfterModeFourUntilTheRunEnds) {
    Gang(0);
    Gang(2, 0, "Ch 1=Programming");
    Gang(3, 0, "Ch 1=Done=0001=OK=0");
    Gang(3, 64, "Ch 65=Bad");
    Gang(3, -1, "None=Bad");
    TPrGangForm* window = GangWindowForTest();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ListView()->topLevelItemCount(), 1);
    EXPECT_EQ(window->RowOfChannel(0)->text(1), "Done");
    Gang(4);
    EXPECT_EQ(GangWindowForTest(), window);
    EXPECT_TRUE(window->isVisible());
    CloseProgressWindows(false);
    EXPECT_EQ(GangWindowForTest(), nullptr);
}

// With waiting on, CloseProgressWindows(true) runs until the user closes the finished gang window.
TEST_F(ProgressWindowsTest, WaitingForTheUserEndsWhenTheyCloseTheFinishedGangWindow) {
    SetProgressWaitForUserForTest(true);
    Gang(0);
    Gang(2, 1, "Ch 2=Done=0002=Error=PM 1");
    Gang(4);
    TPrGangForm* window = GangWindowForTest();
    ASSERT_NE(window, nullptr);
    bool sawClose = false;
    // The "user" answers once the wait has begun.
    QTimer::singleShot(0, window, [&] {
        auto* button = window->findChild<QPushButton*>(QStringLiteral("BtnCancel"));
        // The caption must already read "&Close", proving the window was marked finished before
        // the wait.
        sawClose = button->text() == QStringLiteral("&Close");
        button->click();
    });
    CloseProgressWindows(true);
    EXPECT_TRUE(sawClose);
    EXPECT_EQ(GangWindowForTest(), nullptr);
    EXPECT_EQ(cancelActions, 0);  // closing a finished window cancels nothing
}

// Offscreen there is no user to see the window, so the wait is skipped and the window still goes
// away.
TEST_F(ProgressWindowsTest, NobodyIsWaitedForWhereTheWindowCannotBeSeen) {
    Gang(0);
    Gang(4);
    CloseProgressWindows(true);  // offscreen: returns at once
    EXPECT_EQ(GangWindowForTest(), nullptr);
}

// With no display the terminal line takes over; 2 of 4 is 50%, which fills 15 of the 30 cells.
TEST_F(ProgressWindowsTest, WithoutADisplayTheRunShowsNoWindowAndUsesTheTerminalLine) {
    SetProgressDisplayForTest(ProgressDisplay::Never);
    SetProgressTerminalForTest(ProgressTerminal::Always,
                               [this](std::string_view text) { stderrText_ += text; });
    Bar(0, "Communicating with the programmer", "Please wait...", "Chip Verification");
    Bar(2, "Verifying", "", "Chip Verification", 4);
    Bar(3, nullptr, nullptr, nullptr, 0, 2);
    EXPECT_EQ(BarWindowForTest(), nullptr);
    EXPECT_NE(stderrText_.find("\rChip Verification: Verifying [###############...............]  50%"),
              std::string::npos)
        << stderrText_;
    Bar(4);
    EXPECT_EQ(stderrText_.back(), '\n');  // the last line stays, the cursor on a fresh line
    CloseProgressWindows(true);           // nothing to wait for
    // The only newline is the one mode 4 wrote; closing adds none.
    EXPECT_EQ(stderrText_.find("\n"), stderrText_.size() - 1) << "a second newline";

    // A standalone run: its status line without a bar, no window.
    stderrText_.clear();
    // A gang run shows only its status line, with no bar and no window.
    Gang(0);
    Gang(2, 0, "Ch 1=Programming");
    Gang(3, 0, "Ch 1=Programming");
    EXPECT_EQ(GangWindowForTest(), nullptr);
    EXPECT_NE(stderrText_.find("\rChip Programming (Standalone Mode): m"), std::string::npos) << stderrText_;
    EXPECT_EQ(stderrText_.find('['), std::string::npos) << stderrText_;
    Gang(4);
    CloseProgressWindows(true);
    EXPECT_EQ(stderrText_.find("\n"), stderrText_.size() - 1) << stderrText_;
}

// With no display and the terminal line left off, a run writes nothing at all.
TEST_F(ProgressWindowsTest, WithoutADisplayOrTerminalNothingIsWritten) {
    SetProgressDisplayForTest(ProgressDisplay::Never);
    Bar(0, "m", "", "t");
    Bar(4);
    EXPECT_TRUE(stderrText_.empty());
}

}  // namespace
}  // namespace kiv
