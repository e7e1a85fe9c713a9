// The stand-in's window.
#include "ide_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

#include "com/platform_dialogs.h"
#include "hex_loader.h"
#include "script_runner.h"

namespace kivide {
namespace {

// Message box buttons and icons as the plug-in asks for them, and the
// answers it expects back.
int ShowBox(QWidget* parent, const MessageBoxRecord& box) {
    // Builds the box the plug-in asked for from its flags: the 0xF0 bits choose the icon and the
    // 0xF bits choose the button set, and the return value is the numeric answer the plug-in
    // compares against rather than Qt's button value.
    QMessageBox dialog(parent);
    dialog.setObjectName("messageBox");
    dialog.setWindowTitle(QString::fromStdString(box.caption));
    dialog.setText(QString::fromStdString(box.text));
    switch (box.flags & 0xF0) {
        case 0x10: dialog.setIcon(QMessageBox::Critical); break;
        case 0x20: dialog.setIcon(QMessageBox::Question); break;
        case 0x30: dialog.setIcon(QMessageBox::Warning); break;
        case 0x40: dialog.setIcon(QMessageBox::Information); break;
        default: break;
    }
    using B = QMessageBox::StandardButton;
    // Indexed by the low four bits of the flags, each set pairs a Qt button with the number
    // returned for it; the first pair is also the default button.
    static const std::vector<std::vector<std::pair<B, int>>> sets = {
        {{B::Ok, 1}},
        {{B::Ok, 1}, {B::Cancel, 2}},
        {{B::Abort, 3}, {B::Retry, 4}, {B::Ignore, 5}},
        {{B::Yes, 6}, {B::No, 7}, {B::Cancel, 2}},
        {{B::Yes, 6}, {B::No, 7}},
        {{B::Retry, 4}, {B::Cancel, 2}},
    };
    // Button kinds outside the table fall back to a lone OK. For example, flags 0x24 give the
    // Question icon and set 4, Yes and No, while flags 0x0C give set 0.
    const auto& buttons = sets[(box.flags & 0xF) < sets.size() ? box.flags & 0xF : 0];
    QMessageBox::StandardButtons all;
    for (const auto& b : buttons) all |= b.first;
    dialog.setStandardButtons(all);
    dialog.setDefaultButton(buttons.front().first);
    const int pressed = dialog.exec();
    // exec returns the StandardButton pressed; when it matches none of the set, the box was
    // dismissed, and the line below picks the answer. With flags 0x24 that is 7, with a one-button
    // box 1, otherwise 2.
    for (const auto& b : buttons)
        if (pressed == b.first) return b.second;
    // Closed with Escape or the window's close box.
    return buttons.size() == 1 ? 1 : (box.flags & 0xF) == 4 ? 7 : 2;
}

QColor OutputColour(int32_t colour) {
    // Negative values mean no colour was given, so the palette's normal text colour is used.
    if (colour < 0) return QApplication::palette().color(QPalette::Text);
    // A Windows colour value: red in the low byte.
    return QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF);
}

// Gives the headings of the Memory tab; kinds outside the four known ones show as plain "Memory".
const char* KindName(uint32_t kind) {
    switch (kind) {
        case kivcom::kMemoryProgram: return "Program memory";
        case kivcom::kMemoryId: return "ID locations";
        case kivcom::kMemoryConfig: return "Configuration";
        case kivcom::kMemoryEeprom: return "Data EEPROM";
        default: return "Memory";
    }
}

}  // namespace

// Turns a filter of "name|patterns|name|patterns" pairs into Qt's ";;"-separated form. For
// example, "Hex Files|*.hex;*.h|All|*.*" gives parts [Hex Files, *.hex;*.h, All, *.*] and the
// result "Hex Files (*.hex *.h);;All (*.*)".
std::string QtFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar; (bar = filter.find('|', from)) != std::string::npos; from = bar + 1)
        parts.push_back(filter.substr(from, bar - from));
    // A trailing bar leaves from at the end, so no empty last part is added.
    if (from < filter.size()) parts.push_back(filter.substr(from));
    std::string out;
    // Stops at the first empty name or at a name with no patterns after it, so "A|*.a||" yields
    // only "A (*.a)".
    for (size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
        std::string name = parts[i];
        // A name that already lists its patterns in parentheses is kept as it is, so they are not
        // shown twice.
        if (name.find('(') == std::string::npos) {
            std::string patterns = parts[i + 1];
            for (char& c : patterns)
                if (c == ';') c = ' ';
            name += " (" + patterns + ")";
        }
        out += (out.empty() ? "" : ";;") + name;
    }
    return out;
}

