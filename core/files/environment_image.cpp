/*
 * Converts between a programmer "environment" and its binary image: a fixed header of settings,
 * device record, serial-number settings, file names, section offsets and a checksum, followed by
 * program, id, data and serial-table sections, a parameter block and executive parts, each
 * starting on a 1024-byte boundary. The kFields table drives the header in both directions through
 * CopyEnvHeaderFields, with ToImage packing each value and FromImage unpacking it. CreateEnvImage
 * lays out and fills a new image and stores its checksum last. ReadEnvironmentImage loads a file
 * and hands it to CheckEnvironmentImage, which validates it, repacks the sections and converts the
 * old version. ReadEnvSources unpacks an image back into sources, and WriteEnvironmentFile saves
 * one; failures set the last-error text and return a result code.
 */
#include "files/environment_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_util.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {

// Voltages travel as 16-bit fractions of a full scale: 65536 = 10 V (Vdd) or
// 26.4 V (Vpp).
constexpr double kVddScale = 6553.6;
// Worked values: Vdd 5.0 V × 6553.6 = 32768, and Vpp 13.0 V × 2481.2307… = 32256.
constexpr double kVppScale = 2481.230769230769;

// The type of the element in the source record. U8, U16 and U32 are unsigned integers of 1, 2 and
// 4 bytes, F32 is a float, Bytes is copied raw, and Text is a zero-terminated string.
enum class Type : uint8_t { U8, U16, U32, F32, Bytes, Text };
// Vdd and Vpp use the voltage scales above. Tenths multiplies by 10, so 2.5 is stored as 25. Round
// and None both use factor 1, so the float is only rounded.
enum class Scale : uint8_t { None, Vdd, Vpp, Tenths, Round };

// One header field. `at` gives the first source element; `count` elements of
// the source type lie one after the other there and `width` image bytes apart.
struct Field {
    // The byte offset of the first element in the header.
    uint16_t offset;
    // The image bytes taken by each element. For Text and Bytes this is the whole length copied.
    uint8_t width;
    Type type;
    Scale scale;
    // Returns the address of the field's first element inside the sources passed in. It is a
    // captureless lambda, so it converts to a plain function pointer.
    void* (*at)(EnvironmentSources&);
    // The number of consecutive elements. For example, GangMapBox has 16 U32 values stored one
    // byte each at header offsets 34 to 49.
    uint8_t count;
};

// Each macro builds the `at` accessor for a member of one part of EnvironmentSources.
#define KIV_SET(member) [](EnvironmentSources& s) -> void* { return &s.settings.member; }
#define KIV_DEV(member) [](EnvironmentSources& s) -> void* { return &s.device.member; }
#define KIV_SER(member) [](EnvironmentSources& s) -> void* { return &s.serial.member; }
#define KIV_SRC(member) [](EnvironmentSources& s) -> void* { return &s.member; }

// Device-block fields are given relative to kEnvDeviceBlock. The block's first two bytes are set
// to 1 by CreateEnvImage and CheckEnvironmentImage, not by this table.
constexpr uint16_t D(uint16_t blockOffset) { return static_cast<uint16_t>(kEnvDeviceBlock + blockOffset); }

