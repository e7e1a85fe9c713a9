/*
 * Lays out each programmer command as bytes in a CommandFrame. Byte 0 counts the bytes that follow
 * it, byte 1 holds the programmer's address, byte 2 the command code, a reply-expected flag sits
 * at kReplyFlagIndex, and parameters start at byte 3. Multi-byte values are stored low byte first.
 * Fixed-size frames zero their parameter area before filling it, so no bytes from the previous
 * frame built in the same buffer are sent. Variable payloads are checked against kMaxPayload, and
 * a payload that is too long refuses the frame. Frames that depend on the device read the
 * DeviceRecord and its family descriptor to decide which bits and bytes go out.
 */
#include "frames/frame_builders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/family.h"
#include "device/pic24_layout.h"

namespace kiv {
namespace {

// n is the index of the last frame byte, so it counts the address, the code and the parameters: a
// read-words frame has n = 3 for the address, the code and its count byte.
void Begin(CommandFrame& f, AddressByte to, uint8_t n, uint8_t code, bool reply) {
    f[0] = n;
    f[1] = static_cast<uint8_t>(to);
    f[2] = code;
    f[kReplyFlagIndex] = reply ? 1 : 0;
}

// Both ends are inclusive: Zero(f, 3, 18) clears 16 bytes.
void Zero(CommandFrame& f, size_t first, size_t last) {
    std::memset(f.bytes + first, 0, last - first + 1);
}

// Low byte first: Put32 of 0x12345678 at byte 3 writes 78 56 34 12 into bytes 3 to 6.
void Put16(CommandFrame& f, size_t at, uint32_t value) {
    f[at] = static_cast<uint8_t>(value);
    f[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(CommandFrame& f, size_t at, uint32_t value) {
    Put16(f, at, value);
    Put16(f, at + 2, value >> 16);
}

bool Fits(size_t count) { return count <= static_cast<size_t>(kMaxPayload); }

void PutBytes(CommandFrame& f, size_t at, std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), f.bytes + at);
}

// The payload is copied as it is from byte 3, and n is its size plus 2; bytes past the payload are
// left untouched.
bool BuildRawCountFrame(CommandFrame& f, AddressByte to, uint8_t code, bool reply, std::span<const uint8_t> data) {
    if (!Fits(data.size())) return RefuseFrame(f);
    Begin(f, to, static_cast<uint8_t>(data.size() + 2), code, reply);
    PutBytes(f, 3, data);
    return true;
}

// A microcontroller family without a word pointer selects the "wide" bit layouts of the
// mode-parameters frame.
bool IsSixteenBitOrWider(const DeviceRecord& d) {
    const FamilyDescriptor& f = FamilyOf(d);
    return f.microcontroller && !f.wordPointer;
}

// value × scale is rounded to the nearest integer and only bits 8 to 15 are kept: 5.0 × 6553.6 =
// 32768 = 0x8000 gives 0x80.
uint8_t HighByteOfScaled(float value, double scale) {
    const long scaled = std::lround(static_cast<double>(value) * scale);
    return static_cast<uint8_t>(static_cast<unsigned long>(scaled) >> 8);
}

}  // namespace

// A length of 0 marks the frame as having nothing to send; returning false lets callers return
// this result directly.
bool RefuseFrame(CommandFrame& f) {
    f[0] = 0;
    return false;
}

// With a nonzero shift the word moves up two bits and its top two bits are lost. Bit 0 is set when
// the ones at even bits 0 to 12 add up to an odd count, and bit 1 when the ones at odd bits 1 to
// 13 add up to an even count. For example, 0x0001 becomes 0x0004 | 1 | 2 = 0x0007.
uint16_t EncodeWordParity(uint16_t word, uint32_t shift18) {
    if (shift18 == 0) return word;
    unsigned even = 0, odd = 0;
    for (int bit = 0; bit <= 12; bit += 2) even += (word >> bit) & 1u;
    for (int bit = 1; bit <= 13; bit += 2) odd += (word >> bit) & 1u;
    uint16_t coded = static_cast<uint16_t>(word << 2);
    if (even & 1u) coded |= 0x1;
    if ((odd & 1u) == 0) coded |= 0x2;
    return coded;
}

// The negated test also sends NaN to 0; otherwise the value is rounded to tenths, so 2.34 ms gives
// 23.
int VddToVppTenths(float ms) {
    if (!(ms > 0.0f)) return 0;
    return static_cast<int>(std::lround(static_cast<double>(ms) * 10.0));
}

// The address goes in bytes 3 to 6 and the four key bytes in 7 to 10; the first-block marker is
// bit 0 of byte 11.
bool BuildSetAddressFrame(CommandFrame& f, AddressByte to, uint32_t address, std::span<const uint8_t, 4> key,
                          bool firstBlock) {
    Begin(f, to, 18, 1, false);
    Zero(f, 3, 18);
    Put32(f, 3, address);
    PutBytes(f, 7, key);
    if (firstBlock) f[11] |= 0x01;
    return true;
}

bool BuildWriteWordsFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data, uint32_t shift18) {
    const size_t count = data.size();
    if (!Fits(count)) return RefuseFrame(f);
    Begin(f, to, static_cast<uint8_t>(count + 2), 2, false);
    // Byte pairs are joined low byte first and coded one word at a time. For a count of 3, bytes 0
    // and 1 form one word, while byte 2 forms the word 0x00XX and only its coded low byte is sent,
    // with n = 5.
    for (size_t i = 0; i < count; i += 2) {
        // An odd last byte is a word whose high byte is 0; only its low byte goes.
        const uint16_t word = static_cast<uint16_t>(data[i] | (i + 1 < count ? data[i + 1] << 8 : 0));
        const uint16_t coded = EncodeWordParity(word, shift18);
        f[3 + i] = static_cast<uint8_t>(coded);
        if (i + 1 < count) f[4 + i] = static_cast<uint8_t>(coded >> 8);
    }
    return true;
}

