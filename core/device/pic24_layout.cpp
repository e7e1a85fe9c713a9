/*
 * Turns a part's DspType into a Pic24Layout, starting from the struct's defaults and overriding
 * them per type. Several types scale their sizes by FuQuan, the number of configuration registers.
 * After the switch, the fields every type derives the same way (configuration words, byte-wise
 * reporting) are set in one place. An unknown type keeps every default: a 14-byte buffer, 7
 * checksum words and no code-protect verdict.
 */
#include "device/pic24_layout.h"

#include <algorithm>

namespace kiv {

Pic24Layout ResolvePic24Layout(const DeviceRecord& d) {
    const uint32_t type = d.DspType;
    const uint32_t fuQuan = d.FuQuan;
    // Caps the words a host copy takes at 14: FuQuan 20 gives 14, FuQuan 9 gives 9.
    const unsigned copiedWords = std::min<unsigned>(fuQuan, 14);
    Pic24Layout l;
    switch (type) {
    // Types 0 and 3 move registers in pairs, and after the switch their word count is halved (14
    // bytes give 7 words).
    case 0:
        l.configPairs = true;
        l.configRegisterBytes = 14;
        l.codeProtectWord = 5;
        l.codeProtectBits = 0x0006;
        l.programmerRowErase = true;
        break;
    case 1: case 5:
        l.configBytewise = true;
        l.configRegisterBytes = 8;
        l.configBufferBytes = 16;
        l.hostConfigCopy = {8, 2, false, true};
        l.checksumConfigWords = 8;
        l.checksumConfigBothBytes = false;
        l.hexConfigReadBytes = l.hexConfigWriteBytes = 32;
        l.codeProtectWord = 2;
        l.codeProtectBits = 0x06;
        l.idBytewise = true;
        // Type 5 always checksums 2 ID bytes. Type 1 checksums 4 when IdSize is 4 or less, and
        // none otherwise.
        l.checksumIdBytes = type == 5 ? 2 : (d.IdSize <= 4 ? 4 : 0);
        break;
    case 2: case 7:
        l.configInFlash = true;
        // Sizes follow FuQuan. With FuQuan 4 this gives a 4-byte buffer, 4 checksum words, 16-byte
        // HEX windows and code-protect word 3, the last register. FuQuan 0 makes the word -1,
        // which means no verdict.
        l.configBufferBytes = fuQuan;
        l.hostConfigCopy = {copiedWords, 2, true, false};
        l.checksumConfigWords = fuQuan;
        l.hexConfigReadBytes = l.hexConfigWriteBytes = fuQuan * 4;
        l.codeProtectWord = static_cast<int>(fuQuan) - 1;
        l.codeProtectBits = 0x2000;
        break;
    case 3:
        l.configPairs = true;
        l.configRegisterBytes = 16;
        l.checksumConfigWords = 8;
        l.hexConfigReadBytes = l.hexConfigWriteBytes = 32;
        l.codeProtectWord = 2;
        l.codeProtectBits = 0x0006;
        break;
    case 4:
        l.configBytewise = true;
        // At most 16 registers move, while the buffer takes two bytes per register. FuQuan 20
        // gives 16 register bytes and a 40-byte buffer. The HEX read window follows FuQuan, but
        // the written window stays at 32.
        l.configRegisterBytes = std::min<uint32_t>(fuQuan, 16);
        l.configBufferBytes = 2 * fuQuan;
        l.hostConfigCopy = {copiedWords, 2, false, true};
        l.checksumConfigWords = fuQuan;
        l.checksumConfigBothBytes = false;
        l.hexConfigReadBytes = fuQuan * 4;
        l.hexConfigWriteBytes = 32;
        l.codeProtectWord = 2;
        l.codeProtectBits = 0x02;
        break;
    case 6:
        l.configBytewise = true;
        l.configRegisterBytes = 9;
        l.configBufferBytes = 18;
        l.hostConfigCopy = {9, 2, false, true};
        l.checksumConfigWords = 9;
        l.checksumConfigBothBytes = false;
        l.hexConfigReadBytes = l.hexConfigWriteBytes = 36;
        // PIC24F K parts: FGS (register 2) holds GSS0 in bit 1 and GWRP in bit 0;
        // its bit 2 is unimplemented and reads 0, which is no protection.
        l.codeProtectWord = 2;
        l.codeProtectBits = 0x03;
        break;
    case 8:
        l.configInFlash = true;
        l.configBytewise = true;
        l.configReadLowBytes = true;
        l.configBufferBytes = 2 * fuQuan;
        l.hostConfigCopy = {copiedWords, 2, true, false};
        l.checksumConfigWords = fuQuan;
        l.checksumConfigBothBytes = false;
        l.hexConfigReadBytes = l.hexConfigWriteBytes = fuQuan * 4;
        l.codeProtectWord = 7;
        l.codeProtectBits = 0x02;
        l.idBytewise = true;
        l.checksumIdBytes = d.IdSize <= 4 ? 4 : 0;
        l.clockLimited = l.executiveProgramsOnly = true;
        break;
    case 9:
        l.configBytewise = true;
        l.configRegisterBytes = std::min<uint32_t>(fuQuan, 16);
        l.configBufferBytes = 2 * fuQuan;
        l.hostConfigCopy = {copiedWords, 2, true, false};
        l.checksumConfigWords = fuQuan;
        l.checksumConfigBothBytes = false;
        l.hexConfigReadBytes = l.hexConfigWriteBytes = fuQuan * 4;
        l.hexConfigRecordBytes = 4;  // a register a record
        l.codeProtectWord = 0;
        l.codeProtectBits = 0x02;
        l.idReportBytes = true;
        l.clockLimited = l.executiveProgramsOnly = true;
        break;
    case 10:
        // Registers a byte each, unless the part has two.
        l.configInFlash = true;
        // With FuQuan 2 this gives a 2-byte buffer, word 1 and bit 0x2000. Any other count gives
        // 2*FuQuan bytes, word 5, bit 0x02 and byte-wise error reports.
        l.configBufferBytes = fuQuan == 2 ? fuQuan : 2 * fuQuan;
        l.hostConfigCopy = {copiedWords, 2, true, false};
        l.checksumConfigWords = fuQuan;
        l.hexConfigReadBytes = l.hexConfigWriteBytes = fuQuan * 4;
        l.configReportBytes = fuQuan != 2;
        l.codeProtectWord = fuQuan == 2 ? 1 : 5;
        l.codeProtectBits = fuQuan == 2 ? 0x2000 : 0x02;
        break;
    default:
        break;
    }
    // This runs after the switch so every type, the default included, gets it. Only the pair types
    // halve; for the others one register is one word.
    l.configRegisterWords = l.configPairs ? l.configRegisterBytes / 2 : l.configRegisterBytes;
    // Byte-wise configuration always reports bytes. The OR keeps the true value type 10 may
    // already have set, and the ID line below works the same way.
    l.configReportBytes = l.configReportBytes || l.configBytewise;
    l.idReportBytes = l.idReportBytes || l.idBytewise;
    return l;
}

}  // namespace kiv
