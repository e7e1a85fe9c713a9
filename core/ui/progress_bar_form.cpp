/*
 * Builds and drives a fixed-geometry progress window: a title, an upper panel whose message lines
 * and bar share one spot, a lower panel with file names and serial number, and a Cancel button.
 * UpdateProgress drives it by mode. Modes 0 and 2 start a run (text or bar), refill the texts and
 * the lower panel from the installed DisplayValuesSource, then show the window. Mode 4 allows
 * closing and closes it. In every mode the non-null texts, the maximum and the position are
 * applied afterwards. mayClose_ guards closeEvent, and escCancels_, set by SetLayout, decides
 * whether Esc on the form cancels. MinimizeFileName fits paths into the labels by giving up
 * leading folders.
 */
#include "ui/progress_bar_form.h"

#include <QCloseEvent>
#include <algorithm>
#include <cstring>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <string>

#include "kiv_api.h"

namespace kiv {

namespace {
// Null until SetDisplayValuesSource installs one; RefillLowerPanel then reads zeroed values.
DisplayValuesSource displayValuesSource = nullptr;
}  // namespace

void SetDisplayValuesSource(DisplayValuesSource source) { displayValuesSource = source; }
DisplayValuesSource CurrentDisplayValuesSource() { return displayValuesSource; }
namespace {

constexpr const char* kNotLoaded = "[not loaded]";
constexpr int kLowerPanelTop = 100;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Drops the first folder of a folder part, leaving "..." in its place; the
// folder part keeps its leading separator when it had one.
std::string CutFirstDirectory(std::string dir) {
    // A lone separator has no folder left to cut.
    if (dir.size() == 1 && IsSeparator(dir[0])) return "";
    std::string root;
    if (!dir.empty() && IsSeparator(dir[0])) {
        root = dir.substr(0, 1);
        dir.erase(0, 1);
    }
    // Removes the "..." left by an earlier cut, together with the separator after it (4
    // characters), or just the 3 when nothing follows. Trace: "\a\b\" becomes "\...\b\", then
    // "\...\", then "\".
    if (dir.rfind("...", 0) == 0) dir.erase(0, dir.size() > 3 ? 4 : 3);
    const size_t sep = dir.find_first_of("/\\");
    if (sep != std::string::npos) {
        dir = "..." + dir.substr(sep, 1) + dir.substr(sep + 1);
    } else {
        dir.clear();
    }
    // Keeps the leading separator, but an empty result stays empty, which tells MinimizeFileName
    // that nothing remains.
    return dir.empty() && root.empty() ? dir : root + dir;
}

}  // namespace

std::string MinimizeFileName(const std::string& path,
                             const std::function<bool(const std::string&)>& fits) {
    // dir keeps its trailing separator, so its last character names the separator the path uses.
    const size_t lastSep = path.find_last_of("/\\");
    std::string dir = lastSep == std::string::npos ? "" : path.substr(0, lastSep + 1);
    const std::string name = lastSep == std::string::npos ? path : path.substr(lastSep + 1);
    std::string drive;
    // A "X:" drive is set apart so that cutting works on the folders alone and the drive is
    // dropped last.
    if (dir.size() >= 2 && dir[1] == ':') {
        drive = dir.substr(0, 2);
        dir.erase(0, 2);
    }
    std::string result = path;
    // Trace "C:\a\b\f.txt": "C:\...\b\f.txt", "C:\...\f.txt", then the "\...\" case gives
    // "...\f.txt", then "f.txt". The loop stops at the first text that fits, or when only the name
    // is left.
    while ((!dir.empty() || !drive.empty()) && !fits(result)) {
        const std::string sep = dir.empty() ? "/" : dir.substr(dir.size() - 1);
        // Once only "...", between separators, is left, the drive goes and the leading separator
        // with it.
        if (dir == sep + "..." + sep) {
            drive.clear();
            dir = "..." + sep;
        } else if (dir.empty()) {
            drive.clear();
        } else {
            const std::string before = dir;
            dir = CutFirstDirectory(dir);
            // A folder part that cannot shrink further goes whole.
            if (dir == before) dir.clear();
        }
        result = drive + dir + name;
    }
    return result;
}

void SetFileNameLabel(const char* path, QLabel* label) {
    if (label == nullptr) return;
    if (path == nullptr || *path == '\0') {
        label->setText(QString::fromLatin1(kNotLoaded));
        return;
    }
    const QFontMetrics metrics(label->font());
    // Measures in the label's current width, so a label must be laid out before this is called.
    const int room = label->width() - 4;
    const std::string shortened = MinimizeFileName(path, [&](const std::string& text) {
        return metrics.horizontalAdvance(QString::fromLocal8Bit(text.c_str())) <= room;
    });
    label->setText(QString::fromLocal8Bit(shortened.c_str()));
}

QFont ProgressFormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QFont ProgressTitleFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(16);
    return font;
}

