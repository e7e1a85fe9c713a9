// The settings sheet of the "Settings..." command and its pages: each page
// fills its controls from the library when it is first shown, marks the
// sheet modified when a control changes, and hands its values to the
// library on Apply or OK.
#pragma once
#include <QDialog>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kiv_api.h"
#include "plugin_texts.h"
#include "port_list.h"

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace kivplugin {

// The library calls the pages make (the plug-in passes its binding table's).
struct SettingsCalls {
    void (*getAdvancedData)(KivAdvancedData*, int) = nullptr;
    int (*setAdvancedData)(const KivAdvancedData*) = nullptr;
    void (*getVoltData)(KivVoltData*, int) = nullptr;
    int (*setVoltData)(const KivVoltData*) = nullptr;
    int (*getCommParm)(uint32_t*, uint32_t*) = nullptr;
    int (*setCommParm)(uint32_t, uint32_t) = nullptr;
    int (*releaseCom)() = nullptr;
    int (*initCom)(int, int, int) = nullptr;
    int (*connect)(uint32_t) = nullptr;
    void (*setProgressBarView)(int) = nullptr;
    int (*getPmAddr)(uint32_t*, uint32_t*) = nullptr;
    int (*setPmAddr)(uint32_t, uint32_t) = nullptr;
    int (*getMemorySpace)(uint16_t*) = nullptr;
    void (*setMemorySpace)(uint16_t) = nullptr;
    uint32_t (*getBuffers)(BufferInfo*) = nullptr;
    // The buffers with the boot or auxiliary flash left out of the program
    // memory; optional (the full range then takes the whole buffer).
    void (*getMainBuffers)(BufferInfo*) = nullptr;
    void (*getBuffersEx)(BufferInfoEx*) = nullptr;
    int (*getChipEraseBeforeProg)() = nullptr;
    void (*setChipEraseBeforeProg)(uint32_t) = nullptr;
    void (*gangConfigurationGet)(uint32_t*, uint8_t*) = nullptr;
    int (*gangConfigurationSet)(int, const uint8_t*) = nullptr;
    int (*gangAssignBoxAddress)(uint32_t) = nullptr;
    const char* (*lastMessage)() = nullptr;
};

enum class BoxKind { Error, Warning, Information };

// The message boxes of the pages, apart so that tests read them.
class PagePrompts {
public:
    virtual ~PagePrompts() = default;
    virtual void Message(QWidget* parent, const std::string& text, const std::string& caption, BoxKind kind) = 0;
};
PagePrompts& QtPagePrompts();

// What the pages are given.
struct SettingsServices {
    SettingsCalls calls;
    PagePrompts* prompts = nullptr;
    // The serial ports present (the Communication page's "Available ports").
    std::function<std::vector<PortEntry>()> ports;
    // The About dialog, told whether the connection succeeded.
    std::function<void(QWidget* parent, bool connected)> showAbout;
};

// One page of the sheet. Controls carry their dialog id in the "controlId"
// property, the page its template id in "templateId".
class PropertyPage : public QWidget {
public:
    PropertyPage(const SettingsServices& services, int templateId, const char* title, const char* errorCaption);

    const char* Title() const { return title_; }
    // Fills the controls from the library; the sheet calls it once, when
    // the page is first shown.
    void Initialize();
    bool Initialized() const { return initialized_; }
    // Hands the values to the library; false keeps the sheet open.
    virtual bool OnApply() { return true; }
    // The sheet is cancelled: what the page gave the library before it was
    // applied is taken back.
    virtual void OnCancel() {}

    void SetModified(bool modified = true);
    bool IsModified() const { return modified_; }
    std::function<void()> onModified;  // set by the sheet

    // The control with a dialog id, or null.
    QWidget* Control(int id) const;

protected:
    virtual void OnInitDialog() = 0;

    // A library call in a guard: a fault shows "Exception calling KIV DLL"
    // with the page's caption. True when it returned 0; any other result
    // shows the library's last message.
    template <typename Call>
    bool Succeeds(Call&& call);
    template <typename Call>
    bool Runs(Call&& call);  // a call without a result: only a fault fails
    void Box(const std::string& text, const std::string& caption, BoxKind kind = BoxKind::Error);
    void LibraryMessage();
    // A titled group of radios (dialog id, caption), numbered from 0 in the
    // group; a click marks the sheet modified.
    QButtonGroup* AddRadioGroup(QBoxLayout* layout, const char* title,
                                std::initializer_list<std::pair<int, const char*>> radios);

    template <typename W>
    W* Tag(W* widget, int id);

    const SettingsServices& services_;
    const SettingsCalls& calls_;

private:
    const char* title_;
    const char* errorCaption_;
    bool initialized_ = false;
    bool modified_ = false;
};

// "Clock/Data/MCLR".
class PropsClock : public PropertyPage {
public:
    explicit PropsClock(const SettingsServices& services);
    bool OnApply() override;
    void Defaults();

    // The clock-speed code of each of the four clock radios ("As KIV-01",
    // "500 KHz", "1.25 MHz", "2.5 MHz"): the codes whose rates they name.
    static constexpr uint32_t kClockCodes[4] = {0, 1, 6, 8};

protected:
    void OnInitDialog() override;

private:
    void Fill(int source);
    QButtonGroup* mclr_;
    QButtonGroup* clockData_;
    QButtonGroup* clock_;
};

// "Communication".
class PropsCommunication : public PropertyPage {
public:
    explicit PropsCommunication(const SettingsServices& services);
    bool OnApply() override;
    void OnCancel() override;
    void TestConnection();
    bool Tested() const { return tested_; }

protected:
    void OnInitDialog() override;

private:
    void FillAllPorts();
    void FillAvailablePorts();
    void ShowAll();
    void ShowAvailable();
    // The library's port index of the selected item; false with a warning
    // when none is selected.
    bool SelectedPort(uint32_t* port);
    // The selected port set in the library and opened; false after saying why.
    bool OpenSelectedPort();

    QComboBox* combo_;
    QButtonGroup* show_;
    bool tested_ = false;
    // The library's port and speed when the page opened or last applied, and
    // whether the page has set another since.
    uint32_t keptPort_ = 0, keptSpeed_ = 0;
    bool kept_ = false, portSet_ = false;
};

// "Voltages".
class PropsVoltages : public PropertyPage {
public:
    explicit PropsVoltages(const SettingsServices& services);
    bool OnApply() override;
    void Defaults();
    // The spin control's delta notification (-1 for the upper arrow).
    void SpinDelta(int delta);

    static constexpr int kVddEntries = 36;   // 2.0 .. 5.5 V
    static constexpr int kVppEntries = 116;  // 2.0 .. 13.5 V

protected:
    void OnInitDialog() override;

private:
    void Fill(int source);
    bool ReadDelay(double* ms);
    void ShowDelay(double ms);

    QButtonGroup* source_;
    QButtonGroup* lvp_;
    QComboBox* vddMin_;
    QComboBox* vddMax_;
    QComboBox* vpp_;
    QLineEdit* delay_;
};

// "Memory Ranges".
class PropsMemoryRanges : public PropertyPage {
public:
    explicit PropsMemoryRanges(const SettingsServices& services);
    bool OnApply() override;
    void FullRange();

protected:
    void OnInitDialog() override;

private:
    QLineEdit* start_;
    QLineEdit* end_;
};

// "GANG Configuration".
class PropsGangConfig : public PropertyPage {
public:
    explicit PropsGangConfig(const SettingsServices& services);
    bool OnApply() override;

protected:
    void OnInitDialog() override;

private:
    void EnableChannels();
    QComboBox* boxes_;
};

// "GANG Address".
class PropsGangAddress : public PropertyPage {
public:
    explicit PropsGangAddress(const SettingsServices& services);
    void Assign(uint32_t box);

protected:
    void OnInitDialog() override {}
};

// The sheet: "KIV2 Settings" or, for the gang programmer, "KIV2 GANG
// Settings", with OK, Cancel and Apply.
class SettingsSheet : public QDialog {
public:
    SettingsSheet(bool gang, const SettingsServices& services, QWidget* parent = nullptr);

    int PageCount() const;
    PropertyPage* Page(int index) const;
    void ShowPage(int index);
    // Every page shown so far hands its values over, in order; the first
    // that refuses is shown and stops the rest.
    bool Apply();
    void accept() override;
    void reject() override;
    QPushButton* ApplyButton() const { return apply_; }

private:
    SettingsServices services_;
    QTabWidget* tabs_;
    QPushButton* apply_;
};

template <typename Call>
bool PropertyPage::Succeeds(Call&& call) {
    int rc = 0;
    try {
        rc = call();
    } catch (...) {
        Box(kLibraryFaultText, errorCaption_);
        return false;
    }
    if (rc != 0) LibraryMessage();
    return rc == 0;
}

template <typename Call>
bool PropertyPage::Runs(Call&& call) {
    return Succeeds([&] { return call(), 0; });
}

template <typename W>
W* PropertyPage::Tag(W* widget, int id) {
    widget->setProperty("controlId", id);
    return widget;
}

}  // namespace kivplugin