// Header offsets 11, 108, 193 and 227 are missing from this table because they hold the 17-byte
// names written by PutName. Each name ends just before the next field, for example 11 to 27 before
// Com at 28. A U32 stored with width 1 keeps only its low byte, and it reads back zero-extended.
const Field kFields[] = {
    {28, 1, Type::U32, Scale::None, KIV_SET(Com), 1},
    {29, 1, Type::U32, Scale::None, KIV_SET(BaudRate), 1},
    {30, 1, Type::U32, Scale::None, KIV_SET(DllMode), 1},
    {31, 1, Type::U32, Scale::None, KIV_SET(ProgrammerType), 1},
    {32, 1, Type::U32, Scale::None, KIV_SET(ProgrammerMode), 1},
    {33, 1, Type::U32, Scale::None, KIV_SET(NumberOfGangBoxes), 1},
    {34, 1, Type::U32, Scale::None, KIV_SET(GangMapBox), 16},
    {50, 1, Type::U32, Scale::None, KIV_SET(GangChannelInSingleType), 1},
    {51, 2, Type::U32, Scale::None, KIV_SET(Device), 1},
    {53, 1, Type::U32, Scale::None, KIV_SET(Enable), 1},
    {54, 2, Type::F32, Scale::Vdd, KIV_SET(VddMin), 1},
    {56, 2, Type::F32, Scale::Vdd, KIV_SET(VddMax), 1},
    {58, 2, Type::F32, Scale::Vpp, KIV_SET(Vpp), 1},
    {60, 2, Type::F32, Scale::Tenths, KIV_SET(VddToVpp), 1},
    {62, 2, Type::F32, Scale::Round, KIV_SET(VddOff), 1},
    {64, 2, Type::U16, Scale::None, KIV_SET(Preferences), 1},
    {66, 1, Type::U32, Scale::None, KIV_SET(Reserved318), 1},
    {67, 1, Type::U32, Scale::None, KIV_SET(PowerFromTarget), 1},
    {68, 1, Type::U32, Scale::None, KIV_SET(VddLoadAndDischarge), 1},
    {69, 1, Type::U32, Scale::None, KIV_SET(VppRelease), 1},
    {70, 1, Type::U32, Scale::None, KIV_SET(SelfTestForClockData), 1},
    {71, 1, Type::U32, Scale::None, KIV_SET(ClockDataRelease), 1},
    {72, 1, Type::U32, Scale::None, KIV_SET(TargetClockDataSpeed), 1},
    {73, 2, Type::F32, Scale::Vdd, KIV_SET(ClockDataVoltage), 1},
    {75, 1, Type::U32, Scale::None, KIV_SET(I2CSlaveAddress), 1},
    {76, 8, Type::Bytes, Scale::None, KIV_SET(ManKey), 1},
    {84, 1, Type::U32, Scale::None, KIV_SET(KeyGenerationAlgorithm), 1},
    {85, 1, Type::U32, Scale::None, KIV_SET(GenerateKey2), 1},
    {86, 1, Type::U32, Scale::None, KIV_SET(SeedLength), 1},
    {87, 1, Type::U32, Scale::None, KIV_SET(FixedSeed), 1},
    {88, 1, Type::U32, Scale::None, KIV_SET(FixedDiscriminationBits), 1},
    {89, 1, Type::U32, Scale::None, KIV_SET(ExtendedSerialNumber), 1},
    {90, 2, Type::U16, Scale::None, KIV_SRC(memorySpaces), 1},
    {92, 4, Type::U32, Scale::None, KIV_SRC(pmStart), 1},
    {96, 4, Type::U32, Scale::None, KIV_SRC(pmEnd), 1},
    {100, 4, Type::U32, Scale::None, KIV_SRC(dmStart), 1},
    {104, 4, Type::U32, Scale::None, KIV_SRC(dmEnd), 1},
    {137, 2, Type::U16, Scale::None, KIV_SRC(configWords), 14},
    {165, 2, Type::U16, Scale::None, KIV_SRC(deviceChecksum), 1},
    {167, 2, Type::U16, Scale::None, KIV_SRC(wordTable), 13},
    {210, 1, Type::U8, Scale::None, KIV_SER(on), 1},
    {211, 1, Type::U8, Scale::None, KIV_SER(scheme), 1},
    {212, 4, Type::U32, Scale::None, KIV_SER(startAddress), 1},
    {216, 1, Type::U8, Scale::None, KIV_SER(numberOfWords), 1},
    {217, 8, Type::Bytes, Scale::None, KIV_SER(value), 1},
    {225, 2, Type::U16, Scale::None, KIV_SER(increment), 1},
    {244, 1, Type::U8, Scale::None, KIV_SER(flags), 1},
    // The device block.
    {D(4), 16, Type::Text, Scale::None, KIV_DEV(Name), 1},
    {D(21), 16, Type::Text, Scale::None, KIV_DEV(Group), 1},
    {D(38), 1, Type::U32, Scale::None, KIV_DEV(Mode84), 1},
    {D(39), 1, Type::U32, Scale::None, KIV_DEV(Bit12), 1},
    {D(40), 1, Type::U32, Scale::None, KIV_DEV(CycMax), 1},
    {D(41), 1, Type::U32, Scale::None, KIV_DEV(Dur71), 1},
    {D(42), 1, Type::U32, Scale::None, KIV_DEV(OverCoef), 1},
    {D(43), 2, Type::U32, Scale::None, KIV_DEV(FlashProgDur), 1},
    {D(45), 2, Type::U32, Scale::None, KIV_DEV(FlashBulkDur), 1},
    {D(47), 2, Type::F32, Scale::Vdd, KIV_DEV(VddDef), 1},
    {D(49), 2, Type::F32, Scale::Vdd, KIV_DEV(VddMin), 1},
    {D(51), 2, Type::F32, Scale::Vdd, KIV_DEV(VddMax), 1},
    {D(53), 2, Type::F32, Scale::Vpp, KIV_DEV(VppDef), 1},
    {D(55), 2, Type::U32, Scale::None, KIV_DEV(VddToVpp), 1},
    {D(57), 4, Type::U32, Scale::None, KIV_DEV(PmSize), 1},
    {D(61), 4, Type::U32, Scale::None, KIV_DEV(PmStAddr), 1},
    {D(65), 4, Type::U32, Scale::None, KIV_DEV(PmInitW), 1},
    {D(69), 2, Type::U32, Scale::None, KIV_DEV(IdSize), 1},
    {D(71), 4, Type::U32, Scale::None, KIV_DEV(IdAbsAddr), 1},
    {D(75), 1, Type::U32, Scale::None, KIV_DEV(IdAfterPm), 1},
    {D(76), 4, Type::U32, Scale::None, KIV_DEV(IdStAddr), 1},
    {D(80), 4, Type::U32, Scale::None, KIV_DEV(IdInitW), 1},
    {D(84), 4, Type::U32, Scale::None, KIV_DEV(IdMask), 1},
    {D(88), 1, Type::U32, Scale::None, KIV_DEV(IdScram), 1},
    {D(89), 2, Type::U32, Scale::None, KIV_DEV(DmSize), 1},
    {D(91), 4, Type::U32, Scale::None, KIV_DEV(DmAbsAddr), 1},
    {D(95), 1, Type::U32, Scale::None, KIV_DEV(DmAfterPM), 1},
    {D(96), 2, Type::U32, Scale::None, KIV_DEV(DmStAddr), 1},
    {D(98), 2, Type::U32, Scale::None, KIV_DEV(DmInitB), 1},
    {D(100), 4, Type::U32, Scale::None, KIV_DEV(FuAbsAddr), 1},
    {D(104), 1, Type::U32, Scale::None, KIV_DEV(FuAfterPm), 1},
    {D(105), 4, Type::U32, Scale::None, KIV_DEV(FuStAddr), 1},
    {D(109), 4, Type::U32, Scale::None, KIV_DEV(FuInitW), 1},
    {D(113), 1, Type::U32, Scale::None, KIV_DEV(Retlw), 1},
    {D(114), 2, Type::U32, Scale::None, KIV_DEV(CsMaskFu), 1},
    {D(116), 2, Type::U32, Scale::None, KIV_DEV(CsAdd), 1},
    {D(118), 1, Type::U32, Scale::None, KIV_DEV(Shift18), 1},
    {D(119), 1, Type::U32, Scale::None, KIV_DEV(VppBefore), 1},
    {D(120), 1, Type::U32, Scale::None, KIV_DEV(Pic17Ser), 1},
    {D(121), 1, Type::U32, Scale::None, KIV_DEV(EndForFlash), 1},
    {D(122), 1, Type::U32, Scale::None, KIV_DEV(RemCpErase), 1},
    {D(123), 1, Type::U32, Scale::None, KIV_DEV(KeeProg), 1},
    {D(124), 1, Type::U32, Scale::None, KIV_DEV(KeeClToDa), 1},
    {D(125), 1, Type::U32, Scale::None, KIV_DEV(KeeDaHigh), 1},
    {D(126), 1, Type::U32, Scale::None, KIV_DEV(I2cProg), 1},
    {D(127), 1, Type::U32, Scale::None, KIV_DEV(I2cContByte), 1},
    {D(128), 1, Type::U32, Scale::None, KIV_DEV(I2cPage), 1},
    {D(129), 4, Type::U32, Scale::None, KIV_DEV(MaskConf1L), 14},
    {D(241), 1, Type::U32, Scale::None, KIV_DEV(PmBufSize), 1},
    {D(242), 1, Type::U32, Scale::None, KIV_DEV(IdBufSize), 1},
    {D(243), 1, Type::U32, Scale::None, KIV_DEV(ChipEraseSeq), 1},
    {D(244), 1, Type::U32, Scale::None, KIV_DEV(SpacePreserve), 1},
    {D(245), 2, Type::U32, Scale::None, KIV_DEV(PmPreserveAddr1), 1},
    {D(247), 2, Type::U32, Scale::None, KIV_DEV(FuPreserveMask), 1},
    {D(249), 1, Type::U32, Scale::None, KIV_DEV(ProgComBeg), 1},
    {D(250), 1, Type::U32, Scale::None, KIV_DEV(ProgComEnd), 1},
    {D(251), 1, Type::U32, Scale::None, KIV_DEV(bProgFuAsDm), 1},
    {D(252), 1, Type::U32, Scale::None, KIV_DEV(bProgDmAsPm), 1},
    {D(253), 1, Type::U32, Scale::None, KIV_DEV(FuQuan), 1},
    {D(254), 2, Type::U32, Scale::None, KIV_DEV(CsMaskFu2), 1},
    {D(256), 1, Type::U32, Scale::None, KIV_DEV(bPic18F), 1},
    {D(257), 2, Type::U32, Scale::None, KIV_DEV(PanelSize), 1},
    {D(259), 1, Type::U32, Scale::None, KIV_DEV(bMultiPanelCom), 1},
    {D(260), 1, Type::U32, Scale::None, KIV_DEV(bMultiPanelPm), 1},
    {D(261), 2, Type::U32, Scale::None, KIV_DEV(BufferSize), 1},
    {D(263), 1, Type::U32, Scale::None, KIV_DEV(bDmPolling), 1},
    {D(264), 1, Type::U32, Scale::None, KIV_DEV(bDmAddr2), 1},
    {D(265), 1, Type::U32, Scale::None, KIV_DEV(bPosPmCnt), 1},
    {D(266), 4, Type::U32, Scale::None, KIV_DEV(DevIdStAddr), 1},
    {D(270), 1, Type::U32, Scale::None, KIV_DEV(DevId1), 1},
    {D(271), 1, Type::U32, Scale::None, KIV_DEV(DevId2), 1},
    {D(272), 1, Type::U32, Scale::None, KIV_DEV(DevIdMask1), 1},
    {D(273), 1, Type::U32, Scale::None, KIV_DEV(DevIdMask2), 1},
    {D(274), 2, Type::U32, Scale::None, KIV_DEV(PmPresOffset2), 1},
    {D(276), 2, Type::U32, Scale::None, KIV_DEV(IncBeforeBulk), 1},
    {D(278), 1, Type::U32, Scale::None, KIV_DEV(bDsPic), 1},
    {D(279), 2, Type::U32, Scale::None, KIV_DEV(FirmMin), 1},
    {D(281), 1, Type::U32, Scale::None, KIV_DEV(KivSubReq), 1},
    {D(282), 2, Type::U32, Scale::None, KIV_DEV(FirmKiv2Min), 1},
    {D(284), 1, Type::U32, Scale::None, KIV_DEV(bIntAt45), 1},
    {D(285), 2, Type::F32, Scale::Vdd, KIV_DEV(VddAbs), 1},
    {D(287), 2, Type::F32, Scale::Vpp, KIV_DEV(VppAbs), 1},
    {D(289), 1, Type::U32, Scale::None, KIV_DEV(b18Jof18F), 1},
    {D(290), 1, Type::U32, Scale::None, KIV_DEV(bBulkDurBy4), 1},
    {D(291), 1, Type::U32, Scale::None, KIV_DEV(bNoEepgdCfgs), 1},
    {D(292), 1, Type::U32, Scale::None, KIV_DEV(bVppKeySeq), 1},
    {D(293), 1, Type::U32, Scale::None, KIV_DEV(KeyByte0), 1},
    {D(294), 1, Type::U32, Scale::None, KIV_DEV(KeyByte1), 1},
    {D(295), 1, Type::U32, Scale::None, KIV_DEV(KeyByte2), 1},
    {D(296), 1, Type::U32, Scale::None, KIV_DEV(KeyByte3), 1},
    {D(297), 2, Type::U32, Scale::None, KIV_DEV(FlashDmDur), 1},
    {D(299), 2, Type::U32, Scale::None, KIV_DEV(FlashCbDur), 1},
    {D(301), 1, Type::U32, Scale::None, KIV_DEV(DspType), 1},
    {D(302), 1, Type::U32, Scale::None, KIV_DEV(bTxEdgeFalling), 1},
    {D(303), 1, Type::U32, Scale::None, KIV_DEV(bRxSampleRising), 1},
};

