// A shared library's export table against its export list: hosts bind by
// name, so the two must hold exactly the same names.
#pragma once
#include <istream>
#include <set>
#include <string>

namespace kivtest {

using NameSet = std::set<std::string>;

// Runs a shell command and gives its standard output and exit status; false
// when it could not be started.
bool RunCommand(const std::string& command, std::string& output, int& status);

// One name a line; blank lines and lines starting with '#' are skipped.
NameSet ParseExportList(std::istream& in);
// The same from a file; no names when it cannot be read.
NameSet ReadExportList(const std::string& path);

// The command that lists the library's defined dynamic symbols.
std::string DefinedSymbolsCommand(const std::string& library);
// Lines of `nm -D --defined-only`: "address type name" (name may carry @version).
// Every defined symbol counts, so a leaked variable shows up as well; only
// version-node names (type A) are not symbols of the code.
NameSet ParseDefinedSymbols(const std::string& nmOutput);

// The names of a missing from b, one "  name\n" each.
std::string Difference(const NameSet& a, const NameSet& b);

}  // namespace kivtest
