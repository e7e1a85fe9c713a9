/*
 * Decodes the programmer's identify reply into a ProgrammerInfo record, then turns that record
 * into the texts and packed bytes the host asks for. DecodeProgrammerInfo replaces
 * LiveProgrammerInfo, and each formatter and name lookup reads that record, answering "#Check
 * connection" while present is still 0. KivGetAboutInfo is the exported entry: it picks one text
 * by item number and copies it into the host's buffer. FillProgrammerInfoSingle packs a given
 * record byte by byte into a fixed layout. The records and the 256 setting bytes live in
 * function-local statics that ResetLinkState clears.
 */
#include "link/programmer_info.h"

#include <cstdio>
#include <cstring>

#include "kiv_api.h"
#include "platform/status_lines.h"

namespace kiv {
namespace {

constexpr const char* kCheckConnection = "#Check connection";
constexpr const char* kNotAvailable = "N/A";

// Writes nothing when there is no buffer; otherwise snprintf cuts the text to size-1 characters
// and always terminates it.
void CopyText(char* text, size_t size, const char* source) {
    if (text == nullptr || size == 0) return;
    std::snprintf(text, size, "%s", source);
}

// Keeps a reported size only when it is between 1 and kMaxBufferSize; 0 and larger values are each
// replaced by their own constant.
uint8_t SaneBufferSize(uint8_t reported) {
    if (reported == 0) return kBufferSizeWhenZero;
    if (reported > kMaxBufferSize) return kBufferSizeWhenTooLarge;
    return reported;
}

}  // namespace

// A function-local static, made on first call and shared by every caller until
// DecodeProgrammerInfo or ResetLinkState overwrites it.
ProgrammerInfo& LiveProgrammerInfo() {
    static ProgrammerInfo info{};
    return info;
}

std::array<ProgrammerInfo, kChannelCount>& ChannelProgrammerInfos() {
    static std::array<ProgrammerInfo, kChannelCount> infos{};
    return infos;
}

std::array<uint8_t, 256>& ProgrammerSettingBytes() {
    static std::array<uint8_t, 256> bytes{};
    return bytes;
}

void DecodeProgrammerInfo(const uint8_t* reply) {
    // Work on a copy that is zero beyond the reply's length, so a short reply
    // never picks up what an earlier, longer one left in the buffer.
    uint8_t d[kReplyBufferSize] = {};
    if (reply != nullptr) {
        // Index i of d is byte i of the reply, byte 0 being the length. A length of 5 copies bytes
        // 0..5 and leaves d[6] onward zero; a length at or past the buffer is cut to
        // kReplyBufferSize-1, so the copy stays inside d.
        const size_t length = reply[0] < kReplyBufferSize ? reply[0] : kReplyBufferSize - 1;
        std::memcpy(d, reply, length + 1);
    }

    // Starts from a zeroed record, so a field whose condition below fails stays 0 rather than
    // keeping an earlier programmer's value.
    ProgrammerInfo info{};
    info.present = 1;
    info.firmwareMinor = d[2];
    info.firmwareMajor = d[3];
    info.hardwareType = d[1];
    info.reserved4 = d[4];
    info.hardwareRevision = d[5];
    // Firmware before major 3 has no buffer-size byte, and its buffer size is taken as 16.
    info.bufferSize = info.firmwareMajor < 3 ? 16 : SaneBufferSize(d[6]);
    if (info.firmwareMajor >= 3) {
        info.hardwareId[0] = d[7];
        info.hardwareId[1] = d[8];
        info.hardwareId[2] = d[9];
        info.optionBits = d[10];
    }
    info.typeInRange = (info.hardwareType >= 109 && info.hardwareType <= 147) ? 1 : 0;
    info.optionTypeBit1 = (info.typeInRange && (info.optionBits & 0x02)) ? 1 : 0;
    info.optionBit2 = (info.optionBits & 0x04) ? 1 : 0;
    info.optionBit3 = (info.optionBits & 0x08) ? 1 : 0;
    // Extended info means firmware 3.2 or later: 3.1 gives 0, while 3.2 and 4.0 give 1. Only then
    // are the bootloader bytes read and the firmware-invalid bit honoured.
    info.extendedInfo =
        ((info.firmwareMajor == 3 && info.firmwareMinor >= 2) || info.firmwareMajor >= 4) ? 1 : 0;
    info.firmwareInvalid = (info.extendedInfo && (info.optionBits & 0x80)) ? 1 : 0;
    if (info.extendedInfo) {
        info.bootloaderMinor = d[11];
        info.bootloaderMajor = d[12];
    }
    // Bit 3 of byte 13 marks a second-generation programmer. Only then do its low three bits give
    // the configuration, and bits 4, 5 and 6-7 give the other flags.
    if (d[13] & 0x08) {
        info.configuration = d[13] & 0x07;
        info.secondGeneration = 1;
        info.moduleVariant = (d[13] & 0x10) ? 1 : 0;
        info.usbPowered = (d[13] & 0x20) ? 1 : 0;
        info.hostInterface = static_cast<uint8_t>(d[13] >> 6);
    }
    info.reportedVdd = d[14];
    // The major is the high byte and the minor the low one: firmware 10.3 gives 0x0A03, so the
    // comparisons below order versions numerically.
    info.versionWord = static_cast<uint16_t>(info.firmwareMajor * 256 + info.firmwareMinor);
    if (!info.secondGeneration) {
        info.detectedType = 0;
    } else {
        // Configurations 1, 3, 4 and 6 map to type 2, configuration 2 to type 4, and 0, 5 and 7 to
        // type 1.
        switch (info.configuration) {
            case 1: case 3: case 4: case 6: info.detectedType = 2; break;
            case 2: info.detectedType = 4; break;
            default: info.detectedType = 1; break;
        }
    }
    info.versionAtLeast0A03 = info.versionWord >= 0x0A03 ? 1 : 0;
    if (info.versionWord >= 0x0A07) {
        info.versionData[0] = d[17];
        info.versionData[1] = d[18];
        info.envDatabaseMinor = d[19];
        info.envDatabaseMajor = d[20];
    }
    // A nonzero byte 21 gates the names, settings, memory size and battery level read from byte 22
    // on; otherwise they stay zero.
    if (d[21] != 0) {
        info.name1Head[0] = d[22];
        info.name1Head[1] = d[23];
        std::memcpy(info.name1, d + 24, sizeof info.name1);
        info.name2Head[0] = d[40];
        info.name2Head[1] = d[41];
        std::memcpy(info.name2, d + 42, sizeof info.name2);
        info.settings71[0] = d[58];
        info.settings71[1] = d[59];
        info.settings71[2] = d[60];
        info.setting75 = d[61];
        info.settings78[0] = d[62];
        info.settings78[1] = d[63];
        info.memorySize = d[65];
        info.settings81[0] = d[66];
        info.settings81[1] = d[67];
        info.batteryLevel = d[68];
    }
    info.highCurrent = (d[16] & 0x01) ? 1 : 0;
    info.testBoard = (d[16] & 0x02) ? 1 : 0;

    // Replaces the live record whole, then passes the reported Vdd on together with the generation
    // it is to be read for.
    LiveProgrammerInfo() = info;
    SetReportedVdd(info.reportedVdd, info.secondGeneration != 0);
}

void FormatFirmwareVersion(char* text, size_t size) {
    const ProgrammerInfo& info = LiveProgrammerInfo();
    if (!info.present) return CopyText(text, size, kCheckConnection);
    // Invalid firmware shows N/A; otherwise the text is major.minor in decimal, so firmware 3.2
    // gives "3.2".
    if (info.firmwareInvalid) return CopyText(text, size, kNotAvailable);
    if (text && size) std::snprintf(text, size, "%d.%d", info.firmwareMajor, info.firmwareMinor);
}

void FormatProgrammerSerial(char* text, size_t size) {
    if (!LiveProgrammerInfo().present) return CopyText(text, size, kCheckConnection);
    const auto& bytes = ProgrammerSettingBytes();
    // The serial is setting bytes 0 and 1, low byte first. The values 0 and 65535 show N/A; any
    // other prints as five digits with leading zeros, so 42 gives 00042.
    const unsigned serial = bytes[0] | (bytes[1] << 8);
    if (serial == 0 || serial == 65535) return CopyText(text, size, kNotAvailable);
    if (text && size) std::snprintf(text, size, "%05u", serial);
}

void FormatHardwareId(char* text, size_t size) {
    const ProgrammerInfo& info = LiveProgrammerInfo();
    if (!info.present) return CopyText(text, size, kCheckConnection);
    if (info.hardwareId[0] == 0 && info.hardwareId[1] == 0 && info.hardwareId[2] == 0)
        return CopyText(text, size, kNotAvailable);
    // The ID bytes print in reverse order, followed by the option bits and typeInRange: ID bytes
    // 01 02 03 with option bits 0x06 and typeInRange 1 give 030201-0006-01.
    if (text && size)
        std::snprintf(text, size, "%02X%02X%02X-00%02X-%02X", info.hardwareId[2], info.hardwareId[1],
                      info.hardwareId[0], info.optionBits, info.typeInRange);
}

void FormatBootloaderVersion(char* text, size_t size) {
    const ProgrammerInfo& info = LiveProgrammerInfo();
    if (!info.present) return CopyText(text, size, kCheckConnection);
    // The bootloader bytes are read only with extended info, so without it the text is N/A.
    if (!info.extendedInfo) return CopyText(text, size, kNotAvailable);
    if (text && size)
        std::snprintf(text, size, "%d.%d", info.bootloaderMajor, info.bootloaderMinor);
}

const char* GetProgrammerModelName() {
    const ProgrammerInfo& info = LiveProgrammerInfo();
    if (!info.present) return kCheckConnection;
    if (!info.secondGeneration) return "KIV-01";
    // Test board is checked before high current, so under configuration 0, 1 or 4 a test board is
    // named RUV9 whatever its current. Configurations 3, 5 and 7 fall to the unknown text.
    switch (info.configuration) {
        case 0:
            if (info.testBoard) return "RUV9";
            return info.highCurrent ? "KIV2(HC)" : "KIV2";
        case 1:
        case 4:
            if (info.testBoard) return "RUV9";
            return info.highCurrent ? "KIV2-GANG(HC)" : "KIV2-GANG";
        case 2: return "KIV2-Portable";
        case 6: return "KIV2-COMBO";
        default: return "Unknown KIV2 Configuration";
    }
}

const char* GetFamilyBanner() {
    if (!LiveProgrammerInfo().present) return kCheckConnection;
    return "K I V   F a m i l y";
}

}  // namespace kiv

