#include "steps.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#include "format.h"

namespace devdb {

namespace {

// A part's ceilings as the published facts give them (0: not given), and
// where they come from. A supply range taken from another part (the one the
// part is made from, or a sibling) is kept whole: vddLow is its bottom.
struct VoltageLimits {
    double vdd = 0, vpp = 0;
    double vddLow = 0;
    std::string vddSource, vppSource;
    std::string vddFrom;  // the other part the supply comes from; empty: the part's own facts
};

double XmlVolts(const std::string& xml, const char* name, const char* bound) {
    const std::string tag = XmlTag(xml, std::string("<voltages name=\"") + name + "\"");
    return tag.empty() ? 0.0 : std::strtod(XmlAttr(tag, bound).c_str(), nullptr);
}

// The name the facts know a section by: an LVP entry or an alias is its part,
// a copy ("as PIC16F877A; ...") the part it copies.
std::string FactsName(const Device& d) {
    if (d.provenance.rfind("as ", 0) == 0) return d.provenance.substr(3, d.provenance.find_first_of("; ", 3) - 3);
    std::string n = d.section;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, "_LVP") == 0) n.resize(n.size() - 4);
    while (!n.empty() && n.back() == '_') n.pop_back();
    return Upper(n);
}

std::string PiklabKey(const std::string& name) {
    if (name.rfind("DSPIC", 0) == 0) return name.substr(5);
    if (name.rfind("PIC", 0) == 0) return name.substr(3);
    return name;
}

// LF parts are the low-voltage versions: every LF part the part list gives
// a supply for tops at 3.6 V or below, but for the older PIC18LF6520/8520
// (5.0 V), whose LF marks a wider range, not a lower one.
bool LowVoltagePart(const std::string& name) {
    const std::string u = Upper(name);
    const size_t lf = u.find("LF");
    if (lf == std::string::npos) return false;
    if (u.rfind("PIC18LF", 0) != 0) return true;
    return u.find_first_of("JK", 7) != std::string::npos;
}

class LimitFinder {
  public:
    explicit LimitFinder(const DeviceBuilder& g) : g_(g) {
        // Per part-list family, the lowest top of MCLR/VPP that the
        // programming guides give its high-voltage members.
        for (const auto& [name, part] : g.f.pk2Parts) {
            const double top = HighVoltageTop(name);
            if (top == 0) continue;
            const int family = int(part->Int("family_id"));
            auto it = familyTop_.find(family);
            if (it == familyTop_.end() || top < it->second) familyTop_[family] = top;
        }
        for (const auto& [name, xml] : g.f.piklabMem24) {
            double top = 0;
            for (size_t at = xml.find("<frequency "); at != std::string::npos; at = xml.find("<frequency ", at + 1))
                top = std::max(top, std::strtod(XmlAttr(xml.substr(at, xml.find('>', at) - at), "vdd_max").c_str(), nullptr));
            if (top > 0 && (lowest24xxTop_ == 0 || top < lowest24xxTop_)) lowest24xxTop_ = top;
        }
    }

