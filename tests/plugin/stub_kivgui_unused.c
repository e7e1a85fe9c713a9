/* The exports of the stand-in library that the plug-in binds but never
 * calls: present by name only. A variant leaves one out (STUB_OMIT_...). */

#ifndef STUB_OMIT_KivStartApplication
__attribute__((visibility("default"))) void KivStartApplication(void) {}
#endif
#ifndef STUB_OMIT_KivLoadHexAndSerFile
/* Like every export in this file, this has an empty body with no parameters. Nothing in the file
   reads or writes data, so only the presence of the name matters. */
__attribute__((visibility("default"))) void KivLoadHexAndSerFile(void) {}
#endif
#ifndef STUB_OMIT_KivReadDllVersion
/* Default visibility keeps each name in the dynamic symbol table even when the build hides symbols
   by default, so a lookup by name can find it. */
__attribute__((visibility("default"))) void KivReadDllVersion(void) {}
#endif
#ifndef STUB_OMIT_KivEnableProgressWindow
/* Compiled as C, these names are unmangled. That is the same form as the extern "C" exports of the
   C++ stub, so the two files together give one flat set of names. */
__attribute__((visibility("default"))) void KivEnableProgressWindow(void) {}
#endif
#ifndef STUB_OMIT_KivSetSleepOnWaitingRS232
__attribute__((visibility("default"))) void KivSetSleepOnWaitingRS232(void) {}
#endif
#ifndef STUB_OMIT_KivGetCommParm
__attribute__((visibility("default"))) void KivGetCommParm(void) {}
#endif
#ifndef STUB_OMIT_KivSetCommParm
/* Each guard is STUB_OMIT_ followed by the exact export name. Defining one such macro drops only
   that definition and leaves all the others. */
__attribute__((visibility("default"))) void KivSetCommParm(void) {}
#endif
#ifndef STUB_OMIT_KivSetDmRange
__attribute__((visibility("default"))) void KivSetDmRange(void) {}
#endif
#ifndef STUB_OMIT_KivCalcChecksum
__attribute__((visibility("default"))) void KivCalcChecksum(void) {}
#endif
#ifndef STUB_OMIT_KivSetSound
__attribute__((visibility("default"))) void KivSetSound(void) {}
#endif
#ifndef STUB_OMIT_KivGetSound
__attribute__((visibility("default"))) void KivGetSound(void) {}
#endif
#ifndef STUB_OMIT_KivSetChipEraseBeforeProg
/* None of these bodies touches StubState. A call to any of them would add no line to calls, and no
   result or throw could be forced for it. */
__attribute__((visibility("default"))) void KivSetChipEraseBeforeProg(void) {}
#endif
#ifndef STUB_OMIT_KivGetChipEraseBeforeProg
__attribute__((visibility("default"))) void KivGetChipEraseBeforeProg(void) {}
#endif
#ifndef STUB_OMIT_KivSaveByte24Lc01
__attribute__((visibility("default"))) void KivSaveByte24Lc01(void) {}
#endif
#ifndef STUB_OMIT_KivReadByte24Lc01
__attribute__((visibility("default"))) void KivReadByte24Lc01(void) {}
#endif
#ifndef STUB_OMIT_KivGetBuffers
__attribute__((visibility("default"))) void KivGetBuffers(void) {}
#endif
#ifndef STUB_OMIT_KivGetBuffersEx
__attribute__((visibility("default"))) void KivGetBuffersEx(void) {}
#endif
#ifndef STUB_OMIT_KivAlwaysUpdateSer
__attribute__((visibility("default"))) void KivAlwaysUpdateSer(void) {}
#endif
#ifndef STUB_OMIT_KivGenKey
__attribute__((visibility("default"))) void KivGenKey(void) {}
#endif
#ifndef STUB_OMIT_KivEraseCalib
__attribute__((visibility("default"))) void KivEraseCalib(void) {}
#endif
#ifndef STUB_OMIT_KivSingleWordRead
__attribute__((visibility("default"))) void KivSingleWordRead(void) {}
#endif
#ifndef STUB_OMIT_KivSingleWordWrite
__attribute__((visibility("default"))) void KivSingleWordWrite(void) {}
#endif
#ifndef STUB_OMIT_KivRamBufWrite
__attribute__((visibility("default"))) void KivRamBufWrite(void) {}
#endif
#ifndef STUB_OMIT_KivRamBufRead
__attribute__((visibility("default"))) void KivRamBufRead(void) {}
#endif
#ifndef STUB_OMIT_KivRamUsage
__attribute__((visibility("default"))) void KivRamUsage(void) {}
#endif
#ifndef STUB_OMIT_KivDllSelectProg
__attribute__((visibility("default"))) void KivDllSelectProg(void) {}
#endif
#ifndef STUB_OMIT_KivGetDeviceParams
__attribute__((visibility("default"))) void KivGetDeviceParams(void) {}
#endif
#ifndef STUB_OMIT_KivSetPmAddr
/* These setters pair with getters in the C++ stub that answer from pmStart, pmEnd and memorySpace.
   Nothing set through them changes those fields. */
