/*
 * Fills a Device's record from the loaded facts (gputils processors, pk2 parts and families,
 * piklab XML, the data-sheet table, the dsPIC33E and PIC32 tables) on top of the family templates.
 * Each Build method applies the "common" template and then its family template before writing
 * facts, so that Record::Set lets the facts replace template values in place. Each method also
 * records a provenance string and a verified or defaulted status. Fuse-set bodies go through
 * UseFuseSet, which keeps one named set per prefix and body in the builder's fuseSets map, so
 * devices with identical bodies share a name.
 */
#include "device_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "format.h"
#include "fuse_sets.h"

namespace devdb {

namespace {

// The factory calibration word of a part the part list lacks: in its last
// program word when piklab places it there, or when it is a baseline part
// with an internal RC oscillator (whose reset vector, the last word, holds
// the MOVLW of the calibration value).
bool CalibrationInLastWord(const Facts& f, const GpProcessor& gp) {
    // A part with no program memory has no last word to hold a calibration value.
    if (gp.programSize == 0) return false;
    // piklab keys drop the "PIC" prefix: "PIC12F675" is looked up as "12F675".
    const std::string key = gp.name.rfind("PIC", 0) == 0 ? gp.name.substr(3) : gp.name;
    const auto xml = f.piklabPic.find(key);
    if (xml != f.piklabPic.end()) {
        const std::string tag = XmlTag(xml->second, "<memory name=\"calibration\"");
        // The calibration area's start is read as hex and compared with the last word address;
        // programSize 0x400 gives 0x3FF. A piklab entry without a calibration tag falls through to
        // the baseline rule.
        if (!tag.empty()) return std::strtoul(XmlAttr(tag, "start").c_str(), nullptr, 16) == gp.programSize - 1;
    }
    // The INTRC rule applies only to the baseline classes PIC12 and PIC12E.
    if (gp.cls != "PIC12" && gp.cls != "PIC12E") return false;
    // Any option of any directive whose upper-cased name contains INTRC is enough.
    for (const GpConfigWord& w : gp.words)
        for (const GpDirective& dir : w.directives)
            for (const GpOption& o : dir.options)
                if (Upper(o.name).find("INTRC") != std::string::npos) return true;
    return false;
}

}  // namespace

DeviceBuilder::DeviceBuilder(const Facts& facts, const FamilyTemplates& familyTemplates)
    : f(facts), templates(familyTemplates) {}

const GpProcessor* DeviceBuilder::Gp(const std::string& name) const {
    // Lookups are case-insensitive through Upper, and the result is null when gputils lacks the
    // part.
    auto it = f.gputils.find(Upper(name));
    return it == f.gputils.end() ? nullptr : &it->second;
}
const Json* DeviceBuilder::Pk2(const std::string& name) const {
    auto it = f.pk2Parts.find(Upper(name));
    return it == f.pk2Parts.end() ? nullptr : it->second;
}
bool DeviceBuilder::HasDatasheet(const std::string& name) const {
    std::string n = Upper(name);
    // A data-sheet row may be keyed with or without the PIC prefix, so "pic16f84a" finds either
    // "PIC16F84A" or "16F84A".
    if (f.datasheetRow.count(n)) return true;
    if (n.rfind("PIC", 0) == 0 && f.datasheetRow.count(n.substr(3))) return true;
    return false;
}
std::string DeviceBuilder::Datasheet(const std::string& name, int col) const {
    std::string n = Upper(name);
    auto it = f.datasheetRow.find(n);
    if (it == f.datasheetRow.end() && n.rfind("PIC", 0) == 0) it = f.datasheetRow.find(n.substr(3));
    if (it == f.datasheetRow.end()) return "";
    // Documents reads column 1 as the data sheet and column 4 as the programming specification.
    return f.datasheets.rows[it->second][col];
}

std::string DeviceBuilder::UseFuseSet(const std::string& prefix, const std::string& owner, const std::string& body) {
    // Sets are deduplicated by prefix plus body: a second device with the same body gets the first
    // owner's name, and its own name never appears.
    std::string key = prefix + body;
    auto it = fuseSets.find(key);
    if (it != fuseSets.end()) return it->second.name;
    std::string base = owner;
    if (Upper(base).rfind("PIC", 0) == 0) base = base.substr(3);
    // "PIC" is tested first; a "dsPIC" name does not match it and loses its five letters in the
    // next test instead.
    if (Upper(base).rfind("DSPIC", 0) == 0) base = base.substr(5);
    int words = 0, bytes = 0;
    // A body with no named fuses (no ':') that parses as a bare shape is named by that shape:
    // prefix Fu32 with " NumWords 8 BytesInWord 2 {1L }" gives "Fu32_NOFUSES_8x2".
    if (body.find(':') == std::string::npos && std::sscanf(body.c_str(), " NumWords %d BytesInWord %d", &words, &bytes) == 2)
        base = Fmt("NOFUSES_%dx%d", words, bytes);
    // Otherwise the owner names the set: prefix Fu14 for PIC16F84A gives "Fu14_16F84A".
    std::string name = prefix + "_" + base;
    fuseSets[key] = FuseSetText{name, body};
    return name;
}

void DeviceBuilder::Documents(Device& d, const std::string& name) {
    std::string ds = Datasheet(name, 1), ps = Datasheet(name, 4);
    // Only the first 17 characters of the document number are kept, after a "DS" prefix.
    if (!ds.empty()) d.rec.Set("Datasheet", "DS" + ds.substr(0, 17));
    if (!ps.empty()) d.rec.Set("ProgSpec", "DS" + ps.substr(0, 17));
}

std::string DeviceBuilder::MadeFrom(const std::string& name) const {
    const std::string u = Upper(name);
    auto known = [&](const std::string& n) {
        // A candidate counts as known if the pk2 part list or piklab (keyed without PIC) has it.
        return Pk2(n) || f.piklabPic.count(n.rfind("PIC", 0) == 0 ? n.substr(3) : n);
    };
    // The scan runs end from size-1 down to 1, so end-1 is never negative. It returns the longest
    // prefix that ends in a digit followed by a letter: "PIC16F628AT" tries "PIC16F628" before
    // "PIC16".
    for (size_t end = u.size(); end-- > 1;)
        if (std::isalpha(static_cast<unsigned char>(u[end])) && std::isdigit(static_cast<unsigned char>(u[end - 1])) &&
            known(u.substr(0, end)))
            return u.substr(0, end);
    return "";
}

// Returns the other parts that share this part's data sheet or programming specification,
// upper-cased and without repeats, in table order and excluding the part's own row; the result is
// empty when the part has no row.
std::vector<std::string> DeviceBuilder::Siblings(const std::string& name) const {
    std::string n = Upper(name);
    auto row = f.datasheetRow.find(n);
    if (row == f.datasheetRow.end() && n.rfind("PIC", 0) == 0) row = f.datasheetRow.find(n.substr(3));
    if (row == f.datasheetRow.end()) return {};
    // 41270 and 40001270 are one document.
    auto document = [](std::string number) {
        // An eight-digit number with "000" after its first digit loses them: "40001270" becomes
        // "41270".
        if (number.size() == 8 && number.compare(1, 3, "000") == 0) number = number.substr(0, 1) + number.substr(4);
        return number;
    };
    std::vector<std::string> out;
    const auto& own = f.datasheets.rows[size_t(row->second)];
    for (const std::string column : {"datasheet", "programming_spec"}) {
        const int c = f.datasheets.Column(column);
        // A missing column, or an empty value in the part's own row, contributes no siblings.
        if (c < 0 || size_t(c) >= own.size() || own[size_t(c)].empty()) continue;
        const std::string number = document(own[size_t(c)]);
        for (size_t i = 0; i < f.datasheets.rows.size(); ++i) {
            const auto& r = f.datasheets.rows[i];
            // The part's own row and rows too short to hold the column are skipped.
            if (int(i) == row->second || size_t(c) >= r.size() || document(r[size_t(c)]) != number) continue;
            const std::string other = Upper(r[0]);
            if (std::find(out.begin(), out.end(), other) == out.end()) out.push_back(other);
        }
    }
    return out;
}

// Vdd range and Vpp from the pk2 part when known.
void DeviceBuilder::Voltages(Device& d, const Json* pk, const char* vddMin, const char* vddMax, std::string& src) {
    // With a pk2 part the Vdd range comes from it; otherwise the caller's template defaults are
    // used. Either way src records which source supplied it.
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

void DeviceBuilder::DeviceId(Device& d, const Json* pk, uint32_t idAddr, std::string& src) {
    // DevIdMask1 of 0 is written whenever no ID is known, and idAddr is then unused.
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
    // The ID is stored under the family mask: id 0x1234 with mask 0x3FE0 gives DevId1 0x1220.
    d.rec.Set("DevId1", H(id & fam.idMask));
    d.rec.Set("DevIdMask1", H(fam.idMask));
    src += " id=pk2";
}

// 8-bit PIC from gputils (preferred) or the pk2 part.
bool DeviceBuilder::Build8Bit(Device& d, const std::string& name) {
    const GpProcessor* gp = Gp(name);
    const Json* pk = Pk2(name);
    std::string src = "";
    // Only parts that gputils knows are marked verified; pk2-only parts end up as defaulted.
    bool verified = gp != nullptr;
    std::string cls = gp ? gp->cls : "";
    if (!gp) {
        if (!pk) return false;
        int fam = int(pk->Int("family_id"));
        std::string fn = f.pk2Families.at(fam).name;
        // Without gputils, the class is derived from the pk2 family. PIC18 families get PIC16E,
        // which falls to the PIC18 branch below, and other non-baseline parts are told apart by a
        // config address at or above 0x10000.
        if (fn.rfind("PIC18", 0) == 0) cls = "PIC16E";
        else if (fn == "Baseline") cls = "PIC12";
        else cls = uint32_t(pk->Int("config_address")) >= 0x10000 ? "PIC14E" : "PIC14";
    }
    // OTP parts are those named PIC12C, PIC16C, PIC18C or RFPIC12C; they select the family
    // template's "otp" variant.
    bool otp = Upper(name).find('C') != std::string::npos &&
               (Upper(name).rfind("PIC12C", 0) == 0 || Upper(name).rfind("PIC16C", 0) == 0 ||
                Upper(name).rfind("PIC18C", 0) == 0 || Upper(name).rfind("RFPIC12C", 0) == 0);
    templates.Apply(d.rec, "common", "all");
    int skipped = 0;
    std::string fuseBody;
    // fuseDigit chooses the fuse-set prefix (Fu12, Fu14 or Fu18), marks PIC18, and sets the 12- or
    // 14-bit width of FuInitW.
    int fuseDigit = 14;
    if (cls == "PIC12" || cls == "PIC12E") {
        templates.Apply(d.rec, "baseline", otp ? "otp" : "flash");
        fuseDigit = 12;
    } else if (cls == "PIC14" || cls == "PIC14E") {
        templates.Apply(d.rec, "midrange", std::string(cls == "PIC14E" ? "enhanced-" : "") + (otp ? "otp" : "flash"));
    } else {
        std::string u = Upper(name);
        // p is the index just past "18F" or "18LF", or 0 when neither occurs. For "PIC18F46J50", p
        // is 6 and a later J selects "j"; a name containing J94 or J99 selects "j94".
        size_t p = u.find("18F") != std::string::npos ? u.find("18F") + 3 : (u.find("18LF") != std::string::npos ? u.find("18LF") + 4 : 0);
        bool j = p && u.find('J', p) != std::string::npos;
        bool j94 = j && (u.find("J94") != std::string::npos || u.find("J99") != std::string::npos);
        templates.Apply(d.rec, "pic18", j94 ? "j94" : (j ? "j" : "standard"));
        fuseDigit = 18;
    }
    bool pic18 = fuseDigit == 18;
    // The family template's b18Jof18F chooses the PIC18 layout: "2" gives 16-bit configuration
    // words (step 2, two bytes a word), and "1" gives eight byte-wide words.
    bool j16 = d.rec.Get("b18Jof18F") == "2";
    bool j8 = d.rec.Get("b18Jof18F") == "1";
    if (gp) {
        // PmSize counts bytes: PIC18 sizes are taken as they are, and other parts count two bytes
        // a word, so 1024 words give 2048.
        uint32_t bytes = pic18 ? gp->programSize : gp->programSize * 2;
        d.rec.Set("PmSize", D(bytes));
        d.rec.Set("PmStAddr", "0");
        src += "pm=gputils";
        if (gp->idlocs.present) {
            // The ID range is inclusive: 0x2000 to 0x2003 is 4 locations, so IdSize is 8 on a
            // non-PIC18 part.
            uint32_t n = gp->idlocs.last - gp->idlocs.first + 1;
            d.rec.Set("IdSize", D(pic18 ? n : n * 2));
            d.rec.Set("IdAbsAddr", H(gp->idlocs.first));
            src += " idloc=gputils";
        } else if (pic18 && pk && pk->Int("user_id_word_count") > 0) {
            // gpasm lists no ID locations for some PIC18 K parts (K80, K22 and
            // K90 of 64/80 pins) that have them; the part list gives them
            // (one byte a location), as their data sheets and linker scripts do.
            d.rec.Set("IdSize", D(uint32_t(pk->Int("user_id_word_count"))));
            d.rec.Set("IdAbsAddr", H(uint32_t(pk->Int("user_id_address"))));
            src += " idloc=pk2";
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
            // Standard PIC18 configuration starts at gputils' config area, or at the first word
            // rounded down to 16 (0x300001 becomes 0x300000), so that CONFIG1L is always index 0.
            if (pic18 && !j8 && !j16) first = gp->config.present ? gp->config.first : first & ~0xFu;
            uint32_t step = j16 ? 2 : 1;
            // Standard PIC18 parts have 14 configuration bytes and the J layouts 8; other parts
            // have one per word address in the listed range.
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
                // With j16, the byte at offset 3 goes to index 1 shifted up 8 bits, so each 16-bit
                // word gathers its low and high byte masks. Offsets past index 13 are dropped.
                int index = int(off / step);
                if (index >= 14) continue;
                m[index] |= j16 ? (w.mask & 0xFF) << (8 * (off % 2)) : w.mask;
            }
            // Only the first quan mask keys are written, so unused MaskConf keys keep their
            // template values.
            for (int i = 0; i < quan && i < 14; ++i) d.rec.Set(masks[i], H(m[i]));
            if (pic18 && !j8 && !j16) {
                // Configuration bytes in their own area erase to the defaults
                // gpasm lists (a K-series CONFIG1H reads 0x25, not 0xFF).
                std::vector<uint8_t> blank(14, 0xFF);
                for (const auto& w : gp->words)
                    if (w.address >= first && w.address - first < 14) blank[w.address - first] = uint8_t(w.defaultValue);
                bool differs = false;
                // A default differs only where it clears an implemented bit: default 0x25 under
                // mask 0x0F leaves 0xDA & 0x0F = 0x0A, so blankConfig is kept.
                for (int i = 0; i < 14; ++i) differs = differs || ((blank[size_t(i)] ^ 0xFFu) & m[i]) != 0;
                if (differs) {
                    d.blankConfig = blank;
                    src += " blank-config=gputils";
                }
            }
            if (!pic18) {
                // An erased configuration word reads 1 in every implemented
                // bit: gpasm's word default clears bits no setting names
                // (bit 9 of the PIC12F529T39A/T48A), which an erase sets.
                d.rec.Set("FuInitW", H((gp->words.front().defaultValue | m[0]) & (fuseDigit == 12 ? 0xFFF : 0x3FFF)));
                d.rec.Set("CsMaskFu", H(m[0]));
                // CsMaskFu2 is written only for parts with exactly two configuration words.
                if (quan == 2) d.rec.Set("CsMaskFu2", H(m[1]));
            }
            // GputilsFuseBody gets one byte a word for byte-wide PIC18 configuration and two
            // otherwise, and counts the fuses it leaves out in skipped.
            fuseBody = GputilsFuseBody(*gp, first, step, numWords, pic18 && !j16 ? 1 : 2, &skipped);
            src += " config=gputils";
        }
        if (skipped) src += Fmt(" (%d fuses without a fuse name left out)", skipped);
    } else {
        // With only the pk2 part, program memory is taken at two bytes a location for every class.
        int bpl = 2;
        uint32_t locs = uint32_t(pk->Int("program_memory_locations"));
        d.rec.Set("PmSize", D(locs * uint32_t(bpl)));
        d.rec.Set("PmStAddr", "0");
        src += "pm=pk2";
        uint32_t ids = uint32_t(pk->Int("user_id_word_count"));
        uint32_t idAddr = uint32_t(pk->Int("user_id_address"));
        d.rec.Set("IdSize", D(pic18 ? ids : ids * 2));
        // For non-PIC18 parts the pk2 addresses are halved, as the ID, EEPROM and configuration
        // addresses below are too.
        d.rec.Set("IdAbsAddr", H(pic18 ? idAddr : idAddr / 2));
        uint32_t ee = uint32_t(pk->Int("eeprom_locations"));
        d.rec.Set("DmSize", D(ee));
        if (ee) { d.rec.Set("DmAbsAddr", H(pic18 ? uint32_t(pk->Int("eeprom_address")) : uint32_t(pk->Int("eeprom_address")) / 2)); d.rec.Set("DmInitB", "0xFF"); }
        uint32_t cw = uint32_t(pk->Int("config_word_count"));
        uint32_t ca = uint32_t(pk->Int("config_address"));
        d.rec.Set("FuAbsAddr", H(pic18 ? ca : ca / 2));
        // PIC18 FuQuan follows the layout (8 or 14), not pk2's word count.
        d.rec.Set("FuQuan", D(pic18 ? (j16 || j8 ? 8 : 14) : cw));
        static const char* masks[14] = {"MaskConf1L", "MaskConf1H", "MaskConf2L", "MaskConf2H", "MaskConf3L",
                                        "MaskConf3H", "MaskConf4L", "MaskConf4H", "MaskConf5L", "MaskConf5H",
                                        "MaskConf6L", "MaskConf6H", "MaskConf7L", "MaskConf7H"};
        const auto& cm = (*pk)["config_masks"].items;
        for (size_t i = 0; i < cm.size() && i < 14; ++i) {
            // pk2 config masks are hex strings, and at most 14 are used.
            uint32_t v = uint32_t(std::strtoul(cm[i].text.c_str(), nullptr, 16));
            d.rec.Set(masks[i], H(v));
            if (!pic18 && i == 0) d.rec.Set("CsMaskFu", H(v));
            if (!pic18 && i == 1) d.rec.Set("CsMaskFu2", H(v));
        }
        // A non-PIC18 part gets at least one word even when pk2 lists none.
        int nw = pic18 ? (j16 || j8 ? 8 : 14) : std::max<int>(1, int(cw));
        fuseBody = Fmt(" NumWords %d BytesInWord %d {1L }", nw, pic18 && !j16 ? 1 : 2);
        // The code protection the part list names, so that a protected
        // part is known as one.
        const uint32_t cpMask = uint32_t(pk->Int("code_protect_mask"));
        const int cpWord = int(pk->Int("code_protect_config_word"));
        // A named protection body is built only for non-PIC18 parts whose code-protect word lies
        // within 1..nw; any other part keeps the bare shape body.
        if (!pic18 && cpMask != 0 && cpWord >= 1 && cpWord <= nw) {
            fuseBody = ProtectionFuseBody(nw, cpWord, cpMask, uint32_t(pk->Int("data_protect_mask")));
            src += " config=pk2(masks, code protection)";
        } else {
            src += " config=pk2(masks only, no named fuses)";
        }
    }
    // Write buffers: the read chunks of the range scans follow them.
    uint32_t writeWords = pk ? uint32_t(pk->Int("program_memory_write_words")) : 0;
    // PIC18 gets twice pk2's write words, capped at 512 (32 words give 64), or 64 when unknown.
    // Other parts take the write words with a floor of 4.
    if (pic18) d.rec.Set("BufferSize", D(std::min<uint32_t>(512, writeWords ? writeWords * 2 : 64)));
    else d.rec.Set("PmBufSize", D(std::max<uint32_t>(4, writeWords)));
    // The factory oscillator calibration in the last program word survives an erase.
    // An rfPIC12F675 is a PIC12F675 and a transmitter in one package: its
    // calibration facts are the PIC12F675's.
    const Json* cal = pk ? pk : Upper(name).rfind("RFPIC12F675", 0) == 0 ? Pk2("PIC12F675") : nullptr;
    const bool calibration = cal ? (*cal)["osccal_save"].boolean : gp && CalibrationInLastWord(f, *gp);
    if (!pic18 && calibration) {
        // Base 0 parses PmSize as written by D; 2048 bytes give 1024 words and a preserved word at
        // 0x3FF.
        uint32_t words = uint32_t(std::strtoul(d.rec.Get("PmSize").c_str(), nullptr, 0)) / 2;
        // Bit 0x01: the calibration word; bit 0x10: factory calibration
        // bits (band gap) in configuration word 0, kept under FuPreserveMask.
        uint32_t bandgap = cal ? uint32_t(cal->Int("bandgap_mask")) : 0;
        // SpacePreserve is 0x11 when pk2 gives a band-gap mask and 1 otherwise; calibration is
        // never preserved on PIC18.
        d.rec.Set("SpacePreserve", bandgap ? "0x11" : "1");
        d.rec.Set("PmPreserveAddr1", H(words - 1));
        if (bandgap) d.rec.Set("FuPreserveMask", H(bandgap));
        src += pk ? " osccal=pk2" : cal ? " osccal=pk2(PIC12F675)" : " osccal=gputils/piklab";
    }
    // The default ID address per class is replaced by the first address the devid facts list for
    // the part.
    uint32_t idAddr = pic18 ? 0x3FFFFE : (cls == "PIC14E" ? 0x8006 : 0x2006);
    auto da = f.devidAddr.find(Upper(name));
    if (da != f.devidAddr.end() && !da->second.empty()) idAddr = da->second.front();
    // Baseline parts never get a device ID check.
    if (cls == "PIC12" || cls == "PIC12E") { d.rec.Set("DevIdMask1", "0"); src += " id=none(baseline)"; }
    else DeviceId(d, pk, idAddr, src);
    // A part the part list lacks (the OTP PIC12C/PIC16C parts) takes the
    // programming supply range piklab gives (its erase and write ranges),
    // not the template's.
    double low = 0, high = 0;
    const std::string ownKey = Upper(name).rfind("PIC", 0) == 0 ? Upper(name).substr(3) : Upper(name);
    // A variant the facts lack by its own name has the voltages of the part
    // it is made from.
    const std::string from = pk || f.piklabPic.count(ownKey) ? std::string() : MadeFrom(name);
    const std::string of = from.empty() ? std::string() : "(" + from + ")";
    const Json* vpk = from.empty() ? pk : Pk2(from);
    const std::string key = from.empty() ? ownKey : from.rfind("PIC", 0) == 0 ? from.substr(3) : from;
    // piklab's programming ranges are read only when no pk2 entry supplies the voltages.
    const auto xml = vpk ? f.piklabPic.end() : f.piklabPic.find(key);
    // The two ranges are merged: the lowest valid minimum and the highest maximum, so 4.5–5.5 and
    // 2.0–5.5 give 2.00–5.50. Zero or inverted ranges are skipped.
    for (const char* range : {"<voltages name=\"vdd_prog\"", "<voltages name=\"vdd_prog_write\""}) {
        const std::string tag = xml == f.piklabPic.end() ? "" : XmlTag(xml->second, range);
        if (tag.empty()) continue;
        const double a = std::strtod(XmlAttr(tag, "min").c_str(), nullptr);
        const double b = std::strtod(XmlAttr(tag, "max").c_str(), nullptr);
        if (a <= 0 || b < a) continue;
        low = low == 0 ? a : std::min(low, a);
        high = std::max(high, b);
    }
    if (high > 0) {
        d.rec.Set("VddMin", Fmt("%.2f", low));
        d.rec.Set("VddMax", Fmt("%.2f", high));
        src += " vdd=piklab" + of;
    } else {
        // Otherwise the voltages come from pk2, or from the defaults: 4.2 V (PIC18) or 2.0 V up to
        // 5.5 V.
        Voltages(d, vpk, fuseDigit == 18 ? "4.2" : "2.0", "5.5", src);
        if (vpk) src += of;
    }
    // A high-voltage part whose programming voltage piklab gives with a top
    // below the template's default (the K parts and the PIC16F72x take 9 V
    // at most, the PIC16F88x 12 V), or whose part-list family programs at a
    // lower voltage, defaults to that: the template's value would stress
    // every part programmed at the defaults.
    const auto vppXml = f.piklabPic.find(key);
    const double vppDef = std::strtod(d.rec.Get("VppDef").c_str(), nullptr);
    // Only templates with a high-voltage default (2 V or more) are adjusted.
    if (vppDef >= 2.0) {
        const std::string tag = vppXml == f.piklabPic.end() ? "" : XmlTag(vppXml->second, "<voltages name=\"vpp\"");
        const double top = tag.empty() ? 0.0 : std::strtod(XmlAttr(tag, "max").c_str(), nullptr);
        const double family = vpk ? f.pk2Families.at(int(vpk->Int("family_id"))).vpp : 0.0;
        // The default is only ever lowered: first to piklab's top, and only when piklab gives no
        // Vpp, to the pk2 family's value.
        if (top >= 2.0 && top < vppDef) {
            d.rec.Set("VppDef", F1(top));
            src += " vpp=piklab" + of;
        } else if (top == 0.0 && family >= 2.0 && family < vppDef) {
            d.rec.Set("VppDef", F1(family));
            src += " vpp=pk2" + of;
        }
    }
    // The fuse-set name is stored in the record, such as "Fu14_16F84A" or a shared NOFUSES name.
    d.rec.Set("FuseSet", UseFuseSet(Fmt("Fu%d", fuseDigit), name, fuseBody));
    Documents(d, name);
    d.provenance = src;
    d.status = verified ? "verified" : "defaulted";
    return true;
}

bool DeviceBuilder::Build24(Device& d, const std::string& name, const std::string& subfamily) {
    const Json* pk = Pk2(name);
    std::string src;
    templates.Apply(d.rec, "common", "all");
    templates.Apply(d.rec, "pic24", subfamily);
    // DspType comes from the subfamily template and decides the table use, ID locations and ID
    // address below.
    const int dspType = std::atoi(d.rec.Get("DspType").c_str());
    // The dsPIC33E/PIC24E tables fit those parts; pk2's one dsPIC33EP entry
    // has the dsPIC33F layout (known error of the sources).
    bool tables = false;
    // A part in the dsPIC33E table with DspType 8 or 9 ignores its pk2 entry and takes the table
    // branch.
    for (const auto& r : f.dspic33e.rows) if (Upper(r[0]) == Upper(name) && (dspType == 8 || dspType == 9)) tables = true;
    if (tables) pk = nullptr;
    if (pk) {
        uint32_t words = uint32_t(pk->Int("program_memory_locations"));
        // For example, 22016 instruction words give a PmSize of 66048.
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
        uint32_t idAddr = uint32_t(pk->Int("user_id_address")) / 2;
        // On dsPIC33F and PIC24H parts the unit ID registers follow the last
        // configuration register: 0xF80010 after eight, 0xF80012 after the
        // nine of the dsPIC33FJ GS6xx parts, for which the part list's
        // 0xF80011 is no register address.
        if (dspType == 1 || dspType == 5) idAddr = uint32_t(pk->Int("config_address")) / 2 + 2 * cw;
        if (ids) d.rec.Set("IdAbsAddr", H(idAddr));
        d.rec.Set("IdMask", "0xFF");
        src += " config=pk2";
        DeviceId(d, pk, 0xFF0000, src);
        Voltages(d, pk, "3.0", "3.6", src);
        // The shape body has pk2's word count, clamped to 1..14.
        d.rec.Set("FuseSet", UseFuseSet("Fu24", name, Fmt(" NumWords %d BytesInWord 2 {1L }", std::max<uint32_t>(1, std::min<uint32_t>(cw, 14)))));
        d.status = "verified";
    } else {
        // dsPIC33E/PIC24E rows of the picberry tables: IDs and flash ends.
        for (const auto& r : f.dspic33e.rows) {
            if (Upper(r[0]) != Upper(name)) continue;
            // Column 3 is the user flash end; when it is empty, column 4 is used with the
            // configuration words above it taken into account.
            std::string end = r[3].empty() ? r[4] : r[3];
            uint32_t last = uint32_t(std::strtoul(end.c_str(), nullptr, 16));
            std::string note;
            // picberry gives dsPIC33EP512GP806 the 256 KB end; its data sheet says 512 KB.
            if (!r[3].empty() && last == 0x2ABFF && name.find("512") != std::string::npos) {
                last = 0x557FF;
                note = " (end corrected to the 512 KB of the name)";
            }
            // Addresses advance two per instruction word: end 0x2ABFF gives 0x15600 words and a
            // PmSize of 262656.
            uint32_t words = (last + 2) / 2;
            if (r[3].empty()) words = ((last + 0x16) / 2);  // config words above the user area
            d.rec.Set("PmSize", D(words * 3));
            d.rec.Set("DevIdStAddr", "0xFF0000");
            d.rec.Set("DevId1", r[2]);
            d.rec.Set("DevIdMask1", "0xFFFF");
            // The ten configuration words fill the last 0x14 addresses: 0x15600 words put them at
            // 0x2ABEC.
            d.rec.Set("FuAbsAddr", H(words * 2 - 0x14));
            d.rec.Set("FuQuan", "10");
            // These configuration words are flash words: they read back as
            // written, so verify compares all 16 bits of each.
            static const char* wordMasks[10] = {"MaskConf1L", "MaskConf1H", "MaskConf2L", "MaskConf2H",
                                                "MaskConf3L", "MaskConf3H", "MaskConf4L", "MaskConf4H",
                                                "MaskConf5L", "MaskConf5H"};
            for (const char* mask : wordMasks) d.rec.Set(mask, "0xFFFF");
            d.rec.Set("IdSize", "0");
            d.rec.Set("DmSize", "0");
            d.rec.Set("VddMin", "3.0");
            d.rec.Set("VddMax", "3.6");
            // Column 6 names the row's source, which the provenance records for the size and the
            // ID.
            src = "pm=" + r[6] + note + " id=" + r[6] + " config=template vdd=template";
            d.rec.Set("FuseSet", UseFuseSet("Fu24", name, " NumWords 10 BytesInWord 2 {1L }"));
            d.status = "defaulted";
            // Only the first matching row is used.
            break;
        }
        // A part with neither a usable pk2 entry nor a table row is not built.
        if (src.empty()) return false;
    }
    // Enhanced ICSP (flag 0x10): the parts whose description gives a
    // programming-executive area.
    std::string key = Upper(name);
    // piklab keys drop "dsPIC" or "PIC"; a description with a program_executive memory area sets
    // flag 0x10.
    if (key.rfind("DSPIC", 0) == 0) key = key.substr(5);
    else if (key.rfind("PIC", 0) == 0) key = key.substr(3);
    const auto xml = f.piklabPic.find(key);
    if (xml != f.piklabPic.end() && xml->second.find("<memory name=\"program_executive\"") != std::string::npos) {
        d.rec.Set("bNoEepgdCfgs", "0x10");
        src += " executive=piklab";
    }
    Documents(d, name);
    d.provenance = src;
    return true;
}

bool DeviceBuilder::Build32(Device& d, const std::vector<std::string>& row) {
    const TsvTable& t = f.pic32;
    // The table's device ID is hex, and flash and boot sizes are in KB: 512 and 12 give a PmSize
    // of 536576.
    uint32_t id = uint32_t(std::strtoul(row[t.Column("device_id")].c_str(), nullptr, 16));
    uint32_t flash = uint32_t(std::atoi(row[t.Column("flash_kb")].c_str())) * 1024;
    uint32_t boot = uint32_t(std::atoi(row[t.Column("boot_flash_kb")].c_str())) * 1024;
    uint32_t off = uint32_t(std::strtoul(row[t.Column("devcfg_offset_in_boot_flash")].c_str(), nullptr, 16));
    templates.Apply(d.rec, "common", "all");
    templates.Apply(d.rec, "pic32", "all");
    d.rec.Set("PmSize", D(flash + boot));
    d.rec.Set("PmStAddr", "0x1D000000");
    d.rec.Set("tlBootStart", "0x1FC00000");
    d.rec.Set("tlBootSize", D(boot));
    // The configuration words sit in boot flash at 0x1FC00000 plus the row's hex offset.
    d.rec.Set("FuAbsAddr", H(0x1FC00000 + off));
    d.rec.Set("FuQuan", "8");
    d.rec.Set("IdSize", "0");
    d.rec.Set("DmSize", "0");
    d.rec.Set("PanelSize", row[t.Column("row_bytes")]);
    // The write buffer is the row size, capped at 512 bytes.
    d.rec.Set("BufferSize", D(std::min<uint32_t>(512, uint32_t(std::atoi(row[t.Column("row_bytes")].c_str())))));
    d.rec.Set("DevIdStAddr", "0");
    // The ID is split into bits 12–19 and 20–27: 0x04A07053 gives DevId1 0x07 and DevId2 0x4A, and
    // a DevId32CsVal of 0x04A07000 under mask 0x0FFFF000.
    d.rec.Set("DevId1", H((id >> 12) & 0xFF));
    d.rec.Set("DevId2", H((id >> 20) & 0xFF));
    d.rec.Set("DevIdMask1", "0xFF");
    d.rec.Set("DevIdMask2", "0xFF");
    d.rec.Set("DevId32CsVal", H(id & 0x0FFFF000));
    d.rec.Set("DevId32CsMask", "0x0FFFF000");
    // Voltages come from pk2 under the row's first column, with 2.3–3.6 V as the default.
    const Json* pk = Pk2(row[0]);
    std::string src = "pm,id,config=" + row[t.Column("source")];
    Voltages(d, pk, "2.3", "3.6", src);
    // Configuration masks from the variant's field list: 16-bit halves, DEVCFG3 first.
    std::string variant = row[t.Column("config_variant")];
    static const char* masks[8] = {"MaskConf1L", "MaskConf1H", "MaskConf2L", "MaskConf2H",
                                   "MaskConf3L", "MaskConf3H", "MaskConf4L", "MaskConf4H"};
    bool found = false;
    if (!variant.empty()) {
        // pic32Variants must be set before Build32 is called, as Run does, or no variant is found.
        for (const auto& v : pic32Variants.items) {
            if (v.Str("variant") != variant) continue;
            found = true;
            for (const auto& w : v["words"].items) {
                std::string wn = w.Str("name");
                // DEVCFG3 maps to the first mask pair and DEVCFG0 to the fourth; other word names
                // are ignored.
                int k = wn == "DEVCFG3" ? 0 : wn == "DEVCFG2" ? 1 : wn == "DEVCFG1" ? 2 : wn == "DEVCFG0" ? 3 : -1;
                if (k < 0) continue;
                uint32_t m = 0;
                // The field masks are OR-ed and split into 16-bit halves: 0x00F0F003 gives L
                // 0xF003 and H 0x00F0.
                for (const auto& fl : w["fields"].items) m |= uint32_t(std::strtoul(fl.Str("mask").c_str(), nullptr, 16));
                d.rec.Set(masks[2 * k], H(m & 0xFFFF));
                d.rec.Set(masks[2 * k + 1], H(m >> 16));
            }
        }
    }
    // An empty or unknown variant sets all eight masks to 0xFFFF and marks the part defaulted.
    if (!found) for (auto* m : masks) d.rec.Set(m, "0xFFFF");
    src += found ? " masks=pic32-config-fields" : " masks=template";
    d.rec.Set("FuseSet", UseFuseSet("Fu32", row[0], " NumWords 8 BytesInWord 2 {1L }"));
    d.provenance = src;
    d.status = found ? "verified" : "defaulted";
    return true;
}


// Serial memories have no IDs, data memory, fuses or device ID. Every one names "EEPROM" as owner
// with the same body, so all share the set "Fu8_NOFUSES_1x1".
void DeviceBuilder::BuildSerial(Device& d, uint32_t bytes, uint32_t page, const std::string& bus, const std::string& src) {
    templates.Apply(d.rec, "common", "all");
    templates.Apply(d.rec, "serial_memory", bus);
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

}  // namespace devdb