#undef KIV_SET
#undef KIV_DEV
#undef KIV_SER
#undef KIV_SRC

// The size of one source element, which is the stride between consecutive elements in the record.
// Bytes and Text use the image width.
size_t TypeSize(Type t, uint8_t width) {
    switch (t) {
    case Type::U8: return 1;
    case Type::U16: return 2;
    case Type::U32:
    case Type::F32: return 4;
    default: return width;
    }
}

// Stores the low `width` bytes of value, least significant first, so higher bits are dropped. It
// is used here with widths 1, 2 and 4.
void PutLe(uint8_t* p, uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads `width` little-endian bytes into a value, zero-extending when width is under 4.
uint32_t GetLe(const uint8_t* p, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// Maps a Scale to the factor ToImage multiplies by and FromImage divides by.
double ScaleOf(Scale s) {
    switch (s) {
    case Scale::Vdd: return kVddScale;
    case Scale::Vpp: return kVppScale;
    case Scale::Tenths: return 10.0;
    default: return 1.0;
    }
}

// Packs one source element into `width` image bytes. Integers are narrowed to the width, and
// floats are scaled and rounded first.
void ToImage(const Field& f, uint8_t* image, const uint8_t* source) {
    if (f.type == Type::Bytes) {
        std::memcpy(image, source, f.width);
        return;
    }
    if (f.type == Type::Text) {
        // The first `width` characters, zero-padded.
        std::memset(image, 0, f.width);
        // Stops at the string's terminator or at `width` characters. A 16-character name therefore
        // fills all 16 bytes with no zero after it.
        for (unsigned i = 0; i < f.width && source[i] != 0; ++i) image[i] = source[i];
        return;
    }
    uint32_t value = 0;
    if (f.type == Type::F32) {
        float x;
        std::memcpy(&x, source, sizeof x);
        const double scaled = static_cast<double>(x) * ScaleOf(f.scale);
        // Negative values and NaN become 0, and halves round up. For example, VddOff 99.6 gives
        // 100, and VddMin 5.0 gives 32768, stored as bytes 00 80.
        value = RoundToInteger(scaled);
    } else {
        // Reads the source element at its own size. PutLe below then keeps `width` bytes, so the
        // 4-byte Device setting keeps its low 16 bits.
        value = GetLe(source, static_cast<unsigned>(TypeSize(f.type, f.width)));
    }
    PutLe(image, value, f.width);
}

// The inverse of ToImage. Integers are zero-extended to the source size, and stored fractions are
// divided back into floats.
void FromImage(const Field& f, const uint8_t* image, uint8_t* source) {
    if (f.type == Type::Bytes) {
        std::memcpy(source, image, f.width);
        return;
    }
    if (f.type == Type::Text) {
        // Clears width + 1 bytes so a full 16-character name still ends with a zero. The record's
        // string must hold at least 17 bytes.
        std::memset(source, 0, static_cast<size_t>(f.width) + 1);  // the record's strings are longer
        std::memcpy(source, image, f.width);
        return;
    }
    const uint32_t value = GetLe(image, f.width);
    if (f.type == Type::F32) {
        // For example, 32768 / 6553.6 gives 5.0 V, 32256 / 2481.23… gives 13.0 V, and a Tenths
        // value of 25 gives 2.5.
        const float x = static_cast<float>(static_cast<double>(value) / ScaleOf(f.scale));
        std::memcpy(source, &x, sizeof x);
        return;
    }
    PutLe(source, value, static_cast<unsigned>(TypeSize(f.type, f.width)));
}

// Writes 17 bytes at offset: up to 16 characters of the file's base name, then zeros.
void PutName(uint8_t* header, size_t offset, const std::string& name) {
    CopyBaseFileName(header + offset, name.c_str());
}

// Reads up to 16 characters, stopping at the first zero. An unterminated 16-byte name is still
// bounded.
std::string GetName(const uint8_t* header, size_t offset) {
    const char* p = reinterpret_cast<const char*>(header + offset);
    return std::string(p, strnlen(p, 16));
}

// Sets the message and returns the environment-file error code, so callers can write `return
// Fail(...)`.
int Fail(const char* text) {
    SetLastErrorText(text);
    return kResultEnvironmentFileError;
}

}  // namespace

uint32_t RoundToInteger(double value) {
    // Written as !(value > 0) so that NaN, which fails every comparison, also yields 0.
    if (!(value > 0)) return 0;
    return static_cast<uint32_t>(std::floor(value + 0.5));
}

// Always clears all 17 bytes first, so a null path leaves an empty name and the 17th byte stays
// zero.
void CopyBaseFileName(uint8_t out[17], const char* path) {
    std::memset(out, 0, 17);
    if (path == nullptr) return;
    std::string_view p(path);
    // Drops everything up to the last '\', '/' or ':'. For example, "C:\work\board.env" gives
    // "board.env", and a path ending in a separator gives an empty name.
    const size_t cut = p.find_last_of("\\/:");
    if (cut != std::string_view::npos) p.remove_prefix(cut + 1);
    std::memcpy(out, p.data(), std::min<size_t>(p.size(), 16));
}

// Sums every byte except indices 2 to 5 and keeps the low 16 bits. Values written into those bytes
// afterwards therefore do not change the sum. For example, bytes {1, 0, 9, 9, 9, 9, 255} give 256.
uint16_t EnvChecksum(std::span<const uint8_t> image) {
    uint32_t sum = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (i >= 2 && i < 6) continue;
        sum += image[i];
    }
    // Wrap-around of the 32-bit sum cannot change the result, since 2^32 is a multiple of 2^16.
    return static_cast<uint16_t>(sum);
}

