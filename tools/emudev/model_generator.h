// Turns the public device facts into the emulator's table of targets
// (emulator/device_models.cpp): word-addressed cores, PIC18, 24xx EEPROMs.
// Header-only (but for the JSON reader it shares with devdb) so that the
// emulator's tests can check the committed table against the facts without
// running a program. Deterministic: rows in name order, numbers in upper-case hex.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <stdexcept>
#include <vector>

#include "../devdb/json_reader.h"

namespace emudev {

// Configuration words a word-addressed row carries (enhanced midrange parts
// have up to five).
constexpr size_t kMaxWordConfigWords = 6;

struct ConfigWordFact {
    uint32_t address = 0;
    uint16_t mask = 0;
    uint16_t defaultValue = 0;
};

// A code-protection field of one configuration word: protected unless the
// field holds its "OFF" value.
struct ProtectField {
    int word = -1;
    uint16_t mask = 0;
    uint16_t offValue = 0;
};

struct ModelRow {
    std::string name;
    int coreBits = 14;
    bool enhanced = false;
    bool encoder = false;
    bool osccal = false;
    uint32_t pmWords = 0;
    uint32_t idAddress = 0;
    uint32_t idWords = 0;
    std::vector<ConfigWordFact> config;
    uint32_t eepromAddress = 0;
    uint32_t eepromBytes = 0;
    uint32_t deviceIdAddress = 0;
    uint16_t deviceId = 0;
    ProtectField cp;
    ProtectField cpd;
    uint16_t bandgapMask = 0;
    // "Midrange", "Pic18" or "SerialEeprom"; the last two index their own fact rows.
    std::string family = "Midrange";
    int facts = 0;
    // How the part enters programming mode and at which levels (VoltageFacts).
    std::string entry = "Unknown";
    bool lowVoltageEntry = false;
    uint32_t vddMin = 0, vddMax = 0, vddNominal = 0;   // millivolts, 0: not given
    uint32_t vppMin = 0, vppMax = 0, vppNominal = 0;
};

// Where a PIC18 part's ID locations lie (byte address).
constexpr uint32_t kPic18IdLocations = 0x200000;

// A PIC18 part (byte addresses).
struct Pic18Row {
    std::string name;
    uint32_t pmBytes = 0;
    uint32_t idBytes = 0;
    uint32_t configAddress = 0;
    int configBytes = 0;
    uint8_t mask[16] = {};
    uint8_t erased[16] = {};
    uint32_t eepromBytes = 0;
    uint16_t deviceId = 0;
    uint8_t cpMask[16] = {};
    uint8_t cpdMask[16] = {};
};

struct SerialEepromRow {
    std::string name;
    uint32_t bytes = 0;
    uint32_t pageSize = 0;
    uint32_t blocks = 1;
};

inline std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A "key: value" line of the properties listing, both sides trimmed; false
// when the line has no colon.
inline bool PropertyLine(const std::string& line, std::string* key, std::string* val) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    *key = Trim(line.substr(0, colon));
    *val = Trim(line.substr(colon + 1));
    return true;
}

inline std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

inline bool ParseNumber(const std::string& text, uint32_t* out) {
    std::string t = Trim(text);
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(t.c_str(), &end, 0);
    if (end == t.c_str()) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// "0x2000 - 0x2003" -> first, last.
inline bool ParseRange(const std::string& text, uint32_t* first, uint32_t* last) {
    size_t dash = text.find(" - ");
    return dash != std::string::npos && ParseNumber(text.substr(0, dash), first) &&
           ParseNumber(text.substr(dash + 3), last);
}

struct Pk2Part {
    std::string name;          // as the part list spells it (dsPIC33FJ..., 24xx256)
    std::string family;
    uint32_t deviceId = 0xFFFFFFFF;
    uint32_t locations = 0;
    bool osccal = false;
    uint32_t bandgapMask = 0;
    // For the 24-bit parts the part list alone describes (PIC24F K-series).
    std::string group;
    uint32_t eepromLocations = 0;
    uint32_t eepromAddress = 0;
    uint32_t configCount = 0;
    uint32_t configAddress = 0;
    std::vector<uint32_t> configMasks;
    std::vector<uint32_t> configBlanks;
    uint32_t cpMask = 0;
    uint32_t cpWord = 0;
    uint32_t cpdMask = 0;
    uint32_t userIdCount = 0;
    uint32_t userIdAddress = 0;
    // Supply range for programming, in millivolts (0: not given), and whether
    // the part has a low-voltage entry.
    uint32_t vddMinMv = 0;
    uint32_t vddMaxMv = 0;
    bool lowVoltageEntry = false;
};

// Volts as written in the facts ("2.5", "13.25") to millivolts; false when
// the text is no plain non-negative number.
inline bool ParseMillivolts(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(v >= 0.0) || v > 100.0) return false;
    *out = static_cast<uint32_t>(v * 1000.0 + 0.5);
    return true;
}

// The part list is pretty-printed one field a line; only the scalar fields of
// each part are needed, so a line reader is enough.
inline std::map<std::string, Pk2Part> ReadPk2Parts(const std::string& path) {
    std::map<std::string, Pk2Part> parts;
    std::ifstream in(path);
    std::string line;
    bool inParts = false;
    std::string name;
    Pk2Part part;
    std::vector<uint32_t>* inList = nullptr;
    bool inSlots = false;   // the script slots: only low_voltage_entry matters
    auto value = [](const std::string& l) {
        size_t colon = l.find("\": ");
        std::string v = Trim(l.substr(colon + 3));
        if (!v.empty() && v.back() == ',') {
            v.pop_back();
        }
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    };
    while (std::getline(in, line)) {
        if (line.rfind(" \"parts\":", 0) == 0) {
            inParts = true;
            continue;
        }
        if (!inParts) {
            continue;
        }
        if (inSlots) {
            if (Trim(line).rfind("]", 0) == 0) inSlots = false;
            else if (Trim(line).rfind("\"low_voltage_entry\"", 0) == 0) part.lowVoltageEntry = true;
            continue;
        }
        if (inList != nullptr) {
            uint32_t n = 0;
            if (Trim(line).rfind("]", 0) == 0) inList = nullptr;
            else if (ParseNumber(value("\": " + Trim(line)), &n)) inList->push_back(n);
            continue;
        }
        if (line == "  {") {
            name.clear();
            part = Pk2Part{};
        } else if (line == "  }" || line == "  },") {
            if (!name.empty()) {
                part.name = Trim(name);
                parts[Upper(Trim(name))] = part;
            }
        } else if (line.rfind("   \"", 0) == 0 && line.size() > 4 && line[4] != ' ') {
            const std::string key = line.substr(4, line.find('"', 4) - 4);
            const std::string v = value(line);
            uint32_t n = 0;
            if (key == "name") {
                name = v;
            } else if (key == "family") {
                part.family = v;
            } else if (key == "device_id" && ParseNumber(v, &n)) {
                part.deviceId = n;
            } else if (key == "program_memory_locations" && ParseNumber(v, &n)) {
                part.locations = n;
            } else if (key == "osccal_save") {
                part.osccal = v == "true";
            } else if (key == "bandgap_mask" && ParseNumber(v, &n)) {
                part.bandgapMask = n;
            } else if (key == "family_group") {
                part.group = v;
            } else if (key == "eeprom_locations" && ParseNumber(v, &n)) {
                part.eepromLocations = n;
            } else if (key == "eeprom_address" && ParseNumber(v, &n)) {
                part.eepromAddress = n;
            } else if (key == "config_word_count" && ParseNumber(v, &n)) {
                part.configCount = n;
            } else if (key == "config_address" && ParseNumber(v, &n)) {
                part.configAddress = n;
            } else if (key == "code_protect_mask" && ParseNumber(v, &n)) {
                part.cpMask = n;
            } else if (key == "code_protect_config_word" && ParseNumber(v, &n)) {
                part.cpWord = n;
            } else if (key == "data_protect_mask" && ParseNumber(v, &n)) {
                part.cpdMask = n;
            } else if (key == "user_id_word_count" && ParseNumber(v, &n)) {
                part.userIdCount = n;
            } else if (key == "user_id_address" && ParseNumber(v, &n)) {
                part.userIdAddress = n;
            } else if (key == "vdd_min") {
                ParseMillivolts(v, &part.vddMinMv);
            } else if (key == "vdd_max") {
                ParseMillivolts(v, &part.vddMaxMv);
            } else if (key == "script_slots_present" && v != "[]") {
                inSlots = true;
            } else if (key == "config_masks" && v != "[]") {
                inList = &part.configMasks;
            } else if (key == "config_blanks" && v != "[]") {
                inList = &part.configBlanks;
            }
        }
    }
    return parts;
}

