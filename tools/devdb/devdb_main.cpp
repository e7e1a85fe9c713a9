// devdb: generates the built-in device database (65 pieces, the device table
// and the device menu) from the public device facts, and writes it as C++
// sources. Deterministic: stable order, no timestamps.
//
//   devdb <facts dir> <output dir> [--older]
//
// --older writes the older variant (the command-line build's menu of 1051
// entries, no DevId32CsVal/DevId32CsMask keys): the same numbering with the
// newest devices left out.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "device/database_lexer.h"
#include "device/database_parser.h"
#include "device/database_tables.h"
#include "facts.h"
#include "platform/file_util.h"

using namespace devdb;

namespace {

std::string Fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}
std::string H(uint32_t v) { return Fmt("0x%X", v); }
std::string D(uint32_t v) { return Fmt("%u", v); }
std::string F1(double v) { return Fmt("%.1f", v); }

const char* const kHeadings[23] = {
    "PIC12C MCU (OTP)", "PIC16C MCU (OTP)", "PIC10F MCU (Flash)", "PIC12F MCU (Flash)",
    "PIC16F MCU (Flash)", "PIC18F MCU", "PIC18F(J) MCU", "PIC18F(K) MCU", "PIC24E MCU",
    "PIC24FxxKAxxx MCU", "PIC24F(V)xxKL/KMxxx MCU", "PIC24FJ MCU", "PIC24H MCU", "dSPIC30 DSC",
    "dSPIC30 SMPS", "dSPIC33E DSC", "dSPIC33 DSC", "PIC32 MCU", "rfPIC MCU (OTP)",
    "HCSxxx (Keeloq)", "24xxx (I2C)", "PIC17C7xxx MCU (OTP)", "MCP250XX (OTP)"};
enum Heading { hPic12C, hPic16C, hPic10F, hPic12F, hPic16F, hPic18F, hPic18J, hPic18K, hPic24E,
               hPic24KA, hPic24KL, hPic24FJ, hPic24H, hDs30, hDs30Smps, hDs33E, hDs33, hPic32,
               hRfPic, hHcs, hI2c, hPic17, hMcp };

constexpr int kMenuDeviceRows = 1141;   // 1164 entries less 23 headings
constexpr int kOlderLeftOut = 113;      // 1164 - 1051
constexpr int kPieces = 65;
constexpr int kAt45Piece = 20;

// Piece 20 as the system fixes it: the serial-flash devices. Its trailer is
// computed like every other piece's.
const char* const kPiece20Body =
    " Fu45_DUMMY { CP: OFF xxxx_xxxx_xxx1_xxxx ON xxxx_xxxx_xxx0_xxxx } [INT_AT45DB081] BaseDevice 0 "
    "FirmMin 0x0A02 KivSubReq 0 FirmKiv2Min 0x0A02 FuseSet Fu45_DUMMY bIntAt45 1 VddDef 5.0 VddMin 5.0 "
    "VddMax 5.0 VppDef 13.0 VddToVpp 4 PmSize 1048576 PmStAddr 0 PmInitW 0xffff IdSize 0 DmSize 0 "
    "CmSize 0 FuAbsAddr 0 CsAdd 0 BufferSize 256 [INT_AT45DB081_32K] BaseDevice INT_AT45DB081 PmSize "
    "0x8000 [INT_AT45DB081_4M] BaseDevice INT_AT45DB081 PmSize 0x400000  ";

// A record under construction: keys in the order they are written; a later
// Set of the same key replaces the value in place.
struct Record {
    std::vector<std::pair<std::string, std::string>> keys;
    void Set(const std::string& k, const std::string& v) {
        for (auto& kv : keys) if (kv.first == k) { kv.second = v; return; }
        keys.emplace_back(k, v);
    }
    std::string Get(const std::string& k) const {
        for (auto& kv : keys) if (kv.first == k) return kv.second;
        return "";
    }
};

struct Device {
    std::string section;        // database section name
    std::string menuName;       // shown name; empty: no menu row
    int heading = -1;
    uint32_t number = 0;        // 0 until numbered
    bool newest = false;        // left out of the older variant
    int piece = -1;
    Record rec;
    std::string fuseSet;        // text of its fuse set (empty: none)
    std::string provenance;     // source of each field group
    std::string status;         // verified / defaulted
};

struct FuseSetText {
    std::string name;
    std::string body;  // everything after the name
};

// ---- Fuse sets from gputils' named options --------------------------------

const std::map<std::string, std::string> kFuseSynonyms = {
    {"FOSC", "OSC"}, {"WDTE", "WDT"}, {"WDTEN", "WDT"}, {"PWRTE", "PWRT"}, {"PWRTEN", "PWRT"},
    {"MCLRE", "MCLR"}, {"BODEN", "BOD"}, {"BOR", "BOD"}, {"DEBUG", "BKBUG"}, {"OSCS", "OSCEN"},
    {"CCPMX", "CCP1MX"}, {"STVR", "STVREN"}, {"MSSP7B_EN", "MSSP7"}, {"ECCPMX", "ECCPMUX"},
    {"CCP2MUX", "CCP2MX"}, {"PRICLKEN", "PCLKEN"}, {"CLKOEN", "CLKOUTEN"}, {"NPWRTEN", "PWRT"},
    {"BODENV", "BORV"}, {"BOR4V", "BORV"}, {"PBAD", "PBADEN"}, {"NZCD", "ZCDDIS"}, {"LPBOREN", "LPBOR"},
    {"NLPBOR", "LPBOR"}, {"WRTEN", "WRT"}, {"MPEEN", "MPE"},
    // gputils spells the table-read protection bits EBRT on some parts.
    {"EBRT0", "EBTR0"}, {"EBRT1", "EBTR1"}, {"EBRT2", "EBTR2"}, {"EBRT3", "EBTR3"}, {"EBRT4", "EBTR4"},
    {"EBRT5", "EBTR5"}, {"EBRT6", "EBTR6"}, {"EBRT7", "EBTR7"}, {"EBRTB", "EBTRB"}};

int FuseRowFor(const std::string& directive) {
    int row = kiv::FindFuseNameRow((directive + ":").c_str());
    if (row >= 0) return row;
    auto it = kFuseSynonyms.find(Upper(directive));
    if (it != kFuseSynonyms.end()) return kiv::FindFuseNameRow((it->second + ":").c_str());
    return -1;
}

// A setting name the lexer reads back as a plain word.
std::string SettingWord(std::string name) {
    for (char& c : name) if (c == '"' || c == ' ' || c == '\t') c = '_';
    if (name.size() > 31) name.resize(31);
    for (;;) {
        kiv::DatabaseToken t{};
        std::snprintf(t.text, sizeof t.text, "%s", name.c_str());
        kiv::ClassifyDatabaseWord(t);
        if (t.kind == kiv::TokenKind::PlainWord) return "\"" + name + "\"";
        name += "_";
    }
}

std::string Pattern(uint32_t value, uint32_t mask, int bits) {
    std::string p;
    for (int b = bits - 1; b >= 0; --b) {
        p += (mask >> b & 1) ? ((value >> b & 1) ? '1' : '0') : 'x';
        if (b % 4 == 0 && b) p += '_';
    }
    return p;
}

std::string WordOpener(int index) { return Fmt("{%d%c", index / 2 + 1, index % 2 ? 'H' : 'L'); }

// Body of a fuse set for the named config words; word index = position from
// the first configuration address (in address units of step).
std::string GputilsFuseBody(const GpProcessor& p, uint32_t first, uint32_t step, int numWords, int bytes,
                            int* skipped) {
    std::string body = Fmt(" NumWords %d BytesInWord %d", numWords, bytes);
    std::map<int, std::string> blocks;
    for (const auto& w : p.words) {
        int index = int((w.address - first) / step);
        if (index < 0 || index >= numWords) continue;
        std::string& b = blocks[index];
        for (const auto& d : w.directives) {
            int row = FuseRowFor(d.name);
            if (row < 0 || d.options.empty()) { ++*skipped; continue; }
            uint32_t mask = 0;
            for (const auto& o : d.options) mask |= o.value;
            if (!mask) { ++*skipped; continue; }
            b += std::string(" ") + kiv::kFuseNames[row].shortName;
            size_t n = 0;
            for (const auto& o : d.options) {
                if (++n > 32) break;
                b += " " + SettingWord(o.name) + " " + Pattern(o.value, mask, bytes == 1 ? 8 : 16);
            }
        }
    }
    for (const auto& [index, b] : blocks) body += " " + WordOpener(index) + b + " }";
    if (blocks.empty()) body += " {1L }";
    return body;
}

// ---- Family templates -------------------------------------------------------
// Values no public document gives: the programmer's own codes and timings.
// Each family's template is written here once; the emulator follows the same
// conventions.
void CommonTemplate(Record& r) {
    r.Set("BaseDevice", "0");
    r.Set("FirmMin", "0x0A02");      // oldest first-generation firmware that runs the algorithms
    r.Set("KivSubReq", "0");         // no sub-version requirement
    r.Set("FirmKiv2Min", "0x0A02");  // the same for the second generation
    r.Set("VddDef", "5.0");          // default programming supply
    r.Set("VddToVpp", "4");          // ms between Vdd and Vpp: enough for the target's POR
    r.Set("VddAbs", "6.5");          // absolute limit the voltage rules accept
    r.Set("VppAbs", "14.0");
}

