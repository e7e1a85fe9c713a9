// The menus and toolbars of the two tools and what their commands do.
#include "plugin_fixture.h"

namespace kivtest {
namespace {

using namespace kivcom;

// kFirst to kLast span 27 identifiers, 32869 to 32895, the same count a loaded tool hands over as
// command identifiers; Settings is the last.
constexpr uint32_t kFirst = 32869, kLast = 32895, kEnable = 32870, kDisable = 32871, kSettings = 32895;

// The command identifiers of the menu records, in the order the tool added them.
std::vector<uint32_t> Commands(const std::vector<kivide::MenuRecord>& items) {
    std::vector<uint32_t> ids;
    for (const auto& item : items) ids.push_back(item.command);
    return ids;
}

// The single tool adds 25 items and the gang tool 18, each in its own order, with states parallel
// to that order. Going by the enable test, 0 means usable, 1 not usable, and 2 the checked mode
// entry.
TEST_F(PluginTest, EachToolBuildsItsMenuInItsOrderWithItsStartingStates) {
    struct Case {
        uint32_t which;
        std::vector<uint32_t> order;
        std::vector<uint32_t> states;
    };
    const Case cases[] = {
        {kSingle,
         {32869, 32870, 32871, 32872, 32873, 32874, 32875, 32876, 32877, 32878, 32879, 32880, 32881,
          32882, 32883, 32885, 32886, 32887, 32888, 32889, 32890, 32891, 32893, 32894, 32895},
         {0, 0, 1, 0, 1, 3, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0}},
        {kGang,
         {32869, 32870, 32871, 32872, 32877, 32876, 32882, 32883, 32881, 32886, 32887, 32888, 32885, 32890,
          32889, 32893, 32891, 32895},
         {0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0}},
    };
    StubState& stub = UseStub();
    for (const Case& c : cases) {
        SCOPED_TRACE(kProgIds[c.which]);
        // A fresh IDE for each case, so the gang tool's menu is not recorded beside the single
        // tool's items.
        ide_.reset();
        ide_ = std::make_unique<kivide::StandIn>();
        StartNew(c.which);
        // Mode 0 is set before the menu is built, so the starting states are those of PC-driven
        // mode.
        stub.progMode = 0;
        ASSERT_EQ(ide_->BuildMenu(), S_OK);
        EXPECT_EQ(Commands(ide_->MenuItems()), c.order);
        std::vector<uint32_t> states;
        for (const auto& item : ide_->MenuItems()) states.push_back(item.state);
        EXPECT_EQ(states, c.states);
        for (const auto& item : ide_->MenuItems()) {
            // Only 32874 and 32875 hang under 32873, the Mode submenu; every other item has the
            // same parent value.
            EXPECT_EQ(item.parent, item.command == 32874 || item.command == 32875 ? 32873u : 0x80000040u) << item.command;
            // Items of kind 1 carry 0 here and all others carry 2.
            EXPECT_EQ(item.hasText, item.kind == 1 ? 0u : 2u) << item.command;
        }
    }
    // ide_ now holds the gang tool, so this caption is checked on the gang menu.
    EXPECT_EQ(ide_->MenuCaptions().at(32890), "Firmware Upgrade...");
}

// The Mode caption follows the library's mode. Choosing 32874 sets the mode to 0, renames the
// submenu to PC-driven, and afterwards marks 32874 with 2.
TEST_F(PluginTest, TheModeSubmenuNamesTheModeTheLibraryIsIn) {
    StubState& stub = UseStub();
    StartNew(kSingle);
    stub.progMode = 1;
    ide_->BuildMenu();
    EXPECT_EQ(ide_->MenuCaptions().at(32873), "Mode (Standalone)");
    EXPECT_EQ(ide_->MenuStates().at(32874), 1u);
    EXPECT_EQ(ide_->MenuStates().at(32875), 3u);
    ASSERT_EQ(ide_->Menu(32874), S_OK);
    EXPECT_EQ(ide_->MenuCaptions().at(32873), "Mode (PC-driven)");
    EXPECT_EQ(stub.progMode, 0u);
    EXPECT_TRUE(HasOutput("Mode is set to PC-Driven"));
    EXPECT_EQ(ide_->MenuStates().at(32874), 2u);  // checked again once the commands are back
}

// KivConnect returning 2 leaves the programmer disabled: only Enable and Settings stay usable, and
// the toolbar stays hidden. A successful enable makes every item usable except Enable, checks
// PC-driven and shows the toolbar. Disabling hides the toolbar and makes Program unusable again.
TEST_F(PluginTest, OnlyEnableAndSettingsAreUsableUntilTheProgrammerIsEnabled) {
    StubState& stub = UseStub();
    StartNew(kSingle);
    stub.results["KivConnect"] = 2;
    ASSERT_EQ(ide_->Menu(kEnable), S_OK);
    EXPECT_TRUE(HasBox("The stub says no\nThe programmer stays disabled.")) << "the library's message, and what it left";
    for (uint32_t id = kFirst; id <= kLast; ++id)
        EXPECT_EQ(ide_->MenuStates().at(id), id == kEnable || id == kSettings ? 0u : 1u) << id;
    EXPECT_FALSE(ide_->ToolbarShown());

    stub.results.clear();
    stub.calls.clear();
    ASSERT_EQ(ide_->Menu(kEnable), S_OK);
    const std::vector<std::string> opening = {"KivSetProgressBarView 0", "KivReleaseCom", "KivInitCom 0 0 0",
                                              "KivConnect 0"};
    // The progress view is set first; then communication is released, started again, and
    // connected, in that order.
    EXPECT_EQ(std::vector<std::string>(stub.calls.begin(), stub.calls.begin() + 4), opening);
    EXPECT_TRUE(HasOutput("Programmer is enabled"));
    for (uint32_t id = kFirst; id <= kLast; ++id) {
        uint32_t expected = id == kEnable ? 1 : 0;
        if (id == 32874) expected = 2;  // PC-driven is checked
        EXPECT_EQ(ide_->MenuStates().at(id), expected) << id;
    }
    EXPECT_TRUE(ide_->ToolbarShown());

    ASSERT_EQ(ide_->Menu(kDisable), S_OK);
    EXPECT_TRUE(HasOutput("Programmer is disabled"));
    EXPECT_FALSE(ide_->ToolbarShown());
    EXPECT_EQ(ide_->MenuStates().at(32877), 1u);
}

// The status-text hook fires while Program runs and tries Verify from the menu and Read from the
// toolbar. The tool reports busy (1) at that moment and runs a single KivDoAction. Neither dropped
// command prints anything or opens a box, and the tool is idle (0) afterwards.
TEST_F(PluginTest, ACommandArrivingWhileAnotherRunsIsDropped) {
    StubState& stub = UseStub();
    kivide::AddMidrangeRegions(*ide_, 16, 0);
    StartNew(kSingle);
    ASSERT_EQ(ide_->Menu(kEnable), S_OK);
    HRESULT busyDuring = S_OK;
    ide_->onStatusText = [&](const std::string& text) {
        if (text != "Programming") return;
        busyDuring = ide_->IsBusy();
        ide_->Menu(32878);
        ide_->Toolbar(32879);
    };
    stub.calls.clear();
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32877), S_OK);
    EXPECT_EQ(busyDuring, 1);
    int actions = 0;
    for (const std::string& call : stub.calls) actions += call.rfind("KivDoAction", 0) == 0;
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(stub.Called("KivDoAction 1 23 1 0 8191 0 temphex.hex"));
    EXPECT_TRUE(HasOutput("Program succeeded"));
    EXPECT_FALSE(HasOutput("Verify succeeded"));
    EXPECT_TRUE(ide_->MessageBoxes().empty());
    EXPECT_EQ(ide_->IsBusy(), 0);
}

