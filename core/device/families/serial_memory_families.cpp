// The serial memories: I2C serial EEPROMs and AT45 serial flash. One image
// byte an address, no configuration words, no scans; the two differ only in
// their name and whether range choices are offered.
#include "device/families/family_parts.h"

namespace kiv {
namespace {

// The sum of the memory's bytes.
uint32_t ByteMemoryChecksum(const DeviceContext& c) { return SumImageBytes(c.images.pm, c.record.PmSize) & 0xFFFF; }

// A serial number may start at any byte of the memory.
bool ByteMemorySerialStart(const DeviceRecord& d, uint32_t address) { return address <= d.PmSize - 1; }
bool ByteMemorySerialOffset(const DeviceRecord&, uint32_t address, uint64_t* offset) {
    *offset = address;
    return true;
}

constexpr FamilyDescriptor SerialMemory(Family id, const char* name, bool rangeChoices) {
    return {
        .id = id,
        .name = name,
        .pm = {1, 1},
        .wordPointer = false,
        .dmCellBytes = 1,
        .hostPmBytesPerStep = 1,
        .hostPmAddressIncrement = 1,
        .hostIdBytesPerWord = 1,
        .hostDmAtAbsoluteAddress = false,
        .pmEditLayout = {1, 0, 1, 8, 0, 0, 0, 0, 0},
        .dmEditLayout = kByteDmEditLayout,
        .pmMainBytes = WholePmBytes,
        .pmScan = NoScan,
        .dmScanChunk = 0,
        .configInFlash = ConfigNotInFlash,
        .erasedPmWord = RecordPmBlank,
        .erasedDmByte = RecordDmBlank,
        .erasedConfigWord = RecordConfigBlank,
        .configKeeping = NoConfigKeeping,
        .configBufferSize = NoConfigBytes,
        .microcontroller = false,
        .rangeChoices = rangeChoices,
        .hardwareClock = false,
        .clockLimited = NoClockLimit,
        .enhancedIcsp = NoExecutive,
        .rowErase = RecordRowErase,
        .rowEraseKeepsDm = DmAlwaysRowErased,
        .hostPmCopy = HostPmCopy::Plain,
        .hostIdCopy = PlainIdCopy,
        // The hosts' configuration buffer is copied as the word-addressed cores' is.
        .hostConfigCopy = WordAddressedConfigCopy,
        .checksum = ByteMemoryChecksum,
        // HEX files, serial numbers, ID locations.
        .hexPmWindows = PlainPmWindow,
        .hexDmWindows = WordAddressedDmWindow,
        .hexIdWindows = WordAddressedIdWindow,
        .hexConfigWindows = NoHexWindowFor,  // no configuration words
        .hexConfigRecordBytes = SixteenByteRecords,
        .hexCompactForm = true,
        .serialStartAccepted = ByteMemorySerialStart,
        .serialOffset = ByteMemorySerialOffset,
        .serialForm = SerialForm::Bytes,
        .serialRawBytes = false,
        .retlwOpcode = NoRetlw,
        .serialEndMapped = false,
        .idLayout = IdWords,
        .idFromChecksum = NoIdFromChecksum,
        // The error report.
        .pmDeviceAddress = LinearPmAddress,
        .pmAddressDigits = 4,
        .idReport = MaskedIdReport,
        .configReport = WordConfigReport,
        .standaloneAddress = SameStandaloneAddress,
    };
}

}  // namespace

extern constinit const FamilyDescriptor kSerialEepromFamily =
    SerialMemory(Family::SerialEeprom, "serial EEPROM", false);
extern constinit const FamilyDescriptor kSerialFlashFamily =
    SerialMemory(Family::SerialFlash, "serial flash", true);

}  // namespace kiv
