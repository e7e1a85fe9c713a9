/*
 * Runs one tuning session over a device configuration through the library's C functions. The
 * constructor builds the widgets, reads each row's title, help text and limits from the library,
 * fills the AFTER combos and queues OnStart. OnStart picks a device (interactive mode only),
 * starts the library on configPath_, loads a HEX file and shows the library's values in the BEFORE
 * column. From there, OnOptimize, OnAccept, OnSave and OnExit read and write the library
 * configuration one row index at a time. started_ gates every command that needs the library, and
 * current_ and baseline_ hold the shown AFTER texts that decide whether Exit asks to save.
 */
#include "main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "kiv_api.h"
#include "side_dialogs.h"

namespace velotune {
namespace {

// Heading texts. The blink timers toggle a heading between this text and empty, so each place that
// stops a timer sets the text back to keep the heading from staying blank.
const QString kBeforeHead = QStringLiteral("Before Optimization");
const QString kAfterHead = QStringLiteral("After Optimization");
// Interval of both blink timers, in milliseconds.
constexpr int kBlinkMs = 500;
// Number of bar steps AnimateProgress shows before the optimizer runs.
constexpr int kAnimationSteps = 80;

const QColor kGreen = FromColorRef(kColorGreen);
const QColor kRed = FromColorRef(kColorRed);
const QColor kBlack = FromColorRef(kColorBlack);
const QColor kGrey = FromColorRef(0xBEBEBE);

// Object names are "idc" plus the numeric id, so 1027 gives "idc1027". Button() finds widgets by
// this same name, which means ids must stay unique.
QString IdName(int id) { return QStringLiteral("idc%1").arg(id); }

// Style sheet fragment with the text colour by its QColor name and a background given as text,
// such as "white" or "palette(window)".
QString Css(const QColor& text, const QString& background) {
    return QStringLiteral("color: %1; background: %2;").arg(text.name(), background);
}

// Legend swatch: a fixed 28x14 label filled with colour, with a grey border, owned by parent.
QLabel* Box(QWidget* parent, int id, const QColor& colour) {
    auto* box = new QLabel(parent);
    box->setObjectName(IdName(id));
    box->setFixedSize(28, 14);
    box->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2;").arg(colour.name(), kGrey.name()));
    return box;
}

}  // namespace

// Each lambda captures parent, which becomes the parent of the message boxes and file dialogs it
// opens. Routing every prompt through Hooks lets the dialog run without real user interaction when
// other hooks are given.
Hooks Hooks::Interactive(QWidget* parent) {
    Hooks h;
    h.message = [parent](const QString& text, const QString& caption, QMessageBox::StandardButtons buttons,
                         QMessageBox::Icon icon) {
        QMessageBox box(icon, caption, text, buttons, parent);
        // exec() returns the clicked standard button as an int, which is cast back here.
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    h.openFile = [parent](const QString& caption, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, start, filter);
    };
    h.exec = [](QDialog& dialog) { return dialog.exec(); };
    h.openHelp = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    return h;
}

// Returns true only when the lock at path is acquired. The caller must keep lock alive for as long
// as the instance runs.
bool AcquireSingleInstance(InstanceLock& lock, const Hooks& hooks, const QString& path) {
    switch (lock.Acquire(path)) {
        case InstanceLock::Result::Acquired: return true;
        case InstanceLock::Result::HeldElsewhere:
            hooks.message(kAlreadyActive, kCaption, QMessageBox::Ok, QMessageBox::Information);
            return false;
        case InstanceLock::Result::Failed: break;
    }
    // Not another instance: the folder or the lock itself is at fault, and
    // the user has to know which and why to put it right.
    hooks.message(QStringLiteral("Velotune cannot start.\r\n%1").arg(lock.Error()), kCaption, QMessageBox::Ok,
                  QMessageBox::Critical);
    return false;
}

// The order of these calls matters. BuildParameterTable needs the row titles from BuildControls,
// and FillParameterRows needs the min, max and step that BuildParameterTable reads.
MainDialog::MainDialog(const QString& configPath, const QString& hexPath, bool commandLine, Hooks hooks,
                       QWidget* parent)
    : QDialog(parent), configPath_(configPath), hexPath_(hexPath), commandLine_(commandLine),
      hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("CVelotuneDlg"));
    setWindowTitle(kCaption);
    // The clock names fill the clock row's combo and are used by ValueText and TextToValue for
    // that row.
    clocks_ = ClockNames::FromLibrary();
    // The row labels do not exist yet, so this only clears current_ and baseline_; ClearRowTexts
    // skips null labels.
    ClearRowTexts();
    BuildControls();
    BuildParameterTable();
    LoadDefaultConclusions();
    FillParameterRows();
    connect(&timer1_, &QTimer::timeout, this, [this] { OnTimer(1); });
    connect(&timer2_, &QTimer::timeout, this, [this] { OnTimer(2); });
    // Queued so that OnStart runs inside app.exec(), after main has shown the dialog, and its
    // modal prompts appear over an existing window.
    QMetaObject::invokeMethod(this, [this] { OnStart(); }, Qt::QueuedConnection);
}

