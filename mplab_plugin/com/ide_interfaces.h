// The IDE's interfaces and the tool interfaces it calls, known by identifier
// and slot order only (slots 0-2 are IUnknown's). Slots whose use the IDE
// does not give are kept as placeholders so that later slots keep their
// numbers.
#pragma once
#include <cstdint>

#include "com_base.h"
#include "storage.h"

namespace kivcom {

// Only pointers to these interfaces are passed before their classes appear, so declaring the names
// is enough for the tool-side classes below to use them.
class IHostMenu;
class IHostToolbar;
class IHostDevice;
class IOutputPaneOwner;
class IToolMenu;
class IToolToolbar;

// ---- Tool side (the plug-in implements these) ------------------------------

constexpr IID IID_IToolAttach = MakeGuid("CAEAA2BF-C591-4C36-8361-0DD891E79436");
// IPersistStorage below puts GetClassID at slot 3, so a single IPersistStorage pointer can answer
// both this identifier and IID_IPersistStorage when both are listed to AnswerQuery.
constexpr IID IID_IPersist = MakeGuid("0000010C-0000-0000-C000-000000000046");
constexpr IID IID_IPersistStorage = MakeGuid("0000010A-0000-0000-C000-000000000046");
constexpr IID IID_IToolMenu = MakeGuid("855B0280-E3BB-11D3-9D8F-006008368E4D");
constexpr IID IID_IToolToolbar = MakeGuid("EF44DA61-EEB3-11D3-9D8F-006008368E4D");
constexpr IID IID_IProgrammerTool = MakeGuid("1DA7DC2D-1435-4CA5-9ED1-B5A190810F27");
constexpr IID IID_IProgrammerTool2 = MakeGuid("439CBC36-22D4-431C-8E42-389E667D1C30");
constexpr IID IID_IRangeTableTool = MakeGuid("9E4CBCFA-FD74-4786-A4BA-81E7BF581C6A");

// Attach receives the host only as an IUnknown, so the host-side interfaces further down are
// reached through that object's QueryInterface with their identifiers.
class IToolAttach : public IUnknown {
public:
    // A BSTR handed out through an out pointer is made with SysAllocString, and the receiving side
    // frees it with SysFreeString.
    virtual HRESULT GetName(BSTR* name) = 0;        // 3
    virtual HRESULT Attach(IUnknown* host) = 0;     // 4
    virtual HRESULT Slot5(void* argument) = 0;      // 5
    virtual HRESULT Detach() = 0;                   // 6
    // The answer is the result code itself, not an out value. 1 equals S_FALSE and 0 equals S_OK,
    // and Succeeded is true for both, so a caller has to compare the value rather than test for
    // success.
    virtual HRESULT IsBusy() = 0;                   // 7: 1 busy, 0 idle
protected:
    ~IToolAttach() = default;
};

// Slot order follows the platform's IPersistStorage: IPersist's GetClassID first, then the storage
// methods. An object's table must match it entry for entry.
class IPersistStorage : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* out) = 0;                     // 3
    virtual HRESULT IsDirty() = 0;                                  // 4
    virtual HRESULT InitNew(IStorage* storage) = 0;                 // 5
    virtual HRESULT Load(IStorage* storage) = 0;                    // 6
    // sameAsLoad is an int (nonzero for true), which keeps the argument the width of the
    // platform's BOOL.
    virtual HRESULT Save(IStorage* storage, int sameAsLoad) = 0;    // 7
    virtual HRESULT SaveCompleted(IStorage* storage) = 0;           // 8
    virtual HRESULT HandsOffStorage() = 0;                          // 9
protected:
    ~IPersistStorage() = default;
};

// Every method receives the host's menu object to work on, so the tool has no need to keep a
// pointer to the menu between calls.
class IToolMenu : public IUnknown {
public:
    virtual HRESULT BuildMenu(IHostMenu* menu) = 0;                       // 3
    virtual HRESULT HandCommandIds(IHostMenu* menu) = 0;                  // 4
    virtual HRESULT ExecuteMenu(IHostMenu* menu, uint32_t command) = 0;   // 5
    virtual HRESULT Slot6(void* a, void* b) = 0;                          // 6
protected:
    ~IToolMenu() = default;
};

class IToolToolbar : public IUnknown {
public:
    virtual HRESULT BuildToolbar(IHostToolbar* toolbar) = 0;                                  // 3
    virtual HRESULT Slot4(IHostToolbar* host) = 0;                                            // 4
    // The third argument is passed through unused by the shown declaration. Slot4 receives the
    // same host toolbar type as BuildToolbar.
    virtual HRESULT ExecuteToolbar(IHostToolbar* toolbar, uint32_t command, void* ignored) = 0; // 5
    virtual HRESULT Slot6(void* a, void* b) = 0;                                              // 6
protected:
    ~IToolToolbar() = default;
};