bool BuildReadWordsFrame(CommandFrame& f, AddressByte to, uint8_t count) {
    Begin(f, to, 3, 3, true);
    f[3] = count;
    return true;
}

bool BuildSetRamAddressFrame(CommandFrame& f, AddressByte to, uint16_t address) {
    Begin(f, to, 18, 4, false);
    Zero(f, 3, 18);
    Put16(f, 3, address);
    return true;
}

bool BuildWriteRamFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data) {
    return BuildRawCountFrame(f, to, 5, false, data);
}

bool BuildReadRamFrame(CommandFrame& f, AddressByte to, uint8_t count) {
    Begin(f, to, 3, 6, true);
    f[3] = count;
    return true;
}

// a goes in bytes 3 to 6, b in 7 to 8, c in 9 to 12, d in 13 to 14 and e in 15; the rest up to
// byte 34 stays zero.
bool BuildRamUsageFrame(CommandFrame& f, AddressByte to, uint32_t a, uint16_t b, uint32_t c, uint16_t d, uint8_t e) {
    Begin(f, to, 34, 7, false);
    Zero(f, 3, 34);
    Put32(f, 3, a);
    Put16(f, 7, b);
    Put32(f, 9, c);
    Put16(f, 13, d);
    f[15] = e;
    return true;
}

bool BuildShutdownFrame(CommandFrame& f, AddressByte to) {
    Begin(f, to, 2, 8, false);
    return true;
}

