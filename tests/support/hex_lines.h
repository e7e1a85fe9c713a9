// HEX file text as lines: for tests that take a toolchain's file apart and
// put it back together with other line ends, blanks or a damaged line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivtest {

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// The index of the data record (type 00) after the first `skip` of them.
inline size_t DataLine(const std::vector<std::string>& lines, int skip) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() > 9 && lines[i].compare(7, 2, "00") == 0 && skip-- == 0) return i;
    ADD_FAILURE() << "no such data record";
    return 0;
}

}  // namespace kivtest