QLabel* MakeProgressLabel(QWidget* parent, const char* name, int left, int top, int width,
                          int height, Qt::Alignment alignment, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(left, top, width, height);
    label->setAlignment(alignment | Qt::AlignVCenter);
    // Texts come from the library and files, never markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame* MakeProgressPanel(QWidget* parent, const char* name, int left, int top, int width,
                          int height, bool lowered) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(left, top, width, height);
    panel->setFrameStyle(QFrame::Panel | (lowered ? QFrame::Sunken : QFrame::Raised));
    panel->setLineWidth(1);
    return panel;
}

// Centres the frame, title bar included, in the screen's available area, without task bars. With
// no screen at all the window stays where it is.
void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    window->move(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 2);
}

// CustomizeWindowHint without title-bar hints gives a frameless dialog that stays above other
// windows.
TPrBarForm::TPrBarForm(std::function<void()> onCancel, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      onCancel_(std::move(onCancel)) {
    // No title bar, though the caption is kept for task lists.
    setObjectName(QStringLiteral("PrBarForm"));
    setWindowTitle(QStringLiteral("Operation Progress"));
    setFont(ProgressFormFont());
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kClientWidth, kClientHeight);

    lblTitle_ = MakeProgressLabel(this, "LblTitle", 5, 5, 389, 20, Qt::AlignHCenter);
    lblTitle_->setFont(ProgressTitleFont());

    pnlUpper_ = MakeProgressPanel(this, "PnlUpper", 6, 37, 389, 57, true);
    lblMsg1_ = MakeProgressLabel(pnlUpper_, "LblMsg1", 7, 7, 374, 13, Qt::AlignHCenter);
    lblMsg2_ = MakeProgressLabel(pnlUpper_, "LblMsg2", 7, 7, 374, 13, Qt::AlignHCenter);
    progressBar1_ = new QProgressBar(pnlUpper_);
    progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    progressBar1_->setGeometry(7, 29, 374, 22);
    progressBar1_->setRange(0, 100);
    progressBar1_->setValue(0);
    progressBar1_->setTextVisible(false);
    QPalette barPalette = progressBar1_->palette();
    barPalette.setColor(QPalette::Base, QColor(255, 255, 255));
    barPalette.setColor(QPalette::Window, QColor(255, 255, 255));
    progressBar1_->setPalette(barPalette);

    pnlLower_ = MakeProgressPanel(this, "PnlLower", 6, kLowerPanelTop, 389, 65, true);
    MakeProgressLabel(pnlLower_, "Label1", 7, 8, 98, 13, Qt::AlignLeft, QStringLiteral("Hex File:"));
    MakeProgressLabel(pnlLower_, "Label3", 7, 25, 98, 13, Qt::AlignLeft,
                      QStringLiteral("Serialization File:"));
    MakeProgressLabel(pnlLower_, "Label5", 7, 42, 98, 13, Qt::AlignLeft,
                      QStringLiteral("Serial Number:"));
    lblHexFile_ = MakeProgressLabel(pnlLower_, "LblHexFile", 107, 8, 274, 13, Qt::AlignLeft);
    lblSerFile_ = MakeProgressLabel(pnlLower_, "LblSerFile", 107, 25, 274, 13, Qt::AlignLeft);
    lblSerNumber_ = MakeProgressLabel(pnlLower_, "LblSerNumber", 107, 42, 274, 13, Qt::AlignLeft);

    btnCancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
    btnCancel_->setGeometry(163, 175, 75, 25);
    // Without this, Enter on the form would press the button through the default-button mechanism,
    // outside BtnCancelKeyDown.
    btnCancel_->setAutoDefault(false);
    // Routes key presses on the focused button to BtnCancelKeyDown, so Enter, Esc and Alt+C cancel
    // there whatever the layout.
    btnCancel_->installEventFilter(this);
    connect(btnCancel_, &QPushButton::clicked, this, [this] { BtnCancelClick(); });

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(10);
    connect(timer1_, &QTimer::timeout, timer1_, &QTimer::stop);

    escCancels_ = 0;
    mayClose_ = 1;
    displayMode_ = 0;
    // Taken after setFixedSize (208), so SetLayout(1) can restore the full height after layouts 0
    // and 2 shrink it.
    fullClientHeight_ = height();
    // The second line sits just below the first and is hidden until mode 1.
    lblMsg2_->hide();
    // The second line goes to y 22 (7+13+2) and overlaps the bar at y 29–51. SetDisplayMode
    // therefore shows only one of them at a time.
    lblMsg2_->setGeometry(lblMsg1_->x(), lblMsg1_->y() + lblMsg1_->height() + 2,
                          lblMsg1_->width(), lblMsg1_->height());
}