// The rows of a TSV file without its header line, cells split at tabs.
inline std::vector<std::vector<std::string>> ReadTsvRows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        size_t from = 0;
        for (size_t tab = line.find('\t'); ; tab = line.find('\t', from)) {
            cells.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

inline std::map<std::string, uint32_t> ReadDeviceIdAddresses(const std::string& path) {
    std::map<std::string, uint32_t> out;
    for (const auto& cells : ReadTsvRows(path)) {
        uint32_t address = 0;
        if (cells.size() >= 3 && ParseNumber(cells[2], &address)) {
            out[Upper(Trim(cells[0]))] = address;
        }
    }
    return out;
}

struct Directive {
    std::string name;
    int word = -1;
    std::vector<std::pair<std::string, uint16_t>> options;
};

inline bool IsPmProtectName(const std::string& n) {
    if (n == "CP") {
        return true;
    }
    if (n.size() < 3 || n.compare(0, 2, "CP") != 0) {
        return false;
    }
    for (size_t i = 2; i < n.size(); ++i) {
        if (n[i] < '0' || n[i] > '9') {
            return false;
        }
    }
    return true;
}

// The bits a directive covers and its "OFF" value.
inline bool ProtectFromDirective(const Directive& d, ProtectField* out) {
    uint16_t mask = 0;
    bool haveOff = false;
    uint16_t off = 0;
    for (const auto& o : d.options) {
        mask = static_cast<uint16_t>(mask | o.second | (o.second ^ d.options.front().second));
        if (o.first == "OFF") {
            haveOff = true;
            off = o.second;
        }
    }
    if (!haveOff || mask == 0) {
        return false;
    }
    // Several CP fields (CP0, CP1 ...) of one word merge into one.
    if (out->word >= 0 && out->word != d.word) {
        return true;
    }
    out->word = d.word;
    out->mask = static_cast<uint16_t>(out->mask | mask);
    out->offValue = static_cast<uint16_t>(out->offValue | (off & mask));
    return true;
}

// Reads gpasm's processor listing; keeps 12- and 14-bit cores that have a
// program size, ID locations and configuration words.
inline std::vector<ModelRow> ReadGputils(const std::string& path) {
    std::vector<ModelRow> rows;
    std::ifstream in(path);
    std::string line;
    ModelRow row;
    std::string cls;
    bool haveId = false;
    std::vector<Directive> directives;
    uint32_t configFirst = 0;
    uint32_t configLast = 0;
    bool haveConfigRange = false;
    auto flush = [&]() {
        if (!row.name.empty() && (cls == "PIC12" || cls == "PIC12E" || cls == "PIC14" || cls == "PIC14E") &&
            row.pmWords > 0 && haveId && !row.config.empty()) {
            row.coreBits = (cls == "PIC12" || cls == "PIC12E") ? 12 : 14;
            row.enhanced = cls == "PIC14E";
            // A baseline part with an internal RC oscillator keeps its
            // calibration value at its reset vector, the last program word
            // (the part list, where it has the part, says so itself).
            for (const Directive& d : directives) {
                for (const auto& o : d.options) {
                    if (row.coreBits == 12 && Upper(o.first).find("INTRC") != std::string::npos) row.osccal = true;
                }
            }
            // Config words listed by range but not individually would leave a
            // gap in the model; such a processor is not described fully.
            bool complete = true;
            if (haveConfigRange && configLast - configFirst + 1 != row.config.size()) {
                complete = false;
            }
            for (const Directive& d : directives) {
                if (IsPmProtectName(d.name)) {
                    ProtectFromDirective(d, &row.cp);
                } else if (d.name == "CPD" || d.name == "CPDF") {
                    ProtectFromDirective(d, &row.cpd);
                }
            }
            if (complete && row.config.size() <= kMaxWordConfigWords) {
                rows.push_back(row);
            }
        }
        row = ModelRow{};
        cls.clear();
        haveId = false;
        directives.clear();
        haveConfigRange = false;
    };
    while (std::getline(in, line)) {
        std::string key;
        std::string val;
        if (!PropertyLine(line, &key, &val)) {
            continue;
        }
        uint32_t a = 0;
        uint32_t b = 0;
        if (key == "Names") {
            flush();
            row.name = Upper(Trim(val.substr(0, val.find(','))));
        } else if (key == "Class") {
            cls = val;
        } else if (key == "Program Size") {
            ParseNumber(val.substr(0, val.find(' ')), &row.pmWords);
        } else if (key == "Idlocs Range" && ParseRange(val, &a, &b)) {
            row.idAddress = a;
            row.idWords = b - a + 1;
            haveId = true;
        } else if (key == "Config Range" && ParseRange(val, &a, &b)) {
            configFirst = a;
            configLast = b;
            haveConfigRange = true;
        } else if (key == "EEPROM Range" && ParseRange(val, &a, &b)) {
            row.eepromAddress = a;
            row.eepromBytes = b - a + 1;
        } else if (key == "Config Word") {
            // "address = 0x2007, mask = 0x2FCF, default = 0xFFFF"
            ConfigWordFact c;
            uint32_t v = 0;
            size_t p = val.find("address =");
            if (p != std::string::npos && ParseNumber(val.substr(p + 9, val.find(',', p) - p - 9), &v)) {
                c.address = v;
            }
            p = val.find("mask =");
            if (p != std::string::npos && ParseNumber(val.substr(p + 6, val.find(',', p) - p - 6), &v)) {
                c.mask = static_cast<uint16_t>(v);
            }
            p = val.find("default =");
            if (p != std::string::npos && ParseNumber(val.substr(p + 9), &v)) {
                c.defaultValue = static_cast<uint16_t>(v);
            }
            row.config.push_back(c);
        } else if (key == "Directive") {
            Directive d;
            d.name = val;
            d.word = static_cast<int>(row.config.size()) - 1;
            directives.push_back(d);
        } else if (key == "Option" && !directives.empty()) {
            const size_t eq = val.find('=');
            uint32_t v = 0;
            if (eq != std::string::npos && ParseNumber(val.substr(eq + 1, val.find('(') == std::string::npos
                                                                                ? std::string::npos
                                                                                : val.find('(') - eq - 1),
                                                       &v)) {
                directives.back().options.emplace_back(Trim(val.substr(0, eq)), static_cast<uint16_t>(v));
            }
        }
    }
    flush();
    return rows;
}

// The bits a directive's options cover.
inline uint16_t DirectiveMask(const Directive& d) {
    uint16_t mask = 0;
    for (const auto& o : d.options) {
        mask = static_cast<uint16_t>(mask | o.second | (o.second ^ d.options.front().second));
    }
    return mask;
}

// gpasm's PIC18 (class PIC16E) processors whose configuration is 14 bytes at
// 0x300000 or up to 16 bytes kept at the end of program memory.
inline std::vector<Pic18Row> ReadGputilsPic18(const std::string& path) {
    std::vector<Pic18Row> rows;
    std::ifstream in(path);
    std::string line;
    Pic18Row row;
    std::string cls;
    uint32_t configFirst = 0;
    uint32_t configLast = 0;
    bool haveConfig = false;
    bool fits = true;
    std::vector<std::pair<uint32_t, ConfigWordFact>> words;
    std::vector<std::pair<uint32_t, Directive>> directives;   // config byte index, directive
    auto flush = [&]() {
        if (!row.name.empty() && cls == "PIC16E" && row.pmBytes > 0 && haveConfig && fits) {
            const bool flash = configFirst < 0x200000;
            const uint32_t span = configLast - configFirst + 1;
            // In flash: 8 bytes (J parts) or 16, two a configuration word (J94/J99).
            if ((flash && span <= 16) || (!flash && configFirst == 0x300000 && span <= 14)) {
                const uint8_t flashBytes = span <= 8 ? 8 : 16;
                row.configAddress = configFirst;
                row.configBytes = flash ? flashBytes : 14;
                if (flash) row.pmBytes = configFirst + flashBytes;
                for (const auto& [i, w] : words) {
                    row.mask[i] = static_cast<uint8_t>(w.mask);
                    row.erased[i] = static_cast<uint8_t>(w.defaultValue);
                }
                // Bytes of the page that no configuration word uses read erased.
                if (flash) {
                    for (int i = 0; i < flashBytes; ++i) {
                        bool listed = false;
                        for (const auto& wi : words) listed = listed || wi.first == static_cast<uint32_t>(i);
                        if (!listed) row.erased[i] = 0xFF;
                    }
                }
                for (const auto& [i, d] : directives) {
                    const uint16_t m = DirectiveMask(d);
                    if (IsPmProtectName(d.name) || d.name == "CPB") row.cpMask[i] |= static_cast<uint8_t>(m);
                    else if (d.name == "CPD") row.cpdMask[i] |= static_cast<uint8_t>(m);
                }
                rows.push_back(row);
            }
        }
        row = Pic18Row{};
        cls.clear();
        haveConfig = false;
        fits = true;
        words.clear();
        directives.clear();
    };
    while (std::getline(in, line)) {
        std::string key;
        std::string val;
        if (!PropertyLine(line, &key, &val)) {
            continue;
        }
        uint32_t a = 0;
        uint32_t b = 0;
        if (key == "Names") {
            flush();
            row.name = Upper(Trim(val.substr(0, val.find(','))));
        } else if (key == "Class") {
            cls = val;
        } else if (key == "Program Size") {
            ParseNumber(val.substr(0, val.find(' ')), &row.pmBytes);
        } else if (key == "Idlocs Range" && ParseRange(val, &a, &b)) {
            row.idBytes = b - a + 1;
        } else if (key == "Config Range" && ParseRange(val, &a, &b)) {
            configFirst = a;
            configLast = b;
            haveConfig = true;
        } else if (key == "EEPROM Range" && ParseRange(val, &a, &b)) {
            row.eepromBytes = b - a + 1;
        } else if (key == "Config Word") {
            ConfigWordFact c;
            uint32_t v = 0;
            size_t p = val.find("address =");
            if (p != std::string::npos && ParseNumber(val.substr(p + 9, val.find(',', p) - p - 9), &v)) {
                c.address = v;
            }
            p = val.find("mask =");
            if (p != std::string::npos && ParseNumber(val.substr(p + 6, val.find(',', p) - p - 6), &v)) {
                c.mask = static_cast<uint16_t>(v);
            }
            p = val.find("default =");
            if (p != std::string::npos && ParseNumber(val.substr(p + 9), &v)) {
                c.defaultValue = static_cast<uint16_t>(v);
            }
            if (!haveConfig || c.address < configFirst || c.address - configFirst >= 16 || c.mask > 0xFF) {
                fits = false;
            } else {
                words.emplace_back(c.address - configFirst, c);
            }
        } else if (key == "Directive" && !words.empty()) {
            Directive d;
            d.name = val;
            directives.emplace_back(words.back().first, d);
        } else if (key == "Option" && !directives.empty()) {
            const size_t eq = val.find('=');
            uint32_t v = 0;
            const size_t paren = val.find('(');
            if (eq != std::string::npos &&
                ParseNumber(val.substr(eq + 1, paren == std::string::npos ? std::string::npos : paren - eq - 1), &v)) {
                directives.back().second.options.emplace_back(Trim(val.substr(0, eq)), static_cast<uint16_t>(v));
            }
        }
    }
    flush();
    return rows;
}

inline std::string XmlAttribute(const std::string& text, const std::string& element, const std::string& name) {
    const size_t e = text.find("<" + element + " ");
    if (e == std::string::npos) {
        return {};
    }
    const size_t end = text.find('>', e);
    const std::string tag = text.substr(e, end == std::string::npos ? std::string::npos : end - e);
    const size_t a = tag.find(" " + name + "=\"");
    if (a == std::string::npos) {
        return {};
    }
    const size_t v = a + name.size() + 3;
    return tag.substr(v, tag.find('"', v) - v);
}

// The names of a folder's *.xml files that start with one of the prefixes
// (any name when none is given), in name order.
inline std::vector<std::string> XmlFiles(const std::string& dir, const std::vector<std::string>& prefixes = {}) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string f = e.path().filename().string();
        const bool wanted = prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
                                return f.rfind(p, 0) == 0;
                            });
        if (wanted && f.size() > 4 && f.compare(f.size() - 4, 4, ".xml") == 0) files.push_back(f);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// piklab's 24xx descriptions: size, 256-byte blocks and page size.
