// The stand-in's window for a person: the plug-in's menu and toolbar as the
// IDE shows them, its output window lines in their colours, the IDE's
// memories, and the plug-in's own dialogs, message boxes and file dialogs
// shown for real.
#pragma once
#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ide_standin.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QToolBar;

namespace kivide {

class IdeWindow : public QMainWindow {
public:
    // Takes over the stand-in's answers (dialogs, boxes, files) while it lives.
    explicit IdeWindow(StandIn& ide, QWidget* parent = nullptr);
    ~IdeWindow() override;

    // A menu or toolbar command of the plug-in, as a click runs it.
    void RunCommand(uint32_t command, bool fromToolbar = false);
    // The plug-in's menu and toolbar again, with their states.
    void Refresh();
    // The action of a plug-in command (null when the menu has none), and
    // of its toolbar button (null while the toolbar has none).
    QAction* CommandAction(uint32_t command) const;
    QAction* ToolbarAction(uint32_t command) const;
    // The plug-in's menu, as it drops down.
    QMenu* ProgrammerMenu() const { return programmer_; }
    void ImportHex(const std::string& path);
    void OpenWorkspace(const std::string& folder);
    // True while a plug-in command runs.
    bool CommandRunning() const { return running_; }
    // The window is kivide's: closing it ends kivide, also while a command
    // or one of the library's questions is up (the command ends, then the
    // tool is detached and the port released).
    void EndKivideOnClose() { endsKivide_ = true; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AddOutput(const OutputRecord& line);
    void RebuildMenu();
    void RebuildToolbar();
    // The states the plug-in last set, on the actions as they stand.
    void ShowCommandStates();
    void ShowMemories();

    StandIn& ide_;
    std::function<void(const OutputRecord&)> previousOutput_;
    std::function<void(const std::string&)> previousStatus_;
    QMenu* programmer_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QListWidget* output_ = nullptr;
    QPlainTextEdit* memories_ = nullptr;
    QLabel* device_ = nullptr;
    std::map<uint32_t, QAction*> actions_;
    std::map<uint32_t, QAction*> toolbarActions_;
    // The window's own commands, which wait while a plug-in command runs.
    std::vector<QAction*> fileActions_;
    bool running_ = false;
    bool endsKivide_ = false;
    size_t menuItemsShown_ = static_cast<size_t>(-1);
};

// A "Name|pattern|...||" filter as a Qt file dialog takes it.
std::string QtFilter(const std::string& filter);

class ScriptRunner;

// kivide's window, in the QApplication that exists, after the lines the
// runner ran: what they left out is made the way a new project in the IDE
// has it (`plugin` the plug-in given, a PIC16F877A's memories, a new
// KIV2Programmer tool). Runs until the window is closed, then detaches the
// tool; the exit status.
int RunWindow(StandIn& ide, ScriptRunner& runner, const std::string& defaultPlugin);

}  // namespace kivide
