// Fixed tables of the device database language: fuse names, device keys,
// fuse-set keys and packages.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

struct FuseNameRow {
    const char* shortName;  // the word that opens a fuse in the text ("OSC:")
    const char* longName;   // what the fuse getters show for it
};
constexpr int kFuseNameRows = 248;
constexpr uint32_t kCodeProtectFuseRow = 4;  // "CP:"
extern const FuseNameRow kFuseNames[kFuseNameRows];

// How a key's value is stored.
enum class ValueKind : uint8_t {
    BaseDevice,   // copies an earlier device; no field
    BaseFuseSet,  // names the fuse set to inherit from; no field
    FuseSet,      // the record's fuse-set reference
    String,       // 19 characters and a terminator
    Float,        // 32-bit float
    Integer,      // 32-bit integer
};

constexpr ptrdiff_t kNoField = -1;

struct KeyDef {
    const char* name;
    ValueKind kind;
    ptrdiff_t offset;  // into DeviceRecord or FuseSetRecord; kNoField for none
};

constexpr int kDeviceKeyCount = 142;
extern const KeyDef kDeviceKeys[kDeviceKeyCount];
constexpr int kFuseSetKeyCount = 3;
extern const KeyDef kFuseSetKeys[kFuseSetKeyCount];

struct PackageDef {
    const char* name;
    uint32_t socket;
};
constexpr int kPackageCount = 6;
extern const PackageDef kPackages[kPackageCount];

// strcmp ignoring ASCII letter case, the same in every locale.
int CompareIgnoreCase(const char* a, const char* b);

// Row of the table whose name equals text ignoring case, or -1.
int FindFuseNameRow(const char* text);
int FindDeviceKey(const char* text);
int FindFuseSetKey(const char* text);
int FindPackage(const char* text);

}  // namespace kiv
