// The ways Velotune asks the user something: a message box, a file to open,
// a modal dialog. The program uses the real ones; tests put their own in, so
// that nothing waits for a click.
#pragma once
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <functional>

namespace velotune {

struct Hooks {
    // Shows a message; returns the button pressed.
    std::function<QMessageBox::StandardButton(const QString& text, const QString& caption,
                                              QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)>
        message;
    // Asks for a file to open; empty when cancelled.
    std::function<QString(const QString& caption, const QString& start, const QString& filter)> openFile;
    // Runs a dialog modally; returns its result.
    std::function<int(QDialog& dialog)> exec;
    // Opens the help file; false when nothing could open it.
    std::function<bool(const QString& path)> openHelp;
    // Pause between two steps of the progress animation.
    int animationStepMs = 5;

    // The real ones, parented to `parent`.
    static Hooks Interactive(QWidget* parent);
};

}  // namespace velotune
