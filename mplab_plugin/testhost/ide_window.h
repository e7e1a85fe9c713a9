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
    // The action of a plug-in command (null when the menu has none).
    QAction* CommandAction(uint32_t command) const;
    void ImportHex(const std::string& path);

private:
    void AddOutput(const OutputRecord& line);
    void RebuildMenu();
    void RebuildToolbar();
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
    size_t menuItemsShown_ = static_cast<size_t>(-1);
};

// A "Name|pattern|...||" filter as a Qt file dialog takes it.
std::string QtFilter(const std::string& filter);

}  // namespace kivide
