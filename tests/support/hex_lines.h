// HEX file text as lines: for tests that take a toolchain's file apart and
// put it back together with other line ends, blanks or a damaged line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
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

// A HEX file as a production line may hand it over, made from the
// toolchain's text. A damaged one comes with what the reader must say of it
// after the file's name; `line` gets the 1-based line it must name.
struct HexLineCase {
    const char* name;
    std::function<std::string(const std::string& toolchain, unsigned* line)> make;
    std::function<std::string(unsigned line)> refusal;  // null: the file is good
};

inline void PrintTo(const HexLineCase& c, std::ostream* os) { *os << c.name; }

// As the toolchain wrote it, with other line ends and blanks, with text
// after its end record (all good), and damaged on the way: a data line that
// lost its ':', a file cut before its end record, two files joined with a
// line between them.
inline std::vector<HexLineCase> HexLineCases() {
    return {
        {"as_gpasm_wrote_it", [](const std::string& text, unsigned*) { return text; }, nullptr},
        {"cr_lf_line_ends", [](const std::string& text, unsigned*) { return Joined(Lines(text), "\r\n"); }, nullptr},
        {"blank_lines_and_trailing_blanks",
         [](const std::string& text, unsigned*) {
             std::string blanked = "\r\n  \n";
             for (const std::string& line : Lines(text)) blanked += line + " \t\n\t\n";
             return blanked;
         },
         nullptr},
        {"data_line_without_its_colon",
         [](const std::string& text, unsigned* line) {
             std::vector<std::string> lines = Lines(text);
             const size_t at = DataLine(lines, 1);
             lines[at].erase(0, 1);
             *line = static_cast<unsigned>(at + 1);
             return Joined(lines, "\n");
         },
         [](unsigned line) { return ", line " + std::to_string(line) + ": not a record (no ':' at its start)"; }},
        {"cut_before_the_end_record",
         [](const std::string& text, unsigned*) {
             std::vector<std::string> lines = Lines(text);
             EXPECT_EQ(lines.back(), ":00000001FF");
             lines.pop_back();
             return Joined(lines, "\n");
         },
         [](unsigned) { return std::string(": no end record (type 01), the file may be cut short"); }},
        // Two files joined into one, a line of other text between them: the
        // second file's first record is refused, its line named.
        {"two_files_joined_with_a_line_between",
         [](const std::string& text, unsigned* line) {
             std::vector<std::string> lines = Lines(text);
             EXPECT_EQ(lines.back(), ":00000001FF");
             *line = static_cast<unsigned>(lines.size() + 2);
             return Joined(lines, "\n") + "junk\n" + text;
         },
         [](unsigned line) { return ", line " + std::to_string(line) + ": a record after the end record"; }},
        // Other text after the end record is not read.
        {"text_after_the_end_record", [](const std::string& text, unsigned*) { return text + "junk\n; 12:00\n"; },
         nullptr},
    };
}

}  // namespace kivtest
