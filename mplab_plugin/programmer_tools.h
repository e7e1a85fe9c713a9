// The two programmer tools the IDE creates: the single programmer and the
// gang programmer. Both hand the real work to the plug-in core.
#pragma once
#include "com/com_base.h"

namespace kivplugin {

constexpr kivcom::CLSID CLSID_KIV2Programmer = kivcom::MakeGuid("0B59DB76-88A4-4BC1-AC00-A29305AF13E2");
constexpr kivcom::CLSID CLSID_KIV2GANGProgrammer = kivcom::MakeGuid("A785FC9A-74B5-4B82-A2D7-294F798023E2");
constexpr kivcom::CLSID CLSID_RangeTable = kivcom::MakeGuid("75A8AF51-9F58-483D-A47B-6EA1F2F373B2");

// A new tool object with one reference, as its interface `iid`.
kivcom::HRESULT CreateProgrammerTool(bool gang, const kivcom::IID& iid, void** out);
kivcom::HRESULT CreateRangeTable(const kivcom::IID& iid, void** out);

// Objects alive in this module (for DllCanUnloadNow).
long LiveObjects();
void ObjectCreated();
void ObjectDestroyed();

// Runs an entry from the IDE: an exception becomes E_FAIL, never a crash
// of the host.
template <typename Body>
kivcom::HRESULT Entry(Body&& body) {
    try {
        return body();
    } catch (...) {
        return kivcom::E_FAIL;
    }
}

}  // namespace kivplugin
