// Command frames: the builders that fill a 200-byte frame for each command
// the library sends, the Put wrappers that fill the engine's command frame
// (or the retry prefix frame) from the current device, the settings and the
// engine buffers, and the copy routines between the reply, the images and
// the staging buffers.
//
// A builder writes bytes 0, 1, 2 and 199 and its payload. A payload that does
// not fit the frame (more than 195 bytes) is refused: the builder returns
// false and leaves a frame of count 0, which the link never sends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/current_device.h"
#include "device/device_record.h"
#include "kiv_api.h"
#include "link/link.h"

namespace kiv {

constexpr int kMaxPayload = kMaxFrameCount - 2;  // 195
constexpr int kConfigWordCount = kConfigWordTotal;

// The configuration buffer as the frames see it: the device context's
// configuration words (word i = configuration word i), one storage for the
// image and the frames. Indexing only: ConfigWords() is the storage itself.
struct ConfigWordView {
    uint16_t& operator[](size_t i) const { return ConfigWords()[i]; }
};

struct ImageSpan {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Engine buffers that the frames read and the copy routines fill. The image
// spans belong to the device's image buffers; the rest lives here.
struct FrameBuffers {
    const DeviceRecord* device = nullptr;  // the current device; none reads as all zero

    ImageSpan pmWrite, pmRead, idWrite, idRead, dmWrite, dmRead;
    ImageSpan peCommand;  // the PE command buffer (the raw command block)

    ConfigWordView configWords;                           // configuration buffer
    uint16_t outgoingConfigWords[kConfigWordCount] = {};  // as sent with command 32
    uint8_t outgoingBytes[256] = {};                      // the staging area replies are compared with
    uint8_t ramWrite[256] = {};                           // programmer-RAM write buffer
    uint8_t ramRead[256] = {};                            // its read-back area

    // Values stored by KivRamUsage.
    uint32_t ramUsage1 = 0;
    uint16_t ramUsage2 = 0;
    uint32_t ramUsage3 = 0;
    uint16_t ramUsage4 = 0;
    uint8_t ramUsage5 = 0;

