// The export layer's answer to the library's host events: the host's
// callbacks first, then the library's own windows, else stderr.
#include <QApplication>

#include <cstring>

#include "api/callbacks.h"
#include "platform/host_events.h"
#include "ui/message_box.h"

namespace kiv {
namespace {

class CallbackHost final : public HostEvents {
public:
    bool ErrorLine(int32_t kind, const char* line) override {
        if (Callbacks().errorLine == nullptr) return false;
        Callbacks().errorLine(kind, line);
        return true;
    }
    bool WantsErrorLines() override { return Callbacks().errorLine != nullptr; }
    bool ChecksumChanged(uint32_t checksum) override {
        if (Callbacks().checksumChange == nullptr) return false;
        Callbacks().checksumChange(checksum);
        return true;
    }
    bool ManIdChanged(uint32_t idSize) override {
        if (Callbacks().manIdChange == nullptr) return false;
        Callbacks().manIdChange(idSize);
        return true;
    }
    int32_t MessageBox(const char* text, const char* caption, uint32_t style) override {
        // The host gets the style as asked and no caption.
        if (KivMessageBoxCallback callback = Callbacks().messageBox) return callback(text, nullptr, style);
        return ShowOwnMessageBox(text, caption, style);
    }
    KivTestWindowCallback ProgressCallback() override { return Callbacks().testWindow; }
    // stderr keeps the production line's log; a host that takes the
    // library's messages gets the notice too (an OK box: nothing is asked),
    // while the library shows no box of its own for it.
    void Notice(const char* text) override {
        HostEvents::Notice(text);
        if (KivMessageBoxCallback callback = Callbacks().messageBox)
            callback(text, nullptr, std::strncmp(text, "error:", 6) == 0 ? MB_ICONERROR : MB_ICONWARNING);
    }
    bool SerializationDisabled() override { return NotifySerDisabled(); }
    void Beep() override {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) QApplication::beep();
    }
};

CallbackHost callbackHost;

// Installed as the library is loaded, before any export can run.
struct Installer {
    Installer() { InstallHostEvents(&callbackHost); }
} installer;

}  // namespace

void InstallCallbackHost() { InstallHostEvents(&callbackHost); }

}  // namespace kiv
