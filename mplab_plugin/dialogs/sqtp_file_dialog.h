// The Create SQTP File dialog: the serialization settings of the library
// shown for editing, checked by the library, and written to a ".ser" file.
#pragma once
#include <QDialog>
#include <string>

#include "kiv_api.h"
#include "plugin_texts.h"

class QButtonGroup;
class QLineEdit;

namespace kivplugin {

// The library calls the dialog makes (the plug-in passes its binding table's).
struct SqtpCalls {
    void (*getDialog)(SqtpDialog*) = nullptr;
    int (*validate)(const SqtpDialog*) = nullptr;
    int (*createFile)(const SqtpDialog*, const char*) = nullptr;
    const char* (*lastMessage)() = nullptr;
};

// The questions the dialog asks the user, apart so that tests answer them.
class SqtpPrompts {
public:
    virtual ~SqtpPrompts() = default;
    // A ".ser" file to write; false when cancelled.
    virtual bool ChooseFile(QWidget* parent, std::string* path) = 0;
    virtual bool ConfirmOverwrite(QWidget* parent, const std::string& path) = 0;
    virtual void ShowError(QWidget* parent, const std::string& text) = 0;
};

// The prompts as real Qt dialogs.
SqtpPrompts& QtSqtpPrompts();

inline constexpr const char* kSqtpCaption = "Create SQTP Dialog";
inline constexpr const char* kSqtpOverwrite = "Overwrite existing file ?";

class SqtpFileDialog : public QDialog {
public:
    SqtpFileDialog(const SqtpCalls& calls, SqtpPrompts& prompts, QWidget* parent = nullptr);

    // The record the controls describe, after the library's defaults; false
    // with a message for a field that does not fit its place in the record.
    bool ReadControls(SqtpDialog* record, std::string* problem) const;

    void accept() override;

private:
    void Fail(const std::string& text);

    SqtpCalls calls_;
    SqtpPrompts& prompts_;
    QButtonGroup* scheme_ = nullptr;
    QLineEdit* startAddress_ = nullptr;
    QLineEdit* wordCount_ = nullptr;
    QLineEdit* startValue_ = nullptr;
    QLineEdit* increment_ = nullptr;
    QLineEdit* userFile_ = nullptr;
};

// The path as it is written: ".ser" appended when it has none anywhere.
std::string SqtpFilePath(const std::string& chosen);

}  // namespace kivplugin