class IOutputPaneOwner : public IUnknown {
public:
    // This is the object given to IHostOutputWindow::RegisterPane as a pane's owner. Only its
    // single slot after IUnknown is declared.
    virtual HRESULT Slot3(void* argument) = 0;  // 3
protected:
    ~IOutputPaneOwner() = default;
};

class IProgrammerTool : public IUnknown {
public:
    virtual HRESULT Slot3(void* argument) = 0;                      // 3
    // The device comes in as IHostDevice, whose GetName gives its name as a BSTR that the tool
    // frees.
    virtual HRESULT CheckDevice(IHostDevice* device, void* ignored) = 0;  // 4
    virtual HRESULT Slot5() = 0;                                    // 5
    virtual HRESULT Slot6() = 0;                                    // 6
    virtual HRESULT Slot7() = 0;                                    // 7
    virtual HRESULT Slot8() = 0;                                    // 8
    virtual HRESULT Slot9() = 0;                                    // 9
    virtual HRESULT Slot10() = 0;                                   // 10
protected:
    ~IProgrammerTool() = default;
};

// Every slot is a placeholder, yet an implementation still has to provide all eight after IUnknown
// so that its table has the length the host indexes.
class IRangeTableTool : public IUnknown {
public:
    virtual HRESULT Slot3(void* a, void* b) = 0;   // 3
    virtual HRESULT Slot4(void* a, void* b) = 0;   // 4
    virtual HRESULT Slot5(void* a, void* b) = 0;   // 5
    virtual HRESULT Slot6(void* a) = 0;            // 6
    virtual HRESULT Slot7(void* a) = 0;            // 7
    virtual HRESULT Slot8() = 0;                   // 8
    virtual HRESULT Slot9(void* a) = 0;            // 9
    virtual HRESULT Slot10(void* a) = 0;           // 10
protected:
    ~IRangeTableTool() = default;
};

// ---- Host side (the IDE implements these) -----------------------------------

constexpr IID IID_IHostApplication = MakeGuid("DC17FA21-6909-11D7-8509-006008368E4D");
constexpr IID IID_IHostMemoryImages = MakeGuid("DC17FA22-6909-11D7-8509-006008368E4D");
constexpr IID IID_IHostToolRegistry = MakeGuid("D4349E35-0346-43AD-A178-24EDE8540EEB");
constexpr IID IID_IHostToolbars = MakeGuid("7A604E98-B80D-486E-B02B-D8DF4129F482");
constexpr IID IID_IHostRegionNotify = MakeGuid("16AD5CCD-CCA6-495B-94C7-590499417A35");
constexpr IID IID_IHostNotifyTarget = MakeGuid("F4ADAC3E-7D4A-45CA-A4DB-E11A0C576005");

// These are declared ahead because IHostApplication hands them out through pointer-to-pointer out
// arguments before their classes are defined.
class IHostOutputWindow;
class IHostStatus;
class IHostMemoryRegion;

// The Get methods write an interface pointer into the out argument. Holding it in a ComPtr through
// Out() releases it on every exit path.
class IHostApplication : public IUnknown {
public:
    virtual HRESULT GetCurrentDevice(IHostDevice** out) = 0;          // 3
    virtual HRESULT Slot4() = 0;                                      // 4
    virtual HRESULT Slot5() = 0;                                      // 5
    virtual HRESULT Slot6() = 0;                                      // 6
    virtual HRESULT GetOutputWindow(IHostOutputWindow** out) = 0;     // 7
    virtual HRESULT GetStatus(IHostStatus** out) = 0;                 // 8
    virtual HRESULT Slot9() = 0;                                      // 9
    virtual HRESULT Slot10() = 0;                                     // 10
    // The texts are zero-terminated UTF-16. `flags` is passed through unchanged, and `answer`
    // receives the value of the button that closed the box.
    virtual HRESULT MessageBox(const char16_t* text, const char16_t* caption, uint32_t flags,
                               int32_t* answer) = 0;                  // 11
protected:
    ~IHostApplication() = default;
};

class IHostDevice : public IUnknown {
public:
    virtual HRESULT Slot3() = 0;               // 3
    // Under the BSTR rules in com_base.h, the caller frees the returned name with SysFreeString.
    virtual HRESULT GetName(BSTR* name) = 0;   // 4
protected:
    ~IHostDevice() = default;
};

