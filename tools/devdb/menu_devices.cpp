/*
 * Builds every device that gets a row in the programmer's menu from the collected facts: the
 * gputils and pk2 part lists, piklab descriptions and the dsPIC33E and PIC32 tables. A first pass
 * gathers candidates under their headings through one de-duplicating `add`, leaving mask-ROM parts
 * out. PIC16F and PIC18F parts are then ranked and take the rows that remain. Each candidate is
 * built into a Device by code chosen by its heading, and parts with no usable facts go to
 * `g.leftOut`. LVP copies of nine parts are appended, the menu is sorted by heading and name, and
 * a row count other than `kMenuDeviceRows` throws.
 */
#include "steps.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "device/database_tables.h"
#include "format.h"

namespace devdb {
namespace {

// `rfind` from position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
// "LF" anywhere in the name counts, so PIC16LF and PIC18LF parts both rate as low-voltage.
bool IsLowVoltagePart(const std::string& u) { return u.find("LF") != std::string::npos; }

struct Candidate {
    std::string name;
    int heading;
    // Only candidates of the PIC16F/PIC18F pool are ranked by this; other headings record 100, or
    // 50 for dsPIC33E table rows.
    int score;  // completeness of the facts: higher first
};

}  // namespace

// Throws when a section name is over 19 characters or when the row count misses `kMenuDeviceRows`.
std::vector<Device> BuildMenuDevices(const Facts& facts, DeviceBuilder& g) {
    // Candidates per heading.
    std::vector<Candidate> cands;
    // Kept apart so these reasons are reported after the build failures and the menu overflow.
    std::vector<std::string> leftOutRom;
    // Upper-cased names: the first `add` of a name wins, so the order of the loops below decides a
    // part's heading when several sources list it.
    std::set<std::string> seen;
    auto add = [&](const std::string& name, int heading, int score) {
        if (seen.count(Upper(name))) return;
        seen.insert(Upper(name));
        cands.push_back({name, heading, score});
    };
    // Non-LF parts get 8, which outweighs the other three facts together: a non-LF part with
    // gputils, pk2 and a data sheet scores 15, and an LF part with the same facts scores only 7.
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
        // PIC16F and PIC18F names fall through every test here; they go to the pools below.
        if (StartsWith(u, "PIC12C")) add(n, hPic12C, 100);
        else if (StartsWith(u, "PIC16C")) add(n, hPic16C, 100);
        else if (StartsWith(u, "PIC10F")) add(n, hPic10F, 100);
        else if (StartsWith(u, "PIC12F") || StartsWith(u, "PIC12LF") || StartsWith(u, "PIC12HV")) add(n, hPic12F, 100);
        else if (StartsWith(u, "RFPIC")) add(n, hRfPic, 100);
    }
    // Sets: each pool is sorted by name and merges the gputils and pk2 names for the ranking.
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
    // The first J or K after "18F" or "18LF" decides the heading. For example, PIC18F45K22 has the
    // tail "45K22" and goes under 18F(K), PIC18F97J94 goes under 18F(J), and PIC18F4550 stays
    // plain.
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
        // `.at` throws if a part names a family id the family list lacks.
        std::string grp = pk->Str("family_group"), fam = facts.pk2Families.at(int(pk->Int("family_id"))).name;
        std::string n = pk->Str("name");
        while (!n.empty() && n.back() == ' ') n.pop_back();
        // "PIC24F (K)" parts are split by "KA" in the key; every other part of that group goes
        // under KL.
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
        // Column 1 holds the family. Rows that are neither dsPIC33E nor PIC24E are filed under
        // PIC24FJ.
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
    // Reached after the pk2 loop, so a piklab part whose name pk2 already gave is dropped by
    // `add`.
    for (const auto& [u, xml] : facts.piklabMem24) add(u, hI2c, 100);