// 12-bit baseline: OTP or flash with one configuration word, ID in 4 words.
void BaselineTemplate(Record& r, bool otp) {
    // Mode84 0 marks a one-time-programmable part: no bulk erase, no
    // low-voltage entry, no automatic ranges. Flash parts carry their
    // algorithm group (1 baseline and midrange, 2 enhanced midrange, 3 PIC18,
    // 4 dsPIC/PIC24, 5 PIC32, 6 serial memories, 7 encoders, 9 LVP entry).
    r.Set("Mode84", otp ? "0" : "1");
    r.Set("Bit12", "1");            // blank program word 0x0FFF
    r.Set("PmInitW", "0xFFF");
    r.Set("IdInitW", "0xFFF");
    r.Set("IdMask", "0xF");         // only the low nibble of an ID word is read back reliably
    r.Set("FuInitW", "0xFFF");
    r.Set("VppDef", "13.0");
    r.Set("CycMax", otp ? "25" : "1");   // OTP: at most 25 programming pulses per word
    r.Set("OverCoef", otp ? "11" : "0"); // OTP: 11 extra pulses after the word verifies
    r.Set("Dur71", otp ? "100" : "0");   // OTP: pulse length in microseconds
    r.Set("FlashProgDur", otp ? "0" : "2");  // ms per flash word write
    r.Set("FlashBulkDur", otp ? "0" : "10"); // ms per bulk erase
    r.Set("ChipEraseSeq", otp ? "0" : "1");  // 1: the programmer's baseline bulk-erase sequence
    // Bit 0: an electrically erasable part, so the bulk- and row-erase
    // preferences apply to it; a one-time-programmable part has no erase.
    if (!otp) r.Set("bNoEepgdCfgs", "1");
    r.Set("ProgComBeg", "8");       // command that starts a write (begin programming)
    r.Set("ProgComEnd", "14");      // command that ends it
    r.Set("PmBufSize", "2");
    r.Set("IdBufSize", "8");
}

// 14-bit midrange and enhanced midrange.
void MidrangeTemplate(Record& r, bool enhanced, bool otp) {
    r.Set("Mode84", otp ? "0" : enhanced ? "2" : "1");
    r.Set("PmInitW", "0x3FFF");
    r.Set("IdInitW", "0x3FFF");
    r.Set("IdMask", "0x3FFF");
    r.Set("FuInitW", "0x3FFF");
    r.Set("VppDef", enhanced ? "9.0" : "13.0");
    r.Set("CycMax", otp ? "25" : "1");
    r.Set("OverCoef", otp ? "3" : "0");   // OTP: three times the pulses the word needed
    r.Set("Dur71", otp ? "100" : "0");
    r.Set("FlashProgDur", otp ? "0" : "3");
    r.Set("FlashBulkDur", otp ? "0" : "10");
    r.Set("FlashDmDur", otp ? "0" : "6");  // ms per data-EEPROM byte
    r.Set("ChipEraseSeq", otp ? "0" : (enhanced ? "3" : "2"));  // bulk erase sequence of the group
    if (!otp) r.Set("bNoEepgdCfgs", "1");  // erasable: the erase preferences apply (as baseline)
    r.Set("ProgComBeg", "8");
    r.Set("ProgComEnd", enhanced ? "10" : "23");
    r.Set("IdStAddr", "0");
    r.Set("PmBufSize", "4");       // words per write block of the older midrange parts
    r.Set("IdBufSize", "8");
    r.Set("CsMaskFu2", "0");
}

void Pic18Template(Record& r, int jVariant) {
    r.Set("Mode84", "3");          // algorithm group 3: PIC18 table writes
    r.Set("bPic18F", "1");
    r.Set("b18Jof18F", D(jVariant));  // 0: 14 configuration bytes, 1: J (8 in flash), 2: 16-bit words
    r.Set("PmInitW", "0xFFFF");
    r.Set("IdInitW", "0xFFFF");
    r.Set("IdMask", "0xFFFF");
    r.Set("FuInitW", "0xFFFF");
    r.Set("VppDef", jVariant ? "0.0" : "12.0");
    r.Set("bVppKeySeq", jVariant ? "1" : "0");   // J parts enter programming by the key sequence
    if (jVariant) { r.Set("KeyByte0", "0x4D"); r.Set("KeyByte1", "0x43"); r.Set("KeyByte2", "0x48"); r.Set("KeyByte3", "0x50"); }
    r.Set("FlashProgDur", "1");
    r.Set("FlashBulkDur", "15");
    r.Set("FlashDmDur", "5");
    r.Set("FlashCbDur", "5");      // ms per configuration byte write
    r.Set("ChipEraseSeq", jVariant ? "0x0180" : "0x3F8F");  // bulk-erase control words written to 0x3C0004/5
    r.Set("ProgComBeg", "0");
    r.Set("ProgComEnd", "0");
    r.Set("bNoEepgdCfgs", "0");
}

void Pic24Template(Record& r, int dspType) {
    r.Set("Mode84", "4");          // algorithm group 4: dsPIC/PIC24 ICSP and executive
    r.Set("bDsPic", "1");
    r.Set("DspType", D(dspType));
    r.Set("PmInitW", "0xFFFF");
    r.Set("FuInitW", "0xFFFF");
    r.Set("IdInitW", "0xFFFF");
    r.Set("VppDef", dspType == 0 || dspType == 3 ? "13.0" : "0.0");
    r.Set("bVppKeySeq", dspType == 0 || dspType == 3 ? "0" : "1");
    r.Set("KeyByte0", "0x4D"); r.Set("KeyByte1", "0x43"); r.Set("KeyByte2", "0x48"); r.Set("KeyByte3", "0x51");
    r.Set("FlashProgDur", "2");
    r.Set("FlashBulkDur", "400");
    r.Set("ChipEraseSeq", D(0x4064 + uint32_t(dspType)));  // NVMCON value of the bulk erase
    r.Set("tlRowEraseSeq", "0x4042");     // NVMCON value of a page erase
    r.Set("tlPeNumber", D(uint32_t(dspType) + 1));  // which programming executive the library sends
    r.Set("tlPeStartAddr", "0x800000");
    r.Set("tlPeEraseSeq", "0x4042");
    r.Set("tlPeSaveQuan", "0");
    r.Set("BufferSize", "384");    // read chunk: 128 instruction words of 3 bytes
}

void Pic32Template(Record& r) {
    r.Set("Mode84", "5");          // algorithm group 5: PIC32 EJTAG and executive
    r.Set("bPosPmCnt", "1");
    r.Set("PmInitW", "0xFFFF");
    r.Set("FuInitW", "0xFFFF");
    r.Set("VddDef", "3.3");
    r.Set("VppDef", "0.0");
    r.Set("bVppKeySeq", "1");
    r.Set("KeyByte0", "0x4D"); r.Set("KeyByte1", "0x43"); r.Set("KeyByte2", "0x48"); r.Set("KeyByte3", "0x50");
    r.Set("FlashProgDur", "1");
    r.Set("FlashBulkDur", "200");
    r.Set("tlPeNumber", "16");
    r.Set("tlPeStartAddr", "0xA0000900");
}

void SerialMemoryTemplate(Record& r, uint32_t i2cProg) {
    r.Set("Mode84", "6");          // algorithm group 6: serial memories
    r.Set("I2cProg", H(i2cProg));  // bit 7: byte-addressed serial EEPROM
    r.Set("PmInitW", "0xFF");
    r.Set("VppDef", "0.0");
    r.Set("FlashProgDur", "5");    // ms of the page write cycle
    r.Set("I2cContByte", "0xA0");  // control byte of the I2C family
}

// ---- The generator ----------------------------------------------------------

struct Generator {
    const Facts& f;
    std::vector<Device> devices;       // table order as built
    std::map<std::string, FuseSetText> fuseSets;  // body -> named set
    std::vector<std::string> leftOut;  // provenance rows for left-out candidates

    explicit Generator(const Facts& facts) : f(facts) {}

    const GpProcessor* Gp(const std::string& name) const {
        auto it = f.gputils.find(Upper(name));
        return it == f.gputils.end() ? nullptr : &it->second;
    }
    const Json* Pk2(const std::string& name) const {
        auto it = f.pk2Parts.find(Upper(name));
        return it == f.pk2Parts.end() ? nullptr : it->second;
    }
    bool HasDatasheet(const std::string& name) const {
        std::string n = Upper(name);
        if (f.datasheetRow.count(n)) return true;
        if (n.rfind("PIC", 0) == 0 && f.datasheetRow.count(n.substr(3))) return true;
        return false;
    }
    std::string Datasheet(const std::string& name, int col) const {
        std::string n = Upper(name);
        auto it = f.datasheetRow.find(n);
        if (it == f.datasheetRow.end() && n.rfind("PIC", 0) == 0) it = f.datasheetRow.find(n.substr(3));
        if (it == f.datasheetRow.end()) return "";
        return f.datasheets.rows[it->second][col];
    }

    // Sets with the same text are shared within a family; a set without named
    // fuses is named after its shape, one with fuses after its first device.
    std::string UseFuseSet(const std::string& prefix, const std::string& owner, const std::string& body) {
        std::string key = prefix + body;
        auto it = fuseSets.find(key);
        if (it != fuseSets.end()) return it->second.name;
        std::string base = owner;
        if (Upper(base).rfind("PIC", 0) == 0) base = base.substr(3);
        if (Upper(base).rfind("DSPIC", 0) == 0) base = base.substr(5);
        int words = 0, bytes = 0;
        if (body.find(':') == std::string::npos && std::sscanf(body.c_str(), " NumWords %d BytesInWord %d", &words, &bytes) == 2)
            base = Fmt("NOFUSES_%dx%d", words, bytes);
        std::string name = prefix + "_" + base;
        fuseSets[key] = FuseSetText{name, body};
        return name;
    }

    void Documents(Device& d, const std::string& name) {
        std::string ds = Datasheet(name, 1), ps = Datasheet(name, 4);
        if (!ds.empty()) d.rec.Set("Datasheet", "DS" + ds.substr(0, 17));
        if (!ps.empty()) d.rec.Set("ProgSpec", "DS" + ps.substr(0, 17));
    }