// As the cases show, ".pj2" is appended only when that exact lower-case text appears nowhere in
// the path: "env.PJ2" gains it, while "env.pj2.bak" and a folder named "a.pj2x" leave the path
// unchanged.
TEST_F(PluginTest, EnvironmentPathsGetThePj2ExtensionUnlessTheyHoldIt) {
    struct Case {
        const char* chosen;
        const char* used;
    };
    const Case cases[] = {
        {"/work/env", "/work/env.pj2"},
        {"/work/env.PJ2", "/work/env.PJ2.pj2"},
        {"/work/env.pj2", "/work/env.pj2"},
        {"/work/env.pj2.bak", "/work/env.pj2.bak"},
        {"/work/a.pj2x/env", "/work/a.pj2x/env"},
    };
    StubState& stub = UseStub();
    StartNew(kSingle);
    for (const Case& c : cases) {
        stub.calls.clear();
        ide_->QueueFileChoice(c.chosen);
        ASSERT_EQ(ide_->Menu(32882), S_OK);
        EXPECT_TRUE(stub.Called(std::string("KivSaveEnvironment ") + c.used)) << c.chosen;
    }
    EXPECT_TRUE(HasOutput("Environment save succeeded"));
    // The dialog asked for the project filter with overwrite confirmation.
    EXPECT_EQ(ide_->LogLines("dialog.save").at(0),
              "dialog.save filter=Project Files (*.pj2)|*.pj2|All Files (*.*)|*.*|| folder= flags=0x6");
    // Cancelled: nothing happens.
    stub.calls.clear();
    // With no file queued, the dialog answers cancel and the library is not called.
    ASSERT_EQ(ide_->Menu(32882), S_OK);
    EXPECT_FALSE(stub.Called("KivSaveEnvironment"));
}

