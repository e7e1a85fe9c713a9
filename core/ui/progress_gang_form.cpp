/*
 * Builds and drives the gang progress window: a title, one message line, a five-column report with
 * a row for each channel that has reported, and a Cancel button that turns into Close.
 * UpdateProgress sets the texts, shows the window on modes 0 and 2, and creates or refills a
 * channel's row from '='-separated text through SetListItemText. rows_ maps channel numbers to
 * rows and is emptied, with the list, on each show the program asks for. finished_ decides both
 * whether the window may close and what the button does: cancel before finishing, close after.
 */
#include "ui/progress_gang_form.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <string>

#include "ui/progress_bar_form.h"

namespace kiv {
namespace {

// Sub-item count of a row, kept beside its texts (the tree keeps no such count).
constexpr int kSubItemCountRole = Qt::UserRole + 1;
// The "Result" column, centred in the header and in every row.
constexpr int kResultColumn = 3;

}  // namespace

void SetListItemText(QTreeWidgetItem* item, const char* rowText) {
    if (item == nullptr) return;
    const std::string text = rowText ? rowText : "";
    // Clears every column first, so a shorter text leaves no pieces from an earlier fill.
    for (int column = 0; column < item->columnCount(); ++column) item->setText(column, QString());
    // Without any '=', the whole text is the caption and the row gets 0 sub-items.
    size_t start = text.find('=');
    item->setText(0, QString::fromLocal8Bit(text.substr(0, start).c_str()));
    int subItems = 0;
    while (start != std::string::npos) {
        // Each piece runs from just after this '=' up to the next one. "Ch1=OK=12=PASS=" gives
        // "OK", "12", "PASS" and "", 4 sub-items, with "PASS" centred.
        const size_t next = text.find('=', start + 1);
        const std::string piece =
            text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
        ++subItems;
        item->setText(subItems, QString::fromLocal8Bit(piece.c_str()));
        if (subItems == kResultColumn) item->setTextAlignment(subItems, Qt::AlignCenter);
        start = next;
    }
    item->setData(0, kSubItemCountRole, subItems);
}

int ListItemSubItemCount(const QTreeWidgetItem* item) {
    // 0 for a null item or a row that was never filled, since an unset role converts to 0.
    return item ? item->data(0, kSubItemCountRole).toInt() : 0;
}

TPrGangForm::TPrGangForm(std::function<void()> onCancel, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("PrGangForm"));
    setWindowTitle(QStringLiteral("Operation Progress"));
    setFont(ProgressFormFont());
    setFixedSize(kClientWidth, kClientHeight);

    lblTitle_ = MakeProgressLabel(this, "LblTitle", 5, 5, 491, 20, Qt::AlignHCenter);
    lblTitle_->setFont(ProgressTitleFont());

    btnCancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
    btnCancel_->setGeometry(213, 228, 75, 25);
    btnCancel_->setAutoDefault(false);
    connect(btnCancel_, &QPushButton::clicked, this, [this] { BtnCancelClick(); });

    pnlUpper_ = MakeProgressPanel(this, "PnlUpper", 6, 37, 491, 30, true);
    lblMsg1_ = MakeProgressLabel(pnlUpper_, "LblMsg1", 7, 7, 476, 13, Qt::AlignHCenter);

    panel1_ = MakeProgressPanel(this, "Panel1", 6, 74, 491, 147, false);
    listView1_ = new QTreeWidget(panel1_);
    listView1_->setObjectName(QStringLiteral("ListView1"));
    listView1_->setGeometry(5, 5, 480, 136);
    listView1_->setRootIsDecorated(false);
    listView1_->setItemsExpandable(false);
    listView1_->setUniformRowHeights(true);
    listView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView1_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView1_->setSortingEnabled(false);
    listView1_->setHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Status"),
                                 QStringLiteral("Serial Number (PC)"), QStringLiteral("Result"),
                                 QStringLiteral("Verification Errors")});
    listView1_->header()->setSectionsClickable(false);
    listView1_->header()->setSectionsMovable(false);
    listView1_->header()->setStretchLastSection(false);
    listView1_->setColumnWidth(0, 70);
    listView1_->setColumnWidth(1, 85);
    listView1_->setColumnWidth(2, 105);
    listView1_->setColumnWidth(kResultColumn, 64);
    listView1_->setColumnWidth(4, 150);
    listView1_->headerItem()->setTextAlignment(kResultColumn, Qt::AlignCenter);
    // Grid lines between cells, as the report view had.
    listView1_->setStyleSheet(QStringLiteral(
        "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"));

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(10);
    connect(timer1_, &QTimer::timeout, timer1_, &QTimer::stop);
}

QTreeWidgetItem* TPrGangForm::RowOfChannel(int channel) const {
    // Null for a channel outside 0–63 or one that has not reported yet.
    if (channel < 0 || channel >= kChannels) return nullptr;
    return rows_[static_cast<size_t>(channel)];
}

void TPrGangForm::UpdateProgress(int32_t mode, const char* msg1, const char*, const char* title,
                                 int32_t, int32_t, int32_t channel, const char* channelRow) {
    if (msg1) lblMsg1_->setText(QString::fromLocal8Bit(msg1));
    if (title) lblTitle_->setText(QString::fromLocal8Bit(title));
    if (mode == 0 || mode == 2) show();
    // Rows for null text or out-of-range channels are skipped.
    if (channelRow != nullptr && channel >= 0 && channel < kChannels) {
        QTreeWidgetItem*& row = rows_[static_cast<size_t>(channel)];
        // A row is made on a channel's first report, so rows appear in the order channels report,
        // not in channel order.
        if (row == nullptr) row = new QTreeWidgetItem(listView1_);
        SetListItemText(row, channelRow);
    }
}

void TPrGangForm::SetFinished(bool finished) {
    finished_ = finished ? 1 : 0;
    if (finished) {
        btnCancel_->setText(QStringLiteral("&Close"));
        // Focus goes to the button so Enter or Space closes the finished window.
        btnCancel_->setFocus();
    }
}

void TPrGangForm::BtnCancelClick() {
    if (finished_) {
        close();
    } else if (onCancel_) {
        onCancel_();
    }
}

void TPrGangForm::keyPressEvent(QKeyEvent* event) {
    // Esc works the Cancel button from anywhere in the window.
    if (event->key() == Qt::Key_Escape) {
        // A disabled button still swallows Esc, so the key does nothing else.
        if (btnCancel_->isEnabled()) BtnCancelClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TPrGangForm::closeEvent(QCloseEvent* event) {
    // Until finished, every close request is refused, hidden window or not.
    if (!finished_) {
        event->ignore();
        return;
    }
    event->accept();
}

void TPrGangForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // The row pointers are dropped together with the items the list deletes, so no later update
    // writes to a deleted row.
    rows_.fill(nullptr);
    // SetFinished(false) does not change the caption, so a finished run's "&Close" is undone here.
    btnCancel_->setText(QStringLiteral("&Cancel"));
    SetFinished(false);
    listView1_->clear();
    CentreOnScreen(this);
    listView1_->setFocus();
}

}  // namespace kiv
