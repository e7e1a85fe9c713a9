// A host that shows no dialog of its own leaves the Create SQTP File dialog
// to the plug-in, which shows its Qt dialog when a Qt application runs.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include "plugin_fixture.h"

namespace kivtest {
namespace {

using namespace kivcom;

constexpr int kCreateSqtpFileCommand = 32888;

TEST_F(PluginTest, TheCreateSqtpFileDialogIsThePlugInsOwnWhenTheHostLeavesItToIt) {
    UseStub();
    StartNew(kSingle);
    ide_->SetModalAnswer(kDialogShowOwn);
    if (QCoreApplication::instance() == nullptr) {
        // No Qt application in the process: nothing to show it with.
        ASSERT_EQ(ide_->Menu(kCreateSqtpFileCommand), S_OK);
        EXPECT_FALSE(HasOutput("Serialization file created successfully"));
        // Kept for the rest of the program: Qt wants one application per process.
        static int argc = 1;
        static char name[] = "test_plugin";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    std::string title;
    QTimer::singleShot(0, [&title] {
        QWidget* shown = QApplication::activeModalWidget();
        if (shown == nullptr) return;
        title = shown->windowTitle().toStdString();
        QDir().mkpath(KIV_SHOT_DIR);
        shown->grab().save(QString(KIV_SHOT_DIR) + "/plugin_create_sqtp_file.png");
        shown->close();  // as Cancel
    });
    ASSERT_EQ(ide_->Menu(kCreateSqtpFileCommand), S_OK);
    EXPECT_EQ(title, "Create SQTP File");
    EXPECT_EQ(ide_->ModalDialogs().back(), "Create SQTP File") << "the host is still asked first";
    EXPECT_FALSE(HasOutput("Serialization file created successfully"));
}

}  // namespace
}  // namespace kivtest
