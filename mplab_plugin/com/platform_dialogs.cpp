// The dialog service in use, process-wide.
#include "platform_dialogs.h"

#include <cstdio>

namespace kivcom {
namespace {

// Each method returns at once, so code running without a host never blocks on a dialog.
class HeadlessDialogs final : public DialogService {
public:
    bool ChooseFile(bool, const std::string&, const std::string&, uint32_t, std::string*) override { return false; }
    void SystemMessageBox(const std::string& text, const std::string& caption, uint32_t) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    int RunModal(const std::string&, const std::vector<std::string>&) override { return kDialogCancel; }
};

HeadlessDialogs headless;
// Starting as null makes Dialogs() fall back to headless until a service is installed.
// SetDialogService(nullptr) returns to it.
DialogService* installed = nullptr;

}  // namespace

DialogService* SetDialogService(DialogService* service) {
    DialogService* previous = installed;
    installed = service;
    return previous;
}

// A reference is returned, so callers never have to check for null.
DialogService& Dialogs() { return installed != nullptr ? *installed : headless; }

}  // namespace kivcom
