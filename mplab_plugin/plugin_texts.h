// Texts the plug-in and its dialogs both show.
#pragma once
#include <string>

namespace kivplugin {

// The caption of the plug-in's message boxes.
inline constexpr const char* kPluginCaption = "Brenlow Systems KIV2 Family Programmers";
// What a fault raised inside the library is reported as.
inline constexpr const char* kLibraryFaultText = "Exception calling KIV DLL";

// The headings of a failure, one wording each whatever the command, and the
// cause on the lines under them ("Can't open file:\n/path: No such file or
// directory").
inline constexpr const char* kCantOpenFile = "Can't open file";
inline constexpr const char* kCantOpenPort = "Can't open port";

// A heading with its cause under it, and the heading alone when there is no
// cause; a cause that begins with the heading does not repeat it.
inline std::string Headed(const std::string& heading, std::string cause) {
    if (cause.rfind(heading, 0) == 0) {
        cause.erase(0, heading.size());
        const size_t from = cause.find_first_not_of(": \t\r\n");
        cause.erase(0, from == std::string::npos ? cause.size() : from);
    }
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    return cause.empty() ? heading + ":" : heading + ":\n" + cause;
}

// A failure and what it left done and undone, on the line under it.
inline std::string WithConsequence(const std::string& text, const std::string& consequence) {
    if (consequence.empty()) return text;
    return text.empty() ? consequence : text + "\n" + consequence;
}

// A text of the library in the plug-in's wording: no line ends in blanks
// (a heading with an empty channel name), and the library's several
// headings of a file that did not open read as one.
inline std::string LibraryText(const std::string& text) {
    std::string out;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        std::string line = text.substr(from, to - from);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        out += line;
        if (to < text.size()) out += '\n';
        from = to + 1;
    }
    for (const char* heading : {"Open file error:", "File Open failure:", "Can't open file for writing:"}) {
        const std::string h = heading;
        if (out.rfind(h, 0) == 0) return std::string(kCantOpenFile) + ":" + out.substr(h.size());
    }
    return out;
}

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