inline std::vector<SerialEepromRow> ReadMem24(const std::string& dir, const std::vector<std::string>& files) {
    std::vector<SerialEepromRow> rows;
    for (const std::string& f : files) {
        std::ifstream in(dir + "/" + f);
        std::stringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        SerialEepromRow r;
        r.name = Upper(XmlAttribute(t, "device", "name"));
        uint32_t v = 0;
        if (r.name.empty() || !ParseNumber(XmlAttribute(t, "memory", "size"), &r.bytes) || r.bytes == 0) {
            continue;
        }
        if (ParseNumber(XmlAttribute(t, "memory", "page_size"), &v)) r.pageSize = v;
        if (ParseNumber(XmlAttribute(t, "memory", "nb_blocks"), &v) && v > 0) r.blocks = v;
        rows.push_back(r);
    }
    return rows;
}

// A 24-bit part (dsPIC30, dsPIC33F, PIC24H) from piklab's descriptions.
struct Pic24Row {
    std::string name;
    uint32_t pmWords = 0;
    uint32_t configAddress = 0;
    uint32_t configRegisters = 0;
    uint32_t configBits = 16;
    uint16_t mask[16] = {};
    uint32_t idAddress = 0;
    uint32_t idRegisters = 0;
    uint32_t eepromAddress = 0;
    uint32_t eepromBytes = 0;
    uint16_t deviceId = 0;
    uint32_t cpRegister = 0;
    uint16_t cpMask = 0;
    // Configuration words kept in program memory at configAddress (then
    // configRegisters is 0 and cpRegister counts these words).
    uint32_t flashConfigWords = 0;
};

// Device addresses of the ten configuration words above a dsPIC33E/PIC24E
// part's last user address.
constexpr uint32_t kDsPic33eConfigAddresses = 0x14;

// picberry gives dsPIC33EP512GP806 the last program address of the 256 KB
// parts (the facts' note flags it); its name and data sheet say 512 KB, as
// devdb has it. Without the correction its configuration words, at the top
// of the 512 KB, would fall outside the emulated memory.
inline uint32_t CorrectedLastAddress(const std::string& name, uint32_t last) {
    constexpr uint32_t kLast256Kb = 0x2ABFF;
    constexpr uint32_t kLast512Kb = 0x557FF;
    return last == kLast256Kb && name.find("512") != std::string::npos ? kLast512Kb : last;
}

// The range of piklab's <memory name="NAME" start=".." end=".."/>; false when absent.
inline bool XmlMemory(const std::string& t, const std::string& name, uint32_t* start, uint32_t* end) {
    const size_t m = t.find("<memory name=\"" + name + "\"");
    if (m == std::string::npos) return false;
    const std::string tag = t.substr(m, t.find('>', m) - m);
    return ParseNumber(XmlAttribute(tag + ">", "memory", "start"), start) &&
           ParseNumber(XmlAttribute(tag + ">", "memory", "end"), end) && *end >= *start;
}

// XmlMemory of the piklab description of a part (PIC16F630 -> 16F630.xml);
// false when piklab has no such part.
inline bool PiklabMemory(const std::string& dir, const std::string& name, const std::string& memory,
                         uint32_t* start, uint32_t* end) {
    std::ifstream in(dir + "/" + (name.rfind("PIC", 0) == 0 ? name.substr(3) : name) + ".xml");
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return XmlMemory(text.str(), memory, start, end);
}

// The dsPIC30, dsPIC33F and PIC24H parts whose configuration lives in
// registers at 0xF80000 (the parts that keep it in program memory are left
// out). dsPIC30 registers are 16 bits wide; the others 8, their implemented
// bits being the blank value piklab gives.
inline std::vector<Pic24Row> ReadPiklabPic24(const std::string& dir) {
    std::vector<Pic24Row> rows;
    for (const std::string& f : XmlFiles(dir, {"30F", "33F", "24H"})) {
        std::ifstream in(dir + "/" + f);
        std::stringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        const std::string arch = XmlAttribute(t, "device", "architecture");
        const std::string raw = XmlAttribute(t, "device", "name");
        Pic24Row r;
        r.name = Upper((arch == "24H" ? "PIC" : "DSPIC") + raw);
        r.name.replace(0, arch == "24H" ? 3 : 5, arch == "24H" ? "PIC" : "dsPIC");
        uint32_t a = 0, b = 0, id = 0;
        uint32_t codeStart = 0, codeEnd = 0;
        if (!XmlMemory(t, "code", &codeStart, &codeEnd) || !XmlMemory(t, "config", &r.configAddress, &b)) continue;
        if (codeStart != 0 || r.configAddress != 0xF80000) continue;
        r.pmWords = (codeEnd + 1) / 2;
        r.configRegisters = std::min<uint32_t>((b - r.configAddress + 1) / 2, 16);
        r.configBits = arch == "30F" ? 16 : 8;
        if (XmlMemory(t, "user_ids", &a, &b) && a == 0xF80010) {
            r.idAddress = a;
            r.idRegisters = (b - a + 1) / 2;
        }
        if (XmlMemory(t, "eeprom", &a, &b)) {
            r.eepromAddress = a;
            r.eepromBytes = b - a + 1;
        }
        if (!ParseNumber(XmlAttribute(t, "device", "id"), &id)) continue;
        r.deviceId = static_cast<uint16_t>(id);
        for (size_t c = t.find("<config "); c != std::string::npos; c = t.find("<config ", c + 1)) {
            const size_t next = t.find("<config ", c + 1);
            const std::string block = t.substr(c, next == std::string::npos ? std::string::npos : next - c);
            uint32_t offset = 0, wmask = 0, bvalue = 0;
            if (!ParseNumber(XmlAttribute(block, "config", "offset"), &offset) || offset / 2 >= 16) continue;
            ParseNumber(XmlAttribute(block, "config", "wmask"), &wmask);
            ParseNumber(XmlAttribute(block, "config", "bvalue"), &bvalue);
            const uint32_t index = offset / 2;
            r.mask[index] = static_cast<uint16_t>(r.configBits == 16 ? wmask : (bvalue & 0xFF));
            const size_t gcp = block.find("<mask name=\"GCP\"");
            uint32_t cp = 0;
            if (gcp != std::string::npos && ParseNumber(XmlAttribute(block.substr(gcp), "mask", "value"), &cp)) {
                r.cpRegister = index;
                r.cpMask = static_cast<uint16_t>(cp);
            }
        }
        rows.push_back(r);
    }
    return rows;
}