bool BuildModeParametersFrame(CommandFrame& f, AddressByte to, const DeviceRecord& d, const KivSettings& s,
                              bool callerFlag, uint8_t callerByte, uint8_t firstImageByte,
                              uint8_t i2cBlock) {
    Begin(f, to, 18, 10, false);
    Zero(f, 3, 18);
    const bool wide = IsSixteenBitOrWider(d);
    const ModeBytes form = FamilyOf(d).modeBytes;
    // Byte 3 takes one of three bit layouts, in this order of priority: KeeLoq, then wide, then
    // all other families.
    if (form == ModeBytes::KeeLoq) {
        uint8_t mode = static_cast<uint8_t>(d.KeeProg & ~0x08u);
        // Bit 3 of KeeProg survives only when bit 0 of the first program-image byte is also set.
        if ((d.KeeProg & 0x08) && (firstImageByte & 0x01)) mode |= 0x08;
        f[3] = mode;
        f[4] = static_cast<uint8_t>(d.KeeClToDa);
        f[5] = static_cast<uint8_t>(d.KeeDaHigh);
    } else if (wide) {
        if (d.bBulkDurBy4 == 1) f[3] |= 0x01;
        if (d.bVppKeySeq & 1) f[3] |= 0x02;
        if (d.bNoEepgdCfgs & 1) f[3] |= 0x04;
    } else {
        if (d.ProgComBeg == 1) f[3] |= 0x01;
        if (d.ProgComEnd == 1) f[3] |= 0x02;
        if (d.ProgComEnd == 2) f[3] |= 0x10;
        if (d.bProgFuAsDm == 1) f[3] |= 0x04;
        if (d.bProgDmAsPm == 1) f[3] |= 0x08;
        if (d.bProgDmAsPm == 2) f[3] |= 0x20;
    }
    if (form == ModeBytes::I2cPart) {
        f[6] = static_cast<uint8_t>(d.I2cProg);
        // The block number is doubled into bits 1 to 3 and ORed with I2cContByte: block 3 gives
        // 0x06, while block 9 gives 18 & 0x0F = 0x02.
        f[7] = static_cast<uint8_t>(((i2cBlock * 2) & 0x0F) | d.I2cContByte);
        f[8] = static_cast<uint8_t>(d.I2cPage);
    } else if (wide) {
        if (d.bDmAddr2) f[6] |= 0x01;
        if (d.bDmPolling) f[6] |= 0x02;
        if (callerFlag) f[6] |= 0x04;
        f[8] = static_cast<uint8_t>(d.BufferSize);
    } else {
        f[8] = callerByte;
    }
    // Bit 0 of the power byte is always set; bit 2 is set when bit 0 of VddLoadAndDischarge is
    // clear, which inverts that bit.
    uint8_t power = 0x01;
    if (s.PowerFromTarget) power |= 0x02;
    if ((s.VddLoadAndDischarge & 1) == 0) power |= 0x04;
    if (s.VppRelease) power |= 0x08;
    if (s.SelfTestForClockData) power |= 0x10;
    if (s.ClockDataRelease) power |= 0x20;
    if (s.VddLoadAndDischarge & 2) power |= 0x40;
    if (s.Preferences & 0x4000) power |= 0x80;
    f[9] = power;
    f[10] = static_cast<uint8_t>(s.TargetClockDataSpeed);
    // 3.3 V × 6553.6 rounds to 21627 = 0x547B, so byte 11 is 0x54.
    f[11] = HighByteOfScaled(s.ClockDataVoltage, 6553.6);
    f[12] = static_cast<uint8_t>(d.FlashDmDur);
    f[13] = static_cast<uint8_t>(d.FlashCbDur);
    f[14] = static_cast<uint8_t>(d.bNoEepgdCfgs);
    f[15] = static_cast<uint8_t>(d.bVppKeySeq);
    f[16] = static_cast<uint8_t>(d.BufferSize >> 8);
    return true;
}

bool BuildWriteKeyFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t, 8> key) {
    Begin(f, to, 11, 11, false);
    PutBytes(f, 3, key);
    // Byte 11 is 1 when any of the eight key bytes is nonzero, and 0 otherwise.
    f[11] = std::any_of(key.begin(), key.end(), [](uint8_t b) { return b != 0; }) ? 1 : 0;
    return true;
}

bool BuildKeyRequestFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t, 8> bytes, uint8_t extra) {
    Begin(f, to, 11, 12, true);
    PutBytes(f, 3, bytes);
    f[11] = extra;
    return true;
}

bool BuildIndicatorsFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t, 6> indicators) {
    Begin(f, to, 18, 13, false);
    Zero(f, 3, 18);
    PutBytes(f, 3, indicators);
    return true;
}

bool BuildIdentifyFrame(CommandFrame& f, AddressByte to, bool addressAssignment) {
    // The same request-only frame goes out as code 14 during address assignment and as code 33 at
    // all other times.
    Begin(f, to, 2, addressAssignment ? 14 : 33, true);
    return true;
}

bool BuildAssignBoxAddressFrame(CommandFrame& f, AddressByte to, uint16_t box) {
    Begin(f, to, 18, 15, false);
    Zero(f, 3, 18);
    // box × 4 is cut to 16 bits: box 5 gives 20, while 0x4001 gives 0x10004, which becomes 0x0004.
    Put16(f, 3, static_cast<uint16_t>(box * 4u));
    return true;
}

