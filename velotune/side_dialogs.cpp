/*
 * Three small dialogs built on the Kiv library. DeviceDialog starts the library on the temporary
 * configuration, lists the device entries sorted by name with each library id kept in the item,
 * and preselects the remembered device. Choose must follow FillDeviceList, since it ends the
 * library that FillDeviceList started before it writes the working configuration. SummaryDialog
 * parses the library's summary text into groups; choosing a group fills a two-column table with
 * that group's items. AboutDialog reads the library's version when it is built.
 */
#include "side_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "kiv_api.h"

namespace velotune {

// ---- Device choice ------------------------------------------------------------

DeviceDialog::DeviceDialog(const Hooks& hooks, QWidget* parent) : QDialog(parent), hooks_(hooks) {
    setObjectName(QStringLiteral("CGetPic"));
    setWindowTitle(QStringLiteral("Select Device"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Device List"), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("idc1075"));
    // Sorting puts items in name order rather than library order, so a row's position says nothing
    // about its device; the id travels in the item's data.
    list_->setSortingEnabled(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setMinimumSize(260, 320);
    layout->addWidget(list_);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("idc1074"));
    layout->addWidget(edit_);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(exit);
    layout->addLayout(buttons);

    // textEdited fires only on typing, not on setText, so the text the list handler writes back
    // does not start a new search.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& t) { SelectByPrefix(t); });
    // clear and the inserts during filling also change the current item; the flags keep those
    // changes from overwriting the edit.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The list follows the typed prefix; only a choice in the list itself
        // rewrites the text.
        if (item != nullptr && !filling_ && !searching_) edit_->setText(item->text());
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Choose(); });
    connect(ok, &QPushButton::clicked, this, [this] { Choose(); });
    // Exit closes rejected with device_ still -1.
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

bool DeviceDialog::FillDeviceList() {
    // -1 means nothing is remembered, and the default device is used instead.
    int last = ReadLastDevice();
    if (last == -1) last = kDefaultDevice;
    // The bytes stay in tmp for the whole call, so the pointer passed to the library remains
    // valid.
    const QByteArray tmp = TempConfigPath().toLocal8Bit();
    const int result = KivStartApplication(tmp.constData());
    // Any nonzero result is a failure and is shown in the message as a number; the list is then
    // left untouched.
    if (result != 0) {
        hooks_.message(QStringLiteral("Fail to start Application with temporary configuration file %1.\r\n"
                                      "Press \"OK\" to exit Application")
                           .arg(result),
                       QStringLiteral("Error"), QMessageBox::Ok, QMessageBox::Critical);
        return false;
    }
    filling_ = true;
    list_->clear();
    QString remembered;
    KivMenuItem item{};
    // The library signals the end with a zero return; index counts every entry, headings included.
    for (int index = 0; KivGetMenuItem(index, &item) != 0; ++index) {
        if (item.Kind != 2) continue;  // family headings are not devices
        auto* row = new QListWidgetItem(FromLibraryText(item.Name), list_);
        row->setData(Qt::UserRole, static_cast<int>(item.Id));
        // If several entries carry the remembered id, the last one the library lists wins.
        if (static_cast<int>(item.Id) == last) remembered = row->text();
    }
    filling_ = false;
    // When the remembered id is absent, nothing is selected and the edit stays empty, so OK does
    // nothing until a choice is made.
    if (!remembered.isEmpty()) {
        // Matched by text, so with duplicate names the first one in sorted order is taken.
        const auto found = list_->findItems(remembered, Qt::MatchExactly);
        if (!found.isEmpty()) {
            list_->setCurrentItem(found.first());
            list_->scrollToItem(found.first(), QAbstractItemView::PositionAtCenter);
        }
        edit_->setText(remembered);
    }
    return true;
}

void DeviceDialog::SelectByPrefix(const QString& text) {
    // An empty edit leaves the current entry where it was.
    if (text.isEmpty()) return;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        // Entries are checked in sorted order: typing "ab" with "ABC" and "abd" listed selects
        // "ABC".
        if (item->text().startsWith(text, Qt::CaseInsensitive)) {
            // Set only around setCurrentItem, so the user's partial text stays in the edit instead
            // of being replaced by the full name.
            searching_ = true;
            list_->setCurrentItem(item);
            searching_ = false;
            list_->scrollToItem(item, QAbstractItemView::PositionAtCenter);
            return;
        }
    }
}

void DeviceDialog::Choose() {
    QListWidgetItem* item = list_->currentItem();
    // With nothing current, the library stays started and the dialog stays open.
    if (item == nullptr) return;  // nothing to choose yet
    // Ended before the choice is recorded; after this the list cannot be used again without
    // another FillDeviceList.
    KivEndApplication();
    device_ = item->data(Qt::UserRole).toInt();
    name_ = item->text();
    if (!WriteDeviceConfig(WorkConfigPath(), device_)) {
        hooks_.message(QStringLiteral("Fail to create temp congig file"), QStringLiteral("Error"), QMessageBox::Ok,
                       QMessageBox::Critical);
        // Without the file the main dialog would start on the temporary
        // configuration: the choice counts as not made.
        device_ = -1;
        reject();
        return;
    }
    accept();
}

// ---- Summary --------------------------------------------------------------------

SummaryDialog::SummaryDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CSummary"));
    setWindowTitle(QStringLiteral("Summary"));
    auto* layout = new QHBoxLayout(this);
    groups_ = new QListWidget(this);
    groups_->setObjectName(QStringLiteral("idc1082"));
    groups_->setFixedWidth(170);
    layout->addWidget(groups_);
    auto* right = new QVBoxLayout;
    items_ = new QTableWidget(0, 2, this);
    items_->setObjectName(QStringLiteral("idc1083"));
    items_->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    items_->setColumnWidth(0, 300);
    items_->setColumnWidth(1, 270);
    items_->setShowGrid(true);
    items_->setSelectionBehavior(QAbstractItemView::SelectRows);
    items_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    items_->verticalHeader()->setVisible(false);
    items_->verticalHeader()->setDefaultSectionSize(22);
    items_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    items_->horizontalHeader()->setStretchLastSection(true);
    items_->setMinimumSize(590, 300);
    right->addWidget(items_);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    right->addLayout(buttons);
    layout->addLayout(right);
    connect(groups_, &QListWidget::currentRowChanged, this, [this] { ShowGroupItems(); });
}

