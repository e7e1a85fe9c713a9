// The plug-in's own dialogs, run when the host leaves them to it.
#include <QApplication>

#include "com/platform_dialogs.h"
#include "core_api_table.h"
#include "dialogs/about_dialog.h"
#include "dialogs/sqtp_file_dialog.h"
#include "plugin_core.h"

namespace kivplugin {
namespace {

bool CanShow() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && BoundTable() != nullptr; }

}  // namespace

int RunOwnAboutDialog(bool connected) {
    if (!CanShow()) return kivcom::kDialogCancel;
    const AboutCalls calls{KIV_ENTRY(KivReadDllVersion), KIV_ENTRY(KivGetAboutInfo), KIV_ENTRY(KivGetKivInternalStrings)};
    // The plug-in's version record: its product version is the build's.
    AboutDialog dialog(calls, connected, KIV_PLUGIN_VERSION);
    return dialog.exec() == QDialog::Accepted ? kivcom::kDialogOk : kivcom::kDialogCancel;
}

int RunOwnSqtpFileDialog() {
    if (!CanShow()) return kivcom::kDialogCancel;
    const SqtpCalls calls{KIV_ENTRY(KivGetSqtpDialog), KIV_ENTRY(KivValidateSqtpDialog), KIV_ENTRY(KivCreateSqtpFile),
                          KIV_ENTRY(KivGetLastMessage)};
    SqtpFileDialog dialog(calls, QtSqtpPrompts());
    return dialog.exec() == QDialog::Accepted ? kivcom::kDialogOk : kivcom::kDialogCancel;
}

}  // namespace kivplugin