bool BuildPortableSettingsFrame(CommandFrame& f, AddressByte to, uint8_t mode, uint16_t counterLimit, uint8_t buttonLock) {
    Begin(f, to, 18, 16, false);
    Zero(f, 3, 18);
    f[3] = mode;
    Put16(f, 4, counterLimit);
    f[6] = buttonLock;
    return true;
}

bool BuildReadStatusFrame(CommandFrame& f, AddressByte to, uint8_t environment, uint8_t selector, bool dontSwitchEnv) {
    Begin(f, to, 10, 17, true);
    Zero(f, 3, 10);
    f[3] = dontSwitchEnv ? 0xFF : environment;
    f[4] = selector;
    return true;
}

bool BuildSerialNumberFrame(CommandFrame& f, AddressByte to, uint8_t enabled, uint32_t address, uint8_t length,
                            std::span<const uint8_t, 8> value, uint8_t method) {
    Begin(f, to, 34, 18, true);
    Zero(f, 3, 34);
    f[3] = enabled;
    Put32(f, 4, address);
    f[8] = length;
    PutBytes(f, 9, value);
    f[17] = method;
    return true;
}

bool BuildStandaloneControlFrame(CommandFrame& f, AddressByte to, uint8_t action, uint8_t second) {
    Begin(f, to, 10, 19, false);
    Zero(f, 3, 10);
    f[3] = action;
    f[4] = second;
    return true;
}

bool BuildReadStandaloneResultFrame(CommandFrame& f, AddressByte to, uint8_t channel) {
    Begin(f, to, 10, 20, true);
    Zero(f, 3, 10);
    f[3] = channel;
    return true;
}

bool BuildSetLinkSpeedFrame(CommandFrame& f, AddressByte to, uint8_t speedIndex, bool standalone) {
    Begin(f, to, 18, standalone ? 23 : 22, false);
    Zero(f, 3, 18);
    f[3] = speedIndex;
    return true;
}

bool BuildPeCommandFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data) {
    if (!Fits(data.size())) return RefuseFrame(f);
    // Bytes 3 to 34 are cleared first, so a short request is followed by zeros, while n still
    // counts only the request's bytes plus 2.
    Begin(f, to, static_cast<uint8_t>(data.size() + 2), 26, true);
    Zero(f, 3, 34);
    PutBytes(f, 3, data);
    return true;
}

bool BuildSetWordAddressFrame(CommandFrame& f, AddressByte to, uint16_t address) {
    Begin(f, to, 4, 31, false);
    Put16(f, 3, address);
    return true;
}

bool BuildWriteSingleWordFrame(CommandFrame& f, AddressByte to, uint16_t word) {
    Begin(f, to, 4, 32, false);
    Put16(f, 3, word);
    return true;
}

bool BuildWriteImageWordsFrame(CommandFrame& f, AddressByte to, const DeviceRecord& d, const Pic24Layout& layout,
                               std::span<const uint16_t> image, uint32_t firstWord, size_t n) {
    // Three layouts. A typed family with configPairs reads (n+1)/2 words and sends each one low
    // byte then high byte, so n = 5 reads three words and sends the first word's low and high
    // bytes, the second's low and high bytes, then the third's low byte. An untyped family, or one
    // with configBytewise, sends the low byte of each of n words. Any other typed family reads
    // nothing and sends n zeros; configPairs takes priority over configBytewise.
    if (!Fits(n)) return RefuseFrame(f);
    const bool typed = FamilyOf(d).typedLayout;
    const bool wholeWords = typed && layout.configPairs;
    const bool lowBytes = !typed || layout.configBytewise;
    const size_t wordsRead = wholeWords ? (n + 1) / 2 : (lowBytes ? n : 0);
    // The check is written as a subtraction so that firstWord + wordsRead cannot overflow.
    if (wordsRead > 0 && (firstWord > image.size() || wordsRead > image.size() - firstWord)) return RefuseFrame(f);
    Begin(f, to, static_cast<uint8_t>(n + 2), 32, false);
    // Types that carry no payload send zeros rather than an earlier frame's bytes.
    Zero(f, 3, 2 + n);
    for (size_t i = 0; i < n && wordsRead > 0; ++i) {
        const uint16_t word = image[firstWord + (wholeWords ? i / 2 : i)];
        f[3 + i] = static_cast<uint8_t>(wholeWords && (i & 1) ? word >> 8 : word);
    }
    return true;
}