    // PIC16F and PIC18F fill the rest of the menu, most complete facts first.
    const std::vector<std::string> lvpBases = {"PIC16F627A", "PIC16F628A", "PIC16F648A", "PIC16F87",
                                               "PIC16F873A", "PIC16F874A", "PIC16F876A", "PIC16F877A", "PIC16F88"};
    const std::set<std::string> mustHave = {"PIC16F873A", "PIC16F874A", "PIC16F876A", "PIC16F877A", "PIC16F627A",
                                            "PIC16F628A", "PIC16F648A", "PIC16F87", "PIC16F88", "PIC18F4550",
                                            "PIC18F45K22", "PIC18F97J94"};
    // The nine LVP rows are counted now even though they are appended only after the build. `room`
    // is what is left for PIC16F and PIC18F.
    int fixedRows = int(cands.size()) + int(lvpBases.size());
    int room = kMenuDeviceRows - fixedRows;
    std::vector<Candidate> big;
    // The 1000 bonus ranks every must-have part above any part scored by facts alone, so it is
    // kept whenever the room allows.
    for (const auto& n : pool16) big.push_back({n, hPic16F, score8(n) + (mustHave.count(Upper(n)) ? 1000 : 0)});
    for (const auto& n : pool18) big.push_back({n, heading18(n), score8(n) + (mustHave.count(Upper(n)) ? 1000 : 0)});
    // Higher score first, with ties by name. Because the pools were sets, the order is the same on
    // every run.
    std::stable_sort(big.begin(), big.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.name < b.name;
    });
    std::vector<std::string> bigLeft;
    for (size_t i = 0; i < big.size(); ++i) {
        // Only the first `room` ranked parts are offered to `add`; the rest are reported as left
        // out.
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
        // The upper-cased name is the lookup key for the piklab maps in the cases below.
        std::string u = Upper(c.name);
        switch (c.heading) {
            case hPic24E: ok = g.Build24(d, c.name, "pic24e"); break;
            case hPic24KA: ok = g.Build24(d, c.name, "pic24fka"); break;
            case hPic24KL: ok = g.Build24(d, c.name, "pic24fkl"); break;
            case hPic24FJ: ok = g.Build24(d, c.name, "pic24fj"); break;
            case hPic24H: ok = g.Build24(d, c.name, "pic24h"); break;
            case hDs30: ok = g.Build24(d, c.name, "dspic30"); break;
            case hDs30Smps: ok = g.Build24(d, c.name, "dspic30smps"); break;
            case hDs33E: ok = g.Build24(d, c.name, "dspic33e"); break;
            case hDs33: ok = g.Build24(d, c.name, "dspic33f"); break;
            case hPic32:
                // The PIC32 row with the exact name is built; with no such row, `ok` stays false.
                for (const auto& r : facts.pic32.rows) if (r[0] == c.name) ok = g.Build32(d, r);
                break;
            case hHcs: {
                const Json* pk = g.Pk2(c.name);
                g.templates.Apply(d.rec, "common", "all");
                g.templates.Apply(d.rec, "encoder", "all");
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
                // pk2's generic 24xx sizes are found first; only parts without a pk2 entry read
                // piklab's `<memory>` tag.
                if (const Json* pk = g.Pk2(c.name)) {
                    bytes = uint32_t(pk->Int("program_memory_locations"));
                    page = uint32_t(pk->Int("program_memory_write_words"));
                    src = "pm,page=pk2";
                } else {
                    std::string tag = XmlTag(facts.piklabMem24.at(u), "<memory ");
                    // Base 0 accepts both decimal and "0x" attributes. A missing attribute reads
                    // as 0, which fails `ok` below.
                    bytes = uint32_t(std::strtoul(XmlAttr(tag, "size").c_str(), nullptr, 0));
                    page = uint32_t(std::strtoul(XmlAttr(tag, "page_size").c_str(), nullptr, 0));
                    src = "pm,page=piklab";
                }
                g.BuildSerial(d, bytes, page, "i2c", src);
                // pk2's generic sizes get a section starting with "x24x" and a menu name spelling
                // the families. For example, 24XX00 becomes section "x24x00" with menu
                // "24(AA,C,LC)00", and 24XX256 becomes "x24x256" with menu "24(AA,LC)256".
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
                // The end address is hex and inclusive, and each location is two bytes: an end of
                // 0x1FFF gives 0x2000 words, so PmSize is 16384.
                uint32_t last = uint32_t(std::strtoul(XmlAttr(code, "end").c_str(), nullptr, 16));
                std::string cfg = XmlTag(xml, "<memory name=\"config\"");
                g.templates.Apply(d.rec, "common", "all");
                g.templates.Apply(d.rec, "midrange", "otp");
                g.templates.Apply(d.rec, "pic17", "serial");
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
                g.templates.Apply(d.rec, "common", "all");
                g.templates.Apply(d.rec, "midrange", "otp");
                d.rec.Set("PmSize", D(uint32_t(pk->Int("program_memory_locations")) * 2));
                // The pk2 config address is halved, matching the two bytes per location counted in
                // PmSize.
                d.rec.Set("FuAbsAddr", H(uint32_t(pk->Int("config_address")) / 2));
                d.rec.Set("FuQuan", "1");
                const auto& cm = (*pk)["config_masks"].items;
                // The first pk2 config mask serves as both the fuse mask and the checksum mask,
                // copied as written.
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
            // Every 8-bit heading (PIC10F/12/16/18 and rfPIC) is built by `Build8Bit`.
            default: ok = g.Build8Bit(d, c.name); break;
        }
        // Failed parts get no menu row; their name and reason join `g.leftOut` in build order.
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
            // The copy keeps the base's heading and status, so the variant sorts under the same
            // heading; only the low_voltage template is applied over its record.
            Device v = d;
            v.section = d.section + "_LVP";
            v.menuName = d.section + "(LVP)";
            g.templates.Apply(v.rec, "low_voltage", "all");
            v.provenance = "as " + d.section + "; low-voltage entry";
            menu.push_back(v);
            // This break must come straight after `push_back`: the push can reallocate `menu` and
            // leave the loop's iterator and `d` dangling.
            break;
        }
    }
    // Stable, so devices with equal heading and menu name keep their build order.
    std::stable_sort(menu.begin(), menu.end(), [](const Device& a, const Device& b) {
        if (a.heading != b.heading) return a.heading < b.heading;
        return kiv::CompareIgnoreCase(a.menuName.c_str(), b.menuName.c_str()) < 0;
    });
    if (int(menu.size()) != kMenuDeviceRows)
        throw std::runtime_error(Fmt("menu has %zu device rows, not %d", menu.size(), kMenuDeviceRows));
    return menu;
}

}  // namespace devdb