class IHostOutputWindow : public IUnknown {
public:
    // The cookie written here identifies the pane in later calls: UnregisterPane, WriteLine and
    // ShowPane all take it, so it must be kept until the pane is unregistered.
    virtual HRESULT RegisterPane(int32_t* cookie, const char16_t* name, IOutputPaneOwner* owner) = 0;  // 3
    virtual HRESULT UnregisterPane(int32_t cookie) = 0;                                                 // 4
    virtual HRESULT Slot5() = 0;                                                                        // 5
    // The two fixed numbers are passed as their names give them. `toolTag` points at a GUID that
    // tags the line with the tool writing it.
    virtual HRESULT WriteLine(int32_t cookie, const char16_t* text, int32_t colour, int32_t minusOne,
                              int32_t one, const GUID* toolTag) = 0;                                    // 6
    virtual HRESULT Slot7() = 0;                                                                        // 7
    virtual HRESULT ShowPane(int32_t cookie) = 0;                                                       // 8
protected:
    ~IHostOutputWindow() = default;
};

class IHostStatus : public IUnknown {
public:
    // SetPane addresses a status pane by its index, while SetText and ClearText take no index at
    // all.
    virtual HRESULT SetPane(int32_t pane, const char16_t* text) = 0;   // 3
    virtual HRESULT Slot4() = 0;                                       // 4
    virtual HRESULT SetText(const char16_t* text) = 0;                 // 5
    virtual HRESULT ClearText() = 0;                                   // 6
    virtual HRESULT Slot7() = 0;                                       // 7
    virtual HRESULT Reset() = 0;                                       // 8
protected:
    ~IHostStatus() = default;
};

// Unregister takes the same IToolMenu pointer that was passed to Register, so the tool must
// present one and the same object both times.
class IHostToolRegistry : public IUnknown {
public:
    virtual HRESULT Register(IToolMenu* tool, const GUID* toolTag) = 0;   // 3
    virtual HRESULT Unregister(IToolMenu* tool) = 0;                      // 4
protected:
    ~IHostToolRegistry() = default;
};

class IHostToolbars : public IUnknown {
public:
    // As with the tool registry, a toolbar is removed by the same IToolToolbar pointer it was
    // added with.
    virtual HRESULT AddToolbar(const char16_t* name, IToolToolbar* toolbar, const GUID* toolTag) = 0;  // 3
    virtual HRESULT RemoveToolbar(IToolToolbar* toolbar) = 0;                                          // 4
protected:
    ~IHostToolbars() = default;
};

// Menu item record: 31 bytes on the IDE's 32-bit platform; the caption is
// a full pointer here, so the record is 35 bytes.
#pragma pack(push, 1)
struct MenuItemRecord {
    uint32_t Command;
    // Top-level items carry kTopLevelMenu here, which is the same value. An item inside a submenu
    // carries the Command of its kind-2 parent.
    uint32_t Parent;    // 0x80000040 top level, else the submenu's command
    uint32_t Kind;      // 0 command, 1 separator, 2 submenu
    uint32_t HasText;   // 2 with a caption, 0 for separators
    uint32_t State;     // 0 enabled, 1 grayed, 2 checked, 3 grayed and checked
    // Packing to one byte removes padding, so Caption sits right after the five 4-byte fields, at
    // offset 20.
    BSTR Caption;
    uint8_t Zero[7];
};
// 5 × 4 + 8 + 7 = 35. This holds only where a BSTR is 8 bytes wide; with 4-byte pointers the same
// fields add up to 31.
static_assert(sizeof(MenuItemRecord) == 35);

// Toolbar item record: 30 bytes there, 38 here (two full pointers).
struct ToolbarItemRecord {
    uint32_t Command;
    uint32_t Position;
    uint32_t Image;
    // Style picks the item whose window GetItemWindow returns as an IHostLabel: the name label.
    uint32_t Style;     // 4 the name label, 0 buttons
    uint32_t Zero;
    BSTR Text;
    BSTR Tooltip;
    uint16_t Width;
};
// 5 × 4 + 2 × 8 + 2 = 38. With 4-byte pointers the sum would be 20 + 8 + 2 = 30.
static_assert(sizeof(ToolbarItemRecord) == 38);
#pragma pack(pop)

constexpr uint32_t kTopLevelMenu = 0x80000040u;