IdeWindow::IdeWindow(StandIn& ide, QWidget* parent) : QMainWindow(parent), ide_(ide) {
    setObjectName("kivide");
    setWindowTitle("kivide - IDE stand-in");

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    device_ = new QLabel;
    device_->setObjectName("device");
    layout->addWidget(device_);
    auto* tabs = new QTabWidget;
    output_ = new QListWidget;
    output_->setObjectName("output");
    tabs->addTab(output_, "Output");
    memories_ = new QPlainTextEdit;
    memories_->setObjectName("memories");
    memories_->setReadOnly(true);
    memories_->setFont(QFont("Monospace"));
    tabs->addTab(memories_, "Memory");
    layout->addWidget(tabs);
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu("&File");
    // The File actions are kept in fileActions_ so that RunCommand can gray them while a plug-in
    // command runs.
    fileActions_.push_back(file->addAction("Import HEX...", this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, "Import HEX", QString(), "Intel Hex Files (*.hex);;All Files (*)");
        if (!path.isEmpty()) ImportHex(path.toStdString());
    }));
    fileActions_.push_back(file->addAction("Open Workspace...", this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, "Open Workspace");
        if (!folder.isEmpty()) OpenWorkspace(folder.toStdString());
    }));
    fileActions_.push_back(file->addAction("Save Workspace...", this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, "Save Workspace");
        if (folder.isEmpty()) return;
        const HRESULT hr = ide_.SaveWorkspace(folder.toStdString());
        if (kivcom::Failed(hr)) AddOutput({"kivide: cannot save the workspace: " + kivcom::HResultText(hr), 255});
        else statusBar()->showMessage("Workspace saved in " + folder, 5000);
    }));
    file->addSeparator();
    file->addAction("Quit", QKeySequence::Quit, this, &QWidget::close);
    programmer_ = menuBar()->addMenu("&Programmer");
    programmer_->setObjectName("programmerMenu");
    toolbar_ = addToolBar("Programmer");
    toolbar_->setObjectName("toolbar");
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar_->hide();
    statusBar()->showMessage("Ready");

    // The lines written so far, then each one as it comes.
    for (const OutputRecord& line : ide_.Output()) AddOutput(line);
    // The earlier output and status handlers stay chained, so whatever was set before the window,
    // such as stdout echo, still gets each line; the destructor puts them back.
    previousOutput_ = ide_.onOutput;
    ide_.onOutput = [this](const OutputRecord& line) {
        if (previousOutput_) previousOutput_(line);
        AddOutput(line);
    };
    // While a command runs the plug-in grays its commands; the window shows
    // each state as it is set.
    ide_.onCommandStates = [this] { ShowCommandStates(); };
    ide_.onMemoryChanged = [this](uint32_t) { ShowMemories(); };
    previousStatus_ = ide_.onStatusText;
    ide_.onStatusText = [this](const std::string& text) {
        if (previousStatus_) previousStatus_(text);
        if (text.empty()) statusBar()->showMessage("Ready");
        else statusBar()->showMessage(QString::fromStdString(text));
    };
    ide_.onMessageBox = [this](const MessageBoxRecord& box) { return ShowBox(this, box); };
    ide_.onChooseFile = [this](bool save, const std::string& filter, const std::string& folder, uint32_t flags,
                               std::string* path) {
        QFileDialog dialog(this, save ? "Save As" : "Open", QString::fromStdString(folder),
                           QString::fromStdString(QtFilter(filter)));
        dialog.setObjectName("fileDialog");
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // The plug-in asks for the overwrite question itself when it wants one.
        if ((flags & 0x2) == 0) dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        *path = dialog.selectedFiles().front().toStdString();
        return true;
    };
    // The plug-in shows its own dialogs here.
    ide_.SetModalAnswer(kivcom::kDialogShowOwn);
    Refresh();
}

IdeWindow::~IdeWindow() {
    ide_.onOutput = previousOutput_;
    ide_.onStatusText = previousStatus_;
    ide_.onMessageBox = nullptr;
    ide_.onChooseFile = nullptr;
    ide_.onCommandStates = nullptr;
    ide_.onMemoryChanged = nullptr;
    ide_.SetModalAnswer(kivcom::kDialogCancel);
}

void IdeWindow::AddOutput(const OutputRecord& line) {
    auto* item = new QListWidgetItem(QString::fromStdString(line.text));
    item->setForeground(OutputColour(line.colour));
    output_->addItem(item);
    output_->scrollToBottom();
}

QAction* IdeWindow::CommandAction(uint32_t command) const {
    const auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QAction* IdeWindow::ToolbarAction(uint32_t command) const {
    const auto it = toolbarActions_.find(command);
    return it == toolbarActions_.end() ? nullptr : it->second;
}

void IdeWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Without EndKivideOnClose the window only closes and the event loop is left running.
    if (!endsKivide_) return;
    // Ends every event loop, also those of the boxes and dialogs up at the
    // moment (quit() would first ask them to close, and a question box
    // without an escape answer refuses): a running command returns with
    // their safe answers and kivide goes on to its end.
    QCoreApplication::exit(0);
}

