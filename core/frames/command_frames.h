// Command frames: the frame buffers the engine fills and the Put wrappers
// that fill the engine's command frame (or the retry prefix frame) from the
// run's device (RunDevice(), frames/run_context.h), the settings and those
// buffers through the builders of frame_builders.h. The copy routines of
// frame_copies.h move data between the reply, the images and the staging
// buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "device/current_device.h"
#include "device/device_record.h"
#include "frames/frame_builders.h"
#include "frames/frame_copies.h"
#include "frames/run_context.h"
#include "kiv_api.h"
#include "link/link.h"

namespace kiv {

constexpr int kConfigWordCount = kConfigWordTotal;

// The configuration buffer as the frames see it: the run's configuration
// words (word i = configuration word i), which are the device context's, one
// storage for the image and the frames. Indexing only: RunConfigWords() is
// the storage itself.
struct ConfigWordView {
    uint16_t& operator[](size_t i) const { return RunConfigWords()[i]; }
};

struct ImageSpan {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Engine buffers that the frames read and the copy routines fill. The image
// spans belong to the device's image buffers; the rest lives here. The ones
// marked "per run" start cleared with every run (BeginFramesRun); the others
// outlive a run for the reason given beside them.
struct FrameBuffers {
    RunContext run;  // the run in progress (Run())

    ImageSpan pmWrite, pmRead, idWrite, idRead, dmWrite, dmRead;
    ImageSpan peCommand;  // the PE command buffer (the raw command block)

    ConfigWordView configWords;                           // configuration buffer
    uint16_t outgoingConfigWords[kConfigWordCount] = {};  // as sent with command 32; per run
    uint8_t outgoingBytes[256] = {};                      // the staging area replies are compared with

    uint8_t indicators[6] = {};  // bit 0 on, bit 7 a flag; per run
    bool firstBlockPending = false;  // per run
    // The I2C EEPROM memory block the programmer was last set to: every
    // mode-parameters frame carries it, the set-up's of the next run too.
    uint8_t i2cBlock = 0;
    uint8_t selfTestBytes[4] = {};  // set by KivSelfTest, carried by every later target-options frame
    uint8_t eraseBytes[24] = {};    // set by the row-erase range checks; per run
    bool standaloneMode = false;    // set-link-speed goes out as code 23; per run
};

FrameBuffers& Frames();

// ---- Put wrappers: the engine's command frame (the "All" ones: the retry
// prefix frame, armed), for the programmer of the link's address byte. A
// count or offset outside its buffer is refused like an over-long payload.
bool PutSetAddressFrame(uint32_t address);
bool PutSetAddressFrameAll(uint32_t address);
bool PutWriteWordsFrame(const uint8_t* data, int count);
bool PutWriteWordsFrame(std::span<const uint8_t> data);
bool PutPmWriteWordsFrame(size_t offset, int count);
bool PutIdWriteWordsFrame(size_t offset, int count);
bool PutReadWordsFrame(uint8_t count);
bool PutReadOneWordFrame();
bool PutSetRamAddressFrame(uint16_t address);
bool PutSetRamAddressFrameAll(uint16_t address);
bool PutSetWordAddressFrameAll(uint16_t address);
// Arms the retry prefix with the address frame that sets the target's
// pointer back to where the link knows it stands now (before the frame about
// to go), in the form that put it there. False, and nothing armed, when the
// link does not know it or the part is not word-addressed (the pointer is
// then counted in other units).
bool ArmRestoringAddress();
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
// Command 26 with an executive request the steps build: {0, 128, sub-request, parameters}.
bool PutExecutiveRequestFrame(std::span<const uint8_t> request);
inline bool PutExecutiveRequestFrame(std::initializer_list<uint8_t> request) {
    return PutExecutiveRequestFrame(std::span<const uint8_t>(request.begin(), request.size()));
}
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
bool PutKeyRequestFrame(const uint8_t bytes[8], uint8_t extra);
bool PutAssignBoxAddressFrame(uint16_t box);

// Makes the frames and the steps see the device's image buffers (called
// after every (re)allocation). The record they read is the run's
// (RunDevice()).
void PublishDeviceBuffers(ImageBuffers& images);

// Clears the frame buffers that hold only what one run put there (the
// runner, when a run starts).
void BeginFramesRun();

// The frame buffers as the library is loaded with them.
void ResetFramesState();

}  // namespace kiv