// Direction 0 packs the sources into the header; any other value unpacks the header into the
// sources.
void CopyEnvHeaderFields(uint8_t* header, EnvironmentSources& sources, int direction) {
    for (const Field& f : kFields) {
        uint8_t* source = static_cast<uint8_t*>(f.at(sources));
        const size_t step = TypeSize(f.type, f.width);
        for (unsigned i = 0; i < f.count; ++i) {
            // The image advances by width and the source by the element size. For example,
            // configWords element 3 lies at header offset 143 and source byte 6.
            uint8_t* image = header + f.offset + static_cast<size_t>(i) * f.width;
            if (direction == 0) ToImage(f, image, source + i * step);
            else FromImage(f, image, source + i * step);
        }
    }
}

// Reads the 14 configuration words from offset 137, the same bytes the configWords field uses.
void RestoreEnvConfigWords(const uint8_t* header, uint16_t words[14]) {
    for (unsigned i = 0; i < 14; ++i) words[i] = static_cast<uint16_t>(GetLe(header + 137 + 2 * i, 2));
}

// Places the sections in order after the header: program, id, data, serial table, then the
// parameter block, each started by AlignTo1024 from the end of the one before. An empty section
// starts at the same offset as the next one.
EnvLayout EnvLayoutFor(uint32_t pmSize, uint32_t idSize, uint32_t dmSize, uint32_t snSize,
                       const uint32_t partSize[kEnvExecutiveParts]) {
    EnvLayout l;
    l.pm = AlignTo1024(kEnvHeaderSize);
    l.id = AlignTo1024(l.pm + pmSize);
    l.dm = AlignTo1024(l.id + idSize);
    l.sn = AlignTo1024(l.dm + dmSize);
    l.block = AlignTo1024(l.sn + snSize);
    // The executive parts begin one kEnvSectionAlign after the block start, leaving that much room
    // for the parameter block.
    uint32_t next = l.block + static_cast<uint32_t>(kEnvSectionAlign);
    for (int k = 0; k < kEnvExecutiveParts; ++k) {
        l.part[k] = next;
        next = AlignTo1024(next + partSize[k]);
    }
    // The total is the aligned end of the last part, which is the image length.
    l.total = next;
    return l;
}

