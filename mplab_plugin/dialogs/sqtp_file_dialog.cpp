/*
 * Runs the Create SQTP File dialog. The constructor builds four scheme radio buttons and five text
 * fields and fills them from the record the library's getDialog call returns. accept() turns the
 * fields back into a record, has the library validate it, asks for a path through the prompts
 * object, and has the library write the file. The prompts sit behind an interface, so the file
 * chooser, the overwrite question and the error box can be answered without Qt dialogs;
 * QtSqtpPrompts returns one shared Qt-backed instance. Every failure goes through Fail, which
 * shows the text and leaves the dialog open.
 */
#include "dialogs/sqtp_file_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "port_list.h"

namespace kivplugin {
namespace {

constexpr size_t kTextField = sizeof(SqtpDialog::FirstSerial);  // 20, the last for the end mark

class QtPrompts : public SqtpPrompts {
public:
    // Returns false on cancel or when nothing is selected. The path is the dialog's as chosen;
    // SqtpFilePath adds the suffix later.
    bool ChooseFile(QWidget* parent, std::string* path) override {
        QFileDialog dialog(parent, "Save As", {}, "Serialization Files (*.ser);;All Files (*.*)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);  // the dialog asks itself, after the suffix
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        *path = dialog.selectedFiles().front().toStdString();
        return true;
    }
    // No is the default button, so dismissing the box keeps the existing file.
    bool ConfirmOverwrite(QWidget* parent, const std::string&) override {
        return QMessageBox::warning(parent, kPluginCaption, kSqtpOverwrite, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    }
    void ShowError(QWidget* parent, const std::string& text) override {
        QMessageBox::critical(parent, kSqtpCaption, QString::fromStdString(text));
    }
};

// Renders a number with FormatHex4 for the address, count and increment fields.
QString Hex4(uint32_t value) { return QString::fromStdString(FormatHex4(value)); }

// Reads at most kTextField bytes, so a field that fills its array without a terminator still gives
// a bounded string.
std::string FieldText(const char (&field)[kTextField]) { return std::string(field, strnlen(field, kTextField)); }

}  // namespace

SqtpPrompts& QtSqtpPrompts() {
    static QtPrompts prompts;
    return prompts;
}

// The test looks for ".ser" anywhere, not only at the end: "lot7" becomes "lot7.ser", while
// "a.ser.bak" stays as it is.
std::string SqtpFilePath(const std::string& chosen) {
    return chosen.find(".ser") == std::string::npos ? chosen + ".ser" : chosen;
}

SqtpFileDialog::SqtpFileDialog(const SqtpCalls& calls, SqtpPrompts& prompts, QWidget* parent)
    : QDialog(parent), calls_(calls), prompts_(prompts) {
    setWindowTitle("Create SQTP File");
    auto* group = new QGroupBox("Serial number");
    auto* radios = new QHBoxLayout(group);
    // Button ids 0 to 3 are the record's Scheme values, so checkedId converts straight to Scheme
    // and back.
    scheme_ = new QButtonGroup(this);
    const char* names[] = {"Random", "Pseudo-random", "Sequential", "User file"};
    const char* ids[] = {"random", "pseudoRandom", "sequential", "userFile"};
    for (int k = 0; k < 4; ++k) {
        auto* radio = new QRadioButton(names[k]);
        radio->setObjectName(ids[k]);
        scheme_->addButton(radio, k);
        radios->addWidget(radio);
    }
    // Each field gets an object name so it can be found by name.
    auto field = [this](const char* id) {
        auto* edit = new QLineEdit;
        edit->setObjectName(id);
        return edit;
    };
    startAddress_ = field("startAddress");
    wordCount_ = field("wordCount");
    startValue_ = field("startValue");
    increment_ = field("increment");
    userFile_ = field("userFileName");
    auto* form = new QFormLayout;
    form->addRow("Start address (hex) :", startAddress_);
    form->addRow("Number of words (hex) :", wordCount_);
    form->addRow("Start value (hex) :", startValue_);
    form->addRow("Increment value (hex) :", increment_);
    form->addRow("User file name :", userFile_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Value-initialized, so with no getDialog call bound every field shows zero or empty.
    SqtpDialog record{};
    if (calls_.getDialog != nullptr) calls_.getDialog(&record);
    // A Scheme of 4 or more leaves no radio checked, and ReadControls then refuses the form.
    if (record.Scheme < 4) scheme_->button(static_cast<int>(record.Scheme))->setChecked(true);
    startAddress_->setText(Hex4(record.StartAddress));
    wordCount_->setText(Hex4(record.ByteCount));
    increment_->setText(Hex4(record.Increment));
    startValue_->setText(QString::fromStdString(FieldText(record.FirstSerial)));
    userFile_->setText(QString::fromStdString(FieldText(record.UserFile)));
}

bool SqtpFileDialog::ReadControls(SqtpDialog* record, std::string* problem) const {
    *record = SqtpDialog{};
    if (calls_.getDialog != nullptr) calls_.getDialog(record);
    // The library takes any scheme number and writes it into a file it
    // would not load back, so none checked is refused here.
    if (scheme_->checkedId() < 0) {
        *problem = "Choose a serial number scheme: Random, Pseudo-random, Sequential or User file";
        return false;
    }
    // checkedId is 0 to 3 here, the ids given to the buttons in the constructor.
    record->Scheme = static_cast<uint32_t>(scheme_->checkedId());
    const struct {
        QLineEdit* edit;
        const char* label;
        uint32_t* into;
    } numbers[] = {{startAddress_, "Start address", &record->StartAddress},
                   {wordCount_, "Number of words", &record->ByteCount},
                   {increment_, "Increment value", &record->Increment}};
    for (const auto& n : numbers) {
        const std::string text = n.edit->text().toStdString();
        // The first field ParseHexNumber rejects stops the read. Fields before it are already
        // stored, but the caller drops the record on false.
        const std::optional<uint32_t> value = ParseHexNumber(text);
        if (!value) {
            *problem = std::string(n.label) + " \"" + text + "\" does not fit in 32 bits";
            return false;
        }
        *n.into = *value;
    }
    const struct {
        QLineEdit* edit;
        const char* label;
        char* into;
    } texts[] = {{startValue_, "Start value", record->FirstSerial}, {userFile_, "User file name", record->UserFile}};
    for (const auto& t : texts) {
        // Length is counted in local 8-bit bytes, the form copied into the record. A non-ASCII
        // character can therefore take more than one of the kTextField - 1 bytes allowed.
        const std::string text = t.edit->text().toLocal8Bit().toStdString();
        if (text.size() >= kTextField) {
            *problem = std::string(t.label) + " \"" + text + "\" is longer than " + std::to_string(kTextField - 1) +
                       " characters";
            return false;
        }
        // Zeroing first leaves the bytes after the text as terminators. Since size is at most
        // kTextField - 1, at least one remains.
        std::memset(t.into, 0, kTextField);
        std::memcpy(t.into, text.data(), text.size());
    }
    return true;
}

void SqtpFileDialog::Fail(const std::string& text) { prompts_.ShowError(this, text); }

// The steps run in a fixed order. The fields must parse and the library must validate before a
// path is asked for. The overwrite question comes after SqtpFilePath, so it is about the file that
// will really be written. Only a created file closes the dialog as accepted.
void SqtpFileDialog::accept() {
    SqtpDialog record{};
    std::string problem;
    if (!ReadControls(&record, &problem)) return Fail(problem);
    auto lastMessage = [this] {
        // Gives an empty text when no lastMessage call is bound or it returns null.
        const char* text = calls_.lastMessage != nullptr ? calls_.lastMessage() : nullptr;
        return std::string(text != nullptr ? text : "");
    };
    try {
        if (calls_.validate(&record) != 0) return Fail(lastMessage());
    } catch (...) {
        return Fail(kLibraryFaultText);
    }
    std::string chosen;
    // Cancelling the file chooser returns quietly and leaves the dialog open.
    if (!prompts_.ChooseFile(this, &chosen)) return;
    const std::string path = SqtpFilePath(chosen);
    std::error_code ec;
    // An error while checking for the file counts as no file, so no question is asked.
    if (std::filesystem::exists(path, ec) && !prompts_.ConfirmOverwrite(this, path)) return;
    try {
        if (calls_.createFile(&record, path.c_str()) != 0)
            return Fail(WithConsequence(LibraryText(lastMessage()), "No serialization file was created."));
    } catch (...) {
        return Fail(kLibraryFaultText);
    }
    QDialog::accept();
}

}  // namespace kivplugin
