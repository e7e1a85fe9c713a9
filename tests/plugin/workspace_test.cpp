// The settings in the IDE's workspace, the device check and the error lines.
#include "plugin_fixture.h"

#include "workspace_seed.h"

namespace kivtest {
namespace {

using namespace kivcom;

// The first warning is used when a stream is absent. The second is used when both streams exist
// but their content cannot be used (see the cases at 806).
const char kStreamMissing[] =
    "Unable to open previously saved settings because expected stream wasn't found.\n"
    "NOTE: Using default settings instead";
const char kReadFailed[] = "Failed to read previously saved settings.\nNOTE: Using default settings instead";

// Blob produces deterministic bytes (i*7+3) truncated to char: 3, 10, 17 and so on. It differs
// from the all-zero default configuration, so a copy that took place is visible.
std::string Blob(size_t size) {
    std::string blob(size, '\0');
    for (size_t i = 0; i < size; ++i) blob[i] = static_cast<char>(i * 7 + 3);
    return blob;
}

// Gives a 32-bit value as four little-endian bytes. For example, 446 = 0x1BE gives BE 01 00 00.
std::string LengthBytes(uint32_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
}

// Each stream of the file storage is a file named after the stream inside the workspace folder, so
// tests can write or damage one directly.
void WriteStream(const std::filesystem::path& folder, const char* name, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

TEST_F(PluginTest, SavedSettingsComeBackByteForByte) {
    StubState& stub = UseStub();
    const std::string blob = Blob(446);
    stub.config.assign(blob.begin(), blob.end());
    StartNew(kSingle);
    ASSERT_EQ(ide_->SaveWorkspace((dir_ / "ws").string()), S_OK);
    EXPECT_EQ(ReadFile(dir_ / "ws" / "KIVSettingsLength"), LengthBytes(446));
    EXPECT_EQ(ReadFile(dir_ / "ws" / "KIVSettings"), blob);

    ide_->ReleaseTool();
    // The configuration and the call log are cleared so that only the reload can restore the blob.
    std::fill(stub.config.begin(), stub.config.end(), uint8_t{0});
    stub.calls.clear();
    ASSERT_EQ(ide_->CreateTool(kProgIds[kSingle]), S_OK);
    ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
    EXPECT_EQ(std::string(stub.lastConfigGiven.begin(), stub.lastConfigGiven.end()), blob);
    // The stored settings name the device and programmer: nothing else is applied.
    EXPECT_FALSE(stub.Called("KivSelectProgrammerSet"));
    EXPECT_FALSE(stub.Called("KivSelectDeviceByName"));
    EXPECT_TRUE(HasOutput("Loaded from workspace"));
    EXPECT_TRUE(ide_->MessageBoxes().empty());
}

// Each damaged workspace gets its own folder, ws0 to ws4. Every case must raise exactly one
// warning box and still return S_OK. It applies defaults instead: KivSetConfig with size 0,
// programmer set 1, and the IDE's device.
TEST_F(PluginTest, AnUnreadableWorkspaceWarnsAndLoadsWithDefaults) {
    struct Case {
        const char* what;
        std::string length;       // "KIVSettingsLength", absent when null below
        bool hasLength;
        std::string settings;
        bool hasSettings;
        const char* warning;
    };
    const Case cases[] = {
        {"no streams", "", false, "", false, kStreamMissing},
        {"only the length stream", LengthBytes(446), true, "", false, kStreamMissing},
        {"a length of two bytes", "\x01\x02", true, Blob(446), true, kReadFailed},
        {"fewer settings bytes than the length says", LengthBytes(446), true, Blob(100), true, kReadFailed},
        {"a length no settings record has", LengthBytes(0xFFFFFFF0u), true, Blob(446), true, kReadFailed},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path ws = dir_ / ("ws" + std::to_string(n++));
        std::filesystem::create_directories(ws);
        if (c.hasLength) WriteStream(ws, "KIVSettingsLength", c.length);
        if (c.hasSettings) WriteStream(ws, "KIVSettings", c.settings);
        if (stubHandle_ == nullptr) UseStub();
        // The stub is reached through KivStubState looked up in the loaded stub library, because
        // no reference is kept across iterations.
        StubState& stub = *reinterpret_cast<StubState* (*)()>(dlsym(stubHandle_, "KivStubState"))();
        stub.calls.clear();
        ide_->ClearRecords();
        // The first iteration has no tool yet. Later ones recreate the tool released at the end of
        // the previous iteration.
        if (!ide_->HasTool()) MakeTool(kSingle);
        else ASSERT_EQ(ide_->CreateTool(kProgIds[kSingle]), S_OK);
        ASSERT_EQ(ide_->LoadWorkspace(ws.string()), S_OK);
        ASSERT_EQ(ide_->MessageBoxes().size(), 1u);
        EXPECT_EQ(ide_->MessageBoxes()[0].text, c.warning);
        EXPECT_EQ(ide_->MessageBoxes()[0].caption, "Brenlow System KIV2 Family Programmers");
        EXPECT_EQ(ide_->MessageBoxes()[0].flags, 0x30u);
        EXPECT_TRUE(stub.Called("KivSetConfig 0"));
        EXPECT_TRUE(stub.Called("KivSelectProgrammerSet 1"));
        EXPECT_TRUE(stub.Called("KivSelectDeviceByName PIC16F877A 0"));
        EXPECT_TRUE(HasOutput("Loaded from workspace"));
        // The workspace is left as it was.
        EXPECT_EQ(ReadFile(ws / "KIVSettingsLength"), c.length);
        ide_->ReleaseTool();
    }
}

// A 500-byte blob exceeds the 446 the stub accepts. The plug-in must still pass it whole, and the
// stub leaves its configuration as it was.
TEST_F(PluginTest, ABlobLongerThanTheRecordIsHandedOverUnchanged) {
    StubState& stub = UseStub();
    const std::string blob = Blob(500);
    std::string error;
    ASSERT_TRUE(kivide::WriteSettingsStreams((dir_ / "ws").string(), blob, &error)) << error;
    const std::vector<uint8_t> before = stub.config;
    MakeTool(kSingle);
    ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
    EXPECT_EQ(std::string(stub.lastConfigGiven.begin(), stub.lastConfigGiven.end()), blob);
    EXPECT_EQ(stub.config, before);  // the library ignored it
}

TEST_F(PluginTest, SettingsTheLibraryRefusesFailTheLoad) {
    StubState& stub = UseStub();
    std::string error;
    ASSERT_TRUE(kivide::WriteSettingsStreams((dir_ / "ws").string(), Blob(446), &error)) << error;
    MakeTool(kSingle);
    // A forced failure and a thrown exception from KivSetConfig both end the load with the same
    // HRESULT. The exception also raises a box, and no tool stays registered.
    stub.results["KivSetConfig"] = 1;
    EXPECT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), static_cast<HRESULT>(0x8007064A));
    stub.results.clear();
    stub.throwing.insert("KivSetConfig");
    EXPECT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), static_cast<HRESULT>(0x8007064A));
    EXPECT_TRUE(HasBox("Exception calling KIV DLL"));
    EXPECT_EQ(ide_->RegisteredTools(), 0);
}