void TPrBarForm::SetDisplayMode(uint32_t mode) {
    // Unchanged modes leave the widgets' visibility alone.
    if (mode == displayMode_) return;
    displayMode_ = mode;
    lblMsg2_->setVisible(mode == 1);
    progressBar1_->setVisible(mode != 1);
}

void TPrBarForm::SetLayout(int layout) {
    switch (layout) {
        case 0:
            // A height of 100 ends where the lower panel starts, so the file panel lies outside
            // the window.
            setFixedSize(kClientWidth, kLowerPanelTop);
            btnCancel_->setEnabled(true);
            escCancels_ = 0;
            break;
        case 1:
            setFixedSize(kClientWidth, fullClientHeight_);
            btnCancel_->setEnabled(true);
            escCancels_ = 0;
            break;
        case 2:
            setFixedSize(kClientWidth, kLowerPanelTop);
            btnCancel_->setEnabled(false);
            escCancels_ = 1;
            break;
        default:
            break;
    }
}

void TPrBarForm::RefillLowerPanel() {
    // Zeroed, so with no source both file labels read "[not loaded]" and the serial "[n/a]".
    KivDisplayValues values{};
    if (DisplayValuesSource source = CurrentDisplayValuesSource()) source(&values);
    SetFileNameLabel(values.HexFileText, lblHexFile_);
    SetFileNameLabel(values.SerFileText, lblSerFile_);
    if (values.SerializationOn) {
        // The record's text is fixed-size; never read past it.
        const std::string serial(values.SerialNumberText,
                                 strnlen(values.SerialNumberText, sizeof values.SerialNumberText));
        // The serial number is shown followed by " (Hex)".
        lblSerNumber_->setText(QString::fromLatin1((serial + " (Hex)").c_str()));
    } else {
        lblSerNumber_->setText(QStringLiteral("[n/a]"));
    }
}

void TPrBarForm::UpdateProgress(int32_t mode, const char* msg1, const char* msg2,
                                const char* title, int32_t maximum, int32_t position) {
    // Mode 0 starts a text-only run (second line, no bar); mode 2 starts a bar run with the bar
    // reset to 0.
    if (mode == 0 || mode == 2) {
        if (mode == 2) {
            SetDisplayMode(0);
            progressBar1_->setValue(0);
        } else {
            SetDisplayMode(1);
        }
        // Blocks closeEvent until mode 4 ends the run.
        mayClose_ = 0;
        lblMsg1_->setText(QString::fromLocal8Bit(msg1 ? msg1 : ""));
        lblMsg2_->setText(QString::fromLocal8Bit(msg2 ? msg2 : ""));
        lblTitle_->setText(QString::fromLocal8Bit(title ? title : ""));
        RefillLowerPanel();
        show();
    } else if (mode == 4) {
        // Must come before close(), or closeEvent would refuse a visible window.
        mayClose_ = 1;
        close();
    }
    // This runs for every mode: later calls in other modes change only the texts they pass
    // non-null.
    if (msg1) lblMsg1_->setText(QString::fromLocal8Bit(msg1));
    if (msg2) lblMsg2_->setText(QString::fromLocal8Bit(msg2));
    if (title) lblTitle_->setText(QString::fromLocal8Bit(title));
    // A negative maximum would turn the bar's range upside down; it is ignored.
    if (maximum > 0) progressBar1_->setMaximum(maximum);
    // A zero position leaves the bar where it is; only mode 2 puts it back to 0. With maximum 100,
    // a position of 150 shows 100.
    if (position != 0) {
        // Out-of-range positions pin the bar to its ends rather than being dropped.
        progressBar1_->setValue(
            std::clamp(position, progressBar1_->minimum(), progressBar1_->maximum()));
    }
}

void TPrBarForm::BtnCancelClick() {
    if (onCancel_) onCancel_();
}

// Returns true when it handled the key, so eventFilter consumes the press.
bool TPrBarForm::BtnCancelKeyDown(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        BtnCancelClick();
        return true;
    }
    if (key == Qt::Key_C && (event->modifiers() & Qt::AltModifier)) {
        BtnCancelClick();
        return true;
    }
    return false;
}

bool TPrBarForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == btnCancel_ && event->type() == QEvent::KeyPress) {
        if (BtnCancelKeyDown(static_cast<QKeyEvent*>(event))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Esc on the form itself cancels only in layout 2; otherwise Qt's default handling applies.
void TPrBarForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && escCancels_) {
        BtnCancelClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TPrBarForm::closeEvent(QCloseEvent* event) {
    // The user cannot close the window while a run is active.
    if (isVisible() && !mayClose_) {
        event->ignore();
        return;
    }
    event->accept();
}

void TPrBarForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only shows the program asks for are recentred, not the window system's own, such as
    // restoring the window.
    if (!event->spontaneous()) CentreOnScreen(this);
}

}  // namespace kiv
