// The KeeLoq/HCS encoders: their words travel like the word-addressed
// cores', with no configuration words, no ranges and no scans.
#include "device/families/family_parts.h"

namespace kiv {
namespace {

// The serial number's words lie in the encoder's data block, which is kept
// aside from the image's first byte on.
bool EncoderSerialOffset(const DeviceRecord&, uint32_t, uint64_t* offset) {
    *offset = 0;
    return true;
}

}  // namespace

extern const FamilyDescriptor kEncoderFamily = {
    .id = Family::Encoder,
    .name = "encoder",
    .pm = {2, 1},
    .wordPointer = true,
    .dmCellBytes = 1,
    .hostPmBytesPerStep = 2,
    .hostPmAddressIncrement = 1,
    .hostIdBytesPerWord = 1,
    .hostDmAtAbsoluteAddress = false,
    .pmEditLayout = {2, 0, 2, 16, 1, 0, 1, 1, 1},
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
    .rangeChoices = false,
    .hardwareClock = false,
    .clockLimited = NoClockLimit,
    .enhancedIcsp = NoExecutive,
    .rowErase = RecordRowErase,
    .rowEraseKeepsDm = DmAlwaysRowErased,
    .hostPmCopy = HostPmCopy::Plain,
    .hostIdCopy = PlainIdCopy,
    .hostConfigCopy = WordAddressedConfigCopy,
    .checksum = WordAddressedChecksum,
    // HEX files, serial numbers, ID locations.
    .hexPmWindows = PlainPmWindow,
    .hexDmWindows = WordAddressedDmWindow,
    .hexIdWindows = WordAddressedIdWindow,
    // No configuration words: a window at their address would lie on
    // program word 0 and overwrite it on the way back.
    .hexConfigWindows = NoHexWindowFor,
    .hexConfigRecordBytes = SixteenByteRecords,
    .hexCompactForm = true,
    .serialStartAccepted = WordAddressedSerialStart,
    .serialOffset = EncoderSerialOffset,
    .serialForm = SerialForm::EncoderWords,
    .serialRawBytes = false,
    .retlwOpcode = WordAddressedRetlw,
    .serialEndMapped = false,
    .idLayout = IdMaskedWords,
    .idFromChecksum = WordAddressedIdFromChecksum,
    // The error report.
    .pmDeviceAddress = LinearPmAddress,
    .pmAddressDigits = 4,
    .idReport = MaskedIdReport,
    .configReport = WordConfigReport,
    .standaloneAddress = SameStandaloneAddress,
};

}  // namespace kiv
