// The built-in progress windows as the run loop sees them: one update function
// per window with the arguments of the host's TestWindowCallback, the cancel
// that the windows raise, and the end of a run.
//
// The windows exist only where a Qt application (QApplication) runs in this
// thread on a platform that draws ("minimal" does not). Without one, the bar
// window's title, message, bar and percentage go to one updating stderr line
// when stderr is a terminal (ui/progress_terminal.h), the gang window shows
// nothing, and nothing waits for a click.
#pragma once
#include <cstdint>

#include "ui/progress_terminal.h"

namespace kiv {

class TPrBarForm;
class TPrGangForm;

// The bar window (every operation but 23 and 24). The window is made on the
// first call of a run, with the layout of the progress view mode, and is
// destroyed after mode 4 has closed it.
void BarWindowUpdate(int32_t mode, const char* msg1, const char* msg2, const char* title,
                     int32_t maximum, int32_t position, int32_t channel, const char* channelRow);
// The gang window (operations 23 and 24). Mode 4 leaves it up: the run's end
// (CloseProgressWindows) removes it.
void GangWindowUpdate(int32_t mode, const char* msg1, const char* msg2, const char* title,
                      int32_t maximum, int32_t position, int32_t channel, const char* channelRow);

// The end of a run: destroys both windows. With waitForUser, a shown gang
// window is first marked finished ("&Close") and the call pumps messages
// until the user has closed it; it never waits where nobody can see the
// window (no display, or the "offscreen" platform).
void CloseProgressWindows(bool waitForUser);

// Set by Cancel in either window (and its keys); cleared at the end of the
// run (CloseProgressWindows) or by ClearProgressCancel.
bool ProgressCancelRequested();
void ClearProgressCancel();

// What a cancel from a window does besides raising the flag above: the
// library's cancel (lastResult 19 and the sequencer's break flag), which the
// export layer installs as the library loads. Null: only the flag.
using ProgressCancelAction = void (*)();
void SetProgressCancelAction(ProgressCancelAction action);

// The progress view mode of KivSetProgressBarView (0, 1, 2; others ignored;
// initially 1), applied to the bar window made by the next run and to one
// shown now.
void SetProgressWindowLayout(int layout);
int ProgressWindowLayout();

// Whether windows can be made now (see the top of this file).
bool ProgressWindowsUsable();

// Hands the update functions and CloseProgressWindows to the run loop, and
// takes the library's cancel from it. Called once at library start.
void RegisterProgressWindows();

// Test hooks.
enum class ProgressDisplay { Decide, Never, Always };
// Overrides the platform test; a QApplication is needed in any case.
void SetProgressDisplayForTest(ProgressDisplay mode);
// Overrides the terminal test on stderr and sends the line's output to
// writer, which stands for a terminal of 80 columns; a null writer restores
// stderr.
enum class ProgressTerminal { Decide, Never, Always };
void SetProgressTerminalForTest(ProgressTerminal mode, ProgressTerminalLine::Writer writer);
// Lets CloseProgressWindows wait for the user on any platform.
void SetProgressWaitForUserForTest(bool always);
TPrBarForm* BarWindowForTest();
TPrGangForm* GangWindowForTest();

// Closes the windows and returns every mode, hook and test setting to what
// the library is loaded with.
void ResetProgressWindows();

}  // namespace kiv
