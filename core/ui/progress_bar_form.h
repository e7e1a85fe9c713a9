// TPrBarForm: the built-in progress window of every operation but standalone
// programming and reading the standalone results. A Qt widget laid out as the
// original form, its components keeping their names as object names.
#pragma once
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "kiv_api.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kiv {

// Where the lower panel reads the HEX and serialization texts from; the
// export layer installs it as the library loads. None: the panel stays empty.
using DisplayValuesSource = void(KIV_CALL*)(KivDisplayValues*);
void SetDisplayValuesSource(DisplayValuesSource source);
DisplayValuesSource CurrentDisplayValuesSource();

// Shortens a path as the file-name labels do: leading folder names give way
// to "..." until fits(text) holds; at the end only the file name is left,
// whether it fits or not.
std::string MinimizeFileName(const std::string& path,
                             const std::function<bool(const std::string&)>& fits);

// A non-empty path shortened to the label's width less 4 pixels in the
// label's font; an empty or null path gives "[not loaded]".
void SetFileNameLabel(const char* path, QLabel* label);

class TPrBarForm : public QWidget {
public:
    static constexpr int kClientWidth = 400;
    static constexpr int kClientHeight = 208;

    // onCancel: what the Cancel button, its keys and Esc do (the library's cancel).
    explicit TPrBarForm(std::function<void()> onCancel, QWidget* owner = nullptr);

    void UpdateProgress(int32_t mode, const char* msg1, const char* msg2, const char* title,
                        int32_t maximum, int32_t position);
    // 1: second message line shown, bar hidden; any other value the reverse.
    void SetDisplayMode(uint32_t mode);
    // 0: no file panel, button on; 1: everything; 2: no file panel, button off, Esc cancels.
    void SetLayout(int layout);

    uint32_t DisplayMode() const { return displayMode_; }
    bool MayClose() const { return mayClose_ != 0; }
    bool EscCancels() const { return escCancels_ != 0; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BtnCancelClick();
    bool BtnCancelKeyDown(QKeyEvent* event);
    void RefillLowerPanel();

    std::function<void()> onCancel_;
    QLabel* lblTitle_;
    QFrame* pnlUpper_;
    QLabel* lblMsg1_;
    QLabel* lblMsg2_;
    QProgressBar* progressBar1_;
    QFrame* pnlLower_;
    QLabel* lblHexFile_;
    QLabel* lblSerFile_;
    QLabel* lblSerNumber_;
    QPushButton* btnCancel_;
    QTimer* timer1_;

    uint32_t displayMode_ = 0;
    uint8_t mayClose_ = 1;
    uint8_t escCancels_ = 0;
    int32_t fullClientHeight_ = kClientHeight;
};

// Fonts and helpers both windows share.
QFont ProgressFormFont();
QFont ProgressTitleFont();
QLabel* MakeProgressLabel(QWidget* parent, const char* name, int left, int top, int width,
                          int height, Qt::Alignment alignment, const QString& text = QString());
QFrame* MakeProgressPanel(QWidget* parent, const char* name, int left, int top, int width,
                          int height, bool lowered);
// Centres the window vertically (and horizontally) on its screen.
void CentreOnScreen(QWidget* window);

}  // namespace kiv