    VoltageLimits Find(const Device& d, bool highVoltage) const {
        VoltageLimits l;
        const std::string own = FactsName(d);
        std::string name = own;
        if (!Known(name) && !g_.MadeFrom(name).empty()) name = g_.MadeFrom(name);
        const std::string suffix = name != own ? "(" + name + ")" : "";
        const Json* pk = g_.Pk2(name);
        // Supply: the top of every programming range a source gives.
        const Supply supply = SupplyOf(name);
        if (supply.top > 0) {
            l.vdd = supply.top;
            l.vddLow = supply.low;
            l.vddSource = supply.source + suffix;
            if (!suffix.empty()) l.vddFrom = name;
        }
        // A menu entry for a size of 24xx EEPROMs: the lowest supply top of
        // the 24xx parts piklab describes.
        if (l.vdd == 0 && !d.rec.Get("I2cProg").empty() && lowest24xxTop_ > 0) {
            l.vdd = lowest24xxTop_;
            l.vddSource = "piklab-24xx";
        }
        // No facts of its own: the parts that share its data sheet or
        // programming document, the lowest top any of them gives.
        const std::vector<std::string> siblings = g_.Siblings(own);
        if (l.vdd == 0) {
            for (const std::string& s : siblings) {
                const Supply sib = SupplyOf(s);
                if (sib.top > 0 && (l.vdd == 0 || sib.top < l.vdd)) {
                    l.vdd = sib.top;
                    l.vddLow = sib.low;
                    l.vddSource = "sibling-" + sib.source + "(" + s + ")";
                    l.vddFrom = s;
                }
            }
        }
        if (l.vdd == 0 && LowVoltagePart(own)) {
            l.vdd = kLowVoltageTop;
            l.vddSource = "low-voltage";
        }
        if (!highVoltage) return l;
        // MCLR/VPP: the part's programming guide, else the lowest top the
        // guides of the parts sharing its data sheet or programming
        // document give, else the lowest top its part-list family's
        // programming guides give, else the family's level as the
        // programming guides place it (8-9 V parts at most 9 V, 12-13 V parts
        // at most 13.5 V).
        if (const double top = HighVoltageTop(name); top > 0) {
            l.vpp = top;
            l.vppSource = "piklab" + suffix;
            return l;
        }
        for (const std::string& s : siblings) {
            const double top = HighVoltageTop(s);
            if (top > 0 && (l.vpp == 0 || top < l.vpp)) {
                l.vpp = top;
                l.vppSource = "sibling-piklab(" + s + ")";
            }
        }
        if (l.vpp > 0 || !pk) return l;
        const int family = int(pk->Int("family_id"));
        const double level = g_.f.pk2Families.at(family).vpp;
        const auto top = familyTop_.find(family);
        if (top != familyTop_.end() && top->second >= level) {
            l.vpp = top->second;
            l.vppSource = "piklab-family" + suffix;
        } else if (level >= 2.0) {
            l.vpp = level < 9.5 ? 9.0 : 13.5;
            l.vppSource = "pk2-family" + suffix;
        }
        return l;
    }

  private:
    static constexpr double kLowVoltageTop = 3.6;

    struct Supply {
        double low = 0, top = 0;
        std::string source;
    };

    bool Known(const std::string& name) const {
        return !name.empty() && (g_.Pk2(name) || g_.f.piklabPic.count(PiklabKey(name)));
    }

    // The widest top of the supply ranges the sources give a part, and the
    // bottom of that range; the first source wins a tie.
    Supply SupplyOf(const std::string& name) const {
        Supply s;
        auto take = [&](double low, double top, const char* source) {
            if (top <= s.top) return;
            s.top = top;
            s.low = low;
            s.source = source;
        };
        if (const Json* pk = g_.Pk2(name)) take(pk->Num("vdd_min"), pk->Num("vdd_max"), "pk2");
        if (const auto pik = g_.f.piklabPic.find(PiklabKey(name)); pik != g_.f.piklabPic.end()) {
            for (const char* range : {"vdd_prog", "vdd_prog_write"})
                take(XmlVolts(pik->second, range, "min"), XmlVolts(pik->second, range, "max"), "piklab");
        }
        if (const auto mem = g_.f.piklabMem24.find(name); mem != g_.f.piklabMem24.end()) {
            for (size_t at = mem->second.find("<frequency "); at != std::string::npos;
                 at = mem->second.find("<frequency ", at + 1)) {
                const std::string tag = mem->second.substr(at, mem->second.find('>', at) - at);
                take(std::strtod(XmlAttr(tag, "vdd_min").c_str(), nullptr),
                     std::strtod(XmlAttr(tag, "vdd_max").c_str(), nullptr), "piklab");
            }
        }
        return s;
    }

