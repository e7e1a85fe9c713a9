// The small COM layer the plug-in and its host share: identifiers, result
// codes, reference-counted interfaces, class factories, wide strings and the
// task allocator. Interfaces are C++ classes whose virtual functions sit in
// slot order (no virtual destructors), so a slot number means the same as
// it does in the IDE's own interface tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kivcom {

using HRESULT = int32_t;
using ULONG = uint32_t;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals.
std::string GuidToString(const GUID& guid);
// The same form, braces optional, either case; false when malformed.
bool GuidFromString(const std::string& text, GUID* out);
// A compile-time identifier from its text form.
constexpr uint8_t HexDigit(char c) {
    return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10);
}
constexpr uint32_t HexField(const char* s, int from, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) v = (v << 4) | HexDigit(s[from + i]);
    return v;
}
// `text` without braces: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
constexpr GUID MakeGuid(const char* text) {
    GUID g{HexField(text, 0, 8), static_cast<uint16_t>(HexField(text, 9, 4)),
           static_cast<uint16_t>(HexField(text, 14, 4)), {}};
    g.Data4[0] = static_cast<uint8_t>(HexField(text, 19, 2));
    g.Data4[1] = static_cast<uint8_t>(HexField(text, 21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(HexField(text, 24 + 2 * i, 2));
    return g;
}

// Result codes the plug-in and its host use.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FF);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001D);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
// A Win32 error code as a result (facility 7).
constexpr HRESULT HResultFromWin32(uint32_t code) {
    return code == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}
// The system text of a result, as a message box shows it.
std::string HResultText(HRESULT hr);

constexpr IID IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");
constexpr IID IID_IClassFactory = MakeGuid("00000001-0000-0000-C000-000000000046");

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;  // 0
    virtual ULONG AddRef() = 0;                                       // 1
    virtual ULONG Release() = 0;                                      // 2
protected:
    ~IUnknown() = default;
};

// QueryInterface of an object that answers IUnknown and the interfaces
// listed, all with `self`.
template <typename Interface>
HRESULT AnswerQuery(Interface* self, const IID& iid, void** out, std::initializer_list<IID> answered) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool known = iid == IID_IUnknown;
    for (const IID& a : answered) known = known || iid == a;
    if (!known) return E_NOINTERFACE;
    *out = self;
    self->AddRef();
    return S_OK;
}

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;  // 3
    virtual HRESULT LockServer(int lock) = 0;                                        // 4
protected:
    ~IClassFactory() = default;
};

// Holds one reference; releases it on every exit path.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out argument: the old reference is dropped first.
    T** Out() { Reset(); return &p_; }
    void** OutVoid() { Reset(); return reinterpret_cast<void**>(&p_); }
    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
private:
    T* p_ = nullptr;
};

// Wide strings: UTF-16 units, because wchar_t is 32 bits here. A BSTR
// points at its units; its length in bytes sits in the four bytes before it
// and a zero unit follows it.
using BSTR = char16_t*;
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
// Conversions between BSTR / UTF-16 and 8-bit text (UTF-8).
std::u16string Widen(const std::string& text);
std::string Narrow(const char16_t* text);
std::string Narrow(const std::u16string& text);

// The task allocator: memory that crosses between plug-in and host is
// allocated here and freed here, whichever side frees it.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* block);
// Blocks handed out and not yet freed (the host checks that none leaks).
size_t CoTaskMemOutstanding();

// A fresh random identifier.
HRESULT CoCreateGuid(GUID* out);

}  // namespace kivcom