    uint8_t indicators[6] = {};  // bit 0 on, bit 7 a flag
    bool firstBlockPending = false;
    uint8_t i2cBlock = 0;           // current I2C EEPROM memory block
    uint8_t selfTestBytes[4] = {};  // set by KivSelfTest
    uint8_t eraseBytes[24] = {};    // set by the row-erase range checks
    bool standaloneMode = false;    // set-link-speed goes out as code 23
};

FrameBuffers& Frames();
const DeviceRecord& CurrentDeviceForFrames();

// The 14-bit-core word parity coding (Shift18 devices carry two parity bits).
uint16_t EncodeWordParity(uint16_t word, uint32_t shift18);

// ---- Builders -------------------------------------------------------------
bool BuildSetAddressFrame(CommandFrame& f, uint32_t address, const uint8_t key[4], bool firstBlock);
bool BuildWriteWordsFrame(CommandFrame& f, const uint8_t* data, int count, uint32_t shift18);
bool BuildReadWordsFrame(CommandFrame& f, uint8_t count);
bool BuildSetRamAddressFrame(CommandFrame& f, uint16_t address);
bool BuildWriteRamFrame(CommandFrame& f, const uint8_t* data, int count);
bool BuildReadRamFrame(CommandFrame& f, uint8_t count);
bool BuildRamUsageFrame(CommandFrame& f, uint32_t a, uint16_t b, uint32_t c, uint16_t d, uint8_t e);
bool BuildShutdownFrame(CommandFrame& f);
bool BuildModeParametersFrame(CommandFrame& f, const DeviceRecord& device, const KivSettings& settings,
                              bool callerFlag, uint8_t callerByte, uint8_t firstImageByte,
                              uint8_t i2cBlock);
bool BuildWriteKeyFrame(CommandFrame& f, const uint8_t key[8]);
bool BuildKeyRequestFrame(CommandFrame& f, const uint8_t bytes[8], uint8_t extra);
bool BuildIndicatorsFrame(CommandFrame& f, const uint8_t indicators[6]);
bool BuildIdentifyFrame(CommandFrame& f, bool addressAssignment);
bool BuildAssignBoxAddressFrame(CommandFrame& f, uint16_t box);
bool BuildPortableSettingsFrame(CommandFrame& f, uint8_t mode, uint16_t counterLimit, uint8_t buttonLock);
bool BuildReadStatusFrame(CommandFrame& f, uint8_t environment, uint8_t selector, bool dontSwitchEnv);
bool BuildSerialNumberFrame(CommandFrame& f, uint8_t enabled, uint32_t address, uint8_t length,
                            const uint8_t value[8], uint8_t method);
bool BuildStandaloneControlFrame(CommandFrame& f, uint8_t action, uint8_t second);
bool BuildReadStandaloneResultFrame(CommandFrame& f, uint8_t channel);
bool BuildSetLinkSpeedFrame(CommandFrame& f, uint8_t speedIndex, bool standalone);
bool BuildPeCommandFrame(CommandFrame& f, const uint8_t* data, int count);
bool BuildSetWordAddressFrame(CommandFrame& f, uint16_t address);
bool BuildWriteSingleWordFrame(CommandFrame& f, uint16_t word);
bool BuildWriteImageWordsFrame(CommandFrame& f, const DeviceRecord& device, const uint16_t* image,
                               size_t imageWords, uint32_t firstWord, int count);
bool BuildDeviceFlagsFrame(CommandFrame& f, const DeviceRecord& device, bool flag, uint8_t value);
// Vdd and Vpp corrections are the programmer setting bytes 2 and 3.
bool BuildSetVoltagesFrame(CommandFrame& f, uint16_t vddLevel, float vpp, float vddToVppMs,
                           int8_t vddCorrection, int8_t vppCorrection);
bool BuildWordParameterFrame(CommandFrame& f, uint16_t n);
bool BuildWriteDataBytesFrame(CommandFrame& f, const uint8_t* data, int count);
bool BuildReadDataFrame(CommandFrame& f);
bool BuildReadDataCountFrame(CommandFrame& f, uint8_t count);
bool BuildEraseFrame(CommandFrame& f, uint8_t sequence, const uint8_t eraseBytes[24]);
bool BuildWriteSettingByteFrame(CommandFrame& f, uint8_t index, uint8_t value);
bool BuildReadSettingByteFrame(CommandFrame& f, uint8_t index);
bool BuildTargetOptionsFrame(CommandFrame& f, const DeviceRecord& device, const KivSettings& settings,
                             bool optionTypeBit1, bool selfTest, bool flagB, const uint8_t selfTestBytes[4]);
bool BuildReadConfigFrame(CommandFrame& f);
bool BuildReadConfigCountFrame(CommandFrame& f, uint8_t count);
bool BuildReadSingleWordFrame(CommandFrame& f, uint8_t value);
bool BuildEnterBootFrame(CommandFrame& f, uint8_t value);
bool BuildLeaveBootFrame(CommandFrame& f, bool flag);
bool BuildBootAddressFrame(CommandFrame& f, uint32_t address);
bool BuildBootWriteFrame(CommandFrame& f, const uint8_t* data, int count);
bool BuildBootReadFrame(CommandFrame& f, uint8_t count);

// The Vdd-to-Vpp delay in tenths of a millisecond, as the frames round it.
int VddToVppTenths(float ms);

// ---- Put wrappers: the engine's command frame (the "All" ones: the retry
// prefix frame, armed) ------------------------------------------------------
bool PutSetAddressFrame(uint32_t address);
bool PutSetAddressFrameAll(uint32_t address);
bool PutWriteWordsFrame(const uint8_t* data, int count);
bool PutPmWriteWordsFrame(size_t offset, int count);
bool PutIdWriteWordsFrame(size_t offset, int count);
bool PutReadWordsFrame(uint8_t count);
bool PutReadOneWordFrame();
bool PutSetRamAddressFrame(uint16_t address);
bool PutSetRamAddressFrameAll(uint16_t address);
bool PutWriteRamFrame(size_t offset, int count);
bool PutReadRamFrame(uint8_t count);
bool PutRamUsageFrame();
bool PutShutdownFrame();
bool PutModeParametersFrame(bool callerFlag, uint8_t callerByte);
bool PutWriteKeyFrame();
bool PutIndicatorsFrame();
bool PutPortableSettingsFrame(uint8_t mode, uint16_t counterLimit, uint8_t buttonLock);
bool PutReadStatusFrame(uint8_t environment, uint8_t selector);
bool PutSerialNumberFrame(uint8_t enabled, uint32_t address, uint8_t length, const uint8_t value[8],
                          uint8_t method);
bool PutSetLinkSpeedFrame(uint8_t speedIndex);
bool PutPeCommandFrame(int count);
bool PutSetWordAddressFrame(uint16_t address);
bool PutConfigWordFrame(int index);
bool PutWriteSingleWordFrame(uint16_t word);
bool PutWriteImageWordsFrame(uint32_t firstWord, int count, const uint16_t* image, size_t imageWords);
bool PutIdentifyFrame();
bool PutDeviceFlagsFrame(bool flag, uint8_t value);
bool PutSetVoltagesFrame(uint16_t vddLevel);
bool PutWordParameterFrame(uint16_t n);
bool PutWriteDataBytesFrame(size_t offset, int count);
bool PutReadDataFrame();
bool PutReadDataCountFrame(uint8_t count);
bool PutEraseKeyFrame(uint8_t sequence);
bool PutWriteSettingByteFrame(uint8_t index, uint8_t value);
bool PutReadSettingByteFrame(uint8_t index);
bool PutTargetOptionsFrame(bool selfTest, bool flagB);
bool PutReadConfigFrame();
bool PutReadConfigCountFrame(uint8_t count);
bool PutReadSingleWordFrame(uint8_t value);
bool PutEnterBootFrame(uint8_t value);

// ---- Copy routines (reply data = reply bytes 1 on). Each copies only what
// lies inside both buffers and returns whether the whole request did. ------
bool StoreReplyInPmRead(size_t offset, size_t n);
bool StoreReplyInIdRead(size_t n);
bool StoreReplyInDmRead(size_t offset, size_t n);
bool StoreReplyInRamReadBuffer(size_t offset, size_t n);
bool CopyPmToSendBuffer(size_t offset, size_t n);
bool CopyIdToSendBuffer(size_t n);
bool CopyDmToSendBuffer(size_t offset, size_t n);
bool CopyPmReadToImage(size_t offset, size_t n);
void CopyIdReadToImage();
void CopyDmReadToImage(size_t offset, size_t n);
void LoadConfigWordsToSend();
void LoadFirstConfigWords();
void PutConfigWordBytes(int index);
void StoreReplyConfigWords(size_t n);
void PutConfigWordsToSend(size_t n);
void StoreReplyConfigPairs(size_t n);
void PutConfigPairsToSend(size_t n);
void StoreReplyConfigBytes(size_t n);
void PutConfigBytesToSend(size_t n);
void StoreReplyConfigTriples(size_t offset);
void SetDmReadByte(size_t index, uint8_t value);
void SetConfigWord(int index, uint16_t value);
int TestConfigByte1Bit7Clear();
// 1 when the configuration buffer's word of the device's "CP:" fuse differs
// from the fuse's first setting within the fuse mask and CsMaskFu.
int IsCodeProtected();

// Makes the frames and the steps see the device context's record and
// images (called after every (re)allocation).
void PublishDeviceBuffers();

// The frame buffers as the library is loaded with them.
void ResetFramesState();

}  // namespace kiv
