/*
 * Builds the 31 devices that are chosen only by number and have no menu row. The three copies of
 * menu parts (two controllers, then the PIC18F97J94 alias) and the executive-area pseudo-devices
 * come first, followed by pk2's 93xx and 11xx EEPROMs, four parallel PIC17C parts and three AT45
 * entries. The copies are taken from the finished menu, so this runs after `BuildMenuDevices`, and
 * `menu` is only read here. Missing facts throw from the `.at` lookups, and a total other than 31
 * throws at the end.
 */
#include "steps.h"

#include <cstdlib>
#include <stdexcept>

#include "format.h"

namespace devdb {

std::vector<Device> BuildTableOnlyDevices(const Facts& facts, DeviceBuilder& g, std::vector<Device>& menu) {
    // Matches sections case-insensitively and throws when the base was not built into the menu.
    auto findMenu = [&](const std::string& name) -> Device& {
        for (auto& d : menu) if (Upper(d.section) == Upper(name)) return d;
        throw std::runtime_error("missing device " + name);
    };

    // Table-only devices.
    std::vector<Device> tableOnly;
    auto copyOf = [&](const std::string& base, const std::string& section, const std::string& why) {
        Device d = findMenu(base);
        d.section = section;
        // An empty menu name and a heading of -1 keep the copy out of the menu.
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
        // The end of piklab's code memory is hex and inclusive, so PmSize is (end + 1) × 2 bytes.
        uint32_t last = uint32_t(std::strtoul(XmlAttr(XmlTag(xml, "<memory name=\"code\""), "end").c_str(), nullptr, 16));
        g.templates.Apply(d.rec, "common", "all");
        g.templates.Apply(d.rec, "baseline", "otp");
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
    {
        // Its firmware runs from 2048 to 0x1FFFF: the image holds all of it.
        Device d = copyOf("PIC18F4550", "KIV2_CONTROLLER", "controller of the second-generation programmer (firmware upgrade)");
        // 131072 is 0x20000, so the image spans every address from 0 to 0x1FFFF.
        d.rec.Set("PmSize", "131072");
        d.provenance += "; 128 KB firmware range";
        tableOnly.push_back(d);
    }
    // Pseudo-devices whose program memory is the executive area at 0x800000.
    struct Pe { const char* section; const char* model; const char* subfamily; uint32_t words; const char* src; };
    // The word counts serve only the rows without a piklab model; the other rows replace them with
    // the size read from piklab.
    const Pe pes[5] = {{"PE_DSPIC30", "30F6014", "dspic30", 0x2A0, "piklab 30F6014 program_executive"},
                       {"PE_DSPIC33F_PIC24H", "", "dspic33f", 0x800, "template"},
                       {"PE_PIC24FJ", "24FJ128GA010", "pic24fj", 0x3F8, "piklab 24FJ128GA010 program_executive"},
                       {"PE_PIC24F_KA_KL", "", "pic24fka", 0x800, "template"},
                       {"PE_DSPIC33E_PIC24E", "", "dspic33e", 0x800, "template"}};
    for (const auto& pe : pes) {
        Device d;
        d.section = pe.section;
        g.templates.Apply(d.rec, "common", "all");
        g.templates.Apply(d.rec, "pic24", pe.subfamily);
        uint32_t words = pe.words;
        if (*pe.model) {
            std::string tag = XmlTag(facts.piklabPic.at(pe.model), "<memory name=\"program_executive\"");
            uint32_t last = uint32_t(std::strtoul(XmlAttr(tag, "end").c_str(), nullptr, 16));
            // Addresses step by 2 per word and the end is inclusive. For example, an end of
            // 0x80053F gives (0x53F + 2) / 2 = 0x2A0 words.
            words = (last - 0x800000 + 2) / 2;
        }
        // Three bytes per word: 0x2A0 words give 2016 bytes.
        d.rec.Set("PmSize", D(words * 3));
        d.rec.Set("PmStAddr", "0x800000");
        d.rec.Set("IdSize", "0");
        d.rec.Set("DmSize", "0");
        d.rec.Set("FuQuan", "0");
        d.rec.Set("DevIdMask1", "0");
        d.rec.Set("VddMin", "3.0");
        d.rec.Set("VddMax", "3.6");
        d.rec.Set("FuseSet", g.UseFuseSet("Fu24", "PE", " NumWords 1 BytesInWord 2 {1L }"));
        d.provenance = std::string("executive area=") + pe.src;
        // Rows sized from piklab count as verified; the template-sized rows count as defaulted.
        d.status = *pe.model ? "verified" : "defaulted";
        tableOnly.push_back(d);
    }
    {
        Device d;
        // The result of `Build8Bit` is ignored. Without a gputils entry, the alias is an empty
        // record carrying only its section and provenance.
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
        // For example, a name like "93LC46 (8-bit)" becomes "93LC46__8-bit_", then
        // "93LC46_8-bit_", then "93LC46_8-bit".
        for (char& c : n) if (c == ' ' || c == '(' || c == ')') c = '_';
        while (n.find("__") != std::string::npos) n.erase(n.find("__"), 1);
        while (!n.empty() && n.back() == '_') n.pop_back();
        d.section = n;
        const Pk2Family& fam = facts.pk2Families.at(int(pk->Int("family_id")));
        // Size is locations times the family's bytes per location. 93xx parts use microwire, and
        // 11xx parts use UNIO.
        g.BuildSerial(d, uint32_t(pk->Int("program_memory_locations")) * uint32_t(fam.bytesPerLocation),
                      uint32_t(pk->Int("program_memory_write_words")), grp == "93xx EEPROM" ? "microwire" : "unio",
                      "pm,page=pk2");
        tableOnly.push_back(d);
    }
    for (const char* n : {"17C42", "17C42A", "17C43", "17C44"}) {
        Device d;
        d.section = std::string("PIC") + n;
        const std::string& xml = facts.piklabPic.at(n);
        uint32_t last = uint32_t(std::strtoul(XmlAttr(XmlTag(xml, "<memory name=\"code\""), "end").c_str(), nullptr, 16));
        g.templates.Apply(d.rec, "common", "all");
        g.templates.Apply(d.rec, "midrange", "otp");
        // These older PIC17C parts take the parallel pic17 template, while the menu's PIC17C7xx
        // parts take the serial one.
        g.templates.Apply(d.rec, "pic17", "parallel");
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
    // These three entries carry no record: `RenderPieces` writes the fixed text for `kAt45Piece`,
    // so only their section and piece matter.
    std::vector<Device> at45(3);
    at45[0].section = "INT_AT45DB081";
    at45[1].section = "INT_AT45DB081_32K";
    at45[2].section = "INT_AT45DB081_4M";
    for (auto& d : at45) { d.provenance = "fixed piece 20"; d.status = "fixed"; d.piece = kAt45Piece; tableOnly.push_back(d); }
    // The other groups give 16 devices (1 + 1 + 1 + 5 + 1 + 4 + 3), so the pk2 list must supply
    // exactly 15 serial EEPROMs.
    if (tableOnly.size() != 31) throw std::runtime_error(Fmt("%zu table-only devices, not 31", tableOnly.size()));
    return tableOnly;
}

}  // namespace devdb
