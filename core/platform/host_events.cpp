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
        NoteUnaskedQuestion(text, style);
        return SafeAnswer(style);
    }
    KivTestWindowCallback ProgressCallback() override { return nullptr; }
    void Beep() override {}
};

NoHost noHost;
HostEvents* installed = nullptr;
// Holds only the latest unasked question; each new one replaces it.
std::string unaskedQuestion;

}  // namespace

// Unless a host has somewhere better for them, notices go to stderr, where
// a production line's log picks them up.
void HostEvents::Notice(const char* text) {
    std::fprintf(stderr, "KIV: %s\n", text ? text : "");
    std::fflush(stderr);
}

void NoteUnaskedQuestion(const char* text, uint32_t style) {
    // A box with the one OK button asks nothing.
    if ((style & MB_TYPEMASK) == MB_OK) return;
    unaskedQuestion = text ? text : "";
}
const std::string& UnaskedQuestion() { return unaskedQuestion; }
void ClearUnaskedQuestion() { unaskedQuestion.clear(); }

void InstallHostEvents(HostEvents* host) { installed = host; }

HostEvents& Host() { return installed ? *installed : noHost; }

bool PutErrorLine(int32_t kind, const char* line) { return Host().ErrorLine(kind, line ? line : ""); }
bool WantsErrorLines() { return Host().WantsErrorLines(); }
bool NotifyChecksumChange(uint32_t checksum) { return Host().ChecksumChanged(checksum); }
bool NotifyManIdChange(uint32_t idSize) { return Host().ManIdChanged(idSize); }
bool NotifySerializationDisabled() { return Host().SerializationDisabled(); }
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

class ErrorLineCapture::Forwarder final : public HostEvents {
public:
    explicit Forwarder(HostEvents& host) : host_(host) {}
    bool ErrorLine(int32_t kind, const char* line) override {
        lines_.emplace_back(line ? line : "");
        // The line is kept whatever the host wants, forwarded only to a host that asked for lines,
        // and reported as taken either way.
        if (host_.WantsErrorLines()) host_.ErrorLine(kind, line);
        return true;
    }
    bool WantsErrorLines() override { return true; }
    bool ChecksumChanged(uint32_t checksum) override { return host_.ChecksumChanged(checksum); }
    bool ManIdChanged(uint32_t idSize) override { return host_.ManIdChanged(idSize); }
    int32_t MessageBox(const char* text, const char* caption, uint32_t style) override {
        return host_.MessageBox(text, caption, style);
    }
    KivTestWindowCallback ProgressCallback() override { return host_.ProgressCallback(); }
    void Beep() override { host_.Beep(); }
    void Notice(const char* text) override { host_.Notice(text); }
    bool SerializationDisabled() override { return host_.SerializationDisabled(); }

    std::vector<std::string> lines_;

private:
    HostEvents& host_;
};

ErrorLineCapture::ErrorLineCapture() : previous_(installed), forwarder_(new Forwarder(Host())) {
    installed = forwarder_;
}

ErrorLineCapture::~ErrorLineCapture() {
    installed = previous_;
    delete forwarder_;
}

const std::vector<std::string>& ErrorLineCapture::Lines() const { return forwarder_->lines_; }

int32_t SafeAnswer(uint32_t style) {
    // Only the button bits count: MB_YESNO | MB_ICONQUESTION is 0x24, masked to 4, giving IDNO;
    // MB_OK and unknown types give IDOK.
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