// A PIC32 part from the device table: sizes, row, configuration offset and
// device ID, with the code-protect bit of its configuration variant (the
// word of the configuration area that holds the field named CP, and its
// mask). A part without a known variant has no protection modelled.
struct Pic32Row {
    std::string name;
    uint32_t flashBytes = 0;
    uint32_t bootBytes = 0;
    uint32_t rowBytes = 0;
    uint32_t configOffset = 0;
    uint32_t deviceId = 0;
    uint32_t cpOffset = 0;
    uint32_t cpMask = 0;
};

// Per configuration variant: the byte offset of the word holding CP within
// the configuration area, and CP's mask. A missing file gives no variants;
// a malformed one throws, naming the file.
inline std::map<std::string, std::pair<uint32_t, uint32_t>> ReadPic32Protection(const std::string& path) {
    std::map<std::string, std::pair<uint32_t, uint32_t>> out;
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    std::stringstream text;
    text << in.rdbuf();
    devdb::Json facts;
    try {
        facts = devdb::ParseJson(text.str());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    for (const devdb::Json& variant : facts["variants"].items) {
        // The word order of the area, lowest address first.
        std::vector<std::string> order;
        for (const devdb::Json& w : variant["sector_word_order_low_to_high_address"].items) order.push_back(w.text);
        // The first field named CP, and the word it belongs to.
        const devdb::Json* cp = nullptr;
        std::string word;
        for (const devdb::Json& w : variant["words"].items) {
            for (const devdb::Json& f : w["fields"].items) {
                if (!cp && f.Str("name") == "CP") {
                    cp = &f;
                    word = w.Str("name");
                }
            }
        }
        uint32_t mask = 0;
        if (!cp || !ParseNumber(cp->Str("mask"), &mask)) continue;
        const auto at = std::find(order.begin(), order.end(), word);
        if (at != order.end() && mask != 0) {
            out[variant.Str("variant")] = {static_cast<uint32_t>(at - order.begin()) * 4, mask};
        }
    }
    return out;
}

inline std::vector<Pic32Row> ReadPic32Devices(const std::string& devicesDir) {
    std::vector<Pic32Row> rows;
    const auto protection = ReadPic32Protection(devicesDir + "/pic32-config-fields.json");
    for (const auto& cells : ReadTsvRows(devicesDir + "/pic32-devices.tsv")) {
        // A line that ends at an empty variant cell gives no part.
        if (cells.size() < 8 || (cells.size() == 8 && cells[7].empty())) continue;
        Pic32Row r;
        r.name = cells[0];
        uint32_t flashKb = 0, bootKb = 0;
        if (!ParseNumber(cells[1], &r.deviceId) || !ParseNumber(cells[2], &flashKb) || !ParseNumber(cells[3], &bootKb) ||
            !ParseNumber(cells[5], &r.rowBytes) || !ParseNumber(cells[6], &r.configOffset) || flashKb == 0 ||
            bootKb == 0)
            continue;
        r.flashBytes = flashKb * 1024;
        r.bootBytes = bootKb * 1024;
        r.deviceId &= 0x0FFFFFFF;
        const auto p = protection.find(cells[7]);
        if (p != protection.end()) {
            r.cpOffset = r.configOffset + p->second.first;
            r.cpMask = p->second.second;
        }
        rows.push_back(r);
    }
    return rows;
}

inline std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
    return buf;
}

struct Tables {
    std::vector<ModelRow> rows;
    std::vector<Pic18Row> pic18;
    std::vector<SerialEepromRow> i2c;
    std::vector<Pic24Row> pic24;
    std::vector<Pic32Row> pic32;
};

// piklab's device IDs by the maker's name (16F636 -> PIC16F636), for the
// parts the part list gives none.
inline std::map<std::string, uint32_t> ReadPiklabIds(const std::string& dir) {
    std::map<std::string, uint32_t> out;
    for (const std::string& f : XmlFiles(dir)) {
        std::ifstream in(dir + "/" + f);
        std::string head;
        std::string line;
        while (std::getline(in, line) && head.find("<device ") == std::string::npos) head = line;
        const std::string tag = head + ">";
        uint32_t id = 0;
        const std::string name = XmlAttribute(tag, "device", "name");
        const std::string arch = XmlAttribute(tag, "device", "architecture");
        if (name.empty() || !ParseNumber(XmlAttribute(tag, "device", "id"), &id) || id == 0 || id >= 0xFFFF) continue;
        const bool wide = arch == "30F" || arch == "33F";
        out[Upper((wide ? "DSPIC" : "PIC") + name)] = id;
    }
    return out;
}

// gpasm names the rfPIC parts by their short names (rf509af, rf675f).
inline std::string MakerName(const std::string& gpasmName) {
    if (gpasmName.rfind("RF509", 0) == 0) return "RFPIC12C" + gpasmName.substr(2);
    if (gpasmName.rfind("RF675", 0) == 0) return "RFPIC12F" + gpasmName.substr(2);
    return gpasmName;
}

// An enhanced-midrange part that only the part list describes (its
// configuration at 0x8007): sizes, ranges, masks and blank values, the CP
// and CPD bits of the word the list names (protected while any is 0).
inline bool Pk2EnhancedRow(const Pk2Part& part, ModelRow* r) {
    constexpr uint32_t kHexConfig = 0x1000E;
    if (part.configAddress != kHexConfig || part.configCount == 0 || part.configCount > kMaxWordConfigWords ||
        part.configMasks.size() != part.configCount || part.locations == 0 || part.deviceId == 0 ||
        part.deviceId >= 0xFFFF || part.userIdAddress == 0)
        return false;
    r->name = part.name;
    r->coreBits = 14;
    r->enhanced = true;
    r->pmWords = part.locations;
    r->idAddress = part.userIdAddress / 2;
    r->idWords = part.userIdCount;
    for (uint32_t i = 0; i < part.configCount; ++i) {
        ConfigWordFact c;
        c.address = kHexConfig / 2 + i;
        c.mask = static_cast<uint16_t>(part.configMasks[i]);
        c.defaultValue = static_cast<uint16_t>(i < part.configBlanks.size() ? part.configBlanks[i] : 0x3FFF);
        r->config.push_back(c);
    }
    if (part.eepromLocations != 0) {
        r->eepromAddress = part.eepromAddress / 2;
        r->eepromBytes = part.eepromLocations;
    }
    r->deviceIdAddress = kHexConfig / 2 - 1;
    r->deviceId = static_cast<uint16_t>(part.deviceId);
    if (part.cpWord >= 1 && part.cpWord <= part.configCount) {
        if (part.cpMask != 0) r->cp = {static_cast<int>(part.cpWord) - 1, static_cast<uint16_t>(part.cpMask),
                                       static_cast<uint16_t>(part.cpMask)};
        if (part.cpdMask != 0) r->cpd = {static_cast<int>(part.cpWord) - 1, static_cast<uint16_t>(part.cpdMask),
                                         static_cast<uint16_t>(part.cpdMask)};
    }
    return true;
}