TEST_F(PluginTest, NewWorkspacesApplyTheToolsProgrammerAndTheIdesDevice) {
    struct Case {
        uint32_t which;
        const char* programmer;
        uint32_t mode;
        const char* modeCall;
    };
    const Case cases[] = {{kSingle, "KivSelectProgrammerSet 1", 0, "KivSetProgMode 0"},
                          {kGang, "KivSelectProgrammerSet 2", 1, "KivSetProgMode 1"}};
    StubState& stub = UseStub();
    for (const Case& c : cases) {
        SCOPED_TRACE(kProgIds[c.which]);
        // The mode is preset to the opposite value, so the check at 885 proves a real
        // KivSetProgMode took place: 0 for the single tool, 1 for the gang tool.
        stub.progMode = 1 - c.mode;
        stub.calls.clear();
        // A fresh StandIn for each case, so registration counts and output do not carry over.
        ide_ = std::make_unique<kivide::StandIn>();
        StartNew(c.which);
        EXPECT_TRUE(stub.Called(c.programmer));
        EXPECT_TRUE(stub.Called(c.modeCall));
        EXPECT_EQ(stub.progMode, c.mode);
        EXPECT_TRUE(HasOutput("New in workspace"));
        EXPECT_TRUE(HasOutput("Currently selected device is: PIC16F877A"));
        EXPECT_FALSE(HasOutput("Mode is forced to Standalone"));
        EXPECT_EQ(ide_->RegisteredTools(), 1);
    }
}

TEST_F(PluginTest, AGangWorkspaceAlwaysEndsInStandaloneModeAndProgramsStandalone) {
    StubState& stub = UseStub();
    stub.progMode = 0;  // the stored settings say PC-driven
    std::string error;
    ASSERT_TRUE(kivide::WriteSettingsStreams((dir_ / "ws").string(), Blob(446), &error)) << error;
    // The IDE is given memory regions, so an empty memory.region log below shows that the
    // standalone path skips the memory transfer.
    kivide::AddMidrangeRegions(*ide_, 64, 16);
    MakeTool(kGang);
    ASSERT_EQ(ide_->LoadWorkspace((dir_ / "ws").string()), S_OK);
    EXPECT_EQ(stub.progMode, 1u);
    EXPECT_TRUE(HasOutput("Mode is forced to Standalone"));

    ide_->BuildMenu();
    stub.calls.clear();
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32877), S_OK);
    // Action 5 with mask 23, which is 0x17, the stub's default memorySpace, plus the temporary hex
    // name; no range is used.
    EXPECT_TRUE(stub.Called("KivDoAction 5 23 0 0 0 0 temphex.hex"));
    EXPECT_FALSE(stub.Called("KivSetGetHardMemories"));
    EXPECT_TRUE(ide_->LogLines("memory.region").empty());
    EXPECT_TRUE(HasOutput("Program succeeded"));

    // A failed standalone run: the library's text in red, no box, no success.
    stub.results["KivDoAction"] = 41;
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32877), S_OK);
    // 255 is the colour argument that the output check matches for red text.
    EXPECT_TRUE(HasOutput("The stub says no\nProgram did not succeed.", 255));
    EXPECT_FALSE(HasOutput("Program succeeded"));
    EXPECT_TRUE(ide_->MessageBoxes().empty());
}

