// A host that shows no dialog of its own leaves the Create SQTP File dialog
// to the plug-in, which shows its Qt dialog when a Qt application runs.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include "plugin_fixture.h"
#include "workspace_seed.h"

// The font library keeps caches for the life of the process: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kivtest {
namespace {

using namespace kivcom;

constexpr int kCreateSqtpFileCommand = 32888;
constexpr int kAboutCommand = 32893;
constexpr int kSettingsCommand = 32895;

// One Qt application for the rest of the program: Qt wants one per process.
void EnsureApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "test_plugin";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Runs the menu command and closes the dialog it shows (as Cancel), with a
// picture of it in the shots folder; the dialog's title, empty when none.
std::string ShowAndClose(kivide::StandIn& ide, int command, const char* shot) {
    std::string title;
    QTimer::singleShot(0, [&title, shot] {
        QWidget* shown = QApplication::activeModalWidget();
        if (shown == nullptr) return;
        title = shown->windowTitle().toStdString();
        QDir().mkpath(KIV_SHOT_DIR);
        shown->grab().save(QString(KIV_SHOT_DIR) + "/" + shot + ".png");
        shown->close();
    });
    EXPECT_EQ(ide.Menu(command), S_OK);
    return title;
}

TEST_F(PluginTest, TheCreateSqtpFileDialogIsThePlugInsOwnWhenTheHostLeavesItToIt) {
    UseStub();
    StartNew(kSingle);
    ide_->SetModalAnswer(kDialogShowOwn);
    if (QCoreApplication::instance() == nullptr) {
        // No Qt application in the process: nothing to show it with.
        ASSERT_EQ(ide_->Menu(kCreateSqtpFileCommand), S_OK);
        EXPECT_FALSE(HasOutput("Serialization file created successfully"));
    }
    EnsureApplication();
    EXPECT_EQ(ShowAndClose(*ide_, kCreateSqtpFileCommand, "plugin_create_sqtp_file"), "Create SQTP File");
    EXPECT_EQ(ide_->ModalDialogs().back(), "Create SQTP File") << "the host is still asked first";
    EXPECT_FALSE(HasOutput("Serialization file created successfully"));
}

TEST_F(PluginTest, TheAboutDialogIsThePlugInsOwnWhenTheHostLeavesItToIt) {
    UseStub();
    StartNew(kSingle);
    ide_->SetModalAnswer(kDialogShowOwn);
    EnsureApplication();
    EXPECT_EQ(ShowAndClose(*ide_, kAboutCommand, "plugin_about"), "About");
    ASSERT_FALSE(ide_->ModalDialogs().empty());
    EXPECT_EQ(ide_->ModalDialogs().back().rfind("About | ", 0), 0u) << "the host is still asked first";
}

TEST_F(PluginTest, TheSettingsSheetIsThePlugInsOwnWhenTheHostLeavesItToIt) {
    PutLibrary(KIV_GUI_LIB);
    std::string error;
    ASSERT_TRUE(kivide::SeedWorkspace((dir_ / "ws").string(), LibraryPath(), "PIC16F877A", 1, &error)) << error;
    ide_->SetDevice("PIC16F877A");
    MakeTool(kSingle);
    ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
    ide_->BuildMenu();
    ide_->SetModalAnswer(kDialogShowOwn);
    EnsureApplication();
    EXPECT_EQ(ShowAndClose(*ide_, kSettingsCommand, "plugin_settings"), "KIV2 Settings");
    ASSERT_FALSE(ide_->ModalDialogs().empty());
    EXPECT_EQ(ide_->ModalDialogs().back().rfind("Settings | KIV2 Settings", 0), 0u) << "the host is still asked first";
}

}  // namespace
}  // namespace kivtest