    // Vdd range and Vpp from the pk2 part when known.
    void Voltages(Device& d, const Json* pk, const char* vddMin, const char* vddMax, std::string& src) {
        if (pk) {
            d.rec.Set("VddMin", F1(pk->Num("vdd_min")));
            d.rec.Set("VddMax", F1(pk->Num("vdd_max")));
            src += " vdd=pk2";
        } else {
            d.rec.Set("VddMin", vddMin);
            d.rec.Set("VddMax", vddMax);
            src += " vdd=template";
        }
    }

    void DeviceId(Device& d, const Json* pk, uint32_t idAddr, std::string& src) {
        if (!pk) { d.rec.Set("DevIdMask1", "0"); src += " id=none"; return; }
        uint32_t id = uint32_t(pk->Int("device_id"));
        const Pk2Family& fam = f.pk2Families.at(int(pk->Int("family_id")));
        // pk2's NoDeviceId family keeps a mask but its parts have no ID word.
        if (fam.name.find("NoDeviceId") != std::string::npos || fam.idMask == 0 || id == 0xFFFF || id == 0xFFFFFFFF || (id & fam.idMask) == 0) {
            d.rec.Set("DevIdMask1", "0");
            src += " id=none";
            return;
        }
        d.rec.Set("DevIdStAddr", H(idAddr));
        d.rec.Set("DevId1", H(id & fam.idMask));
        d.rec.Set("DevIdMask1", H(fam.idMask));
        src += " id=pk2";
    }

    // 8-bit PIC from gputils (preferred) or the pk2 part.
    bool Build8Bit(Device& d, const std::string& name) {
        const GpProcessor* gp = Gp(name);
        const Json* pk = Pk2(name);
        std::string src = "";
        bool verified = gp != nullptr;
        std::string cls = gp ? gp->cls : "";
        if (!gp) {
            if (!pk) return false;
            int fam = int(pk->Int("family_id"));
            std::string fn = f.pk2Families.at(fam).name;
            if (fn.rfind("PIC18", 0) == 0) cls = "PIC16E";
            else if (fn == "Baseline") cls = "PIC12";
            else cls = uint32_t(pk->Int("config_address")) >= 0x10000 ? "PIC14E" : "PIC14";
        }
        bool otp = Upper(name).find('C') != std::string::npos &&
                   (Upper(name).rfind("PIC12C", 0) == 0 || Upper(name).rfind("PIC16C", 0) == 0 ||
                    Upper(name).rfind("PIC18C", 0) == 0 || Upper(name).rfind("RFPIC12C", 0) == 0);
        CommonTemplate(d.rec);
        int skipped = 0;
        std::string fuseBody;
        int fuseDigit = 14;
        if (cls == "PIC12" || cls == "PIC12E") {
            BaselineTemplate(d.rec, otp);
            fuseDigit = 12;
        } else if (cls == "PIC14" || cls == "PIC14E") {
            MidrangeTemplate(d.rec, cls == "PIC14E", otp);
        } else {
            std::string u = Upper(name);
            size_t p = u.find("18F") != std::string::npos ? u.find("18F") + 3 : (u.find("18LF") != std::string::npos ? u.find("18LF") + 4 : 0);
            bool j = p && u.find('J', p) != std::string::npos;
            bool j94 = j && (u.find("J94") != std::string::npos || u.find("J99") != std::string::npos);
            Pic18Template(d.rec, j94 ? 2 : (j ? 1 : 0));
            fuseDigit = 18;
        }
        bool pic18 = fuseDigit == 18;
        bool j16 = d.rec.Get("b18Jof18F") == "2";
        bool j8 = d.rec.Get("b18Jof18F") == "1";
        if (gp) {
            uint32_t bytes = pic18 ? gp->programSize : gp->programSize * 2;
            d.rec.Set("PmSize", D(bytes));
            d.rec.Set("PmStAddr", "0");
            src += "pm=gputils";
            if (gp->idlocs.present) {
                uint32_t n = gp->idlocs.last - gp->idlocs.first + 1;
                d.rec.Set("IdSize", D(pic18 ? n : n * 2));
                d.rec.Set("IdAbsAddr", H(gp->idlocs.first));
                src += " idloc=gputils";
            } else {
                d.rec.Set("IdSize", "0");
            }
            if (gp->eeprom.present) {
                d.rec.Set("DmSize", D(gp->eeprom.last - gp->eeprom.first + 1));
                d.rec.Set("DmAbsAddr", H(gp->eeprom.first));
                d.rec.Set("DmInitB", "0xFF");
                src += " dm=gputils";
            } else {
                d.rec.Set("DmSize", "0");
            }
            if (!gp->words.empty()) {
                uint32_t first = gp->words.front().address;
                uint32_t last = gp->words.back().address;
                if (pic18 && !j8 && !j16) first = gp->config.present ? gp->config.first : first & ~0xFu;
                uint32_t step = j16 ? 2 : 1;
                int numWords = pic18 ? (j16 ? 8 : (j8 ? 8 : 14)) : int(last - first + 1);
                int quan = pic18 ? numWords : int(last - first + 1);
                d.rec.Set("FuAbsAddr", H(first));
                d.rec.Set("FuQuan", D(uint32_t(quan)));
                static const char* masks[14] = {"MaskConf1L", "MaskConf1H", "MaskConf2L", "MaskConf2H", "MaskConf3L",
                                                "MaskConf3H", "MaskConf4L", "MaskConf4H", "MaskConf5L", "MaskConf5H",
                                                "MaskConf6L", "MaskConf6H", "MaskConf7L", "MaskConf7H"};
                uint32_t m[14] = {};
                for (const auto& w : gp->words) {
                    uint32_t off = w.address - first;
                    int index = int(off / step);
                    if (index >= 14) continue;
                    m[index] |= j16 ? (w.mask & 0xFF) << (8 * (off % 2)) : w.mask;
                }
                for (int i = 0; i < quan && i < 14; ++i) d.rec.Set(masks[i], H(m[i]));
                if (!pic18) {
                    d.rec.Set("FuInitW", H(gp->words.front().defaultValue & (fuseDigit == 12 ? 0xFFF : 0x3FFF)));
                    d.rec.Set("CsMaskFu", H(m[0]));
                    if (quan == 2) d.rec.Set("CsMaskFu2", H(m[1]));
                }
                fuseBody = GputilsFuseBody(*gp, first, step, numWords, pic18 && !j16 ? 1 : 2, &skipped);
                src += " config=gputils";
            }
            if (skipped) src += Fmt(" (%d fuses without a fuse name left out)", skipped);
        } else {
            int bpl = 2;
            uint32_t locs = uint32_t(pk->Int("program_memory_locations"));
            d.rec.Set("PmSize", D(locs * uint32_t(bpl)));
            d.rec.Set("PmStAddr", "0");
            src += "pm=pk2";
            uint32_t ids = uint32_t(pk->Int("user_id_word_count"));
            uint32_t idAddr = uint32_t(pk->Int("user_id_address"));
            d.rec.Set("IdSize", D(pic18 ? ids : ids * 2));
            d.rec.Set("IdAbsAddr", H(pic18 ? idAddr : idAddr / 2));
            uint32_t ee = uint32_t(pk->Int("eeprom_locations"));
            d.rec.Set("DmSize", D(ee));
            if (ee) { d.rec.Set("DmAbsAddr", H(pic18 ? uint32_t(pk->Int("eeprom_address")) : uint32_t(pk->Int("eeprom_address")) / 2)); d.rec.Set("DmInitB", "0xFF"); }
            uint32_t cw = uint32_t(pk->Int("config_word_count"));
            uint32_t ca = uint32_t(pk->Int("config_address"));
            d.rec.Set("FuAbsAddr", H(pic18 ? ca : ca / 2));
            d.rec.Set("FuQuan", D(pic18 ? (j16 || j8 ? 8 : 14) : cw));
            static const char* masks[14] = {"MaskConf1L", "MaskConf1H", "MaskConf2L", "MaskConf2H", "MaskConf3L",
                                            "MaskConf3H", "MaskConf4L", "MaskConf4H", "MaskConf5L", "MaskConf5H",
                                            "MaskConf6L", "MaskConf6H", "MaskConf7L", "MaskConf7H"};
            const auto& cm = (*pk)["config_masks"].items;
            for (size_t i = 0; i < cm.size() && i < 14; ++i) {
                uint32_t v = uint32_t(std::strtoul(cm[i].text.c_str(), nullptr, 16));
                d.rec.Set(masks[i], H(v));
                if (!pic18 && i == 0) d.rec.Set("CsMaskFu", H(v));
                if (!pic18 && i == 1) d.rec.Set("CsMaskFu2", H(v));
            }
            int nw = pic18 ? (j16 || j8 ? 8 : 14) : std::max<int>(1, int(cw));
            fuseBody = Fmt(" NumWords %d BytesInWord %d {1L }", nw, pic18 && !j16 ? 1 : 2);
            src += " config=pk2(masks only, no named fuses)";
        }
        // Write buffers: the read chunks of the range scans follow them.
        uint32_t writeWords = pk ? uint32_t(pk->Int("program_memory_write_words")) : 0;
        if (pic18) d.rec.Set("BufferSize", D(std::min<uint32_t>(512, writeWords ? writeWords * 2 : 64)));
        else d.rec.Set("PmBufSize", D(std::max<uint32_t>(4, writeWords)));
        // The factory oscillator calibration in the last program word survives an erase.
        if (!pic18 && pk && (*pk)["osccal_save"].boolean) {
            uint32_t words = uint32_t(std::strtoul(d.rec.Get("PmSize").c_str(), nullptr, 0)) / 2;
            // Bit 0x01: the calibration word; bit 0x10: factory calibration
            // bits (band gap) in configuration word 0, kept under FuPreserveMask.
            uint32_t bandgap = uint32_t(pk->Int("bandgap_mask"));
            d.rec.Set("SpacePreserve", bandgap ? "0x11" : "1");
            d.rec.Set("PmPreserveAddr1", H(words - 1));
            const Json& slot = (*pk)["config_slots_beyond_count"]["7"];
            if (slot.kind == Json::Object) d.rec.Set("Retlw", slot.Str("mask_slot"));  // opcode expected there
            if (bandgap) d.rec.Set("FuPreserveMask", H(bandgap));
            src += " osccal=pk2";
        }
        uint32_t idAddr = pic18 ? 0x3FFFFE : (cls == "PIC14E" ? 0x8006 : 0x2006);
        auto da = f.devidAddr.find(Upper(name));
        if (da != f.devidAddr.end() && !da->second.empty()) idAddr = da->second.front();
        if (cls == "PIC12" || cls == "PIC12E") { d.rec.Set("DevIdMask1", "0"); src += " id=none(baseline)"; }
        else DeviceId(d, pk, idAddr, src);
        Voltages(d, pk, fuseDigit == 18 ? "4.2" : "2.0", "5.5", src);
        d.rec.Set("FuseSet", UseFuseSet(Fmt("Fu%d", fuseDigit), name, fuseBody));
        Documents(d, name);
        d.provenance = src;
        d.status = verified ? "verified" : "defaulted";
        return true;
    }