    // The top of MCLR/VPP a part's programming guide gives, when it enters
    // at high voltage (0: not given).
    double HighVoltageTop(const std::string& name) const {
        const auto pik = g_.f.piklabPic.find(PiklabKey(name));
        if (pik == g_.f.piklabPic.end() || XmlVolts(pik->second, "vpp", "min") < 6.0) return 0;
        const double top = XmlVolts(pik->second, "vpp", "max");
        return top >= 6.0 ? top : 0;
    }

    const DeviceBuilder& g_;
    std::map<int, double> familyTop_;
    double lowest24xxTop_ = 0;
};

}  // namespace

void ApplyVoltageRules(Database& db, const DeviceBuilder& g) {
    // Voltages the voltage rules accept as the device's defaults: Vdd within
    // 2.0..5.5 V, Vpp within 2.0..13.5 V; encoders and serial EEPROMs program
    // at one Vdd. The absolute limits are the part's published ones, and the
    // defaults lie within them.
    const LimitFinder finder(g);
    for (auto* list : {&db.menu, &db.tableOnly}) {
        for (auto& d : *list) {
            if (d.rec.keys.empty()) continue;
            auto num = [&](const char* k, double dflt) {
                std::string v = d.rec.Get(k);
                return v.empty() ? dflt : std::strtod(v.c_str(), nullptr);
            };
            double vpp = num("VppDef", 0.0);
            const bool keySequence = vpp < 2.0;  // MCLR only switches between 0 and Vdd
            const VoltageLimits limits = finder.Find(d, !keySequence);
            // A part whose record has the template's supply range takes the
            // range of the part its supply top comes from.
            if (const size_t at = d.provenance.find(" vdd=template");
                at != std::string::npos && !limits.vddFrom.empty() && limits.vddLow > 0) {
                d.rec.Set("VddMin", Fmt("%.2f", limits.vddLow));
                d.rec.Set("VddMax", Fmt("%.2f", limits.vdd));
                d.provenance.replace(at, 13, " vdd=" + limits.vddSource);
            }
            double vmax = std::clamp(num("VddMax", 5.5), 2.0, 5.5);
            if (limits.vdd > 0) vmax = std::min(vmax, std::max(limits.vdd, 2.0));
            double vmin = std::clamp(num("VddMin", 2.0), 2.0, vmax);
            double vdef = num("VddDef", 5.0);
            if (vdef > vmax) vdef = vmax >= 3.3 ? 3.3 : vmax;
            if (vdef < vmin) vdef = vmin;
            bool oneVdd = d.rec.Get("KeeProg") == "128" || !d.rec.Get("I2cProg").empty();
            if (oneVdd) vmin = vmax = vdef;
            const double vddAbs = std::max(limits.vdd, vmax);
            // An enhanced midrange core takes 8-9 V on MCLR whatever family
            // the part list files it under.
            const bool enhancedMidrange = d.rec.Get("Mode84") == "2" && d.rec.Get("bPic18F").empty() &&
                                          d.rec.Get("bDsPic").empty() && d.rec.Get("bPosPmCnt").empty();
            double vppAbs = 0;
            std::string vppSource;
            if (keySequence) {
                vpp = vdef;
                vppAbs = vddAbs;
                vppSource = "vdd";
            } else if (limits.vpp > 0) {
                vppAbs = limits.vpp;
                vppSource = limits.vppSource;
            } else {
                vppAbs = std::min(13.5, vpp + 0.5);
                vppSource = "template";
            }
            if (!keySequence && enhancedMidrange && vppAbs > 9.0 &&
                (limits.vppSource.rfind("piklab-family", 0) == 0 || limits.vppSource.rfind("sibling", 0) == 0)) {
                vppAbs = 9.0;
                vppSource = "enhanced-midrange";
            }
            vppAbs = std::min(vppAbs, 13.5);
            vpp = std::min(vpp, vppAbs);
            d.rec.Set("VddDef", F1(vdef));
            d.rec.Set("VddMin", F1(vmin));
            d.rec.Set("VddMax", F1(vmax));
            d.rec.Set("VppDef", F1(vpp));
            d.rec.Set("VddAbs", Fmt("%.2f", vddAbs));
            d.rec.Set("VppAbs", Fmt("%.2f", vppAbs));
            d.rec.Set("VioDef", F1(vdef));  // clock and data lines at the target's Vdd
            d.rec.Set("VioAbs", F1(vmax));
            if (!d.provenance.empty()) d.provenance += " ";
            d.provenance += "vddabs=" + (limits.vdd > 0 ? limits.vddSource : std::string("template")) +
                            " vppabs=" + vppSource;
        }
    }
}

