// Every place a family touches holds every family. The list atop
// device/family.h names the places; this test knows, for each, what it must
// hold for a family (its enumerator, the record's flag with its field, key
// and generated records, its descriptor, its rows in the steps' and the
// engine's tables, its state header included with a member in the run's
// state, its rows in the family tests, its emulator target, ...) and checks
// that for every `Family` value, and that the list names exactly the places
// it knows. The checks read a tree of sources, so that a gap planted in a
// copy of one place (one family left out) shows that they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/database_parser.h"
#include "device/database_tables.h"
#include "device/family.h"
#include "device/fuse_set.h"
#include "device_models.h"
#include "engine/family_table.h"
#include "engine/scripts.h"
#include "steps/family_steps.h"
#include "target_driver.h"

namespace {

namespace fs = std::filesystem;
using kiv::Family;

// The enumeration's last value is the last family counted.
static_assert(static_cast<size_t>(Family::SerialFlash) + 1 == kiv::kFamilyCount);

// What each family is called in each place, as the tree names it.
struct FamilyRow {
    Family family;
    const char* name;            // its enumerator: Family::<name>
    const char* flag;            // the record's field that names it (nullptr: a record naming no other family)
    uint32_t flagValue;          // the least value of the field that names it
    uint8_t targetOptionsBit;    // its bit among the family bits of command 47's byte 7 (0: none)
    const char* descriptorFile;  // core/device/families/...
    const char* stepsFile;       // core/steps/...
    const char* stateHeader;     // core/steps/state/...
    const char* stateType;       // the state header's type, a member of the run's state
    const char* dbTemplate;      // tools/devdb/templates/...
    const char* targetFile;      // emulator/...
    const char* targetName;      // the emulator target's name
};

// The family bits of the target options are the programmer's: 0x10 PIC18,
// 0x20 the 24-bit cores, 0x40 serial flash, 0x80 PIC32.
const FamilyRow kFamilyPlaces[] = {
    {Family::Midrange, "Midrange", nullptr, 0, 0, "midrange_family.cpp", "midrange_steps.cpp", "midrange_state.h",
     "MidrangeStepState", "midrange.txt", "target_midrange.cpp", "midrange/baseline"},
    {Family::Encoder, "Encoder", "KeeProg", 128, 0, "encoder_family.cpp", "encoder_steps.cpp", "encoder_state.h",
     "KeyRequestState", "encoder.txt", "target_encoder.cpp", "KeeLoq encoder"},
    {Family::Pic18, "Pic18", "bPic18F", 1, 0x10, "pic18_family.cpp", "pic18_steps.cpp", "pic18_state.h",
     "Pic18StepState", "pic18.txt", "target_pic18.cpp", "PIC18"},
    {Family::Pic24, "Pic24", "bDsPic", 1, 0x20, "pic24_family.cpp", "pic24_steps.cpp", "pic24_state.h",
     "Pic24StepState", "pic24.txt", "target_pic24.cpp", "24-bit"},
    {Family::Pic32, "Pic32", "bPosPmCnt", 1, 0x80, "pic32_family.cpp", "pic32_steps.cpp", "pic32_state.h",
     "Pic32StepState", "pic32.txt", "target_pic32.cpp", "PIC32"},
    {Family::SerialEeprom, "SerialEeprom", "I2cProg", 128, 0, "serial_memory_families.cpp", "serial_eeprom_steps.cpp",
     "serial_eeprom_state.h", "SerialEepromStepState", "serial_memory.txt", "target_serial_eeprom.cpp",
     "serial EEPROM"},
    // The serial flash's byte-range transfers sit beside the environment image's.
    {Family::SerialFlash, "SerialFlash", "bIntAt45", 1, 0x40, "serial_memory_families.cpp", "transfer_steps.cpp",
     "transfer_state.h", "EnvironmentTransferState", "serial_memory.txt", "target_serial_flash.cpp",
     "serial flash"},
};
static_assert(std::size(kFamilyPlaces) == kiv::kFamilyCount);

// ---- The tree the checks read ------------------------------------------------

// Read once: every planted copy reads the same unchanged files.
const std::string& ReadFile(const fs::path& p) {
    static std::map<fs::path, std::string> read;
    const auto it = read.find(p);
    if (it != read.end()) return it->second;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return read[p] = s.str();
}

// The source tree, or a copy of it with some files changed or taken away.
class Tree {
public:
    explicit Tree(fs::path root) : root_(std::move(root)) {}

