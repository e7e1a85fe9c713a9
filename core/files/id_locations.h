// The ID-location buffers of the image: blank fill, masking, the ID text and
// filling it from a checksum or a hex text; and the KeeLoq/HCS encoder word
// layout of the selected device.
#pragma once
#include <cstdint>

#include "device/device_record.h"
#include "kiv_api.h"

namespace kiv {

// Both ID buffers with IdSize bytes (none when IdSize is 0) / none.
void AllocIdBuffers();
void FreeIdBuffers();
// Blank value of the family into both buffers, then NotifyIdChange.
void FillIdBuffersBlank();
// Calls the ID-change callback, when installed, with IdSize.
void NotifyIdChange();
// Word-addressed cores: keeps the IdMask bits of each ID word of buffer
// (IdSize bytes) and, with IdScram, forces the others to IdInitW's bits.
void MaskIdWords(uint8_t* buffer);
// The ID text ("err" without ID locations); valid until the next call.
const char* FormatIdString();
// Writes the checksum's digits into the ID buffer; returns a copy of the ID text.
const char* SetIdFromChecksum(uint16_t checksum);
// Takes the ID bytes from a text as FormatIdString writes it. Characters that
// are not hexadecimal count as 0.
void SetIdFromHexText(const char* text);

// Encoder layout entries (EncoderLayout of the device context).
enum EncoderLayoutEntry : int {
    kEncKeyWord = 0,
    kEncKey2Word = 1,
    kEncSerialWord1 = 2,
    kEncSerialWord2 = 3,
    kEncSeedWord1 = 4,
    kEncSeedWord2 = 5,
    kEncSeedWord3 = 6,
    kEncPartialSeedWord = 7,
    kEncPartialSeedMask = 8,
    kEncDiscriminationWord = 9,
    kEncDiscriminationMask = 10,
    kEncPreservedWord = 11,
    kEncPreservedMask = 12,
};
// Copies the layout of the device number in liveSettings into the context.
void SelectEncoderLayout();
// How many seed bits an encoder of this layout holds: 16 for each whole seed
// word, and the bits of the partial word's mask.
uint32_t EncoderSeedBits(const int16_t* layout);
// The encoder's data block (seed bytes, then the S/N bytes twice) and the S/N,
// seed, discrimination and preserved bits in the image; nothing in
// standalone mode. Called after the S/N area has been restored. A seed that
// is not fixed is drawn from the system's random source; false when that
// failed (the last-error text says why): the block then holds no seed and
// no part may be programmed from it.
bool PrepareEncoderData();
// Keeps the key the programmer generated for the part and, in PC-driven runs
// with serialization on, puts the key block into the image at the
// second-key word (GenerateKey2) or the key word.
void WriteEncoderKeyToImage(const KivSettings& settings, const uint8_t key[8]);
// The same place blanked (eight 0xFF bytes) for encoders whose key the
// programmer generates (KeyGenerationAlgorithm 2); also what a failed verify
// of an encoder calls.
void BlankEncoderKeyInImage(const KivSettings& settings, const DeviceRecord& device);

}  // namespace kiv