bool SummaryDialog::LoadSummary() {
    // Zero-filled, so whatever text the library writes ends at the first zero byte.
    QByteArray buffer(4096, '\0');
    // On failure an empty text is loaded, which clears both the group list and the table.
    if (KivGetSpeedSummary(buffer.data()) != 0) {
        LoadText(QString());
        return false;
    }
    LoadText(FromLibraryText(buffer.constData()));
    return true;
}

void SummaryDialog::LoadText(const QString& text) {
    data_ = ParseSummaryGroups(text);
    // Without blocking, clear and each addItem would redraw the table once per group.
    groups_->blockSignals(true);
    groups_->clear();
    for (const SummaryGroup& g : data_) groups_->addItem(g.name);
    groups_->blockSignals(false);
    // Moving from no row to row 0 happens with signals on, so this fires ShowGroupItems once.
    if (!data_.empty()) groups_->setCurrentRow(0);
    groups_->setFocus();
    // Still needed when there are no groups: the table is emptied and stays empty.
    ShowGroupItems();
}

void SummaryDialog::ShowGroupItems() {
    // Emptied first, so with no valid group selected the table is left blank.
    items_->setRowCount(0);
    const int group = groups_->currentRow();
    if (group < 0 || static_cast<size_t>(group) >= data_.size()) return;
    // The group's item text is split into name and value pairs, each pair becoming one table row.
    for (const SummaryItem& item : SplitSummaryItems(data_[static_cast<size_t>(group)].items)) {
        const int row = items_->rowCount();
        items_->insertRow(row);
        items_->setItem(row, 0, new QTableWidgetItem(item.name));
        items_->setItem(row, 1, new QTableWidgetItem(item.value));
    }
}

// ---- About ------------------------------------------------------------------------

AboutDialog::AboutDialog(const Hooks& hooks, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About Velotune"));
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Velotune"), this);
    QFont big = name->font();
    // Six points above the default, e.g. 9 becomes 15.
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    name->setFont(big);
    layout->addWidget(name);
    program_ = new QLabel(this);
    program_->setObjectName(QStringLiteral("idc1077"));
    dll_ = new QLabel(this);
    dll_->setObjectName(QStringLiteral("idc1076"));
    layout->addWidget(program_);
    layout->addWidget(dll_);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    char version[200] = "";
    const int result = KivReadDllVersion(version);
    // On failure the library's error text is shown, and both version labels stay empty even though
    // the dialog still opens.
    if (result != 0) {
        hooks.message(FromLibraryText(KivGetErrorMessage(static_cast<uint32_t>(result))), kCaption, QMessageBox::Ok,
                      QMessageBox::Critical);
        return;
    }
    dll_->setText(QStringLiteral("DLL Version %1").arg(FromLibraryText(version)));
    // Set only after the library version was read, so both labels are either filled or empty.
    program_->setText(QStringLiteral("Velotune Version %1").arg(kProgramVersion));
}

// Both return empty text when the library version could not be read.
QString AboutDialog::DllVersionText() const { return dll_->text(); }
QString AboutDialog::ProgramVersionText() const { return program_->text(); }

}  // namespace velotune