void IdeWindow::OpenWorkspace(const std::string& folder) {
    // Ignored while a command runs, since replacing the tool under it would pull the tool out from
    // under the plug-in's call.
    if (running_) return;
    const HRESULT hr = ide_.OpenWorkspace(folder);
    if (kivcom::Failed(hr)) AddOutput({"kivide: cannot open the workspace: " + kivcom::HResultText(hr), 255});
    // The new tool's menu is built even after a failed open, and Refresh then shows whatever tool
    // and items there are.
    ide_.BuildMenu();
    Refresh();
}

void IdeWindow::RunCommand(uint32_t command, bool fromToolbar) {
    // The window's own commands would change the memories or the tool under
    // the running one.
    running_ = true;
    // running_ and the disabled File actions cover the whole call, which can run nested event
    // loops for boxes and dialogs where the user could otherwise click them.
    for (QAction* action : fileActions_) action->setEnabled(false);
    const HRESULT hr = fromToolbar ? ide_.Toolbar(command) : ide_.Menu(command);
    running_ = false;
    for (QAction* action : fileActions_) action->setEnabled(true);
    if (kivcom::Failed(hr)) {
        char code[16];
        // The code is printed as eight hex digits with leading zeros, for example hr 0x5 gives
        // "0x00000005".
        std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
        AddOutput({std::string("kivide: the command failed with ") + code + ": " + kivcom::HResultText(hr), 255});
    }
    Refresh();
}

void IdeWindow::ImportHex(const std::string& path) {
    if (running_) return;
    std::string error;
    std::vector<std::string> warnings;
    if (!LoadHexFile(ide_, path, &error, &warnings)) {
        QMessageBox::critical(this, "Import HEX", QString::fromStdString(error));
        return;
    }
    // Each warning from the loader goes to the output window in colour 0x0080FF, which as a
    // Windows value is red 0xFF, green 0x80, blue 0.
    for (const std::string& w : warnings) AddOutput({"kivide: " + w, 0x0080FF});
    statusBar()->showMessage(QString::fromStdString("Imported " + path), 5000);
    ShowMemories();
}

void IdeWindow::Refresh() {
    std::string tool;
    // ToolName is asked only when a tool exists; otherwise tool stays empty and the label says
    // there is none.
    if (ide_.HasTool()) ide_.ToolName(&tool);
    device_->setText(QString::fromStdString("Device: " + ide_.DeviceName() +
                                            (tool.empty() ? std::string("   (no programmer tool)")
                                                          : "   Programmer: " + tool)));
    RebuildMenu();
    RebuildToolbar();
    ShowMemories();
}

void IdeWindow::RebuildMenu() {
    const std::vector<MenuRecord>& items = ide_.MenuItems();
    // Rebuilds only when the number of recorded items changed. For example, with 5 items shown and
    // a new BuildMenu taking the record to 9, all 9 are laid out again; the same count only
    // updates the states.
    if (items.size() != menuItemsShown_) {
        // Only a new BuildMenu changes the items, never a running command.
        menuItemsShown_ = items.size();
        programmer_->clear();
        actions_.clear();
        std::map<uint32_t, QMenu*> submenus;
        for (const MenuRecord& item : items) {
            QMenu* into = programmer_;
            // A submenu is found by its own command number; an item whose parent is not a submenu
            // made earlier in the list goes into the top Programmer menu.
            if (const auto it = submenus.find(item.parent); it != submenus.end()) into = it->second;
            // Doubling '&' makes Qt show a literal ampersand instead of treating it as a mnemonic
            // marker.
            const QString caption = QString::fromStdString(item.caption).replace('&', "&&");
            if (item.kind == 1) {
                into->addSeparator();
            } else if (item.kind == 2) {
                QMenu* sub = into->addMenu(caption);
                submenus[item.command] = sub;
                actions_[item.command] = sub->menuAction();
            } else {
                QAction* action = into->addAction(caption);
                action->setObjectName(QString("command%1").arg(item.command));
                const uint32_t command = item.command;
                // Queued: the command may change the menu the click came from.
                connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); },
                        Qt::QueuedConnection);
                actions_[item.command] = action;
            }
        }
    }
    ShowCommandStates();
}

