#include "platform/host_events.h"

#include <cstdio>

namespace kiv {
namespace {

// Before the export layer installs its implementation, and in programs
// that use the layers without it: nobody to ask, so stderr and the safe answer.
class NoHost final : public HostEvents {
public:
    bool ErrorLine(int32_t, const char*) override { return false; }
    bool WantsErrorLines() override { return false; }
    bool ChecksumChanged(uint32_t) override { return false; }
    bool ManIdChanged(uint32_t) override { return false; }
    int32_t MessageBox(const char* text, const char*, uint32_t style) override {
        std::fprintf(stderr, "KIV: %s\n", text ? text : "");
        return SafeAnswer(style);
    }
    KivTestWindowCallback ProgressCallback() override { return nullptr; }
    void Beep() override {}
};

NoHost noHost;
HostEvents* installed = nullptr;

}  // namespace

// Unless a host has somewhere better for them, notices go to stderr, where
// a production line's log picks them up.
void HostEvents::Notice(const char* text) {
    std::fprintf(stderr, "KIV: %s\n", text ? text : "");
    std::fflush(stderr);
}

void InstallHostEvents(HostEvents* host) { installed = host; }

HostEvents& Host() { return installed ? *installed : noHost; }

bool PutErrorLine(int32_t kind, const char* line) { return Host().ErrorLine(kind, line ? line : ""); }
bool WantsErrorLines() { return Host().WantsErrorLines(); }
bool NotifyChecksumChange(uint32_t checksum) { return Host().ChecksumChanged(checksum); }
bool NotifyManIdChange(uint32_t idSize) { return Host().ManIdChanged(idSize); }
void ReportNotice(const char* text) { Host().Notice(text ? text : ""); }

int32_t ShowMessageBox(const char* text, const char* caption, uint32_t style) {
    return Host().MessageBox(text ? text : "", caption, style);
}

int32_t ShowWarningBox(const char* text) {
    return ShowMessageBox(text, kMessageBoxCaption, MB_ICONEXCLAMATION);
}

int32_t ShowInfoBox(const char* text) {
    return ShowMessageBox(text, kMessageBoxCaption, MB_ICONINFORMATION);
}

int32_t AskQuestionBox(const char* text, uint32_t buttons) {
    return ShowMessageBox(text, kMessageBoxCaption, buttons | MB_ICONQUESTION);
}

int32_t SafeAnswer(uint32_t style) {
    switch (style & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDNO;
        case MB_OKCANCEL:
        case MB_RETRYCANCEL: return IDCANCEL;
        case MB_ABORTRETRYIGNORE: return IDABORT;
        default: return IDOK;
    }
}

}  // namespace kiv
