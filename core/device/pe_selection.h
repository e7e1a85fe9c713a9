// Programming-executive selection: which executive image the programmer loads
// into a dsPIC/PIC24 or PIC32 device, recorded in the programming request
// block that each operation sends with the device's programming parameters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_record.h"

namespace kiv {

constexpr int kExecutivePartSlots = 4;

#pragma pack(push, 1)
// The programming request block: cleared and refilled before each operation.
struct ProgrammingRequestBlock {
    uint8_t head[20];                 //   0 filled with the operation's parameters
    uint8_t tlRowEraseSeq;            //  20
    uint16_t tlRowEraseSize;          //  21
    uint8_t tlPeNumber;               //  23 the executive selector
    uint32_t tlPeStartAddr;           //  24
    uint8_t tlPeEraseSeq;             //  28
    uint8_t tlPeSaveQuan;             //  29
    uint16_t tlPeSavePageAddr;        //  30
    uint16_t tlPeSavePageOffset;      //  32
    uint8_t pePartCount;              //  34 1 or 2
    uint8_t reserved35;               //  35
    uint32_t peLoadOffset[kExecutivePartSlots];  // 36
    uint32_t pePartSize[kExecutivePartSlots];    // 52 bytes
    uint32_t peVersionAddr;           //  68 where the executive keeps its version word
    uint32_t peExpectedId;            //  72
    uint32_t reserved76;              //  76
    uint16_t peMarker;                //  80 0x1234 for the 16-bit families' executives
    uint8_t peAvailable;              //  82
    uint8_t pmSegmentCount;           //  83
    uint32_t pmSegmentStart[4];       //  84
    uint32_t pmSegmentEnd[4];         // 100
    uint8_t dmSegmentCount;           // 116
    uint32_t dmSegmentStart[4];       // 117
    uint32_t dmSegmentEnd[4];         // 133
    uint8_t tlCompareCalibQuan;       // 149
    uint8_t tlCompareCalibOffset;     // 150
    uint32_t tlBootStart;             // 151
    uint32_t tlBootSize;              // 155
    uint32_t tlAuxStart;              // 159
    uint32_t tlAuxSize;               // 163
};
#pragma pack(pop)

static_assert(sizeof(ProgrammingRequestBlock) == 167);
static_assert(offsetof(ProgrammingRequestBlock, tlRowEraseSeq) == 20);
static_assert(offsetof(ProgrammingRequestBlock, tlRowEraseSize) == 21);
static_assert(offsetof(ProgrammingRequestBlock, tlPeNumber) == 23);
static_assert(offsetof(ProgrammingRequestBlock, tlPeStartAddr) == 24);
static_assert(offsetof(ProgrammingRequestBlock, tlPeEraseSeq) == 28);
static_assert(offsetof(ProgrammingRequestBlock, tlPeSaveQuan) == 29);
static_assert(offsetof(ProgrammingRequestBlock, tlPeSavePageAddr) == 30);
static_assert(offsetof(ProgrammingRequestBlock, tlPeSavePageOffset) == 32);
static_assert(offsetof(ProgrammingRequestBlock, pePartCount) == 34);
static_assert(offsetof(ProgrammingRequestBlock, peLoadOffset) == 36);
static_assert(offsetof(ProgrammingRequestBlock, pePartSize) == 52);
static_assert(offsetof(ProgrammingRequestBlock, peVersionAddr) == 68);
static_assert(offsetof(ProgrammingRequestBlock, peExpectedId) == 72);
static_assert(offsetof(ProgrammingRequestBlock, peMarker) == 80);
static_assert(offsetof(ProgrammingRequestBlock, peAvailable) == 82);
static_assert(offsetof(ProgrammingRequestBlock, pmSegmentCount) == 83);
static_assert(offsetof(ProgrammingRequestBlock, pmSegmentStart) == 84);
static_assert(offsetof(ProgrammingRequestBlock, pmSegmentEnd) == 100);
static_assert(offsetof(ProgrammingRequestBlock, dmSegmentCount) == 116);
static_assert(offsetof(ProgrammingRequestBlock, dmSegmentStart) == 117);
static_assert(offsetof(ProgrammingRequestBlock, dmSegmentEnd) == 133);
static_assert(offsetof(ProgrammingRequestBlock, tlCompareCalibQuan) == 149);
static_assert(offsetof(ProgrammingRequestBlock, tlCompareCalibOffset) == 150);
static_assert(offsetof(ProgrammingRequestBlock, tlBootStart) == 151);
static_assert(offsetof(ProgrammingRequestBlock, tlBootSize) == 155);
static_assert(offsetof(ProgrammingRequestBlock, tlAuxStart) == 159);
static_assert(offsetof(ProgrammingRequestBlock, tlAuxSize) == 163);

constexpr uint16_t kExecutiveMarker = 0x1234;

// The executive images carried by the library.
enum class ExecutiveImage {
    Pic32A,         // 4176 bytes
    Pic32B,         // 1688 bytes
    Pic32Default1,  // 3888 bytes
    Pic32Default2,  // 76 bytes
    Id187,          // 3072 bytes
    Id204,          // 3072 bytes
    Id203,          // 3072 bytes
    Id221Part1,     // 3456 bytes
    Id221Part2,     // 384 bytes
    Id222Part1,     // 3840 bytes
    Id222Part2,     // 384 bytes
};
std::span<const uint8_t> ExecutiveImageBytes(ExecutiveImage image);
// The file a real image is read from, in the folder KIV_EXECUTIVE_DIR names
// (raw bytes as the image holds them, of the image's exact size), and where
// the bytes in use came from: that file's path, or "placeholder".
const char* ExecutiveImageFileName(ExecutiveImage image);
const char* ExecutiveImageSource(ExecutiveImage image);

// Beside the block: the image part each used slot sends. Unused slots point
// at an empty placeholder, never at nothing.
struct ExecutiveParts {
    std::span<const uint8_t> part[kExecutivePartSlots];
};

// By tlPeNumber read as a character ('A', 'B', anything else = default).
void SelectPic32Executive(const DeviceRecord& device, ProgrammingRequestBlock& block,
                          ExecutiveParts& parts);
// By tlPeNumber as a number (1, 3, 4, 5, anything else = id 203).
void SelectPic24Executive(const DeviceRecord& device, ProgrammingRequestBlock& block,
                          ExecutiveParts& parts);
// The 32-bit family takes the first, every other device the second.
void SelectExecutive(const DeviceRecord& device, ProgrammingRequestBlock& block,
                     ExecutiveParts& parts);

}  // namespace kiv