// All rows: the gputils processors, completed with pk2 facts (piklab's ID
// where pk2 has none), the enhanced-midrange parts only pk2 lists, then the
// encoders that pk2 lists; sorted by name.
inline std::vector<ModelRow> BuildRows(const std::string& devicesDir) {
    std::vector<ModelRow> rows = ReadGputils(devicesDir + "/gputils-properties.txt");
    const auto pk2 = ReadPk2Parts(devicesDir + "/pk2-parts.json");
    const auto devid = ReadDeviceIdAddresses(devicesDir + "/gputils-devid.tsv");
    const auto piklabIds = ReadPiklabIds(devicesDir + "/piklab/pic");
    std::vector<ModelRow> out;
    std::set<std::string> taken;
    for (ModelRow& r : rows) {
        const std::string gpasmName = r.name;
        r.name = MakerName(gpasmName);
        auto d = devid.find(gpasmName);
        auto p = pk2.find(r.name);
        if (d != devid.end()) {
            // An ID no source gives is not made up: the location reads 0,
            // which is no part's ID.
            r.deviceIdAddress = d->second;
            const auto k = piklabIds.find(r.name);
            if (p != pk2.end() && p->second.deviceId != 0 && p->second.deviceId < 0xFFFF) {
                r.deviceId = static_cast<uint16_t>(p->second.deviceId);
            } else if (k != piklabIds.end()) {
                r.deviceId = static_cast<uint16_t>(k->second);
            }
        }
        uint32_t calStart = 0, calEnd = 0;
        if (p == pk2.end() && PiklabMemory(devicesDir + "/piklab/pic", r.name, "calibration", &calStart, &calEnd)) {
            // Where piklab places the calibration word: kept when it is the
            // last program word, the one the model holds.
            r.osccal = calStart == r.pmWords - 1;
        }
        // An rfPIC12F675 is a PIC12F675 and a transmitter in one package:
        // its calibration facts are the PIC12F675's.
        const auto cal = p != pk2.end() || r.name.rfind("RFPIC12F675", 0) != 0 ? p : pk2.find("PIC12F675");
        if (cal != pk2.end()) {
            r.osccal = cal->second.osccal;
            r.bandgapMask = static_cast<uint16_t>(cal->second.bandgapMask);
        }
        taken.insert(r.name);
        out.push_back(r);
    }
    for (const auto& [name, part] : pk2) {
        ModelRow r;
        if (!taken.count(name) && Pk2EnhancedRow(part, &r)) {
            taken.insert(name);
            out.push_back(r);
        }
    }
    for (const auto& [name, part] : pk2) {
        if (part.family.find("HCS") == std::string::npos || part.locations == 0) {
            continue;
        }
        ModelRow r;
        r.name = name;
        r.coreBits = 16;
        r.encoder = true;
        r.pmWords = part.locations / 2;   // 16-bit words; pk2 counts bytes
        out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const ModelRow& a, const ModelRow& b) { return a.name < b.name; });
    return out;
}

// A voltage range with its nominal level, in millivolts (0: not given).
struct VoltRange {
    uint32_t min = 0, max = 0, nominal = 0;
    bool Given() const { return max != 0; }
    // Widens to cover another range (either may be missing).
    void Cover(const VoltRange& o) {
        if (!o.Given()) return;
        if (!Given()) {
            *this = o;
            return;
        }
        min = std::min(min, o.min);
        max = std::max(max, o.max);
        if (nominal == 0) nominal = o.nominal;
    }
};

// The part list's families: programming voltage on MCLR/VPP by family name
// (0: no high-voltage entry).
inline std::map<std::string, uint32_t> ReadPk2FamilyVpp(const std::string& path) {
    std::map<std::string, uint32_t> out;
    std::ifstream in(path);
    std::string line, name;
    bool inFamilies = false;
    while (std::getline(in, line)) {
        if (line.rfind(" \"families\":", 0) == 0) inFamilies = true;
        else if (line.rfind(" \"parts\":", 0) == 0) break;
        if (!inFamilies) continue;
        const std::string t = Trim(line);
        auto value = [&](const char* key) -> std::string {
            const std::string k = std::string("\"") + key + "\": ";
            if (t.rfind(k, 0) != 0) return "";
            std::string v = t.substr(k.size());
            if (!v.empty() && v.back() == ',') v.pop_back();
            if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
            return v;
        };
        if (const std::string n = value("name"); !n.empty()) name = n;
        uint32_t mv = 0;
        if (const std::string v = value("vpp_volts"); !v.empty() && ParseMillivolts(v, &mv)) out[name] = mv;
    }
    return out;
}

// The attributes min, max and nominal of piklab's <voltages name="NAME" .../>.
inline VoltRange XmlVoltages(const std::string& t, const std::string& name) {
    VoltRange r;
    size_t at = t.find("<voltages name=\"" + name + "\"");
    if (at == std::string::npos) return r;
    const std::string tag = t.substr(at, t.find('>', at) - at) + ">";
    auto attr = [&](const char* a) {
        const std::string key = std::string(" ") + a + "=\"";
        const size_t p = tag.find(key);
        uint32_t mv = 0;
        if (p != std::string::npos) ParseMillivolts(tag.substr(p + key.size(), tag.find('"', p + key.size()) - p - key.size()), &mv);
        return mv;
    };
    r.min = attr("min");
    r.max = attr("max");
    r.nominal = attr("nominal");
    if (r.max < r.min) r = VoltRange{};
    return r;
}

// What piklab gives of a part's voltages: MCLR/VPP, and the supply for
// programming (the wider of its erase and write ranges).
struct PiklabVolts {
    VoltRange vpp;
    VoltRange vdd;
};

inline std::map<std::string, PiklabVolts> ReadPiklabVoltages(const std::string& dir) {
    std::map<std::string, PiklabVolts> out;
    for (const std::string& f : XmlFiles(dir)) {
        std::ifstream in(dir + "/" + f);
        std::stringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        const size_t d = t.find("<device ");
        if (d == std::string::npos) continue;
        const std::string tag = t.substr(d, t.find('>', d) - d) + ">";
        const std::string name = XmlAttribute(tag, "device", "name");
        const std::string arch = XmlAttribute(tag, "device", "architecture");
        if (name.empty()) continue;
        PiklabVolts v;
        v.vpp = XmlVoltages(t, "vpp");
        v.vdd = XmlVoltages(t, "vdd_prog");
        v.vdd.Cover(XmlVoltages(t, "vdd_prog_write"));
        const bool wide = arch == "30F" || arch == "33F";
        out[Upper((wide ? "DSPIC" : "PIC") + name)] = v;
    }
    return out;
}

// piklab's 24xx supply range: the widest of its clock ranges.
inline std::map<std::string, VoltRange> ReadMem24Voltages(const std::string& dir) {
    std::map<std::string, VoltRange> out;
    for (const std::string& f : XmlFiles(dir)) {
        std::ifstream in(dir + "/" + f);
        std::stringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        const std::string name = Upper(XmlAttribute(t, "device", "name"));
        VoltRange all;
        for (size_t at = t.find("<frequency "); at != std::string::npos; at = t.find("<frequency ", at + 1)) {
            const std::string tag = t.substr(at, t.find('>', at) - at) + ">";
            VoltRange r;
            if (ParseMillivolts(XmlAttribute(tag, "frequency", "vdd_min"), &r.min) &&
                ParseMillivolts(XmlAttribute(tag, "frequency", "vdd_max"), &r.max) && r.min <= r.max)
                all.Cover(r);
        }
        if (!name.empty() && all.Given()) out[name] = all;
    }
    return out;
}

// The supply level a fixture would choose inside a range: 5 V or 3.3 V when
// the range holds it, else its top.
inline uint32_t PreferredSupply(const VoltRange& r) {
    for (uint32_t mv : {5000u, 3300u})
        if (r.min <= mv && mv <= r.max) return mv;
    return r.max;
}

// The parts that share a part's data sheet or programming document
// (datasheets.tsv), by upper-case name; 41270 and 40001270 are one document.
inline std::map<std::string, std::vector<std::string>> ReadSiblings(const std::string& path) {
    const auto rows = ReadTsvRows(path);
    auto document = [](std::string n) {
        if (n.size() == 8 && n.compare(1, 3, "000") == 0) n = n.substr(0, 1) + n.substr(4);
        return n;
    };
    std::map<std::string, std::vector<std::string>> byDocument;   // column + number -> parts
    for (const auto& r : rows)
        for (size_t c : {size_t(1), size_t(4)})
            if (r.size() > c && !r[c].empty()) byDocument[std::to_string(c) + ":" + document(r[c])].push_back(Upper(r[0]));
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& r : rows) {
        const std::string self = Upper(r[0]);
        std::vector<std::string>& mine = out[self];
        for (size_t c : {size_t(1), size_t(4)}) {
            if (r.size() <= c || r[c].empty()) continue;
            for (const std::string& other : byDocument[std::to_string(c) + ":" + document(r[c])])
                if (other != self && std::find(mine.begin(), mine.end(), other) == mine.end()) mine.push_back(other);
        }
    }
    return out;
}

