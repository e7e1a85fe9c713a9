#include "closing_message.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/display_probe.h"

namespace kiv {
namespace {

void WriteText(const std::string& text, MessageKind kind) {
    std::FILE* out = kind == MessageKind::Failure ? stderr : stdout;
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
}

// Qt's complaints about a platform that could not start, while the next one
// in the list is tried: the program's own output says what matters.
void DropQtChatter(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

bool ShowBox(const std::string& text, MessageKind kind, const std::string& platforms) {
    std::unique_ptr<QApplication> ownApp;
    if (QCoreApplication::instance() == nullptr) {
        // The headless platform last: should every other one fail to start
        // (a missing plug-in), Qt starts on it instead of ending the program,
        // and the text path below takes over.
        static std::string platformList;
        platformList = platforms + ";offscreen";
        static int argc = 3;
        static char name[] = "KivWinComLine";
        static char platformOption[] = "-platform";
        static char* argv[] = {name, platformOption, platformList.data(), nullptr};
        const QtMessageHandler previous = qInstallMessageHandler(DropQtChatter);
        ownApp = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previous);
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || IsHeadlessQtPlatform(QGuiApplication::platformName().toStdString())) return false;
    QMessageBox box(kind == MessageKind::Failure ? QMessageBox::Warning : QMessageBox::Information,
                    QStringLiteral("KIV"), QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
    return true;
}

}  // namespace

std::string ClosingMessagePlatforms() {
    if (const char* forced = std::getenv("KIV_MESSAGE_BOX_WINDOW"); forced != nullptr && *forced != '\0') {
        if (std::strcmp(forced, "0") == 0) return "";
        const char* asked = std::getenv("QT_QPA_PLATFORM");
        return asked != nullptr && *asked != '\0' ? asked : "wayland;xcb";
    }
    return WindowPlatformsForQt();
}

void ShowClosingMessage(const std::string& text, MessageKind kind) {
    const std::string platforms = ClosingMessagePlatforms();
    if (!platforms.empty()) {
        try {
            if (ShowBox(text, kind, platforms)) return;
        } catch (...) {
            // The text still reaches the user below.
        }
    }
    WriteText(text, kind);
}

}  // namespace kiv
