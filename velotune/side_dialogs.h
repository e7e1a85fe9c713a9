// The small dialogs of Velotune: the device choice, the summary and the
// about box.
#pragma once
#include <QDialog>
#include <QString>
#include <vector>

#include "velotune_hooks.h"
#include "velotune_logic.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidget;

namespace velotune {

// Lists the library's devices (started on a temporary configuration) and
// writes the working configuration for the one chosen.
class DeviceDialog : public QDialog {
public:
    DeviceDialog(const Hooks& hooks, QWidget* parent = nullptr);

    // Starts the library on the temporary configuration and fills the list;
    // false when the library did not start (the dialog is then rejected).
    bool FillDeviceList();
    // The first entry that begins with the text (letter case ignored).
    void SelectByPrefix(const QString& text);
    // Ends the library and writes the working configuration for the current
    // entry; the dialog closes accepted only when that file was written.
    void Choose();

    int SelectedDevice() const { return device_; }
    QString SelectedName() const { return name_; }
    QListWidget* List() const { return list_; }
    QLineEdit* Edit() const { return edit_; }

private:
    const Hooks& hooks_;
    QListWidget* list_;
    QLineEdit* edit_;
    int device_ = -1;
    QString name_;
    bool filling_ = false;
    bool searching_ = false;
};

// The summary text as a list of groups and, for the selected group, a table
// of its items.
class SummaryDialog : public QDialog {
public:
    explicit SummaryDialog(QWidget* parent = nullptr);
    // Reads the library's summary; false (and an empty list) when it fails.
    bool LoadSummary();
    // As LoadSummary, from a given text.
    void LoadText(const QString& text);
    void ShowGroupItems();
    QListWidget* Groups() const { return groups_; }
    QTableWidget* Items() const { return items_; }

private:
    QListWidget* groups_;
    QTableWidget* items_;
    std::vector<SummaryGroup> data_;
};

// The program's and the library's versions.
class AboutDialog : public QDialog {
public:
    AboutDialog(const Hooks& hooks, QWidget* parent = nullptr);
    QString DllVersionText() const;
    QString ProgramVersionText() const;

private:
    QLabel* dll_;
    QLabel* program_;
};

}  // namespace velotune
