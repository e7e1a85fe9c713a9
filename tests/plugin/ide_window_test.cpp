// kivide's window as a person uses it, off screen: the plug-in's menu
// commands, its output lines in their colours, and the plug-in's own
// dialogs opened from the window. Each test leaves pictures in shots/.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <functional>

#include "emulator.h"
#include "ide_window.h"
#include "kiv_api.h"
#include "plugin_fixture.h"
#include "script_runner.h"
#include "workspace_seed.h"

namespace kivtest {
namespace {

using namespace kivcom;

// These are the command ids that CommandAction, ToolbarAction and RunCommand look up. 32879 and
// 32880 are used by number, and one test names 32879 kRead.
constexpr uint32_t kEnable = 32870, kProgram = 32877, kVerify = 32878, kSaveEnvironment = 32882,
                   kTransferEnvironment = 32883, kCreateSqtp = 32888, kFirmware = 32890, kAbout = 32893,
                   kSettings = 32895;

// Creates the QApplication the widgets need, but only if no application object exists yet. argc
// and argv are static because QApplication keeps referring to them, and the object is never
// deleted, so it lasts for the rest of the process.
void EnsureApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "test_plugin";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Renders the widget with grab() into KIV_SHOT_DIR/<name>.png, making the folder first. A later
// shot with the same name overwrites the earlier one.
void Shot(QWidget* widget, const std::string& name) {
    QDir().mkpath(KIV_SHOT_DIR);
    widget->grab().save(QString(KIV_SHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

// Hands each modal window that comes up, in turn, to the next step; a
// window left without a step is closed. Returns the titles seen.
class ModalSteps {
public:
    using Step = std::function<void(QWidget*)>;
    // The 5 ms timer keeps firing inside a modal window's own event loop. That is how a step runs
    // while RunCommand or a trigger is still blocked on the window, so the object must outlive the
    // command it watches.
    explicit ModalSteps(std::vector<Step> steps) : steps_(std::move(steps)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    const std::vector<std::string>& Titles() const { return titles_; }

private:
    // Acts once per modal window; later ticks that see the same window do nothing. last_ is a
    // QPointer, so it turns null when a handled window is deleted, and a new window at the same
    // address still counts as new.
    void Tick() {
        QWidget* shown = QApplication::activeModalWidget();
        if (shown == nullptr || shown == last_) return;
        last_ = shown;
        titles_.push_back(shown->windowTitle().toStdString());
        // Steps are used up in order. After they run out, each further modal window is closed
        // unanswered, so an unexpected box never hangs a test.
        if (next_ < steps_.size()) steps_[next_++](shown);
        else shown->close();
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
    std::vector<std::string> titles_;
};

// Finds a control by its "controlId" property, taking the first match in findChildren order, or
// returns null. A widget without the property reads as 0, so only nonzero ids pick out a control.
QWidget* Control(QWidget* dialog, int id) {
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (w->property("controlId").toInt() == id) return w;
    return nullptr;
}

class IdeWindowTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // The application must exist before Open makes the window.
        EnsureApplication();
        PutLibrary(KIV_GUI_LIB);
        // No programmer unless a test starts one: a port that is not there.
        setenv("KIV_COM1", (dir_ / "no-port").c_str(), 1);
    }
    // The window was built on *ide_, so it is reset first and the emulator last. KIV_COM1 is
    // cleared so that no port carries over to the next test.
    void TearDown() override {
        window_.reset();
        ide_.reset();
        emulator_.reset();
        unsetenv("KIV_COM1");
        PluginTest::TearDown();
    }
    // KIV_COM1 is pointed at the emulated programmer's device path, so a later Enable opens the
    // emulator instead of the missing port.
    void StartEmulator() {
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = "PIC16F877A";
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        setenv("KIV_COM1", emulator_->SlavePath().c_str(), 1);
    }
    // The steps run in order: seed the workspace on disk, give the IDE its device and memories
    // (8192 and 256), make the tool, load the workspace, build the menu. Only then is the window
    // created and shown at a fixed 720×480, so shots have one size.
    void Open(uint32_t preferences = 0x0114) {
        std::string error;
        ASSERT_TRUE(kivide::SeedWorkspace((dir_ / "ws").string(), LibraryPath(), "PIC16F877A", 1, &error,
                                          static_cast<int>(preferences)))
            << error;
        ide_->SetDevice("PIC16F877A");
        kivide::AddMidrangeRegions(*ide_, 8192, 256);
        MakeTool(kSingle);
        ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
        ide_->BuildMenu();
        window_ = std::make_unique<kivide::IdeWindow>(*ide_);
        window_->resize(720, 480);
        window_->show();
    }
    // RTLD_NOLOAD returns a handle only if the library is already in the process, and never loads
    // it. dlclose drops just that extra reference while the plug-in's own binding keeps the
    // library loaded, so the returned function stays callable.
    template <typename Fn>
    Fn LibraryEntry(const char* name) {
        void* module = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(module, nullptr) << "the plug-in has the library bound";
        Fn fn = module != nullptr ? reinterpret_cast<Fn>(dlsym(module, name)) : nullptr;
        if (module != nullptr) dlclose(module);
        return fn;
    }
    // Pairs each line's text with its foreground colour from the list named "output". The result
    // is empty if the window has no such list.
    std::vector<std::pair<std::string, QColor>> OutputLines() const {
        std::vector<std::pair<std::string, QColor>> lines;
        auto* list = window_->findChild<QListWidget*>("output");
        for (int i = 0; list != nullptr && i < list->count(); ++i)
            lines.emplace_back(list->item(i)->text().toStdString(), list->item(i)->foreground().color());
        return lines;
    }

    std::unique_ptr<kivide::IdeWindow> window_;
    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(IdeWindowTest, TheWindowOffersThePlugInsCommandsAndShowsTheOutputLinesInTheirColours) {
    StartEmulator();
    Open();
    // Every box is looked at, pictured and closed as a person would.
    ModalSteps closer({});
    for (uint32_t command : {kEnable, kProgram, kVerify, 32879u, 32880u, kSaveEnvironment, kTransferEnvironment,
                             kCreateSqtp, kFirmware, kAbout, kSettings})
        EXPECT_NE(window_->CommandAction(command), nullptr) << command;
    // Before Enable, Enable itself is usable while Program is grayed.
    EXPECT_TRUE(window_->CommandAction(kEnable)->isEnabled());
    EXPECT_FALSE(window_->CommandAction(kProgram)->isEnabled()) << "grayed until the programmer is enabled";
    Shot(window_.get(), "kivide_window_new");

    window_->RunCommand(kEnable);
    EXPECT_TRUE(window_->CommandAction(kProgram)->isEnabled());
    // The words are written straight into the IDE's memories. Program words are keyed by word
    // address 0 upward; EEPROM words are keyed by their 0x2100-based word address.
    ide_->Region(kMemoryProgram)->words[0] = 0x2805;
    ide_->Region(kMemoryEeprom)->words[0x2100] = 0x4B;
    // The true argument runs the command as from the toolbar, the same flag the read test passes
    // as fromToolbar.
    window_->RunCommand(kProgram, true);
    uint16_t value = 0;
    // EEPROM word 0x2100 is read back from data address 0 of the emulated part.
    ASSERT_TRUE(emulator_->Peek(kivemu::Memory::Data, 0, &value));
    EXPECT_EQ(value, 0x4B);
    // The target changes behind the IDE's back: the verify fails in red.
    ASSERT_TRUE(emulator_->Poke(kivemu::Memory::Program, 0, 0x0123));
    window_->RunCommand(kVerify, true);
    Shot(window_.get(), "kivide_window_after_verify");
    // The closer recorded the title of the box the failed verify raised.
    EXPECT_FALSE(closer.Titles().empty()) << "the failed verify says so in a box";

    const auto lines = OutputLines();
    // Ordinary lines use the palette's text colour, and the verify errors are pure red.
    const QColor ordinary = QApplication::palette().color(QPalette::Text);
    bool enabled = false, programmed = false, red = false;
    // Each flag stays true once a matching line is seen, so the order of the output lines does not
    // matter.
    for (const auto& [text, colour] : lines) {
        enabled = enabled || (text == "Programmer is enabled" && colour == ordinary);
        programmed = programmed || (text == "Program succeeded" && colour == ordinary);
        red = red || (text == "Program memory errors" && colour == QColor(255, 0, 0));
    }
    EXPECT_TRUE(enabled && programmed && red) << lines.size() << " lines";
    EXPECT_FALSE(window_->findChild<QWidget*>("toolbar")->isHidden()) << "the tool's toolbar is shown once enabled";
}

TEST_F(IdeWindowTest, WhileAReadRunsTheMenuAndTheToolbarAreGrayedAndAfterItTheyAreBack) {
    StartEmulator();
    Open();
    window_->RunCommand(kEnable);
    ASSERT_TRUE(HasOutput("Programmer is enabled"));
    const uint32_t kRead = 32879;
    ASSERT_NE(window_->ToolbarAction(kRead), nullptr) << "the toolbar is shown once enabled";
    ASSERT_TRUE(emulator_->Poke(kivemu::Memory::Program, 0, 0x2805));

    struct Seen {
        std::vector<uint32_t> enabledMenu, enabledButtons;
        bool seen = false;
    };
    // Scans every id from 32869 to 32895 and records those whose menu or toolbar action exists and
    // is enabled. Ids with no action are skipped.
    auto enabled = [&](Seen& seen) {
        for (uint32_t command = 32869; command <= 32895; ++command) {
            if (QAction* a = window_->CommandAction(command); a != nullptr && a->isEnabled())
                seen.enabledMenu.push_back(command);
            if (QAction* a = window_->ToolbarAction(command); a != nullptr && a->isEnabled())
                seen.enabledButtons.push_back(command);
        }
    };
    // The same read runs first from the toolbar, then from the menu. The second pass also shows
    // the commands came back after the first.
    for (const bool fromToolbar : {true, false}) {
        SCOPED_TRACE(fromToolbar ? "from the toolbar" : "from the menu");
        const std::string name = fromToolbar ? "toolbar" : "menu";
        Seen during;
        // The status text comes once the plug-in has grayed its commands.
        auto windowStatus = ide_->onStatusText;
        ide_->onStatusText = [&](const std::string& text) {
            windowStatus(text);
            // Only "Reading" is inspected; it arrives during the read, after the plug-in has
            // grayed its commands.
            if (text != "Reading") return;
            during.seen = true;
            enabled(during);
            Shot(window_.get(), "kivide_read_running_" + name);
            QMenu* menu = window_->ProgrammerMenu();
            menu->adjustSize();
            Shot(menu, "kivide_read_running_" + name + "_menu");
        };
        // Word 0 is cleared first, so 0x2805 afterwards can only come from reading the emulator's
        // program memory poked above.
        ide_->Region(kMemoryProgram)->words[0] = 0;
        window_->RunCommand(kRead, fromToolbar);
        // The hook captures during and name by reference, so the original handler is restored
        // before they go out of scope.
        ide_->onStatusText = windowStatus;
        ASSERT_TRUE(during.seen);
        // The streamed message is evaluated only when the expectation fails, which means the list
        // is non-empty, so front() is never called on an empty list.
        EXPECT_TRUE(during.enabledMenu.empty()) << during.enabledMenu.front();
        EXPECT_TRUE(during.enabledButtons.empty()) << during.enabledButtons.front();

        Seen after;
        enabled(after);
        Shot(window_.get(), "kivide_read_done_" + name);
        QMenu* menu = window_->ProgrammerMenu();
        menu->adjustSize();
        Shot(menu, "kivide_read_done_" + name + "_menu");
        EXPECT_EQ(ide_->Region(kMemoryProgram)->Word(0), 0x2805u);
        // Once the read is over, the toolbar has exactly these four buttons enabled, in id order.
        EXPECT_EQ(after.enabledButtons, (std::vector<uint32_t>{32877, 32878, 32879, 32880}));
        // Enabled: everything but "Enable Programmer".
        for (uint32_t command : {kProgram, kVerify, kRead, 32880u, 32871u, kSettings, kAbout})
            EXPECT_NE(std::find(after.enabledMenu.begin(), after.enabledMenu.end(), command), after.enabledMenu.end())
                << command;
        // Enable stays grayed while the programmer is already enabled.
        EXPECT_EQ(std::find(after.enabledMenu.begin(), after.enabledMenu.end(), kEnable), after.enabledMenu.end());
    }
    // One read per pass gives exactly two "Read succeeded" lines.
    EXPECT_EQ(std::count_if(ide_->Output().begin(), ide_->Output().end(),
                            [](const kivide::OutputRecord& o) { return o.text == "Read succeeded"; }),
              2);
}

TEST_F(IdeWindowTest, OpenWorkspaceOnAnEnabledToolDetachesItAndTheNewToolStartsDisabled) {
    StartEmulator();
    Open();
    window_->RunCommand(kEnable);
    ASSERT_TRUE(HasOutput("Programmer is enabled"));
    ASSERT_FALSE(window_->findChild<QWidget*>("toolbar")->isHidden());

    // Records are cleared so that the detach log line and the output checked below come from
    // reopening the workspace.
    ide_->ClearRecords();
    window_->OpenWorkspace((dir_ / "ws").string());
    EXPECT_FALSE(ide_->LogLines("tool.detach").empty()) << "the tool in use lets go first";
    EXPECT_TRUE(HasOutput("Loaded from workspace"));
    // The reopened tool starts disabled: no toolbar, Enable usable, Program grayed.
    EXPECT_FALSE(ide_->ToolbarShown());
    EXPECT_TRUE(window_->findChild<QWidget*>("toolbar")->isHidden());
    EXPECT_TRUE(window_->CommandAction(kEnable)->isEnabled());
    EXPECT_FALSE(window_->CommandAction(kProgram)->isEnabled());
    Shot(window_.get(), "kivide_workspace_reopened");

    // The port was released: the new tool opens it and programs.
    window_->RunCommand(kEnable);
    // A second Enable only succeeds if the detached tool let go of the emulator's port.
    ASSERT_TRUE(HasOutput("Programmer is enabled")) << "enabled again";
    ide_->Region(kMemoryProgram)->words[0] = 0x2805;
    window_->RunCommand(kProgram, true);
    EXPECT_TRUE(HasOutput("Program succeeded"));
    uint16_t value = 0;
    ASSERT_TRUE(emulator_->Peek(kivemu::Memory::Program, 0, &value));
    EXPECT_EQ(value, 0x2805);
}

// The part of the test below that runs as kivide does, in a process of its
// own: the window, a Program that asks whether to go on with a part that is
// not blank, and the window closed while the library's question is up.
// Ends the process with kivide's exit status.
[[noreturn]] void RunKivideClosedDuringAQuestion(const std::string& plugin, const std::filesystem::path& parent,
                                                 const std::filesystem::path& own) {
    // A kivide that never ends is ended here, and the parent sees a signal.
    alarm(120);
    // Everything runs in the re-executed child process: a fresh StandIn, and a ScriptRunner fed
    // the lines a kivide script would hold.
    kivide::StandIn ide;
    kivide::ScriptRunner runner(ide, "(closed during a question)");
    // Loads the plug-in, sets the device and memories, chooses the tool, opens the parent's seeded
    // workspace and enables the programmer, in that order.
    for (const std::string& line : {"plugin " + plugin, std::string("device PIC16F877A"), std::string("regions 8192 256"),
                                    std::string("tool KIVMFC.KIV2Programmer"), "open " + (parent / "ws").string(),
                                    std::string("menu enable")})
        runner.RunLine(line);
    // Looks the IdeWindow up among the top-level widgets each time it is called, and may return
    // null when none is there.
    auto window = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<kivide::IdeWindow*>(w)) return found;
        return static_cast<kivide::IdeWindow*>(nullptr);
    };
    // A zero-delay timer fires only once RunWindow's event loop runs, so Program starts inside the
    // window's loop, as from a toolbar click.
    QTimer::singleShot(0, [&] {
        if (kivide::IdeWindow* w = window()) w->RunCommand(kProgram, true);
    });
    QTimer watch;
    watch.setInterval(5);
    // Every 5 ms, looks for a message box containing "not blank" while the window is visible. On
    // finding it, writes the box text to question-seen in the parent's folder as proof for the
    // parent, then closes the window with the question still open.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        kivide::IdeWindow* w = window();
        if (box == nullptr || w == nullptr || !w->isVisible() || !box->text().contains("not blank")) return;
        std::ofstream(parent / "question-seen") << box->text().toStdString() << "\n";
        w->close();
    });
    watch.start();
    // Returns when the window's event loop ends, and its result becomes the child's exit status.
    const int rc = kivide::RunWindow(ide, runner, "");
    // Leaves the child's own folder before deleting it. std::_Exit skips destructors and the
    // fixture's TearDown, so nothing else would remove this folder.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(own);
    std::_Exit(rc);
}

TEST_F(IdeWindowTest, TheWindowClosedDuringALibraryQuestionEndsKivideAndASecondRunOpensThePort) {
    // When this variable is set, this process is the re-executed child: it runs kivide and ends
    // there. Otherwise it is the parent and goes on below.
    if (const char* parent = std::getenv("KIV_CLOSED_DURING_QUESTION")) {
        setenv("KIV_COM1", std::getenv("KIV_CLOSED_DURING_QUESTION_PORT"), 1);
        RunKivideClosedDuringAQuestion(PluginPath(), parent, dir_);
    }
    StartEmulator();
    ASSERT_TRUE(emulator_->Poke(kivemu::Memory::Program, 0, 0x2805));  // not blank
    std::string error;
    // Blank check first, no erase: a part that is not blank brings the question.
    ASSERT_TRUE(kivide::SeedWorkspace((dir_ / "ws").string(), LibraryPath(), "PIC16F877A", 1, &error, 0x0105)) << error;

    // The child reruns only this one test, selected by a gtest filter built from the suite and
    // test names.
    const std::string test = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Everything the child needs is made before the fork: the emulator's
    // thread runs on, and the child only execs.
    std::vector<std::string> variables = {"KIV_CLOSED_DURING_QUESTION=" + dir_.string(),
                                          "KIV_CLOSED_DURING_QUESTION_PORT=" + emulator_->SlavePath(),
                                          "KIV_MESSAGE_BOX_WINDOW=1",  // the library's own box, off screen too
                                          "QT_QPA_PLATFORM=offscreen"};
    // Copies the rest of the environment and drops inherited QT_QPA_PLATFORM= (16 characters) and
    // KIV_MESSAGE_BOX_WINDOW= (23 characters) entries. The values set above are then the only
    // ones.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "KIV_MESSAGE_BOX_WINDOW=", 23) != 0)
            variables.emplace_back(*e);
    // envp points into the strings in variables, which must stay alive and unchanged until execve.
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    // /proc/self/exe names this test binary, so the child starts it afresh instead of running on
    // as a copy of the parent.
    std::string self = "/proc/self/exe", name = "test_plugin", filter = test;
    char* argv[] = {name.data(), filter.data(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(self.c_str(), argv, envp.data());
        // This line is reached only if execve fails. _exit ends the child without running the
        // parent's exit handlers or flushing its streams.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by the alarm or a crash fails here, and the message names the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "question-seen")) << "the window was closed during the question";
    uint16_t word = 0;
    ASSERT_TRUE(emulator_->Peek(kivemu::Memory::Program, 0, &word));
    EXPECT_EQ(word, 0x2805) << "the answer of a closed box is the safe one: nothing programmed";

    // A second kivide opens the port the first one held.
    std::ofstream(dir_ / "again.txt") << "plugin " << PluginPath() << "\ndevice PIC16F877A\nregions 8192 256\n"
                                      << "seed " << (dir_ / "ws").string() << " 1 0x105\n"
                                      << "tool KIVMFC.KIV2Programmer\nopen " << (dir_ / "ws").string()
                                      << "\nmenu enable\nexpect-output Programmer is enabled\n";
    // RunKivide is given KIV_COM1 naming the same emulator. The script's expect-output line and
    // the zero exit show that a new process can open the port once the first has ended.
    const std::string out = RunKivide("KIV_COM1='" + emulator_->SlavePath() + "'", (dir_ / "again.txt").string());
    EXPECT_TRUE(ExitedWithZero(out)) << out;
    EXPECT_NE(out.find("output: Programmer is enabled"), std::string::npos) << out;
}

TEST_F(IdeWindowTest, VddMaxChangedOnTheVoltagesPageIsTheLibrarysAfterOk) {
    // OK applies the Communication page too, which opens the port.
    StartEmulator();
    Open();
    // KivGetVoltData is taken from the library already loaded, so the values read are the
    // library's own, not what the dialog displays.
    auto getVolt = LibraryEntry<decltype(&::KivGetVoltData)>("KivGetVoltData");
    ASSERT_NE(getVolt, nullptr);
    KivVoltData before{};
    getVolt(&before, 0);
    // 4.8 V or 4.9 V, either differs; VddMin goes to 4.5 V with it (the
    // selection proposes low-voltage programming at one Vdd, 5.0 V, which
    // is also the part's ceiling).
    const int index = before.VddMax == 4800 ? 29 : 28;
    const int minIndex = 25;
    std::string sheet;
    ModalSteps steps({[&](QWidget* dialog) {
        sheet = dialog->windowTitle().toStdString();
        // Each tab is brought forward and pictured, then the Voltages tab is brought back before
        // the combos change.
        auto* tabs = dialog->findChild<QTabWidget*>();
        for (int k = 0; tabs != nullptr && k < tabs->count(); ++k) {
            tabs->setCurrentIndex(k);
            Shot(dialog, "kivide_settings_" + tabs->tabText(k).replace('/', '_').replace(' ', '_').toStdString());
        }
        for (int k = 0; tabs != nullptr && k < tabs->count(); ++k)
            if (tabs->tabText(k) == "Voltages") tabs->setCurrentIndex(k);
        auto* vddMin = qobject_cast<QComboBox*>(Control(dialog, 221));
        if (vddMin != nullptr) {
            vddMin->setCurrentIndex(minIndex);
            // setCurrentIndex alone does not emit activated, which Qt sends only for a user's
            // pick. Emitting it makes the dialog react as it would to a person's choice.
            emit vddMin->activated(minIndex);
        }
        auto* vddMax = qobject_cast<QComboBox*>(Control(dialog, 206));
        if (vddMax != nullptr) {
            vddMax->setCurrentIndex(index);
            emit vddMax->activated(index);
        }
        Shot(dialog, "kivide_settings_vddmax_changed");
        dialog->findChild<QPushButton*>("ok")->click();
    }});
    window_->CommandAction(kSettings)->trigger();  // queued, as a click is
    // processEvents runs the queued trigger. The settings sheet's modal loop runs inside this call
    // and the step answers it with OK, so the call returns only afterwards.
    QApplication::processEvents();
    EXPECT_EQ(sheet, "KIV2 Settings");
    KivVoltData after{};
    getVolt(&after, 0);
    EXPECT_EQ(after.VddMax, 2000u + 100u * static_cast<uint32_t>(index));
    EXPECT_EQ(after.VddMin, 4500u);
}

TEST_F(IdeWindowTest, AboutShowsThePlugInsVersionAndCheckConnectionWithoutAProgrammer) {
    // No emulator is started, so KIV_COM1 still names the missing path set in SetUp.
    Open();
    std::string version, programmer, box;
    bool detailsEnabled = true;
    // The first modal window is the port error box, whose text is read from QMessageBox's
    // qt_msgbox_label child. The second is About.
    ModalSteps steps({[&](QWidget* shown) {
                          box = shown->findChild<QLabel*>("qt_msgbox_label") != nullptr
                                    ? shown->findChild<QLabel*>("qt_msgbox_label")->text().toStdString()
                                    : "";
                          Shot(shown, "kivide_about_no_port_box");
                          shown->close();
                      },
                      [&](QWidget* about) {
                          version = about->findChild<QLabel*>("pluginVersion")->text().toStdString();
                          programmer = about->findChild<QLabel*>("programmer")->text().toStdString();
                          detailsEnabled = about->findChild<QPushButton*>("details")->isEnabled();
                          Shot(about, "kivide_about");
                          about->close();
                      }});
    window_->RunCommand(kAbout);
    ASSERT_EQ(steps.Titles().size(), 2u);
    // The error names the missing path with COM1 and the system's reason, then says the About box
    // shows no programmer.
    EXPECT_EQ(box, "Can't open port:\n" + (dir_ / "no-port").string() +
                       " (COM1): No such file or directory; KIV_COM1 names the programmer's serial device, such as "
                       "/dev/ttyUSB0\nThe About box shows no programmer.");
    EXPECT_EQ(steps.Titles()[1], "About");
    EXPECT_EQ(version, "1.2.2");
    EXPECT_EQ(programmer, "check connection");
    // With no programmer found, the Details button stays grayed.
    EXPECT_FALSE(detailsEnabled);
}

TEST_F(IdeWindowTest, TheFileAndSqtpDialogsOpenFromTheWindowAndCancelLeavesThingsAsTheyWere) {
    Open();
    const struct {
        uint32_t command;
        const char* title;
        const char* shot;
    } cases[] = {{kCreateSqtp, "Create SQTP File", "kivide_create_sqtp_file"},
                 {kSaveEnvironment, "Save As", "kivide_save_environment"},
                 {kTransferEnvironment, "Open", "kivide_transfer_environment"},
                 {kFirmware, "Open", "kivide_firmware_upgrade"}};
    for (const auto& c : cases) {
        // A fresh ModalSteps for each case pictures the dialog and closes it, as Cancel would.
        ModalSteps steps({[&](QWidget* shown) {
            Shot(shown, c.shot);
            shown->close();
        }});
        // The output count is taken before the command, so any output the cancelled dialog adds
        // would show as a difference.
        const size_t before = ide_->Output().size();
        window_->RunCommand(c.command);
        ASSERT_FALSE(steps.Titles().empty()) << c.title;
        EXPECT_EQ(steps.Titles().front(), c.title);
        EXPECT_EQ(ide_->Output().size(), before) << c.title << ": nothing done after Cancel";
    }
}

}  // namespace
}  // namespace kivtest
