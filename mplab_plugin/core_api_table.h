// The plug-in's one binding of the programming library: the library loaded
// by file name at run time and 120 of its exports looked up in a fixed
// order. Every call into the library goes through this table (or, for an
// export the table does not hold, through OptionalEntry).
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "kiv_api.h"

namespace kivplugin {

inline constexpr int kCoreApiEntries = 120;

inline constexpr std::array<std::string_view, kCoreApiEntries> kCoreApiNames = {
    "KivStartApplication", "KivInitCom", "KivLoadHexAndSerFile", "KivDoAction", "KivReleaseCom",
    "KivEndApplication", "KivReadDllVersion", "KivReadStaResOneCh", "KivEnableProgressWindow",
    "KivSaveEnvironment", "KivTransferEnvironmentToKiv", "KivSetSleepOnWaitingRS232", "KivGetPmAddr",
    "KivGetMemorySpace", "KivGetCommParm", "KivSetCommParm", "KivSetDmRange", "KivCalcChecksum",
    "KivSetSound", "KivGetSound", "KivSetChipEraseBeforeProg", "KivGetChipEraseBeforeProg",
    "KivSaveByte24Lc01", "KivReadByte24Lc01", "KivGetBuffers", "KivGetBuffersEx", "KivGetDisplayValues",
    "KivAlwaysUpdateSer", "KivGenKey", "KivEraseCalib", "KivSingleWordRead", "KivSingleWordWrite",
    "KivGetErrorMessage", "KivRamBufWrite", "KivRamBufRead", "KivRamUsage", "KivDllSelectProg",
    "KivGetDeviceParams", "KivSetPmAddr", "KivSetMemorySpace", "KivGetMenuItem",
    "KivGetInitiallyDisabledDevice", "KivSelectDevice", "KivSelectDeviceByName", "KivGetCmdsEnable",
    "KivGetInfoStrings", "KivCancelOperation", "KivGetLastMessage", "KivLoadHexFile", "KivSaveHexFile",
    "KivLoadSerFile", "KivDisableSqtp", "KivGetFirstFuse", "KivGetNextFuse", "KivSetFuses",
    "KivGetSqtpRegion", "KivGetSqtpDialog", "KivValidateSqtpDialog", "KivCreateSqtpFile",
    "KivSaveConfigFile", "KivIsConfigChanged", "KivChipProgram", "KivChipVerify", "KivChipBlankCheck",
    "KivChipRead", "KivConnect", "KivBlindConnect", "KivListSearch", "KivSetProgressBarView",
    "KivSetGetHardMemories", "KivCheckFWFileVersion", "KivFirmwareUpgrade", "KivOpenConfigFile",
    "KivGetAboutInfo", "KivGetIdString", "KivSetIdFromString", "KivSetIdFromChecksum",
    "KivValidateVoltData", "KivGetVoltData", "KivSetVoltData", "KivGetAdvancedData", "KivSetAdvancedData",
    "KivSetTempData", "KivManKeyActions", "KivGetKivInternalBits", "KivGetKivInternalStrings",
    "KivGetPreferences", "KivSetPreferences", "KivGetPreferenceItem", "TestDBFile",
    "KivInstallCBTestWindow", "KivInstallCBDeviceEnable", "KivInstallCBPutErrorLine",
    "KivInstallCBMessageBox", "KivInstallCBOnChecksumChange", "KivInstallCBOnManIdChange",
    "KivInstallCBOnOpenConfigFail", "KivInstallCBOnSerDisabled", "KivInstallCBOnRedrawChannelList",
    "KivGetHexEditProgMem", "KivGetHexEditDataMem", "KivGetProgMode", "KivSetProgMode",
    "KivSelectProgrammerGet", "KivSelectProgrammerSet", "KivEnumProgrammerNames",
    "KivGangConfigurationGet", "KivGangConfigurationSet", "KivGangAssignBoxAddress", "KivSetGangChannel",
    "KivGetGangChannel", "KivGetProjectName", "KivGetChannelInfo", "KivGetChannelList", "KivStaProgram",
    "KivStaGetResults", "KivStaGetProjAll", "KivGetConfig", "KivSetConfig", "KivSetPortReopen",
};

consteval int CoreApiIndex(std::string_view name) {
    for (int k = 0; k < kCoreApiEntries; ++k)
        if (kCoreApiNames[static_cast<size_t>(k)] == name) return k;
    throw "not an entry of the binding table";
}

struct CoreApiTable {
    void* module = nullptr;
    void* entries[kCoreApiEntries] = {};
};

// Loads the library named like a Windows module ("KivGui.dll" means
// libKivGui.so), beside the plug-in first, and binds every entry. Null on
// failure, with the Win32-style error left in LastBindError().
CoreApiTable* BindCoreLibrary(const std::u16string& fileName);
void UnbindCoreLibrary(CoreApiTable* table);
// 126 when the library could not be loaded, 127 when a name was missing, 8
// out of memory; 0 after a successful binding.
uint32_t LastBindError();
// What the loader said, or the export that was missing, for the last failed
// binding; "" after a successful one.
std::string LastBindErrorDetail();

// The process-wide slot (null when no library is bound).
CoreApiTable*& BoundTable();

// An export of the bound library that the table does not hold; null when
// the library lacks it or none is bound.
void* OptionalEntry(const char* name);

// The plug-in's own module file; empty when it cannot be told.
std::string PluginModulePath();
// The folder the plug-in's own module file lies in, with a trailing '/';
// empty when it cannot be told.
std::string PluginFolder();

}  // namespace kivplugin

// An entry of the bound table, typed as the export it stands for.
#define KIV_ENTRY(name)                                                                 \
    (reinterpret_cast<decltype(&::name)>(                                               \
        ::kivplugin::BoundTable()->entries[::kivplugin::CoreApiIndex(#name)]))