    bool Build24(Device& d, const std::string& name, int dspType) {
        const Json* pk = Pk2(name);
        std::string src;
        CommonTemplate(d.rec);
        Pic24Template(d.rec, dspType);
        d.rec.Set("VddDef", "3.3");
        // The dsPIC33E/PIC24E tables fit those parts; pk2's one dsPIC33EP entry
        // has the dsPIC33F layout (known error of the sources).
        bool tables = false;
        for (const auto& r : f.dspic33e.rows) if (Upper(r[0]) == Upper(name) && (dspType == 8 || dspType == 9)) tables = true;
        if (tables) pk = nullptr;
        if (pk) {
            uint32_t words = uint32_t(pk->Int("program_memory_locations"));
            d.rec.Set("PmSize", D(words * 3));  // image: 3 bytes per instruction word
            src += "pm=pk2";
            uint32_t ee = uint32_t(pk->Int("eeprom_locations"));
            d.rec.Set("DmSize", D(ee * 2));
            if (ee) d.rec.Set("DmAbsAddr", H(uint32_t(pk->Int("eeprom_address")) / 2));
            uint32_t cw = uint32_t(pk->Int("config_word_count"));
            d.rec.Set("FuAbsAddr", H(uint32_t(pk->Int("config_address")) / 2));
            d.rec.Set("FuQuan", D(cw));
            const auto& cm = (*pk)["config_masks"].items;
            static const char* masks[14] = {"MaskConf1L", "MaskConf1H", "MaskConf2L", "MaskConf2H", "MaskConf3L",
                                            "MaskConf3H", "MaskConf4L", "MaskConf4H", "MaskConf5L", "MaskConf5H",
                                            "MaskConf6L", "MaskConf6H", "MaskConf7L", "MaskConf7H"};
            for (size_t i = 0; i < cm.size() && i < 14; ++i)
                d.rec.Set(masks[i], H(uint32_t(std::strtoul(cm[i].text.c_str(), nullptr, 16))));
            uint32_t ids = uint32_t(pk->Int("user_id_word_count"));
            // Only the subfamilies with byte-wide unit IDs have ID locations.
            if (dspType != 1 && dspType != 5 && dspType != 8) ids = 0;
            d.rec.Set("IdSize", D(ids));
            if (ids) d.rec.Set("IdAbsAddr", H(uint32_t(pk->Int("user_id_address")) / 2));
            d.rec.Set("IdMask", "0xFF");
            src += " config=pk2";
            DeviceId(d, pk, 0xFF0000, src);
            Voltages(d, pk, "3.0", "3.6", src);
            d.rec.Set("FuseSet", UseFuseSet("Fu24", name, Fmt(" NumWords %d BytesInWord 2 {1L }", std::max<uint32_t>(1, std::min<uint32_t>(cw, 14)))));
            d.status = "verified";
        } else {
            // dsPIC33E/PIC24E rows of the picberry tables: IDs and flash ends.
            for (const auto& r : f.dspic33e.rows) {
                if (Upper(r[0]) != Upper(name)) continue;
                std::string end = r[3].empty() ? r[4] : r[3];
                uint32_t last = uint32_t(std::strtoul(end.c_str(), nullptr, 16));
                std::string note;
                // picberry gives dsPIC33EP512GP806 the 256 KB end; its data sheet says 512 KB.
                if (!r[3].empty() && last == 0x2ABFF && name.find("512") != std::string::npos) {
                    last = 0x557FF;
                    note = " (end corrected to the 512 KB of the name)";
                }
                uint32_t words = (last + 2) / 2;
                if (r[3].empty()) words = ((last + 0x16) / 2);  // config words above the user area
                d.rec.Set("PmSize", D(words * 3));
                d.rec.Set("DevIdStAddr", "0xFF0000");
                d.rec.Set("DevId1", r[2]);
                d.rec.Set("DevIdMask1", "0xFFFF");
                d.rec.Set("FuAbsAddr", H(words * 2 - 0x14));
                d.rec.Set("FuQuan", "10");
                d.rec.Set("IdSize", "0");
                d.rec.Set("DmSize", "0");
                d.rec.Set("VddMin", "3.0");
                d.rec.Set("VddMax", "3.6");
                src = "pm=" + r[6] + note + " id=" + r[6] + " config=template vdd=template";
                d.rec.Set("FuseSet", UseFuseSet("Fu24", name, " NumWords 10 BytesInWord 2 {1L }"));
                d.status = "defaulted";
                break;
            }
            if (src.empty()) return false;
        }
        Documents(d, name);
        d.provenance = src;
        return true;
    }

    bool Build32(Device& d, const std::vector<std::string>& row) {
        const TsvTable& t = f.pic32;
        uint32_t id = uint32_t(std::strtoul(row[t.Column("device_id")].c_str(), nullptr, 16));
        uint32_t flash = uint32_t(std::atoi(row[t.Column("flash_kb")].c_str())) * 1024;
        uint32_t boot = uint32_t(std::atoi(row[t.Column("boot_flash_kb")].c_str())) * 1024;
        uint32_t off = uint32_t(std::strtoul(row[t.Column("devcfg_offset_in_boot_flash")].c_str(), nullptr, 16));
        CommonTemplate(d.rec);
        Pic32Template(d.rec);
        d.rec.Set("PmSize", D(flash + boot));
        d.rec.Set("PmStAddr", "0x1D000000");
        d.rec.Set("tlBootStart", "0x1FC00000");
        d.rec.Set("tlBootSize", D(boot));
        d.rec.Set("FuAbsAddr", H(0x1FC00000 + off));
        d.rec.Set("FuQuan", "8");
        d.rec.Set("IdSize", "0");
        d.rec.Set("DmSize", "0");
        d.rec.Set("PanelSize", row[t.Column("row_bytes")]);
        d.rec.Set("BufferSize", D(std::min<uint32_t>(512, uint32_t(std::atoi(row[t.Column("row_bytes")].c_str())))));
        d.rec.Set("DevIdStAddr", "0");
        d.rec.Set("DevId1", H((id >> 12) & 0xFF));
        d.rec.Set("DevId2", H((id >> 20) & 0xFF));
        d.rec.Set("DevIdMask1", "0xFF");
        d.rec.Set("DevIdMask2", "0xFF");
        d.rec.Set("DevId32CsVal", H(id & 0x0FFFF000));
        d.rec.Set("DevId32CsMask", "0x0FFFF000");
        const Json* pk = Pk2(row[0]);
        std::string src = "pm,id,config=" + row[t.Column("source")];
        Voltages(d, pk, "2.3", "3.6", src);
        // Configuration masks from the variant's field list: 16-bit halves, DEVCFG3 first.
        std::string variant = row[t.Column("config_variant")];
        static const char* masks[8] = {"MaskConf1L", "MaskConf1H", "MaskConf2L", "MaskConf2H",
                                       "MaskConf3L", "MaskConf3H", "MaskConf4L", "MaskConf4H"};
        bool found = false;
        if (!variant.empty()) {
            for (const auto& v : pic32Variants.items) {
                if (v.Str("variant") != variant) continue;
                found = true;
                for (const auto& w : v["words"].items) {
                    std::string wn = w.Str("name");
                    int k = wn == "DEVCFG3" ? 0 : wn == "DEVCFG2" ? 1 : wn == "DEVCFG1" ? 2 : wn == "DEVCFG0" ? 3 : -1;
                    if (k < 0) continue;
                    uint32_t m = 0;
                    for (const auto& fl : w["fields"].items) m |= uint32_t(std::strtoul(fl.Str("mask").c_str(), nullptr, 16));
                    d.rec.Set(masks[2 * k], H(m & 0xFFFF));
                    d.rec.Set(masks[2 * k + 1], H(m >> 16));
                }
            }
        }
        if (!found) for (auto* m : masks) d.rec.Set(m, "0xFFFF");
        src += found ? " masks=pic32-config-fields" : " masks=template";
        d.rec.Set("FuseSet", UseFuseSet("Fu32", row[0], " NumWords 8 BytesInWord 2 {1L }"));
        d.provenance = src;
        d.status = found ? "verified" : "defaulted";
        return true;
    }

