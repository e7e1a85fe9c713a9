#include "closing_message.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kiv {
namespace {

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool HeadlessPlatform(const char* platform) {
    return std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0;
}

void WriteText(const std::string& text, MessageKind kind) {
    std::FILE* out = kind == MessageKind::Failure ? stderr : stdout;
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
}

bool ShowBox(const std::string& text, MessageKind kind) {
    std::unique_ptr<QApplication> ownApp;
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "KivWinComLine";
        static char* argv[] = {name, nullptr};
        ownApp = std::make_unique<QApplication>(argc, argv);
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || HeadlessPlatform(QGuiApplication::platformName().toLatin1().constData())) return false;
    QMessageBox box(kind == MessageKind::Failure ? QMessageBox::Warning : QMessageBox::Information,
                    QStringLiteral("KIV"), QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
    return true;
}

}  // namespace

bool ClosingMessageDisplayUsable() {
    if (const char* forced = std::getenv("KIV_MESSAGE_BOX_WINDOW"); forced != nullptr && *forced != '\0')
        return std::strcmp(forced, "0") != 0;
    const bool displayNamed = EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr && *platform != '\0') {
        if (HeadlessPlatform(platform)) return false;
        // Qt ends the process when a windowing platform finds no display.
        const bool windowing = std::strncmp(platform, "xcb", 3) == 0 || std::strncmp(platform, "wayland", 7) == 0;
        return !windowing || displayNamed;
    }
    return displayNamed;
}

void ShowClosingMessage(const std::string& text, MessageKind kind) {
    if (ClosingMessageDisplayUsable()) {
        try {
            if (ShowBox(text, kind)) return;
        } catch (...) {
            // The text still reaches the user below.
        }
    }
    WriteText(text, kind);
}

}  // namespace kiv
