/*
 * Loads a fact directory into one Facts value: gputils processor blocks, the device-ID address
 * table, the pk2 part list as parsed JSON, the pic32, dspic33e and datasheet TSV tables, and the
 * piklab XML files, with every name key upper-cased so lookups ignore case. Each fixed fact file
 * goes through ReadWholeFile, which throws, so a missing one aborts LoadFacts. The piklab
 * directories instead yield no entries when they cannot be opened. pk2Parts stores pointers to
 * elements of the pk2 JSON held in the same Facts.
 */
#include "facts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devdb {

std::string Upper(std::string s) {
    // Only ASCII a-z change, independent of the C locale; all other bytes pass through unchanged.
    for (char& c : s) if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing column throws rather than returning -1; with duplicate header names the first one
// wins.
int TsvTable::Column(const std::string& name) const {
    for (size_t i = 0; i < header.size(); ++i) if (header[i] == name) return int(i);
    throw std::runtime_error("no column " + name);
}

namespace {

// Empty fields are kept: "a\t\tb" gives {"a","","b"}, and a trailing separator gives a trailing
// empty cell. '\r' is dropped anywhere, so CRLF files split like LF files.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) { out.push_back(cur); cur.clear(); } else if (c != '\r') cur += c;
    }
    out.push_back(cur);
    return out;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    // An all-blank string returns empty, which also keeps b - a + 1 from being computed from npos.
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// strtoul with base 16 accepts an optional 0x prefix and stops at the first non-hex character, so
// "0x2007" and "2007" both give 0x2007; text with no hex digits gives 0.
uint32_t Hex(const std::string& s) { return uint32_t(std::strtoul(Trim(s).c_str(), nullptr, 16)); }

TsvTable ReadTsv(const std::string& path) {
    TsvTable t;
    std::istringstream in(ReadWholeFile(path));
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto cells = Split(line, '\t');
        // The first non-empty line is the header and is never stored as a row.
        if (first) { t.header = cells; first = false; continue; }
        // Rows are padded with empty cells or cut to the header width, so a header of 4 columns
        // turns "a\tb" into {"a","b","",""} and fixed indexes like r[3] stay in range.
        cells.resize(t.header.size());
        t.rows.push_back(cells);
    }
    return t;
}

// gpasm's processor name to the maker's spelling.
std::string GputilsName(const std::string& n) {
    std::string u = Upper(n);
    // Only an RF prefix followed by a digit is rewritten. For example "rf675f" upper-cases to
    // "RF675F" and its rest "675F" does not start with 509, so it becomes "rfPIC12F675F".
    if (u.rfind("RF", 0) == 0 && u.size() > 2 && std::isdigit((unsigned char)u[2])) {
        // rf509af -> rfPIC12C509AF, rf675f -> rfPIC12F675F
        std::string rest = u.substr(2);
        return std::string("rfPIC12") + (rest.rfind("509", 0) == 0 ? "C" : "F") + rest;
    }
    return u;
}

GpRange ParseRange(const std::string& v) {
    GpRange r;
    // The range needs the spaced " - "; without it present stays false. "0x2000 - 0x2003" gives
    // first 0x2000 and last 0x2003.
    auto dash = v.find(" - ");
    if (dash == std::string::npos) return r;
    r.present = true;
    r.first = Hex(v.substr(0, dash));
    r.last = Hex(v.substr(dash + 3));
    return r;
}