// How each row's part enters programming mode and at which levels:
// - serial EEPROMs and KeeLoq encoders have no VPP: only their supply counts;
// - a part list family with a programming voltage enters at high voltage,
//   one without (PIC24, dsPIC33, PIC18 J, PIC32, dsPIC30 SMPS) by a key
//   sequence with MCLR at supply level; parts the list lacks: dsPIC30 at high
//   voltage, the other 24-bit and the 32-bit parts by key;
// - supply: every range a source gives for programming, widened to cover
//   each (the part list's, piklab's erase and write ranges, the 24xx's);
// - high voltage: piklab's range for the part, else the range with the
//   lowest top piklab gives a part sharing its data sheet or programming
//   document, else the range piklab gives
//   the part list family's other members, else the family's level less
//   0.5 V up to 9 V (families below 9.5 V) or 13.5 V; enhanced midrange
//   cores at their own family's 8-9 V;
// - key entry: MCLR anywhere from the supply's bottom to piklab's top;
// - low-voltage entry where the part list has a script for it;
// - a part the sources lack by its own name has the facts of the part it is
//   made from (PIC12LF1840T39A: a PIC12LF1840 and a transmitter), the
//   longest known name it starts with, followed by a letter; a part with
//   neither has the facts of the parts sharing its data sheet or programming
//   document: the lowest top any of them gives, with its range.
inline void AddVoltageFacts(const std::string& devicesDir, Tables* t) {
    const auto pk2 = ReadPk2Parts(devicesDir + "/pk2-parts.json");
    const auto familyVpp = ReadPk2FamilyVpp(devicesDir + "/pk2-parts.json");
    const auto piklab = ReadPiklabVoltages(devicesDir + "/piklab/pic");
    const auto mem24 = ReadMem24Voltages(devicesDir + "/piklab/mem24");
    // Per part list family, the high-voltage range piklab gives its members.
    std::map<std::string, VoltRange> familyRange;
    for (const auto& [key, part] : pk2) {
        const auto k = piklab.find(key);
        if (k != piklab.end() && k->second.vpp.min >= 6000) familyRange[part.family].Cover(k->second.vpp);
    }
    auto partOf = [&](const std::string& name) -> const Pk2Part* {
        const std::string key = Upper(name);
        auto p = pk2.find(key);
        if (p == pk2.end() && key.size() > 1 && key.back() == 'A') p = pk2.find(key.substr(0, key.size() - 1) + "(A)");
        if (p == pk2.end()) p = pk2.find(key + "(A)");
        return p == pk2.end() ? nullptr : &p->second;
    };
    const auto siblings = ReadSiblings(devicesDir + "/datasheets.tsv");
    auto known = [&](const std::string& name) { return partOf(name) != nullptr || piklab.count(name) != 0; };
    auto madeFrom = [&](const std::string& name) -> std::string {
        for (size_t end = name.size(); end-- > 1;)
            if (std::isalpha(static_cast<unsigned char>(name[end])) &&
                std::isdigit(static_cast<unsigned char>(name[end - 1])) && known(name.substr(0, end)))
                return name.substr(0, end);
        return "";
    };
    auto supplyOf = [&](const std::string& name) {
        VoltRange vdd;
        const Pk2Part* part = partOf(name);
        if (part != nullptr && part->vddMaxMv != 0) vdd.Cover({part->vddMinMv, part->vddMaxMv, 0});
        if (const auto pik = piklab.find(name); pik != piklab.end()) vdd.Cover(pik->second.vdd);
        return vdd;
    };
    for (ModelRow& r : t->rows) {
        std::string key = Upper(r.name);
        if (!known(key) && !madeFrom(key).empty()) key = madeFrom(key);
        const Pk2Part* part = partOf(key);
        const auto pik = piklab.find(key);
        VoltRange vdd = supplyOf(key);
        // Without facts of its own: the sibling with the lowest supply top,
        // and the part list's family of the first sibling it has.
        const Pk2Part* sibling = nullptr;
        if (!known(key) && siblings.count(key)) {
            for (const std::string& s : siblings.at(key)) {
                const VoltRange v = supplyOf(s);
                if (v.Given() && (!vdd.Given() || v.max < vdd.max)) vdd = v;
                if (sibling == nullptr) sibling = partOf(s);
            }
        }
        const bool lowVoltageEntry = part != nullptr && part->lowVoltageEntry;
        if (part == nullptr) part = sibling;
        if (r.family == "SerialEeprom") {
            const std::string& piklabName = t->i2c[static_cast<size_t>(r.facts)].name;
            for (const std::string& n : {key, piklabName}) {
                const auto m = mem24.find(n);
                if (m != mem24.end()) vdd.Cover(m->second);
            }
        }
        if (vdd.Given()) {
            // piklab's nominal programming supply, else 5 V or 3.3 V as the range allows.
            const uint32_t given = pik != piklab.end() ? pik->second.vdd.nominal : 0;
            vdd.nominal = given != 0 && given >= vdd.min && given <= vdd.max ? given : PreferredSupply(vdd);
        }
        const VoltRange pikVpp = pik != piklab.end() ? pik->second.vpp : VoltRange{};
        std::string entry = "Unknown";
        if (r.family == "SerialEeprom" || r.encoder) {
            entry = "SupplyOnly";
        } else if (part != nullptr && familyVpp.count(part->family)) {
            entry = familyVpp.at(part->family) > 0 ? "HighVoltage" : "KeySequence";
        } else if (r.family == "Pic24") {
            entry = key.rfind("DSPIC30", 0) == 0 ? "HighVoltage" : "KeySequence";
        } else if (r.family == "Pic32") {
            entry = "KeySequence";
        } else if (pikVpp.Given()) {
            entry = pikVpp.min >= 6000 ? "HighVoltage" : "KeySequence";
        }
        VoltRange vpp;
        if (entry == "HighVoltage") {
            // The lowest top the guides of its siblings give.
            VoltRange sib;
            if (siblings.count(key))
                for (const std::string& s : siblings.at(key))
                    if (const auto q = piklab.find(s); q != piklab.end() && q->second.vpp.min >= 6000 &&
                                                       (!sib.Given() || q->second.vpp.max < sib.max))
                        sib = q->second.vpp;
            if (pikVpp.Given() && pikVpp.min >= 6000) {
                vpp = pikVpp;
            } else if (sib.Given()) {
                vpp = sib;
                // At the part list family's level where that lies within.
                const uint32_t level = part != nullptr && familyVpp.count(part->family) ? familyVpp.at(part->family) : 0;
                if (level >= vpp.min && level <= vpp.max) vpp.nominal = level;
            } else if (part != nullptr && familyVpp.count(part->family)) {
                const uint32_t level = familyVpp.at(part->family);
                const auto f = familyRange.find(part->family);
                if (f != familyRange.end()) vpp = f->second;
                else vpp = {level - 500, level < 9500 ? 9000u : 13500u, 0};
                vpp.nominal = level;
            }
            // An enhanced midrange core enters at 8-9 V (its data sheets'
            // VIHH) even where the part list files it under a 12 V family
            // (PIC12LF1552).
            const auto low = familyRange.find("Midrange/1.8V Min");
            if (r.enhanced && vpp.min >= 10000 && low != familyRange.end()) {
                vpp = low->second;
                vpp.nominal = low->second.max;
            }
        } else if (entry == "KeySequence") {
            vpp = vdd;
            if (pikVpp.Given()) {
                vpp.min = vpp.Given() ? std::min(vpp.min, pikVpp.min) : pikVpp.min;
                vpp.max = std::max(vpp.max, pikVpp.max);
            }
            vpp.nominal = vdd.nominal;
        }
        r.entry = entry;
        r.lowVoltageEntry = lowVoltageEntry;
        r.vddMin = vdd.min;
        r.vddMax = vdd.max;
        r.vddNominal = vdd.nominal;
        r.vppMin = vpp.min;
        r.vppMax = vpp.max;
        r.vppNominal = vpp.nominal;
    }
}


