// Readers of the public device fact files (../shared/data/devices).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json_reader.h"

namespace devdb {

struct GpOption {
    std::string name;
    uint32_t value = 0;
};
struct GpDirective {
    std::string name;
    std::vector<GpOption> options;
};
struct GpConfigWord {
    uint32_t address = 0, mask = 0, defaultValue = 0;
    std::vector<GpDirective> directives;
};
struct GpRange {
    bool present = false;
    uint32_t first = 0, last = 0;
};
// One processor block of gpasm -s.
struct GpProcessor {
    std::string name;       // maker's spelling, e.g. PIC16F877A
    std::string cls;        // PIC12, PIC12E, PIC14, PIC14E, PIC16E
    uint32_t programSize = 0;  // words (PIC16E: bytes)
    GpRange idlocs, config, eeprom;
    std::vector<GpConfigWord> words;
};

struct Pk2Family {
    int id = 0;
    std::string name;
    uint32_t idMask = 0;
    uint32_t blank = 0;
    int bytesPerLocation = 0;
    double vpp = 0.0;  // the family's programming voltage; 0: no high voltage
};

struct TsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    int Column(const std::string& name) const;
};

struct Facts {
    std::map<std::string, GpProcessor> gputils;            // by upper-case name
    std::map<std::string, std::vector<uint32_t>> devidAddr; // gputils-devid: name -> addresses
    Json pk2;
    std::map<int, Pk2Family> pk2Families;
    std::map<std::string, const Json*> pk2Parts;            // by upper-case name
    TsvTable pic32, dspic33e, datasheets;
    std::map<std::string, int> datasheetRow;                // upper-case name -> row
    std::map<std::string, std::string> piklabPic;           // upper-case name -> XML text
    std::map<std::string, std::string> piklabMem24;
};

std::string Upper(std::string s);
std::string ReadWholeFile(const std::string& path);  // throws when unreadable
Facts LoadFacts(const std::string& dir);

// Attribute or element value helpers for the piklab XML (plain text search).
std::string XmlAttr(const std::string& tagText, const std::string& attr);
// Text of the first tag that begins with prefix ("<memory name=\"code\"").
std::string XmlTag(const std::string& xml, const std::string& prefix);

}  // namespace devdb