extern "C" KIV_API void KIV_CALL KivGetAboutInfo(int item, char* text, uint32_t size) {
    using namespace kiv;
    // A host buffer of no size has no room even for the terminator.
    if (text == nullptr || size == 0) return;
    try {
        // Clears the whole host buffer first, so every byte past the copied text is zero.
        std::memset(text, 0, size);
        char buffer[64] = "";
        const char* source = buffer;
        // Items 3 to 6 format into buffer, which source already points at. The other items point
        // source at a constant or at a name lookup, and an unknown item gives an empty text.
        switch (item) {
            case 0: source = GetProgrammerModelName(); break;
            case 1: source = "Production Quality In-Circuit Programmer"; break;
            case 2: source = "for PIC(r) Microcontrollers"; break;
            case 3: FormatFirmwareVersion(buffer, sizeof buffer); break;
            case 4: FormatProgrammerSerial(buffer, sizeof buffer); break;
            case 5: FormatHardwareId(buffer, sizeof buffer); break;
            case 6: FormatBootloaderVersion(buffer, sizeof buffer); break;
            case 7: source = "Supplied by your authorised KIV distributor"; break;
            case 8: source = "Protect your IP with Secure Programming Feature"; break;
            case 9: source = "Support: contact your KIV distributor"; break;
            case 10: source = "See the documentation supplied with the programmer"; break;
            case 11: source = "for the distributor's address and web site"; break;
            case 12: source = GetFamilyBanner(); break;
            default: source = ""; break;
        }
        // strncpy stops at size bytes and leaves a text that long unterminated, so the last byte
        // is forced to zero: with size 4, KIV2 comes back as KIV.
        std::strncpy(text, source, size);
        text[size - 1] = '\0';
    } catch (...) {
        // Any exception ends with an empty text instead of leaving the function toward the host.
        text[0] = '\0';
    }
}