// 32892 reports its not-implemented text without opening any dialog. 32884 first asks for a file:
// it says nothing when cancelled and reports the same text once a file is chosen.
TEST_F(PluginTest, CommandsWithoutAWorkDoneSayWhatIsMissing) {
    UseStub();
    StartNew(kSingle);
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32892), S_OK);
    EXPECT_TRUE(HasOutput("not implemented as of Feb 3, 2007"));
    EXPECT_TRUE(ide_->LogLines("dialog").empty());

    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32884), S_OK);  // cancelled
    EXPECT_TRUE(ide_->Output().empty());
    ide_->QueueFileChoice("/work/x.pj2");
    ASSERT_EQ(ide_->Menu(32884), S_OK);
    EXPECT_TRUE(HasOutput("not implemented as of Feb 3, 2007"));
}

// 32875 puts the library in mode 1, standalone. There, Verify, Read and Blank check each show the
// refusal box and never reach KivDoAction.
TEST_F(PluginTest, VerifyReadAndBlankCheckRefuseStandaloneMode) {
    StubState& stub = UseStub();
    StartNew(kSingle);
    ASSERT_EQ(ide_->Menu(32875), S_OK);
    ASSERT_EQ(stub.progMode, 1u);
    for (uint32_t id : {32878u, 32879u, 32880u}) {
        stub.calls.clear();
        ide_->ClearRecords();
        ASSERT_EQ(ide_->Menu(id), S_OK);
        EXPECT_TRUE(HasBox("Can't be run in standalone mode")) << id;
        EXPECT_FALSE(stub.Called("KivDoAction")) << id;
    }
}

// HOME points at the test folder so the dialog's starting folder can be checked, and it is put
// back, or unset, at the end. The upgrade gives the library the 446 settings bytes it had, and
// those bytes are unchanged afterwards.
TEST_F(PluginTest, FirmwareUpgradeRestoresTheSettingsItHadBefore) {
    StubState& stub = UseStub();
    const char* home = std::getenv("HOME");
    const std::string homeBefore = home != nullptr ? home : "";
    setenv("HOME", dir_.c_str(), 1);
    StartNew(kSingle);
    const std::vector<uint8_t> settings(446, 0x5A);
    stub.config = settings;
    ide_->QueueFileChoice("/work/fw.hex");
    stub.calls.clear();
    ASSERT_EQ(ide_->Menu(32890), S_OK);
    EXPECT_TRUE(stub.Called("KivFirmwareUpgrade /work/fw.hex "));
    EXPECT_EQ(stub.lastConfigGiven, settings);
    EXPECT_EQ(stub.config, settings);
    EXPECT_TRUE(HasOutput("Firmware is upgraded successfully"));
    // No firmware folder beside the plug-in: the dialog opens in the home folder.
    EXPECT_NE(ide_->LogLines("dialog.open").at(0).find("folder=" + dir_.string()), std::string::npos)
        << ide_->LogLines("dialog.open").at(0);

    // With one (as the install makes), in it.
    const std::filesystem::path firmware = bin_ / "KIV2 Firmware Files";
    // Once the "KIV2 Firmware Files" folder exists beside the plug-in, it takes over as the
    // starting folder.
    std::filesystem::create_directory(firmware);
    ide_->ClearRecords();
    ide_->QueueFileChoice("/work/fw.hex");
    ASSERT_EQ(ide_->Menu(32890), S_OK);
    EXPECT_NE(ide_->LogLines("dialog.open").at(0).find("folder=" + firmware.string()), std::string::npos)
        << ide_->LogLines("dialog.open").at(0);
    if (home != nullptr) setenv("HOME", homeBefore.c_str(), 1);
    else unsetenv("HOME");
}

