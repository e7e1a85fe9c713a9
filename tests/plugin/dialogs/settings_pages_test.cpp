// The settings sheet and its pages on the real library: what each page shows
// of the library's settings, what it hands back on Apply, what it refuses,
// and, for the ports and the gang boxes, the emulated programmer on a
// pseudo-terminal at the other end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "dialogs/settings_pages.h"
#include "emulator.h"
#include "kiv_api.h"
#include "test_folder.h"

namespace kivtest {
namespace {

using namespace kivplugin;

// One message box that a page asked for, kept so that tests can check it.
struct Box {
    std::string text, caption;
    BoxKind kind;
};

// Records each box instead of showing it, so tests run without a click and can compare its text,
// caption and kind.
struct FakePrompts : PagePrompts {
    std::vector<Box> boxes;
    void Message(QWidget*, const std::string& text, const std::string& caption, BoxKind kind) override {
        boxes.push_back({text, caption, kind});
    }
};

// The library's exports as the plug-in binds them; a counter on the port
// opening, so that a test sees whether Apply reopened the port.
int portOpenings = 0;

// Binds each call to the library's export. Only initCom is wrapped, so that portOpenings counts
// every port opening made through the pages.
SettingsCalls LibraryCalls() {
    SettingsCalls c;
    c.getAdvancedData = &KivGetAdvancedData;
    c.setAdvancedData = &KivSetAdvancedData;
    c.getVoltData = &KivGetVoltData;
    c.setVoltData = &KivSetVoltData;
    c.getCommParm = &KivGetCommParm;
    c.setCommParm = &KivSetCommParm;
    c.releaseCom = &KivReleaseCom;
    c.initCom = [](int useArgs, int port, int speed) {
        ++portOpenings;
        return KivInitCom(useArgs, port, speed);
    };
    c.connect = &KivConnect;
    c.setProgressBarView = &KivSetProgressBarView;
    c.getPmAddr = &KivGetPmAddr;
    c.setPmAddr = &KivSetPmAddr;
    c.getMemorySpace = &KivGetMemorySpace;
    c.setMemorySpace = &KivSetMemorySpace;
    c.getBuffers = &KivGetBuffers;
    c.getMainBuffers = &KivGetPatchPic32Buffers;
    c.getBuffersEx = &KivGetBuffersEx;
    c.getChipEraseBeforeProg = &KivGetChipEraseBeforeProg;
    c.setChipEraseBeforeProg = &KivSetChipEraseBeforeProg;
    c.gangConfigurationGet = &KivGangConfigurationGet;
    c.gangConfigurationSet = &KivGangConfigurationSet;
    c.gangAssignBoxAddress = &KivGangAssignBoxAddress;
    c.lastMessage = &KivGetLastMessage;
    return c;
}

// The widget is sized to its size hint first, so the picture shows the whole page.
void Shot(QWidget& widget, const std::string& name) {
    QDir().mkpath(KIV_SHOT_DIR);
    widget.resize(widget.sizeHint());
    widget.grab().save(QString(KIV_SHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

// Fetches a page control by its dialog id and casts it to the wanted widget type. A missing id or
// a wrong type throws, which gtest reports as a test failure naming the id instead of crashing on
// null.
template <typename W>
W* Ctl(PropertyPage& page, int id) {
    W* widget = qobject_cast<W*>(page.Control(id));
    if (widget == nullptr) throw std::runtime_error("no control " + std::to_string(id));
    return widget;
}

// A user's choice in a combo box.
void Choose(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

bool Checked(PropertyPage& page, int id) { return Ctl<QAbstractButton>(page, id)->isChecked(); }
bool Enabled(PropertyPage& page, int id) { return page.Control(id)->isEnabled(); }

class SettingsPagesTest : public FolderTest {
protected:
    // ports reads ports_ each time it is called, so a test may set ports_ after SetUp. showAbout
    // records only the connected flag, once for each time About would appear.
    void SetUp() override {
        FolderTest::SetUp();
        services_.calls = LibraryCalls();
        services_.prompts = &prompts_;
        services_.ports = [this] { return ports_; };
        services_.showAbout = [this](QWidget*, bool connected) { abouts_.push_back(connected); };
        portOpenings = 0;
    }
    // After each test the library's port is released, the library is ended and the emulator is
    // stopped. The port variables that tests set are removed, so no test sees another test's port.
    void TearDown() override {
        KivReleaseCom();
        KivEndApplication();
        if (emulator_) emulator_->Stop();
        for (const char* name : {"KIV_COM3", "KIV_COM8", "KIV_COM64"}) unsetenv(name);
        FolderTest::TearDown();
    }
    // Writes start.cfg relative to the current directory, device 392 first and the test's lines
    // after it, and starts the library from that file. A device name, when given, is then selected
    // by name.
    void Start(const std::string& config, const char* device = nullptr) {
        std::ofstream("start.cfg") << "Device = 392\n" << config;
        ASSERT_EQ(KivStartApplication("start.cfg"), 0) << KivGetLastMessage();
        // The library's own boxes would wait for a click under Qt.
        KivInstallCBMessageBox([](const char*, const char*, uint32_t style) -> int32_t {
            return (style & 0xF) == 4 ? 7 : 1;  // No to questions, OK otherwise
        });
        if (device != nullptr) {
            ASSERT_EQ(KivSelectDeviceByName(device, 0), 0) << KivGetLastMessage();
        }
        KivGetLastMessage();
    }
    // A presentChannels of 0 keeps the profile's own channel mask; any other value replaces it.
    void StartEmulator(kivemu::Profile profile, uint8_t presentChannels = 0) {
        kivemu::Options options = kivemu::Options::ForProfile(profile);
        if (presentChannels != 0) options.presentChannels = presentChannels;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    }
    std::string Messages() const {
        std::string all;
        for (const Box& b : prompts_.boxes) all += "[" + b.caption + "] " + b.text + "\n";
        return all;
    }

    SettingsServices services_;
    FakePrompts prompts_;
    std::vector<PortEntry> ports_;
    std::vector<bool> abouts_;
    std::unique_ptr<kivemu::Emulator> emulator_;
};

// ---- Clock/Data/MCLR ------------------------------------------------------

TEST_F(SettingsPagesTest, TheClockRadiosSetTheCodesOfTheRatesTheyNameAndShowThemAgain) {
    Start("ProgrammerType = 1\n", "PIC18F452");
    const struct {
        int radio;
        const char* rate;  // the library's name of the code sent
    } cases[] = {{244, "Software"}, {245, "500KHz"}, {246, "1.25MHz"}, {247, "2.5MHz"}};
    for (const auto& c : cases) {
        {
            PropsClock page(services_);
            page.Initialize();
            Ctl<QAbstractButton>(page, c.radio)->click();
            EXPECT_TRUE(page.IsModified());
            ASSERT_TRUE(page.OnApply()) << Messages();
        }
        KivAdvancedData data{};
        KivGetAdvancedData(&data, 0);
        const KivPageItem* speed = nullptr;
        // The library's item list ends at a null title. The "Clock Speed" item holds the names of
        // the clock codes, indexed by ClockCode.
        for (const KivPageItem* item = data.Items; item->Title != nullptr; ++item)
            if (std::strcmp(item->Title, "Clock Speed") == 0) speed = item;
        ASSERT_NE(speed, nullptr);
        EXPECT_STREQ(speed->Choices[data.ClockCode], c.rate) << c.radio;
        // A fresh page must check exactly the radio just applied and no other.
        PropsClock again(services_);
        again.Initialize();
        for (int id = 244; id <= 247; ++id) EXPECT_EQ(Checked(again, id), id == c.radio) << c.radio << " " << id;
    }
}

TEST_F(SettingsPagesTest, TheIdleStatesGoIntoTheLibraryAndAClockNoRadioNamesIsKept) {
    Start("ProgrammerType = 1\n", "PIC18F452");
    KivAdvancedData data{};
    KivGetAdvancedData(&data, 0);
    data.ClockCode = 7;  // 1.67 MHz: none of the four radios
    ASSERT_EQ(KivSetAdvancedData(&data), 0) << KivGetLastMessage();
    const struct {
        int mclr, clockData;
        uint32_t mclrIdle, clockDataIdle;
    } cases[] = {{241, 243, 1, 1}, {240, 242, 0, 0}, {241, 242, 1, 0}};
    for (const auto& c : cases) {
        PropsClock page(services_);
        page.Initialize();
        for (int id = 244; id <= 247; ++id) EXPECT_FALSE(Checked(page, id)) << id;
        Ctl<QAbstractButton>(page, c.mclr)->click();
        Ctl<QAbstractButton>(page, c.clockData)->click();
        ASSERT_TRUE(page.OnApply()) << Messages();
        KivGetAdvancedData(&data, 0);
        EXPECT_EQ(data.MclrIdle, c.mclrIdle);
        EXPECT_EQ(data.ClockDataIdle, c.clockDataIdle);
        EXPECT_EQ(data.ClockCode, 7u);
    }
}

TEST_F(SettingsPagesTest, ClockDefaultsAndTheLibrarysRefusal) {
    Start("ProgrammerType = 1\n", "PIC18F452");
    KivAdvancedData software{};
    KivGetAdvancedData(&software, 0);
    software.ClockCode = 0;
    ASSERT_EQ(KivSetAdvancedData(&software), 0) << KivGetLastMessage();
    PropsClock page(services_);
    page.Initialize();
    EXPECT_TRUE(Checked(page, 244));
    EXPECT_FALSE(page.IsModified());
    Ctl<QPushButton>(page, 249)->click();  // PIC18 on a KIV2: 2.5 MHz
    EXPECT_TRUE(Checked(page, 247));
    EXPECT_TRUE(page.IsModified());
    Shot(page, "settings_clock");

    // A KIV-01 clocks only in software: the library says so, and keeps its value.
    KivEndApplication();
    Start("ProgrammerType = 0\n", "PIC18F452");
    PropsClock kiv01(services_);
    kiv01.Initialize();
    Ctl<QAbstractButton>(kiv01, 245)->click();
    // With ProgrammerType 0 the library refuses any clock but software. OnApply fails, the
    // library's text is shown under the page caption, and the code stays 0.
    EXPECT_FALSE(kiv01.OnApply());
    ASSERT_EQ(prompts_.boxes.size(), 1u) << Messages();
    EXPECT_EQ(prompts_.boxes[0].text, "\"Clock Speed\" should be set to \"Software\" for KIV-01 programmer");
    EXPECT_EQ(prompts_.boxes[0].caption, "Clock data");
    KivAdvancedData data{};
    KivGetAdvancedData(&data, 0);
    EXPECT_EQ(data.ClockCode, 0u);
}

// ---- Voltages -------------------------------------------------------------

TEST_F(SettingsPagesTest, VoltagesAreShownAsEntriesFromTwoVoltsAndComeBackInMillivolts) {
    Start("ProgrammerType = 1\n");
    const struct {
        uint32_t vddMin, vddMax, vpp, delayUs;
        int minIndex, maxIndex, vppIndex;
        const char* delayText;
    } cases[] = {
        {3300, 5000, 13000, 4000, 13, 30, 110, "4"},
        {2000, 4800, 12000, 500, 0, 28, 100, "0.5"},
        {4500, 4500, 9000, 100, 25, 25, 70, "0.1"},
    };
    for (const auto& c : cases) {
        KivVoltData data{};
        KivGetVoltData(&data, 0);
        data.VddMin = c.vddMin;
        data.VddMax = c.vddMax;
        data.Vpp = c.vpp;
        data.VddToVpp = c.delayUs;
        ASSERT_EQ(KivSetVoltData(&data), 0) << KivGetLastMessage();
        PropsVoltages page(services_);
        page.Initialize();
        EXPECT_EQ(Ctl<QComboBox>(page, 221)->currentIndex(), c.minIndex);
        EXPECT_EQ(Ctl<QComboBox>(page, 206)->currentIndex(), c.maxIndex);
        EXPECT_EQ(Ctl<QComboBox>(page, 207)->currentIndex(), c.vppIndex);
        EXPECT_EQ(Ctl<QLineEdit>(page, 216)->text().toStdString(), c.delayText);
        // Unchanged, it hands back what it was given.
        ASSERT_TRUE(page.OnApply()) << Messages();
        KivVoltData back{};
        KivGetVoltData(&back, 0);
        EXPECT_EQ(back.VddMin, c.vddMin);
        EXPECT_EQ(back.VddMax, c.vddMax);
        EXPECT_EQ(back.Vpp, c.vpp);
        EXPECT_EQ(back.VddToVpp, c.delayUs);
    }

    PropsVoltages page(services_);
    page.Initialize();
    // Indices 10, 30 and 105 become 3000, 5000 and 12500 mV, and "0.37" ms becomes 370
    // microseconds.
    Choose(Ctl<QComboBox>(page, 221), 10);
    Choose(Ctl<QComboBox>(page, 206), 30);
    Choose(Ctl<QComboBox>(page, 207), 105);
    Ctl<QLineEdit>(page, 216)->setText("0.37");
    Ctl<QAbstractButton>(page, 213)->click();  // Vdd from the target
    EXPECT_EQ(Ctl<QComboBox>(page, 206)->currentText().toStdString(), "5.0");
    ASSERT_TRUE(page.OnApply()) << Messages();
    KivVoltData data{};
    KivGetVoltData(&data, 0);
    EXPECT_EQ(data.VddMin, 3000u);
    EXPECT_EQ(data.VddMax, 5000u);
    EXPECT_EQ(data.Vpp, 12500u);
    EXPECT_EQ(data.VddToVpp, 370u);
    // VddSource 1 records the Vdd-from-target radio.
    EXPECT_EQ(data.VddSource, 1u);
    Shot(page, "settings_voltages");
}

TEST_F(SettingsPagesTest, VoltagesApplyRefusesAnEmptyComboABadDelayAndWhatTheLibraryRefuses) {
    Start("ProgrammerType = 1\n");
    KivVoltData before{};
    KivGetVoltData(&before, 0);
    const struct {
        const char* name;
        void (*spoil)(PropertyPage&);
        const char* text;
        const char* caption;
    } cases[] = {
        {"no VddMin", [](PropertyPage& p) { Ctl<QComboBox>(p, 221)->setCurrentIndex(-1); }, "Please select VddMin",
         "Voltages"},
        {"no Vpp", [](PropertyPage& p) { Ctl<QComboBox>(p, 207)->setCurrentIndex(-1); }, "Please select Vpp",
         "Voltages"},
        {"delay text", [](PropertyPage& p) { Ctl<QLineEdit>(p, 216)->setText("4,1"); },
         "Please enter a number for Vdd-to-Vpp (ms): \"4,1\"", "Voltages"},
        {"VddMax below VddMin",
         [](PropertyPage& p) {
             // Index 20 is 4000 mV and index 10 is 3000 mV, so VddMax falls below VddMin.
             Choose(Ctl<QComboBox>(p, 221), 20);
             Choose(Ctl<QComboBox>(p, 206), 10);
         },
         "VddMax must be equal or greater than VddMin", "Voltages"},
        {"delay too long", [](PropertyPage& p) { Ctl<QLineEdit>(p, 216)->setText("300"); },
         "Delay between Vdd and Vpp (Vdd-to-Vpp) must be 0.1...250ms", "Voltages"},
        {"negative delay", [](PropertyPage& p) { Ctl<QLineEdit>(p, 216)->setText("-2"); },
         "Delay between Vdd and Vpp (Vdd-to-Vpp) must be 0.1...250ms", "Voltages"},
    };
    // Each case spoils one field on a fresh page. Apply must fail with exactly one box, and the
    // library's voltage settings must stay byte for byte as before. A comma is not read as a
    // decimal point.
    for (const auto& c : cases) {
        prompts_.boxes.clear();
        PropsVoltages page(services_);
        page.Initialize();
        c.spoil(page);
        EXPECT_FALSE(page.OnApply()) << c.name;
        ASSERT_EQ(prompts_.boxes.size(), 1u) << c.name << "\n" << Messages();
        EXPECT_EQ(prompts_.boxes[0].text, c.text) << c.name;
        EXPECT_EQ(prompts_.boxes[0].caption, c.caption) << c.name;
        KivVoltData after{};
        KivGetVoltData(&after, 0);
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << c.name << ": the settings changed";
    }
}

// The spin buttons step by 1 ms. 2.5 down gives 1.5 and 99.5 up gives 100.5. 100, 0.05 and an
// empty field count as out of range and become 1. 0.5 stays as it is either way, and 1 does not go
// lower.
TEST_F(SettingsPagesTest, TheDelaySpinStepsWholeMillisecondsAndResetsOutOfRangeValues) {
    Start("");
    const struct {
        const char* before;
        bool up;
        const char* after;
    } cases[] = {{"5", true, "6"},     {"5", false, "4"},     {"1", true, "2"},   {"1", false, "1"},
                 {"0.5", true, "0.5"}, {"0.5", false, "0.5"}, {"2.5", false, "1.5"}, {"99.5", true, "100.5"},
                 {"100", true, "1"},   {"0.05", false, "1"},  {"", true, "1"}};
    PropsVoltages page(services_);
    page.Initialize();
    for (const auto& c : cases) {
        Ctl<QLineEdit>(page, 216)->setText(c.before);
        page.findChild<QToolButton*>(c.up ? "spinUp" : "spinDown")->click();
        EXPECT_EQ(Ctl<QLineEdit>(page, 216)->text().toStdString(), c.after) << c.before << (c.up ? " up" : " down");
    }
    EXPECT_TRUE(page.IsModified());
}

TEST_F(SettingsPagesTest, VoltageDefaultsComeFromTheDevice) {
    Start("ProgrammerType = 1\n");
    KivVoltData defaults{};
    // KivGetVoltData with 1 reads the device's defaults. The stored 3000 mV shows as index 10
    // until Defaults (219) puts the default values' indices in.
    KivGetVoltData(&defaults, 1);
    KivVoltData data = defaults;
    data.VddMin = data.VddMax = 3000;
    ASSERT_EQ(KivSetVoltData(&data), 0) << KivGetLastMessage();
    PropsVoltages page(services_);
    page.Initialize();
    EXPECT_EQ(Ctl<QComboBox>(page, 221)->currentIndex(), 10);
    Ctl<QPushButton>(page, 219)->click();
    EXPECT_EQ(Ctl<QComboBox>(page, 221)->currentIndex(), static_cast<int>(defaults.VddMin - 2000) / 100);
    EXPECT_EQ(Ctl<QComboBox>(page, 206)->currentIndex(), static_cast<int>(defaults.VddMax - 2000) / 100);
    EXPECT_TRUE(page.IsModified());
}

// A device chosen anew: the page takes what the selection gave, with plain
// OK and with Defaults then OK.
TEST_F(SettingsPagesTest, VoltagesOfANewlySelectedLowVoltageDeviceAreTakenAsTheyCome) {
    // For PIC16F877A the LVP box (215) comes checked and VddMin equals VddMax. With or without
    // Defaults, OK passes with no box.
    Start("ProgrammerType = 1\n", "PIC16F877A");
    for (const bool defaults : {false, true}) {
        SCOPED_TRACE(defaults ? "Defaults, OK" : "OK");
        PropsVoltages page(services_);
        page.Initialize();
        if (defaults) Ctl<QPushButton>(page, 219)->click();
        EXPECT_TRUE(Ctl<QAbstractButton>(page, 215)->isChecked()) << "LVP";
        EXPECT_EQ(Ctl<QComboBox>(page, 221)->currentIndex(), Ctl<QComboBox>(page, 206)->currentIndex());
        EXPECT_TRUE(page.OnApply()) << Messages();
        EXPECT_TRUE(prompts_.boxes.empty()) << Messages();
    }
}

// ---- Memory Ranges --------------------------------------------------------

TEST_F(SettingsPagesTest, MemoryRangesShowTheRangeAndSpacesAndHandThemBack) {
    Start("");  // PIC16F877A: program memory, ID, EEPROM, configuration
    ASSERT_EQ(KivSetPmAddr(0, 0x7FF), 0) << KivGetLastMessage();
    KivSetMemorySpace(0x1 | 0x10);
    KivSetChipEraseBeforeProg(1);
    PropsMemoryRanges page(services_);
    page.Initialize();
    // Addresses show as at least four upper-case hex digits.
    EXPECT_EQ(Ctl<QLineEdit>(page, 222)->text().toStdString(), "0000");
    EXPECT_EQ(Ctl<QLineEdit>(page, 223)->text().toStdString(), "07FF");
    const struct {
        int id;
        bool checked, enabled;
    } shown[] = {{227, true, true}, {228, false, true}, {229, false, true}, {230, false, false}, {231, true, true},
                 {232, true, true}};
    for (const auto& s : shown) {
        EXPECT_EQ(Checked(page, s.id), s.checked) << s.id;
        EXPECT_EQ(Enabled(page, s.id), s.enabled) << s.id;
    }
    Shot(page, "settings_memory_ranges");

    // A "0x" prefix is accepted. Clicking 228 and 229 on and 231 and 232 off turns mask 0x11 into
    // 0x07 and clears chip erase.
    Ctl<QLineEdit>(page, 222)->setText("0x0");
    Ctl<QLineEdit>(page, 223)->setText("0x1F");
    Ctl<QAbstractButton>(page, 228)->click();
    Ctl<QAbstractButton>(page, 229)->click();
    Ctl<QAbstractButton>(page, 231)->click();
    Ctl<QAbstractButton>(page, 232)->click();
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(page.OnApply()) << Messages();
    uint32_t start = 9, end = 9;
    uint16_t mask = 0;
    KivGetPmAddr(&start, &end);
    KivGetMemorySpace(&mask);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 31u);
    EXPECT_EQ(mask, 0x1 | 0x2 | 0x4);
    EXPECT_EQ(KivGetChipEraseBeforeProg(), 0);
}

TEST_F(SettingsPagesTest, MemoryRangesRefuseANumberOver32BitsAndARangeTheLibraryRefuses) {
    Start("");
    const struct {
        const char* start;
        const char* end;
        const char* text;
        BoxKind kind;
    } cases[] = {{"0", "1FFFFFFFF", "End (hex) \"1FFFFFFFF\" does not fit in 32 bits", BoxKind::Warning},
                 {"100000000", "0", "Start (hex) \"100000000\" does not fit in 32 bits", BoxKind::Warning},
                 {"0", "2000", "Valid range is 000000 - 001FFF", BoxKind::Error},
                 {"20", "10", "Start Address is greater than End Address", BoxKind::Error}};
    for (const auto& c : cases) {
        prompts_.boxes.clear();
        PropsMemoryRanges page(services_);
        page.Initialize();
        Ctl<QLineEdit>(page, 222)->setText(c.start);
        Ctl<QLineEdit>(page, 223)->setText(c.end);
        EXPECT_FALSE(page.OnApply()) << c.text;
        ASSERT_EQ(prompts_.boxes.size(), 1u) << Messages();
        EXPECT_EQ(prompts_.boxes[0].text, c.text);
        EXPECT_EQ(prompts_.boxes[0].caption, "MemoryRanges");
        EXPECT_EQ(prompts_.boxes[0].kind, c.kind);
        uint32_t start = 9, end = 9;
        KivGetPmAddr(&start, &end);
        EXPECT_EQ(start, 0u) << c.text;
        EXPECT_EQ(end, 0x1FFFu) << c.text;
    }
}

TEST_F(SettingsPagesTest, FullRangeIsTheRangeTheLibraryTakesForEveryFamily) {
    // PIC32: the boot flash is not part of the program-memory range.
    for (const char* device : {"PIC16F877A", "PIC18F452", "dsPIC30F2010", "PIC24FJ64GA002", "PIC32MX250F128B"}) {
        Start("", device);
        PropsMemoryRanges page(services_);
        page.Initialize();
        Ctl<QLineEdit>(page, 222)->setText("5");
        Ctl<QLineEdit>(page, 223)->setText("7");
        Ctl<QPushButton>(page, 224)->click();
        EXPECT_TRUE(page.IsModified());
        uint32_t fullStart = 9, fullEnd = 9;
        ASSERT_EQ(KivCalcPmRange(&fullStart, &fullEnd, 0), 0);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%.4X", fullEnd);
        EXPECT_EQ(Ctl<QLineEdit>(page, 222)->text().toStdString(), "0000") << device;
        EXPECT_EQ(Ctl<QLineEdit>(page, 223)->text().toStdString(), expected) << device;
        EXPECT_TRUE(page.OnApply()) << device << "\n" << Messages();
        uint32_t start = 9, end = 9;
        KivGetPmAddr(&start, &end);
        EXPECT_EQ(end, fullEnd) << device;
        KivEndApplication();
    }
}

// ---- Communication --------------------------------------------------------

TEST_F(SettingsPagesTest, TheConfiguredPortIsShownAmongThePresentOnesElseAmongAllSixtyFour) {
    // Com holds a port index, COM com + 1. When that COM is among the present ports, "Available
    // ports" (210) is checked and lists only them. Otherwise "All ports" (209) lists COM1 to COM64
    // with it selected, even if another port is present.
    const struct {
        uint32_t com;  // port index: COM com + 1
        std::vector<PortEntry> present;
        int radio;
        std::string shown;
        int items;
    } cases[] = {
        {4, {{1, "ttyS0"}, {5, "FT232R USB UART"}}, 210, "FT232R USB UART (COM5)", 2},
        {4, {{1, "ttyS0"}, {3, "ttyUSB0"}}, 209, "COM5", 64},
        {0, {{1, "ttyS0"}, {3, "ttyUSB0"}}, 210, "ttyS0 (COM1)", 2},
        // COM1 when it is not present: not the first present port.
        {0, {{3, "ttyUSB0"}}, 209, "COM1", 64},
        {2, {}, 209, "COM3", 64},
    };
    for (const auto& c : cases) {
        Start("Com = " + std::to_string(c.com) + "\n");
        ports_ = c.present;
        PropsCommunication page(services_);
        page.Initialize();
        auto* combo = Ctl<QComboBox>(page, 211);
        EXPECT_EQ(combo->currentText().toStdString(), c.shown) << c.com;
        EXPECT_EQ(combo->count(), c.items) << c.com;
        EXPECT_TRUE(Checked(page, c.radio)) << c.com;
        EXPECT_FALSE(page.IsModified());
        // The library is ended each round so that the next Start reads its own Com line.
        KivEndApplication();
    }
}

TEST_F(SettingsPagesTest, APortNamedByItsVariableIsListedAsItsComNumberAndApplyOpensIt) {
    StartEmulator(kivemu::Profile::Kiv2);
    // The library reaches the emulator's pseudo-terminal as COM3 through this variable.
    setenv("KIV_COM3", emulator_->SlavePath().c_str(), 1);
    const std::filesystem::path noDevices = dir_ / "dev";
    std::filesystem::create_directories(noDevices);
    // The scan sees an empty dev folder and an environment holding only KIV_COM3, so the one port
    // found is the emulator, listed as COM3.
    services_.ports = [&] {
        PortScanRoots roots;
        roots.dev = noDevices.string();
        roots.sys = (dir_ / "sys").string();
        roots.environment = {{"KIV_COM3", emulator_->SlavePath()}, {"HOME", "/nowhere"}};
        std::vector<PortEntry> ports;
        EnumerateSerialPorts(roots, &ports);
        return ports;
    };
    Start("Com = 0\nBaudRate = 1\n");
    PropsCommunication page(services_);
    page.Initialize();
    auto* combo = Ctl<QComboBox>(page, 211);
    Ctl<QAbstractButton>(page, 210)->click();  // "Available ports"
    ASSERT_EQ(combo->count(), 1);
    EXPECT_NE(combo->itemText(0).toStdString().find("(COM3)"), std::string::npos) << combo->itemText(0).toStdString();
    EXPECT_TRUE(page.IsModified());
    Shot(page, "settings_communication");
    ASSERT_TRUE(page.OnApply()) << Messages();
    uint32_t port = 9, speed = 9;
    KivGetCommParm(&port, &speed);
    // Apply stores port index 2, which is COM3, keeps speed 1 and opens the port exactly once; a
    // connect then reaches the emulated programmer.
    EXPECT_EQ(port, 2u);
    EXPECT_EQ(speed, 1u);
    EXPECT_EQ(portOpenings, 1);
    EXPECT_EQ(KivConnect(0), 0) << KivGetLastMessage();  // the port is open on the programmer
}

// Test connection (260) opens the port and shows About as connected. Apply then keeps the tested
// port open, so the count stays at 1. A different choice clears the tested state, and the next
// Apply opens the port again.
TEST_F(SettingsPagesTest, ATestedConnectionShowsAboutAndIsNotReopenedByApply) {
    StartEmulator(kivemu::Profile::Kiv2);
    setenv("KIV_COM3", emulator_->SlavePath().c_str(), 1);
    Start("Com = 0\nBaudRate = 1\n");
    ports_ = {{3, "pseudo-terminal"}};
    PropsCommunication page(services_);
    page.Initialize();
    Ctl<QAbstractButton>(page, 210)->click();
    Ctl<QPushButton>(page, 260)->click();
    EXPECT_EQ(abouts_, std::vector<bool>{true}) << Messages();
    EXPECT_TRUE(page.Tested());
    EXPECT_EQ(portOpenings, 1);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(portOpenings, 1) << "Apply reopened a tested port";
    // Another choice is untested again.
    Choose(Ctl<QComboBox>(page, 211), 0);
    EXPECT_FALSE(page.Tested());
    ASSERT_TRUE(page.OnApply()) << Messages();
    EXPECT_EQ(portOpenings, 2);
}

TEST_F(SettingsPagesTest, CommunicationApplyWarnsWithNoPortAndReportsAPortThatDoesNotOpen) {
    Start("Com = 0\n");
    ports_ = {};
    PropsCommunication page(services_);
    page.Initialize();
    // With nothing present, no item is selected. Apply and Test connection each warn under the
    // plug-in caption, two boxes in all.
    Ctl<QAbstractButton>(page, 210)->click();  // nothing present: nothing selected
    EXPECT_FALSE(page.OnApply());
    Ctl<QPushButton>(page, 260)->click();
    ASSERT_EQ(prompts_.boxes.size(), 2u) << Messages();
    for (const Box& b : prompts_.boxes) {
        EXPECT_EQ(b.text, "Please select communication port");
        EXPECT_EQ(b.caption, kPluginCaption);
        EXPECT_EQ(b.kind, BoxKind::Warning);
    }
    prompts_.boxes.clear();
    // COM64 is pointed at a missing path, and item 63 of "All ports" is COM64.
    setenv("KIV_COM64", (dir_ / "no-such-port").c_str(), 1);
    Ctl<QAbstractButton>(page, 209)->click();
    Choose(Ctl<QComboBox>(page, 211), 63);
    EXPECT_FALSE(page.OnApply());
    ASSERT_EQ(prompts_.boxes.size(), 1u) << Messages();
    // The box names the device and the system's reason after its text.
    EXPECT_EQ(prompts_.boxes[0].text.rfind("Can't open port:\n", 0), 0u) << Messages();
    EXPECT_NE(prompts_.boxes[0].text.find((dir_ / "no-such-port").string() + " (COM64): No such file or directory"),
              std::string::npos)
        << Messages();
    EXPECT_EQ(prompts_.boxes[0].kind, BoxKind::Error);
}

TEST_F(SettingsPagesTest, CancelPutsBackThePortThePageTriedButDidNotApply) {
    StartEmulator(kivemu::Profile::Kiv2);
    setenv("KIV_COM3", emulator_->SlavePath().c_str(), 1);
    setenv("KIV_COM8", emulator_->SlavePath().c_str(), 1);
    setenv("KIV_COM64", (dir_ / "no-such-port").c_str(), 1);
    // The start file puts the programmer on index 2, COM3. COM3 and COM8 (index 7) reach the
    // emulator; COM64 does not. Only a port that opened and was applied survives Cancel.
    const struct {
        const char* what;
        int chosen;        // item of "All ports": COM chosen + 1
        bool test, apply;  // "Test connection", then the Apply button
        uint32_t after;    // the library's port after Cancel
    } cases[] = {
        {"a port that does not open, applied", 63, false, true, 2},
        {"a port that does not open, tested", 63, true, false, 2},
        {"a port that opens, tested", 7, true, false, 2},
        {"a port that opens, applied", 7, false, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start("Com = 2\nBaudRate = 1\n");
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();  // the programmer, enabled on COM3
        {
            SettingsSheet sheet(false, services_);
            Ctl<QAbstractButton>(*sheet.Page(0), 209)->click();
            Choose(Ctl<QComboBox>(*sheet.Page(0), 211), c.chosen);
            if (c.test) Ctl<QPushButton>(*sheet.Page(0), 260)->click();
            if (c.apply) sheet.Apply();
            // reject is Cancel. The sheet is destroyed at the end of the block, before the
            // library's port is read.
            sheet.reject();
        }
        uint32_t port = 9, speed = 9;
        KivGetCommParm(&port, &speed);
        EXPECT_EQ(port, c.after);
        EXPECT_EQ(speed, 1u);
        // Enabling the programmer again opens the port it is on.
        EXPECT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        EXPECT_EQ(KivConnect(0), 0) << KivGetLastMessage();
        KivReleaseCom();
        KivEndApplication();
    }
}

// ---- GANG Configuration and GANG Address ----------------------------------

TEST_F(SettingsPagesTest, GangConfigurationEnablesTheChannelsOfTheBoxesAndHandsBackAllSixtyFour) {
    // Each box has four channels, with control ids from 223. Box 1's map 15 sets all four and box
    // 2's map 3 only the first two, so channels 7 and 8 are unchecked. Channels past the boxes
    // show checked but disabled.
    Start("ProgrammerType = 2\nNumberOfGangBoxes = 2\nGangMapBox1 = 15\nGangMapBox2 = 3\n");
    PropsGangConfig page(services_);
    page.Initialize();
    EXPECT_EQ(Ctl<QComboBox>(page, 205)->currentText().toStdString(), "2");
    for (int channel = 0; channel < 64; ++channel) {
        const int id = 223 + channel;
        EXPECT_EQ(Enabled(page, id), channel < 8) << channel + 1;
        EXPECT_EQ(Checked(page, id), channel < 6 || channel >= 8) << channel + 1;
    }
    EXPECT_EQ(Ctl<QCheckBox>(page, 286)->text().toStdString(), "Channel 64");
    Shot(page, "settings_gang_configuration");

    // Three boxes enable twelve channels. 225 is channel 3 and 229 is channel 7, so afterwards
    // channels 3 and 8 are absent and the other ten of the twelve present.
    Choose(Ctl<QComboBox>(page, 205), 2);  // three boxes
    for (int channel = 0; channel < 64; ++channel) EXPECT_EQ(Enabled(page, 223 + channel), channel < 12);
    Ctl<QAbstractButton>(page, 225)->click();  // channel 3 off
    Ctl<QAbstractButton>(page, 229)->click();  // channel 7 on
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(page.OnApply()) << Messages();
    uint32_t boxes = 0;
    uint8_t present[64] = {};
    KivGangConfigurationGet(&boxes, present);
    EXPECT_EQ(boxes, 3u);
    for (int channel = 0; channel < 12; ++channel)
        EXPECT_EQ(present[channel] != 0, channel != 2 && channel != 7) << channel + 1;

    PropsGangConfig none(services_);
    none.Initialize();
    // Unchecking every enabled channel is refused with one box under the page's caption.
    for (int id = 223; id < 223 + 12; ++id)
        if (Checked(none, id)) Ctl<QAbstractButton>(none, id)->click();
    EXPECT_FALSE(none.OnApply());
    ASSERT_EQ(prompts_.boxes.size(), 1u) << Messages();
    EXPECT_EQ(prompts_.boxes[0].text, "At least 1 channel must be selected");
    EXPECT_EQ(prompts_.boxes[0].caption, "GANG Configuration");
}

TEST_F(SettingsPagesTest, GangAddressAssignsTheBoxOfTheButtonOnTheProgrammer) {
    // The emulated gang programmer has channel mask 0xF and is reached as COM8, which is index 7
    // in the start file.
    StartEmulator(kivemu::Profile::Kiv2Gang, 0xF);
    setenv("KIV_COM8", emulator_->SlavePath().c_str(), 1);
    Start("Com = 7\nBaudRate = 1\nProgrammerType = 2\nNumberOfGangBoxes = 1\nGangMapBox1 = 15\n");
    ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    // The page is used without Initialize: its sixteen address buttons, ids 249 to 264, exist from
    // construction.
    PropsGangAddress page(services_);
    EXPECT_EQ(Ctl<QPushButton>(page, 249)->text().toStdString(), "Box Address = 1");
    EXPECT_EQ(Ctl<QPushButton>(page, 262)->text().toStdString(), "Box Address =14");
    EXPECT_EQ(Ctl<QPushButton>(page, 264)->text().toStdString(), "Box Address = 16");
    Shot(page, "settings_gang_address");
    // 252 is the fourth button, so box address 4 is assigned and an information box says so.
    Ctl<QPushButton>(page, 252)->click();
    ASSERT_EQ(prompts_.boxes.size(), 1u) << Messages();
    EXPECT_EQ(prompts_.boxes[0].text,
              "Box address 4 was assigned. Place label \"Box No. 4\" on the front panel of the connected programmer");
    EXPECT_EQ(prompts_.boxes[0].caption, kPluginCaption);
    EXPECT_EQ(prompts_.boxes[0].kind, BoxKind::Information);

    // A single programmer has no box address.
    KivReleaseCom();
    KivEndApplication();
    prompts_.boxes.clear();
    Start("Com = 7\nProgrammerType = 1\n");
    Ctl<QPushButton>(page, 249)->click();
    ASSERT_EQ(prompts_.boxes.size(), 1u) << Messages();
    EXPECT_EQ(prompts_.boxes[0].caption, "Assign GANG address");
    EXPECT_EQ(prompts_.boxes[0].kind, BoxKind::Error);
    EXPECT_NE(prompts_.boxes[0].text.find("Operation is allowed for"), std::string::npos) << Messages();
}

// ---- the sheet ------------------------------------------------------------

TEST_F(SettingsPagesTest, TheSheetsHaveTheirPagesInOrderEachFilledWhenFirstShown) {
    Start("ProgrammerType = 2\nNumberOfGangBoxes = 1\nGangMapBox1 = 15\n");
    const struct {
        bool gang;
        const char* title;
        std::vector<std::pair<std::string, int>> pages;
    } sheets[] = {
        {false, "KIV2 Settings", {{"Communication", 203}, {"Voltages", 106}, {"Memory Ranges", 204},
                                  {"Clock/Data/MCLR", 206}}},
        {true, "KIV2 GANG Settings", {{"GANG Configuration", 202}, {"Communication", 203}, {"Voltages", 106},
                                      {"Memory Ranges", 204}, {"Clock/Data/MCLR", 206}, {"GANG Address", 207}}},
    };
    for (const auto& s : sheets) {
        // Only the first page is filled when the sheet is built, and ShowPage fills each other
        // page the first time it is shown. Tab titles and template ids must follow the listed
        // order.
        SettingsSheet sheet(s.gang, services_);
        EXPECT_EQ(sheet.windowTitle().toStdString(), s.title);
        ASSERT_EQ(sheet.PageCount(), static_cast<int>(s.pages.size()));
        auto* tabs = sheet.findChild<QTabWidget*>();
        for (int k = 0; k < sheet.PageCount(); ++k) {
            EXPECT_EQ(tabs->tabText(k).toStdString(), s.pages[k].first);
            EXPECT_EQ(sheet.Page(k)->property("templateId").toInt(), s.pages[k].second);
            EXPECT_EQ(sheet.Page(k)->Initialized(), k == 0) << s.pages[k].first;
        }
        for (int k = 0; k < sheet.PageCount(); ++k) {
            sheet.ShowPage(k);
            EXPECT_TRUE(sheet.Page(k)->Initialized());
            // The picture names replace spaces and slashes with underscores.
            std::string name = std::string(s.gang ? "sheet_gang_" : "sheet_") + s.pages[k].first;
            for (char& ch : name)
                if (ch == ' ' || ch == '/') ch = '_';
            Shot(sheet, name);
        }
    }
    EXPECT_TRUE(prompts_.boxes.empty()) << Messages();
}

TEST_F(SettingsPagesTest, OkAppliesThePagesShownAndStaysOnOneThatRefuses) {
    Start("ProgrammerType = 1\n");
    // The counter is static because the lambda captures nothing. It shows whether the Memory
    // Ranges page, never shown here, was applied.
    static int pmSets = 0;
    pmSets = 0;
    services_.calls.setPmAddr = [](uint32_t s, uint32_t e) {
        ++pmSets;
        return KivSetPmAddr(s, e);
    };
    ports_ = {};
    KivVoltData before{};
    KivGetVoltData(&before, 0);
    {
        // Cancel hands nothing over.
        SettingsSheet sheet(false, services_);
        // A VddMin change enables Apply, but Cancel hands nothing over.
        sheet.ShowPage(1);
        Choose(Ctl<QComboBox>(*sheet.Page(1), 221), 12);
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        sheet.reject();
        KivVoltData after{};
        KivGetVoltData(&after, 0);
        EXPECT_EQ(after.VddMin, before.VddMin);
    }
    SettingsSheet sheet(false, services_);
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    // Communication (shown first) on a port that opens: all ports, COM3.
    StartEmulator(kivemu::Profile::Kiv2);
    setenv("KIV_COM3", emulator_->SlavePath().c_str(), 1);
    // Item 2 of "All ports" is COM3, which reaches the emulator set up just above.
    Ctl<QAbstractButton>(*sheet.Page(0), 209)->click();
    Choose(Ctl<QComboBox>(*sheet.Page(0), 211), 2);
    sheet.ShowPage(1);
    Ctl<QLineEdit>(*sheet.Page(1), 216)->setText("x");
    sheet.ShowPage(0);
    // OK applies the pages shown. Voltages refuses "x", so the sheet stays open, switched to that
    // page, with the refusal as the last box.
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Rejected) << "closed although a page refused";
    EXPECT_EQ(sheet.findChild<QTabWidget*>()->currentIndex(), 1);
    ASSERT_FALSE(prompts_.boxes.empty());
    EXPECT_EQ(prompts_.boxes.back().text, "Please enter a number for Vdd-to-Vpp (ms): \"x\"") << Messages();

    Ctl<QLineEdit>(*sheet.Page(1), 216)->setText("2");
    Choose(Ctl<QComboBox>(*sheet.Page(1), 221), 12);
    Choose(Ctl<QComboBox>(*sheet.Page(1), 206), 30);
    prompts_.boxes.clear();
    // After the fix, 2 ms is 2000 microseconds, index 12 is 3200 mV and index 30 is 5000 mV. Apply
    // succeeds without a box and disables its button, and setPmAddr is never called because Memory
    // Ranges was never shown.
    sheet.findChild<QPushButton*>("apply")->click();
    EXPECT_TRUE(prompts_.boxes.empty()) << Messages();
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    KivVoltData after{};
    KivGetVoltData(&after, 0);
    EXPECT_EQ(after.VddMin, 3200u);
    EXPECT_EQ(after.VddMax, 5000u);
    EXPECT_EQ(after.VddToVpp, 2000u);
    uint32_t port = 0, speed = 0;
    KivGetCommParm(&port, &speed);
    EXPECT_EQ(port, 2u);
    EXPECT_EQ(pmSets, 0) << "a page never shown was applied";
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(SettingsPagesTest, AFaultInTheLibraryIsReportedWithThePagesCaptionAndFailsApply) {
    Start("");
    // Calls that throw make OnApply fail. A box shows kLibraryFaultText under each page's caption,
    // Voltages then Clock data.
    services_.calls.setVoltData = [](const KivVoltData*) -> int { throw std::runtime_error("fault"); };
    services_.calls.setAdvancedData = [](const KivAdvancedData*) -> int { throw std::runtime_error("fault"); };
    PropsVoltages voltages(services_);
    voltages.Initialize();
    EXPECT_FALSE(voltages.OnApply());
    PropsClock clock(services_);
    clock.Initialize();
    EXPECT_FALSE(clock.OnApply());
    ASSERT_EQ(prompts_.boxes.size(), 2u) << Messages();
    EXPECT_EQ(prompts_.boxes[0].text, kLibraryFaultText);
    EXPECT_EQ(prompts_.boxes[0].caption, "Voltages");
    EXPECT_EQ(prompts_.boxes[1].caption, "Clock data");
}

}  // namespace
}  // namespace kivtest
