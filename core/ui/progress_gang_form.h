// TPrGangForm: the built-in progress window of standalone programming and of
// reading the standalone results, with one report row per gang channel.
#pragma once
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kiv {

// Fills a report row from '='-separated text: the first piece is the row's
// caption (column 0), every further piece a sub-item in order; a trailing
// '=' adds a last, empty sub-item. Sub-items of an earlier fill are cleared.
void SetListItemText(QTreeWidgetItem* item, const char* rowText);
// Number of sub-items the last SetListItemText gave the row.
int ListItemSubItemCount(const QTreeWidgetItem* item);

class TPrGangForm : public QWidget {
public:
    static constexpr int kClientWidth = 502;
    static constexpr int kClientHeight = 262;
    static constexpr int kChannels = 64;

    explicit TPrGangForm(std::function<void()> onCancel, QWidget* owner = nullptr);

    void UpdateProgress(int32_t mode, const char* msg1, const char* msg2, const char* title,
                        int32_t maximum, int32_t position, int32_t channel,
                        const char* channelRow);
    // Finished: the button becomes "&Close" and the window may be closed.
    void SetFinished(bool finished);
    bool Finished() const { return finished_ != 0; }

    QTreeWidget* ListView() const { return listView1_; }
    QTreeWidgetItem* RowOfChannel(int channel) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BtnCancelClick();

    std::function<void()> onCancel_;
    QLabel* lblTitle_;
    QPushButton* btnCancel_;
    QFrame* pnlUpper_;
    QLabel* lblMsg1_;
    QFrame* panel1_;
    QTreeWidget* listView1_;
    QTimer* timer1_;

    uint8_t finished_ = 0;
    std::array<QTreeWidgetItem*, kChannels> rows_{};
};

}  // namespace kiv