std::vector<uint8_t> CreateEnvImage(const EnvironmentSources& in) {
    // The copy is needed because CopyEnvHeaderFields takes non-const sources, even when it only
    // reads them.
    EnvironmentSources sources = in;  // the walk takes the sources by reference both ways
    uint32_t partSize[kEnvExecutiveParts];
    // Adds every section and part plus an alignment step of room for each. Above 0xFFFF0000, no
    // image is built and an empty vector is returned.
    uint64_t all = kEnvSectionAlign * 3;
    for (int k = 0; k < kEnvExecutiveParts; ++k) {
        partSize[k] = static_cast<uint32_t>(sources.executive[k].size());
        all += sources.executive[k].size() + kEnvSectionAlign;
    }
    all += sources.pm.size() + sources.id.size() + sources.dm.size() + sources.snTable.size() + 4 * kEnvSectionAlign;
    if (all > 0xFFFF0000u) return {};
    const EnvLayout l = EnvLayoutFor(static_cast<uint32_t>(sources.pm.size()), static_cast<uint32_t>(sources.id.size()),
                                     static_cast<uint32_t>(sources.dm.size()),
                                     static_cast<uint32_t>(sources.snTable.size()), partSize);
    std::vector<uint8_t> image(l.total, 0);
    uint8_t* h = image.data();
    // Bytes 0 and 1 hold the format version, which CheckEnvironmentImage compares with kEnvVersion
    // and kEnvVersionOld.
    PutLe(h, kEnvVersion, 2);
    CopyEnvHeaderFields(h, sources, 0);
    PutLe(h + kEnvOffSize, l.total, 4);
    // The names go at offsets the field table leaves free, so their order relative to
    // CopyEnvHeaderFields does not matter.
    PutName(h, 11, sources.envName);
    PutName(h, 108, sources.hexName);
    PutName(h, 193, sources.serName);
    PutName(h, 227, sources.userName);
    PutLe(h + kEnvOffPmSection, l.pm, 4);
    PutLe(h + kEnvOffIdSection, l.id, 4);
    PutLe(h + kEnvOffDmSection, l.dm, 4);
    PutLe(h + kEnvOffSnSection, l.sn, 4);
    PutLe(h + kEnvOffSnSize, static_cast<uint32_t>(sources.snTable.size()), 4);
    // Marks the device block with two bytes set to 1, as CheckEnvironmentImage also does.
    h[kEnvDeviceBlock] = 1;
    h[kEnvDeviceBlock + 1] = 1;
    std::copy(sources.pm.begin(), sources.pm.end(), image.begin() + l.pm);
    std::copy(sources.id.begin(), sources.id.end(), image.begin() + l.id);
    std::copy(sources.dm.begin(), sources.dm.end(), image.begin() + l.dm);
    std::copy(sources.snTable.begin(), sources.snTable.end(), image.begin() + l.sn);
    // The parameter block says where it and each executive part lie, and the parts' sizes.
    uint8_t* block = h + l.block;
    // At most kEnvParameterBlockSize bytes of the caller's block are copied. A shorter block
    // leaves the rest zero.
    std::copy_n(sources.parameterBlock.begin(), std::min(sources.parameterBlock.size(), kEnvParameterBlockSize), block);
    // Overwrites the block's first 4 bytes with its own offset. Bytes 4+4k then get part k's
    // offset and bytes 52+4k its size; for part 2 these are at 12 and 60. ReadEnvSources reads the
    // parts back from here.
    PutLe(block, l.block, 4);
    for (int k = 0; k < kEnvExecutiveParts; ++k) {
        PutLe(block + 4 + 4 * k, l.part[k], 4);
        PutLe(block + 52 + 4 * k, partSize[k], 4);
        std::copy(sources.executive[k].begin(), sources.executive[k].end(), image.begin() + l.part[k]);
    }
    // Must be the final write, because the checksum covers every byte of the image outside bytes 2
    // to 5.
    PutLe(h + kEnvOffChecksum, EnvChecksum(image), 2);
    return image;
}