// A storage on files that refuses to make one stream, as a full or
// read-only workspace might refuse the second of two.
class RefusingStorage final : public IStorage {
public:
    // Owns one reference to inner, released in the destructor. AddRef and Release return fixed
    // counts and do no counting, so the object's lifetime is its scope on the stack.
    RefusingStorage(IStorage* inner, std::u16string refused) : inner_(inner), refused_(std::move(refused)) {}
    ~RefusingStorage() { inner_->Release(); }
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateStream(const char16_t* name, uint32_t mode, uint32_t r1, uint32_t r2, IStream** out) override {
        // The name pointer is compared with the u16string by content. Only an exact match is
        // refused, with the output cleared first.
        if (name != nullptr && name == refused_) {
            if (out != nullptr) *out = nullptr;
            return STG_E_ACCESSDENIED;
        }
        return inner_->CreateStream(name, mode, r1, r2, out);
    }
    HRESULT OpenStream(const char16_t* name, void* r1, uint32_t mode, uint32_t r2, IStream** out) override {
        return inner_->OpenStream(name, r1, mode, r2, out);
    }
    HRESULT Commit(uint32_t flags) override { return inner_->Commit(flags); }
    HRESULT DestroyElement(const char16_t* name) override { return inner_->DestroyElement(name); }

private:
    IStorage* inner_;
    std::u16string refused_;
};

// Returns "(none)" when the stream cannot be opened. Otherwise it makes one Read of up to 8192
// bytes, enough for a 446-byte record, and trims the result to what was read.
std::string StreamBytes(IStorage& storage, const char16_t* name) {
    ComPtr<IStream> stream;
    if (Failed(storage.OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Out()))) return "(none)";
    std::string bytes(8192, '\0');
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    bytes.resize(read);
    return bytes;
}