void UncheckSharedIds(Database& db) {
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
        for (auto* list : {&db.menu, &db.tableOnly})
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
}

void MarkNewestDevices(Database& db) {
    // The newest devices: the older variant leaves them out. They are the rows
    // only the newest sources describe (pic32prog-only PIC32, picberry-only
    // dsPIC33E/PIC24E), PIC32 first.
    {
        std::vector<Device*> pool;
        for (auto& d : db.menu)
            if (d.heading == hPic32 && d.provenance.find("=pic32prog ") != std::string::npos) pool.push_back(&d);
        for (auto& d : db.menu)
            if ((d.heading == hDs33E || d.heading == hPic24E) && d.provenance.find("picberry") != std::string::npos) pool.push_back(&d);
        if (pool.size() < size_t(kOlderLeftOut)) throw std::runtime_error("too few newest devices");
        for (int i = 0; i < kOlderLeftOut; ++i) pool[size_t(i)]->newest = true;
    }
}

void AssignNumbers(Database& db) {
    std::vector<Device*>& all = db.all;
    // Numbers the system fixes.
    const std::vector<std::pair<uint32_t, std::string>> fixed = {
        {115, "PIC12C508"}, {116, "PIC12C509"}, {155, "PIC12C508A"}, {186, "PIC16C52"},
        {223, "HCS200"}, {224, "HCS201"}, {227, "HCS320"}, {228, "HCS360"}, {229, "HCS361"}, {230, "HCS362"},
        {250, "KIV01_CONTROLLER"}, {344, "KIV2_CONTROLLER"}, {387, "PIC16F873A_LVP"}, {392, "PIC16F877A"},
        {852, "PIC18F4550"}, {955, "PE_DSPIC30"}, {956, "PE_DSPIC33F_PIC24H"}, {957, "PE_PIC24FJ"},
        {958, "PE_PIC24F_KA_KL"}, {959, "PE_DSPIC33E_PIC24E"},
        // The system's rules for the device numbered 1069 (a fixed pattern of
        // configuration byte 8 in blank check and code protection) fit no
        // PIC18 of the menu: that number goes to a serial EEPROM, which has
        // no configuration for them to act on, and the PIC18F45K22 that held
        // it takes the EEPROM's number.
        {1069, "11LC010"}, {1147, "PIC18F45K22"},
        {1179, "MCP25020"}, {1180, "MCP25025"}, {1181, "MCP25050"}, {1182, "MCP25055"},
        {1287, "PIC18F97J94_"}};
    for (auto& d : db.menu) if (!d.newest) all.push_back(&d);
    for (auto& d : db.tableOnly) all.push_back(&d);
    for (auto& d : db.menu) if (d.newest) all.push_back(&d);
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
}

void AssignPieces(Database& db, const DeviceBuilder& g, bool older) {
    std::vector<Device*>& byNumber = db.byNumber;
    // Pieces: by number; piece 20 is the serial flash.
    for (auto* d : db.all) if (d->piece != kAt45Piece && !(older && d->newest)) byNumber.push_back(d);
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
}

}  // namespace devdb