// Validates a loaded file and rebuilds it into *image in the current version, with sections
// packed. On any failure, *image is left empty and the reason goes to the last-error text.
int CheckEnvironmentImage(std::vector<uint8_t> file, std::vector<uint8_t>* image, size_t limit) {
    image->clear();
    const size_t size = file.size();
    // A limit of 0 means there is no size limit.
    if (limit != 0 && size > limit) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Image size error: the environment is %zu bytes, more than the %zu bytes that can be sent",
                      size, limit);
        return Fail(text);
    }
    // A file under 6 bytes cannot hold the checksum region at all, so it is reported as a checksum
    // error.
    if (size < kEnvHeaderSize) return Fail(size < 6 ? "Checksum error" : "Image size error");
    const uint16_t stored = static_cast<uint16_t>(GetLe(file.data() + kEnvOffChecksum, 2));
    // The checksum is tested before the size and version fields, so a damaged file reports a
    // checksum error first.
    if (EnvChecksum(file) != stored) return Fail("Checksum error");
    if (GetLe(file.data() + kEnvOffSize, 4) != size) return Fail("Image size error");
    const uint16_t version = static_cast<uint16_t>(GetLe(file.data(), 2));
    if (version != kEnvVersion && version != kEnvVersionOld)
        return Fail("Unknown image version. Please upgrade the software.");

    const uint8_t* h = file.data();
    // The program and serial-table lengths are 4-byte fields, while the id and data lengths are
    // 2-byte fields.
    const uint32_t length[4] = {GetLe(h + kEnvOffPmSize, 4), GetLe(h + kEnvOffIdSize, 2), GetLe(h + kEnvOffDmSize, 2),
                                GetLe(h + kEnvOffSnSize, 4)};
    const size_t offsetAt[4] = {kEnvOffPmSection, kEnvOffIdSection, kEnvOffDmSection, kEnvOffSnSection};
    // Every section must lie inside the file: a header that says otherwise
    // would have the copy read past the end.
    uint32_t storedAt[4];
    for (int i = 0; i < 4; ++i) {
        storedAt[i] = GetLe(h + offsetAt[i], 4);
        // The sum is done in 64 bits so that a large offset plus a length cannot wrap below the
        // file size.
        if (uint64_t{storedAt[i]} + length[i] > size) return Fail("Image size error");
    }
    uint64_t fresh[4];
    fresh[0] = AlignTo1024(kEnvHeaderSize);
    // Repacks the sections end to end after the aligned header. For example, a previous start of
    // 1024 with 3000 bytes gives (4024 + 1023) / 1024 × 1024 = 4096.
    for (int i = 1; i < 4; ++i) fresh[i] = (fresh[i - 1] + length[i - 1] + 1023) / 1024 * 1024;
    const uint64_t end = (fresh[3] + length[3] + 1023) / 1024 * 1024;
    if (end > 0xFFFFFFFFu) return Fail("Image size error");
    // The rebuilt image is never shorter than the file, so bytes beyond the sections keep their
    // absolute offsets.
    const size_t newSize = size > end ? size : static_cast<size_t>(end);

    std::vector<uint8_t> out(newSize, 0);
    // When the file is longer than the packed sections, bytes from `end` to the file's end are
    // copied to the same offsets in the output.
    if (size > end) {
        // The parameter block and the executive parts keep their place at the end.
        const size_t tail = size - static_cast<size_t>(end);
        std::copy(file.end() - static_cast<std::ptrdiff_t>(tail), file.end(), out.end() - static_cast<std::ptrdiff_t>(tail));
    }
    if (version == kEnvVersion) {
        std::copy_n(file.begin(), kEnvHeaderSize, out.begin());
    } else {
        // The old header lacks the tail of the device block and kept the
        // Vdd-to-Vpp delay in whole milliseconds.
        std::copy_n(file.begin(), 60, out.begin());
        // Bytes 60 and 61 are skipped here because the old delay is converted below. Header bytes
        // from 550 on stay zero.
        std::copy(file.begin() + 62, file.begin() + 550, out.begin() + 62);
        // Milliseconds become tenths: a stored 5 becomes 50, which the Tenths scale reads back as
        // 5.0.
        PutLe(out.data() + kEnvOffVddToVpp, GetLe(h + kEnvOffVddToVpp, 2) * 10u, 2);
    }
    for (int i = 0; i < 4; ++i) {
        // Moves each section to its packed place and updates its offset field to match.
        std::copy_n(file.begin() + storedAt[i], length[i], out.begin() + static_cast<std::ptrdiff_t>(fresh[i]));
        PutLe(out.data() + offsetAt[i], static_cast<uint32_t>(fresh[i]), 4);
    }
    PutLe(out.data(), kEnvVersion, 2);
    out[kEnvDeviceBlock] = 1;
    out[kEnvDeviceBlock + 1] = 1;
    PutLe(out.data() + kEnvOffSize, static_cast<uint32_t>(newSize), 4);
    // Bytes 4 and 5 are cleared. They lie in the range the checksum skips, so this does not affect
    // the sum computed next.
    PutLe(out.data() + 4, 0, 2);
    PutLe(out.data() + kEnvOffChecksum, EnvChecksum(out), 2);
    *image = std::move(out);
    return 0;
}