    bool Exists(const std::string& path) const {
        if (removed_.count(path) != 0) return false;
        return changed_.count(path) != 0 || fs::exists(root_ / path);
    }
    const std::string& Text(const std::string& path) const {
        static const std::string kNone;
        if (removed_.count(path) != 0) return kNone;
        const auto it = changed_.find(path);
        return it != changed_.end() ? it->second : ReadFile(root_ / path);
    }
    // The files of a folder with the extension, as paths from the root.
    std::vector<std::string> Files(const std::string& folder, const std::string& extension) const {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(root_ / folder)) {
            if (e.path().extension() != extension) continue;
            const std::string path = folder + e.path().filename().string();
            if (removed_.count(path) == 0) out.push_back(path);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Takes every line holding `text` out of the file; false when none does.
    bool DropLines(const std::string& path, const std::string& text) {
        std::istringstream in(Text(path));
        std::string out, line;
        bool dropped = false;
        while (std::getline(in, line)) {
            if (line.find(text) != std::string::npos) {
                dropped = true;
                continue;
            }
            out += line + "\n";
        }
        changed_[path] = out;
        return dropped;
    }
    // Replaces every `text` in the file; false when there is none.
    bool Replace(const std::string& path, const std::string& text, const std::string& with) {
        std::string s = Text(path);
        bool replaced = false;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + with.size())) {
            s.replace(at, text.size(), with);
            replaced = true;
        }
        changed_[path] = s;
        return replaced;
    }
    void Remove(const std::string& path) { removed_.insert(path); }

private:
    fs::path root_;
    std::map<std::string, std::string> changed_;
    std::set<std::string> removed_;
};

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
// The text calls the function `name`.
bool Called(const std::string& text, const std::string& name) {
    const std::string call = name + "(";
    for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        if (at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) return true;
    }
    return false;
}

// The text from `from` to the first `to` after it ("" when `from` is missing).
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    if (a == std::string::npos) return "";
    const size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The devices a family test runs, from its table's rows ({..."name", number, ...}).
std::vector<std::pair<std::string, uint32_t>> RowDevices(const std::string& text) {
    static const std::regex kRow(R"re("([A-Za-z0-9_]+)",\s*([0-9]+),)re");
    std::vector<std::pair<std::string, uint32_t>> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kRow); it != std::sregex_iterator(); ++it)
        out.emplace_back((*it)[1].str(), static_cast<uint32_t>(std::stoul((*it)[2].str())));
    return out;
}

// The family of a built-in device, if its record is the named one.
bool FamilyOfDevice(const std::string& name, uint32_t number, Family* family) {
    static std::map<std::pair<std::string, uint32_t>, std::pair<bool, Family>> known;
    const auto key = std::make_pair(name, number);
    auto it = known.find(key);
    if (it == known.end()) {
        kiv::DeviceRecord r{};
        bool found = kiv::DeliverDeviceByNumber(number, &r) == 0;
        if (found) {
            kiv::FreeFuseSet(r.FuseSet);
            found = name == r.Name;
        }
        it = known.emplace(key, std::make_pair(found, found ? kiv::ClassifyFamily(r) : Family{})).first;
    }
    *family = it->second.second;
    return it->second.first;
}

// A generated database folder holds a record naming the family by its flag.
bool DatabaseNamesFlag(const Tree& tree, const std::string& folder, const FamilyRow& f) {
    const std::string key = std::string(" ") + f.flag + " ";
    for (const std::string& file : tree.Files(folder, ".cpp")) {
        const std::string& text = tree.Text(file);
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const char* value = text.c_str() + at + key.size();
            char* end = nullptr;
            const unsigned long v = std::strtoul(value, &end, 0);
            if (end != value && v >= f.flagValue) return true;
        }
    }
    return false;
}