bool BuildDeviceFlagsFrame(CommandFrame& f, AddressByte to, const DeviceRecord& d, const TargetMemory& target,
                           bool flag, uint8_t value) {
    Begin(f, to, 7, 34, false);
    uint8_t bits = 0;
    if (d.Mode84) bits |= 0x01;
    if (d.Bit12) bits |= 0x02;
    if (ParityShiftOf(d, target)) bits |= 0x04;
    if (flag) bits |= 0x08;
    if (d.VppBefore) bits |= 0x10;
    if (d.Pic17Ser) bits |= 0x20;
    if (d.bTxEdgeFalling) bits |= 0x40;
    if (d.bRxSampleRising) bits |= 0x80;
    f[3] = bits;
    // Mode84 devices send FlashBulkDur in byte 5; all other devices send CycMax, Dur71 + 1 and
    // OverCoef in bytes 4 to 6.
    if (!d.Mode84) {
        f[4] = static_cast<uint8_t>(d.CycMax);
        f[5] = static_cast<uint8_t>(d.Dur71 + 1);
        f[6] = static_cast<uint8_t>(d.OverCoef);
    } else {
        // Bytes 4 and 6 carry nothing for these devices: zero, not stale bytes.
        f[4] = 0;
        f[5] = static_cast<uint8_t>(d.FlashBulkDur);
        f[6] = 0;
    }
    // A zero value falls back to the device's FlashProgDur.
    f[7] = value != 0 ? value : static_cast<uint8_t>(d.FlashProgDur);
    return true;
}

bool BuildSetVoltagesFrame(CommandFrame& f, AddressByte to, uint16_t vddLevel, float vpp, float vddToVppMs,
                           int8_t vddCorrection, int8_t vppCorrection) {
    Begin(f, to, 5, 35, false);
    int vdd = vddLevel >> 8;
    // The correction applies only within ±29 and is divided by 4 with truncation, so 7 adds 1 and
    // -7 subtracts 1.
    if (vddCorrection >= -29 && vddCorrection <= 29) vdd += vddCorrection / 4;
    // 13 V × 2481.23 is 32256 = 0x7E00, which gives 126, before the Vpp correction (within ±49)
    // adds its value divided by 10.
    int vppByte = HighByteOfScaled(vpp, 2481.230769230769);
    if (vppCorrection >= -49 && vppCorrection <= 49) vppByte += vppCorrection / 10;
    f[3] = static_cast<uint8_t>(vdd);
    f[4] = static_cast<uint8_t>(vppByte);
    const int tenths = VddToVppTenths(vddToVppMs);
    // Under 1 ms, zero included, sends 20; otherwise whole milliseconds are sent, so 2.5 ms (25
    // tenths) sends 2.
    f[5] = static_cast<uint8_t>(tenths < 10 ? 20 : tenths / 10);
    return true;
}

bool BuildWordParameterFrame(CommandFrame& f, AddressByte to, uint16_t n) {
    Begin(f, to, 4, 36, false);
    Put16(f, 3, n);
    return true;
}

bool BuildWriteDataBytesFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data) {
    return BuildRawCountFrame(f, to, 37, false, data);
}

bool BuildReadDataFrame(CommandFrame& f, AddressByte to) {
    Begin(f, to, 2, 38, true);
    return true;
}

bool BuildReadDataCountFrame(CommandFrame& f, AddressByte to, uint8_t count) {
    Begin(f, to, 3, 38, true);
    f[3] = count;
    return true;
}

bool BuildEraseFrame(CommandFrame& f, AddressByte to, uint8_t sequence, std::span<const uint8_t, 24> eraseBytes) {
    // The sequence goes in byte 3 and the 24 erase bytes in bytes 4 to 27, with zeros up to byte
    // 66.
    Begin(f, to, 66, 41, false);
    Zero(f, 3, 66);
    f[3] = sequence;
    PutBytes(f, 4, eraseBytes);
    return true;
}