    Json pic32Variants;

    void BuildSerial(Device& d, uint32_t bytes, uint32_t page, uint32_t i2c, const std::string& src) {
        CommonTemplate(d.rec);
        SerialMemoryTemplate(d.rec, i2c);
        d.rec.Set("PmSize", D(bytes));
        d.rec.Set("PmStAddr", "0");
        d.rec.Set("I2cPage", D(page));
        d.rec.Set("IdSize", "0");
        d.rec.Set("DmSize", "0");
        d.rec.Set("FuQuan", "0");
        d.rec.Set("DevIdMask1", "0");
        d.rec.Set("FuseSet", UseFuseSet("Fu8", "EEPROM", " NumWords 1 BytesInWord 1 {1L }"));
        d.provenance = src;
        d.status = "verified";
    }
};


// ---- Selection, numbering, pieces ------------------------------------------

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool IsLowVoltagePart(const std::string& u) { return u.find("LF") != std::string::npos; }

struct Candidate {
    std::string name;
    int heading;
    int score;  // completeness of the facts: higher first
};

// Checksum trailer: the sum the project's lexer takes from the text.
uint16_t TrailerSum(const std::string& body) {
    std::string text = body + "::0";
    kiv::DatabaseLexer lexer;
    kiv::StartDatabaseLexer(lexer, text.c_str());
    kiv::DatabaseToken token{};
    for (;;) {
        kiv::NextDatabaseToken(lexer, token);
        if (token.kind == kiv::TokenKind::ChecksumMark || token.kind == kiv::TokenKind::EndOfText) break;
    }
    return lexer.sum;
}

std::string SectionText(const Device& d, bool older) {
    std::string s = " [" + d.section + "]";
    for (const auto& [k, v] : d.rec.keys) {
        if (older && (k == "DevId32CsVal" || k == "DevId32CsMask")) continue;
        s += " " + k + " " + v;
    }
    return s;
}

void WriteOutput(const std::string& path, const std::string& text) {
    if (!kiv::WriteFileAtomically(path, text)) throw std::runtime_error("cannot write " + path);
}

std::string CString(const std::string& s) {
    std::string o = "\"";
    for (char c : s) { if (c == '"' || c == '\\') o += '\\'; o += c; }
    return o + "\"";
}