// A generator source applies the template: Apply(..., "<stem>", ...).
bool TemplateApplied(const std::string& text, const std::string& stem) {
    const std::string quoted = "\"" + stem + "\"";
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
        const size_t from = text.find_last_of(";{}", at);
        if (text.substr(from == std::string::npos ? 0 : from, at - from).find("Apply(") != std::string::npos)
            return true;
    }
    return false;
}

// ---- The places ---------------------------------------------------------------

// One gap: a place that lacks a family (or a list that lacks a place).
struct Gap {
    std::string place;
    std::string family;
    std::string what;
};
using Gaps = std::vector<Gap>;

// What a place must hold for a family: nothing added to `why` when it holds it.
using PlaceCheck = std::function<void(const Tree&, const FamilyRow&, std::string& why)>;

struct Place {
    const char* path;  // as the list atop device/family.h names it
    PlaceCheck check;
};

std::string Own(const char* folder, const char* file) { return std::string(folder) + file; }

const std::vector<Place>& Places() {
    static const std::vector<Place> places = {
        {"core/device/family.h",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // The enumerators in order, this family's at its index, and all counted.
             const std::string body = Between(t.Text("core/device/family.h"), "enum class Family", "};");
             static const std::regex kName(R"(\n\s*([A-Z][A-Za-z0-9]*),)");
             std::vector<std::string> names;
             for (auto it = std::sregex_iterator(body.begin(), body.end(), kName); it != std::sregex_iterator(); ++it)
                 names.push_back((*it)[1].str());
             const size_t i = static_cast<size_t>(f.family);
             if (i >= names.size() || names[i] != f.name) why = "no enumerator at its index";
             if (!Has(t.Text("core/device/family.h"), "kFamilyCount = " + std::to_string(names.size()) + ";"))
                 why += " kFamilyCount is not the enumerators' count";
         }},
        {"core/device/device_record.h",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (f.flag != nullptr && !Matches(Between(t.Text("core/device/device_record.h"), "struct DeviceRecord", "};"),
                                               std::string(R"(\b)") + f.flag + R"(\b)"))
                 why = std::string("no field ") + f.flag;
         }},
        {"core/device/database_tables.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (f.flag != nullptr &&
                 !Matches(t.Text("core/device/database_tables.cpp"),
                          std::string(R"(\{")") + f.flag + R"(", ValueKind::Integer, offsetof\(DeviceRecord, )" + f.flag +
                              R"(\)\})"))
                 why = std::string("no key ") + f.flag;
         }},
        {"core/device/families/families.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             const std::string text = t.Text("core/device/families/families.cpp");
             const std::string classify = Between(text, "Family ClassifyFamily(", "\n}");
             const std::string named = "return Family::" + std::string(f.name) + ";";
             if (f.flag != nullptr ? !Matches(classify, std::string(R"(d\.)") + f.flag + R"(\b[^\n]*)" + named)
                                   : !Matches(classify, named + R"(\s*$)"))
                 why = "ClassifyFamily does not give it";
             if (!Has(Between(text, "Descriptor(Family f)", "\n}"), "&k" + std::string(f.name) + "Family"))
                 why += " no descriptor in the table";
         }},
        {"core/device/families/<family>_family.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             const std::string text = t.Text(Own("core/device/families/", f.descriptorFile));
             if (!Matches(text, "FamilyDescriptor k" + std::string(f.name) + R"(Family\b)") ||
                 !Has(text, "Family::" + std::string(f.name)))
                 why = std::string("no descriptor k") + f.name + "Family in " + f.descriptorFile;
         }},
        {"core/device/families/family_parts.h",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (!Matches(t.Text("core/device/families/family_parts.h"),
                          "extern const FamilyDescriptor k" + std::string(f.name) + "Family;"))
                 why = "its descriptor is not declared";
         }},
        {"core/device/pic24_layout.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // A family whose records have a layout type has it read in the one place that reads it.
             if (kiv::Descriptor(f.family).typedLayout &&
                 !Has(t.Text(Own("core/device/families/", f.descriptorFile)), "ResolvePic24Layout("))
                 why = "its descriptor does not resolve the layout type";
             if (!Has(t.Text("core/device/pic24_layout.cpp"), "Pic24Layout ResolvePic24Layout("))
                 why += " no ResolvePic24Layout";
         }},
        {"core/device/pe_selection.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // The 16-bit executives are what every other family sends in their place.
             if (kiv::Descriptor(f.family).executives == kiv::ExecutiveSet::Pic32 &&
                 !Has(t.Text("core/device/pe_selection.cpp"), "ExecutiveSet::Pic32"))
                 why = "its executives are not selected";
         }},
        {"core/device/builtin/",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (f.flag != nullptr && !DatabaseNamesFlag(t, "core/device/builtin/", f))
                 why = std::string("no record with ") + f.flag;
         }},
        {"core/kivdll/builtin/",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (f.flag != nullptr && !DatabaseNamesFlag(t, "core/kivdll/builtin/", f))
                 why = std::string("no record with ") + f.flag;
         }},
        {"tools/devdb/templates/<family>.txt",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             const std::string path = Own("tools/devdb/templates/", f.dbTemplate);
             if (!t.Exists(path)) why = std::string("no template ") + f.dbTemplate;
         }},
        {"tools/devdb/",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // The generator applies the family's template and sets its flag
             // (in the template or in its own records).
             const std::string stem = fs::path(f.dbTemplate).stem().string();
             bool applied = false, flagged = f.flag == nullptr;
             if (f.flag != nullptr)
                 flagged = Matches(t.Text(Own("tools/devdb/templates/", f.dbTemplate)),
                                   std::string(R"(\b)") + f.flag + R"(\b)");
             for (const std::string& file : t.Files("tools/devdb/", ".cpp")) {
                 const std::string text = t.Text(file);
                 applied = applied || TemplateApplied(text, stem);
                 if (f.flag != nullptr) flagged = flagged || Has(text, std::string(" ") + f.flag + " 1");
             }
             if (!applied) why = "its template is not applied";
             if (!flagged) why += std::string(" the generator never sets ") + f.flag;
         }},
        {"core/files/environment_image.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (f.flag != nullptr && !Has(t.Text("core/files/environment_image.cpp"),
                                           std::string("KIV_DEV(") + f.flag + ")"))
                 why = std::string("the environment does not carry ") + f.flag;
         }},
        {"core/frames/frame_builders.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             char bit[8];
             std::snprintf(bit, sizeof bit, "0x%02X", f.targetOptionsBit);
             if (f.targetOptionsBit != 0 &&
                 !Matches(t.Text("core/frames/frame_builders.cpp"),
                          std::string(R"(if \(d\.)") + f.flag + R"(\b[^\n]*\) bits \|= )" + bit + ";"))
                 why = std::string("the target options do not mark ") + f.flag + " with " + bit;
         }},
        {"core/files/serialization.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             static const char* const kForms[] = {"Bytes", "RetlwWords", "Retlw24Words", "EncoderWords"};
             const std::string form = kForms[static_cast<size_t>(kiv::Descriptor(f.family).serialForm)];
             // Sized and placed: a case each.
             if (Count(t.Text("core/files/serialization.cpp"), "case SerialForm::" + form + ":") < 2)
                 why = "its serial form " + form + " is not written";
         }},
        {"core/api/serialization_exports.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             static const char* const kClasses[] = {"Pic32", "Pic24", "WordPic18", "ByteAddressed", "Encoder", "Other"};
             const kiv::FamilyProcedures& p = kiv::ProceduresOf(f.family);
             const std::string text = t.Text("core/api/serialization_exports.cpp");
             // The dialog's defaults and its checks: a case each.
             for (kiv::SerialDialogClass c : {p.dialogDefaults, p.dialogCheck, p.extDialogCheck}) {
                 const std::string name = kClasses[static_cast<size_t>(c)];
                 if (Count(text, "case DialogClass::" + name + ":") < 2 && !Has(why, name))
                     why += "dialog class " + name + " has no defaults or checks ";
             }
         }},
        {"core/steps/<family>_steps.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (!t.Exists(Own("core/steps/", f.stepsFile))) why = std::string("no ") + f.stepsFile;
         }},
        {"core/steps/step_table.def",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // Some step its file defines has a code.
             const std::string steps = t.Text(Own("core/steps/", f.stepsFile));
             const std::string table = t.Text("core/steps/step_table.def");
             static const std::regex kStep(R"(\nStepResult ([A-Za-z0-9]+)\()");
             bool coded = false;
             for (auto it = std::sregex_iterator(steps.begin(), steps.end(), kStep); it != std::sregex_iterator(); ++it)
                 coded = coded || Called(table, (*it)[1].str());
             if (!coded) why = std::string("no step of ") + f.stepsFile + " has a code";
         }},
        {"core/steps/state/<family>_state.h",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (!Has(t.Text(Own("core/steps/state/", f.stateHeader)), std::string("struct ") + f.stateType + " {"))
                 why = std::string("no ") + f.stateHeader + " declaring " + f.stateType;
         }},
        {"core/steps/steps_state.h",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             const std::string text = t.Text("core/steps/steps_state.h");
             if (!Has(text, std::string("#include \"steps/state/") + f.stateHeader + "\""))
                 why = std::string(f.stateHeader) + " not included";
             if (!Matches(Between(text, "struct StepsRunState {", "};"),
                          std::string(R"(\n\s*)") + f.stateType + R"( [a-zA-Z0-9]+;)"))
                 why += std::string(" the run's state has no ") + f.stateType;
         }},
        {"core/steps/family_steps.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (!Has(t.Text("core/steps/family_steps.cpp"), "{Family::" + std::string(f.name) + ","))
                 why = "no row";
         }},
        {"core/engine/family_table.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (!Has(t.Text("core/engine/family_table.cpp"), "{Family::" + std::string(f.name) + ","))
                 why = "no row";
         }},
        {"core/engine/scripts.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // The scripts its row names are written there.
             std::smatch m;
             const std::string row = t.Text("core/engine/family_table.cpp");
             if (!std::regex_search(row, m, std::regex(R"(\{Family::)" + std::string(f.name) + R"(, &(k[A-Za-z0-9]+))")))
                 return;  // the row's own gap
             if (!Matches(t.Text("core/engine/scripts.cpp"), "FamilyScripts " + m[1].str() + R"(\b)"))
                 why = m[1].str() + " is not written";
         }},
        {"emulator/target_<family>.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             if (!t.Exists(Own("emulator/", f.targetFile))) why = std::string("no ") + f.targetFile;
         }},
        {"emulator/target_driver.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             const std::string header = fs::path(f.targetFile).stem().string() + ".h";
             if (!Has(t.Text("emulator/target_driver.cpp"), "#include \"" + header + "\""))
                 why = header + " not listed";
         }},
        {"emulator/device_models.h",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // The emulator has the family test's parts, driven by the family's target.
             for (const auto& [device, number] : RowDevices(t.Text("tests/families/family_table_test.cpp"))) {
                 Family family;
                 if (!FamilyOfDevice(device, number, &family) || family != f.family) continue;
                 const kivemu::DeviceModel* model = kivemu::FindDeviceModel(device);
                 if (model == nullptr) why += "no model of " + device + " ";
                 else if (std::string(kivemu::TargetFamilyOf(*model).name) != f.targetName)
                     why += device + " is driven by " + kivemu::TargetFamilyOf(*model).name + " ";
             }
         }},
        {"tests/families/family_table_test.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             bool row = false;
             Family family;
             for (const auto& [device, number] : RowDevices(t.Text("tests/families/family_table_test.cpp")))
                 row = row || (FamilyOfDevice(device, number, &family) && family == f.family);
             if (!row) why = "no part of it has a row";
         }},
        {"tests/engine/family_table_test.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             bool row = false;
             Family family;
             for (const auto& [device, number] : RowDevices(t.Text("tests/engine/family_table_test.cpp")))
                 row = row || (FamilyOfDevice(device, number, &family) && family == f.family);
             if (!row) why = "no part of it has a row";
         }},
        {"tests/families/family_places_test.cpp",
         [](const Tree& t, const FamilyRow& f, std::string& why) {
             // This table: a row of the family's own names (the enumerator order is checked above).
             if (!Has(t.Text("tests/families/family_places_test.cpp"), "{Family::" + std::string(f.name) + ", \""))
                 why = "no row";
         }},
    };
    return places;
}

