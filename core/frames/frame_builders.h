// Frame builders: each fills a 200-byte command frame from its arguments
// alone, so a frame can be checked byte for byte without a device, settings
// or a link in place.
//
// A builder writes bytes 0, 1, 2 and 199 and its payload. A payload that does
// not fit the frame (more than 195 bytes) is refused: the builder returns
// false and leaves a frame of count 0, which the link never sends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_record.h"
#include "frames/run_context.h"
#include "kiv_api.h"
#include "link/link.h"

namespace kiv {

constexpr int kMaxPayload = kMaxFrameCount - 2;  // 195

// Byte 1 of every frame: the programmer it is for. A type of its own, so it
// cannot trade places with the many byte-sized arguments beside it.
enum class AddressByte : uint8_t {};

// Leaves a frame the link will not send; returns false for the caller to pass on.
bool RefuseFrame(CommandFrame& f);

// The 14-bit-core word parity coding (Shift18 devices carry two parity bits).
uint16_t EncodeWordParity(uint16_t word, uint32_t shift18);

// The Vdd-to-Vpp delay in tenths of a millisecond, as the frames round it.
int VddToVppTenths(float ms);

bool BuildSetAddressFrame(CommandFrame& f, AddressByte to, uint32_t address, std::span<const uint8_t, 4> key,
                          bool firstBlock);
bool BuildWriteWordsFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data, uint32_t shift18);
bool BuildReadWordsFrame(CommandFrame& f, AddressByte to, uint8_t count);
bool BuildSetRamAddressFrame(CommandFrame& f, AddressByte to, uint16_t address);
bool BuildWriteRamFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data);
bool BuildReadRamFrame(CommandFrame& f, AddressByte to, uint8_t count);
bool BuildRamUsageFrame(CommandFrame& f, AddressByte to, uint32_t a, uint16_t b, uint32_t c, uint16_t d,
                        uint8_t e);
bool BuildShutdownFrame(CommandFrame& f, AddressByte to);
// firstImageByte: byte 0 of the program-memory image (a KeeLoq mode bit follows it).
bool BuildModeParametersFrame(CommandFrame& f, AddressByte to, const DeviceRecord& device,
                              const KivSettings& settings, bool callerFlag, uint8_t callerByte,
                              uint8_t firstImageByte, uint8_t i2cBlock);
bool BuildWriteKeyFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t, 8> key);
bool BuildKeyRequestFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t, 8> bytes, uint8_t extra);
bool BuildIndicatorsFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t, 6> indicators);
bool BuildIdentifyFrame(CommandFrame& f, AddressByte to, bool addressAssignment);
bool BuildAssignBoxAddressFrame(CommandFrame& f, AddressByte to, uint16_t box);
bool BuildPortableSettingsFrame(CommandFrame& f, AddressByte to, uint8_t mode, uint16_t counterLimit,
                                uint8_t buttonLock);
bool BuildReadStatusFrame(CommandFrame& f, AddressByte to, uint8_t environment, uint8_t selector,
                          bool dontSwitchEnv);
bool BuildSerialNumberFrame(CommandFrame& f, AddressByte to, uint8_t enabled, uint32_t address, uint8_t length,
                            std::span<const uint8_t, 8> value, uint8_t method);
bool BuildStandaloneControlFrame(CommandFrame& f, AddressByte to, uint8_t action, uint8_t second);
bool BuildReadStandaloneResultFrame(CommandFrame& f, AddressByte to, uint8_t channel);
bool BuildSetLinkSpeedFrame(CommandFrame& f, AddressByte to, uint8_t speedIndex, bool standalone);
bool BuildPeCommandFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data);
bool BuildSetWordAddressFrame(CommandFrame& f, AddressByte to, uint16_t address);
bool BuildWriteSingleWordFrame(CommandFrame& f, AddressByte to, uint16_t word);
// count payload bytes from the image's words starting at firstWord; refused
// when the device's layout would read past the image.
bool BuildWriteImageWordsFrame(CommandFrame& f, AddressByte to, const DeviceRecord& device, const Pic24Layout& layout,
                               std::span<const uint16_t> image, uint32_t firstWord, size_t count);
bool BuildDeviceFlagsFrame(CommandFrame& f, AddressByte to, const DeviceRecord& device, const TargetMemory& target,
                           bool flag, uint8_t value);
// Vdd and Vpp corrections are the programmer setting bytes 2 and 3.
bool BuildSetVoltagesFrame(CommandFrame& f, AddressByte to, uint16_t vddLevel, float vpp, float vddToVppMs,
                           int8_t vddCorrection, int8_t vppCorrection);
bool BuildWordParameterFrame(CommandFrame& f, AddressByte to, uint16_t n);
bool BuildWriteDataBytesFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data);
bool BuildReadDataFrame(CommandFrame& f, AddressByte to);
bool BuildReadDataCountFrame(CommandFrame& f, AddressByte to, uint8_t count);
bool BuildEraseFrame(CommandFrame& f, AddressByte to, uint8_t sequence, std::span<const uint8_t, 24> eraseBytes);
bool BuildWriteSettingByteFrame(CommandFrame& f, AddressByte to, uint8_t index, uint8_t value);
bool BuildReadSettingByteFrame(CommandFrame& f, AddressByte to, uint8_t index);
bool BuildTargetOptionsFrame(CommandFrame& f, AddressByte to, const DeviceRecord& device,
                             const TargetMemory& target, const KivSettings& settings, bool optionTypeBit1, bool selfTest, bool flagB,
                             std::span<const uint8_t, 4> selfTestBytes);
bool BuildReadConfigFrame(CommandFrame& f, AddressByte to);
bool BuildReadConfigCountFrame(CommandFrame& f, AddressByte to, uint8_t count);
bool BuildReadSingleWordFrame(CommandFrame& f, AddressByte to, uint8_t value);
bool BuildEnterBootFrame(CommandFrame& f, AddressByte to, uint8_t value);
bool BuildLeaveBootFrame(CommandFrame& f, AddressByte to, bool flag);
bool BuildBootAddressFrame(CommandFrame& f, AddressByte to, uint32_t address);
bool BuildBootWriteFrame(CommandFrame& f, AddressByte to, std::span<const uint8_t> data);
bool BuildBootReadFrame(CommandFrame& f, AddressByte to, uint8_t count);

}  // namespace kiv
