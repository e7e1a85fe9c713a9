// ID locations and the encoder word layout.
#include "files/id_locations.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "device/current_device.h"
#include "device/family.h"
#include "files/serialization.h"
#include "platform/host_events.h"
#include "platform/secret_random.h"
#include "platform/settings.h"
#include "files/files_state.h"

namespace kiv {
namespace {

constexpr size_t kIdTextSize = 17;  // 16 characters and the terminator
// FormatIdString returns this static text and overwrites it on each call, so SetIdFromChecksum
// copies it into idTextCopy before handing it out.
char idText[kIdTextSize];
char idTextCopy[kIdTextSize];

// Maps one hex character to 0–15. Any other character counts as 0 instead of failing, so
// SetIdFromHexText never rejects a text.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// One device number with its thirteen entries, indexed by EncoderLayoutEntry. Each entry is a word
// index into the program image or a mask, and -1 marks an entry the device lacks.
struct EncoderLayoutRow {
    uint32_t device;
    int16_t layout[13];
};

// SelectEncoderLayout uses this when no row of kEncoderLayouts matches the device number in the
// live settings.
constexpr int16_t kDefaultLayout[13] = {0, -1, 6, 7, 8, 9, -1, -1, -1, 11, 1023, 7, int16_t(0x8000)};
constexpr EncoderLayoutRow kEncoderLayouts[] = {
    {223, {0, -1, 6, 7, 8, 9, -1, -1, -1, 11, 4095, -1, -1}},   // HCS200
    {224, {0, -1, 6, 7, 8, 9, -1, -1, -1, 10, 4095, -1, -1}},   // HCS201
    {227, {0, -1, 6, 7, -1, -1, -1, -1, -1, 11, 1023, 7, int16_t(0x8000)}},  // HCS320
    {228, {0, -1, 9, 10, 7, 8, 5, -1, -1, -1, -1, -1, -1}},     // HCS360
    {229, {0, -1, 9, 10, 7, 8, 5, -1, -1, -1, -1, -1, -1}},     // HCS361
    {230, {0, 4, 14, 15, 8, 9, 10, 11, 4095, 13, 1023, -1, -1}},  // HCS362
};

}  // namespace

// Builds both buffers at the current IdSize, zero-filled, and swaps them in; the old buffers are
// released when the locals go out of scope. An IdSize of 0 leaves both empty.
void AllocIdBuffers() {
    const uint32_t size = CurrentDevice().IdSize;
    std::vector<uint8_t> id(size), copy(size);
    Images().id.swap(id);
    Images().idCopy.swap(copy);
}

// Swapping with an empty temporary releases the storage itself, which clear() alone would keep.
void FreeIdBuffers() {
    std::vector<uint8_t>().swap(Images().id);
    std::vector<uint8_t>().swap(Images().idCopy);
}

void NotifyIdChange() { NotifyManIdChange(CurrentDevice().IdSize); }

// Blank words are stored low byte first. With IdInitW 0x3FFF, a word layout gets FF 3F FF 3F…,
// Bytes gets FF in every byte, and Kept leaves the buffers as they are. Listeners are notified
// even when the device has no ID locations.
void FillIdBuffersBlank() {
    const DeviceRecord& d = CurrentDevice();
    if (d.IdSize != 0) {
        const uint8_t low = static_cast<uint8_t>(d.IdInitW);
        const uint8_t high = static_cast<uint8_t>(d.IdInitW >> 8);
        const IdLayout layout = FamilyOf(d).idLayout(d);
        for (std::vector<uint8_t>* buffer : {&Images().id, &Images().idCopy}) {
            switch (layout) {
                case IdLayout::Kept: break;
                case IdLayout::Bytes: std::fill(buffer->begin(), buffer->end(), low); break;
                case IdLayout::MaskedWords: case IdLayout::NibbleWords: case IdLayout::Words:
                    for (size_t i = 0; i < buffer->size(); ++i) (*buffer)[i] = (i & 1) ? high : low;
                    break;
            }
        }
    }
    NotifyIdChange();
}

// Trace for one word with IdMask 0x000F and IdInitW 0x3FFF, bytes 12 34: masking keeps 02 00, and
// with IdScram the cleared bits take the blank's bits, giving F2 3F. Other layouts and a null
// buffer change nothing but still notify.
void MaskIdWords(uint8_t* buffer) {
    const DeviceRecord& d = CurrentDevice();
    if (d.IdSize == 0) return;
    if (buffer != nullptr && FamilyOf(d).idLayout(d) == IdLayout::MaskedWords) {
        // The count is capped by the ID image's size as well as IdSize.
        const size_t size = std::min<size_t>(d.IdSize, Images().id.size());
        const uint8_t mask[2] = {static_cast<uint8_t>(d.IdMask), static_cast<uint8_t>(d.IdMask >> 8)};
        const uint8_t blank[2] = {static_cast<uint8_t>(d.IdInitW), static_cast<uint8_t>(d.IdInitW >> 8)};
        for (size_t i = 0; i < size; ++i) {
            buffer[i] &= mask[i & 1];
            if (d.IdScram) buffer[i] |= static_cast<uint8_t>(~mask[i & 1] & blank[i & 1]);
        }
    }
    NotifyIdChange();
}

// Writes at most 16 characters: eight bytes as two digits each, eight low nibbles, or the masked
// low bytes of four words. Words and Kept layouts give an empty text.
const char* FormatIdString() {
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& id = Images().id;
    const size_t size = std::min<size_t>(d.IdSize, id.size());
    idText[0] = '\0';
    if (d.IdSize == 0) {
        std::snprintf(idText, sizeof idText, "err");
        return idText;
    }
    size_t at = 0;
    // Advances by what snprintf reports. The caps of eight bytes or four words keep the text
    // inside idText.
    auto put = [&](const char* format, unsigned value) {
        at += static_cast<size_t>(std::snprintf(idText + at, sizeof idText - at, format, value));
    };
    switch (FamilyOf(d).idLayout(d)) {
        case IdLayout::Bytes:
            for (size_t i = 0; i < size && i < 8; ++i) put("%02X", id[i]);
            break;
        case IdLayout::NibbleWords:
            for (size_t i = 0; i < size && i < 8; ++i) put("%01X", id[i] & 0xFu);
            break;
        case IdLayout::MaskedWords:
            for (size_t k = 0; 2 * k < size && k < 4; ++k) put("%02X", id[2 * k] & (d.IdMask & 0xFFu));
            break;
        case IdLayout::Words: case IdLayout::Kept:
            break;
    }
    return idText;
}

// The family's idFromChecksum decides where the digits land. The returned text sits in idTextCopy,
// so a later FormatIdString call does not change it.
const char* SetIdFromChecksum(uint16_t checksum) {
    const DeviceRecord& d = CurrentDevice();
    if (d.IdSize == 0) {
        std::snprintf(idTextCopy, sizeof idTextCopy, "err");
        return idTextCopy;
    }
    std::vector<uint8_t>& id = Images().id;
    const size_t size = std::min<size_t>(d.IdSize, id.size());
    FamilyOf(d).idFromChecksum(d, checksum, id.data(), size);
    std::snprintf(idTextCopy, sizeof idTextCopy, "%s", FormatIdString());
    return idTextCopy;
}

// With Bytes, "ABC" gives id[0] = 0xAB and id[1] = 0xC0, a missing low digit counting as 0.
// NibbleWords takes one digit per byte, and MaskedWords writes only the low byte of each word.
// Extra characters are ignored, and bytes beyond the text keep their old values.
void SetIdFromHexText(const char* text) {
    const DeviceRecord& d = CurrentDevice();
    if (text == nullptr || d.IdSize == 0) return;
    std::vector<uint8_t>& id = Images().id;
    const size_t size = std::min<size_t>(d.IdSize, id.size());
    const size_t length = std::strlen(text);
    auto pair = [&](size_t i) {
        return static_cast<uint8_t>(HexDigitValue(text[i]) * 16 + (i + 1 < length ? HexDigitValue(text[i + 1]) : 0));
    };
    switch (FamilyOf(d).idLayout(d)) {
        case IdLayout::Bytes:
            for (size_t i = 0; i < size && i < 8 && 2 * i < length; ++i) id[i] = pair(2 * i);
            break;
        case IdLayout::NibbleWords:
            for (size_t i = 0; i < size && i < 8 && i < length; ++i)
                id[i] = static_cast<uint8_t>(HexDigitValue(text[i]));
            break;
        case IdLayout::MaskedWords:
            for (size_t k = 0; k < 4 && 2 * k < size && 2 * k < length; ++k) id[2 * k] = pair(2 * k);
            break;
        case IdLayout::Words: case IdLayout::Kept:
            break;
    }
}

// Every row is scanned, so the last row with the device number wins. The result goes into the
// device context, where EncoderKeyOffset and PrepareEncoderData read it.
void SelectEncoderLayout() {
    const int16_t* layout = kDefaultLayout;
    for (const EncoderLayoutRow& row : kEncoderLayouts)
        if (row.device == LiveSettings().Device) layout = row.layout;
    std::memcpy(Device().encoderLayout, layout, sizeof Device().encoderLayout);
}

// Two whole seed words and a partial mask of 0x0FFF give 16 + 16 + 12 = 44 bits. A partial word of
// -1 adds nothing, whatever its mask.
uint32_t EncoderSeedBits(const int16_t* layout) {
    uint32_t bits = 0;
    for (int k = kEncSeedWord1; k <= kEncSeedWord3; ++k)
        if (layout[k] != -1) bits += 16;
    if (layout[kEncPartialSeedWord] != -1)
        bits += static_cast<uint32_t>(std::popcount(static_cast<uint16_t>(layout[kEncPartialSeedMask])));
    return bits;
}

namespace {

// Byte offset of the key in the image, or -1 when the layout has no place for it.
long EncoderKeyOffset() {
    const int16_t* layout = Device().encoderLayout;
    // The second key word is used only when GenerateKey2 is set and the layout has one. A word
    // index of 4 becomes byte offset 8.
    const int16_t word = (LiveSettings().GenerateKey2 && layout[kEncKey2Word] != -1) ? layout[kEncKey2Word]
                                                                                      : layout[kEncKeyWord];
    return word < 0 ? -1 : 2L * word;
}

void PutEncoderKey(const uint8_t* bytes) {
    const long at = EncoderKeyOffset();
    std::vector<uint8_t>& pm = Images().pm;
    if (at < 0) return;
    // Bytes that would fall past the program image are dropped, so a short image receives only
    // part of the key.
    for (size_t i = 0; i < 8 && static_cast<size_t>(at) + i < pm.size(); ++i) pm[static_cast<size_t>(at) + i] = bytes[i];
}

// Reads one 16-bit word low byte first. A negative index, or a word not wholly inside the image,
// reads as 0.
uint16_t ImageWord(int16_t word) {
    const std::vector<uint8_t>& pm = Images().pm;
    const size_t at = 2 * static_cast<size_t>(word);
    if (word < 0 || at + 1 >= pm.size()) return 0;
    return static_cast<uint16_t>(pm[at] | pm[at + 1] << 8);
}

// Out-of-range words and -1 are ignored, so callers can pass layout entries without checking for
// -1 first.
void PutImageWord(int16_t word, uint16_t value) {
    std::vector<uint8_t>& pm = Images().pm;
    const size_t at = 2 * static_cast<size_t>(word);
    if (word < 0 || at + 1 >= pm.size()) return;
    pm[at] = static_cast<uint8_t>(value);
    pm[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

bool PrepareEncoderData() {
    // In mode 1 the data block and the image stay untouched.
    if (LiveSettings().ProgrammerMode == 1) return true;
    const int16_t* layout = Device().encoderLayout;
    const KivSettings& settings = LiveSettings();
    const SerializationSettings& serial = SerialSettings();
    uint8_t* data = Device().encoderData;

    uint8_t seed[8] = {};
    // A fixed seed is read back from the image words the layout names. The fourth slot is the
    // partial word, masked so that only its seed bits count.
    if (settings.FixedSeed) {
        for (int k = 0; k < 4; ++k) {
            if (layout[kEncSeedWord1 + k] == -1) continue;
            uint16_t word = ImageWord(layout[kEncSeedWord1 + k]);
            if (k == 3) word = static_cast<uint16_t>(word & static_cast<uint16_t>(layout[kEncPartialSeedMask]));
            seed[2 * k] = static_cast<uint8_t>(word);
            seed[2 * k + 1] = static_cast<uint8_t>(word >> 8);
        }
    } else {
        // The seed is the secret secure learning adds: from the system's
        // random source, so that no part's seed tells another's.
        if (!FillSecretRandom(seed, sizeof seed)) {
            std::memset(data, 0, sizeof Device().encoderData);
            return false;
        }
        // The block holds the seed as the part will: the key is made from
        // it, and a decoder learns only the bits the part sends.
        for (int k = 0; k < 4; ++k) {
            if (layout[kEncSeedWord1 + k] != -1) continue;
            seed[2 * k] = 0;
            seed[2 * k + 1] = 0;
        }
        const auto mask = static_cast<uint16_t>(layout[kEncPartialSeedMask]);
        seed[6] = static_cast<uint8_t>(seed[6] & mask);
        seed[7] = static_cast<uint8_t>(seed[7] & (mask >> 8));
    }

    // The encoders count 28 bits unless told to use all 32; the .ser file
    // keeps the whole value.
    uint8_t number[8];
    std::memcpy(number, serial.value, sizeof number);
    // Clearing the top nibble of byte 3 keeps 28 bits: 0x12345678, stored as 78 56 34 12, becomes
    // 0x02345678.
    if (!settings.ExtendedSerialNumber) number[3] &= 0x0F;
    std::memcpy(data, seed, 8);
    std::memcpy(data + 8, number, 4);
    std::memcpy(data + 12, number, 4);
    // At most four serial words go into the image, from startAddress upward, low byte first.
    const int words = std::min<int>(serial.numberOfWords, 4);
    for (int k = 0; k < words; ++k) {
        const auto word = static_cast<int16_t>(serial.startAddress + static_cast<uint32_t>(k));
        PutImageWord(word, static_cast<uint16_t>(number[2 * k] | number[2 * k + 1] << 8));
    }

    const int16_t preserved = layout[kEncPreservedWord];
    const SerializationState& st = Serialization();
    // The bits come from the saved copy's high byte under the mask's high byte. They are only ORed
    // in, never cleared, and the index must lie inside the saved data.
    if (preserved != -1 && st.savedValid && 2u * static_cast<uint32_t>(preserved) + 1 < st.savedLength) {
        const uint8_t bits = static_cast<uint8_t>(st.saved[2 * preserved + 1] &
                                                  (static_cast<uint16_t>(layout[kEncPreservedMask]) >> 8));
        if (bits != 0) PutImageWord(preserved, static_cast<uint16_t>(ImageWord(preserved) | bits << 8));
    }

    const int16_t discrimination = layout[kEncDiscriminationWord];
    // The serial number's low word replaces the masked bits. With mask 0x03FF and low word 0x5678,
    // 0x278 goes into the low ten bits and the upper six come from the image.
    if (!settings.FixedDiscriminationBits && discrimination != -1) {
        const auto mask = static_cast<uint16_t>(layout[kEncDiscriminationMask]);
        const auto low = static_cast<uint16_t>(number[0] | number[1] << 8);
        PutImageWord(discrimination, static_cast<uint16_t>((low & mask) | (ImageWord(discrimination) & ~mask)));
    }

    // A random seed is written back so the image matches the data block. PutImageWord skips -1
    // seed words, and the partial word keeps its bits outside the mask.
    if (!settings.FixedSeed) {
        for (int k = 0; k < 3; ++k)
            PutImageWord(layout[kEncSeedWord1 + k], static_cast<uint16_t>(seed[2 * k] | seed[2 * k + 1] << 8));
        const int16_t partial = layout[kEncPartialSeedWord];
        if (partial != -1) {
            const auto mask = static_cast<uint16_t>(layout[kEncPartialSeedMask]);
            const auto value = static_cast<uint16_t>(seed[6] | seed[7] << 8);
            PutImageWord(partial, static_cast<uint16_t>((value & mask) | (ImageWord(partial) & ~mask)));
        }
    }
    return true;
}

// The key is always kept in the device context. The image gets it only with ProgrammerMode 0 and
// serialization on.
void WriteEncoderKeyToImage(const KivSettings& settings, const uint8_t key[8]) {
    std::memcpy(Device().encoderKey, key, sizeof Device().encoderKey);
    if (settings.ProgrammerMode != 0 || !IsSerializationOn()) return;
    PutEncoderKey(Device().encoderKey);
}

void BlankEncoderKeyInImage(const KivSettings& settings, const DeviceRecord& device) {
    // Every condition must hold: ProgrammerMode 0, the encoder-word serial form, key algorithm 2
    // and serialization on.
    if (settings.ProgrammerMode != 0 || FamilyOf(device).serialForm != SerialForm::EncoderWords ||
        settings.KeyGenerationAlgorithm != 2 || !IsSerializationOn())
        return;
    static const uint8_t kBlank[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    PutEncoderKey(kBlank);
}

// Empties both returned texts so that an old ID text is not shown again.
void ResetIdLocationTexts() {
    idText[0] = '\0';
    idTextCopy[0] = '\0';
}

}  // namespace kiv