// EndLibrary does nothing when OnExit has already ended the session.
MainDialog::~MainDialog() { EndLibrary(); }

// ---- Controls -------------------------------------------------------------------

void MainDialog::BuildControls() {
    auto* top = new QVBoxLayout(this);
    QFont bold = font();
    bold.setBold(true);
    QFont headFont = bold;
    headFont.setPointSize(headFont.pointSize() + 3);

    // Programmer, device and HEX file.
    auto* info = new QGridLayout;
    // Bold caption label for the info grid.
    auto caption = [this, &bold](int id, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(IdName(id));
        l->setFont(bold);
        return l;
    };
    // Read-only value label, black on white, whose text the user can select and copy.
    auto value = [this](int id) {
        auto* l = new QLabel(this);
        l->setObjectName(IdName(id));
        l->setStyleSheet(Css(kBlack, QStringLiteral("white")));
        l->setMinimumWidth(420);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    programmerText_ = value(1000);
    deviceText_ = value(1001);
    hexText_ = value(1012);
    browseHex_ = new QPushButton(QStringLiteral("..."), this);
    browseHex_->setObjectName(IdName(1030));
    browseHex_->setToolTip(QStringLiteral("Browse for a HEX file"));
    browseConfig_ = new QPushButton(QStringLiteral("..."), this);
    browseConfig_->setObjectName(IdName(1032));
    browseConfig_->setToolTip(QStringLiteral("Browse for a configuration file"));
    info->addWidget(caption(1042, QStringLiteral("Programmer:")), 0, 0);
    info->addWidget(programmerText_, 0, 1);
    info->addWidget(caption(1043, QStringLiteral("Device:")), 1, 0);
    info->addWidget(deviceText_, 1, 1);
    info->addWidget(browseConfig_, 1, 2);
    info->addWidget(caption(1077, QStringLiteral("HEX File:")), 2, 0);
    info->addWidget(hexText_, 2, 1);
    info->addWidget(browseHex_, 2, 2);
    info->setColumnStretch(1, 1);
    top->addLayout(info);

    // The parameter table: title, BEFORE setting and verdict, AFTER setting
    // (or combo) and verdict.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);
    beforeHead_ = new QLabel(kBeforeHead, this);
    beforeHead_->setObjectName(IdName(1085));
    afterHead_ = new QLabel(kAfterHead, this);
    afterHead_->setObjectName(IdName(1086));
    for (QLabel* head : {beforeHead_, afterHead_}) {
        head->setFont(headFont);
        head->setAlignment(Qt::AlignCenter);
        head->setMinimumWidth(260);
    }
    grid->addWidget(beforeHead_, 0, 1, 1, 2);
    grid->addWidget(afterHead_, 0, 3, 1, 2);
    // Initial heading colours. OnOptimize switches them to black and green, and New Session puts
    // them back.
    beforeHeadColor_ = kRed;
    afterHeadColor_ = kBlack;
    PaintHeads();

    // One grid line per parameter, shifted down one line by the headings. The widgets of row r are
    // kept in rows_[r] and named from kRowIds[r].
    for (int r = 0; r < kRowCount; ++r) {
        Row& row = rows_[static_cast<size_t>(r)];
        const RowIds& ids = kRowIds[r];
        auto label = [this](int id, int width) {
            auto* l = new QLabel(this);
            l->setObjectName(IdName(id));
            l->setMinimumWidth(width);
            l->setMinimumHeight(22);
            l->setAlignment(Qt::AlignCenter);
            return l;
        };
        row.title = new QLabel(this);
        row.title->setObjectName(IdName(ids.title));
        row.title->setFont(bold);
        row.beforeSetting = label(ids.beforeSetting, 150);
        row.beforeConclusion = label(ids.beforeConclusion, 110);
        row.afterSetting = label(ids.afterSetting, 150);
        row.afterConclusion = label(ids.afterConclusion, 110);
        row.beforeSetting->setStyleSheet(Css(kBlack, QStringLiteral("white")));
        row.afterSetting->setStyleSheet(Css(kBlack, QStringLiteral("white")));
        row.afterCombo = new QComboBox(this);
        row.afterCombo->setObjectName(IdName(ids.afterCombo));
        row.afterCombo->setMinimumWidth(150);
        row.afterCombo->setInsertPolicy(QComboBox::NoInsert);
        // Only these two rows accept typed values. NoInsert keeps typed text out of the item list.
        if (r == kRowVddToVpp || r == kRowVddOff) row.afterCombo->setEditable(true);
        // Filters on both the combo and its line edit let eventFilter catch Enter and run
        // OnAccept.
        row.afterCombo->installEventFilter(this);
        if (row.afterCombo->lineEdit() != nullptr) row.afterCombo->lineEdit()->installEventFilter(this);
        // Picking an item applies all AFTER values at once through OnAccept.
        connect(row.afterCombo, &QComboBox::activated, this, [this] { OnAccept(); });
        grid->addWidget(row.title, r + 1, 0);
        grid->addWidget(row.beforeSetting, r + 1, 1);
        grid->addWidget(row.beforeConclusion, r + 1, 2);
        // The combo lies where its setting static lies; one of them is shown.
        grid->addWidget(row.afterSetting, r + 1, 3);
        grid->addWidget(row.afterCombo, r + 1, 3);
        grid->addWidget(row.afterConclusion, r + 1, 4);
    }
    grid->setColumnStretch(0, 1);
    top->addLayout(grid);

    // Legend and progress.
    auto* legend = new QHBoxLayout;
    legend->addWidget(Box(this, 1078, kGreen));
    legend->addWidget(new QLabel(QStringLiteral("- best optimization"), this));
    legend->addSpacing(16);
    legend->addWidget(Box(this, 1079, kBlack));
    legend->addWidget(new QLabel(QStringLiteral("- acceptable"), this));
    legend->addSpacing(16);
    legend->addWidget(Box(this, 1080, kRed));
    legend->addWidget(new QLabel(QStringLiteral("- not optimized"), this));
    legend->addStretch();
    checkAll_ = new QCheckBox(QStringLiteral("Enable all AFTER values"), this);
    checkAll_->setObjectName(IdName(1026));
    // Checked by default, so CopyBeforeToAfterCombos enables every available combo.
    checkAll_->setChecked(true);
    legend->addWidget(checkAll_);
    top->addLayout(legend);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(IdName(1041));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(12);
    progress_->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: 1px solid %1; }"
                                            "QProgressBar::chunk { background: %2; }")
                                 .arg(kGrey.name(), FromColorRef(0xC80000).name()));
    // Keeps its place while hidden, so the dialog does not jump.
    QSizePolicy keep = progress_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keep);
    progress_->hide();
    top->addWidget(progress_);

    // Buttons.
    auto button = [this](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(IdName(id));
        b->setAutoDefault(false);  // Enter accepts the AFTER values, whatever has the focus
        return b;
    };
    optimize_ = button(1027, QStringLiteral("Run Optimizer"));
    accept_ = button(1028, QStringLiteral("Accept"));
    save_ = button(1029, QStringLiteral("Save Configuration"));
    summary_ = button(4, QStringLiteral("Summary"));
    help_ = button(3, QStringLiteral("Help"));
    exit_ = button(2, QStringLiteral("Exit"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {optimize_, accept_, save_, summary_}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(help_);
    buttons->addWidget(exit_);
    top->addLayout(buttons);

    // The log.
    auto* logRow = new QHBoxLayout;
    log_ = new QListWidget(this);
    log_->setObjectName(IdName(1094));
    log_->setFixedHeight(60);
    clearLog_ = button(1095, QStringLiteral("Clear"));
    logRow->addWidget(log_);
    logRow->addWidget(clearLog_, 0, Qt::AlignTop);
    top->addLayout(logRow);

    connect(optimize_, &QPushButton::clicked, this, [this] { OnOptimize(); });
    connect(accept_, &QPushButton::clicked, this, [this] { OnAccept(); });
    connect(save_, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(summary_, &QPushButton::clicked, this, [this] { OnSummary(); });
    connect(help_, &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(exit_, &QPushButton::clicked, this, [this] { OnExit(); });
    connect(browseHex_, &QPushButton::clicked, this, [this] { OnBrowseHex(); });
    connect(browseConfig_, &QPushButton::clicked, this, [this] { OnBrowseConfig(); });
    connect(checkAll_, &QCheckBox::toggled, this, [this] { OnCheckAll(); });
    connect(clearLog_, &QPushButton::clicked, this, [this] { OnClearLog(); });

    // The about box from the window's context menu, as the system menu
    // offered it.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* about = new QAction(QStringLiteral("&About Velotune..."), this);
    connect(about, &QAction::triggered, this, [this] { OnAbout(); });
    addAction(about);

    // Command-line mode edits the AFTER values in combos and can save. Interactive mode shows them
    // as read-only labels and turns Accept into New Session.
    if (commandLine_) {
        accept_->hide();
        for (Row& row : rows_) row.afterSetting->hide();
    } else {
        accept_->setText(QStringLiteral("New Session"));
        save_->hide();
        summary_->hide();
        browseConfig_->hide();
        checkAll_->hide();
        for (Row& row : rows_) row.afterCombo->hide();
    }
}

// Queries the library by row index r for the title, help and limits. The help text becomes the
// title's tooltip.
void MainDialog::BuildParameterTable() {
    for (int r = 0; r < kRowCount; ++r) {
        Row& row = rows_[static_cast<size_t>(r)];
        char text[1024] = "";
        KivGetCfgTitle(static_cast<uint32_t>(r), text);
        row.title->setText(FromLibraryText(text));
        // Reset before reuse, so a call that writes nothing leaves the help empty instead of
        // repeating the title.
        text[0] = '\0';
        KivGetCfgHelp(static_cast<uint32_t>(r), text);
        row.help = FromLibraryText(text);
        row.title->setToolTip(row.help);
        KivGetCfgLimits(static_cast<uint32_t>(r), &row.min, &row.max, &row.step);
    }
}

// Default verdict texts for levels 0 to 3, used by ShowRowValues when the library returns an empty
// conclusion.
void MainDialog::LoadDefaultConclusions() {
    for (int level = 0; level < 4; ++level) {
        char text[64] = "";
        KivDefaultStrForConcl(level, text);
        defaultConclusions_[static_cast<size_t>(level)] = FromLibraryText(text);
    }
}

// Rebuilds every combo. The clock row lists clock names in speed order, with each clock's code as
// item data. The other rows list ValueEntries from min to max by step. An editable combo's typed
// length is capped at the length of its last entry; for example, a last entry "12.5" allows 4
// characters.
void MainDialog::FillParameterRows() {
    for (int r = 0; r < kRowCount; ++r) {
        QComboBox* combo = rows_[static_cast<size_t>(r)].afterCombo;
        combo->clear();
        if (r == kRowClock) {
            for (int position = 0; position < clocks_.BySpeed().size(); ++position)
                combo->addItem(clocks_.BySpeed()[position], clocks_.Code(clocks_.BySpeed()[position]));
        } else {
            const Row& row = rows_[static_cast<size_t>(r)];
            const QStringList entries = ValueEntries(r, row.min, row.max, row.step);
            combo->addItems(entries);
            if (combo->lineEdit() != nullptr && !entries.isEmpty())
                combo->lineEdit()->setMaxLength(static_cast<int>(entries.last().size()));
        }
        // Each list ends with kNotAvailable. LoadAfterCombos removes this item for available rows
        // and adds it back for unavailable ones.
        combo->addItem(kNotAvailable);
        combo->setCurrentIndex(0);
    }
}

// The null check lets this run before BuildControls has created the labels.
void MainDialog::ClearRowTexts() {
    for (size_t r = 0; r < rows_.size(); ++r) {
        current_[r].clear();
        baseline_[r].clear();
        Row& row = rows_[r];
        for (QLabel* l : {row.beforeSetting, row.beforeConclusion, row.afterSetting, row.afterConclusion})
            if (l != nullptr) l->clear();
    }
}

// ---- Start ------------------------------------------------------------------------

bool MainDialog::WriteTempConfigFile() {
    // The library starts on it to list the devices, before any choice.
    if (WriteDeviceConfig(TempConfigPath(), kDefaultDevice)) {
        // configPath_ names the temporary file until SelectDevice succeeds and switches it to
        // WorkConfigPath().
        configPath_ = TempConfigPath();
        return true;
    }
    hooks_.message(QStringLiteral("Fail to create a temporary configuration file"), kCaption, QMessageBox::Ok,
                   QMessageBox::Critical);
    return false;
}

// Returns true only when the user accepts with a device selected. On cancel, this calls
// KivEndApplication directly because started_ is not set yet. A failed FillDeviceList returns
// false without that call.
bool MainDialog::SelectDevice() {
    if (!WriteTempConfigFile()) return false;
    DeviceDialog dialog(hooks_, this);
    if (!dialog.FillDeviceList()) return false;
    const int result = hooks_.exec(dialog);
    if (result != QDialog::Accepted || dialog.SelectedDevice() < 0) {
        KivEndApplication();
        return false;
    }
    // OnStart then starts the library on the work configuration.
    selectedDevice_ = dialog.SelectedDevice();
    configPath_ = WorkConfigPath();
    return true;
}

// Asks for a HEX file until one is loaded; false when the user closes the program.
bool MainDialog::ChooseHex(bool askFirst) {
    // Every caller here passes true, so the user first gets an OK/Cancel prompt before the file
    // dialog.
    if (askFirst) {
        const auto b = hooks_.message(QStringLiteral("Press \"OK\" to select a HEX file or \"Cancel\" to close application"),
                                      kCaption, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Information);
        if (b != QMessageBox::Ok) return false;
    }
    // Each failed or cancelled choice asks again. Only Retry loops; any other answer gives up.
    while (!OnBrowseHex()) {
        const auto b = hooks_.message(
            QStringLiteral("HEX file is not selected.\r\nPress \"Retry\" to select a file or \"Cancel\" to close application"),
            kCaption, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Information);
        if (b != QMessageBox::Retry) return false;
    }
    return true;
}

// closing_ stops an OnStart still queued after OnExit. If KivStartApplication fails, the error is
// shown and the dialog stays open with started_ false, so Optimize, Accept and Save do nothing.
void MainDialog::OnStart() {
    if (closing_) return;
    if (!commandLine_) {
        while (!SelectDevice()) {
            const auto b = hooks_.message(
                QStringLiteral("Device is not selected.\r\nPress \"Retry\" to select a device or \"Cancel\" to close application"),
                kCaption, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Information);
            if (b != QMessageBox::Retry) {
                OnExit();
                return;
            }
        }
    }
    // The byte array stays in scope so its buffer lives through the call.
    const QByteArray cfg = configPath_.toLocal8Bit();
    const int result = KivStartApplication(cfg.constData());
    if (result != 0) {
        ShowLibraryError(result);
        return;
    }
    started_ = true;
    if (!commandLine_) {
        if (!ChooseHex(true)) {
            OnExit();
            return;
        }
    } else {
        // The configuration stays the user's: a HEX file that is missing or
        // does not load is chosen again, and Save still writes that file.
        bool loaded = false;
        if (!hexPath_.isEmpty()) {
            const QByteArray hex = hexPath_.toLocal8Bit();
            // The second argument is passed as an empty string.
            const int r = KivLoadHexAndSerFile(hex.constData(), "");
            if (r == 0) loaded = true;
            else ShowLibraryError(r);
        }
        if (!loaded) {
            // Cleared so a HEX path that failed to load is neither shown nor remembered.
            hexPath_.clear();
            if (!ChooseHex(true)) {
                OnExit();
                return;
            }
        }
    }
    hexText_->setText(hexPath_);
    hexText_->setToolTip(hexPath_);
    // The device and HEX file are remembered only when SelectDevice has set selectedDevice_.
    if (selectedDevice_ != -1 && !hexPath_.isEmpty()) WriteLastSelection(selectedDevice_, hexPath_);

    // The BEFORE column is shown first, then copied into the combos, then shown read-only as
    // AFTER. current_ and baseline_ start from the same BEFORE texts, so IsChanged() is false
    // until an Accept changes a value.
    ShowInfoStrings();
    ShowRowValues(false, true);
    CopyBeforeToAfterCombos();
    ShowRowValues(true, false);
    for (size_t r = 0; r < rows_.size(); ++r) current_[r] = baseline_[r] = rows_[r].beforeSetting->text();

    // Interactive mode starts with New Session disabled; OnOptimize enables it.
    if (!commandLine_) {
        optimize_->setEnabled(true);
        exit_->setEnabled(true);
        help_->setEnabled(true);
        accept_->setEnabled(false);
        save_->setEnabled(false);
        summary_->setEnabled(false);
        for (Row& row : rows_) {
            row.afterSetting->setText(row.beforeSetting->text());
            row.afterSetting->setEnabled(false);
        }
    }
    // The BEFORE heading blinks until the optimizer runs.
    timer1_.start(kBlinkMs);
}

void MainDialog::ShowInfoStrings() {
    // Value-initialised, so any field the library leaves unset reads as empty text.
    KivInfoStrings info{};
    KivGetInfoStrings(&info);
    programmerText_->setText(FromLibraryText(info.ProgrammerModel));
    QString device = FromLibraryText(info.DeviceName);
    if (!commandLine_) device += QStringLiteral(" Family");
    deviceText_->setText(device);
}

// ---- Rows ---------------------------------------------------------------------------

void MainDialog::SetRowSettingText(int r, bool after, const QString& text, bool enable) {
    Row& row = rows_[static_cast<size_t>(r)];
    QLabel* l = after ? row.afterSetting : row.beforeSetting;
    l->setText(text);
    l->setEnabled(enable);
    // repaint() draws the label at once instead of waiting for the event loop.
    l->repaint();
}

// Stores the level for this column and colours the verdict by ConclusionColor(level).
void MainDialog::ShowConclusion(int r, bool after, const QString& text, int level, bool available) {
    Row& row = rows_[static_cast<size_t>(r)];
    QLabel* l = after ? row.afterConclusion : row.beforeConclusion;
    (after ? row.afterLevel : row.beforeLevel) = level;
    l->setText(text);
    l->setEnabled(available);
    // Unavailable rows sit on the dialog's face colour, the rest on white.
    l->setStyleSheet(available ? Css(ConclusionColor(level), QStringLiteral("white"))
                               : Css(kGrey.darker(150), QStringLiteral("palette(window)")));
}

// A row is unavailable when KivGetCfgData returns -2. Its setting then reads kNotAvailable and is
// disabled, and its verdict is replaced with kNotAvailable. An empty verdict with a level from 0
// to 3 falls back to the default text for that level.
void MainDialog::ShowRowValues(bool after, bool enable) {
    for (int r = 0; r < kRowCount; ++r) {
        uint32_t value = 0;
        const bool available = KivGetCfgData(static_cast<uint32_t>(r), &value) != -2;
        SetRowSettingText(r, after, available ? ValueText(r, value, clocks_) : kNotAvailable, available && enable);
        char text[256] = "";
        int level = 0;
        KivConclusionCfgData(static_cast<uint32_t>(r), text, &level);
        QString shown = FromLibraryText(text);
        if (shown.isEmpty() && level >= 0 && level < 4) shown = defaultConclusions_[static_cast<size_t>(level)];
        if (!available) shown = kNotAvailable;
        ShowConclusion(r, after, shown, level, available);
    }
}

// Selects the item that matches the BEFORE text. An editable combo also takes the text when no
// item matches. A combo is enabled only for available rows while "Enable all" is checked.
void MainDialog::CopyBeforeToAfterCombos() {
    for (Row& row : rows_) {
        const QString text = row.beforeSetting->text();
        const int index = row.afterCombo->findText(text);
        if (index >= 0) row.afterCombo->setCurrentIndex(index);
        if (row.afterCombo->isEditable()) row.afterCombo->setEditText(text);
        row.afterCombo->setEnabled(text != kNotAvailable && checkAll_->isChecked());
    }
}

// Syncs the combos with the library's current values. Unavailable rows get the kNotAvailable item
// back, selected and disabled. Available rows lose that item so it cannot be picked. No combo is
// re-enabled here; OnOptimize does that.
void MainDialog::LoadAfterCombos() {
    for (int r = 0; r < kRowCount; ++r) {
        Row& row = rows_[static_cast<size_t>(r)];
        QComboBox* combo = row.afterCombo;
        uint32_t value = 0;
        const bool available = KivGetCfgData(static_cast<uint32_t>(r), &value) != -2;
        const int na = combo->findText(kNotAvailable);
        if (!available) {
            if (na < 0) combo->addItem(kNotAvailable);
            combo->setCurrentIndex(combo->findText(kNotAvailable));
            if (combo->isEditable()) combo->setEditText(kNotAvailable);
            combo->setEnabled(false);
            continue;
        }
        if (na >= 0) combo->removeItem(na);
        const QString text = ValueText(r, value, clocks_);
        const int index = combo->findText(text);
        if (index >= 0) combo->setCurrentIndex(index);
        if (combo->isEditable()) combo->setEditText(text);
    }
}

// For an editable combo this is the typed text, which may not be in the list.
QString MainDialog::AfterText(int r) const { return rows_[static_cast<size_t>(r)].afterCombo->currentText(); }

// Each available row must pass two checks: TextToValue must convert its text, and the library must
// leave its message empty. The first failure shows its message and stops, so no value gets
// applied. Library messages get " -> DLL" added to the caption.
bool MainDialog::ValidateAfterValues() {
    for (int r = 0; r < kRowCount; ++r) {
        const QString text = AfterText(r);
        if (text == kNotAvailable) continue;
        const Conversion c = TextToValue(r, text, clocks_);
        if (!c.ok) {
            hooks_.message(c.error, kCaption, QMessageBox::Ok, QMessageBox::Critical);
            return false;
        }
        char message[256] = "";
        KivValidateCfgData(static_cast<uint32_t>(r), c.value, message);
        if (message[0] != '\0') {
            hooks_.message(FromLibraryText(message), kCaption + QStringLiteral(" -> DLL"), QMessageBox::Ok,
                           QMessageBox::Critical);
            return false;
        }
    }
    return true;
}

// Stops at the first failure. Rows before it have already been set in the library and stay set.
bool MainDialog::ApplyAfterValues() {
    for (int r = 0; r < kRowCount; ++r) {
        const QString text = AfterText(r);
        if (text == kNotAvailable) continue;
        const Conversion c = TextToValue(r, text, clocks_);
        if (!c.ok) return false;
        const int result = KivSetCfgData(static_cast<uint32_t>(r), c.value);
        if (result != 0) {
            ShowLibraryError(result);
            return false;
        }
    }
    return true;
}

// ---- Commands --------------------------------------------------------------------

void MainDialog::AnimateProgress() {
    progress_->setRange(0, kAnimationSteps);
    progress_->setValue(0);
    progress_->show();
    for (int step = 1; step <= kAnimationSteps; ++step) {
        progress_->setValue(step);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (hooks_.animationStepMs > 0) QThread::msleep(static_cast<unsigned long>(hooks_.animationStepMs));
    }
    progress_->hide();
}

// accept_ is still disabled when OnAccept runs here in interactive mode. OnAccept therefore
// applies the optimized values instead of starting a new session, and New Session is enabled only
// afterwards. Then the blinking moves from the BEFORE heading to the AFTER heading.
void MainDialog::OnOptimize() {
    if (!started_) return;
    AnimateProgress();
    KivSpeedOptim();
    LoadAfterCombos();
    OnAccept();
    if (commandLine_) {
        for (Row& row : rows_) {
            const bool value = row.afterCombo->currentText() != kNotAvailable;
            row.afterCombo->setEnabled(value && checkAll_->isChecked());
            row.afterCombo->show();
        }
    } else {
        for (size_t r = 0; r < rows_.size(); ++r) {
            rows_[r].afterSetting->setText(AfterText(static_cast<int>(r)));
            rows_[r].afterSetting->setEnabled(AfterText(static_cast<int>(r)) != kNotAvailable);
        }
        accept_->setEnabled(true);  // "New Session"
    }
    timer1_.stop();
    beforeHead_->setText(kBeforeHead);
    timer2_.start(kBlinkMs);
    beforeHeadColor_ = kBlack;
    afterHeadColor_ = kGreen;
    PaintHeads();
}

// Two roles. In interactive mode, once New Session is enabled, it resets the rows and heads, ends
// the library and queues OnStart again. Enter and combo activation also come here, so Enter starts
// a new session too. Otherwise it validates and applies the AFTER values, then shows what the
// library kept.
void MainDialog::OnAccept() {
    if (!started_) return;
    if (!commandLine_ && accept_->isEnabled()) {
        // "New Session": a new device and HEX file.
        ClearRowTexts();
        FillParameterRows();
        EndLibrary();
        timer2_.stop();
        beforeHeadColor_ = kRed;
        afterHeadColor_ = kBlack;
        afterHead_->setText(kAfterHead);
        PaintHeads();
        timer1_.start(kBlinkMs);
        for (Row& row : rows_) row.beforeConclusion->setEnabled(true);
        // Queued so this handler returns before OnStart opens its modal device prompts.
        QMetaObject::invokeMethod(this, [this] { OnStart(); }, Qt::QueuedConnection);
        return;
    }
    if (!ValidateAfterValues() || !ApplyAfterValues()) return;
    ShowRowValues(true, false);
    // What the library kept, not what was typed: "2.57" is kept as 2.5.
    LoadAfterCombos();
    // If the user picks another clock after optimizing, that text differs from current_. The AFTER
    // heading then stops blinking and turns black, because the result is no longer the
    // optimizer's.
    bool changed = false;
    for (int r = 0; r < kRowCount; ++r)
        if (AfterText(r) != current_[static_cast<size_t>(r)]) changed = true;
    if (changed && timer2_.isActive()) {
        timer2_.stop();
        afterHead_->setText(kAfterHead);
        afterHeadColor_ = kBlack;
        PaintHeads();
    }
    // current_ now holds the accepted texts, which IsChanged compares against baseline_.
    for (int r = 0; r < kRowCount; ++r) current_[static_cast<size_t>(r)] = AfterText(r);
    log_->addItem(QStringLiteral("Accept Done"));
    log_->scrollToBottom();
}

// Writes the library configuration to configPath_, which OnBrowseConfig may have changed. Only a
// successful save makes baseline_ equal current_, which clears IsChanged().
void MainDialog::OnSave() {
    if (!started_) return;
    const QByteArray path = configPath_.toLocal8Bit();
    const int result = KivSaveConfigFile(path.constData());
    if (result != 0) {
        ShowLibraryError(result);
        return;
    }
    baseline_ = current_;
}

bool MainDialog::IsChanged() const { return current_ != baseline_; }

// Only command-line mode with unsaved changes asks. Cancel, or a Yes whose save failed, keeps the
// dialog open. closing_ is set before the library ends so that any queued OnStart returns at once.
void MainDialog::OnExit() {
    if (commandLine_ && started_ && IsChanged()) {
        const auto b = hooks_.message(QStringLiteral("Configuration has been changed.\r\nSave?"), kCaption,
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Question);
        if (b == QMessageBox::Cancel) return;
        if (b == QMessageBox::Yes) {
            OnSave();
            if (IsChanged()) return;  // not saved: the error was shown, the values stay on screen
        }
    }
    closing_ = true;
    timer1_.stop();
    timer2_.stop();
    EndLibrary();
    done(QDialog::Rejected);
}

// Escape and closing the window both reach reject(), so they get the same save prompt.
void MainDialog::reject() { OnExit(); }

// No button is autoDefault, so this handler sends Enter to OnAccept.
void MainDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnAccept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A fresh summary is built and loaded each time.
void MainDialog::OnSummary() {
    SummaryDialog dialog(this);
    dialog.LoadSummary();
    hooks_.exec(dialog);
}

void MainDialog::OnAbout() {
    AboutDialog dialog(hooks_, this);
    hooks_.exec(dialog);
}

// The help PDF must sit next to the executable.
void MainDialog::OnHelp() {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/Velotune.pdf");
    if (!hooks_.openHelp(path))
        hooks_.message(QStringLiteral("Cannot open the help file \"%1\"").arg(path), kCaption, QMessageBox::Ok,
                       QMessageBox::Critical);
}

// The file dialog starts at the last HEX file if it still exists, otherwise at "*.hex". It returns
// true only when the library loads the file. hexPath_ and its label change only then, so a failed
// choice keeps the previous file.
bool MainDialog::OnBrowseHex() {
    const QString last = ReadLastHex();
    const QString start = QFileInfo::exists(last) ? last : QStringLiteral("*.hex");
    const QString path = hooks_.openFile(QStringLiteral("Open"), start, QStringLiteral("HEX File (*.hex)"));
    if (path.isEmpty()) return false;
    const QFileInfo file(path);
    if (!file.exists() || !file.isReadable()) {
        hooks_.message(QStringLiteral("Cannot read \"%1\"").arg(path), kCaption, QMessageBox::Ok, QMessageBox::Critical);
        return false;
    }
    const QByteArray hex = path.toLocal8Bit();
    const int result = KivLoadHexAndSerFile(hex.constData(), "");
    if (result != 0) {
        ShowLibraryError(result);
        return false;
    }
    hexPath_ = path;
    hexText_->setText(path);
    hexText_->setToolTip(path);
    return true;
}

// Only changes where Save writes; nothing is loaded from the chosen file.
void MainDialog::OnBrowseConfig() {
    const QString path =
        hooks_.openFile(QStringLiteral("Open"), configPath_, QStringLiteral("Configuration File (*.cfg)"));
    if (!path.isEmpty()) configPath_ = path;
}

// Unavailable rows stay disabled whatever the box says.
void MainDialog::OnCheckAll() {
    for (Row& row : rows_)
        if (row.afterCombo->currentText() != kNotAvailable) row.afterCombo->setEnabled(checkAll_->isChecked());
}

void MainDialog::OnClearLog() { log_->clear(); }

// Timer 1 blinks the BEFORE heading and timer 2 the AFTER heading, by toggling between the heading
// text and empty.
void MainDialog::OnTimer(int timer) {
    QLabel* head = timer == 1 ? beforeHead_ : afterHead_;
    const QString& text = timer == 1 ? kBeforeHead : kAfterHead;
    head->setText(head->text().isEmpty() ? text : QString());
}

// Sets the colours only; the blink timers own the heading texts.
void MainDialog::PaintHeads() {
    beforeHead_->setStyleSheet(QStringLiteral("color: %1;").arg(beforeHeadColor_.name()));
    afterHead_->setStyleSheet(QStringLiteral("color: %1;").arg(afterHeadColor_.name()));
}

// Finds a button by numeric id, so Button(1028) gives Accept. Returns nullptr when no button has
// that name.
QPushButton* MainDialog::Button(int id) const { return findChild<QPushButton*>(IdName(id)); }

// The text for the error code is shown with the library's last message added when it is not empty
// and differs.
void MainDialog::ShowLibraryError(int result) {
    QString text = FromLibraryText(KivGetErrorMessage(static_cast<uint32_t>(result)));
    const QString detail = FromLibraryText(KivGetLastMessage());
    if (!detail.isEmpty() && detail != text) text += QStringLiteral("\r\n") + detail;
    hooks_.message(text, kCaption, QMessageBox::Ok, QMessageBox::Critical);
}

// Guarded by started_ so the library is ended only once, for example by OnExit and then the
// destructor.
void MainDialog::EndLibrary() {
    if (!started_) return;
    KivEndApplication();
    started_ = false;
}

// Enter in a combo or its line edit is consumed and runs OnAccept, so the combo never handles it
// itself. Every other event passes through.
bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OnAccept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace velotune
