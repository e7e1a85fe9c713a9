// Every place a family touches has it: each table indexed by `Family` (the
// device layer's descriptors, the steps' rows, the engine's rows, the
// emulator's targets) has a filled entry for every family, and every place
// the list atop device/family.h names is there, for every family where the
// place is a family's own file.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/family.h"
#include "engine/family_table.h"
#include "steps/family_steps.h"
#include "target_driver.h"

namespace {

namespace fs = std::filesystem;
using kiv::Family;

// The enumeration's last value is the last family counted.
static_assert(static_cast<size_t>(Family::SerialFlash) + 1 == kiv::kFamilyCount);

// Each family's own files, by the names the tree gives them.
struct FamilyFiles {
    Family family;
    const char* enumName;    // as the code writes it: Family::<enumName>
    const char* descriptor;  // core/device/families/...
    const char* steps;       // core/steps/...
    const char* target;      // emulator/...
    const char* dbTemplate;  // tools/devdb/templates/...
};

constexpr FamilyFiles kFiles[] = {
    {Family::Midrange, "Midrange", "midrange_family.cpp", "midrange_steps.cpp", "target_midrange.cpp", "midrange.txt"},
    {Family::Encoder, "Encoder", "encoder_family.cpp", "encoder_steps.cpp", "target_encoder.cpp", "encoder.txt"},
    {Family::Pic18, "Pic18", "pic18_family.cpp", "pic18_steps.cpp", "target_pic18.cpp", "pic18.txt"},
    {Family::Pic24, "Pic24", "pic24_family.cpp", "pic24_steps.cpp", "target_pic24.cpp", "pic24.txt"},
    {Family::Pic32, "Pic32", "pic32_family.cpp", "pic32_steps.cpp", "target_pic32.cpp", "pic32.txt"},
    {Family::SerialEeprom, "SerialEeprom", "serial_memory_families.cpp", "serial_eeprom_steps.cpp",
     "target_serial_eeprom.cpp", "serial_memory.txt"},
    // The serial flash's byte-range transfers sit beside the environment image's.
    {Family::SerialFlash, "SerialFlash", "serial_memory_families.cpp", "transfer_steps.cpp",
     "target_serial_flash.cpp", "serial_memory.txt"},
};
static_assert(std::size(kFiles) == kiv::kFamilyCount);

const fs::path kSource = KIV_SOURCE_DIR;

std::string Text(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The places the list atop device/family.h names: every path in it.
std::vector<std::string> ListedPlaces() {
    const std::string header = Text(kSource / "core/device/family.h");
    const size_t from = header.find("Where a new family goes");
    const size_t to = header.find("#pragma once");
    EXPECT_NE(from, std::string::npos);
    EXPECT_LT(from, to);
    const std::string list = header.substr(from, to - from);
    static const std::regex kPath(R"(\b(core|tools|emulator|tests)/[A-Za-z0-9_./<>]*)");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), kPath); it != std::sregex_iterator(); ++it) {
        std::string path = it->str();
        while (!path.empty() && path.back() == '.') path.pop_back();  // a sentence's full stop
        out.push_back(path);
    }
    return out;
}

TEST(FamilyPlaces, EveryTableHasAFilledEntryForEveryFamily) {
    for (size_t i = 0; i < kiv::kFamilyCount; ++i) {
        const Family f = static_cast<Family>(i);
        const kiv::FamilyDescriptor& d = kiv::Descriptor(f);
        SCOPED_TRACE(kFiles[i].enumName);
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
        for (int op = 0; op < 4; ++op) EXPECT_FALSE((*procedures.scripts)[op].empty()) << "operation " << op;
    }
    // The emulator drives the same families, a target each.
    EXPECT_EQ(kivemu::kTargetFamilyCount, kiv::kFamilyCount);
    std::set<std::string> targets;
    for (size_t i = 0; i < kivemu::kTargetFamilyCount; ++i) targets.insert(kivemu::kTargetFamilies[i]->name);
    EXPECT_EQ(targets.size(), kiv::kFamilyCount);
}

TEST(FamilyPlaces, EveryPlaceTheFamilyListNamesIsThereForEveryFamily) {
    const std::vector<std::string> places = ListedPlaces();
    ASSERT_FALSE(places.empty());
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        if (place.find("<family>") == std::string::npos) {
            EXPECT_TRUE(fs::exists(kSource / place));
            continue;
        }
        for (const FamilyFiles& f : kFiles) {
            SCOPED_TRACE(f.enumName);
            if (place == "core/device/families/<family>_family.cpp") {
                const fs::path file = kSource / "core/device/families" / f.descriptor;
                ASSERT_TRUE(fs::exists(file));
                EXPECT_NE(Text(file).find(std::string("Family::") + f.enumName), std::string::npos);
            } else if (place == "core/steps/<family>_steps.cpp") {
                EXPECT_TRUE(fs::exists(kSource / "core/steps" / f.steps));
            } else if (place == "emulator/target_<family>.cpp") {
                EXPECT_TRUE(fs::exists(kSource / "emulator" / f.target));
                EXPECT_NE(Text(kSource / "emulator/target_driver.cpp").find(fs::path(f.target).stem().string() + ".h"),
                          std::string::npos);
            } else {
                ADD_FAILURE() << "a family's own place this test does not know";
            }
        }
    }
    // Each family has its database template.
    for (const FamilyFiles& f : kFiles) EXPECT_TRUE(fs::exists(kSource / "tools/devdb/templates" / f.dbTemplate));
}

}  // namespace
