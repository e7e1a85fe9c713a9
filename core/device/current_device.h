// The device context: the selected device's record, the image buffers that
// hold what is programmed or read, the ID buffers, the configuration words,
// the device checksum and the ranges of the next operation.
//
// One context per process. The buffers are reallocated only when a device is
// applied; a failed selection leaves the previous device and its buffers as
// they were. Every buffer pointer handed out stays valid until the next
// device application or ReleaseDevice().
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/device_record.h"
#include "device/family.h"
#include "device/pic24_layout.h"

namespace kiv {

constexpr int kConfigWordTotal = 14;  // configuration words 0..13
constexpr int kMaxSegments = 4;       // used segments of one memory with gap elimination

// Command-enable bits (KivGetCmdsEnable).
constexpr uint32_t kCmdHasId = 0x01;
constexpr uint32_t kCmdHasDm = 0x02;
constexpr uint32_t kCmdNotEncoder = 0x5C;
constexpr uint32_t kCmdApplied = 0x20;
constexpr uint32_t kCmdHexFile = 0x80;  // image loaded from or saved to a HEX file

// Memory-space bits (selectedMemorySpaces of the library state).
constexpr uint16_t kSpacePm = 0x01;
constexpr uint16_t kSpaceId = 0x02;
constexpr uint16_t kSpaceDm = 0x04;
constexpr uint16_t kSpaceCm = 0x08;
constexpr uint16_t kSpaceConfig = 0x10;

// An inclusive address range in the family's address unit.
struct MemoryRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Used segments of one memory (gap elimination); count 0 while it is off.
struct MemorySegments {
    uint8_t count = 0;
    uint32_t starts[kMaxSegments] = {};
    uint32_t ends[kMaxSegments] = {};
};

// The image buffers. An image and its copy have the same size; the copy
// receives what the chip returns (read, verify). A buffer of a memory the
// device does not have is empty.
struct ImageBuffers {
    std::vector<uint8_t> pm, pmCopy;  // PmSize bytes each
    std::vector<uint8_t> dm, dmCopy;  // DmSize bytes each (none without data memory)
    std::vector<uint8_t> id, idCopy;  // IdSize bytes each (none without ID locations)
};

struct DeviceContext {
    // The selected device. Its FuseSet is the context's own deep copy
    // (freed when another device is selected and by ReleaseDevice()).
    DeviceRecord record{};
    // What its layout type says of it, resolved when it is selected.
    Pic24Layout layout = ResolvePic24Layout(DeviceRecord{});
    bool selected = false;       // a record has been selected
    uint32_t number = 0;         // its device number

    ImageBuffers images;

    uint16_t checksum = 0;       // device checksum (CalcDeviceChecksum)
    uint32_t cmdsEnable = 0xFFFFFFFFu;

    MemoryRange pmRange;         // current PM range of the next operation
    MemoryRange dmRange;         // current DM range
    MemorySegments pmSegments;   // PM used segments (gap elimination)
    MemorySegments dmSegments;   // DM used segments

    int16_t encoderLayout[13] = {};  // KeeLoq/HCS word layout, -1 = absent
    uint8_t encoderData[16] = {};    // 8 seed bytes, then the 4 serial-number bytes twice
    uint8_t encoderKey[8] = {};      // filled by the key-generation step

    uint16_t configWords[kConfigWordTotal] = {};  // configuration buffer
};

DeviceContext& Device();
inline DeviceRecord& CurrentDevice() { return Device().record; }
inline ImageBuffers& Images() { return Device().images; }

// The 14 configuration words of the image (word i = configuration word i).
// The command frames read and fill the same words.
uint16_t* ConfigWords();

// Byte size of the configuration buffer as hosts see it (KivGetBuffers,
// field 13): 0 for devices without configuration words in the buffer.
inline uint32_t ConfigBufferSize(const DeviceRecord& d) { return FamilyOf(d).configBufferSize(d); }

inline PmGeometry PmGeometryOf(const DeviceRecord& d) { return FamilyOf(d).pm; }


}  // namespace kiv
