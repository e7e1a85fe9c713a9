/*
 * Implements the programmer's tabbed settings dialog. Each PropertyPage reads its values from the
 * library through the calls in its services the first time its tab is shown, marks itself modified
 * on user edits, and writes back in OnApply. SettingsSheet enables Apply when any page reports a
 * change. On Apply or OK it calls OnApply on each initialized page in tab order, stopping on and
 * showing the first page that fails. Cancel calls OnCancel on the initialized pages. Controls are
 * looked up by a numeric controlId property, and messages go through PagePrompts, with Qt message
 * boxes unless the services supply another.
 */
#include "dialogs/settings_pages.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kivplugin {
namespace {

class QtPrompts : public PagePrompts {
public:
    // The text is decoded as local 8-bit, as library messages are, and the caption as UTF-8. Each
    // BoxKind gets the message box of matching severity.
    void Message(QWidget* parent, const std::string& text, const std::string& caption, BoxKind kind) override {
        const QString t = QString::fromLocal8Bit(text), c = QString::fromStdString(caption);
        switch (kind) {
            case BoxKind::Error: QMessageBox::critical(parent, c, t); break;
            case BoxKind::Warning: QMessageBox::warning(parent, c, t); break;
            case BoxKind::Information: QMessageBox::information(parent, c, t); break;
        }
    }
};

QString Hex4(uint32_t value) { return QString::fromStdString(FormatHex4(value)); }

// Checks the radio at `index` of the group, or none for an index the group
// does not have.
void SelectRadio(QButtonGroup* group, int index) {
    // Index -1, or an index with no button, clears every radio. Exclusivity is turned off while
    // unchecking because an exclusive group will not let its checked button be unchecked.
    QAbstractButton* button = index >= 0 ? group->button(index) : nullptr;
    if (button != nullptr) {
        button->setChecked(true);
        return;
    }
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
}

void EnableGroup(QButtonGroup* group, bool on) {
    for (QAbstractButton* b : group->buttons()) b->setEnabled(on);
}

// A voltage combo's entries: 2.0 V upwards in steps of 0.1 V.
void FillVoltages(QComboBox* combo, int entries) {
    for (int k = 0; k < entries; ++k) {
        char text[16];
        // k = 0 gives "2.0", k = 13 gives "3.3", k = 25 gives "4.5".
        std::snprintf(text, sizeof text, "%d.%d", 2 + k / 10, k % 10);
        combo->addItem(text);
    }
}

// The entry of a voltage in millivolts; -1 below the list (the division
// truncates towards zero, which would put 1.95 V on 2.0 V).
int VoltageIndex(uint32_t millivolts) {
    // Example: 3300 mV gives 13 ("3.3"), and 3350 mV also gives 13. A result of -1 makes
    // setCurrentIndex show no entry.
    return millivolts < 2000 ? -1 : static_cast<int>((millivolts - 2000) / 100);
}

std::string Trimmed(const std::string& text) {
    // Only spaces and tabs are trimmed; an all-blank text gives an empty string.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

PagePrompts& QtPagePrompts() {
    // One instance, made on first use and shared by all pages.
    static QtPrompts prompts;
    return prompts;
}

// ---- the page -------------------------------------------------------------

PropertyPage::PropertyPage(const SettingsServices& services, int templateId, const char* title,
                           const char* errorCaption)
    : services_(services), calls_(services.calls), title_(title), errorCaption_(errorCaption) {
    setProperty("templateId", templateId);
}

void PropertyPage::Initialize() {
    // Runs only once, so later tab switches do not reread the library and overwrite the user's
    // edits.
    if (initialized_) return;
    initialized_ = true;
    OnInitDialog();
}

void PropertyPage::SetModified(bool modified) {
    modified_ = modified;
    // Only a change to modified notifies. SetModified(false) from the sheet's Apply does not call
    // back.
    if (modified && onModified) onModified();
}

QWidget* PropertyPage::Control(int id) const {
    // Searches every descendant of this page on each call and takes the first match, so an id
    // needs to be unique only within a page; GANG channel ids and the Memory Ranges edits share
    // 223, for example.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("controlId").toInt() == id) return w;
    return nullptr;
}

void PropertyPage::Box(const std::string& text, const std::string& caption, BoxKind kind) {
    // Falls back to Qt message boxes when the services give no prompts.
    PagePrompts& prompts = services_.prompts != nullptr ? *services_.prompts : QtPagePrompts();
    prompts.Message(this, text, caption, kind);
}

QButtonGroup* PropertyPage::AddRadioGroup(QBoxLayout* layout, const char* title,
                                          std::initializer_list<std::pair<int, const char*>> radios) {
    auto* box = new QGroupBox(title);
    auto* row = new QHBoxLayout(box);
    auto* group = new QButtonGroup(this);
    int k = 0;
    for (const auto& [id, caption] : radios) {
        auto* radio = Tag(new QRadioButton(caption), id);
        // Group ids are the radios' positions (0, 1, ...), separate from their controlId.
        // checkedId() therefore gives the position, which the pages store as the library value.
        group->addButton(radio, k++);
        row->addWidget(radio);
    }
    row->addStretch();
    layout->addWidget(box);
    // buttonClicked fires only on user clicks, not on setChecked, so filling a page does not mark
    // it modified.
    connect(group, &QButtonGroup::buttonClicked, this, [this] { SetModified(); });
    return group;
}

void PropertyPage::LibraryMessage() {
    const char* text = nullptr;
    try {
        // An exception from the library call becomes kLibraryFaultText instead of leaving this
        // method.
        text = calls_.lastMessage != nullptr ? calls_.lastMessage() : nullptr;
    } catch (...) {
        text = kLibraryFaultText;
    }
    Box(LibraryText(text != nullptr ? text : ""), errorCaption_);
}

// ---- Clock/Data/MCLR ------------------------------------------------------

PropsClock::PropsClock(const SettingsServices& services)
    : PropertyPage(services, 206, "Clock/Data/MCLR", "Clock data") {
    setObjectName("PropsClock");
    auto* layout = new QVBoxLayout(this);
    mclr_ = AddRadioGroup(layout, "MCLR/VPP Idle State", {{240, "Reset (GND)"}, {241, "Released"}});
    clockData_ = AddRadioGroup(layout, "Clock / Data  Idle State", {{242, "Active"}, {243, "Released"}});
    clock_ = AddRadioGroup(layout, "Clock Speed",
                           {{244, "As KIV-01"}, {245, "500 KHz"}, {246, "1.25 MHz"}, {247, "2.5 MHz"}});
    auto* defaults = Tag(new QPushButton("Defaults"), 249);
    layout->addWidget(defaults, 0, Qt::AlignLeft);
    layout->addStretch();
    connect(defaults, &QPushButton::clicked, this, [this] { Defaults(); });
}

// Source 0 when the page opens; Defaults passes 1.
void PropsClock::OnInitDialog() { Fill(0); }

void PropsClock::Defaults() {
    // Defaults only fills the controls; the library changes on Apply, hence the modified mark.
    Fill(1);
    SetModified();
}

void PropsClock::Fill(int source) {
    KivAdvancedData data{};
    if (!Runs([&] { calls_.getAdvancedData(&data, source); })) return;
    // A library value above 1 leaves the group with nothing checked.
    SelectRadio(mclr_, data.MclrIdle <= 1 ? static_cast<int>(data.MclrIdle) : -1);
    SelectRadio(clockData_, data.ClockDataIdle <= 1 ? static_cast<int>(data.ClockDataIdle) : -1);
    int clock = -1;
    for (int k = 0; k < 4; ++k)
        if (kClockCodes[k] == data.ClockCode) clock = k;
    SelectRadio(clock_, clock);
    EnableGroup(mclr_, data.MclrIdleEnable != 0);
    EnableGroup(clockData_, data.ClockDataIdleEnable != 0);
    EnableGroup(clock_, data.ClockCodeEnable != 0);
}

bool PropsClock::OnApply() {
    KivAdvancedData data{};
    // Reading the current data first sends fields the page does not show back unchanged.
    if (!Runs([&] { calls_.getAdvancedData(&data, 0); })) return false;
    // A group with nothing checked (a clock the radios do not name) keeps
    // the library's value.
    if (mclr_->checkedId() >= 0) data.MclrIdle = static_cast<uint32_t>(mclr_->checkedId());
    if (clockData_->checkedId() >= 0) data.ClockDataIdle = static_cast<uint32_t>(clockData_->checkedId());
    // The checked position maps back through the same table Fill used.
    if (clock_->checkedId() >= 0) data.ClockCode = kClockCodes[clock_->checkedId()];
    return Succeeds([&] { return calls_.setAdvancedData(&data); });
}

// ---- Communication --------------------------------------------------------

PropsCommunication::PropsCommunication(const SettingsServices& services)
    : PropertyPage(services, 203, "Communication", "Communications") {
    setObjectName("PropsCommunication");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Port :"));
    combo_ = Tag(new QComboBox, 211);
    combo_->setMinimumContentsLength(28);
    row->addWidget(combo_, 1);
    layout->addLayout(row);
    auto* box = new QGroupBox("Show ports");
    auto* radios = new QHBoxLayout(box);
    show_ = new QButtonGroup(this);
    auto* all = Tag(new QRadioButton("All ports"), 209);
    auto* available = Tag(new QRadioButton("Available ports"), 210);
    show_->addButton(all, 0);
    show_->addButton(available, 1);
    radios->addWidget(all);
    radios->addWidget(available);
    radios->addStretch();
    layout->addWidget(box);
    auto* test = Tag(new QPushButton("Test connection"), 260);
    layout->addWidget(test, 0, Qt::AlignLeft);
    layout->addStretch();
    connect(all, &QRadioButton::clicked, this, [this] { ShowAll(); });
    connect(available, &QRadioButton::clicked, this, [this] { ShowAvailable(); });
    // activated fires on user choice only. A new port makes an earlier connection test stale, so
    // OnApply will open the port again.
    connect(combo_, &QComboBox::activated, this, [this] {
        SetModified();
        tested_ = false;
    });
    connect(test, &QPushButton::clicked, this, [this] { TestConnection(); });
}

void PropsCommunication::FillAllPorts() {
    combo_->clear();
    // These items carry no data, so SelectedPort takes the list position as the port: "COM3" at
    // index 2 gives port 2.
    for (int n = 1; n <= 64; ++n) combo_->addItem(QString("COM%1").arg(n));
}

void PropsCommunication::FillAvailablePorts() {
    combo_->clear();
    const std::vector<PortEntry> ports = services_.ports ? services_.ports() : std::vector<PortEntry>{};
    for (const PortEntry& p : ports)
        combo_->addItem(QString("%1 (COM%2)").arg(QString::fromStdString(p.description)).arg(p.number), p.number);
}

void PropsCommunication::OnInitDialog() {
    // Cleared first, so when getCommParm fails neither radio stays checked.
    SelectRadio(show_, -1);
    uint32_t port = 0, speed = 0;
    if (!Succeeds([&] { return calls_.getCommParm(&port, &speed); })) return;
    keptPort_ = port;
    keptSpeed_ = speed;
    kept_ = true;
    // The configured port among the present ones, COM1 included (taking
    // the first present port for COM1 would show, and apply, another port).
    FillAvailablePorts();
    // The library's port is zero-based: port 2 looks for the item carrying 3 (COM3).
    const int found = combo_->findData(static_cast<int>(port) + 1);
    if (port < 64 && found >= 0) {
        combo_->setCurrentIndex(found);
        SelectRadio(show_, 1);
        return;
    }
    FillAllPorts();
    // A port of 64 or above selects nothing in the full list.
    combo_->setCurrentIndex(port < 64 ? static_cast<int>(port) : -1);
    SelectRadio(show_, 0);
}

void PropsCommunication::ShowAll() {
    FillAllPorts();
    combo_->setCurrentIndex(0);
    SetModified();
    tested_ = false;
}

void PropsCommunication::ShowAvailable() {
    FillAvailablePorts();
    // An empty available list leaves nothing selected, which SelectedPort refuses on Apply.
    combo_->setCurrentIndex(combo_->count() > 0 ? 0 : -1);
    SetModified();
    tested_ = false;
}

bool PropsCommunication::SelectedPort(uint32_t* port) {
    const int index = combo_->currentIndex();
    if (index < 0) {
        Box("Please select communication port", kPluginCaption, BoxKind::Warning);
        return false;
    }
    const QVariant number = combo_->itemData(index);
    *port = number.isValid() ? static_cast<uint32_t>(number.toInt() - 1) : static_cast<uint32_t>(index);
    return true;
}

bool PropsCommunication::OpenSelectedPort() {
    // The open port is released before another is chosen and opened.
    if (!Runs([&] { calls_.releaseCom(); })) return false;
    uint32_t port = 0;
    if (!SelectedPort(&port)) return false;
    // Set before setCommParm, so OnCancel restores the kept port even when a later step fails.
    portSet_ = true;
    if (!Succeeds([&] { return calls_.setCommParm(port, 1); })) return false;
    int rc = 0;
    // A nonzero result means the port did not open; the library's last message explains why.
    if (!Runs([&] { rc = calls_.initCom(0, 0, 0); })) return false;
    if (rc != 0) {
        const char* cause = nullptr;
        Runs([&] { cause = calls_.lastMessage != nullptr ? calls_.lastMessage() : nullptr; });
        Box(WithConsequence(Headed(kCantOpenPort, cause != nullptr ? cause : ""),
                            "The port is chosen but not open; the programmer is not connected."),
            kPluginCaption);
        return false;
    }
    return true;
}

bool PropsCommunication::OnApply() {
    // The connection test already set and opened the port.
    if (!tested_ && !OpenSelectedPort()) return false;
    // Applied: a later Cancel keeps this port.
    uint32_t port = 0, speed = 0;
    // The kept port becomes whatever the library now reports. portSet_ is cleared so Cancel no
    // longer reverts it.
    if (Succeeds([&] { return calls_.getCommParm(&port, &speed); })) {
        keptPort_ = port;
        keptSpeed_ = speed;
        portSet_ = false;
    }
    return true;
}

void PropsCommunication::OnCancel() {
    // A port tried and not applied (one that did not open, or a tested one)
    // would stay the library's: the programmer is where it was.
    if (!kept_ || !portSet_) return;
    // Release first, then restore the port and speed read when the page opened.
    Runs([&] { calls_.releaseCom(); });
    Succeeds([&] { return calls_.setCommParm(keptPort_, keptSpeed_); });
    portSet_ = false;
}

void PropsCommunication::TestConnection() {
    if (!Runs([&] { calls_.setProgressBarView(0); })) return;
    if (!OpenSelectedPort()) return;
    int connected = -1;
    // connect returns 0 on success, which is what showAbout is told.
    if (!Runs([&] { connected = calls_.connect(0); })) return;
    if (services_.showAbout) services_.showAbout(this, connected == 0);
    // Set even when the connection failed, since the port is already chosen and opened; OnApply
    // then skips reopening it.
    tested_ = true;
}

// ---- Voltages -------------------------------------------------------------

PropsVoltages::PropsVoltages(const SettingsServices& services) : PropertyPage(services, 106, "Voltages", "Voltages") {
    setObjectName("PropsVoltages");
    auto* layout = new QVBoxLayout(this);
    source_ = AddRadioGroup(layout, "VDD Source", {{212, "Programmer"}, {213, "Target"}});
    lvp_ = AddRadioGroup(layout, "LVP mode", {{214, "Normal"}, {215, "LVP"}});
    auto* form = new QFormLayout;
    // Each voltage combo marks the page modified on a user choice, the same way the radios do.
    auto combo = [this, form](const char* label, int id, int entries) {
        auto* c = Tag(new QComboBox, id);
        FillVoltages(c, entries);
        form->addRow(label, c);
        connect(c, &QComboBox::activated, this, [this] { SetModified(); });
        return c;
    };
    vddMin_ = combo("VddMin (V) :", 221, kVddEntries);
    vddMax_ = combo("VddMax (V) :", 206, kVddEntries);
    vpp_ = combo("Vpp (V) :", 207, kVppEntries);
    auto* delayRow = new QHBoxLayout;
    delay_ = Tag(new QLineEdit, 216);
    delayRow->addWidget(delay_);
    auto* spin = Tag(new QWidget, 218);
    auto* arrows = new QVBoxLayout(spin);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    auto* up = new QToolButton;
    up->setObjectName("spinUp");
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton;
    down->setObjectName("spinDown");
    down->setArrowType(Qt::DownArrow);
    arrows->addWidget(up);
    arrows->addWidget(down);
    delayRow->addWidget(spin);
    form->addRow("Vdd-to-Vpp (ms) :", delayRow);
    layout->addLayout(form);
    auto* defaults = Tag(new QPushButton("Defaults"), 219);
    layout->addWidget(defaults, 0, Qt::AlignLeft);
    layout->addStretch();
    // The up arrow passes -1 and the down arrow 1; SpinDelta treats -1 as the increase.
    connect(up, &QToolButton::clicked, this, [this] { SpinDelta(-1); });
    connect(down, &QToolButton::clicked, this, [this] { SpinDelta(1); });
    connect(delay_, &QLineEdit::textEdited, this, [this] { SetModified(); });
    connect(defaults, &QPushButton::clicked, this, [this] { Defaults(); });
}

void PropsVoltages::OnInitDialog() { Fill(0); }

void PropsVoltages::Defaults() {
    Fill(1);
    SetModified();
}

void PropsVoltages::Fill(int source) {
    KivVoltData data{};
    if (!Runs([&] { calls_.getVoltData(&data, source); })) return;
    vddMin_->setCurrentIndex(VoltageIndex(data.VddMin));
    vddMax_->setCurrentIndex(VoltageIndex(data.VddMax));
    vpp_->setCurrentIndex(VoltageIndex(data.Vpp));
    // VddToVpp is held in microseconds: 4100 shows as 4.1.
    ShowDelay(data.VddToVpp / 1000.0);
    SelectRadio(source_, data.VddSource <= 1 ? static_cast<int>(data.VddSource) : -1);
    SelectRadio(lvp_, data.Lvp <= 1 ? static_cast<int>(data.Lvp) : -1);
    // Enable[0], [2] and [3] gate the three combos; the delay has its own flag.
    vddMin_->setEnabled(data.Enable[0] != 0);
    vddMax_->setEnabled(data.Enable[2] != 0);
    vpp_->setEnabled(data.Enable[3] != 0);
    delay_->setEnabled(data.VddToVppEnable != 0);
}

// Six significant digits: 4.1 shows "4.1" and 100 shows "100".
void PropsVoltages::ShowDelay(double ms) { delay_->setText(QString::number(ms, 'g', 6)); }

bool PropsVoltages::ReadDelay(double* ms) {
    const std::string text = Trimmed(delay_->text().toStdString());
    // strtod follows the C locale here: no host sets LC_NUMERIC for us.
    char* end = nullptr;
    const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
    // The whole trimmed text must be consumed: "4.1ms" fails and " 4.1 " passes. inf and nan are
    // refused.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    *ms = value;
    return true;
}

void PropsVoltages::SpinDelta(int delta) {
    double ms = 0.0;
    if (!ReadDelay(&ms)) ms = 0.0;
    // An unreadable value, or one outside 0.1 to 100, becomes 1.0. Up adds 1 only from 1.0
    // upwards, so 0.5 stays 0.5. Down subtracts only above 1.0, so 1.5 becomes 0.5 and 1.0 stays.
    // Example: 99.5 up gives 100.5, and the next press gives 1.0.
    if (ms < 0.1 || ms >= 100.0) ms = 1.0;
    else if (delta == -1) {
        if (ms >= 1.0) ms += 1.0;
    } else if (ms > 1.0) {
        ms -= 1.0;
    }
    ShowDelay(ms);
    SetModified();
}

bool PropsVoltages::OnApply() {
    const struct {
        QComboBox* combo;
        const char* name;
    } combos[] = {{vddMin_, "VddMin"}, {vddMax_, "VddMax"}, {vpp_, "Vpp"}};
    // No entry chosen would send 1.9 V.
    for (const auto& c : combos)
        if (c.combo->currentIndex() < 0) {
            Box(std::string("Please select ") + c.name, Title(), BoxKind::Warning);
            c.combo->setFocus();
            return false;
        }
    double ms = 0.0;
    if (!ReadDelay(&ms)) {
        Box("Please enter a number for Vdd-to-Vpp (ms): \"" + delay_->text().toStdString() + "\"", Title(),
            BoxKind::Warning);
        delay_->setFocus();
        return false;
    }
    KivVoltData data{};
    // Reread, so fields this page does not edit go back unchanged.
    if (!Runs([&] { calls_.getVoltData(&data, 0); })) return false;
    // The list position back to millivolts: 13 gives 3300.
    data.VddMin = static_cast<uint32_t>(vddMin_->currentIndex()) * 100 + 2000;
    data.VddMax = static_cast<uint32_t>(vddMax_->currentIndex()) * 100 + 2000;
    data.Vpp = static_cast<uint32_t>(vpp_->currentIndex()) * 100 + 2000;
    // To the nearest microsecond (cutting would make 4.1 ms 4099), held
    // within the field so that the library's range check sees it.
    const double us = std::floor(ms * 1000.0 + 0.5);
    // Zero or negative gives 0, and anything at or past the field's maximum is clamped to it.
    // Example: 4.1 ms gives 4100.
    data.VddToVpp = us <= 0 ? 0u
                    : us >= static_cast<double>(std::numeric_limits<uint32_t>::max())
                        ? std::numeric_limits<uint32_t>::max()
                        : static_cast<uint32_t>(us);
    if (source_->checkedId() >= 0) data.VddSource = static_cast<uint32_t>(source_->checkedId());
    if (lvp_->checkedId() >= 0) data.Lvp = static_cast<uint32_t>(lvp_->checkedId());
    return Succeeds([&] { return calls_.setVoltData(&data); });
}

// ---- Memory Ranges --------------------------------------------------------

namespace {

struct SpaceBox {
    int id;
    const char* caption;
    uint16_t bit;  // 0: never from or into the mask
};
// Calibration has bit 0, so its box is never checked from the mask and never adds to it.
constexpr SpaceBox kSpaces[] = {{227, "Program memory", 0x1},
                                {228, "ID", 0x2},
                                {229, "Data memory (EEPROM)", 0x4},
                                {230, "Calibration memory", 0},
                                {231, "Configuration bits", 0x10}};

}  // namespace

PropsMemoryRanges::PropsMemoryRanges(const SettingsServices& services)
    : PropertyPage(services, 204, "Memory Ranges", "MemoryRanges") {
    setObjectName("PropsMemoryRanges");
    auto* layout = new QVBoxLayout(this);
    auto* range = new QGroupBox("PM Range");
    auto* form = new QFormLayout(range);
    start_ = Tag(new QLineEdit, 222);
    end_ = Tag(new QLineEdit, 223);
    for (QLineEdit* e : {start_, end_}) {
        e->setMaxLength(10);
        connect(e, &QLineEdit::textEdited, this, [this] { SetModified(); });
    }
    form->addRow("Start (hex) :", start_);
    form->addRow("End (hex) :", end_);
    auto* full = Tag(new QPushButton("Full Range"), 224);
    form->addRow(full);
    layout->addWidget(range);
    auto* space = new QGroupBox("Memory Space");
    auto* checks = new QVBoxLayout(space);
    for (const SpaceBox& s : kSpaces) {
        auto* check = Tag(new QCheckBox(s.caption), s.id);
        checks->addWidget(check);
        connect(check, &QCheckBox::clicked, this, [this] { SetModified(); });
    }
    layout->addWidget(space);
    auto* preferences = new QGroupBox("Preferences");
    auto* prefs = new QVBoxLayout(preferences);
    auto* erase = Tag(new QCheckBox("Erase all before programming"), 232);
    prefs->addWidget(erase);
    connect(erase, &QCheckBox::clicked, this, [this] { SetModified(); });
    layout->addWidget(preferences);
    layout->addStretch();
    connect(full, &QPushButton::clicked, this, [this] { FullRange(); });
}

void PropsMemoryRanges::OnInitDialog() {
    uint32_t start = 0, end = 0;
    // A failed step returns early and leaves the later controls unfilled.
    if (!Succeeds([&] { return calls_.getPmAddr(&start, &end); })) return;
    start_->setText(Hex4(start));
    end_->setText(Hex4(end));
    uint16_t mask = 0;
    if (!Succeeds([&] { return calls_.getMemorySpace(&mask); })) return;
    for (const SpaceBox& s : kSpaces)
        static_cast<QCheckBox*>(Control(s.id))->setChecked(s.bit != 0 && (mask & s.bit) != 0);
    BufferInfo info{};
    if (!Runs([&] { calls_.getBuffers(&info); })) return;
    // Sizes follow kSpaces order; a memory of size 0 disables its box.
    const uint32_t sizes[] = {info.PmSize, info.IdSize, info.DmSize, info.Zero1, info.ConfigSize};
    for (size_t k = 0; k < 5; ++k) Control(kSpaces[k].id)->setEnabled(sizes[k] != 0);
    int erase = 0;
    if (!Runs([&] { erase = calls_.getChipEraseBeforeProg(); })) return;
    static_cast<QCheckBox*>(Control(232))->setChecked(erase != 0);
}

void PropsMemoryRanges::FullRange() {
    BufferInfo info{};
    BufferInfoEx geometry{};
    if (!Runs([&] {
            // getMainBuffers is optional; without it getBuffers gives the same structure.
            if (calls_.getMainBuffers != nullptr) calls_.getMainBuffers(&info);
            else calls_.getBuffers(&info);
        }))
        return;
    if (!Runs([&] { calls_.getBuffersEx(&geometry); })) return;
    // Example: PmSize 8192 with 2 bytes per word gives 4096 words, so the end is 4095 at an
    // address increment of 1, or 8190 at 2. A zero word size or size gives an end of 0.
    const uint32_t words = info.PmBytesPerWord != 0 ? info.PmSize / info.PmBytesPerWord : 0;
    start_->setText(Hex4(0));
    end_->setText(Hex4(words != 0 ? (words - 1) * geometry.PmAddressIncrement : 0));
    SetModified();
}

bool PropsMemoryRanges::OnApply() {
    uint32_t values[2] = {};
    const struct {
        QLineEdit* edit;
        const char* label;
    } fields[] = {{start_, "Start (hex)"}, {end_, "End (hex)"}};
    for (int k = 0; k < 2; ++k) {
        const std::string text = fields[k].edit->text().toStdString();
        // An empty result means the text did not parse as a 32-bit hex number.
        const std::optional<uint32_t> value = ParseHexNumber(text);
        if (!value) {
            Box(std::string(fields[k].label) + " \"" + text + "\" does not fit in 32 bits", "MemoryRanges",
                BoxKind::Warning);
            fields[k].edit->setFocus();
            return false;
        }
        values[k] = *value;
    }
    // The range goes first. A later failure stops the remaining steps but leaves the range already
    // set.
    if (!Succeeds([&] { return calls_.setPmAddr(values[0], values[1]); })) return false;
    uint16_t mask = 0;
    for (const SpaceBox& s : kSpaces)
        if (s.bit != 0 && static_cast<QCheckBox*>(Control(s.id))->isChecked()) mask |= s.bit;
    if (!Runs([&] { calls_.setMemorySpace(mask); })) return false;
    const bool erase = static_cast<QCheckBox*>(Control(232))->isChecked();
    return Runs([&] { calls_.setChipEraseBeforeProg(erase ? 1 : 0); });
}

// ---- GANG Configuration ---------------------------------------------------

PropsGangConfig::PropsGangConfig(const SettingsServices& services)
    : PropertyPage(services, 202, "GANG Configuration", "GANG Configuration") {
    setObjectName("PropsGangConfig");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Number of boxes :"));
    boxes_ = Tag(new QComboBox, 205);
    // Entry index is the box count minus one.
    for (int n = 1; n <= 16; ++n) boxes_->addItem(QString::number(n));
    row->addWidget(boxes_);
    row->addStretch();
    layout->addLayout(row);
    auto* grid = new QGridLayout;
    for (int box = 0; box < 16; ++box) {
        auto* group = new QGroupBox(QString("Box %1").arg(box + 1));
        auto* channels = new QVBoxLayout(group);
        for (int k = 0; k < 4; ++k) {
            const int channel = 4 * box + k;
            // Channel k of box b is 4b+k, with control id 223 plus the channel: box 2's first
            // channel is 4, id 227.
            auto* check = Tag(new QCheckBox(QString("Channel %1").arg(channel + 1)), 223 + channel);
            channels->addWidget(check);
            connect(check, &QCheckBox::clicked, this, [this] { SetModified(); });
        }
        grid->addWidget(group, box / 4, box % 4);
    }
    layout->addLayout(grid);
    connect(boxes_, &QComboBox::activated, this, [this] {
        EnableChannels();
        SetModified();
    });
}

void PropsGangConfig::EnableChannels() {
    // Index 0 enables 4 channels and index 15 all 64.
    const int enabled = 4 * (boxes_->currentIndex() + 1);
    for (int channel = 0; channel < 64; ++channel) Control(223 + channel)->setEnabled(channel < enabled);
}

void PropsGangConfig::OnInitDialog() {
    uint32_t boxes = 0;
    uint8_t present[64] = {};
    if (!Runs([&] { calls_.gangConfigurationGet(&boxes, present); })) return;
    // More than 16 boxes is shown as 16. With 0, no entry is selected and every channel is
    // disabled.
    const int count = static_cast<int>(std::min<uint32_t>(boxes, 16));
    boxes_->setCurrentIndex(count - 1);
    for (int channel = 0; channel < 64; ++channel) {
        auto* check = static_cast<QCheckBox*>(Control(223 + channel));
        const bool used = channel < 4 * count;
        check->setEnabled(used);
        // Unused channels show as checked, and that state is what OnApply sends for them.
        check->setChecked(used ? present[channel] != 0 : true);
    }
}

bool PropsGangConfig::OnApply() {
    uint8_t flags[64] = {};
    for (int channel = 0; channel < 64; ++channel)
        flags[channel] = static_cast<QCheckBox*>(Control(223 + channel))->isChecked() ? 1 : 0;
    const int boxes = boxes_->currentIndex() + 1;
    return Succeeds([&] { return calls_.gangConfigurationSet(boxes, flags); });
}

// ---- GANG Address ---------------------------------------------------------

PropsGangAddress::PropsGangAddress(const SettingsServices& services)
    : PropertyPage(services, 207, "GANG Address", "Assign GANG address") {
    setObjectName("PropsGangAddress");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Use buttons below to assign corresponding address :"));
    auto* grid = new QGridLayout;
    for (uint32_t b = 0; b < 16; ++b) {
        // The caption of the fourteenth is the product's own, space and all.
        const QString caption = b == 13 ? QString("Box Address =14") : QString("Box Address = %1").arg(b + 1);
        // Ids run from 249 to 264, one per box address.
        auto* button = Tag(new QPushButton(caption), 249 + static_cast<int>(b));
        grid->addWidget(button, static_cast<int>(b / 4), static_cast<int>(b % 4));
        // b is captured by value, so each button assigns its own box.
        connect(button, &QPushButton::clicked, this, [this, b] { Assign(b); });
    }
    layout->addLayout(grid);
    layout->addStretch();
}

void PropsGangAddress::Assign(uint32_t box) {
    if (!Runs([&] { calls_.setProgressBarView(0); })) return;
    if (!Succeeds([&] { return calls_.gangAssignBoxAddress(box); })) return;
    char text[160];
    // The library's box number is zero-based; the user sees it one-based.
    std::snprintf(text, sizeof text,
                  "Box address %u was assigned. Place label \"Box No. %u\" on the front panel of the connected "
                  "programmer",
                  box + 1, box + 1);
    Box(text, kPluginCaption, BoxKind::Information);
}

// ---- the sheet ------------------------------------------------------------

SettingsSheet::SettingsSheet(bool gang, const SettingsServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
    setWindowTitle(gang ? "KIV2 GANG Settings" : "KIV2 Settings");
    tabs_ = new QTabWidget;
    tabs_->setUsesScrollButtons(false);  // every page's tab in view
    std::vector<PropertyPage*> pages;
    // On the GANG sheet, GANG Configuration is the first tab and GANG Address the last, so page
    // indexes differ between the two sheets.
    if (gang) pages.push_back(new PropsGangConfig(services_));
    pages.push_back(new PropsCommunication(services_));
    pages.push_back(new PropsVoltages(services_));
    pages.push_back(new PropsMemoryRanges(services_));
    pages.push_back(new PropsClock(services_));
    if (gang) pages.push_back(new PropsGangAddress(services_));
    for (PropertyPage* page : pages) {
        // apply_ is created further down, but this runs only on later user edits, once it exists.
        page->onModified = [this] { apply_->setEnabled(true); };
        tabs_->addTab(page, page->Title());
    }
    auto* ok = new QPushButton("OK");
    ok->setObjectName("ok");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("cancel");
    apply_ = new QPushButton("Apply");
    apply_->setObjectName("apply");
    apply_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(apply_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    // A page is filled when it is first shown.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Index -1 (no tab) gives null from Page.
        if (PropertyPage* page = Page(index)) page->Initialize();
    });
    // The first tab is already current when the connection is made, so no signal fills it; it is
    // filled here.
    Page(0)->Initialize();
}

int SettingsSheet::PageCount() const { return tabs_->count(); }

PropertyPage* SettingsSheet::Page(int index) const { return static_cast<PropertyPage*>(tabs_->widget(index)); }

void SettingsSheet::ShowPage(int index) { tabs_->setCurrentIndex(index); }

bool SettingsSheet::Apply() {
    for (int k = 0; k < PageCount(); ++k) {
        PropertyPage* page = Page(k);
        // Pages never shown are skipped: they hold nothing read from the library, and applying
        // them would send empty controls.
        if (page->Initialized() && !page->OnApply()) {
            ShowPage(k);
            return false;
        }
    }
    // Modified marks are cleared only after every page applied.
    for (int k = 0; k < PageCount(); ++k) Page(k)->SetModified(false);
    apply_->setEnabled(false);
    return true;
}

void SettingsSheet::accept() {
    // OK applies first; a failing page keeps the dialog open on that page.
    if (Apply()) QDialog::accept();
}

void SettingsSheet::reject() {
    for (int k = 0; k < PageCount(); ++k)
        if (Page(k)->Initialized()) Page(k)->OnCancel();
    QDialog::reject();
}

}  // namespace kivplugin
