/*
 * Shows a message either as a modal QMessageBox or as text, and returns a Win32-style answer code
 * either way. ShowOwnMessageBox fills in a null text or caption, forces MB_SYSTEMMODAL and asks
 * MessageBoxDisplayUsable whether a window may be used. That check needs a QApplication in the
 * calling thread, then takes the test override, the KIV_MESSAGE_BOX_WINDOW variable or the
 * platform name, in that order. The Qt path turns the style bits into icon, buttons and default
 * button, and turns the clicked button back into an ID. displayMode and the text writer are
 * file-wide state that the test hooks set and ResetMessageBox restores.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/host_events.h"

namespace kiv {
namespace {

MessageBoxDisplay displayMode = MessageBoxDisplay::Decide;

// A function-local static, built on first use, so it exists before any test hook or call reaches
// it.
MessageBoxTextWriter& TextWriter() {
    static MessageBoxTextWriter writer;
    return writer;
}

// An installed writer gets the text and style instead of stderr. An empty std::function tests
// false and leaves the stderr path in use.
void WriteToStderr(const char* text, uint32_t style) {
    if (TextWriter()) {
        TextWriter()(text, style);
        return;
    }
    std::fprintf(stderr, "KIV: %s\n", text);
    std::fflush(stderr);
}

QMessageBox::Icon IconOf(uint32_t style) {
    switch (style & MB_ICONMASK) {
        case MB_ICONHAND: return QMessageBox::Critical;
        case MB_ICONQUESTION: return QMessageBox::Question;
        case MB_ICONEXCLAMATION: return QMessageBox::Warning;
        case MB_ICONINFORMATION: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

// The buttons of the style in their Win32 order (the default-button bits count in it).
struct ButtonSet {
    QMessageBox::StandardButton buttons[3];
    int count;
};

ButtonSet ButtonsOf(uint32_t style) {
    switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL: return {{QMessageBox::Ok, QMessageBox::Cancel}, 2};
        case MB_ABORTRETRYIGNORE:
            return {{QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}, 3};
        case MB_YESNOCANCEL: return {{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}, 3};
        case MB_YESNO: return {{QMessageBox::Yes, QMessageBox::No}, 2};
        case MB_RETRYCANCEL: return {{QMessageBox::Retry, QMessageBox::Cancel}, 2};
        default: return {{QMessageBox::Ok}, 1};
    }
}

int32_t AnswerOf(QMessageBox::StandardButton button, uint32_t style) {
    switch (button) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Cancel: return IDCANCEL;
        case QMessageBox::Abort: return IDABORT;
        case QMessageBox::Retry: return IDRETRY;
        case QMessageBox::Ignore: return IDIGNORE;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        default: return SafeAnswer(style);  // closed without a button
    }
}

int32_t ShowQtBox(const char* text, const char* caption, uint32_t style) {
    QMessageBox box(IconOf(style), QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text));
    const ButtonSet set = ButtonsOf(style);
    for (int i = 0; i < set.count; ++i) box.addButton(set.buttons[i]);
    // The default-button field, shifted down by 8, is a zero-based index into the set. A field of
    // 2 on an OK/Cancel box (count 2) is out of range and falls back to the first button.
    const int defaultIndex = static_cast<int>((style & MB_DEFMASK) >> 8);
    box.setDefaultButton(set.buttons[defaultIndex < set.count ? defaultIndex : 0]);
    box.setWindowModality(Qt::ApplicationModal);
    // System-modal boxes stay above every other window.
    if (style & MB_SYSTEMMODAL) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
    // When the box closes without a click, clickedButton is null, so standardButton gives NoButton
    // and AnswerOf takes its default branch.
    return AnswerOf(box.standardButton(box.clickedButton()), style);
}

}  // namespace

bool MessageBoxDisplayUsable() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Widgets need a QApplication, and only in its own thread.
    if (app == nullptr || QThread::currentThread() != app->thread()) return false;
    // A test override decides outright; only Always lets the box show.
    if (displayMode != MessageBoxDisplay::Decide) return displayMode == MessageBoxDisplay::Always;
    // A set, non-empty variable wins over the platform test: any value but "0" allows the window.
    if (const char* env = std::getenv("KIV_MESSAGE_BOX_WINDOW"); env != nullptr && *env != '\0') {
        return std::strcmp(env, "0") != 0;
    }
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int32_t ShowOwnMessageBox(const char* text, const char* caption, uint32_t style) {
    if (text == nullptr) text = "";
    // Every box of the library is system-modal, so ShowQtBox always keeps it on top.
    style |= MB_SYSTEMMODAL;
    if (caption == nullptr) caption = kMessageBoxCaption;
    if (MessageBoxDisplayUsable()) {
        try {
            return ShowQtBox(text, caption, style);
        } catch (...) {
            // Fall through: the message still reaches the user on stderr.
        }
    }
    // Reached when no window can be used or when the Qt box threw.
    WriteToStderr(text, style);
    NoteUnaskedQuestion(text, style);
    return SafeAnswer(style);
}

void SetMessageBoxDisplayForTest(MessageBoxDisplay mode) { displayMode = mode; }

void SetMessageBoxTextWriterForTest(MessageBoxTextWriter writer) {
    TextWriter() = std::move(writer);
}

void ResetMessageBox() {
    displayMode = MessageBoxDisplay::Decide;
    TextWriter() = nullptr;
}

}  // namespace kiv