int Run(const std::string& factsDir, const std::string& outDir, bool older) {
    Facts facts = LoadFacts(factsDir);
    Generator g(facts);
    g.pic32Variants = ParseJson(ReadWholeFile(factsDir + "/pic32-config-fields.json"))["variants"];
    kiv::SetDatabaseWarningHandler(nullptr);

    // Candidates per heading.
    std::vector<Candidate> cands;
    std::vector<std::string> leftOutRom;
    std::set<std::string> seen;
    auto add = [&](const std::string& name, int heading, int score) {
        if (seen.count(Upper(name))) return;
        seen.insert(Upper(name));
        cands.push_back({name, heading, score});
    };
    auto score8 = [&](const std::string& n) {
        return (g.Gp(n) ? 4 : 0) + (g.Pk2(n) ? 2 : 0) + (g.HasDatasheet(n) ? 1 : 0) + (IsLowVoltagePart(n) ? 0 : 8);
    };
    for (const auto& [u, p] : facts.gputils) {
        const std::string& n = p.name;
        // Mask-ROM parts are made with their program: nothing to program.
        if (StartsWith(u, "PIC12CR") || StartsWith(u, "PIC16CR")) {
            leftOutRom.push_back(n + "\tmask-ROM part: not programmable");
            continue;
        }
        if (StartsWith(u, "PIC12C")) add(n, hPic12C, 100);
        else if (StartsWith(u, "PIC16C")) add(n, hPic16C, 100);
        else if (StartsWith(u, "PIC10F")) add(n, hPic10F, 100);
        else if (StartsWith(u, "PIC12F") || StartsWith(u, "PIC12LF") || StartsWith(u, "PIC12HV")) add(n, hPic12F, 100);
        else if (StartsWith(u, "RFPIC")) add(n, hRfPic, 100);
    }
    std::set<std::string> pool16, pool18;
    for (const auto& [u, p] : facts.gputils) {
        if (StartsWith(u, "PIC16F") || StartsWith(u, "PIC16LF") || StartsWith(u, "PIC16HV")) pool16.insert(p.name);
        if (StartsWith(u, "PIC18F") || StartsWith(u, "PIC18LF")) pool18.insert(p.name);
    }
    for (const auto& [u, pk] : facts.pk2Parts) {
        std::string grp = pk->Str("family_group");
        if (grp == "PIC16F") pool16.insert(u);
        if (grp == "PIC18F") pool18.insert(u);
    }
    auto heading18 = [](const std::string& n) {
        std::string u = Upper(n);
        size_t p = u.find("18F") != std::string::npos ? u.find("18F") + 3 : u.find("18LF") + 4;
        std::string tail = u.substr(p);
        if (tail.find('J') != std::string::npos) return int(hPic18J);
        if (tail.find('K') != std::string::npos) return int(hPic18K);
        return int(hPic18F);
    };
    // 16-bit families.
    for (const auto& [u, pk] : facts.pk2Parts) {
        std::string grp = pk->Str("family_group"), fam = facts.pk2Families.at(int(pk->Int("family_id"))).name;
        std::string n = pk->Str("name");
        while (!n.empty() && n.back() == ' ') n.pop_back();
        if (grp == "PIC24F (K)") add(n, u.find("KA") != std::string::npos ? hPic24KA : hPic24KL, 100);
        else if (grp == "PIC24FJ") add(n, hPic24FJ, 100);
        else if (grp == "PIC24H") add(n, hPic24H, 100);
        else if (grp == "dsPIC30") add(n, fam.find("SMPS") != std::string::npos ? hDs30Smps : hDs30, 100);
        else if (grp == "dsPIC33F") add(n, hDs33, 100);
        else if (grp == "dsPIC33E") add(n, hDs33E, 100);
        else if (grp == "HCS") add(n, hHcs, 100);
        else if (grp == "MCP250xx") add(n, hMcp, 100);
    }
    for (const auto& r : facts.dspic33e.rows) {
        int h = r[1] == "dsPIC33E" ? hDs33E : r[1] == "PIC24E" ? hPic24E : hPic24FJ;
        add(r[0], h, 50);
    }
    for (const auto& r : facts.pic32.rows)
        if (r[0].find("XXXX") == std::string::npos) add(r[0], hPic32, 100);
    for (const auto& [u, xml] : facts.piklabPic)
        if (StartsWith(u, "17C7")) add("PIC" + u, hPic17, 100);
    // I2C EEPROMs: the generic sizes of the pk2 file, then piklab's real parts.
    for (const auto& [u, pk] : facts.pk2Parts)
        if (pk->Str("family_group") == "24xx EEPROM") add(pk->Str("name"), hI2c, 100);
    for (const auto& [u, xml] : facts.piklabMem24) add(u, hI2c, 100);

    // PIC16F and PIC18F fill the rest of the menu, most complete facts first.
    const std::vector<std::string> lvpBases = {"PIC16F627A", "PIC16F628A", "PIC16F648A", "PIC16F87",
                                               "PIC16F873A", "PIC16F874A", "PIC16F876A", "PIC16F877A", "PIC16F88"};
    const std::set<std::string> mustHave = {"PIC16F873A", "PIC16F874A", "PIC16F876A", "PIC16F877A", "PIC16F627A",
                                            "PIC16F628A", "PIC16F648A", "PIC16F87", "PIC16F88", "PIC18F4550",
                                            "PIC18F45K22", "PIC18F97J94"};
    int fixedRows = int(cands.size()) + int(lvpBases.size());
    int room = kMenuDeviceRows - fixedRows;
    std::vector<Candidate> big;
    for (const auto& n : pool16) big.push_back({n, hPic16F, score8(n) + (mustHave.count(Upper(n)) ? 1000 : 0)});
    for (const auto& n : pool18) big.push_back({n, heading18(n), score8(n) + (mustHave.count(Upper(n)) ? 1000 : 0)});
    std::stable_sort(big.begin(), big.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.name < b.name;
    });
    std::vector<std::string> bigLeft;
    for (size_t i = 0; i < big.size(); ++i) {
        if (int(i) < room) add(big[i].name, big[i].heading, big[i].score);
        else bigLeft.push_back(big[i].name);
    }

    // Build the menu devices.
    std::vector<Device> menu;
    for (const auto& c : cands) {
        Device d;
        d.section = c.name;
        d.menuName = c.name;
        d.heading = c.heading;
        bool ok = false;
        std::string u = Upper(c.name);
        switch (c.heading) {
            case hPic24E: ok = g.Build24(d, c.name, 9); break;
            case hPic24KA: ok = g.Build24(d, c.name, 6); break;
            case hPic24KL: ok = g.Build24(d, c.name, 4); break;
            case hPic24FJ: ok = g.Build24(d, c.name, 2); break;
            case hPic24H: ok = g.Build24(d, c.name, 5); break;
            case hDs30: ok = g.Build24(d, c.name, 0); break;
            case hDs30Smps: ok = g.Build24(d, c.name, 3); break;
            case hDs33E: ok = g.Build24(d, c.name, 8); break;
            case hDs33: ok = g.Build24(d, c.name, 1); break;
            case hPic32:
                for (const auto& r : facts.pic32.rows) if (r[0] == c.name) ok = g.Build32(d, r);
                break;
            case hHcs: {
                const Json* pk = g.Pk2(c.name);
                CommonTemplate(d.rec);
                d.rec.Set("Mode84", "7");       // algorithm group 7: KeeLoq encoders
                d.rec.Set("KeeProg", "128");    // 128 and above: encoder device
                d.rec.Set("KeeClToDa", "50");   // us from clock to data
                d.rec.Set("KeeDaHigh", "1");
                // pk2 counts encoder memory in bytes (one byte per location).
                d.rec.Set("PmSize", D(uint32_t(pk->Int("program_memory_locations")) *
                                      uint32_t(facts.pk2Families.at(int(pk->Int("family_id"))).bytesPerLocation)));
                d.rec.Set("PmInitW", "0xFFFF");
                d.rec.Set("IdSize", "0");
                d.rec.Set("DmSize", "0");
                d.rec.Set("FuQuan", "0");
                d.rec.Set("VppDef", "0.0");

                d.rec.Set("VddMin", F1(pk->Num("vdd_min")));
                d.rec.Set("VddMax", F1(pk->Num("vdd_max")));
                d.rec.Set("DevIdMask1", "0");
                d.rec.Set("FuseSet", g.UseFuseSet("Fu8", "EEPROM", " NumWords 1 BytesInWord 1 {1L }"));
                d.provenance = "pm,vdd=pk2 id=none";
                d.status = "verified";
                ok = true;
                break;
            }
            case hI2c: {
                uint32_t bytes = 0, page = 8;
                std::string src;
                if (const Json* pk = g.Pk2(c.name)) {
                    bytes = uint32_t(pk->Int("program_memory_locations"));
                    page = uint32_t(pk->Int("program_memory_write_words"));
                    src = "pm,page=pk2";
                } else {
                    std::string tag = XmlTag(facts.piklabMem24.at(u), "<memory ");
                    bytes = uint32_t(std::strtoul(XmlAttr(tag, "size").c_str(), nullptr, 0));
                    page = uint32_t(std::strtoul(XmlAttr(tag, "page_size").c_str(), nullptr, 0));
                    src = "pm,page=piklab";
                }
                g.BuildSerial(d, bytes, page, 0x80, src);
                if (StartsWith(u, "24XX")) {
                    d.section = "x24x" + c.name.substr(4);
                    d.menuName = (u == "24XX00" ? "24(AA,C,LC)" : "24(AA,LC)") + c.name.substr(4);
                }
                ok = bytes != 0;
                break;
            }
            case hPic17: {
                const std::string& xml = facts.piklabPic.at(u.substr(3));
                std::string code = XmlTag(xml, "<memory name=\"code\"");
                uint32_t last = uint32_t(std::strtoul(XmlAttr(code, "end").c_str(), nullptr, 16));
                std::string cfg = XmlTag(xml, "<memory name=\"config\"");
                CommonTemplate(d.rec);
                MidrangeTemplate(d.rec, false, true);
                d.rec.Set("Mode84", "0");      // EPROM: one-time programmable
                d.rec.Set("Pic17Ser", "1");
                d.rec.Set("PmInitW", "0xFFFF");
                d.rec.Set("FuInitW", "0xFFFF");
                d.rec.Set("PmSize", D((last + 1) * 2));
                d.rec.Set("FuAbsAddr", XmlAttr(cfg, "start"));
                d.rec.Set("FuQuan", "1");
                d.rec.Set("IdSize", "0");
                d.rec.Set("DmSize", "0");
                d.rec.Set("DevIdMask1", "0");
                d.rec.Set("VddMin", "4.5");
                d.rec.Set("VddMax", "5.5");
                d.rec.Set("FuseSet", g.UseFuseSet("Fu17", "17C", " NumWords 1 BytesInWord 2 {1L }"));
                d.provenance = "pm,config=piklab vdd=template id=none";
                d.status = "defaulted";
                ok = true;
                break;
            }
            case hMcp: {
                const Json* pk = g.Pk2(c.name);
                CommonTemplate(d.rec);
                MidrangeTemplate(d.rec, false, true);
                d.rec.Set("PmSize", D(uint32_t(pk->Int("program_memory_locations")) * 2));
                d.rec.Set("FuAbsAddr", H(uint32_t(pk->Int("config_address")) / 2));
                d.rec.Set("FuQuan", "1");
                const auto& cm = (*pk)["config_masks"].items;
                if (!cm.empty()) { d.rec.Set("MaskConf1L", cm[0].text); d.rec.Set("CsMaskFu", cm[0].text); }
                d.rec.Set("IdSize", "0");
                d.rec.Set("DmSize", "0");
                d.rec.Set("DevIdMask1", "0");
                d.rec.Set("VddMin", F1(pk->Num("vdd_min")));
                d.rec.Set("VddMax", F1(pk->Num("vdd_max")));
                d.rec.Set("FuseSet", g.UseFuseSet("Fu14", "MCP250", " NumWords 1 BytesInWord 2 {1L }"));
                d.provenance = "pm,config,vdd=pk2 id=none";
                d.status = "verified";
                ok = true;
                break;
            }
            default: ok = g.Build8Bit(d, c.name); break;
        }
        if (!ok) { g.leftOut.push_back(c.name + "\tno usable facts"); continue; }
        // pk2's "(A)" entries cover the plain and the A part: named after the A part.
        if (d.section.size() > 3 && d.section.compare(d.section.size() - 3, 3, "(A)") == 0) {
            d.section = d.section.substr(0, d.section.size() - 3) + "A";
            d.menuName = d.section;
        }
        if (d.section.size() > 19) throw std::runtime_error("section name too long: " + d.section);
        menu.push_back(std::move(d));
    }
    for (const auto& n : bigLeft) g.leftOut.push_back(n + "\tmenu full: facts less complete than the devices kept");
    for (const auto& n : leftOutRom) g.leftOut.push_back(n);

    // Low-voltage programming variants: the same part entered with LVP.
    for (const auto& b : lvpBases) {
        for (const auto& d : menu) {
            if (Upper(d.section) != Upper(b)) continue;
            Device v = d;
            v.section = d.section + "_LVP";
            v.menuName = d.section + "(LVP)";
            v.rec.Set("VppDef", "5.0");   // PGM held high: MCLR at Vdd, no high voltage
            v.rec.Set("Mode84", "9");     // algorithm group 9: midrange low-voltage entry
            v.provenance = "as " + d.section + "; low-voltage entry";
            menu.push_back(v);
            break;
        }
    }
    std::stable_sort(menu.begin(), menu.end(), [](const Device& a, const Device& b) {
        if (a.heading != b.heading) return a.heading < b.heading;
        return kiv::CompareIgnoreCase(a.menuName.c_str(), b.menuName.c_str()) < 0;
    });
    if (int(menu.size()) != kMenuDeviceRows)
        throw std::runtime_error(Fmt("menu has %zu device rows, not %d", menu.size(), kMenuDeviceRows));

    auto findMenu = [&](const std::string& name) -> Device& {
        for (auto& d : menu) if (Upper(d.section) == Upper(name)) return d;
        throw std::runtime_error("missing device " + name);
    };

    // Table-only devices.
    std::vector<Device> tableOnly;
    auto copyOf = [&](const std::string& base, const std::string& section, const std::string& why) {
        Device d = findMenu(base);
        d.section = section;
        d.menuName.clear();
        d.heading = -1;
        d.provenance = "as " + base + "; " + why;
        // The programmer's own controller is reprogrammed through its boot
        // loader, never identified by ICSP: no ID check.
        d.rec.Set("DevIdMask1", "0");
        return d;
    };
    {
        Device d;
        d.section = "PIC16C52";
        const std::string& xml = facts.piklabPic.at("16C52");
        uint32_t last = uint32_t(std::strtoul(XmlAttr(XmlTag(xml, "<memory name=\"code\""), "end").c_str(), nullptr, 16));
        CommonTemplate(d.rec);
        BaselineTemplate(d.rec, true);
        d.rec.Set("PmSize", D((last + 1) * 2));
        d.rec.Set("FuAbsAddr", XmlAttr(XmlTag(xml, "<memory name=\"config\""), "start"));
        d.rec.Set("FuQuan", "1");
        d.rec.Set("IdSize", "0");
        d.rec.Set("DmSize", "0");
        d.rec.Set("DevIdMask1", "0");
        d.rec.Set("VddMin", "3.0");
        d.rec.Set("VddMax", "6.25");
        d.rec.Set("FuseSet", g.UseFuseSet("Fu12", "16C52", " NumWords 1 BytesInWord 2 {1L }"));
        d.provenance = "pm,config=piklab vdd=template";
        d.status = "defaulted";
        tableOnly.push_back(d);
    }
    tableOnly.push_back(copyOf("PIC16F877A", "KIV01_CONTROLLER", "controller of the first-generation programmer (firmware upgrade)"));
    tableOnly.push_back(copyOf("PIC18F4550", "KIV2_CONTROLLER", "controller of the second-generation programmer (firmware upgrade)"));
    // Pseudo-devices whose program memory is the executive area at 0x800000.
    struct Pe { const char* section; const char* model; int dspType; uint32_t words; const char* src; };
    const Pe pes[5] = {{"PE_DSPIC30", "30F6014", 0, 0x2A0, "piklab 30F6014 program_executive"},
                       {"PE_DSPIC33F_PIC24H", "", 1, 0x800, "template"},
                       {"PE_PIC24FJ", "24FJ128GA010", 2, 0x3F8, "piklab 24FJ128GA010 program_executive"},
                       {"PE_PIC24F_KA_KL", "", 6, 0x800, "template"},
                       {"PE_DSPIC33E_PIC24E", "", 8, 0x800, "template"}};
    for (const auto& pe : pes) {
        Device d;
        d.section = pe.section;
        CommonTemplate(d.rec);
        Pic24Template(d.rec, pe.dspType);
        uint32_t words = pe.words;
        if (*pe.model) {
            std::string tag = XmlTag(facts.piklabPic.at(pe.model), "<memory name=\"program_executive\"");
            uint32_t last = uint32_t(std::strtoul(XmlAttr(tag, "end").c_str(), nullptr, 16));
            words = (last - 0x800000 + 2) / 2;
        }
        d.rec.Set("PmSize", D(words * 3));
        d.rec.Set("PmStAddr", "0x800000");
        d.rec.Set("IdSize", "0");
        d.rec.Set("DmSize", "0");
        d.rec.Set("FuQuan", "0");
        d.rec.Set("DevIdMask1", "0");
        d.rec.Set("VddDef", "3.3");
        d.rec.Set("VddMin", "3.0");
        d.rec.Set("VddMax", "3.6");
        d.rec.Set("FuseSet", g.UseFuseSet("Fu24", "PE", " NumWords 1 BytesInWord 2 {1L }"));
        d.provenance = std::string("executive area=") + pe.src;
        d.status = *pe.model ? "verified" : "defaulted";
        tableOnly.push_back(d);
    }
    {
        Device d;
        if (facts.gputils.count("PIC18F97J94")) { Device base; g.Build8Bit(base, "PIC18F97J94"); d = base; }
        d.section = "PIC18F97J94_";
        d.provenance += "; alias section of PIC18F97J94 kept by the system";
        tableOnly.push_back(d);
    }
    // Serial EEPROMs without a menu heading, selected by number.
    for (const auto& [u, pk] : facts.pk2Parts) {
        std::string grp = pk->Str("family_group");
        if (grp != "93xx EEPROM" && grp != "11xx EEPROM") continue;
        Device d;
        std::string n = pk->Str("name");
        for (char& c : n) if (c == ' ' || c == '(' || c == ')') c = '_';
        while (n.find("__") != std::string::npos) n.erase(n.find("__"), 1);
        while (!n.empty() && n.back() == '_') n.pop_back();
        d.section = n;
        const Pk2Family& fam = facts.pk2Families.at(int(pk->Int("family_id")));
        g.BuildSerial(d, uint32_t(pk->Int("program_memory_locations")) * uint32_t(fam.bytesPerLocation),
                      uint32_t(pk->Int("program_memory_write_words")), grp == "93xx EEPROM" ? 0x81 : 0x82,
                      "pm,page=pk2");
        tableOnly.push_back(d);
    }
    for (const char* n : {"17C42", "17C42A", "17C43", "17C44"}) {
        Device d;
        d.section = std::string("PIC") + n;
        const std::string& xml = facts.piklabPic.at(n);
        uint32_t last = uint32_t(std::strtoul(XmlAttr(XmlTag(xml, "<memory name=\"code\""), "end").c_str(), nullptr, 16));
        CommonTemplate(d.rec);
        MidrangeTemplate(d.rec, false, true);
        d.rec.Set("Mode84", "0");    // EPROM: one-time programmable
        d.rec.Set("Pic17Par", "1");
        d.rec.Set("PmInitW", "0xFFFF");
        d.rec.Set("FuInitW", "0xFFFF");
        d.rec.Set("PmSize", D((last + 1) * 2));
        d.rec.Set("FuAbsAddr", XmlAttr(XmlTag(xml, "<memory name=\"config\""), "start"));
        d.rec.Set("FuQuan", "1");
        d.rec.Set("IdSize", "0");
        d.rec.Set("DmSize", "0");
        d.rec.Set("DevIdMask1", "0");
        d.rec.Set("VddMin", "4.5");
        d.rec.Set("VddMax", "5.5");
        d.rec.Set("FuseSet", g.UseFuseSet("Fu17", "17C", " NumWords 1 BytesInWord 2 {1L }"));
        d.provenance = "pm,config=piklab vdd=template";
        d.status = "defaulted";
        tableOnly.push_back(d);
    }
    std::vector<Device> at45(3);
    at45[0].section = "INT_AT45DB081";
    at45[1].section = "INT_AT45DB081_32K";
    at45[2].section = "INT_AT45DB081_4M";
    for (auto& d : at45) { d.provenance = "fixed piece 20"; d.status = "fixed"; d.piece = kAt45Piece; tableOnly.push_back(d); }
    if (tableOnly.size() != 31) throw std::runtime_error(Fmt("%zu table-only devices, not 31", tableOnly.size()));

    // Voltages the voltage rules accept as the device's defaults: Vdd within
    // 2.0..5.5 V, Vpp within 2.0..13.5 V, absolute limits not below the
    // defaults; encoders and serial EEPROMs program at one Vdd.
    for (auto* list : {&menu, &tableOnly}) {
        for (auto& d : *list) {
            if (d.rec.keys.empty()) continue;
            auto num = [&](const char* k, double dflt) {
                std::string v = d.rec.Get(k);
                return v.empty() ? dflt : std::strtod(v.c_str(), nullptr);
            };
            double vmax = std::clamp(num("VddMax", 5.5), 2.0, 5.5);
            double vmin = std::clamp(num("VddMin", 2.0), 2.0, vmax);
            double vdef = num("VddDef", 5.0);
            if (vdef > vmax) vdef = vmax >= 3.3 ? 3.3 : vmax;
            if (vdef < vmin) vdef = vmin;
            bool oneVdd = d.rec.Get("KeeProg") == "128" || !d.rec.Get("I2cProg").empty();
            if (oneVdd) vmin = vmax = vdef;
            double vpp = num("VppDef", 0.0);
            bool keySequence = vpp < 2.0;  // MCLR only switches between 0 and Vdd
            if (keySequence) vpp = vdef;
            d.rec.Set("VddDef", F1(vdef));
            d.rec.Set("VddMin", F1(vmin));
            d.rec.Set("VddMax", F1(vmax));
            d.rec.Set("VppDef", F1(vpp));
            d.rec.Set("VddAbs", F1(vmax));
            d.rec.Set("VppAbs", F1(keySequence ? vmax : std::min(13.5, vpp + 0.5)));
            d.rec.Set("VioDef", F1(vdef));  // clock and data lines at the target's Vdd
            d.rec.Set("VioAbs", F1(vmax));
        }
    }

    // IDs that the sources give to two different parts cannot tell them
    // apart: neither is checked (the data sheet would have to decide).
    {
        std::vector<Device*> withId;
        auto val = [](const Device& d, const char* k) { return uint32_t(std::strtoul(d.rec.Get(k).c_str(), nullptr, 0)); };
        auto family = [&](const Device& d) {
            if (d.rec.Get("bPosPmCnt") == "1") return 4u;
            if (d.rec.Get("bDsPic") == "1") return (val(d, "DspType") == 0 || val(d, "DspType") == 3) ? 30u : 24u;
            return d.rec.Get("bPic18F") == "1" ? 2u : 1u;
        };
        struct IdFacts { uint32_t family, addr, id1, mask1, id2, mask2; };
        std::vector<IdFacts> idf;
        for (auto* list : {&menu, &tableOnly})
            for (auto& d : *list)
                if (val(d, "DevIdMask1") || val(d, "DevIdMask2")) {
                    withId.push_back(&d);
                    idf.push_back({family(d), val(d, "DevIdStAddr"), val(d, "DevId1"), val(d, "DevIdMask1"),
                                   val(d, "DevId2"), val(d, "DevIdMask2")});
                }
        std::vector<std::pair<Device*, std::string>> clear;
        for (size_t i = 0; i < withId.size(); ++i) {
            for (size_t j = i + 1; j < withId.size(); ++j) {
                Device& a = *withId[i];
                Device& b = *withId[j];
                const IdFacts& x = idf[i];
                const IdFacts& y = idf[j];
                if (x.family != y.family || x.addr != y.addr) continue;
                uint32_t m1 = x.mask1 & y.mask1, m2 = x.mask2 & y.mask2;
                if ((x.id1 & m1) != (y.id1 & m1) || (x.id2 & m2) != (y.id2 & m2)) continue;
                // A low-voltage entry or an alias section is the same silicon.
                auto silicon = [](std::string n) {
                    if (n.size() > 4 && n.compare(n.size() - 4, 4, "_LVP") == 0) n.resize(n.size() - 4);
                    if (!n.empty() && n.back() == '_') n.pop_back();
                    return Upper(n);
                };
                if (silicon(a.section) == silicon(b.section)) continue;
                clear.push_back({&a, b.section});
                clear.push_back({&b, a.section});
            }
        }
        for (auto& [d, other] : clear) {
            d->rec.Set("DevIdMask1", "0");
            d->rec.Set("DevIdMask2", "0");
            d->provenance += " (ID equals " + other + "'s in the sources: not checked)";
            d->status = "defaulted";
        }
    }

    // The newest devices: the older variant leaves them out. They are the rows
    // only the newest sources describe (pic32prog-only PIC32, picberry-only
    // dsPIC33E/PIC24E), PIC32 first.
    {
        std::vector<Device*> pool;
        for (auto& d : menu)
            if (d.heading == hPic32 && d.provenance.find("=pic32prog ") != std::string::npos) pool.push_back(&d);
        for (auto& d : menu)
            if ((d.heading == hDs33E || d.heading == hPic24E) && d.provenance.find("picberry") != std::string::npos) pool.push_back(&d);
        if (pool.size() < size_t(kOlderLeftOut)) throw std::runtime_error("too few newest devices");
        for (int i = 0; i < kOlderLeftOut; ++i) pool[size_t(i)]->newest = true;
    }

    // Numbers the system fixes.
    const std::vector<std::pair<uint32_t, std::string>> fixed = {
        {115, "PIC12C508"}, {116, "PIC12C509"}, {155, "PIC12C508A"}, {186, "PIC16C52"},
        {223, "HCS200"}, {224, "HCS201"}, {227, "HCS320"}, {228, "HCS360"}, {229, "HCS361"}, {230, "HCS362"},
        {250, "KIV01_CONTROLLER"}, {344, "KIV2_CONTROLLER"}, {387, "PIC16F873A_LVP"}, {392, "PIC16F877A"},
        {852, "PIC18F4550"}, {955, "PE_DSPIC30"}, {956, "PE_DSPIC33F_PIC24H"}, {957, "PE_PIC24FJ"},
        {958, "PE_PIC24F_KA_KL"}, {959, "PE_DSPIC33E_PIC24E"}, {1069, "PIC18F45K22"},
        {1179, "MCP25020"}, {1180, "MCP25025"}, {1181, "MCP25050"}, {1182, "MCP25055"},
        {1287, "PIC18F97J94_"}};
    std::vector<Device*> all;
    for (auto& d : menu) if (!d.newest) all.push_back(&d);
    for (auto& d : tableOnly) all.push_back(&d);
    for (auto& d : menu) if (d.newest) all.push_back(&d);
    std::set<uint32_t> used;
    for (const auto& [num, name] : fixed) {
        bool hit = false;
        for (auto* d : all) if (Upper(d->section) == Upper(name)) { d->number = num; hit = true; }
        if (!hit) throw std::runtime_error("fixed device missing: " + name);
        used.insert(num);
    }
    std::vector<uint32_t> freeNumbers;
    for (uint32_t n = 115; n <= 1288; ++n) if (!used.count(n)) freeNumbers.push_back(n);
    size_t unnumbered = 0;
    for (auto* d : all) if (!d->number) ++unnumbered;
    size_t k = 0;
    for (auto* d : all) {
        if (d->number) continue;
        // The last device takes the top number, so the table spans 115..1288.
        d->number = (k + 1 == unnumbered) ? freeNumbers.back() : freeNumbers[k];
        ++k;
    }

    // Pieces: by number; piece 20 is the serial flash.
    std::vector<Device*> byNumber;
    for (auto* d : all) if (d->piece != kAt45Piece && !(older && d->newest)) byNumber.push_back(d);
    std::sort(byNumber.begin(), byNumber.end(), [](Device* a, Device* b) { return a->number < b->number; });
    {
        // Even pieces by text: each device weighs its section and a share of its fuse set.
        std::map<std::string, size_t> setSize, setUsers;
        for (const auto& [key, fs] : g.fuseSets) setSize[fs.name] = fs.name.size() + fs.body.size();
        for (auto* d : byNumber) ++setUsers[d->rec.Get("FuseSet")];
        std::vector<double> weight;
        double total = 0;
        for (auto* d : byNumber) {
            std::string fs = d->rec.Get("FuseSet");
            double w = double(SectionText(*d, older).size()) + (fs.empty() ? 0.0 : double(setSize[fs]) / double(setUsers[fs]));
            weight.push_back(w);
            total += w;
        }
        double before = 0;
        for (size_t i = 0; i < byNumber.size(); ++i) {
            int p = std::min(kPieces - 2, int((before + weight[i] / 2) * (kPieces - 1) / total));
            before += weight[i];
            byNumber[i]->piece = p >= kAt45Piece ? p + 1 : p;
        }
    }

    // Render the pieces.
    std::map<std::string, const FuseSetText*> setByName;
    for (const auto& [body, s] : g.fuseSets) setByName[s.name] = &s;
    std::vector<std::string> pieces(kPieces);
    for (int p = 0; p < kPieces; ++p) {
        std::string body;
        if (p == kAt45Piece) {
            body = kPiece20Body;
        } else {
            std::vector<Device*> in;
            for (auto* d : byNumber) if (d->piece == p) in.push_back(d);
            std::vector<std::string> sets;
            for (auto* d : in) {
                std::string s = d->rec.Get("FuseSet");
                if (!s.empty() && std::find(sets.begin(), sets.end(), s) == sets.end()) sets.push_back(s);
            }
            for (const auto& s : sets) body += " " + s + setByName.at(s)->body;
            for (auto* d : in) body += SectionText(*d, older);
            body += " ";
        }
        uint16_t sum = TrailerSum(body);
        pieces[size_t(p)] = body + "::" + D(sum) + " ";
        int code = kiv::LoadDatabase(pieces[size_t(p)].c_str());
        kiv::FreeDatabase();
        if (code != 0) {
            throw std::runtime_error(Fmt("piece %d does not parse: code %d", p, code));
        }
    }

    // Write the sources.
    std::string sub = outDir;
    mkdir(sub.c_str(), 0755);
    const char* ns = older ? "kiv::builtin_older" : "kiv::builtin";
    for (int p = 0; p < kPieces; ++p) {
        std::string t = "// Generated by tools/devdb from the public device facts. Do not edit.\n"
                        "#include \"builtin_texts.h\"\n\n"
                        "namespace " + std::string(ns) + " {\n\n";
        t += Fmt("extern const char kPiece%02d[] =\n    R\"kivdb(", p) + pieces[size_t(p)] + ")kivdb\";\n\n}  // namespace " + ns + "\n";
        WriteOutput(sub + Fmt("/text_%02d.cpp", p), t);
    }
    {
        std::string t = "// Generated by tools/devdb. Do not edit.\n#pragma once\n#include <cstdint>\n\nnamespace " + std::string(ns) + " {\n\n";
        t += "extern const char* const* const kPieces;\nextern const uint32_t kPieceCount;\n";
        for (int p = 0; p < kPieces; ++p) t += Fmt("extern const char kPiece%02d[];\n", p);
        t += "\n}  // namespace " + std::string(ns) + "\n";
        WriteOutput(sub + "/builtin_texts.h", t);
    }
    // Device table and menu.
    std::vector<Device*> table = byNumber;
    for (auto* d : all) if (d->piece == kAt45Piece) table.push_back(d);
    std::sort(table.begin(), table.end(), [](Device* a, Device* b) { return a->number < b->number; });
    std::string t = "// Generated by tools/devdb from the public device facts. Do not edit.\n"
                    "#include \"device/builtin/builtin.h\"\n"
                    "#include \"builtin_texts.h\"\n"
                    "#include \"device/database_parser.h\"\n"
                    "#include \"device/device_menu.h\"\n\n"
                    "namespace " + std::string(ns) + " {\nnamespace {\n\n";
    t += "const char* const kPieceArray[] = {\n";
    for (int p = 0; p < kPieces; ++p) t += Fmt("    kPiece%02d,\n", p);
    t += "};\n\n}  // namespace\n\nconst char* const* const kPieces = kPieceArray;\n\nnamespace {\n\nconst kiv::DeviceTableEntry kDeviceTable[] = {\n";
    for (auto* d : table) t += Fmt("    {%u, ", d->number) + CString(d->section) + Fmt(", %d},\n", d->piece);
    t += "    {0, nullptr, 0},\n};\n\nconst kiv::DeviceMenuEntry kMenu[] = {\n";
    size_t menuCount = 0;
    for (int h = 0; h < 23; ++h) {
        bool any = false;
        for (auto& d : menu) if (d.heading == h && !(older && d.newest)) any = true;
        if (!any) continue;
        t += std::string("    {0, ") + CString(kHeadings[h]) + ", kiv::kMenuHeading},\n";
        ++menuCount;
        for (auto& d : menu) {
            if (d.heading != h || (older && d.newest)) continue;
            t += Fmt("    {%u, ", d.number) + CString(d.menuName) + ", kiv::kMenuDevice},\n";
            ++menuCount;
        }
    }
    t += "};\n\n}  // namespace\n\n";
    t += Fmt("extern const uint32_t kPieceCount = %d;\n\n", kPieces);
    t += "void Register() {\n"
         "    kiv::SetBuiltinDatabase(kPieceArray, sizeof kPieceArray / sizeof kPieceArray[0], kDeviceTable);\n"
         "    kiv::SetDeviceMenu(kMenu, sizeof kMenu / sizeof kMenu[0]);\n"
         "}\n\n}  // namespace " + std::string(ns) + "\n";
    if (!older)
        t += "\nnamespace kiv {\n"
             "void RegisterBuiltinDatabase() { builtin::Register(); }\n"
             "const char* GetBuiltinPiece(uint32_t index) {\n"
             "    return index < builtin::kPieceCount ? builtin::kPieces[index] : nullptr;\n"
             "}\n"
             "}  // namespace kiv\n";
    WriteOutput(sub + "/builtin_tables.cpp", t);

    // Provenance: one row per device, then the candidates left out.
    std::string pv = "# Built-in device database: where each device's facts come from.\n"
                     "# Generated by tools/devdb from ../shared/data/devices (see its README for the sources).\n"
                     "# Fields without a public source come from the family templates in tools/devdb/devdb_main.cpp.\n"
                     "number\tsection\tmenu name\tpiece\tsources\tstatus\n";
    for (auto* d : table)
        pv += D(d->number) + "\t" + d->section + "\t" + d->menuName + "\t" + D(uint32_t(d->piece)) + "\t" +
              d->provenance + "\t" + d->status + "\n";
    pv += "\n# Left out\nname\treason\n";
    if (older) for (auto& d : menu) if (d.newest) pv += d.section + "\tnewest device: not in the older variant\n";
    for (const auto& l : g.leftOut) pv += l + "\n";
    WriteOutput(sub + "/provenance.tsv", pv);
    std::fprintf(stderr, "devdb: %zu table entries, %zu menu entries, %d pieces\n", table.size(), menuCount, kPieces);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: devdb <facts dir> <output dir> [--older]\n");
        return 2;
    }
    try {
        return Run(argv[1], argv[2], argc > 3 && std::strcmp(argv[3], "--older") == 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devdb: %s\n", e.what());
        return 1;
    }
}
