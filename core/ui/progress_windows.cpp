#include "ui/progress_windows.h"

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "kiv_api.h"
#include "platform/message_pump.h"
#include "ui/progress_bar_form.h"
#include "ui/progress_gang_form.h"

namespace kiv {
namespace {

bool cancelRequested = false;
ProgressCancelAction cancelAction = nullptr;
int viewLayout = 1;
ProgressDisplay displayMode = ProgressDisplay::Decide;
ProgressTerminal terminalMode = ProgressTerminal::Decide;
ProgressTerminalLine::Writer terminalWriter;
bool waitOnAnyPlatform = false;

// QPointer: Qt may take a window down on its own (the application ending).
QPointer<TPrBarForm> barWindow;
QPointer<TPrGangForm> gangWindow;
std::optional<ProgressTerminalLine> terminalLine;

void CancelFromWindow() {
    cancelRequested = true;
    // The export layer installs the run's cancel request as the library loads.
    if (cancelAction != nullptr) cancelAction();
}

void WriteToStderr(std::string_view text) {
    if (terminalWriter) {
        terminalWriter(text);
        return;
    }
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

bool TerminalLineWanted() {
    switch (terminalMode) {
        case ProgressTerminal::Always: return true;
        case ProgressTerminal::Never: return false;
        case ProgressTerminal::Decide: break;
    }
    return ::isatty(STDERR_FILENO) == 1;
}

// A person can see (and click) the windows: not merely drawn off screen.
bool WindowsSeenByPerson() {
    if (waitOnAnyPlatform) return true;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void DestroyWindow(QWidget* window) {
    // Deleting widgets needs the application they were made under.
    if (window != nullptr && QCoreApplication::instance() != nullptr) delete window;
}

void TerminalUpdate(int32_t mode, const char* msg1, const char* msg2, const char* title,
                    int32_t maximum, int32_t position) {
    if (!terminalLine) {
        if (mode == 4 || !TerminalLineWanted()) return;
        // A test's writer stands for a terminal of the usual 80 columns.
        terminalLine.emplace(WriteToStderr, terminalWriter ? 80 : StderrTerminalWidth());
    }
    // The terminal may have been resized since the last update.
    if (!terminalWriter) terminalLine->SetWidth(StderrTerminalWidth());
    terminalLine->Update(mode, msg1, msg2, title, maximum, position);
    if (mode == 4) terminalLine.reset();
}

}  // namespace

bool ProgressWindowsUsable() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Widgets need a QApplication, and only in its own thread.
    if (app == nullptr || QThread::currentThread() != app->thread()) return false;
    if (displayMode != ProgressDisplay::Decide) return displayMode == ProgressDisplay::Always;
    return QGuiApplication::platformName() != QLatin1String("minimal");
}

void BarWindowUpdate(int32_t mode, const char* msg1, const char* msg2, const char* title,
                     int32_t maximum, int32_t position, int32_t, const char*) {
    try {
        if (barWindow.isNull() && mode != 4 && ProgressWindowsUsable()) {
            barWindow = new TPrBarForm(CancelFromWindow);
            barWindow->SetLayout(viewLayout);
        }
        if (barWindow.isNull()) {
            TerminalUpdate(mode, msg1, msg2, title, maximum, position);
            return;
        }
        barWindow->UpdateProgress(mode, msg1, msg2, title, maximum, position);
        if (mode == 4) {
            DestroyWindow(barWindow.data());
            barWindow.clear();
        }
    } catch (...) {
        // A window that fails to draw must not end the run.
    }
}

void GangWindowUpdate(int32_t mode, const char* msg1, const char* msg2, const char* title,
                      int32_t maximum, int32_t position, int32_t channel, const char* channelRow) {
    try {
        if (gangWindow.isNull() && mode != 4 && ProgressWindowsUsable()) {
            gangWindow = new TPrGangForm(CancelFromWindow);
        }
        if (gangWindow.isNull()) {
            // On a terminal the status line follows the channels polled and
            // ends with the run's verdict; the rows need the window, and a
            // standalone run has no bar to show (its steps count nothing).
            const bool bar = mode == 2 || mode == 3;
            TerminalUpdate(bar ? 1 : mode, msg1, msg2, bar ? nullptr : title, maximum, position);
            return;
        }
        gangWindow->UpdateProgress(mode, msg1, msg2, title, maximum, position, channel, channelRow);
    } catch (...) {
        // As above: the run goes on without its window.
    }
}

void CloseProgressWindows(bool waitForUser) {
    try {
        if (waitForUser && !gangWindow.isNull() && gangWindow->isVisible() &&
            WindowsSeenByPerson()) {
            gangWindow->SetFinished(true);
            while (!gangWindow.isNull() && gangWindow->isVisible()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                MessagePump::Pump();
            }
        }
    } catch (...) {
        // Fall through to the clean-up: nothing may outlive the run.
    }
    DestroyWindow(gangWindow.data());
    gangWindow.clear();
    DestroyWindow(barWindow.data());
    barWindow.clear();
    if (terminalLine) {
        terminalLine->Finish();
        terminalLine.reset();
    }
    cancelRequested = false;
}

bool ProgressCancelRequested() { return cancelRequested; }
void ClearProgressCancel() { cancelRequested = false; }
void SetProgressCancelAction(ProgressCancelAction action) { cancelAction = action; }

void SetProgressWindowLayout(int layout) {
    if (layout < 0 || layout > 2) return;
    viewLayout = layout;
    if (!barWindow.isNull()) barWindow->SetLayout(layout);
}

int ProgressWindowLayout() { return viewLayout; }

void SetProgressDisplayForTest(ProgressDisplay mode) { displayMode = mode; }

void SetProgressTerminalForTest(ProgressTerminal mode, ProgressTerminalLine::Writer writer) {
    terminalMode = mode;
    terminalWriter = std::move(writer);
    terminalLine.reset();
}

void SetProgressWaitForUserForTest(bool always) { waitOnAnyPlatform = always; }
TPrBarForm* BarWindowForTest() { return barWindow.data(); }
TPrGangForm* GangWindowForTest() { return gangWindow.data(); }

void ResetProgressWindows() {
    delete barWindow.data();
    delete gangWindow.data();
    terminalLine.reset();
    cancelRequested = false;
    cancelAction = nullptr;
    viewLayout = 1;
    displayMode = ProgressDisplay::Decide;
    terminalMode = ProgressTerminal::Decide;
    terminalWriter = nullptr;
    waitOnAnyPlatform = false;
    SetDisplayValuesSource(nullptr);
}

}  // namespace kiv
