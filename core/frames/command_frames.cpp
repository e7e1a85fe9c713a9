#include "frames/command_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/fuse_set.h"
#include "link/programmer_info.h"
#include "platform/host_events.h"
#include "platform/settings.h"
#include "platform/status_lines.h"

namespace kiv {
namespace {

void Begin(CommandFrame& f, uint8_t n, uint8_t code, bool reply) {
    f[0] = n;
    f[1] = Link().addressByte;
    f[2] = code;
    f[kReplyFlagIndex] = reply ? 1 : 0;
}

void Zero(CommandFrame& f, size_t first, size_t last) {
    std::memset(f.bytes + first, 0, last - first + 1);
}

void Put16(CommandFrame& f, size_t at, uint32_t value) {
    f[at] = static_cast<uint8_t>(value);
    f[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(CommandFrame& f, size_t at, uint32_t value) {
    Put16(f, at, value);
    Put16(f, at + 2, value >> 16);
}

// A payload that does not fit leaves a frame the link will not send.
bool Refuse(CommandFrame& f) {
    f[0] = 0;
    return false;
}

bool Fits(int count) { return count >= 0 && count <= kMaxPayload; }

bool BuildRawCountFrame(CommandFrame& f, uint8_t code, bool reply, const uint8_t* data, int count) {
    if (!Fits(count) || (data == nullptr && count > 0)) return Refuse(f);
    Begin(f, static_cast<uint8_t>(count + 2), code, reply);
    if (count > 0) std::memcpy(f.bytes + 3, data, static_cast<size_t>(count));
    return true;
}

bool InSpan(const ImageSpan& span, size_t offset, size_t n) {
    return span.data != nullptr && offset <= span.size && n <= span.size - offset;
}

const uint8_t* SpanAt(const ImageSpan& span, size_t offset, int count) {
    if (count < 0 || !InSpan(span, offset, static_cast<size_t>(count))) return nullptr;
    return span.data + offset;
}

// Copies min(n, what both sides hold); true when that was all of n.
bool CopyBounded(uint8_t* to, size_t toSize, const uint8_t* from, size_t fromSize, size_t n) {
    if (to == nullptr || from == nullptr) return n == 0;
    const size_t count = std::min({n, toSize, fromSize});
    std::memmove(to, from, count);
    return count == n;
}

const uint8_t* ReplyData() { return Link().reply + 1; }
constexpr size_t kReplyDataSize = kFrameSize - 1;

bool SixteenBitConfigMode() { return CurrentDeviceForFrames().b18Jof18F == 2; }

bool IsWideFamily(const DeviceRecord& d) { return d.bPic18F || d.bDsPic || d.bPosPmCnt; }

uint8_t HighByteOfScaled(float value, double scale) {
    const long scaled = std::lround(static_cast<double>(value) * scale);
    return static_cast<uint8_t>(static_cast<unsigned long>(scaled) >> 8);
}

}  // namespace

FrameBuffers& Frames() {
    static FrameBuffers buffers;
    return buffers;
}

const DeviceRecord& CurrentDeviceForFrames() {
    static const DeviceRecord none{};
    const DeviceRecord* device = Frames().device;
    return device ? *device : none;
}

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

int VddToVppTenths(float ms) {
    if (!(ms > 0.0f)) return 0;
    return static_cast<int>(std::lround(static_cast<double>(ms) * 10.0));
}

// ---- Builders ---------------------------------------------------------------

bool BuildSetAddressFrame(CommandFrame& f, uint32_t address, const uint8_t key[4], bool firstBlock) {
    Begin(f, 18, 1, false);
    Zero(f, 3, 18);
    Put32(f, 3, address);
    if (key) std::memcpy(f.bytes + 7, key, 4);
    if (firstBlock) f[11] |= 0x01;
    return true;
}

bool BuildWriteWordsFrame(CommandFrame& f, const uint8_t* data, int count, uint32_t shift18) {
    if (!Fits(count) || (data == nullptr && count > 0)) return Refuse(f);
    Begin(f, static_cast<uint8_t>(count + 2), 2, false);
    for (int i = 0; i < count; i += 2) {
        // An odd last byte is a word whose high byte is 0; only its low byte goes.
        const uint16_t word = static_cast<uint16_t>(data[i] | (i + 1 < count ? data[i + 1] << 8 : 0));
        const uint16_t coded = EncodeWordParity(word, shift18);
        f[3 + static_cast<size_t>(i)] = static_cast<uint8_t>(coded);
        if (i + 1 < count) f[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(coded >> 8);
    }
    return true;
}

bool BuildReadWordsFrame(CommandFrame& f, uint8_t count) {
    Begin(f, 3, 3, true);
    f[3] = count;
    return true;
}

bool BuildSetRamAddressFrame(CommandFrame& f, uint16_t address) {
    Begin(f, 18, 4, false);
    Zero(f, 3, 18);
    Put16(f, 3, address);
    return true;
}

bool BuildWriteRamFrame(CommandFrame& f, const uint8_t* data, int count) {
    return BuildRawCountFrame(f, 5, false, data, count);
}

bool BuildReadRamFrame(CommandFrame& f, uint8_t count) {
    Begin(f, 3, 6, true);
    f[3] = count;
    return true;
}

bool BuildRamUsageFrame(CommandFrame& f, uint32_t a, uint16_t b, uint32_t c, uint16_t d, uint8_t e) {
    Begin(f, 34, 7, false);
    Zero(f, 3, 34);
    Put32(f, 3, a);
    Put16(f, 7, b);
    Put32(f, 9, c);
    Put16(f, 13, d);
    f[15] = e;
    return true;
}

bool BuildShutdownFrame(CommandFrame& f) {
    Begin(f, 2, 8, false);
    return true;
}

bool BuildModeParametersFrame(CommandFrame& f, const DeviceRecord& d, const KivSettings& s,
                              bool callerFlag, uint8_t callerByte, uint8_t firstImageByte,
                              uint8_t i2cBlock) {
    Begin(f, 18, 10, false);
    Zero(f, 3, 18);
    const bool wide = IsWideFamily(d);
    if (d.KeeProg >= 128) {
        uint8_t mode = static_cast<uint8_t>(d.KeeProg & ~0x08u);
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
    if (d.I2cProg >= 128) {
        f[6] = static_cast<uint8_t>(d.I2cProg);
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
    f[11] = HighByteOfScaled(s.ClockDataVoltage, 6553.6);
    f[12] = static_cast<uint8_t>(d.FlashDmDur);
    f[13] = static_cast<uint8_t>(d.FlashCbDur);
    f[14] = static_cast<uint8_t>(d.bNoEepgdCfgs);
    f[15] = static_cast<uint8_t>(d.bVppKeySeq);
    f[16] = static_cast<uint8_t>(d.BufferSize >> 8);
    return true;
}

bool BuildWriteKeyFrame(CommandFrame& f, const uint8_t key[8]) {
    Begin(f, 11, 11, false);
    uint8_t any = 0;
    for (int i = 0; i < 8; ++i) {
        f[3 + static_cast<size_t>(i)] = key[i];
        any |= key[i];
    }
    f[11] = any ? 1 : 0;
    return true;
}

bool BuildKeyRequestFrame(CommandFrame& f, const uint8_t bytes[8], uint8_t extra) {
    Begin(f, 11, 12, true);
    std::memcpy(f.bytes + 3, bytes, 8);
    f[11] = extra;
    return true;
}

bool BuildIndicatorsFrame(CommandFrame& f, const uint8_t indicators[6]) {
    Begin(f, 18, 13, false);
    Zero(f, 3, 18);
    std::memcpy(f.bytes + 3, indicators, 6);
    return true;
}

bool BuildIdentifyFrame(CommandFrame& f, bool addressAssignment) {
    Begin(f, 2, addressAssignment ? 14 : 33, true);
    return true;
}

bool BuildAssignBoxAddressFrame(CommandFrame& f, uint16_t box) {
    Begin(f, 18, 15, false);
    Zero(f, 3, 18);
    Put16(f, 3, static_cast<uint16_t>(box * 4u));
    return true;
}

bool BuildPortableSettingsFrame(CommandFrame& f, uint8_t mode, uint16_t counterLimit, uint8_t buttonLock) {
    Begin(f, 18, 16, false);
    Zero(f, 3, 18);
    f[3] = mode;
    Put16(f, 4, counterLimit);
    f[6] = buttonLock;
    return true;
}

bool BuildReadStatusFrame(CommandFrame& f, uint8_t environment, uint8_t selector, bool dontSwitchEnv) {
    Begin(f, 10, 17, true);
    Zero(f, 3, 10);
    f[3] = dontSwitchEnv ? 0xFF : environment;
    f[4] = selector;
    return true;
}

bool BuildSerialNumberFrame(CommandFrame& f, uint8_t enabled, uint32_t address, uint8_t length,
                            const uint8_t value[8], uint8_t method) {
    Begin(f, 34, 18, true);
    Zero(f, 3, 34);
    f[3] = enabled;
    Put32(f, 4, address);
    f[8] = length;
    if (value) std::memcpy(f.bytes + 9, value, 8);
    f[17] = method;
    return true;
}

bool BuildStandaloneControlFrame(CommandFrame& f, uint8_t action, uint8_t second) {
    Begin(f, 10, 19, false);
    Zero(f, 3, 10);
    f[3] = action;
    f[4] = second;
    return true;
}

bool BuildReadStandaloneResultFrame(CommandFrame& f, uint8_t channel) {
    Begin(f, 10, 20, true);
    Zero(f, 3, 10);
    f[3] = channel;
    return true;
}

bool BuildSetLinkSpeedFrame(CommandFrame& f, uint8_t speedIndex, bool standalone) {
    Begin(f, 18, standalone ? 23 : 22, false);
    Zero(f, 3, 18);
    f[3] = speedIndex;
    return true;
}

bool BuildPeCommandFrame(CommandFrame& f, const uint8_t* data, int count) {
    if (!Fits(count) || (data == nullptr && count > 0)) return Refuse(f);
    Begin(f, static_cast<uint8_t>(count + 2), 26, true);
    Zero(f, 3, 34);
    if (count > 0) std::memcpy(f.bytes + 3, data, static_cast<size_t>(count));
    return true;
}

bool BuildSetWordAddressFrame(CommandFrame& f, uint16_t address) {
    Begin(f, 4, 31, false);
    Put16(f, 3, address);
    return true;
}

bool BuildWriteSingleWordFrame(CommandFrame& f, uint16_t word) {
    Begin(f, 4, 32, false);
    Put16(f, 3, word);
    return true;
}

bool BuildWriteImageWordsFrame(CommandFrame& f, const DeviceRecord& d, const uint16_t* image,
                               size_t imageWords, uint32_t firstWord, int count) {
    if (!Fits(count)) return Refuse(f);
    const size_t n = static_cast<size_t>(count);
    const bool wholeWords = d.bDsPic && (d.DspType == 0 || d.DspType == 3);
    const bool lowBytes = !d.bDsPic || d.DspType == 1 || d.DspType == 4 || d.DspType == 5 ||
                          d.DspType == 6 || d.DspType == 8 || d.DspType == 9;
    const size_t wordsRead = wholeWords ? (n + 1) / 2 : (lowBytes ? n : 0);
    if (wordsRead > 0 && (image == nullptr || firstWord > imageWords || wordsRead > imageWords - firstWord))
        return Refuse(f);
    Begin(f, static_cast<uint8_t>(count + 2), 32, false);
    // Types that carry no payload send zeros rather than an earlier frame's bytes.
    Zero(f, 3, 2 + n);
    for (size_t i = 0; i < n && wordsRead > 0; ++i) {
        const uint16_t word = image[firstWord + (wholeWords ? i / 2 : i)];
        f[3 + i] = static_cast<uint8_t>(wholeWords && (i & 1) ? word >> 8 : word);
    }
    return true;
}

bool BuildDeviceFlagsFrame(CommandFrame& f, const DeviceRecord& d, bool flag, uint8_t value) {
    Begin(f, 7, 34, false);
    uint8_t bits = 0;
    if (d.Mode84) bits |= 0x01;
    if (d.Bit12) bits |= 0x02;
    if (d.Shift18) bits |= 0x04;
    if (flag) bits |= 0x08;
    if (d.VppBefore) bits |= 0x10;
    if (d.Pic17Ser) bits |= 0x20;
    if (d.bTxEdgeFalling) bits |= 0x40;
    if (d.bRxSampleRising) bits |= 0x80;
    f[3] = bits;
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
    f[7] = value != 0 ? value : static_cast<uint8_t>(d.FlashProgDur);
    return true;
}

bool BuildSetVoltagesFrame(CommandFrame& f, uint16_t vddLevel, float vpp, float vddToVppMs,
                           int8_t vddCorrection, int8_t vppCorrection) {
    Begin(f, 5, 35, false);
    int vdd = vddLevel >> 8;
    if (vddCorrection >= -29 && vddCorrection <= 29) vdd += vddCorrection / 4;
    int vppByte = HighByteOfScaled(vpp, 2481.230769230769);
    if (vppCorrection >= -49 && vppCorrection <= 49) vppByte += vppCorrection / 10;
    f[3] = static_cast<uint8_t>(vdd);
    f[4] = static_cast<uint8_t>(vppByte);
    const int tenths = VddToVppTenths(vddToVppMs);
    f[5] = static_cast<uint8_t>(tenths < 10 ? 20 : tenths / 10);
    return true;
}

bool BuildWordParameterFrame(CommandFrame& f, uint16_t n) {
    Begin(f, 4, 36, false);
    Put16(f, 3, n);
    return true;
}

bool BuildWriteDataBytesFrame(CommandFrame& f, const uint8_t* data, int count) {
    return BuildRawCountFrame(f, 37, false, data, count);
}

bool BuildReadDataFrame(CommandFrame& f) {
    Begin(f, 2, 38, true);
    return true;
}

bool BuildReadDataCountFrame(CommandFrame& f, uint8_t count) {
    Begin(f, 3, 38, true);
    f[3] = count;
    return true;
}

bool BuildEraseFrame(CommandFrame& f, uint8_t sequence, const uint8_t eraseBytes[24]) {
    Begin(f, 66, 41, false);
    Zero(f, 3, 66);
    f[3] = sequence;
    if (eraseBytes) std::memcpy(f.bytes + 4, eraseBytes, 24);
    return true;
}

bool BuildWriteSettingByteFrame(CommandFrame& f, uint8_t index, uint8_t value) {
    Begin(f, 4, 43, false);
    f[3] = index;
    f[4] = value;
    return true;
}

bool BuildReadSettingByteFrame(CommandFrame& f, uint8_t index) {
    Begin(f, 3, 44, true);
    f[3] = index;
    return true;
}

bool BuildTargetOptionsFrame(CommandFrame& f, const DeviceRecord& d, const KivSettings& s,
                             bool optionTypeBit1, bool selfTest, bool flagB,
                             const uint8_t selfTestBytes[4]) {
    Begin(f, 18, 47, false);
    Zero(f, 3, 18);
    f[3] = 1;
    if (selfTest) {
        f[5] = 0x5E;
        f[6] |= 0x01;
    }
    uint8_t bits = 0;
    if ((s.Preferences & 0x20) && optionTypeBit1 && d.Mode84) bits |= 0x01;
    if (d.EndForFlash) bits |= 0x02;
    if (d.RemCpErase) bits |= 0x04;
    if (flagB) bits |= 0x08;
    if (d.bPic18F) bits |= 0x10;
    if (d.bDsPic) bits |= 0x20;
    if (d.bIntAt45) bits |= 0x40;
    if (d.bPosPmCnt) bits |= 0x80;
    f[7] = bits;
    f[8] = static_cast<uint8_t>(s.VddOff > 0.0f ? static_cast<uint32_t>(s.VddOff) : 0u);
    const int tenths = VddToVppTenths(s.VddToVpp);
    f[9] = static_cast<uint8_t>(tenths < 10 ? tenths * 10 : 0);
    f[10] = static_cast<uint8_t>(d.DspType);
    if (selfTestBytes) std::memcpy(f.bytes + 11, selfTestBytes, 4);
    return true;
}

bool BuildReadConfigFrame(CommandFrame& f) {
    Begin(f, 2, 48, true);
    return true;
}

bool BuildReadConfigCountFrame(CommandFrame& f, uint8_t count) {
    Begin(f, 3, 48, true);
    f[3] = count;
    return true;
}

bool BuildReadSingleWordFrame(CommandFrame& f, uint8_t value) {
    Begin(f, 10, 49, true);
    Zero(f, 3, 10);
    f[3] = value;
    return true;
}

bool BuildEnterBootFrame(CommandFrame& f, uint8_t value) {
    Begin(f, 18, 127, false);
    Zero(f, 3, 18);
    f[3] = 0xAA;
    f[4] = 0x55;
    f[5] = value;
    return true;
}

bool BuildLeaveBootFrame(CommandFrame& f, bool flag) {
    Begin(f, 18, 128, false);
    Zero(f, 3, 18);
    f[3] = 0x55;
    f[4] = 0xAA;
    f[5] = flag ? 1 : 0;
    return true;
}

bool BuildBootAddressFrame(CommandFrame& f, uint32_t address) {
    Begin(f, 6, 129, false);
    Put32(f, 3, address);
    return true;
}

bool BuildBootWriteFrame(CommandFrame& f, const uint8_t* data, int count) {
    return BuildRawCountFrame(f, 130, false, data, count);
}

bool BuildBootReadFrame(CommandFrame& f, uint8_t count) {
    Begin(f, 3, 131, true);
    f[3] = count;
    return true;
}

// ---- Put wrappers -------------------------------------------------------------

namespace {

CommandFrame& Command() { return Link().commandFrame; }

bool SetAddressInto(CommandFrame& f, uint32_t address) {
    const DeviceRecord& d = CurrentDeviceForFrames();
    const uint8_t key[4] = {static_cast<uint8_t>(d.KeyByte0), static_cast<uint8_t>(d.KeyByte1),
                            static_cast<uint8_t>(d.KeyByte2), static_cast<uint8_t>(d.KeyByte3)};
    FrameBuffers& b = Frames();
    const bool first = b.firstBlockPending;
    b.firstBlockPending = false;
    return BuildSetAddressFrame(f, address, key, first);
}

bool WriteWordsFromSpan(const ImageSpan& span, size_t offset, int count) {
    const uint8_t* data = SpanAt(span, offset, count);
    if (data == nullptr) return Refuse(Command());
    return BuildWriteWordsFrame(Command(), data, count, CurrentDeviceForFrames().Shift18);
}

bool RamOffsetValid(size_t offset, int count) {
    return count >= 0 && offset <= sizeof Frames().ramWrite &&
           static_cast<size_t>(count) <= sizeof Frames().ramWrite - offset;
}

}  // namespace

bool PutSetAddressFrame(uint32_t address) { return SetAddressInto(Command(), address); }

bool PutSetAddressFrameAll(uint32_t address) {
    LinkState& link = Link();
    link.prefixArmed = SetAddressInto(link.prefixFrame, address);
    return link.prefixArmed;
}

bool PutWriteWordsFrame(const uint8_t* data, int count) {
    return BuildWriteWordsFrame(Command(), data, count, CurrentDeviceForFrames().Shift18);
}

bool PutPmWriteWordsFrame(size_t offset, int count) {
    return WriteWordsFromSpan(Frames().pmWrite, offset, count);
}

bool PutIdWriteWordsFrame(size_t offset, int count) {
    return WriteWordsFromSpan(Frames().idWrite, offset, count);
}

bool PutReadWordsFrame(uint8_t count) { return BuildReadWordsFrame(Command(), count); }
bool PutReadOneWordFrame() { return BuildReadWordsFrame(Command(), 2); }
bool PutSetRamAddressFrame(uint16_t address) { return BuildSetRamAddressFrame(Command(), address); }

bool PutSetRamAddressFrameAll(uint16_t address) {
    LinkState& link = Link();
    link.prefixArmed = BuildSetRamAddressFrame(link.prefixFrame, address);
    return link.prefixArmed;
}

bool PutWriteRamFrame(size_t offset, int count) {
    if (!RamOffsetValid(offset, count)) return Refuse(Command());
    return BuildWriteRamFrame(Command(), Frames().ramWrite + offset, count);
}

bool PutReadRamFrame(uint8_t count) { return BuildReadRamFrame(Command(), count); }

bool PutRamUsageFrame() {
    const FrameBuffers& b = Frames();
    return BuildRamUsageFrame(Command(), b.ramUsage1, b.ramUsage2, b.ramUsage3, b.ramUsage4,
                              b.ramUsage5);
}

bool PutShutdownFrame() { return BuildShutdownFrame(Command()); }

bool PutModeParametersFrame(bool callerFlag, uint8_t callerByte) {
    const FrameBuffers& b = Frames();
    const uint8_t first = (b.pmWrite.data && b.pmWrite.size) ? b.pmWrite.data[0] : 0;
    return BuildModeParametersFrame(Command(), CurrentDeviceForFrames(), LiveSettings(), callerFlag,
                                    callerByte, first, b.i2cBlock);
}

bool PutWriteKeyFrame() { return BuildWriteKeyFrame(Command(), LiveSettings().ManKey); }
bool PutIndicatorsFrame() { return BuildIndicatorsFrame(Command(), Frames().indicators); }

bool PutPortableSettingsFrame(uint8_t mode, uint16_t counterLimit, uint8_t buttonLock) {
    return BuildPortableSettingsFrame(Command(), mode, counterLimit, buttonLock);
}

bool PutReadStatusFrame(uint8_t environment, uint8_t selector) {
    return BuildReadStatusFrame(Command(), environment, selector, LiveSettings().DontSwitchEnvByPc != 0);
}

bool PutSerialNumberFrame(uint8_t enabled, uint32_t address, uint8_t length, const uint8_t value[8],
                          uint8_t method) {
    return BuildSerialNumberFrame(Command(), enabled, address, length, value, method);
}

bool PutSetLinkSpeedFrame(uint8_t speedIndex) {
    return BuildSetLinkSpeedFrame(Command(), speedIndex, Frames().standaloneMode);
}

bool PutPeCommandFrame(int count) {
    const uint8_t* data = SpanAt(Frames().peCommand, 0, count);
    if (data == nullptr && count > 0) return Refuse(Command());
    return BuildPeCommandFrame(Command(), data, count);
}

bool PutSetWordAddressFrame(uint16_t address) { return BuildSetWordAddressFrame(Command(), address); }

bool PutConfigWordFrame(int index) {
    if (index < 0 || index >= kConfigWordCount) return Refuse(Command());
    const uint16_t word = Frames().outgoingConfigWords[index];
    return BuildWriteSingleWordFrame(Command(), EncodeWordParity(word, CurrentDeviceForFrames().Shift18));
}

bool PutWriteSingleWordFrame(uint16_t word) { return BuildWriteSingleWordFrame(Command(), word); }

bool PutWriteImageWordsFrame(uint32_t firstWord, int count, const uint16_t* image, size_t imageWords) {
    return BuildWriteImageWordsFrame(Command(), CurrentDeviceForFrames(), image, imageWords, firstWord,
                                     count);
}

bool PutIdentifyFrame() { return BuildIdentifyFrame(Command(), Link().addressAssignment); }

bool PutDeviceFlagsFrame(bool flag, uint8_t value) {
    return BuildDeviceFlagsFrame(Command(), CurrentDeviceForFrames(), flag, value);
}

bool PutSetVoltagesFrame(uint16_t vddLevel) {
    const KivSettings& s = LiveSettings();
    const auto& settingBytes = ProgrammerSettingBytes();
    SetLastSentVddLevel(vddLevel);
    return BuildSetVoltagesFrame(Command(), vddLevel, s.Vpp, s.VddToVpp,
                                 static_cast<int8_t>(settingBytes[2]),
                                 static_cast<int8_t>(settingBytes[3]));
}

bool PutWordParameterFrame(uint16_t n) { return BuildWordParameterFrame(Command(), n); }

bool PutWriteDataBytesFrame(size_t offset, int count) {
    const uint8_t* data = SpanAt(Frames().dmWrite, offset, count);
    if (data == nullptr && count > 0) return Refuse(Command());
    return BuildWriteDataBytesFrame(Command(), data, count);
}

bool PutReadDataFrame() { return BuildReadDataFrame(Command()); }
bool PutReadDataCountFrame(uint8_t count) { return BuildReadDataCountFrame(Command(), count); }

bool PutEraseKeyFrame(uint8_t sequence) {
    return BuildEraseFrame(Command(), sequence, Frames().eraseBytes);
}

bool PutWriteSettingByteFrame(uint8_t index, uint8_t value) {
    return BuildWriteSettingByteFrame(Command(), index, value);
}

bool PutReadSettingByteFrame(uint8_t index) { return BuildReadSettingByteFrame(Command(), index); }

bool PutTargetOptionsFrame(bool selfTest, bool flagB) {
    return BuildTargetOptionsFrame(Command(), CurrentDeviceForFrames(), LiveSettings(),
                                   LiveProgrammerInfo().optionTypeBit1 != 0, selfTest, flagB,
                                   Frames().selfTestBytes);
}

bool PutReadConfigFrame() { return BuildReadConfigFrame(Command()); }
bool PutReadConfigCountFrame(uint8_t count) { return BuildReadConfigCountFrame(Command(), count); }
bool PutReadSingleWordFrame(uint8_t value) { return BuildReadSingleWordFrame(Command(), value); }
bool PutEnterBootFrame(uint8_t value) { return BuildEnterBootFrame(Command(), value); }

// ---- Copy routines ------------------------------------------------------------

namespace {

bool ReplyToSpan(const ImageSpan& span, size_t offset, size_t n) {
    if (span.data == nullptr || offset > span.size) return n == 0;
    return CopyBounded(span.data + offset, span.size - offset, ReplyData(), kReplyDataSize, n);
}

bool SpanToSendBuffer(const ImageSpan& span, size_t offset, size_t n) {
    if (span.data == nullptr || offset > span.size) return n == 0;
    return CopyBounded(Frames().outgoingBytes, sizeof Frames().outgoingBytes, span.data + offset,
                       span.size - offset, n);
}

bool SpanOverSpan(const ImageSpan& to, const ImageSpan& from, size_t offset, size_t n) {
    if (to.data == nullptr || from.data == nullptr || offset > to.size || offset > from.size)
        return n == 0;
    return CopyBounded(to.data + offset, to.size - offset, from.data + offset, from.size - offset, n);
}

// Words <-> bytes between the configuration words and a byte area.
void BytesToWords(uint16_t* words, const uint8_t* bytes, size_t byteLimit, size_t n, int bytesPerWord) {
    n = std::min(n, byteLimit);
    for (size_t i = 0, w = 0; i < n && w < static_cast<size_t>(kConfigWordCount); i += bytesPerWord, ++w) {
        uint16_t word = bytes[i];
        if (bytesPerWord == 2 && i + 1 < n) word = static_cast<uint16_t>(word | bytes[i + 1] << 8);
        words[w] = word;
    }
}

void WordsToBytes(uint8_t* bytes, size_t byteLimit, const uint16_t* words, size_t n, int bytesPerWord) {
    n = std::min(n, byteLimit);
    for (size_t i = 0, w = 0; i < n && w < static_cast<size_t>(kConfigWordCount); i += bytesPerWord, ++w) {
        bytes[i] = static_cast<uint8_t>(words[w]);
        if (bytesPerWord == 2 && i + 1 < n) bytes[i + 1] = static_cast<uint8_t>(words[w] >> 8);
    }
}

}  // namespace

bool StoreReplyInPmRead(size_t offset, size_t n) { return ReplyToSpan(Frames().pmRead, offset, n); }
bool StoreReplyInIdRead(size_t n) { return ReplyToSpan(Frames().idRead, 0, n); }
bool StoreReplyInDmRead(size_t offset, size_t n) { return ReplyToSpan(Frames().dmRead, offset, n); }

bool StoreReplyInRamReadBuffer(size_t offset, size_t n) {
    FrameBuffers& b = Frames();
    if (offset > sizeof b.ramRead) return n == 0;
    return CopyBounded(b.ramRead + offset, sizeof b.ramRead - offset, ReplyData(), kReplyDataSize, n);
}

bool CopyPmToSendBuffer(size_t offset, size_t n) { return SpanToSendBuffer(Frames().pmWrite, offset, n); }
bool CopyIdToSendBuffer(size_t n) { return SpanToSendBuffer(Frames().idWrite, 0, n); }
bool CopyDmToSendBuffer(size_t offset, size_t n) { return SpanToSendBuffer(Frames().dmWrite, offset, n); }

bool CopyPmReadToImage(size_t offset, size_t n) {
    return SpanOverSpan(Frames().pmWrite, Frames().pmRead, offset, n);
}

void CopyIdReadToImage() {
    const DeviceRecord& d = CurrentDeviceForFrames();
    if (d.IdSize == 0) return;
    const FrameBuffers& b = Frames();
    SpanOverSpan(b.idWrite, b.idRead, 0, std::min(b.idWrite.size, b.idRead.size));
    NotifyManIdChange(d.IdSize);
}

void CopyDmReadToImage(size_t offset, size_t n) {
    if (CurrentDeviceForFrames().DmSize == 0) return;
    SpanOverSpan(Frames().dmWrite, Frames().dmRead, offset, n);
}

void LoadConfigWordsToSend() {
    FrameBuffers& b = Frames();
    std::memcpy(b.outgoingConfigWords, ConfigWords(), sizeof b.outgoingConfigWords);
}

void LoadFirstConfigWords() {
    FrameBuffers& b = Frames();
    b.outgoingConfigWords[0] = b.configWords[0];
    if (CurrentDeviceForFrames().FuQuan == 2) b.outgoingConfigWords[1] = b.configWords[1];
}

void PutConfigWordBytes(int index) {
    if (index < 0 || index >= kConfigWordCount) return;
    FrameBuffers& b = Frames();
    b.outgoingBytes[0] = static_cast<uint8_t>(b.outgoingConfigWords[index]);
    b.outgoingBytes[1] = static_cast<uint8_t>(b.outgoingConfigWords[index] >> 8);
}

void StoreReplyConfigWords(size_t n) {
    BytesToWords(ConfigWords(), ReplyData(), kReplyDataSize, n, SixteenBitConfigMode() ? 2 : 1);
}

void PutConfigWordsToSend(size_t n) {
    FrameBuffers& b = Frames();
    WordsToBytes(b.outgoingBytes, sizeof b.outgoingBytes, b.outgoingConfigWords, n,
                 SixteenBitConfigMode() ? 2 : 1);
}

void StoreReplyConfigPairs(size_t n) {
    BytesToWords(ConfigWords(), ReplyData(), kReplyDataSize, n, 2);
}

void PutConfigPairsToSend(size_t n) {
    FrameBuffers& b = Frames();
    WordsToBytes(b.outgoingBytes, sizeof b.outgoingBytes, b.outgoingConfigWords, n, 2);
}

void StoreReplyConfigBytes(size_t n) {
    BytesToWords(ConfigWords(), ReplyData(), kReplyDataSize, n, 1);
}

void PutConfigBytesToSend(size_t n) {
    FrameBuffers& b = Frames();
    WordsToBytes(b.outgoingBytes, sizeof b.outgoingBytes, b.outgoingConfigWords, n, 1);
}

void StoreReplyConfigTriples(size_t offset) {
    const DeviceRecord& d = CurrentDeviceForFrames();
    const uint8_t* reply = Link().reply;
    const size_t words = std::min<size_t>(d.FuQuan, kConfigWordCount);
    for (size_t i = 0; i < words; ++i) {
        const size_t at = 1 + offset + 3 * i;
        if (at + 1 >= kFrameSize) break;
        uint16_t word = static_cast<uint16_t>(reply[at] | reply[at + 1] << 8);
        if (d.DspType == 8) word &= 0xFF;
        Frames().configWords[i] = word;
    }
}

void SetDmReadByte(size_t index, uint8_t value) {
    ImageSpan& span = Frames().dmRead;
    if (span.data != nullptr && index < span.size) span.data[index] = value;
}

void SetConfigWord(int index, uint16_t value) {
    if (index >= 0 && index < kConfigWordCount) Frames().configWords[index] = value;
}

int TestConfigByte1Bit7Clear() { return (Frames().configWords[0] & 0x8000) == 0 ? 1 : 0; }

int IsCodeProtected() {
    const DeviceRecord& d = CurrentDeviceForFrames();
    const FuseDescriptor* fuse = FindCodeProtectFuse(d.FuseSet);
    if (fuse == nullptr || fuse->word >= kConfigWordCount || fuse->settingCount == 0) return 0;
    // Protected means "not at the unprotected setting". The database does not
    // list that setting first ("ON" usually comes before "OFF"), so it is
    // found by name, else as the erased state (every fuse bit 1: protection
    // bits are active low), else the first setting stands for it.
    const uint32_t count = std::min<uint32_t>(fuse->settingCount, kMaxFuseSettings);
    uint16_t off = fuse->settingValues[0];
    bool named = false;
    for (uint32_t i = 0; i < count && !named; ++i) {
        if (std::strcmp(fuse->settingNames[i], "OFF") == 0) {
            off = fuse->settingValues[i];
            named = true;
        }
    }
    for (uint32_t i = 0; i < count && !named; ++i) {
        if ((fuse->settingValues[i] & fuse->mask) == fuse->mask) {
            off = fuse->settingValues[i];
            break;
        }
    }
    const uint32_t word = Frames().configWords[fuse->word];
    return ((word ^ off) & fuse->mask & d.CsMaskFu) != 0 ? 1 : 0;
}

namespace {
ImageSpan SpanOf(std::vector<uint8_t>& buffer) { return {buffer.empty() ? nullptr : buffer.data(), buffer.size()}; }
}  // namespace

void PublishDeviceBuffers() {
    DeviceContext& c = Device();
    FrameBuffers& f = Frames();
    f.device = c.selected ? &c.record : nullptr;
    f.pmWrite = SpanOf(c.images.pm);
    f.pmRead = SpanOf(c.images.pmCopy);
    f.idWrite = SpanOf(c.images.id);
    f.idRead = SpanOf(c.images.idCopy);
    f.dmWrite = SpanOf(c.images.dm);
    f.dmRead = SpanOf(c.images.dmCopy);
}

void ResetFramesState() { Frames() = FrameBuffers{}; }

}  // namespace kiv