// The word-addressed rows, then a row for each PIC18 part with a device ID
// and each 24xx EEPROM, every family's facts in their own table.
inline Tables BuildTables(const std::string& devicesDir) {
    Tables t;
    t.rows = BuildRows(devicesDir);
    const auto pk2 = ReadPk2Parts(devicesDir + "/pk2-parts.json");
    std::set<std::string> taken;
    for (const ModelRow& r : t.rows) taken.insert(r.name);
    // A part's row in its family's table and its row in the main table, which
    // points at it; the name is then taken for the sources read after.
    auto add = [&](auto& table, const auto& facts, const std::string& name, int coreBits, uint32_t pmWords,
                   const char* family) {
        ModelRow r;
        r.name = name;
        r.coreBits = coreBits;
        r.pmWords = pmWords;
        r.family = family;
        r.facts = static_cast<int>(table.size());
        table.push_back(facts);
        t.rows.push_back(r);
        taken.insert(name);
    };
    const auto piklabIds = ReadPiklabIds(devicesDir + "/piklab/pic");
    for (Pic18Row& p : ReadGputilsPic18(devicesDir + "/gputils-properties.txt")) {
        if (taken.count(p.name)) continue;
        // The part list's ID, else piklab's; with neither the ID reads 0.
        const auto k = pk2.find(p.name);
        const auto q = piklabIds.find(p.name);
        if (k != pk2.end() && k->second.deviceId != 0 && k->second.deviceId < 0xFFFF) {
            p.deviceId = static_cast<uint16_t>(k->second.deviceId);
        } else if (q != piklabIds.end()) {
            p.deviceId = static_cast<uint16_t>(q->second);
        }
        // gpasm lists no ID locations for some K parts (K80, and the K22 and
        // K90 of 64/80 pins) that have eight at 0x200000: the part list's.
        if (p.idBytes == 0 && k != pk2.end() && k->second.userIdAddress == kPic18IdLocations)
            p.idBytes = k->second.userIdCount;
        add(t.pic18, p, p.name, 16, p.pmBytes / 2, "Pic18");
    }
    const std::string mem24 = devicesDir + "/piklab/mem24";
    for (const SerialEepromRow& e : ReadMem24(mem24, XmlFiles(mem24))) {
        if (taken.count(e.name)) continue;
        add(t.i2c, e, e.name, 8, e.bytes, "SerialEeprom");
    }
    // The part list's generic 24xx sizes (24xx256): each names the piklab
    // part of its size, the one with its digits first (24AA256, then 24LC32A).
    for (const auto& [key, part] : pk2) {
        if (part.group != "24xx EEPROM" || key.rfind("24XX", 0) != 0 || taken.count(part.name) || part.locations == 0)
            continue;
        const std::string digits = key.substr(4);
        int best = -1, bestRank = 4;
        for (size_t i = 0; i < t.i2c.size(); ++i) {
            const std::string& n = t.i2c[i].name;
            if (t.i2c[i].bytes != part.locations) continue;
            const size_t d = n.find_first_of("0123456789", 2);
            const std::string tail = d == std::string::npos ? "" : n.substr(d);
            const bool lettered = tail.size() == digits.size() + 1 && tail.rfind(digits, 0) == 0 &&
                                  tail.back() >= 'A' && tail.back() <= 'Z';
            const int rank = tail == digits ? 0 : lettered ? 1 : 2;
            if (rank < bestRank) {
                best = static_cast<int>(i);
                bestRank = rank;
            }
        }
        if (best < 0) continue;
        ModelRow r;
        r.name = part.name;
        r.coreBits = 8;
        r.pmWords = part.locations;
        r.family = "SerialEeprom";
        r.facts = best;
        t.rows.push_back(r);
        taken.insert(part.name);
    }
    for (Pic24Row w : ReadPiklabPic24(devicesDir + "/piklab/pic")) {
        if (taken.count(w.name)) continue;
        // piklab's blank values leave out bits its own field lists name
        // (IOL1WAY of FOSC, ALTI2C of FPOR on the dsPIC33FJ GP802): a byte
        // register implements every bit either source gives.
        const auto listed = pk2.find(Upper(w.name));
        if (w.configBits == 8 && listed != pk2.end() && listed->second.configMasks.size() == w.configRegisters)
            for (uint32_t i = 0; i < w.configRegisters; ++i)
                w.mask[i] = static_cast<uint16_t>(w.mask[i] | (listed->second.configMasks[i] & 0xFF));
        // piklab gives dsPIC33FJ16GS404 and 16GS504 the 6 KB code range of
        // the 06GS parts; the part list has the 16 KB (5632 instruction
        // words) their names and data sheets give. Where both list a part,
        // the part list's program size holds.
        if (listed != pk2.end() && listed->second.locations != 0) w.pmWords = listed->second.locations;
        add(t.pic24, w, w.name, 24, w.pmWords, "Pic24");
    }
    // The dsPIC33F and PIC24H parts piklab does not describe, from the part
    // list: byte-wide registers at 0xF80000 whose implemented bits are the
    // blank value the list gives, the unit ID registers above them. An "(A)"
    // entry covers the A part and the plain one.
    for (const auto& [key, part] : pk2) {
        if ((part.group != "dsPIC33F" && part.group != "PIC24H") || part.deviceId == 0 ||
            part.deviceId >= 0xFFFF || part.configAddress / 2 != 0xF80000 || part.configCount == 0 ||
            part.configCount > 16 || part.configMasks.size() != part.configCount || part.locations == 0)
            continue;
        Pic24Row w;
        w.pmWords = part.locations;
        w.configAddress = 0xF80000;
        w.configRegisters = part.configCount;
        w.configBits = 8;
        // Implemented: every bit the blank value or the mask gives (the
        // blank value of FICD on the dsPIC33FJ64GS608 leaves out JTAGEN,
        // which its mask names and an erase sets).
        const bool blanksGiven = part.configBlanks.size() == part.configCount;
        for (uint32_t i = 0; i < part.configCount; ++i)
            w.mask[i] = static_cast<uint16_t>((part.configMasks[i] | (blanksGiven ? part.configBlanks[i] : 0)) & 0xFF);
        // The unit ID registers follow the last configuration register:
        // 0xF80010 after eight, 0xF80012 after the nine of the dsPIC33FJ
        // GS6xx parts (whose odd 0xF80011 in the part list is no register).
        const uint32_t idAddress = w.configAddress + 2 * part.configCount;
        if (part.userIdCount != 0 && (part.userIdAddress / 2 == idAddress || part.userIdAddress / 2 == idAddress - 1)) {
            w.idAddress = idAddress;
            w.idRegisters = part.userIdCount;
        }
        w.deviceId = static_cast<uint16_t>(part.deviceId);
        if (part.cpMask != 0 && part.cpWord >= 1 && part.cpWord <= part.configCount) {
            w.cpRegister = part.cpWord - 1;
            w.cpMask = static_cast<uint16_t>(part.cpMask);
        }
        std::vector<std::string> names{part.name};
        const size_t a = part.name.find("(A)");
        if (a != std::string::npos) {
            const std::string base = part.name.substr(0, a);
            names = {base + "A", base};
        }
        for (const std::string& n : names) {
            if (taken.count(n)) continue;
            w.name = n;
            add(t.pic24, w, n, 24, w.pmWords, "Pic24");
        }
    }
    // The dsPIC33E and PIC24E parts of the table: program memory up to its
    // last address (picberry), or up to the last user address and the ten
    // configuration words above it (the variant table). Their configuration
    // words are program words; code protection is not modelled.
    for (const auto& r : ReadTsvRows(devicesDir + "/dspic33e-pic24e.tsv")) {
        if (r.size() < 5 || (r[1] != "dsPIC33E" && r[1] != "PIC24E") || taken.count(r[0])) continue;
        uint32_t last = 0, id = 0;
        uint32_t words = 0;
        if (ParseNumber(r[3], &last)) words = (CorrectedLastAddress(r[0], last) + 1) / 2;
        else if (ParseNumber(r[4], &last)) words = (last + 2 + kDsPic33eConfigAddresses) / 2;
        if (words == 0 || !ParseNumber(r[2], &id)) continue;
        Pic24Row w;
        w.name = r[0];
        w.pmWords = words;
        w.configBits = 16;
        w.deviceId = static_cast<uint16_t>(id);
        add(t.pic24, w, w.name, 24, w.pmWords, "Pic24");
    }
    // The PIC24FJ GA6/GB6 parts of the same table: program memory up to the
    // last address. Where their configuration words lie is not in the table,
    // so they are plain program words here.
    for (const auto& r : ReadTsvRows(devicesDir + "/dspic33e-pic24e.tsv")) {
        uint32_t last = 0, id = 0;
        if (r.size() < 4 || r[1] != "PIC24FJ" || taken.count(r[0]) || !ParseNumber(r[3], &last) ||
            !ParseNumber(r[2], &id))
            continue;
        Pic24Row w;
        w.name = r[0];
        w.pmWords = (last + 1) / 2;
        w.configBits = 16;
        w.deviceId = static_cast<uint16_t>(id);
        add(t.pic24, w, w.name, 24, w.pmWords, "Pic24");
    }
    // The PIC24FJ parts of the part list: configuration words in the last
    // words of program memory, code protection by the part list's word and mask.
    for (const auto& [name, part] : pk2) {
        if (part.group != "PIC24FJ" || taken.count(name) || part.deviceId == 0 || part.deviceId >= 0xFFFF ||
            part.configCount == 0 || part.configCount > 16 || part.locations == 0 ||
            part.configAddress / 2 != (part.locations - part.configCount) * 2)
            continue;
        Pic24Row w;
        w.name = name;
        w.pmWords = part.locations;
        w.configAddress = part.configAddress / 2;
        w.flashConfigWords = part.configCount;
        w.configBits = 16;
        w.deviceId = static_cast<uint16_t>(part.deviceId);
        if (part.cpMask != 0 && part.cpWord >= 1 && part.cpWord <= part.configCount) {
            w.cpRegister = part.cpWord - 1;
            w.cpMask = static_cast<uint16_t>(part.cpMask);
        }
        add(t.pic24, w, name, 24, w.pmWords, "Pic24");
    }
    // The PIC24F K-series, which only the part list describes: byte-wide
    // configuration registers and data EEPROM at the HEX addresses / 2.
    for (const auto& [name, part] : pk2) {
        if (part.group != "PIC24F (K)" || taken.count(name) || part.deviceId == 0 || part.deviceId >= 0xFFFF ||
            part.configCount == 0 || part.configCount > 16 || part.configMasks.size() != part.configCount)
            continue;
        Pic24Row w;
        w.name = name;
        w.pmWords = part.locations;
        w.configAddress = part.configAddress / 2;
        w.configRegisters = part.configCount;
        w.configBits = 8;
        for (uint32_t i = 0; i < part.configCount; ++i) w.mask[i] = static_cast<uint16_t>(part.configMasks[i] & 0xFF);
        if (part.eepromLocations != 0) {
            w.eepromAddress = part.eepromAddress / 2;
            w.eepromBytes = part.eepromLocations * 2;
        }
        w.deviceId = static_cast<uint16_t>(part.deviceId);
        if (part.cpMask != 0 && part.cpWord >= 1) {
            w.cpRegister = part.cpWord - 1;
            w.cpMask = static_cast<uint16_t>(part.cpMask);
        }
        add(t.pic24, w, name, 24, w.pmWords, "Pic24");
    }
    for (const Pic32Row& p : ReadPic32Devices(devicesDir)) {
        if (taken.count(p.name)) continue;
        add(t.pic32, p, p.name, 32, (p.flashBytes + p.bootBytes) / 4, "Pic32");
    }
    std::sort(t.rows.begin(), t.rows.end(), [](const ModelRow& a, const ModelRow& b) { return a.name < b.name; });
    AddVoltageFacts(devicesDir, &t);
    return t;
}