TEST_F(PluginTest, ASaveThatFailsHalfwayKeepsBothOldStreamsAndTheOldSettingsLoad) {
    StubState& stub = UseStub();
    const std::string before = Blob(446);
    std::string after = before;
    // XOR with 0x5A and a shorter length make both streams differ from the saved ones, so a
    // partial save would show in either stream.
    for (char& c : after) c = static_cast<char>(c ^ 0x5A);
    after.resize(300);  // a length that differs as well
    struct Case {
        const char* what;
        bool refuseSettingsStream;  // else the length stream's file cannot be written
    };
    const Case cases[] = {{"the settings stream cannot be made", true},
                          {"the length stream's file cannot be written", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path ws = dir_ / ("ws" + std::to_string(n++));
        stub.config.assign(before.begin(), before.end());
        // The first case starts a new workspace. The second reuses the StandIn with a new tool and
        // InitNew.
        if (n == 1) {
            StartNew(kSingle);
        } else {
            ASSERT_EQ(ide_->CreateTool(kProgIds[kSingle]), S_OK);
            ASSERT_EQ(ide_->InitNew(), S_OK);
        }
        ASSERT_EQ(ide_->SaveWorkspace(ws.string()), S_OK);

        stub.config.assign(after.begin(), after.end());
        ide_->ClearRecords();
        if (c.refuseSettingsStream) {
            RefusingStorage storage(OpenFileStorage(ws.string()), u"KIVSettings");
            auto* persist = static_cast<IPersistStorage*>(ide_->ToolInterface(IID_IPersistStorage));
            ASSERT_NE(persist, nullptr);
            EXPECT_TRUE(Failed(persist->Save(&storage, 1)));
            // What the storage holds now is what the host would commit.
            EXPECT_EQ(StreamBytes(storage, u"KIVSettingsLength"), LengthBytes(446));
            EXPECT_EQ(StreamBytes(storage, u"KIVSettings"), before);
            // Committing after the failed save must write back the old streams unchanged.
            ASSERT_EQ(storage.Commit(STGC_OVERWRITE), S_OK);
        } else {
            // A directory in place of KIVSettingsLength.tmp makes writing that file fail. It is
            // removed afterwards so that only streams remain for the checks below.
            std::filesystem::create_directories(ws / "KIVSettingsLength.tmp");
            EXPECT_TRUE(Failed(ide_->SaveWorkspace(ws.string())));
            std::filesystem::remove(ws / "KIVSettingsLength.tmp");
        }
        EXPECT_FALSE(ide_->MessageBoxes().empty());
        EXPECT_EQ(ReadFile(ws / "KIVSettingsLength"), LengthBytes(446));
        EXPECT_EQ(ReadFile(ws / "KIVSettings"), before);
        // Any file with an extension would be a temporary file left by the failed save.
        for (const auto& entry : std::filesystem::directory_iterator(ws))
            EXPECT_EQ(entry.path().extension(), "") << "left behind: " << entry.path();

        ide_->ReleaseTool();
        ASSERT_EQ(ide_->CreateTool(kProgIds[kSingle]), S_OK);
        // The old settings must load intact after either failure.
        ASSERT_EQ(ide_->LoadWorkspace(ws.string()), S_OK);
        EXPECT_EQ(std::string(stub.lastConfigGiven.begin(), stub.lastConfigGiven.end()), before);
        ide_->ReleaseTool();
    }

    // A first save that fails leaves no stream at all, not a lone length.
    const std::filesystem::path fresh = dir_ / "fresh";
    ASSERT_EQ(ide_->CreateTool(kProgIds[kSingle]), S_OK);
    ASSERT_EQ(ide_->InitNew(), S_OK);
    {
        RefusingStorage storage(OpenFileStorage(fresh.string()), u"KIVSettings");
        auto* persist = static_cast<IPersistStorage*>(ide_->ToolInterface(IID_IPersistStorage));
        ASSERT_NE(persist, nullptr);
        // On a fresh storage, refusing the settings stream must also leave no length stream, so
        // the folder stays empty after the commit.
        EXPECT_TRUE(Failed(persist->Save(&storage, 1)));
        EXPECT_EQ(StreamBytes(storage, u"KIVSettingsLength"), "(none)");
        ASSERT_EQ(storage.Commit(STGC_OVERWRITE), S_OK);
    }
    EXPECT_TRUE(std::filesystem::is_empty(fresh));
}

// A tool that was neither initialised nor loaded holds no settings. Its save succeeds and writes
// no stream.
TEST_F(PluginTest, SaveOnAToolThatNeverLoadedWritesNothing) {
    UseStub();
    MakeTool(kSingle);
    EXPECT_EQ(ide_->SaveWorkspace((dir_ / "ws").string()), S_OK);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ws" / "KIVSettingsLength"));
}

TEST_F(PluginTest, LibraryErrorLinesLoseOneLeadingMarkAndAreRed) {
    StubState& stub = UseStub();
    StartNew(kSingle);
    ASSERT_EQ(ide_->Menu(32870), S_OK);
    // The replay happens during the action started by the second menu command. Exactly one leading
    // '#' or '@' is dropped: "##Two" becomes "#Two", and "Plain" is unchanged.
    stub.linesDuringAction = {"#Verify failed at 0010 hex", "@Mark", "##Two", "Plain"};
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32878), S_OK);
    for (const char* line : {"Verify failed at 0010 hex", "Mark", "#Two", "Plain"})
        EXPECT_TRUE(HasOutput(line, 255)) << line;
}

TEST_F(PluginTest, ADeviceCheckOfAnUnknownDeviceSaysSoOnceAndKeepsTheName) {
    StubState& stub = UseStub();
    StartNew(kSingle);
    ide_->ClearRecords();
    ide_->SetDevice("PIC99X999");
    // An unknown device gives E_FAIL, one box, and the same text in the output.
    EXPECT_EQ(ide_->CheckDevice(), E_FAIL);
    ASSERT_EQ(ide_->MessageBoxes().size(), 1u);
    EXPECT_EQ(ide_->MessageBoxes()[0].text, "This plug-in doesn't support selected device: PIC99X999");
    EXPECT_EQ(ide_->MessageBoxes()[0].flags, 0x30u);
    EXPECT_TRUE(HasOutput("This plug-in doesn't support selected device: PIC99X999"));
    // The firmware upgrade selects the stored name again.
    ide_->QueueFileChoice("/tmp/fw.hex");
    stub.calls.clear();
    // The firmware upgrade selects the stored unknown name again, which shows that the name was
    // kept.
    ide_->Menu(32890);
    EXPECT_TRUE(stub.Called("KivSelectDeviceByName PIC99X999"));

    ide_->SetDevice("PIC18F452");
    ide_->ClearRecords();
    EXPECT_EQ(ide_->CheckDevice(), S_OK);
    EXPECT_TRUE(HasOutput("Currently selected device is: PIC18F452"));
}

}  // namespace
}  // namespace kivtest
