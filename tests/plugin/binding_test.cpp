// Binding the library beside the plug-in: all 120 names or nothing.
#include "plugin_fixture.h"

namespace kivtest {
namespace {

using namespace kivcom;

// For each stub that lacks one bound name, InitNew must fail, leave the library unloaded and
// register nothing, and one system message box must name the first missing export.
TEST_F(PluginTest, ALibraryLackingAnyBoundNameIsUnloadedAndTheToolStaysUnregistered) {
    struct Case {
        const char* what;
        const char* library;
        const char* missing;  // the first bound name it lacks
    };
    const Case cases[] = {{"lacks the last name", KIV_STUB_NO_PORT_REOPEN, "KivSetPortReopen"},
                          {"lacks a name the plug-in never calls", KIV_STUB_NO_START, "KivStartApplication"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous round's library so each round binds only its own stub.
        std::filesystem::remove(LibraryPath());
        PutLibrary(c.library);
        ide_ = std::make_unique<kivide::StandIn>();
        MakeTool(kSingle);
        EXPECT_EQ(ide_->InitNew(), static_cast<HRESULT>(0x8007007F));
        EXPECT_FALSE(LibraryLoaded());
        EXPECT_EQ(ide_->RegisteredTools(), 0);
        EXPECT_TRUE(ide_->LogLines("output.register").empty());
        ASSERT_EQ(ide_->MessageBoxes().size(), 1u);
        EXPECT_TRUE(ide_->MessageBoxes()[0].system);
        // The system's text, then the export by name.
        EXPECT_EQ(ide_->MessageBoxes()[0].text, HResultText(static_cast<HRESULT>(0x8007007F)) + "\n\"" +
                                                    LibraryPath() + "\" has no export " + c.missing +
                                                    " (not the library this plug-in binds)");
    }
}

TEST_F(PluginTest, TheCommandLinesBuildOfTheLibraryInItsPlaceIsNamedWithTheExportItLacks) {
    PutLibrary(KIV_DLL_LIB);
    // Kept loaded for the process's life, as that library is meant to be:
    // its process-lifetime records would have no owner once it is unloaded.
    void* resident = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(resident, nullptr) << dlerror();
    MakeTool(kSingle);
    EXPECT_EQ(ide_->InitNew(), static_cast<HRESULT>(0x8007007F));
    // dlclose drops only this test's handle; RTLD_NODELETE keeps the library mapped after it.
    dlclose(resident);
    ASSERT_EQ(ide_->MessageBoxes().size(), 1u);
    // The message names KivGetDeviceParams as the first bound name that library lacks.
    EXPECT_EQ(ide_->MessageBoxes()[0].text, HResultText(static_cast<HRESULT>(0x8007007F)) + "\n\"" + LibraryPath() +
                                                "\" has no export KivGetDeviceParams (not the library this plug-in "
                                                "binds)");
    EXPECT_EQ(ide_->RegisteredTools(), 0);
}

TEST_F(PluginTest, ALibraryThatIsThereButDoesNotLoadIsNamedWithTheLoadersWords) {
    // A text file sits at the library's path, so the file exists but cannot be loaded.
    std::ofstream(LibraryPath()) << "not a library\n";
    MakeTool(kSingle);
    EXPECT_EQ(ide_->InitNew(), static_cast<HRESULT>(0x8007007E));
    ASSERT_EQ(ide_->MessageBoxes().size(), 1u);
    const std::string& text = ide_->MessageBoxes()[0].text;
    const std::string head = HResultText(static_cast<HRESULT>(0x8007007E)) + "\n";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    // dlopen's text names the file and what is wrong with it.
    EXPECT_NE(text.find(LibraryPath() + ": "), std::string::npos) << text;
    // The text is longer than the head, the path and ": " together, so dlopen's own reason follows
    // the path.
    EXPECT_GT(text.size(), head.size() + LibraryPath().size() + 2) << text;
}

TEST_F(PluginTest, NoLibraryBesideThePlugInFailsAsAModuleNotFound) {
    MakeTool(kGang);
    // With no library file, the gang tool fails as the single one does, and a later device check
    // fails with nothing registered.
    EXPECT_EQ(ide_->InitNew(), static_cast<HRESULT>(0x8007007E));
    EXPECT_EQ(ide_->CheckDevice(), E_FAIL);
    EXPECT_EQ(ide_->RegisteredTools(), 0);
}

TEST_F(PluginTest, ShutdownUnbindsAndALaterDeviceCheckBindsAfreshWithoutOutput) {
    PutLibrary(KIV_STUB_LIB);
    StartNew(kSingle);
    EXPECT_TRUE(LibraryLoaded());
    ASSERT_EQ(ide_->Detach(), S_OK);
    EXPECT_FALSE(LibraryLoaded());
    EXPECT_EQ(ide_->RegisteredTools(), 0);

    ide_->ReleaseTool();
    ASSERT_EQ(ide_->CreateTool(kProgIds[kSingle]), S_OK);
    ide_->ClearRecords();
    // The device check binds the library by itself, without InitNew.
    EXPECT_EQ(ide_->CheckDevice(), S_OK);
    EXPECT_TRUE(LibraryLoaded());
    ide_->SetDevice("PIC99X999");
    // An unknown device name fails the check without printing anything or showing a box.
    EXPECT_EQ(ide_->CheckDevice(), E_FAIL);
    EXPECT_TRUE(ide_->Output().empty());
    EXPECT_TRUE(ide_->MessageBoxes().empty());
    // Detaching a tool that never loaded leaves the binding alone; a tool
    // that loads later takes it over, and its detach releases it.
    ASSERT_EQ(ide_->Detach(), S_OK);
    EXPECT_TRUE(LibraryLoaded());
    ide_->SetDevice("PIC16F877A");
    ASSERT_EQ(ide_->InitNew(), S_OK);
    ASSERT_EQ(ide_->Detach(), S_OK);
    EXPECT_FALSE(LibraryLoaded());
}

TEST_F(PluginTest, ShutdownTakesTheCallbackBackBeforeEndingTheLibrary) {
    StubState& stub = UseStub();
    StartNew(kSingle);
    // Cleared after start, so only the calls made during Detach are compared.
    stub.calls.clear();
    ASSERT_EQ(ide_->Detach(), S_OK);
    // The error-line callback is set to null first, then the port is released, and the library is
    // ended last.
    const std::vector<std::string> expected = {"KivInstallCBPutErrorLine null", "KivReleaseCom", "KivEndApplication"};
    EXPECT_EQ(stub.calls, expected);
    // A second detach finds nothing bound and does nothing.
    ASSERT_EQ(ide_->Detach(), S_OK);
    EXPECT_EQ(stub.calls, expected);
}

TEST_F(PluginTest, AnExceptionInTheLibraryBecomesAFailureNotACrash) {
    StubState& stub = UseStub();
    MakeTool(kSingle);
    // From here on, calls to KivSelectDeviceByName throw inside the stub.
    stub.throwing.insert("KivSelectDeviceByName");
    EXPECT_EQ(ide_->CheckDevice(), E_FAIL);  // not initialised: no guard of its own
    EXPECT_EQ(ide_->InitNew(), static_cast<HRESULT>(0x80070014));
    // Initialisation returns the expected code instead of crashing, and a box with this text is
    // shown.
    EXPECT_TRUE(HasBox("Exception calling KIV DLL"));
}

}  // namespace
}  // namespace kivtest

namespace kivtest {
namespace {

TEST_F(PluginTest, RegistrationWithTheIdeAndDetachingFromItAreMirrorImages) {
    struct Case {
        uint32_t which;
        const char* name;
        bool resetsStatus;
    };
    // The gang tool differs only in its name and in also resetting the status bar on detach.
    const Case cases[] = {{kSingle, "KIV2", false}, {kGang, "KIV2-GANG", true}};
    UseStub();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ide_.reset();
        ide_ = std::make_unique<kivide::StandIn>();
        StartNew(c.which);
        const std::vector<std::string> registered = {
            std::string("output.register ") + c.name + " cookie=1 owner", "output.show cookie=1",
            std::string("status.pane 1 ") + c.name, "tools.register tool tag"};
        std::vector<std::string> seen;
        // Only output, status and tools lines are kept, so other logged calls do not affect the
        // comparison.
        for (const std::string& line : ide_->Log())
            if (line.rfind("output.register", 0) == 0 || line.rfind("output.show", 0) == 0 ||
                line.rfind("status.", 0) == 0 || line.rfind("tools.", 0) == 0)
                seen.push_back(line);
        EXPECT_EQ(seen, registered);
        // The menu command shows the toolbar, so the detach below has one to remove.
        ASSERT_EQ(ide_->Menu(32870), kivcom::S_OK);
        ASSERT_TRUE(ide_->ToolbarShown());

        ide_->ClearRecords();
        ASSERT_EQ(ide_->Detach(), kivcom::S_OK);
        std::vector<std::string> detached = {"tool.detach", "output.unregister cookie=1", "toolbars.remove",
                                             "tools.unregister tool", "status.pane 1 ", "status.clear"};
        if (c.resetsStatus) detached.push_back("status.reset");
        // The whole detach log must match in order, each registration step undone, with gang
        // adding a status reset at the end.
        EXPECT_EQ(ide_->Log(), detached);
        EXPECT_FALSE(ide_->ToolbarShown());
        EXPECT_EQ(ide_->RegisteredTools(), 0);
    }
}

}  // namespace
}  // namespace kivtest