inline std::string Bytes16(const uint8_t* b) {
    std::string out = "{";
    for (int i = 0; i < 16; ++i) {
        out += (i ? ", " : "") + Hex(b[i], 2);
    }
    return out + "}";
}

inline std::string RenderTable(const Tables& t) {
    const std::vector<ModelRow>& rows = t.rows;
    std::ostringstream s;
    s.imbue(std::locale::classic());   // the same digits whatever the host's locale
    s << "// Generated by tools/emudev from ../shared/data/devices (gputils-properties.txt,\n"
         "// gputils-devid.tsv, pk2-parts.json, piklab/mem24, piklab/pic, dspic33e-pic24e.tsv,\n"
         "// pic32-devices.tsv, pic32-config-fields.json). Do not edit: run emudev again.\n"
         "#include \"device_models.h\"\n\n"
         "namespace kivemu {\n\n"
         "// PM bytes, ID bytes, config address, config bytes, config masks, erased\n"
         "// values, EEPROM bytes, device ID, CP masks, CPD masks\n"
         "const Pic18Model kPic18Models[] = {\n";
    for (const Pic18Row& p : t.pic18) {
        s << "    {" << p.pmBytes << ", " << p.idBytes << ", " << Hex(p.configAddress, 6) << ", " << p.configBytes
          << ", " << Bytes16(p.mask) << ", " << Bytes16(p.erased) << ", " << p.eepromBytes << ", "
          << Hex(p.deviceId, 4) << ", " << Bytes16(p.cpMask) << ", " << Bytes16(p.cpdMask) << "},  // " << p.name
          << "\n";
    }
    s << "};\n\n"
         "// bytes, page size, 256-byte blocks\n"
         "const SerialEepromModel kSerialEepromModels[] = {\n";
    for (const SerialEepromRow& e : t.i2c) {
        s << "    {" << e.bytes << ", " << e.pageSize << ", " << e.blocks << "},  // " << e.name << "\n";
    }
    s << "};\n\n"
         "// PM words, config address, registers, register bits, masks, ID address,\n"
         "// ID registers, EEPROM address, EEPROM bytes, device ID, CP register, CP mask,\n"
         "// configuration words kept in program memory\n"
         "const Pic24Model kPic24Models[] = {\n";
    for (const Pic24Row& w : t.pic24) {
        std::string masks = "{";
        for (int i = 0; i < 16; ++i) masks += (i ? ", " : "") + Hex(w.mask[i], 4);
        masks += "}";
        s << "    {" << w.pmWords << ", " << Hex(w.configAddress, 6) << ", " << w.configRegisters << ", "
          << w.configBits << ", " << masks << ", " << Hex(w.idAddress, 6) << ", " << w.idRegisters << ", "
          << Hex(w.eepromAddress, 6) << ", " << w.eepromBytes << ", " << Hex(w.deviceId, 4) << ", " << w.cpRegister
          << ", " << Hex(w.cpMask, 4) << ", " << w.flashConfigWords << "},  // " << w.name << "\n";
    }
    s << "};\n\n"
         "// flash bytes, boot flash bytes, row bytes, configuration offset, device ID,\n"
         "// CP word offset, CP mask\n"
         "const Pic32Model kPic32Models[] = {\n";
    for (const Pic32Row& p : t.pic32) {
        s << "    {" << p.flashBytes << ", " << p.bootBytes << ", " << p.rowBytes << ", " << Hex(p.configOffset, 4)
          << ", " << Hex(p.deviceId, 8) << ", " << Hex(p.cpOffset, 4) << ", " << Hex(p.cpMask, 8) << "},  // "
          << p.name << "\n";
    }
    s << "};\n\n"
         "// name, core bits, flags, PM words, ID address, ID words, config address,\n"
         "// config words, masks, defaults, EEPROM address, EEPROM bytes, device-ID\n"
         "// address, device ID, CP word/mask/off, CPD word/mask/off, calibration bits,\n"
         "// family, index of the family's facts, entry and its levels (mV: supply\n"
         "// min/max/nominal, MCLR/VPP min/max/nominal)\n"
         "const DeviceModel kDeviceModels[] = {\n";
    for (const ModelRow& r : rows) {
        std::string flags;
        auto add = [&](const char* f) { flags += flags.empty() ? f : std::string(" | ") + f; };
        if (r.enhanced) add("kModelEnhanced");
        if (r.encoder) add("kModelEncoder");
        if (r.osccal) add("kModelOscCal");
        if (flags.empty()) flags = "0";
        const uint32_t configAddress = r.config.empty() ? 0 : r.config[0].address;
        std::string masks = "{", defaults = "{";
        for (size_t i = 0; i < kMaxWordConfigWords; ++i) {
            const ConfigWordFact c = i < r.config.size() ? r.config[i] : ConfigWordFact{};
            masks += (i ? ", " : "") + Hex(c.mask, 4);
            defaults += (i ? ", " : "") + Hex(c.defaultValue, 4);
        }
        s << "    {\"" << r.name << "\", " << r.coreBits << ", " << flags << ", " << r.pmWords << ", "
          << Hex(r.idAddress, 4) << ", " << r.idWords << ", " << Hex(configAddress, 4) << ", " << r.config.size()
          << ", " << masks << "}, " << defaults << "}, " << Hex(r.eepromAddress, 4) << ", " << r.eepromBytes << ", "
          << Hex(r.deviceIdAddress, 4) << ", " << Hex(r.deviceId, 4) << ", " << r.cp.word << ", "
          << Hex(r.cp.mask, 4) << ", " << Hex(r.cp.offValue, 4) << ", " << r.cpd.word << ", " << Hex(r.cpd.mask, 4)
          << ", " << Hex(r.cpd.offValue, 4) << ", " << Hex(r.bandgapMask, 4) << ", Family::" << r.family << ", "
          << r.facts << ", {Entry::" << r.entry << ", " << (r.lowVoltageEntry ? "true" : "false") << ", "
          << r.vddMin << ", " << r.vddMax << ", " << r.vddNominal << ", " << r.vppMin << ", " << r.vppMax << ", "
          << r.vppNominal << "}},\n";
    }
    s << "};\n\nconst size_t kDeviceModelCount = sizeof kDeviceModels / sizeof kDeviceModels[0];\n\n"
         "}  // namespace kivemu\n";
    return s.str();
}

inline std::string GenerateDeviceModels(const std::string& devicesDir) { return RenderTable(BuildTables(devicesDir)); }

}  // namespace emudev
