// The operation runner: every programmer operation runs through
// RunOperation, which checks what the selected programmer may do, reopens the
// port, loads the operation's script and drives the sequencer in a
// message-pumping loop with a progress window or the host's callback.
#pragma once
#include <cstdint>

#include "frames/run_context.h"
#include "kiv_api.h"

namespace kiv {

// Operation numbers of the runner.
enum OperationCode : int {
    kOpProgram = 0,
    kOpRead = 1,
    kOpVerify = 2,
    kOpBlankCheck = 3,
    kOpStandaloneProgram = 23,
    kOpReadStandaloneResults = 24,
    kOpClearStandaloneResults = 27,
};

// Runs one operation to its end and leaves its result in lastResult, which
// it also returns. The run context (Run()) gets the run's snapshot of the
// device and settings, the operation's parameters and cleared results; what
// the operation hands back is in Run().results afterwards. While an
// operation runs (a host callback or window calling in during the run) it
// refuses with 20 and touches nothing, so the running operation, its
// parameters and its lastResult stay as they are.
int RunOperation(int operation, const OperationParameters& params = {});

// True from the start to the end of RunOperation. Exports that free buffers,
// close the port or reselect the device refuse while it is set.
bool IsOperationActive();

// The run loop of one operation (RunOperation calls it). beforeHandOver,
// when given, runs once the sequencer is done and before what the steps
// found is handed to the run's results.
void RunWithProgress(const char* caption, bool isStandalone, void (*beforeHandOver)() = nullptr);

// Caption of an operation (module buffer), the refusal text ("" = allowed)
// and whether it needs a memory-space selection.
const char* GetOperationCaption(int operation);
const char* CheckOperationAllowed(int operation);
int OperationUsesMemorySpace(int operation);

// Last-error text := the advice for a failed result.
void ShowOperationError(int result);
// After a run that counted `total` mismatches: the error report to the
// host's error-line callback, and the first mismatches with their count after
// the last-error text.
void ReportMismatches(int32_t total);

// 1 for the results the gang window keeps showing (3, 4, 7, 11).
int IsGangReportResult(int result);

// What KivCancelOperation does: lastResult 19, the run loop's cancel request
// and the sequencer's break flag. For the progress windows.
void RequestCancel();

// The built-in progress windows, registered at library start. Each update
// takes the 8 arguments of the host's progress callback; close ends a run's
// windows (waitForUser: a finished gang window waits for the user to close
// it). With none registered a run shows nothing.
using ProgressWindowUpdate = KivTestWindowCallback;
using ProgressWindowsClose = void (*)(bool waitForUser);
void SetBuiltinProgressWindows(ProgressWindowUpdate barUpdate, ProgressWindowUpdate gangUpdate,
                               ProgressWindowsClose close = nullptr);

// Opens the port with the settings in force before an operation (unless the
// reopen mask says not to); installed by the export layer. Returns the result.
using PortReopener = int (*)();
void SetPortReopener(PortReopener reopen);

// Progress view mode of KivSetProgressBarView (0, 1, 2; initially 1).
int ProgressBarView();
void SetProgressBarView(int mode);

// One pass of the message pump.
void ProcessMessages();

// Standalone result of a channel (0-based), -1 when the channel is absent.
int StandaloneResultOfChannel(int channel);


}  // namespace kiv
