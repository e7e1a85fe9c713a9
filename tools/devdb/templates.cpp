/*
 * Reads every family table in a folder into families_, keyed by file name, and later copies one
 * variant's column of a table onto a Record. Load parses each file in turn: the header line fixes
 * the variant count, and each later line must have that many values. Apply finds the variant's
 * column and sets only the keys whose cell is not kUnset.
 */
#include "templates.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "facts.h"

namespace devdb {
namespace {

// A cell holding this leaves the key unset, so the record keeps any value it already had.
const char* const kUnset = "-";

std::vector<std::string> Words(const std::string& line) {
    // Text from the first '#' on is dropped; a blank or comment-only line yields no words, and
    // Load skips it.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

FamilyTemplates FamilyTemplates::Load(const std::string& dir) {
    FamilyTemplates t;
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    if (ec) throw std::runtime_error("cannot read the templates in " + dir + ": " + ec.message());
    // Sorted so that files are read, and errors reported, in name order rather than directory
    // order.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        Family family;
        std::istringstream in(ReadWholeFile(path.string()));
        int lineNumber = 0;
        for (std::string line; std::getline(in, line);) {
            ++lineNumber;
            std::vector<std::string> words = Words(line);
            if (words.empty()) continue;
            const std::string where = path.string() + ":" + std::to_string(lineNumber);
            // The first non-empty line is the header: "key a b" gives the variants {a, b}, and
            // every later row then needs exactly three words.
            if (family.variants.empty()) {
                if (words.size() < 2 || words[0] != "key") throw std::runtime_error(where + ": expected \"key\" and the variant names");
                family.variants.assign(words.begin() + 1, words.end());
                continue;
            }
            if (words.size() != family.variants.size() + 1)
                throw std::runtime_error(where + ": expected a key and " + std::to_string(family.variants.size()) + " values");
            family.rows.emplace_back(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
        }
        // Also reached by a file holding only blank or comment lines.
        if (family.variants.empty()) throw std::runtime_error(path.string() + ": no variants");
        t.families_[path.stem().string()] = std::move(family);
    }
    return t;
}

void FamilyTemplates::Apply(Record& r, const std::string& family, const std::string& variant) const {
    auto f = families_.find(family);
    if (f == families_.end()) throw std::runtime_error("no template for the family " + family);
    const auto& variants = f->second.variants;
    auto v = std::find(variants.begin(), variants.end(), variant);
    if (v == variants.end()) throw std::runtime_error("no variant " + variant + " in the template " + family);
    // Load checked every row against the variant count, so values[column] is always in range.
    const size_t column = size_t(v - variants.begin());
    for (const auto& [key, values] : f->second.rows)
        if (values[column] != kUnset) r.Set(key, values[column]);
}

}  // namespace devdb