void IdeWindow::ShowCommandStates() {
    // A command with no recorded state counts as 0, enabled and unchecked.
    auto stateOf = [](const std::map<uint32_t, uint32_t>& states, uint32_t command) {
        const auto it = states.find(command);
        return it != states.end() ? it->second : 0u;
    };
    for (const auto& [command, action] : actions_) {
        const uint32_t s = stateOf(ide_.MenuStates(), command);
        // Bit 1 grays and bit 2 checks, so state 3 gives a grayed, checked item.
        action->setEnabled((s & 1) == 0);
        action->setCheckable((s & 2) != 0);
        action->setChecked((s & 2) != 0);
        // A caption set later by the plug-in replaces the one the item was built with.
        if (const auto caption = ide_.MenuCaptions().find(command); caption != ide_.MenuCaptions().end())
            action->setText(QString::fromStdString(caption->second).replace('&', "&&"));
    }
    // A button is the command's as the menu item is: grayed when either is.
    for (const auto& [command, action] : toolbarActions_)
        action->setEnabled(((stateOf(ide_.MenuStates(), command) | stateOf(ide_.ToolbarStates(), command)) & 1) == 0);
}

void IdeWindow::RebuildToolbar() {
    if (!ide_.ToolbarShown()) {
        toolbar_->hide();
        return;
    }
    // The toolbar is built once, the first time it is shown with no items recorded; later
    // refreshes reuse its actions and update only their states and visibility.
    if (ide_.ToolbarItems().empty()) {
        ide_.BuildToolbar();
        toolbar_->clear();
        toolbarActions_.clear();
        for (const ToolbarRecord& item : ide_.ToolbarItems()) {
            if (item.text.empty()) continue;  // the tool's name label
            QAction* action = toolbar_->addAction(QString::fromStdString(item.text));
            action->setObjectName(QString("toolbar%1").arg(item.command));
            toolbarActions_[item.command] = action;
            const uint32_t command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { RunCommand(command, true); },
                    Qt::QueuedConnection);
        }
    }
    ShowCommandStates();
    toolbar_->show();
}

void IdeWindow::ShowMemories() {
    std::string text;
    char line[256];
    for (uint32_t kind : {kivcom::kMemoryProgram, kivcom::kMemoryId, kivcom::kMemoryConfig, kivcom::kMemoryEeprom}) {
        const MemoryRegion* r = ide_.Region(kind);
        if (r == nullptr) continue;
        // The blank value is masked to the word width, so blank 0xFFFFFFFF in a 2-byte region
        // shows as 0xFFFF.
        std::snprintf(line, sizeof line, "%s: %u words from 0x%04X, blank 0x%X\n", KindName(kind), r->Count(), r->start,
                      r->blank & r->Mask());
        text += line;
        // Two hex digits per byte, capped at 8, so a 2-byte word prints as 4 digits.
        const int digits = static_cast<int>(2 * (r->word > 4 ? 4 : r->word));
        constexpr uint32_t kPerLine = 8;
        // Words are shown eight to a row, and a row whose eight words all read the masked blank is
        // left out; in a 1-byte EEPROM a row reading FF through FF is skipped.
        for (uint32_t n = 0; n < r->Count(); n += kPerLine) {
            bool blank = true;
            for (uint32_t k = n; k < n + kPerLine && k < r->Count(); ++k)
                blank = blank && r->Word(r->AddressOf(k)) == (r->blank & r->Mask());
            if (blank) continue;
            // The row label is the address of its first word, which is start plus n times
            // increment, not n itself.
            std::snprintf(line, sizeof line, "  %04X:", r->AddressOf(n));
            text += line;
            for (uint32_t k = n; k < n + kPerLine && k < r->Count(); ++k) {
                std::snprintf(line, sizeof line, " %0*X", digits, r->Word(r->AddressOf(k)));
                text += line;
            }
            text += "\n";
        }
    }
    // An empty text means no region of the four kinds is set, so a notice takes its place.
    memories_->setPlainText(QString::fromStdString(text.empty() ? "The device has no memories given." : text));
}

int RunWindow(StandIn& ide, ScriptRunner& runner, const std::string& defaultPlugin) {
    // With no tool yet, loads the plug-in beside kivide unless a script already loaded one, adds
    // default regions unless the script gave some, and makes and initialises the tool, all through
    // the script runner.
    if (!ide.HasTool()) {
        if (runner.PluginPath().empty()) {
            if (defaultPlugin.empty()) {
                // Exit code 2 reports that there was no plug-in to load.
                std::fprintf(stderr, "kivide: no libKivWinPlugin.so beside kivide; load one with a script\n");
                return 2;
            }
            runner.RunLine("plugin " + defaultPlugin);
        }
        // A midrange device with 8192 program words and 256 bytes of EEPROM.
        if (!runner.HasRegions()) AddMidrangeRegions(ide, 8192, 256);
        runner.RunLine("tool KIVMFC.KIV2Programmer");
        runner.RunLine("new");
    }
    int rc = 0;
    {
        IdeWindow window(ide);
        window.EndKivideOnClose();
        window.resize(720, 480);
        window.show();
        // closeEvent ends the loop with 0, so a window closed by the user returns 0.
        rc = QApplication::exec();
    }
    ide.ReleaseTool();
    return rc;
}

}  // namespace kivide
