/*
 * Builds the About dialog from the library's about-info items and DLL version, and a Details
 * dialog from its internal strings. Every library call goes through an AboutCalls pointer, and a
 * null pointer leaves the text empty ("none" for the DLL version). Item 12 fills the bold title,
 * items 1 and 2 the subtitles, items 0, 3, 5 and 6 the programmer rows, and items 7 to 11 the
 * lines below. When the caller reports no connection, the programmer rows show the
 * check-connection text in red and Details is disabled. Details opens a modal DetailsDialog with
 * the same calls.
 */
#include "dialogs/about_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "dialogs/color_label.h"

namespace kivplugin {
namespace {

// Size of each about line's buffer; getAboutInfo is told this size through sizeof.
constexpr uint32_t kAboutLine = 128;

std::string AboutLine(const AboutCalls& calls, int item) {
    char text[kAboutLine] = {};
    if (calls.getAboutInfo != nullptr) calls.getAboutInfo(item, text, sizeof text);
    // strnlen stops at the buffer's end, so a line that fills all 128 bytes without a terminating
    // zero becomes a 128-character string, with no read past the array.
    std::string line(text, strnlen(text, sizeof text));
    // A leading '#' is the library's heading mark in its reports ("#Check
    // connection"), not part of the text.
    if (!line.empty() && line[0] == '#') line.erase(0, 1);
    return line;
}

template <typename Label>
Label* Named(const char* id, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new Label;
    label->setObjectName(id);
    label->setAlignment(align);
    return label;
}

}  // namespace

AboutDialog::AboutDialog(const AboutCalls& calls, bool connected, const std::string& pluginVersion, QWidget* parent)
    : QDialog(parent), calls_(calls) {
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    auto* title = Named<ColorLabel>("title", Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(title);
    // Subtitles are centred horizontally only; the title is also pinned to the top.
    QLabel* subtitles[2] = {Named<QLabel>("subtitle1", Qt::AlignHCenter), Named<QLabel>("subtitle2", Qt::AlignHCenter)};
    for (QLabel* s : subtitles) layout->addWidget(s);

    auto* programmer = Named<ColorLabel>("programmer");
    auto* plugin = Named<QLabel>("pluginVersion");
    auto* dll = Named<QLabel>("dllVersion");
    auto* firmware = Named<ColorLabel>("firmwareVersion");
    auto* firmwareId = Named<ColorLabel>("firmwareId");
    auto* bootloader = Named<ColorLabel>("bootloaderVersion");
    auto* form = new QFormLayout;
    form->addRow("Programmer", programmer);
    form->addRow("Plug-in version", plugin);
    form->addRow("DLL version", dll);
    form->addRow("Firmware version", firmware);
    form->addRow("Firmware ID", firmwareId);
    form->addRow("Bootloader version", bootloader);
    layout->addLayout(form);
    QLabel* lines[5];
    // Named line7 to line11 after the about items 7 to 11 they show.
    for (int k = 0; k < 5; ++k) {
        const std::string id = "line" + std::to_string(7 + k);
        lines[k] = Named<QLabel>(id.c_str(), Qt::AlignHCenter);
        layout->addWidget(lines[k]);
    }
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK");
    ok->setDefault(true);
    auto* details = new QPushButton("Details");
    details->setObjectName("details");
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(details);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The lambda captures `this`; Qt drops the connection when the dialog is destroyed.
    connect(details, &QPushButton::clicked, this, [this] { ShowDetails(); });

    std::string dllText = "none";
    char version[256] = {};
    if (calls_.readDllVersion != nullptr)
        dllText = calls_.readDllVersion(version) != 0 ? "failed reading"
                                                        : std::string(version, strnlen(version, sizeof version));
    // Capped at 128 characters; "none" and "failed reading" are well under that.
    dll->setText(QString::fromLocal8Bit(dllText.substr(0, 128)));
    plugin->setText(QString::fromStdString(pluginVersion));

    title->setText(QString::fromLocal8Bit(AboutLine(calls_, 12)));
    // Bold is applied without an immediate repaint, since the dialog is not shown yet.
    title->SetBold(true, false);
    subtitles[0]->setText(QString::fromLocal8Bit(AboutLine(calls_, 1)));
    subtitles[1]->setText(QString::fromLocal8Bit(AboutLine(calls_, 2)));

    const struct {
        ColorLabel* label;
        int item;
    } programmerLines[] = {{programmer, 0}, {firmware, 3}, {firmwareId, 5}, {bootloader, 6}};
    // All four items are fetched even when not connected, but their text is shown only when
    // connected.
    for (const auto& p : programmerLines) {
        const std::string text = AboutLine(calls_, p.item);
        if (connected) {
            p.label->setText(QString::fromLocal8Bit(text));
        } else {
            p.label->setText(kCheckConnection);
            p.label->SetTextColor(QColor(255, 0, 0), false);
        }
    }
    details->setEnabled(connected);
    for (int k = 0; k < 5; ++k) lines[k]->setText(QString::fromLocal8Bit(AboutLine(calls_, 7 + k)));
}

void AboutDialog::ShowDetails() {
    // exec runs a modal loop and returns when Details closes. The dialog lives on the stack with
    // this one as parent.
    DetailsDialog details(calls_, this);
    details.exec();
}

DetailsDialog::DetailsDialog(const AboutCalls& calls, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Details");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("KIV2 Settings");
    auto* form = new QFormLayout(group);
    const struct {
        const char* label;
        const char* id;
    } fields[] = {{"On Board Flash Memory", "onBoardFlash"}, {"Power", "power"},
                  {"Interface", "interface"},             {"Internal Mode", "internalMode"},
                  {"Internal Voltage", "internalVoltage"}, {"Internal Oscillator", "internalOscillator"}};
    QLabel* values[6];
    for (int k = 0; k < 6; ++k) {
        values[k] = Named<QLabel>(fields[k].id);
        form->addRow(fields[k].label, values[k]);
    }
    layout->addWidget(group);
    auto* ok = new QPushButton("OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);

    const char* texts[6] = {};
    uint32_t secondGeneration = 0;
    if (calls.getInternalStrings != nullptr) calls.getInternalStrings(texts, &secondGeneration);
    // The library's order: power, voltage, oscillator, mode, interface, flash.
    const int into[6] = {1, 4, 5, 3, 2, 0};
    // A null string, including every string when getInternalStrings is null, shows as empty.
    for (int k = 0; k < 6; ++k) values[into[k]]->setText(QString::fromLocal8Bit(texts[k] != nullptr ? texts[k] : ""));
}

}  // namespace kivplugin