// Processor blocks are separated by blank lines. Each "key: value" line fills the current block,
// and flush stores it at every blank line and once more at end of file.
void ReadGputils(Facts& f, const std::string& path) {
    std::istringstream in(ReadWholeFile(path));
    std::string line;
    GpProcessor cur;
    bool have = false;
    auto flush = [&] {
        // Blocks without a Names line are discarded, and a later block with the same upper-case
        // name replaces an earlier one.
        if (have && !cur.name.empty()) f.gputils[Upper(cur.name)] = cur;
        cur = GpProcessor{};
        have = false;
    };
    while (std::getline(in, line)) {
        if (Trim(line).empty()) { flush(); continue; }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = Trim(line.substr(0, colon));
        std::string val = Trim(line.substr(colon + 1));
        if (key == "Names") {
            have = true;
            // Only the first of the comma-separated names is kept as the processor's name.
            cur.name = GputilsName(Trim(Split(val, ',')[0]));
        } else if (key == "Class") {
            cur.cls = val;
        } else if (key == "Program Size") {
            cur.programSize = uint32_t(std::strtoul(val.c_str(), nullptr, 10));
        } else if (key == "Idlocs Range") {
            cur.idlocs = ParseRange(val);
        } else if (key == "Config Range") {
            cur.config = ParseRange(val);
        } else if (key == "EEPROM Range") {
            cur.eeprom = ParseRange(val);
        } else if (key == "Config Word") {
            GpConfigWord w;
            // Pairs without '=' and unknown keys are ignored; fields that are not given keep their
            // 0 defaults.
            for (const auto& part : Split(val, ',')) {
                auto eq = part.find('=');
                if (eq == std::string::npos) continue;
                std::string k = Trim(part.substr(0, eq));
                uint32_t v = Hex(part.substr(eq + 1));
                if (k == "address") w.address = v;
                else if (k == "mask") w.mask = v;
                else if (k == "default") w.defaultValue = v;
            }
            cur.words.push_back(w);
        } else if (key == "Directive" && !cur.words.empty()) {
            cur.words.back().directives.push_back(GpDirective{val, {}});
        } else if (key == "Option" && !cur.words.empty() && !cur.words.back().directives.empty()) {
            auto eq = val.find('=');
            if (eq == std::string::npos) continue;
            GpOption o;
            o.name = Trim(val.substr(0, eq));
            // Only the text before the first '(' is parsed as hex, so a trailing parenthesised
            // note does not affect the value.
            o.value = Hex(Split(val.substr(eq + 1), '(')[0]);
            cur.words.back().directives.back().options.push_back(o);
        }
    }
    flush();
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // Only names longer than ".xml" itself are kept; sorting makes the load order
            // independent of readdir's order.
            if (n.size() > 4 && n.substr(n.size() - 4) == ".xml") out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::string XmlAttr(const std::string& tagText, const std::string& attr) {
    // The leading space keeps the search for "name" from matching inside "xname=". The first match
    // wins, and entities are returned undecoded.
    std::string key = " " + attr + "=\"";
    auto p = tagText.find(key);
    if (p == std::string::npos) return "";
    p += key.size();
    auto e = tagText.find('"', p);
    return e == std::string::npos ? "" : tagText.substr(p, e - p);
}

std::string XmlTag(const std::string& xml, const std::string& prefix) {
    auto p = xml.find(prefix);
    if (p == std::string::npos) return "";
    auto e = xml.find('>', p);
    // The result runs through the first '>' after the prefix, or to the end of the text when there
    // is none.
    return xml.substr(p, e == std::string::npos ? std::string::npos : e - p + 1);
}

Facts LoadFacts(const std::string& dir) {
    Facts f;
    ReadGputils(f, dir + "/gputils-properties.txt");
    TsvTable devid = ReadTsv(dir + "/gputils-devid.tsv");
    for (const auto& r : devid.rows) {
        std::vector<uint32_t> a;
        // Columns 2 and 3 hold the addresses; empty cells are skipped, so a name maps to zero, one
        // or two addresses.
        if (!r[2].empty()) a.push_back(Hex(r[2]));
        if (!r[3].empty()) a.push_back(Hex(r[3]));
        f.devidAddr[Upper(r[0])] = a;
    }
    f.pk2 = ParseJson(ReadWholeFile(dir + "/pk2-parts.json"));
    // Missing family fields read as 0 through the Json accessors.
    for (const auto& fam : f.pk2["families"].items) {
        Pk2Family pf;
        pf.id = int(fam.Int("family_id"));
        pf.name = fam.Str("name");
        pf.idMask = uint32_t(fam.Int("device_id_mask"));
        pf.blank = uint32_t(fam.Int("blank_value"));
        pf.bytesPerLocation = int(fam.Int("bytes_per_location"));
        pf.vpp = fam.Num("vpp_volts");
        f.pk2Families[pf.id] = pf;
    }
    for (const auto& p : f.pk2["parts"].items) {
        std::string n = Upper(Trim(p.Str("name")));
        // When the part list repeats a name, the first part wins.
        if (!f.pk2Parts.count(n)) f.pk2Parts[n] = &p;
    }
    f.pic32 = ReadTsv(dir + "/pic32-devices.tsv");
    f.dspic33e = ReadTsv(dir + "/dspic33e-pic24e.tsv");
    f.datasheets = ReadTsv(dir + "/datasheets.tsv");
    for (size_t i = 0; i < f.datasheets.rows.size(); ++i) {
        std::string n = Upper(f.datasheets.rows[i][0]);
        // A repeated datasheet name keeps the index of its last row.
        f.datasheetRow[n] = int(i);
    }
    for (const auto& n : ListDir(dir + "/piklab/pic"))
        f.piklabPic[Upper(n.substr(0, n.size() - 4))] = ReadWholeFile(dir + "/piklab/pic/" + n);
    for (const auto& n : ListDir(dir + "/piklab/mem24"))
        f.piklabMem24[Upper(n.substr(0, n.size() - 4))] = ReadWholeFile(dir + "/piklab/mem24/" + n);
    return f;
}

}  // namespace devdb