__attribute__((visibility("default"))) void KivSetPmAddr(void) {}
#endif
#ifndef STUB_OMIT_KivSetMemorySpace
__attribute__((visibility("default"))) void KivSetMemorySpace(void) {}
#endif
#ifndef STUB_OMIT_KivGetMenuItem
__attribute__((visibility("default"))) void KivGetMenuItem(void) {}
#endif
#ifndef STUB_OMIT_KivGetInitiallyDisabledDevice
__attribute__((visibility("default"))) void KivGetInitiallyDisabledDevice(void) {}
#endif
#ifndef STUB_OMIT_KivSelectDevice
__attribute__((visibility("default"))) void KivSelectDevice(void) {}
#endif
#ifndef STUB_OMIT_KivGetCmdsEnable
__attribute__((visibility("default"))) void KivGetCmdsEnable(void) {}
#endif
#ifndef STUB_OMIT_KivGetInfoStrings
__attribute__((visibility("default"))) void KivGetInfoStrings(void) {}
#endif
#ifndef STUB_OMIT_KivCancelOperation
__attribute__((visibility("default"))) void KivCancelOperation(void) {}
#endif
#ifndef STUB_OMIT_KivLoadHexFile
__attribute__((visibility("default"))) void KivLoadHexFile(void) {}
#endif
#ifndef STUB_OMIT_KivSaveHexFile
__attribute__((visibility("default"))) void KivSaveHexFile(void) {}
#endif
#ifndef STUB_OMIT_KivGetFirstFuse
__attribute__((visibility("default"))) void KivGetFirstFuse(void) {}
#endif
#ifndef STUB_OMIT_KivGetNextFuse
__attribute__((visibility("default"))) void KivGetNextFuse(void) {}
#endif
#ifndef STUB_OMIT_KivSetFuses
__attribute__((visibility("default"))) void KivSetFuses(void) {}
#endif
#ifndef STUB_OMIT_KivGetSqtpDialog
__attribute__((visibility("default"))) void KivGetSqtpDialog(void) {}
#endif
#ifndef STUB_OMIT_KivValidateSqtpDialog
__attribute__((visibility("default"))) void KivValidateSqtpDialog(void) {}
#endif
#ifndef STUB_OMIT_KivCreateSqtpFile
__attribute__((visibility("default"))) void KivCreateSqtpFile(void) {}
#endif
#ifndef STUB_OMIT_KivSaveConfigFile
__attribute__((visibility("default"))) void KivSaveConfigFile(void) {}
#endif
#ifndef STUB_OMIT_KivIsConfigChanged
__attribute__((visibility("default"))) void KivIsConfigChanged(void) {}
#endif
#ifndef STUB_OMIT_KivChipProgram
/* Unlike KivDoAction in the C++ stub, these bodies change no image and replay no error lines. */
__attribute__((visibility("default"))) void KivChipProgram(void) {}
#endif
#ifndef STUB_OMIT_KivChipVerify
__attribute__((visibility("default"))) void KivChipVerify(void) {}
#endif
#ifndef STUB_OMIT_KivChipBlankCheck
__attribute__((visibility("default"))) void KivChipBlankCheck(void) {}
#endif
#ifndef STUB_OMIT_KivChipRead
__attribute__((visibility("default"))) void KivChipRead(void) {}
#endif
#ifndef STUB_OMIT_KivBlindConnect
__attribute__((visibility("default"))) void KivBlindConnect(void) {}
#endif
#ifndef STUB_OMIT_KivListSearch
__attribute__((visibility("default"))) void KivListSearch(void) {}
#endif
#ifndef STUB_OMIT_KivCheckFWFileVersion
__attribute__((visibility("default"))) void KivCheckFWFileVersion(void) {}
#endif
#ifndef STUB_OMIT_KivOpenConfigFile
__attribute__((visibility("default"))) void KivOpenConfigFile(void) {}
#endif
#ifndef STUB_OMIT_KivGetAboutInfo
__attribute__((visibility("default"))) void KivGetAboutInfo(void) {}
#endif
#ifndef STUB_OMIT_KivGetIdString
__attribute__((visibility("default"))) void KivGetIdString(void) {}
#endif
#ifndef STUB_OMIT_KivSetIdFromString
__attribute__((visibility("default"))) void KivSetIdFromString(void) {}
#endif
#ifndef STUB_OMIT_KivSetIdFromChecksum
__attribute__((visibility("default"))) void KivSetIdFromChecksum(void) {}
#endif
#ifndef STUB_OMIT_KivValidateVoltData
__attribute__((visibility("default"))) void KivValidateVoltData(void) {}
#endif
#ifndef STUB_OMIT_KivGetVoltData
__attribute__((visibility("default"))) void KivGetVoltData(void) {}
#endif
#ifndef STUB_OMIT_KivSetVoltData
__attribute__((visibility("default"))) void KivSetVoltData(void) {}
#endif
#ifndef STUB_OMIT_KivGetAdvancedData
__attribute__((visibility("default"))) void KivGetAdvancedData(void) {}
#endif
#ifndef STUB_OMIT_KivSetAdvancedData
__attribute__((visibility("default"))) void KivSetAdvancedData(void) {}
#endif
#ifndef STUB_OMIT_KivSetTempData
__attribute__((visibility("default"))) void KivSetTempData(void) {}
#endif
#ifndef STUB_OMIT_KivManKeyActions
__attribute__((visibility("default"))) void KivManKeyActions(void) {}
#endif
#ifndef STUB_OMIT_KivGetKivInternalBits
__attribute__((visibility("default"))) void KivGetKivInternalBits(void) {}
#endif
#ifndef STUB_OMIT_KivGetKivInternalStrings
__attribute__((visibility("default"))) void KivGetKivInternalStrings(void) {}
#endif
#ifndef STUB_OMIT_KivGetPreferences
__attribute__((visibility("default"))) void KivGetPreferences(void) {}
#endif
#ifndef STUB_OMIT_KivSetPreferences
__attribute__((visibility("default"))) void KivSetPreferences(void) {}
#endif
#ifndef STUB_OMIT_KivGetPreferenceItem
__attribute__((visibility("default"))) void KivGetPreferenceItem(void) {}
#endif
#ifndef STUB_OMIT_TestDBFile
/* This name lacks the Kiv prefix but is guarded the same way, by its exact name. */
__attribute__((visibility("default"))) void TestDBFile(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBTestWindow
/* These installers take no argument. Only KivInstallCBPutErrorLine in the C++ stub stores a
   callback in StubState; nothing passed to these is kept. */
__attribute__((visibility("default"))) void KivInstallCBTestWindow(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBDeviceEnable
__attribute__((visibility("default"))) void KivInstallCBDeviceEnable(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBMessageBox
__attribute__((visibility("default"))) void KivInstallCBMessageBox(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBOnChecksumChange
__attribute__((visibility("default"))) void KivInstallCBOnChecksumChange(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBOnManIdChange
__attribute__((visibility("default"))) void KivInstallCBOnManIdChange(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBOnOpenConfigFail
__attribute__((visibility("default"))) void KivInstallCBOnOpenConfigFail(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBOnSerDisabled
__attribute__((visibility("default"))) void KivInstallCBOnSerDisabled(void) {}
#endif
#ifndef STUB_OMIT_KivInstallCBOnRedrawChannelList
__attribute__((visibility("default"))) void KivInstallCBOnRedrawChannelList(void) {}
#endif
#ifndef STUB_OMIT_KivGetHexEditProgMem
__attribute__((visibility("default"))) void KivGetHexEditProgMem(void) {}
#endif
#ifndef STUB_OMIT_KivGetHexEditDataMem
__attribute__((visibility("default"))) void KivGetHexEditDataMem(void) {}
#endif
#ifndef STUB_OMIT_KivSelectProgrammerGet
/* KivSelectProgrammerSet in the C++ stub only logs its call and stores no type, so there is no
   state for this getter to read. */
__attribute__((visibility("default"))) void KivSelectProgrammerGet(void) {}
#endif
#ifndef STUB_OMIT_KivEnumProgrammerNames
__attribute__((visibility("default"))) void KivEnumProgrammerNames(void) {}
#endif
#ifndef STUB_OMIT_KivGangConfigurationGet
__attribute__((visibility("default"))) void KivGangConfigurationGet(void) {}
#endif
#ifndef STUB_OMIT_KivGangConfigurationSet
__attribute__((visibility("default"))) void KivGangConfigurationSet(void) {}
#endif
#ifndef STUB_OMIT_KivGangAssignBoxAddress
__attribute__((visibility("default"))) void KivGangAssignBoxAddress(void) {}
#endif
#ifndef STUB_OMIT_KivSetGangChannel
__attribute__((visibility("default"))) void KivSetGangChannel(void) {}
#endif
#ifndef STUB_OMIT_KivGetGangChannel
__attribute__((visibility("default"))) void KivGetGangChannel(void) {}
#endif
#ifndef STUB_OMIT_KivGetProjectName
__attribute__((visibility("default"))) void KivGetProjectName(void) {}
#endif
#ifndef STUB_OMIT_KivGetChannelInfo
__attribute__((visibility("default"))) void KivGetChannelInfo(void) {}
#endif
#ifndef STUB_OMIT_KivGetChannelList
__attribute__((visibility("default"))) void KivGetChannelList(void) {}
#endif
#ifndef STUB_OMIT_KivStaProgram
__attribute__((visibility("default"))) void KivStaProgram(void) {}
#endif
#ifndef STUB_OMIT_KivStaGetResults
__attribute__((visibility("default"))) void KivStaGetResults(void) {}
#endif
#ifndef STUB_OMIT_KivStaGetProjAll
__attribute__((visibility("default"))) void KivStaGetProjAll(void) {}
#endif
#ifndef STUB_OMIT_KivSetPortReopen
/* The exports of the C++ stub carry no STUB_OMIT guard, so only names defined in this file can be
   left out of a variant. */
__attribute__((visibility("default"))) void KivSetPortReopen(void) {}
#endif