class IHostMenu : public IUnknown {
public:
    virtual HRESULT AddItem(MenuItemRecord* item) = 0;                        // 3: the IDE owns it
    virtual HRESULT Slot4() = 0;                                              // 4
    // AddCommandId registers a bare command number, with no record attached to it.
    virtual HRESULT AddCommandId(uint32_t command) = 0;                       // 5
    virtual HRESULT Slot6() = 0;                                              // 6
    virtual HRESULT SetState(uint32_t command, uint32_t state) = 0;           // 7
    virtual HRESULT SetCaption(uint32_t command, const char16_t* text) = 0;   // 8
protected:
    ~IHostMenu() = default;
};

// The window of a toolbar item (the name label).
class IHostLabel : public IUnknown {
public:
    virtual HRESULT SetText(const char16_t* text) = 0;  // 3
protected:
    ~IHostLabel() = default;
};

class IHostToolbar : public IUnknown {
public:
    // Bitmaps are named by their resource number.
    virtual HRESULT SetImages(uint32_t count, uintptr_t bitmap, uintptr_t bitmap2, uint32_t maskColour) = 0;  // 3
    virtual HRESULT AddItem(ToolbarItemRecord* item) = 0;                   // 4: the IDE owns it
    virtual HRESULT Slot5() = 0;                                            // 5
    // The label comes back as an interface pointer that the caller releases. SetText on it then
    // changes the label's text.
    virtual HRESULT GetItemWindow(uint32_t command, IHostLabel** out) = 0;  // 6
    virtual HRESULT Refresh() = 0;                                          // 7
    virtual HRESULT Slot8() = 0;                                            // 8
    virtual HRESULT SetItemState(uint32_t command, uint32_t state) = 0;     // 9
    virtual HRESULT Finish() = 0;                                           // 10
protected:
    ~IHostToolbar() = default;
};

// Memory kinds of the IDE's images.
constexpr uint32_t kMemoryProgram = 1;
// The kinds are single distinct bits (1, 8, 32, 64), each given alone to GetRegion.
constexpr uint32_t kMemoryEeprom = 8;
constexpr uint32_t kMemoryConfig = 32;
constexpr uint32_t kMemoryId = 64;

class IHostMemoryImages : public IUnknown {
public:
    // Each call hands out a region object for the one kind given, and the caller releases it.
    virtual HRESULT GetRegion(uint32_t kind, IHostMemoryRegion** out) = 0;  // 3
protected:
    ~IHostMemoryImages() = default;
};

// Length, WordSize and StartAddress report through out pointers. ReadWord and WriteWord carry a
// word as uint32_t whatever size WordSize reports.
class IHostMemoryRegion : public IUnknown {
public:
    virtual HRESULT Slot3() = 0;                                        // 3
    virtual HRESULT Slot4() = 0;                                        // 4
    virtual HRESULT Slot5() = 0;                                        // 5
    virtual HRESULT Length(uint32_t* bytes) = 0;                        // 6
    virtual HRESULT WordSize(uint32_t* bytes) = 0;                      // 7
    virtual HRESULT StartAddress(uint32_t* address) = 0;                // 8
    virtual HRESULT ReadWord(uint32_t address, uint32_t* value) = 0;    // 9
    virtual HRESULT WriteWord(uint32_t address, uint32_t value) = 0;    // 10
    virtual HRESULT Slot11() = 0;                                       // 11
    virtual HRESULT Slot12() = 0;                                       // 12
    virtual HRESULT Slot13() = 0;                                       // 13
    virtual HRESULT Slot14() = 0;                                       // 14
    virtual HRESULT Slot15() = 0;                                       // 15
    virtual HRESULT Slot16() = 0;                                       // 16
    virtual HRESULT Slot17() = 0;                                       // 17
    virtual HRESULT Slot18() = 0;                                       // 18
    virtual HRESULT Slot19() = 0;                                       // 19
    virtual HRESULT AddressIncrement(uint32_t* increment) = 0;          // 20
protected:
    ~IHostMemoryRegion() = default;
};

// There are no methods beyond IUnknown: only the object's identity is passed to IHostRegionNotify,
// so implementing it takes just QueryInterface, AddRef and Release.
class IHostNotifyTarget : public IUnknown {
protected:
    ~IHostNotifyTarget() = default;
};

class IHostRegionNotify : public IUnknown {
public:
    // All three calls take the same target type, and the two Change calls pass a zero as their
    // second argument.
    virtual HRESULT BeginChange(IHostNotifyTarget* target, uint32_t zero) = 0;  // 3
    virtual HRESULT EndChange(IHostNotifyTarget* target, uint32_t zero) = 0;    // 4
    virtual HRESULT Changed(IHostNotifyTarget* target) = 0;                     // 5
protected:
    ~IHostRegionNotify() = default;
};

}  // namespace kivcom
