// Texts the plug-in and its dialogs both show.
#pragma once

namespace kivplugin {

// The caption of the plug-in's message boxes.
inline constexpr const char* kPluginCaption = "Brenlow Systems KIV2 Family Programmers";
// What a fault raised inside the library is reported as.
inline constexpr const char* kLibraryFaultText = "Exception calling KIV DLL";

}  // namespace kivplugin
