// Texts the plug-in and its dialogs both show.
#pragma once
#include <string>

namespace kivplugin {

// The caption of the plug-in's message boxes.
inline constexpr const char* kPluginCaption = "Brenlow Systems KIV2 Family Programmers";
// What a fault raised inside the library is reported as.
inline constexpr const char* kLibraryFaultText = "Exception calling KIV DLL";

// A text of the plug-in with its cause on the next line (the library's
// message, the loader's): the text alone when there is no cause, and the
// cause without the text when it repeats it ("Can't open port:\n...").
inline std::string WithCause(const std::string& text, std::string cause) {
    if (cause.rfind(text, 0) == 0) {
        cause.erase(0, text.size());
        const size_t from = cause.find_first_not_of(": \t\r\n");
        cause.erase(0, from == std::string::npos ? cause.size() : from);
    }
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    return cause.empty() ? text : text + "\n" + cause;
}

}  // namespace kivplugin
