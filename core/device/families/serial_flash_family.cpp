// AT45 serial flash: one image byte an address, no configuration words, no scans.
#include "device/families/family_parts.h"

namespace kiv {

extern const FamilyDescriptor kSerialFlashFamily = {
    .id = Family::SerialFlash,
    .name = "serial flash",
    .programmerFamilyBit = 0x40,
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
    .configKeeping = NoConfigKeeping,
    .configBufferSize = NoConfigBytes,
    .microcontroller = false,
    .rangeChoices = true,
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
    .pmDeviceAddress = LinearPmAddress<1, 1>,
    .pmAddressDigits = 4,
    .idReport = MaskedIdReport,
    .configReport = WordConfigReport,
    .standaloneAddress = SameStandaloneAddress,
};

}  // namespace kiv