bool BuildWriteSettingByteFrame(CommandFrame& f, AddressByte to, uint8_t index, uint8_t value) {
    Begin(f, to, 4, 43, false);
    f[3] = index;
    f[4] = value;
    return true;
}

bool BuildReadSettingByteFrame(CommandFrame& f, AddressByte to, uint8_t index) {
    Begin(f, to, 3, 44, true);
    f[3] = index;
    return true;
}

bool BuildTargetOptionsFrame(CommandFrame& f, AddressByte to, const DeviceRecord& d, const TargetMemory& target,
                             const KivSettings& s, bool optionTypeBit1, bool selfTest, bool flagB,
                             std::span<const uint8_t, 4> selfTestBytes) {
    Begin(f, to, 18, 47, false);
    Zero(f, 3, 18);
    // Byte 3 is always 1; self-test adds 0x5E in byte 5 and bit 0 of byte 6.
    f[3] = 1;
    if (selfTest) {
        f[5] = 0x5E;
        f[6] |= 0x01;
    }
    uint8_t bits = 0;
    // Bit 0 needs all three: preference bit 0x20, the programmer's option bit and a Mode84 device.
    if ((s.Preferences & 0x20) && optionTypeBit1 && d.Mode84) bits |= 0x01;
    if (d.EndForFlash) bits |= 0x02;
    if (d.RemCpErase) bits |= 0x04;
    if (flagB) bits |= 0x08;
    // The record's own family flags, as the programmer reads them; the
    // programmer's own flash is a serial flash whatever the device is.
    if (d.bPic18F) bits |= 0x10;
    if (d.bDsPic) bits |= 0x20;
    if (d.bIntAt45 || target.programmerFlash) bits |= 0x40;
    if (d.bPosPmCnt) bits |= 0x80;
    f[7] = bits;
    // VddOff is truncated to a whole number, and zero, negative or NaN values send 0.
    f[8] = static_cast<uint8_t>(s.VddOff > 0.0f ? static_cast<uint32_t>(s.VddOff) : 0u);
    const int tenths = VddToVppTenths(s.VddToVpp);
    // This is the reverse of the voltages frame: under 1 ms sends tenths × 10 (0.5 ms gives 50),
    // while 1 ms or more sends 0.
    f[9] = static_cast<uint8_t>(tenths < 10 ? tenths * 10 : 0);
    f[10] = static_cast<uint8_t>(d.DspType);
    PutBytes(f, 11, selfTestBytes);
    return true;
}

bool BuildReadConfigFrame(CommandFrame& f, AddressByte to) {
    Begin(f, to, 2, 48, true);
    return true;
}

bool BuildReadConfigCountFrame(CommandFrame& f, AddressByte to, uint8_t count) {
    Begin(f, to, 3, 48, true);
    f[3] = count;
    return true;
}

bool BuildReadSingleWordFrame(CommandFrame& f, AddressByte to, uint8_t value) {
    Begin(f, to, 10, 49, true);
    Zero(f, 3, 10);
    f[3] = value;
    return true;
}

bool BuildEnterBootFrame(CommandFrame& f, AddressByte to, uint8_t value) {
    Begin(f, to, 18, 127, false);
    Zero(f, 3, 18);
    // Entering boot sends the two marker bytes in the opposite order from leaving it (bytes 3 and
    // 4).
    f[3] = 0xAA;
    f[4] = 0x55;
    f[5] = value;
    return true;
}

bool BuildLeaveBootFrame(CommandFrame& f, AddressByte to, bool flag) {
    Begin(f, to, 18, 128, false);
    Zero(f, 3, 18);
    f[3] = 0x55;
    f[4] = 0xAA;
    f[5] = flag ? 1 : 0;
    return true;
}

bool BuildBootAddressFrame(CommandFrame& f, AddressByte to, uint32_t address) {
    Begin(f, to, 6, 129, false);
    // The 32-bit boot address goes low byte first in bytes 3 to 6, with n = 6.
    Put32(f, 3, address);
    return true;
}

bool BuildBootWriteFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data) {
    return BuildRawCountFrame(f, to, 130, false, data);
}

bool BuildBootReadFrame(CommandFrame& f, AddressByte to, uint8_t count) {
    Begin(f, to, 3, 131, true);
    f[3] = count;
    return true;
}
}  // namespace kiv