// The places the list atop device/family.h names: every path in it.
std::vector<std::string> ListedPlaces(const Tree& tree) {
    const std::string list = Between(tree.Text("core/device/family.h"), "Where a new family goes", "#pragma once");
    static const std::regex kPath(R"(\b(core|tools|emulator|tests)/[A-Za-z0-9_./<>]*)");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), kPath); it != std::sregex_iterator(); ++it) {
        std::string path = it->str();
        while (!path.empty() && path.back() == '.') path.pop_back();  // a sentence's full stop
        out.push_back(path);
    }
    return out;
}

// Every gap of the tree: a family a place lacks, a place the list leaves
// out, a path the list names that is no place known here.
Gaps FindGaps(const Tree& tree) {
    Gaps gaps;
    const std::vector<std::string> listed = ListedPlaces(tree);
    std::set<std::string> known;
    for (const Place& p : Places()) {
        known.insert(p.path);
        if (std::find(listed.begin(), listed.end(), p.path) == listed.end())
            gaps.push_back({p.path, "", "the list atop core/device/family.h does not name it"});
        for (const FamilyRow& f : kFamilyPlaces) {
            std::string why;
            p.check(tree, f, why);
            if (!why.empty()) gaps.push_back({p.path, f.name, why});
        }
    }
    for (const std::string& path : listed)
        if (known.count(path) == 0) gaps.push_back({path, "", "listed, but no check here knows what it holds"});
    return gaps;
}

