// The plug-in's own dialogs, run when the host leaves them to it.
#include <QApplication>

#include "com/platform_dialogs.h"
#include "core_api_table.h"
#include "dialogs/about_dialog.h"
#include "dialogs/settings_pages.h"
#include "dialogs/sqtp_file_dialog.h"
#include "plugin_core.h"
#include "version_info.h"

namespace kivplugin {
namespace {

// Dialogs need a widget application, not only a core one, and a bound library table for the
// KIV_ENTRY calls. Without either, each runner returns kDialogCancel and shows nothing.
bool CanShow() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && BoundTable() != nullptr; }

AboutCalls BoundAboutCalls() {
    return {KIV_ENTRY(KivReadDllVersion), KIV_ENTRY(KivGetAboutInfo), KIV_ENTRY(KivGetKivInternalStrings)};
}

// The product version of the plug-in's own version record; empty when the
// module's record cannot be read.
std::string PluginVersionText() {
    VersionInfo version;
    // The address of a function in this module tells the loader which module's version record to
    // read.
    version.LoadFromModule(reinterpret_cast<const void*>(&PluginVersionText));
    return version.ProductVersion();
}

}  // namespace

int RunOwnAboutDialog(bool connected) {
    if (!CanShow()) return kivcom::kDialogCancel;
    AboutDialog dialog(BoundAboutCalls(), connected, PluginVersionText());
    // Only an accepted dialog maps to kDialogOk; any other close gives kDialogCancel.
    return dialog.exec() == QDialog::Accepted ? kivcom::kDialogOk : kivcom::kDialogCancel;
}

int RunOwnSqtpFileDialog() {
    if (!CanShow()) return kivcom::kDialogCancel;
    // The four entries in SqtpCalls order: defaults, validation, file creation and last message.
    const SqtpCalls calls{KIV_ENTRY(KivGetSqtpDialog), KIV_ENTRY(KivValidateSqtpDialog), KIV_ENTRY(KivCreateSqtpFile),
                          KIV_ENTRY(KivGetLastMessage)};
    // QtSqtpPrompts returns a function-local static, so the dialog's reference to it stays valid
    // for the dialog's whole life.
    SqtpFileDialog dialog(calls, QtSqtpPrompts());
    return dialog.exec() == QDialog::Accepted ? kivcom::kDialogOk : kivcom::kDialogCancel;
}

int RunOwnSettingsSheet(int kind) {
    if (!CanShow()) return kivcom::kDialogCancel;
    SettingsServices services;
    SettingsCalls& c = services.calls;
    c.getAdvancedData = KIV_ENTRY(KivGetAdvancedData);
    c.setAdvancedData = KIV_ENTRY(KivSetAdvancedData);
    c.getVoltData = KIV_ENTRY(KivGetVoltData);
    c.setVoltData = KIV_ENTRY(KivSetVoltData);
    c.getCommParm = KIV_ENTRY(KivGetCommParm);
    c.setCommParm = KIV_ENTRY(KivSetCommParm);
    c.releaseCom = KIV_ENTRY(KivReleaseCom);
    c.initCom = KIV_ENTRY(KivInitCom);
    c.connect = KIV_ENTRY(KivConnect);
    c.setProgressBarView = KIV_ENTRY(KivSetProgressBarView);
    c.getPmAddr = KIV_ENTRY(KivGetPmAddr);
    c.setPmAddr = KIV_ENTRY(KivSetPmAddr);
    c.getMemorySpace = KIV_ENTRY(KivGetMemorySpace);
    c.setMemorySpace = KIV_ENTRY(KivSetMemorySpace);
    c.getBuffers = KIV_ENTRY(KivGetBuffers);
    c.getBuffersEx = KIV_ENTRY(KivGetBuffersEx);
    c.getChipEraseBeforeProg = KIV_ENTRY(KivGetChipEraseBeforeProg);
    c.setChipEraseBeforeProg = KIV_ENTRY(KivSetChipEraseBeforeProg);
    c.gangConfigurationGet = KIV_ENTRY(KivGangConfigurationGet);
    c.gangConfigurationSet = KIV_ENTRY(KivGangConfigurationSet);
    c.gangAssignBoxAddress = KIV_ENTRY(KivGangAssignBoxAddress);
    c.lastMessage = KIV_ENTRY(KivGetLastMessage);
    // Not one of the bound names: a library without it gives the full
    // range of the whole program-memory buffer.
    c.getMainBuffers = reinterpret_cast<decltype(&::KivGetPatchPic32Buffers)>(OptionalEntry("KivGetPatchPic32Buffers"));
    services.prompts = &QtPagePrompts();
    // Serial ports are listed each time the sheet calls this, not once here.
    services.ports = [] {
        std::vector<PortEntry> ports;
        EnumerateSerialPorts(&ports);
        return ports;
    };
    // Lets the sheet open an About box over itself, with the sheet as parent.
    services.showAbout = [](QWidget* parent, bool connected) {
        AboutDialog dialog(BoundAboutCalls(), connected, PluginVersionText(), parent);
        dialog.exec();
    };
    // The gang layout is used only when kind is kGangProgrammer.
    SettingsSheet sheet(kind == kGangProgrammer, services);
    return sheet.exec() == QDialog::Accepted ? kivcom::kDialogOk : kivcom::kDialogCancel;
}

}  // namespace kivplugin