// On the gang tool, with modal dialogs answered OK, Settings opens one dialog with its pages, and
// 32888 opens "Create SQTP File" and reports the file created. 32893 opens the About dialog; each
// dialog is recorded as one title line.
TEST_F(PluginTest, DialogsOfLaterPagesAreOpenedThroughTheSeam) {
    UseStub();
    StartNew(kGang);
    ide_->SetModalAnswer(kDialogOk);
    ASSERT_EQ(ide_->Menu(32895), S_OK);
    ASSERT_EQ(ide_->Menu(32888), S_OK);
    ASSERT_EQ(ide_->Menu(32893), S_OK);
    const std::vector<std::string> expected = {
        "Settings | KIV2 GANG Settings | GANG Configuration | Communication | Voltages | Memory Ranges | "
        "Clock/Data/MCLR | GANG Address",
        "Create SQTP File", "About | connected"};
    EXPECT_EQ(ide_->ModalDialogs(), expected);
    EXPECT_TRUE(HasOutput("Serialization file created successfully"));
}

// The toolbar loads four images and first adds button 32869, 40 wide and labelled. Program,
// Verify, Read and Blank check follow at images 0 to 3. Releasing the tool leaves no task memory
// outstanding.
TEST_F(PluginTest, TheToolbarCarriesTheToolsButtons) {
    UseStub();
    StartNew(kSingle);
    ASSERT_EQ(ide_->BuildToolbar(), S_OK);
    const std::vector<std::string> expected = {
        "toolbar.images 4 bitmap=213,213 mask=0xFFFFFF",
        "toolbar.add 32869 position=0 image=0 style=4 width=40 ",
        "toolbar.label KIV2",
        "toolbar.add 32877 position=1 image=0 style=0 width=0 Program",
        "toolbar.add 32878 position=2 image=1 style=0 width=0 Verify",
        "toolbar.add 32879 position=3 image=2 style=0 width=0 Read",
        "toolbar.add 32880 position=4 image=3 style=0 width=0 Blank check",
        "toolbar.finish"};
    EXPECT_EQ(ide_->LogLines("toolbar."), expected);
    ide_->ReleaseTool();
    EXPECT_EQ(CoTaskMemOutstanding(), 0u);
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

// A tool that is made but not yet initialised ignores both the request for command identifiers and
// toolbar commands. After InitNew and BuildMenu it hands over all 27, from 32869 to 32895.
TEST_F(PluginTest, CommandIdentifiersAndToolbarCommandsReachOnlyALoadedTool) {
    StubState& stub = UseStub();
    kivide::AddMidrangeRegions(*ide_, 8, 0);
    MakeTool(kSingle);
    ASSERT_EQ(ide_->HandCommandIds(), kivcom::S_OK);
    ASSERT_EQ(ide_->Toolbar(32877), kivcom::S_OK);
    EXPECT_TRUE(ide_->LogLines("menu.command").empty());
    EXPECT_TRUE(ide_->LogLines("toolbar.state").empty());

    ASSERT_EQ(ide_->InitNew(), kivcom::S_OK);
    ide_->BuildMenu();
    ASSERT_EQ(ide_->HandCommandIds(), kivcom::S_OK);
    const std::vector<std::string> ids = ide_->LogLines("menu.command");
    ASSERT_EQ(ids.size(), 27u);
    EXPECT_EQ(ids.front(), "menu.command 32869");
    EXPECT_EQ(ids.back(), "menu.command 32895");

    stub.calls.clear();
    // Toolbar 32880, Blank check, calls KivDoAction with 4 as its first argument, where Program
    // passes 1. It logs eight button states, starting with 32877 at 1 and ending with 32880 at 0.
    ASSERT_EQ(ide_->Toolbar(32880), kivcom::S_OK);
    EXPECT_TRUE(stub.Called("KivDoAction 4 23 1 0 8191 0 temphex.hex"));
    const std::vector<std::string> states = ide_->LogLines("toolbar.state");
    ASSERT_EQ(states.size(), 8u);
    EXPECT_EQ(states.front(), "toolbar.state 32877=1");
    EXPECT_EQ(states.back(), "toolbar.state 32880=0");
    // A toolbar id that is no operation does nothing.
    stub.calls.clear();
    // 32882 is one of the menu commands but none of the toolbar's buttons; as a toolbar id it runs
    // nothing.
    ASSERT_EQ(ide_->Toolbar(32882), kivcom::S_OK);
    EXPECT_FALSE(stub.Called("KivSaveEnvironment"));
}

}  // namespace
}  // namespace kivtest