std::string Text(const Gaps& gaps) {
    std::string out;
    for (const Gap& g : gaps) out += g.place + (g.family.empty() ? "" : ", Family::" + g.family) + ": " + g.what + "\n";
    return out;
}

const fs::path kSource = KIV_SOURCE_DIR;

TEST(FamilyPlaces, EveryPlaceTheListNamesHoldsEveryFamily) {
    // The table's rows are the enumerators in order.
    for (size_t i = 0; i < kiv::kFamilyCount; ++i) EXPECT_EQ(static_cast<size_t>(kFamilyPlaces[i].family), i);
    const Gaps gaps = FindGaps(Tree(kSource));
    EXPECT_TRUE(gaps.empty()) << Text(gaps);
}

// The tables themselves, as the library and the emulator are built: each
// row is its family's and filled, and each family's record flag gives it.
TEST(FamilyPlaces, EveryTableHasAFilledEntryForEveryFamily) {
    for (const FamilyRow& row : kFamilyPlaces) {
        const Family f = row.family;
        SCOPED_TRACE(row.name);
        const kiv::FamilyDescriptor& d = kiv::Descriptor(f);
        EXPECT_EQ(d.id, f);
        ASSERT_NE(d.name, nullptr);
        EXPECT_NE(d.checksum, nullptr);

        const kiv::FamilySteps& steps = kiv::StepsOf(f);
        EXPECT_EQ(steps.id, f);
        EXPECT_NE(steps.singleWordRead, nullptr);
        EXPECT_NE(steps.wordPmWalk, nullptr);

        const kiv::FamilyProcedures& procedures = kiv::ProceduresOf(f);
        EXPECT_EQ(procedures.id, f);
        ASSERT_NE(procedures.scripts, nullptr);
        for (int op = 0; op < 4; ++op) {
            const auto script = (*procedures.scripts)[op];
            EXPECT_FALSE(script.empty()) << "operation " << op;
            bool named = false;
            for (const kiv::ScriptEntry& s : kiv::AllScripts()) named = named || s.codes.data() == script.data();
            EXPECT_TRUE(named) << "operation " << op << ": a script of no name";
        }

        // A record that carries the family's flag alone is of the family.
        kiv::DeviceRecord r{};
        if (row.flag != nullptr) {
            const int key = kiv::FindDeviceKey(row.flag);
            ASSERT_GE(key, 0);
            const auto offset = static_cast<size_t>(kiv::kDeviceKeys[key].offset);
            ASSERT_LE(offset + sizeof(uint32_t), sizeof r);
            const uint32_t value = row.flagValue;
            std::memcpy(reinterpret_cast<char*>(&r) + offset, &value, sizeof value);
        }
        EXPECT_EQ(kiv::ClassifyFamily(r), f);
    }
    // The emulator drives the same families, a target each.
    EXPECT_EQ(kivemu::kTargetFamilyCount, kiv::kFamilyCount);
    std::set<std::string> targets;
    for (size_t i = 0; i < kivemu::kTargetFamilyCount; ++i) targets.insert(kivemu::kTargetFamilies[i]->name);
    for (const FamilyRow& row : kFamilyPlaces) EXPECT_EQ(targets.count(row.targetName), 1u) << row.targetName;
}

