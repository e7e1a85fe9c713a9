// The family templates: the values no public document gives (the
// programmer's own codes and timings), one data file per programming family
// in tools/devdb/templates. A file is a table: its first row names the
// variants of the family, each further row is a key and its value in every
// variant ("-": the variant leaves the key unset). '#' starts a comment.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "device.h"

namespace devdb {

class FamilyTemplates {
public:
    // Reads every *.txt of the folder; the family is the file name without
    // its extension. Throws std::runtime_error on an unreadable or malformed file.
    static FamilyTemplates Load(const std::string& dir);

    // Sets the family variant's keys on the record, in the file's order.
    // Throws when the family or the variant is unknown.
    void Apply(Record& r, const std::string& family, const std::string& variant) const;

private:
    struct Family {
        std::vector<std::string> variants;
        std::vector<std::pair<std::string, std::vector<std::string>>> rows;  // key, value per variant
    };
    std::map<std::string, Family> families_;
};

}  // namespace devdb