namespace kiv {
namespace {

// Output bit i is set when the input holds the i-th mask of kFrom. The five listed bits are thus
// gathered into bits 0..4 in that order, and every other input bit is dropped.
uint16_t RemapOptionBits(uint8_t bits) {
    static constexpr uint8_t kFrom[] = {0x01, 0x08, 0x04, 0x10, 0x20};
    uint16_t out = 0;
    for (size_t i = 0; i < sizeof kFrom; ++i) {
        if ((bits & kFrom[i]) != 0) out = static_cast<uint16_t>(out | (1u << i));
    }
    return out;
}

// Appends to out at a running offset. Put writes the low width bytes of value, least significant
// first, so a one-byte value put with width 4 is followed by three zeros.
struct SingleWriter {
    uint8_t* out;
    size_t at = 0;
    void Put(uint32_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) out[at++] = static_cast<uint8_t>(value >> (8 * i));
    }
    void Bytes(const void* from, size_t count) {
        std::memcpy(out + at, from, count);
        at += count;
    }
};

// Little-endian 16-bit read: the bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Packs the record by its object bytes rather than by its named fields, so the offsets below rest
// on ProgrammerInfo's layout. The writes total 75 bytes.
void FillProgrammerInfoSingle(const ProgrammerInfo& info, uint8_t (&out)[kProgrammerInfoSingleSize]) {
    uint8_t raw[sizeof(ProgrammerInfo)];
    std::memcpy(raw, &info, sizeof raw);
    SingleWriter w{out};
    w.Put(raw[0], 4);
    w.Put(raw[27], 2);
    w.Put(Le16(raw + 25), 2);
    w.Bytes(raw + 7, 3);
    // Byte 18 becomes the high half and byte 17 the low half, the reverse of their order in the
    // record.
    w.Put(static_cast<uint32_t>(raw[18]) * 256u + raw[17], 2);
    w.Put(RemapOptionBits(raw[10]), 2);
    w.Put(Le16(raw + 29), 2);
    w.Put(Le16(raw + 31), 2);
    w.Put(257, 2);
    w.Put(257, 2);
    w.Put(raw[33], 4);
    w.Put(raw[34], 4);
    w.Bytes(raw + 35, 16);
    // A zero byte follows each 16-byte copy.
    w.Put(0, 1);
    w.Put(Le16(raw + 52), 2);
    w.Bytes(raw + 54, 16);
    w.Put(0, 1);
    w.Put(static_cast<uint32_t>(raw[71]) | static_cast<uint32_t>(raw[72]) << 8 |
              static_cast<uint32_t>(raw[73]) << 16 | static_cast<uint32_t>(raw[74]) << 24,
          4);
    w.Put(raw[75], 4);
}

}  // namespace kiv
// Holds the exported struct to the size of the byte array that FillProgrammerInfoSingle fills.
static_assert(sizeof(ProgrammerInfoSingle) == kiv::kProgrammerInfoSingleSize);
