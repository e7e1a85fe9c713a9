// Turns the public device facts into the emulator's table of word-addressed
// targets (emulator/device_models.cpp). Header-only so that the emulator's
// tests can check the committed table against the facts without running a
// program. Deterministic: rows in name order, numbers in upper-case hex.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace emudev {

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
};

inline std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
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
    std::string family;
    uint32_t deviceId = 0xFFFFFFFF;
    uint32_t locations = 0;
    bool osccal = false;
    uint32_t bandgapMask = 0;
};

// The part list is pretty-printed one field a line; only the scalar fields of
// each part are needed, so a line reader is enough.
inline std::map<std::string, Pk2Part> ReadPk2Parts(const std::string& path) {
    std::map<std::string, Pk2Part> parts;
    std::ifstream in(path);
    std::string line;
    bool inParts = false;
    std::string name;
    Pk2Part part;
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
        if (line == "  {") {
            name.clear();
            part = Pk2Part{};
        } else if (line == "  }" || line == "  },") {
            if (!name.empty()) {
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
            }
        }
    }
    return parts;
}

inline std::map<std::string, uint32_t> ReadDeviceIdAddresses(const std::string& path) {
    std::map<std::string, uint32_t> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);   // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t')) {
            cells.push_back(cell);
        }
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
            if (complete && row.config.size() <= 2) {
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
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = Trim(line.substr(0, colon));
        const std::string val = Trim(line.substr(colon + 1));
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

inline std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
    return buf;
}

// All rows: the gputils processors, completed with pk2 facts, then the
// encoders that pk2 lists; sorted by name.
inline std::vector<ModelRow> BuildRows(const std::string& devicesDir) {
    std::vector<ModelRow> rows = ReadGputils(devicesDir + "/gputils-properties.txt");
    const auto pk2 = ReadPk2Parts(devicesDir + "/pk2-parts.json");
    const auto devid = ReadDeviceIdAddresses(devicesDir + "/gputils-devid.tsv");
    std::vector<ModelRow> out;
    for (ModelRow& r : rows) {
        auto d = devid.find(r.name);
        auto p = pk2.find(r.name);
        if (d != devid.end()) {
            // A device-ID location whose value no source gives is left out:
            // the row would not describe the part fully.
            if (p == pk2.end() || p->second.deviceId == 0xFFFFFFFF || p->second.deviceId > 0xFFFF ||
                p->second.deviceId == 0xFFFF || p->second.deviceId == 0) {
                continue;
            }
            r.deviceIdAddress = d->second;
            r.deviceId = static_cast<uint16_t>(p->second.deviceId);
        }
        if (p != pk2.end()) {
            r.osccal = p->second.osccal;
            r.bandgapMask = static_cast<uint16_t>(p->second.bandgapMask);
        }
        out.push_back(r);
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

inline std::string RenderTable(const std::vector<ModelRow>& rows) {
    std::ostringstream s;
    s.imbue(std::locale::classic());   // the same digits whatever the host's locale
    s << "// Generated by tools/emudev from ../shared/data/devices (gputils-properties.txt,\n"
         "// gputils-devid.tsv, pk2-parts.json). Do not edit: run emudev again.\n"
         "#include \"device_models.h\"\n\n"
         "namespace kivemu {\n\n"
         "// name, core bits, flags, PM words, ID address, ID words, config address,\n"
         "// config words, masks, defaults, EEPROM address, EEPROM bytes, device-ID\n"
         "// address, device ID, CP word/mask/off, CPD word/mask/off, calibration bits\n"
         "const DeviceModel kDeviceModels[] = {\n";
    for (const ModelRow& r : rows) {
        std::string flags;
        auto add = [&](const char* f) { flags += flags.empty() ? f : std::string(" | ") + f; };
        if (r.enhanced) add("kModelEnhanced");
        if (r.encoder) add("kModelEncoder");
        if (r.osccal) add("kModelOscCal");
        if (flags.empty()) flags = "0";
        const ConfigWordFact c0 = r.config.size() > 0 ? r.config[0] : ConfigWordFact{};
        const ConfigWordFact c1 = r.config.size() > 1 ? r.config[1] : ConfigWordFact{};
        s << "    {\"" << r.name << "\", " << r.coreBits << ", " << flags << ", " << r.pmWords << ", "
          << Hex(r.idAddress, 4) << ", " << r.idWords << ", " << Hex(c0.address, 4) << ", " << r.config.size()
          << ", {" << Hex(c0.mask, 4) << ", " << Hex(c1.mask, 4) << "}, {" << Hex(c0.defaultValue, 4) << ", "
          << Hex(c1.defaultValue, 4) << "}, " << Hex(r.eepromAddress, 4) << ", " << r.eepromBytes << ", "
          << Hex(r.deviceIdAddress, 4) << ", " << Hex(r.deviceId, 4) << ", " << r.cp.word << ", "
          << Hex(r.cp.mask, 4) << ", " << Hex(r.cp.offValue, 4) << ", " << r.cpd.word << ", " << Hex(r.cpd.mask, 4)
          << ", " << Hex(r.cpd.offValue, 4) << ", " << Hex(r.bandgapMask, 4) << "},\n";
    }
    s << "};\n\nconst size_t kDeviceModelCount = sizeof kDeviceModels / sizeof kDeviceModels[0];\n\n"
         "}  // namespace kivemu\n";
    return s.str();
}

inline std::string GenerateDeviceModels(const std::string& devicesDir) { return RenderTable(BuildRows(devicesDir)); }

}  // namespace emudev
