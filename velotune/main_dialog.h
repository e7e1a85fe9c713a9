// The main dialog: each parameter's value and verdict before and after the
// optimisation, the AFTER values to edit, accept and save.
#pragma once
#include <QDialog>
#include <QString>
#include <QTimer>
#include <array>

#include "velotune_hooks.h"
#include "velotune_logic.h"

// Forward declarations suffice because the dialog holds these widgets only through pointers.
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace velotune {

// Shows, for each of the kRowCount parameter rows, its setting and verdict before and after
// optimisation; the public accessors expose its widgets, paths and timer state.
class MainDialog : public QDialog {
public:
    // With a configuration path: command-line mode (the HEX path may be
    // empty); without: interactive mode.
    MainDialog(const QString& configPath, const QString& hexPath, bool commandLine, Hooks hooks,
               QWidget* parent = nullptr);
    ~MainDialog() override;

    // One parameter row: the label pair for each column, the combo that edits the AFTER value, a
    // level per column, and the bounds for the value with a step of 1 until set.
    struct Row {
        QLabel* title = nullptr;
        QLabel* beforeSetting = nullptr;
        QLabel* beforeConclusion = nullptr;
        QLabel* afterSetting = nullptr;
        QLabel* afterConclusion = nullptr;
        QComboBox* afterCombo = nullptr;
        int beforeLevel = 0;
        int afterLevel = 0;
        uint32_t min = 0, max = 0, step = 1;
        QString help;
    };

    // The handlers, named after the commands they serve.
    void OnStart();
    void OnOptimize();
    void OnAccept();
    void OnSave();
    void OnExit();
    void OnSummary();
    void OnAbout();
    void OnHelp();
    bool OnBrowseHex();
    void OnBrowseConfig();
    void OnCheckAll();
    void OnClearLog();
    void OnTimer(int timer);

    // The index is not checked: row must lie in 0 to kRowCount - 1, since a negative row becomes a
    // huge index after the cast.
    const Row& RowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
    bool IsCommandLine() const { return commandLine_; }
    bool IsChanged() const;
    bool LibraryStarted() const { return started_; }
    QString ConfigPath() const { return configPath_; }
    QString HexPath() const { return hexPath_; }
    QLabel* BeforeHead() const { return beforeHead_; }
    QLabel* AfterHead() const { return afterHead_; }
    QColor BeforeHeadColor() const { return beforeHeadColor_; }
    QColor AfterHeadColor() const { return afterHeadColor_; }
    QListWidget* Log() const { return log_; }
    QPushButton* Button(int id) const;
    QLabel* DeviceText() const { return deviceText_; }
    bool Timer1Active() const { return timer1_.isActive(); }
    bool Timer2Active() const { return timer2_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // QDialog calls reject on Escape and when the window is closed, so this override decides what
    // both of them do.
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void BuildParameterTable();
    void LoadDefaultConclusions();
    void FillParameterRows();
    void ClearRowTexts();
    bool SelectDevice();
    bool WriteTempConfigFile();
    bool ChooseHex(bool interactiveStart);
    void ShowInfoStrings();
    void ShowRowValues(bool after, bool enable);
    void SetRowSettingText(int row, bool after, const QString& text, bool enable);
    void ShowConclusion(int row, bool after, const QString& text, int level, bool available);
    void CopyBeforeToAfterCombos();
    void LoadAfterCombos();
    bool ValidateAfterValues();
    bool ApplyAfterValues();
    QString AfterText(int row) const;
    void AnimateProgress();
    void ShowLibraryError(int result);
    void PaintHeads();
    void EndLibrary();

    QString configPath_, hexPath_;
    // Fixed at construction; IsCommandLine reports it.
    bool commandLine_;
    Hooks hooks_;
    // Starts at -1, the value DeviceDialog also reports when no device was chosen.
    int selectedDevice_ = -1;
    bool started_ = false;
    bool closing_ = false;
    ClockNames clocks_;
    std::array<Row, kRowCount> rows_;
    // One string per row in each array, sized like rows_, so the same index reaches a row's
    // widgets and both of its texts.
    std::array<QString, kRowCount> current_, baseline_;
    // Holds exactly four texts, regardless of kRowCount.
    std::array<QString, 4> defaultConclusions_;

    QLabel* programmerText_ = nullptr;
    QLabel* deviceText_ = nullptr;
    QLabel* hexText_ = nullptr;
    QLabel* beforeHead_ = nullptr;
    QLabel* afterHead_ = nullptr;
    QColor beforeHeadColor_, afterHeadColor_;
    QProgressBar* progress_ = nullptr;
    QCheckBox* checkAll_ = nullptr;
    QListWidget* log_ = nullptr;
    QPushButton* optimize_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* exit_ = nullptr;
    QPushButton* help_ = nullptr;
    QPushButton* summary_ = nullptr;
    QPushButton* browseHex_ = nullptr;
    QPushButton* browseConfig_ = nullptr;
    QPushButton* clearLog_ = nullptr;
    // Held by value, so each timer stops and is destroyed along with the dialog; Timer1Active and
    // Timer2Active report whether it is running.
    QTimer timer1_, timer2_;
};

// One instance at a time: false, after the message, when another holds the
// lock or when the lock cannot be made (the message then names the path and
// the system's reason).
bool AcquireSingleInstance(InstanceLock& lock, const Hooks& hooks, const QString& path = LockPath());

}  // namespace velotune
