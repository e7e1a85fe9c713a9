// The KeeLoq/HCS encoders: their words travel like the word-addressed
// cores', with no configuration words, no ranges and no scans.
#include "device/families/family_parts.h"

namespace kiv {

extern const FamilyDescriptor kEncoderFamily = {
    .id = Family::Encoder,
    .name = "encoder",
    .programmerFamilyBit = 0,
    .pm = {2, 1},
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
    .configKeeping = NoConfigKeeping,
    .configBufferSize = NoConfigBytes,
    .microcontroller = false,
    .rangeChoices = false,
    .hardwareClock = false,
    .clockLimited = NoClockLimit,
    .enhancedIcsp = NoExecutive,
    .hostPmCopy = HostPmCopy::Plain,
    .hostIdCopy = PlainIdCopy,
    .hostConfigCopy = WordAddressedConfigCopy,
    .checksum = WordAddressedChecksum,
};

}  // namespace kiv
