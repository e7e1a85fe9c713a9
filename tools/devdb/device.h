// A device of the generated database while it is being built: its database
// record, its place in the menu and table, and where its facts came from.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace devdb {

// The menu headings in menu order.
enum Heading { hPic12C, hPic16C, hPic10F, hPic12F, hPic16F, hPic18F, hPic18J, hPic18K, hPic24E,
               hPic24KA, hPic24KL, hPic24FJ, hPic24H, hDs30, hDs30Smps, hDs33E, hDs33, hPic32,
               hRfPic, hHcs, hI2c, hPic17, hMcp, kHeadingCount };
extern const char* const kHeadings[kHeadingCount];

constexpr int kMenuDeviceRows = 1141;   // 1164 entries less 23 headings
constexpr int kOlderLeftOut = 113;      // 1164 - 1051
constexpr int kPieces = 65;
constexpr int kAt45Piece = 20;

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
    // The configuration bytes a bulk-erased part reads (its data-sheet
    // defaults), when they differ from the record's blank value under the
    // masks; empty otherwise.
    std::vector<uint8_t> blankConfig;
};

struct FuseSetText {
    std::string name;
    std::string body;  // everything after the name
};

}  // namespace devdb
