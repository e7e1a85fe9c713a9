// The COM server: registration in the registry file, the class factories
// and the RangeTable object.
#include "com/registry.h"
#include "plugin_fixture.h"

namespace kivtest {
namespace {

using namespace kivcom;

constexpr const char* kClassKeys[] = {
    "CLSID\\{0B59DB76-88A4-4BC1-AC00-A29305AF13E2}",
    "CLSID\\{A785FC9A-74B5-4B82-A2D7-294F798023E2}",
    "CLSID\\{75A8AF51-9F58-483D-A47B-6EA1F2F373B2}",
};

class ServerTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        std::string error;
        ASSERT_TRUE(ide_->LoadPlugin(PluginPath(), &error)) << error;
    }
};

// Registration and unregistration are checked as a round trip. The closing check compares the
// whole registry file, byte for byte, with the snapshot taken before registering. Anything the
// server leaves behind fails the test, and so does removing another server's entries.
TEST_F(ServerTest, RegistrationWritesTheClassesAndUnregistrationLeavesOnlyTheSharedClsidKey) {
    // Another server's class is registered already.
    Registry before = Registry::Load();
    // Another server's entries sit under the shared CLSID and TypeLib keys, so unregistration must
    // delete only its own subkeys and never these parents.
    before.SetValue("CLSID\\{11111111-2222-3333-4444-555555555555}", "", "Other Class");
    before.SetValue("TypeLib\\{11111111-2222-3333-4444-666666666666}\\1.0", "", "Other Library");
    ASSERT_TRUE(before.Save());
    // The snapshot is read after Save, so it is the exact file text that the final comparison must
    // reproduce.
    const std::string initial = ReadFile(dir_ / "registry");

    ASSERT_EQ(ide_->RegisterServer(), S_OK);
    Registry registered = Registry::Load();
    for (const char* key : kClassKeys) {
        SCOPED_TRACE(key);
        std::string value;
        // The empty value name selects the key's default value, which must be the module path that
        // SetUp loaded.
        ASSERT_TRUE(registered.GetValue(std::string(key) + "\\InprocServer32", "", &value));
        EXPECT_EQ(value, PluginPath());
        ASSERT_TRUE(registered.GetValue(std::string(key) + "\\InprocServer32", "ThreadingModel", &value));
        EXPECT_EQ(value, "Apartment");
        ASSERT_TRUE(registered.GetValue(std::string(key) + "\\TypeLib", "", &value));
        EXPECT_EQ(value, "{9CDB234C-C8CF-425D-A9F1-6C0995E33D3E}");
    }
    std::string value;
    // The ProgID keys checked here: the version-independent ProgID holds the display name, CurVer
    // points to the versioned ProgID, and RangeTable.1's CLSID subkey maps back to the third entry
    // of kClassKeys.
    ASSERT_TRUE(registered.GetValue("KIVMFC.KIV2Programmer", "", &value));
    EXPECT_EQ(value, "KIV2Programmer Class");
    ASSERT_TRUE(registered.GetValue("KIVMFC.KIV2GANGProgrammer\\CurVer", "", &value));
    EXPECT_EQ(value, "KIVMFC.KIV2GANGProgrammer.1");
    ASSERT_TRUE(registered.GetValue("KIVMFC.RangeTable.1\\CLSID", "", &value));
    EXPECT_EQ(value, "{75A8AF51-9F58-483D-A47B-6EA1F2F373B2}");
    ASSERT_TRUE(registered.GetValue(std::string(kClassKeys[0]) + "\\ProgID", "", &value));
    EXPECT_EQ(value, "KIVMFC.KIV2Programmer.1");

    ASSERT_EQ(ide_->UnregisterServer(), S_OK);
    Registry after = Registry::Load();
    // CLSID survives only because the other server's class still lives under it.
    EXPECT_TRUE(after.KeyExists("CLSID"));
    for (const char* key : kClassKeys) EXPECT_FALSE(after.KeyExists(key)) << key;
    EXPECT_FALSE(after.KeyExists("KIVMFC.KIV2Programmer"));
    EXPECT_FALSE(after.KeyExists("KIVMFC.RangeTable.1"));
    // What was there before is there again, and nothing else.
    EXPECT_EQ(ReadFile(dir_ / "registry"), initial);
}

