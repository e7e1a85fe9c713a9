// The steps of one generator run, in the order devdb_main runs them: choose
// and build the menu devices and the table-only devices, fit them to the
// library's rules, number them, share them out into pieces, write them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device.h"
#include "device_builder.h"
#include "facts.h"

namespace devdb {

struct Database {
    std::vector<Device> menu;       // devices with a menu row, in menu order
    std::vector<Device> tableOnly;  // devices selected by number only
    std::vector<Device*> all;       // every device, in numbering order (newest last)
    std::vector<Device*> byNumber;  // the devices of the variant's pieces (not piece 20), by number
};

// menu_devices.cpp: the candidates of every heading, built; the menu full.
std::vector<Device> BuildMenuDevices(const Facts& facts, DeviceBuilder& g);
// table_only_devices.cpp: the 31 devices without a menu row.
std::vector<Device> BuildTableOnlyDevices(const Facts& facts, DeviceBuilder& g, std::vector<Device>& menu);

// database_rules.cpp
void ApplyVoltageRules(Database& db, const DeviceBuilder& g);
void UncheckSharedIds(Database& db);
void MarkNewestDevices(Database& db);
void AssignNumbers(Database& db);  // fills db.all
void AssignPieces(Database& db, const DeviceBuilder& g, bool older);  // fills db.byNumber

// output.cpp
std::string SectionText(const Device& d, bool older);
std::vector<std::string> RenderPieces(const Database& db, const DeviceBuilder& g, bool older);
void WriteDatabase(const Database& db, const DeviceBuilder& g, const std::vector<std::string>& pieces,
                   const std::string& outDir, bool older);

}  // namespace devdb
