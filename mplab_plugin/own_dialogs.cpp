// The plug-in's own dialogs, run when the host leaves them to it.
#include <QApplication>

#include "com/platform_dialogs.h"
#include "core_api_table.h"
#include "dialogs/sqtp_file_dialog.h"
#include "plugin_core.h"

namespace kivplugin {

int RunOwnSqtpFileDialog() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || BoundTable() == nullptr)
        return kivcom::kDialogCancel;
    const SqtpCalls calls{KIV_ENTRY(KivGetSqtpDialog), KIV_ENTRY(KivValidateSqtpDialog), KIV_ENTRY(KivCreateSqtpFile),
                          KIV_ENTRY(KivGetLastMessage)};
    SqtpFileDialog dialog(calls, QtSqtpPrompts());
    return dialog.exec() == QDialog::Accepted ? kivcom::kDialogOk : kivcom::kDialogCancel;
}

}  // namespace kivplugin