// One family taken out of one place, in a copy of the tree: the check names
// that place and that family (or the list's place, for a place the list
// leaves out).
struct Planted {
    const char* place;
    const char* family;  // "" for the list itself
    std::function<bool(Tree&)> plant;  // false: the gap could not be planted
};

TEST(FamilyPlaces, AFamilyLeftOutOfOnePlaceFails) {
    const Planted cases[] = {
        {"core/device/family.h", "SerialFlash",
         [](Tree& t) { return t.DropLines("core/device/family.h", "    SerialFlash,"); }},
        {"core/device/device_record.h", "SerialFlash",
         [](Tree& t) { return t.Replace("core/device/device_record.h", "bIntAt45", "bInternalFlash"); }},
        {"core/device/database_tables.cpp", "Pic24",
         [](Tree& t) { return t.DropLines("core/device/database_tables.cpp", "{\"bDsPic\""); }},
        {"core/device/families/families.cpp", "Pic18",
         [](Tree& t) { return t.DropLines("core/device/families/families.cpp", "return Family::Pic18;"); }},
        {"core/device/families/families.cpp", "Pic32",
         [](Tree& t) { return t.Replace("core/device/families/families.cpp", "&kPic32Family,", ""); }},
        {"core/device/families/<family>_family.cpp", "Encoder",
         [](Tree& t) { return t.Replace("core/device/families/encoder_family.cpp", "kEncoderFamily", "kKeeLoqFamily"); }},
        {"core/device/families/family_parts.h", "SerialEeprom",
         [](Tree& t) { return t.DropLines("core/device/families/family_parts.h", "kSerialEepromFamily;"); }},
        {"core/device/pic24_layout.cpp", "Pic24",
         [](Tree& t) { return t.Replace("core/device/families/pic24_family.cpp", "ResolvePic24Layout(", "Layout("); }},
        {"core/device/pe_selection.cpp", "Pic32",
         [](Tree& t) { return t.Replace("core/device/pe_selection.cpp", "ExecutiveSet::Pic32", "true"); }},
        {"core/device/builtin/", "SerialFlash",
         [](Tree& t) { return t.Replace("core/device/builtin/text_20.cpp", "bIntAt45 1", "bIntAt45 0"); }},
        {"core/kivdll/builtin/", "SerialFlash",
         [](Tree& t) { return t.Replace("core/kivdll/builtin/text_20.cpp", "bIntAt45 1", "bIntAt45 0"); }},
        {"tools/devdb/templates/<family>.txt", "Pic32",
         [](Tree& t) { t.Remove("tools/devdb/templates/pic32.txt"); return true; }},
        {"tools/devdb/", "Encoder",
         [](Tree& t) { return t.Replace("tools/devdb/menu_devices.cpp", "\"encoder\"", "\"keeloq\""); }},
        {"tools/devdb/", "Pic32",
         [](Tree& t) { return t.DropLines("tools/devdb/templates/pic32.txt", "bPosPmCnt"); }},
        {"core/files/environment_image.cpp", "Pic32",
         [](Tree& t) { return t.DropLines("core/files/environment_image.cpp", "KIV_DEV(bPosPmCnt)"); }},
        {"core/frames/frame_builders.cpp", "Pic18",
         [](Tree& t) { return t.DropLines("core/frames/frame_builders.cpp", "if (d.bPic18F) bits |= 0x10;"); }},
        {"core/files/serialization.cpp", "Pic24",
         [](Tree& t) { return t.DropLines("core/files/serialization.cpp", "case SerialForm::Retlw24Words:"); }},
        {"core/api/serialization_exports.cpp", "Pic18",
         [](Tree& t) { return t.DropLines("core/api/serialization_exports.cpp", "case DialogClass::WordPic18:"); }},
        {"core/steps/<family>_steps.cpp", "Pic32",
         [](Tree& t) { t.Remove("core/steps/pic32_steps.cpp"); return true; }},
        {"core/steps/step_table.def", "SerialFlash",
         [](Tree& t) { return t.DropLines("core/steps/step_table.def", "RunTransferStep("); }},
        {"core/steps/state/<family>_state.h", "Pic32",
         [](Tree& t) { t.Remove("core/steps/state/pic32_state.h"); return true; }},
        {"core/steps/steps_state.h", "Pic18",
         [](Tree& t) { return t.DropLines("core/steps/steps_state.h", "#include \"steps/state/pic18_state.h\""); }},
        {"core/steps/steps_state.h", "Pic24",
         [](Tree& t) { return t.DropLines("core/steps/steps_state.h", "Pic24StepState pic24;"); }},
        {"core/steps/family_steps.cpp", "Encoder",
         [](Tree& t) { return t.DropLines("core/steps/family_steps.cpp", "{Family::Encoder,"); }},
        {"core/engine/family_table.cpp", "SerialFlash",
         [](Tree& t) { return t.DropLines("core/engine/family_table.cpp", "{Family::SerialFlash,"); }},
        {"core/engine/scripts.cpp", "SerialEeprom",
         [](Tree& t) { return t.Replace("core/engine/scripts.cpp", "kSerialEepromScripts", "kI2cScripts"); }},
        {"emulator/target_<family>.cpp", "Encoder",
         [](Tree& t) { t.Remove("emulator/target_encoder.cpp"); return true; }},
        {"emulator/target_driver.cpp", "Pic24",
         [](Tree& t) { return t.DropLines("emulator/target_driver.cpp", "#include \"target_pic24.h\""); }},
        {"tests/families/family_table_test.cpp", "Encoder",
         [](Tree& t) { return t.DropLines("tests/families/family_table_test.cpp", "\"HCS301\", 1081,"); }},
        {"tests/engine/family_table_test.cpp", "SerialEeprom",
         [](Tree& t) { return t.DropLines("tests/engine/family_table_test.cpp", "\"24LC256\", 1135,"); }},
        {"tests/families/family_places_test.cpp", "Midrange",
         [](Tree& t) { return t.Replace("tests/families/family_places_test.cpp", "{Family::Midrange, \"", "{"); }},
        // The list leaves a place out.
        {"core/steps/state/<family>_state.h", "",
         [](Tree& t) { return t.Replace("core/device/family.h", "core/steps/state/<family>_state.h", "its state header"); }},
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(std::string(c.place) + (c.family[0] ? std::string(", Family::") + c.family : " left off the list"));
        Tree tree(kSource);
        ASSERT_TRUE(c.plant(tree)) << "the gap was not planted";
        const Gaps gaps = FindGaps(tree);
        const bool named = std::any_of(gaps.begin(), gaps.end(),
                                       [&](const Gap& g) { return g.place == c.place && g.family == c.family; });
        EXPECT_TRUE(named) << "the gaps found:\n" << Text(gaps);
    }
}

}  // namespace
