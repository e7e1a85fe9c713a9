// Keeps the notices the library gives while quiet, and the texts of the boxes
// it shows, for as long as it lives; every other host event goes on to the
// host that was installed before.
#pragma once
#include <string>
#include <vector>

#include "platform/host_events.h"

namespace kiv {

class NoticeCapture final : public HostEvents {
public:
    NoticeCapture() : previous_(Host()) { InstallHostEvents(this); }
    ~NoticeCapture() override { InstallHostEvents(&previous_); }
    NoticeCapture(const NoticeCapture&) = delete;
    NoticeCapture& operator=(const NoticeCapture&) = delete;

    bool ErrorLine(int32_t kind, const char* line) override { return previous_.ErrorLine(kind, line); }
    bool WantsErrorLines() override { return previous_.WantsErrorLines(); }
    bool ChecksumChanged(uint32_t checksum) override { return previous_.ChecksumChanged(checksum); }
    bool ManIdChanged(uint32_t idSize) override { return previous_.ManIdChanged(idSize); }
    int32_t MessageBox(const char* text, const char*, uint32_t style) override {
        boxes.emplace_back(text);
        return SafeAnswer(style);
    }
    KivTestWindowCallback ProgressCallback() override { return previous_.ProgressCallback(); }
    void Beep() override {}
    void Notice(const char* text) override { notices.emplace_back(text); }

    std::vector<std::string> notices;
    std::vector<std::string> boxes;

private:
    HostEvents& previous_;
};

}  // namespace kiv
