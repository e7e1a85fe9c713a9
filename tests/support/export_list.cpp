/*
 * Reads the two name sets the export check compares: names from an export-list text, and the
 * defined dynamic symbols parsed from nm output. Difference then reports the names one set has and
 * the other lacks. RunCommand captures a shell command's whole standard output through a pipe, so
 * the nm text arrives as one string.
 */
#include "export_list.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kivtest {

bool RunCommand(const std::string& command, std::string& output, int& status) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    size_t n;
    output.clear();
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose gives the command's wait status rather than a bare exit code, and the output is kept
    // even when the command failed.
    status = pclose(pipe);
    return true;
}

namespace {

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(blanks);
    // For "  ab \n", first is 2 and last is 3, giving "ab"; all-blank text gives "".
    return text.substr(first, last - first + 1);
}

}  // namespace

NameSet ParseExportList(std::istream& in) {
    NameSet names;
    std::string line;
    while (std::getline(in, line)) {
        std::string name = Trim(line);
        if (name.empty() || name[0] == '#') continue;
        names.insert(name);
    }
    return names;
}

NameSet ReadExportList(const std::string& path) {
    std::ifstream in(path);
    return ParseExportList(in);
}

std::string DefinedSymbolsCommand(const std::string& library) {
    return "nm -D --defined-only '" + library + "'";
}

NameSet ParseDefinedSymbols(const std::string& nmOutput) {
    NameSet names;
    std::istringstream in(nmOutput);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines without three fields are skipped.
        if (!(fields >> address >> type >> name)) continue;
        if (type == "A") continue;
        size_t at = name.find('@');
        // Cuts at the first '@', so both foo@V1 and foo@@V1 become foo.
        if (at != std::string::npos) name.erase(at);
        names.insert(name);
    }
    return names;
}

std::string Difference(const NameSet& a, const NameSet& b) {
    std::string list;
    for (const std::string& name : a) {
        // NameSet is a std::set, so the list comes out in sorted name order.
        if (b.count(name) == 0) list += "  " + name + "\n";
    }
    return list;
}

}  // namespace kivtest
