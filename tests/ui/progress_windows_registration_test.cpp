/*
 * After RegisterProgressWindows, a click on Cancel in the bar window sets the library's last
 * result to 19 and raises the progress cancel flag; the run is then ended and every registration
 * undone.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "engine/runner.h"
#include "platform/library_state.h"
#include "ui/progress_bar_form.h"
#include "ui/progress_windows.h"

namespace kiv {
namespace {

TEST(ProgressWindowsRegistration, CancelInTheWindowIsTheLibrarysCancel) {
    RegisterProgressWindows();
    SetLastResult(0);
    BarWindowUpdate(0, "Communicating with the programmer", "Please wait...", "Chip Reading", 0,
                    0, -1, nullptr);
    ASSERT_NE(BarWindowForTest(), nullptr);
    BarWindowForTest()->findChild<QPushButton*>(QStringLiteral("BtnCancel"))->click();
    EXPECT_EQ(LastResult(), 19);
    EXPECT_TRUE(ProgressCancelRequested());
    BarWindowUpdate(4, nullptr, nullptr, nullptr, 0, 0, -1, nullptr);
    CloseProgressWindows(false);

    // Clears the registered windows, the cancel action and the result, so tests run later start
    // from none of them.
    SetBuiltinProgressWindows(nullptr, nullptr, nullptr);
    SetProgressCancelAction(nullptr);
    SetLastResult(0);
}

}  // namespace
}  // namespace kiv