// Only the server's own class CLSIDs get a factory. The type library GUID and the interface IIDs
// must be refused even though the server also knows them.
TEST_F(ServerTest, OnlyTheServedClassesHaveAFactory) {
    struct Case {
        const char* what;
        GUID clsid;
    };
    const Case cases[] = {
        {"type library", MakeGuid("9CDB234C-C8CF-425D-A9F1-6C0995E33D3E")},
        {"IKIV2Programmer", MakeGuid("AA45A9D0-7045-4846-99BC-4B381B7E87BE")},
        {"IToolAttach", IID_IToolAttach},
        {"IRangeTableTool", IID_IRangeTableTool},
    };
    for (const Case& c : cases) {
        // The pointer is preset to a non-null value so the check below proves that a refusal
        // clears it rather than leaving it untouched.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(ide_->GetClassObject(c.clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    void* factory = nullptr;
    // The second class key's CLSID is served. The factory handed back holds a reference, which is
    // released at once so nothing stays outstanding.
    ASSERT_EQ(ide_->GetClassObject(MakeGuid("A785FC9A-74B5-4B82-A2D7-294F798023E2"), IID_IClassFactory, &factory), S_OK);
    static_cast<IClassFactory*>(factory)->Release();
}

TEST_F(ServerTest, EveryRangeTableMethodAnswersOkEvenWithNullPointers) {
    ASSERT_EQ(ide_->RegisterServer(), S_OK);
    CLSID clsid{};
    // The ProgID resolves only through the registration just made, so RegisterServer must run
    // first.
    ASSERT_EQ(CLSIDFromProgID("KIVMFC.RangeTable.1", &clsid), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(ide_->GetClassObject(clsid, IID_IClassFactory, factory.OutVoid()), S_OK);
    ComPtr<IRangeTableTool> table;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IRangeTableTool, table.OutVoid()), S_OK);
    EXPECT_EQ(table->Slot3(nullptr, nullptr), S_OK);
    EXPECT_EQ(table->Slot4(nullptr, nullptr), S_OK);
    EXPECT_EQ(table->Slot5(nullptr, nullptr), S_OK);
    EXPECT_EQ(table->Slot6(nullptr), S_OK);
    EXPECT_EQ(table->Slot7(nullptr), S_OK);
    EXPECT_EQ(table->Slot8(), S_OK);
    EXPECT_EQ(table->Slot9(nullptr), S_OK);
    EXPECT_EQ(table->Slot10(nullptr), S_OK);
    // While the table or its factory is alive the module reports it cannot unload (S_FALSE). It
    // reports S_OK only after both references are dropped.
    EXPECT_EQ(ide_->CanUnloadNow(), S_FALSE);
    table.Reset();
    factory.Reset();
    EXPECT_EQ(ide_->CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, ToolsAnswerTheirInterfacesAndNameThemselves) {
    UseStub();
    for (uint32_t which : {kSingle, kGang}) {
        // Each tool is registered and created in turn. A tool is released at the end of its turn
        // before the next is made.
        SCOPED_TRACE(kProgIds[which]);
        ASSERT_EQ(ide_->RegisterServer(), S_OK);
        ASSERT_EQ(ide_->CreateTool(kProgIds[which]), S_OK);
        for (const IID& iid : {IID_IToolAttach, IID_IPersistStorage, IID_IToolMenu, IID_IToolToolbar,
                               IID_IProgrammerTool, IID_IProgrammerTool2})
            EXPECT_NE(ide_->ToolInterface(iid), nullptr) << GuidToString(iid);
        // The tool refuses this GUID, which the factory test above names IKIV2Programmer.
        EXPECT_EQ(ide_->ToolInterface(MakeGuid("AA45A9D0-7045-4846-99BC-4B381B7E87BE")), nullptr);
        // The identity is the first interface of the map.
        EXPECT_EQ(ide_->ToolInterface(IID_IUnknown),
                  ide_->ToolInterface(which == kSingle ? IID_IToolAttach : IID_IPersistStorage));
        std::string name;
        ASSERT_EQ(ide_->ToolName(&name), S_OK);
        EXPECT_EQ(name, which == kSingle ? "KIV2" : "KIV2-GANG");
        auto* persist = static_cast<IPersistStorage*>(ide_->ToolInterface(IID_IPersistStorage));
        CLSID clsid{};
        // The CLSID a tool reports for persistence must equal the one registered for its ProgID,
        // or a saved workspace could not recreate the same tool.
        ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
        CLSID registered{};
        ASSERT_EQ(CLSIDFromProgID(kProgIds[which], &registered), S_OK);
        EXPECT_EQ(clsid, registered);
        ide_->ReleaseTool();
    }
    // Every block of task memory allocated during both turns must have been freed.
    EXPECT_EQ(CoTaskMemOutstanding(), 0u);
}

}  // namespace
}  // namespace kivtest
