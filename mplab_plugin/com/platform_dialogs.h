// The platform's common dialogs and owner-less message box, and the
// plug-in's own modal dialogs (settings sheet, About, Create SQTP File):
// one service that a host installs. Without one, file dialogs are
// cancelled, modal dialogs end with Cancel and message boxes go to stderr,
// so nothing ever waits for a click.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kivcom {

class DialogService {
public:
    virtual ~DialogService() = default;
    // A file chosen in an open (save false) or save dialog; false when cancelled.
    // `filter` is the "Name|pattern|...||" text, `folder` the initial folder.
    virtual bool ChooseFile(bool save, const std::string& filter, const std::string& folder, uint32_t flags,
                            std::string* path) = 0;
    // A message box with no owner window.
    virtual void SystemMessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;
    // A modal dialog of the plug-in by name, with what it was given; the
    // button that ended it (1 OK, 2 Cancel).
    virtual int RunModal(const std::string& name, const std::vector<std::string>& details) = 0;
};

// Installs the service (null: the headless default); returns the previous one.
DialogService* SetDialogService(DialogService* service);
DialogService& Dialogs();

// A RunModal answer: the host shows no dialog of its own for the name, so
// the plug-in shows its own (when a Qt application runs in the process).
constexpr int kDialogShowOwn = 0;
constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;

}  // namespace kivcom