// Loads the file at path and validates it with CheckEnvironmentImage. *image stays empty unless
// every step succeeds.
int ReadEnvironmentImage(const char* path, std::vector<uint8_t>* image, size_t limit) {
    image->clear();
    uint32_t size = 0;
    // The file and the system's reason go with the text.
    auto openFailed = [&] {
        const int reason = errno;
        const std::string detail = std::string(path != nullptr ? path : "") +
                                   (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
        SetLastErrorText2("Open file error", detail.c_str());
        return kResultEnvironmentFileError;
    };
    // errno is cleared so that a reason left over from earlier calls is not reported if the size
    // or open step fails without setting it.
    errno = 0;
    if (path == nullptr || !GetFileSize32(path, &size)) return openFailed();
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return openFailed();
    std::vector<uint8_t> file;
    try {
        // An oversized allocation is reported as a memory error instead of escaping as an
        // exception.
        file.resize(size);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        return Fail("Insufficient memory");
    }
    // fread is skipped for an empty file. CheckEnvironmentImage then rejects the empty file as too
    // short.
    const size_t got = size == 0 ? 0 : std::fread(file.data(), 1, size, f);
    std::fclose(f);
    if (got != size) return Fail("Read file error");
    const int rc = CheckEnvironmentImage(std::move(file), image, limit);
    if (rc != 0) {
        // Which file, and how long it is, after the checker's reason.
        char detail[64];
        // The checker's message is kept as the reason, and the path and byte count become the
        // detail, as in "name.env (2048 bytes)". path is non-null here, because a null path
        // returned earlier.
        std::snprintf(detail, sizeof detail, " (%u bytes)", static_cast<unsigned>(size));
        const std::string reason = PeekLastErrorText();
        SetLastErrorText2(reason.c_str(), (std::string(path) + detail).c_str());
    }
    return rc;
}

// Unpacks an image into sources without checking its checksum or version. An image shorter than
// the header gives default sources.
EnvironmentSources ReadEnvSources(std::span<const uint8_t> image) {
    EnvironmentSources s;
    if (image.size() < kEnvHeaderSize) return s;
    const uint8_t* h = image.data();
    // The const_cast only satisfies the signature: direction 1 reads the header and never writes
    // it.
    CopyEnvHeaderFields(const_cast<uint8_t*>(h), s, 1);
    s.envName = GetName(h, 11);
    s.hexName = GetName(h, 108);
    s.serName = GetName(h, 193);
    s.userName = GetName(h, 227);
    auto section = [&](size_t offsetAt, uint32_t length) {
        const uint32_t at = GetLe(h + offsetAt, 4);
        // A section whose offset and length run past the image comes back empty instead of being
        // read out of range.
        if (uint64_t{at} + length > image.size()) return std::vector<uint8_t>{};
        return std::vector<uint8_t>(image.begin() + at, image.begin() + at + length);
    };
    s.pm = section(kEnvOffPmSection, GetLe(h + kEnvOffPmSize, 4));
    s.id = section(kEnvOffIdSection, GetLe(h + kEnvOffIdSize, 2));
    s.dm = section(kEnvOffDmSection, GetLe(h + kEnvOffDmSize, 2));
    s.snTable = section(kEnvOffSnSection, GetLe(h + kEnvOffSnSize, 4));
    // Finds the parameter block the same way EnvLayoutFor placed it: aligned after the end of the
    // serial table.
    const uint32_t blockAt = AlignTo1024(GetLe(h + kEnvOffSnSection, 4) + GetLe(h + kEnvOffSnSize, 4));
    if (blockAt + kEnvParameterBlockSize <= image.size()) {
        const uint8_t* block = h + blockAt;
        s.parameterBlock.assign(block, block + kEnvParameterBlockSize);
        for (int k = 0; k < kEnvExecutiveParts; ++k) {
            const uint32_t at = GetLe(block + 4 + 4 * k, 4);
            const uint32_t n = GetLe(block + 52 + 4 * k, 4);
            // A part with size 0, or one whose range runs past the image, stays empty.
            if (n != 0 && uint64_t{at} + n <= image.size()) s.executive[k].assign(h + at, h + at + n);
        }
    }
    return s;
}

// Saves image at path, replacing the file as a whole. Returns 0, or kResultFileSaveError with a
// message.
int WriteEnvironmentFile(const char* path, std::span<const uint8_t> image) {
    if (path == nullptr || *path == 0) {
        SetLastErrorText("File Open failure");
        return kResultFileSaveError;
    }
    const std::string_view content(reinterpret_cast<const char*>(image.data()), image.size());
    errno = 0;
    // The image carries the manufacturer's key in clear: owner-only.
    if (WriteFileAtomically(path, content, FileSecrecy::Secret) != WriteOutcome::Written) {
        const int error = errno;
        // A path that cannot be opened at all (no such folder, no right, a
        // folder) is told apart from a write that ran out of room.
        const bool openFailed = error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
                                error == EISDIR || error == EROFS || error == ENAMETOOLONG || error == ELOOP;
        const std::string detail = error != 0 ? std::string(path) + ": " + std::strerror(error) : std::string(path);
        SetLastErrorText2(openFailed ? "File Open failure" : "File Write failure", detail.c_str());
        return kResultFileSaveError;
    }
    return 0;
}

}  // namespace kiv
