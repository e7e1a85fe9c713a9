// I2C serial EEPROMs: one image byte an address, no configuration words, no scans.
#include "device/families/family_parts.h"

namespace kiv {

// The sum of the memory's bytes (the serial flash's too).
uint32_t ByteMemoryChecksum(const DeviceContext& c) { return SumImageBytes(c.images.pm, c.record.PmSize) & 0xFFFF; }

extern const FamilyDescriptor kSerialEepromFamily = {
    .id = Family::SerialEeprom,
    .name = "serial EEPROM",
    .programmerFamilyBit = 0,
    .pm = {1, 1},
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
    .configKeeping = NoConfigKeeping,
    .configBufferSize = NoConfigBytes,
    .microcontroller = false,
    .rangeChoices = false,
    .hardwareClock = false,
    .clockLimited = NoClockLimit,
    .enhancedIcsp = NoExecutive,
    .hostPmCopy = HostPmCopy::Plain,
    .hostIdCopy = PlainIdCopy,
    // The hosts' configuration buffer is copied as the word-addressed cores' is.
    .hostConfigCopy = WordAddressedConfigCopy,
    .checksum = ByteMemoryChecksum,
};

}  // namespace kiv
