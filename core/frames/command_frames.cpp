/*
 * Holds the engine's single FrameBuffers and the run context inside it, gives checked access to
 * the run's pointers, and turns each Put call into a builder call on the link's command frame, or
 * on its retry prefix frame for the "All" calls, addressed by the link's address byte. Inputs come
 * from the run (device, settings, programmer bytes) and from image spans that PublishDeviceBuffers
 * points at the device's buffers. Counts and offsets are checked against those spans before any
 * byte is read, and a bad one clears the frame through RefuseFrame. BeginFramesRun clears the
 * per-run fields when a run starts; ResetFramesState restores every field.
 */
#include "frames/command_frames.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>

#include "device/family.h"
#include "link/programmer_info.h"
#include "platform/status_lines.h"

namespace kiv {

// A function-local static: one FrameBuffers for the whole library, built on the first call, and
// every accessor below, Run() included, reaches its state through it.
FrameBuffers& Frames() {
    static FrameBuffers buffers;
    return buffers;
}

RunContext& Run() { return Frames().run; }

// The run accessors throw std::logic_error instead of returning null, so a step that runs outside
// a run fails at the read and never dereferences a missing record.
const DeviceRecord& RunDevice() {
    const DeviceRecord* device = Run().device;
    if (device == nullptr) throw std::logic_error("a step or frame read the run's device outside a run");
    return *device;
}

const Pic24Layout& RunLayout() {
    const Pic24Layout* layout = Run().layout;
    if (layout == nullptr) throw std::logic_error("a step or frame read the run's device layout outside a run");
    return *layout;
}

const KivSettings& RunSettings() {
    const KivSettings* settings = Run().settings;
    if (settings == nullptr) throw std::logic_error("a step or frame read the run's settings outside a run");
    return *settings;
}

namespace {
// Shared null check for the pointer fields of the run context; the message passed in names which
// field was read outside a run.
template <typename T>
T& Pointed(T* record, const char* what) {
    if (record == nullptr) throw std::logic_error(what);
    return *record;
}
}  // namespace

ProgrammerInfo& RunProgrammer() {
    return Pointed(Run().programmer, "a step or frame read the run's programmer information outside a run");
}

std::array<uint8_t, 256>& RunProgrammerSettingBytes() {
    return Pointed(Run().programmerSettingBytes, "a step or frame read the programmer's setting bytes outside a run");
}

std::array<ProgrammerInfo, kChannelCount>& RunChannelProgrammers() {
    return Pointed(Run().channelProgrammers, "a step or frame read the gang channels' programmers outside a run");
}

// A pointer to the first of the run's configuration words, the storage the image also uses;
// callers index it with no bounds check here.
uint16_t* RunConfigWords() {
    return &Pointed(Run().configWords, "a step or frame read the run's configuration words outside a run");
}

const SerializationSettings* RunChannelSerials() {
    return &Pointed(Run().channelSerials, "a step or frame read the channel serial table outside a run");
}

// ---- Put wrappers -------------------------------------------------------------

namespace {

// Every Put wrapper overwrites this one command frame, so only the last frame built is held; To()
// addresses it to the programmer the link currently selects.
CommandFrame& Command() { return Link().commandFrame; }
AddressByte To() { return AddressByte{Link().addressByte}; }
bool Refuse() { return RefuseFrame(Command()); }

// Negative counts are rejected here, so the later cast to size_t cannot wrap to a huge length.
bool Fits(int count) { return count >= 0 && count <= kMaxPayload; }

// count bytes of the buffer from offset, or nothing when the buffer is
// missing or they do not all lie inside it.
std::optional<std::span<const uint8_t>> SpanAt(const ImageSpan& span, size_t offset, int count) {
    // The offset is tested against the size first so that size - offset cannot underflow. With
    // size 16 and offset 10, a count of 8 gives nothing (8 > 6), while a count of 6 gives bytes 10
    // to 15.
    if (count < 0 || span.data == nullptr || offset > span.size) return std::nullopt;
    const size_t n = static_cast<size_t>(count);
    if (n > span.size - offset) return std::nullopt;
    return std::span<const uint8_t>(span.data + offset, n);
}

// The same for a payload that may be empty: an empty one needs no buffer.
std::optional<std::span<const uint8_t>> PayloadAt(const ImageSpan& span, size_t offset, int count) {
    // A zero count succeeds even when no buffer has been published; SpanAt alone would refuse it,
    // because it checks the pointer first.
    if (count == 0) return std::span<const uint8_t>{};
    return SpanAt(span, offset, count);
}

// A fixed-size block a caller may leave out: zeros stand in for it.
template <size_t N>
std::span<const uint8_t, N> BlockOrZeros(const uint8_t* block) {
    // The zeros array is static, so the span returned still points at live storage after the
    // function returns.
    static constexpr std::array<uint8_t, N> zeros{};
    return std::span<const uint8_t, N>(block ? block : zeros.data(), N);
}

// The first-block flag is read and cleared in one step, so only the next set-address frame carries
// it, whether it goes into the command frame or into the prefix frame.
bool SetAddressInto(CommandFrame& f, uint32_t address) {
    const DeviceRecord& d = RunDevice();
    const std::array<uint8_t, 4> key = {static_cast<uint8_t>(d.KeyByte0), static_cast<uint8_t>(d.KeyByte1),
                                        static_cast<uint8_t>(d.KeyByte2), static_cast<uint8_t>(d.KeyByte3)};
    FrameBuffers& b = Frames();
    const bool first = b.firstBlockPending;
    b.firstBlockPending = false;
    return BuildSetAddressFrame(f, To(), address, key, first);
}

// Offset and count are relative to the chosen buffer; a range that falls outside it is refused
// before the builder sees it.
bool WriteWordsFromSpan(const ImageSpan& span, size_t offset, int count) {
    const auto data = SpanAt(span, offset, count);
    if (!data) return Refuse();
    return PutWriteWordsFrame(*data);
}

}  // namespace

bool PutSetAddressFrame(uint32_t address) { return SetAddressInto(Command(), address); }

// prefixArmed takes the builder's result, so the retry prefix counts as armed only when its frame
// was built.
bool PutSetAddressFrameAll(uint32_t address) {
    LinkState& link = Link();
    link.prefixArmed = SetAddressInto(link.prefixFrame, address);
    return link.prefixArmed;
}

// A null pointer is accepted only with a zero count, giving an empty span; a count above
// kMaxPayload is refused before any span is formed.
bool PutWriteWordsFrame(const uint8_t* data, int count) {
    if (!Fits(count) || (data == nullptr && count > 0)) return Refuse();
    return PutWriteWordsFrame(std::span<const uint8_t>(data, static_cast<size_t>(count)));
}

bool PutWriteWordsFrame(std::span<const uint8_t> data) {
    // The parity shift is chosen from both the device and the target memory; a zero shift sends
    // the words unchanged (EncodeWordParity).
    return BuildWriteWordsFrame(Command(), To(), data, ParityShiftOf(RunDevice(), Run().params.target));
}

bool PutPmWriteWordsFrame(size_t offset, int count) {
    return WriteWordsFromSpan(Frames().pmWrite, offset, count);
}

bool PutIdWriteWordsFrame(size_t offset, int count) {
    return WriteWordsFromSpan(Frames().idWrite, offset, count);
}

bool PutReadWordsFrame(uint8_t count) { return BuildReadWordsFrame(Command(), To(), count); }
bool PutReadOneWordFrame() { return BuildReadWordsFrame(Command(), To(), 2); }
bool PutSetRamAddressFrame(uint16_t address) { return BuildSetRamAddressFrame(Command(), To(), address); }

bool PutSetRamAddressFrameAll(uint16_t address) {
    LinkState& link = Link();
    link.prefixArmed = BuildSetRamAddressFrame(link.prefixFrame, To(), address);
    return link.prefixArmed;
}

bool PutSetWordAddressFrameAll(uint16_t address) {
    LinkState& link = Link();
    link.prefixArmed = BuildSetWordAddressFrame(link.prefixFrame, To(), address);
    return link.prefixArmed;
}

bool ArmRestoringAddress() {
    const TargetPointer& at = Link().targetPointer;
    // The programmer's own flash is addressed in bytes, whatever the device.
    if (!at.known || Run().params.target.programmerFlash || !FamilyOf(RunDevice()).wordPointer) return false;
    // Form 31 is the word-address command: the pointer is restored with the same 16-bit word
    // address, and a word above 0xFFFF arms nothing.
    if (at.form == 31) return at.word <= 0xFFFF && PutSetWordAddressFrameAll(static_cast<uint16_t>(at.word));
    // Every other form goes back through set-address, which takes a byte address, so the word is
    // doubled: word 0x1234 becomes 0x2468. The 0x7FFFFFFF bound keeps the doubling inside 32 bits.
    return at.word <= 0x7FFFFFFF && PutSetAddressFrameAll(at.word * 2);
}

bool PutWriteRamFrame(size_t offset, int count) {
    uint8_t* ram = Run().params.ram.data;
    // The RAM image is a fixed array in the run's parameters, so its bound is its sizeof rather
    // than a published span.
    const auto data = SpanAt(ImageSpan{ram, sizeof Run().params.ram.data}, offset, count);
    if (!data) return Refuse();
    return BuildWriteRamFrame(Command(), To(), *data);
}

bool PutReadRamFrame(uint8_t count) { return BuildReadRamFrame(Command(), To(), count); }

bool PutRamUsageFrame() {
    const RamUsageRequest& u = Run().params.ramUsage;
    return BuildRamUsageFrame(Command(), To(), u.value1, u.value2, u.value3, u.value4, u.mode);
}

bool PutShutdownFrame() { return BuildShutdownFrame(Command(), To()); }

bool PutModeParametersFrame(bool callerFlag, uint8_t callerByte) {
    const FrameBuffers& b = Frames();
    // The builder uses bit 0 of the first program-memory image byte for KeeLoq parts; when no
    // image is published it gets 0.
    const uint8_t first = (b.pmWrite.data && b.pmWrite.size) ? b.pmWrite.data[0] : 0;
    return BuildModeParametersFrame(Command(), To(), RunDevice(), RunSettings(), callerFlag,
                                    callerByte, first, b.i2cBlock);
}

bool PutWriteKeyFrame() { return BuildWriteKeyFrame(Command(), To(), RunSettings().ManKey); }
bool PutIndicatorsFrame() { return BuildIndicatorsFrame(Command(), To(), Frames().indicators); }

bool PutPortableSettingsFrame(uint8_t mode, uint16_t counterLimit, uint8_t buttonLock) {
    return BuildPortableSettingsFrame(Command(), To(), mode, counterLimit, buttonLock);
}

bool PutReadStatusFrame(uint8_t environment, uint8_t selector) {
    // A nonzero DontSwitchEnvByPc makes the builder send 0xFF in place of the environment byte.
    return BuildReadStatusFrame(Command(), To(), environment, selector, RunSettings().DontSwitchEnvByPc != 0);
}

bool PutSerialNumberFrame(uint8_t enabled, uint32_t address, uint8_t length, const uint8_t value[8],
                          uint8_t method) {
    // A null value pointer sends eight zero bytes instead.
    return BuildSerialNumberFrame(Command(), To(), enabled, address, length, BlockOrZeros<8>(value), method);
}

bool PutSetLinkSpeedFrame(uint8_t speedIndex) {
    // Standalone mode switches the command code from 22 to 23.
    return BuildSetLinkSpeedFrame(Command(), To(), speedIndex, Frames().standaloneMode);
}

bool PutPeCommandFrame(int count) {
    const auto data = PayloadAt(Frames().peCommand, 0, count);
    if (!data) return Refuse();
    return BuildPeCommandFrame(Command(), To(), *data);
}

bool PutExecutiveRequestFrame(std::span<const uint8_t> request) {
    return BuildPeCommandFrame(Command(), To(), request);
}

bool PutSetWordAddressFrame(uint16_t address) { return BuildSetWordAddressFrame(Command(), To(), address); }

bool PutConfigWordFrame(int index) {
    // The index is bounded by kConfigWordCount before outgoingConfigWords is read, and the word is
    // parity-coded with the device's Shift18.
    if (index < 0 || index >= kConfigWordCount) return Refuse();
    const uint16_t word = Frames().outgoingConfigWords[index];
    return BuildWriteSingleWordFrame(Command(), To(), EncodeWordParity(word, RunDevice().Shift18));
}

bool PutWriteSingleWordFrame(uint16_t word) { return BuildWriteSingleWordFrame(Command(), To(), word); }

bool PutWriteImageWordsFrame(uint32_t firstWord, int count, const uint16_t* image, size_t imageWords) {
    // A null image becomes an empty span; the builder then refuses any layout that must read
    // words, and any count above kMaxPayload.
    if (count < 0) return Refuse();
    const std::span<const uint16_t> words = image ? std::span<const uint16_t>(image, imageWords)
                                                  : std::span<const uint16_t>{};
    return BuildWriteImageWordsFrame(Command(), To(), RunDevice(), RunLayout(), words, firstWord,
                                     static_cast<size_t>(count));
}

bool PutIdentifyFrame() { return BuildIdentifyFrame(Command(), To(), Link().addressAssignment); }

bool PutDeviceFlagsFrame(bool flag, uint8_t value) {
    return BuildDeviceFlagsFrame(Command(), To(), RunDevice(), Run().params.target, flag, value);
}

bool PutSetVoltagesFrame(uint16_t vddLevel) {
    const KivSettings& s = RunSettings();
    // Setting bytes 2 and 3 are taken as signed corrections for Vdd and Vpp. The level is recorded
    // as sent before the frame is built.
    const auto& settingBytes = RunProgrammerSettingBytes();
    SetLastSentVddLevel(vddLevel);
    return BuildSetVoltagesFrame(Command(), To(), vddLevel, s.Vpp, s.VddToVpp,
                                 static_cast<int8_t>(settingBytes[2]),
                                 static_cast<int8_t>(settingBytes[3]));
}

bool PutWordParameterFrame(uint16_t n) { return BuildWordParameterFrame(Command(), To(), n); }

bool PutWriteDataBytesFrame(size_t offset, int count) {
    const auto data = PayloadAt(Frames().dmWrite, offset, count);
    if (!data) return Refuse();
    return BuildWriteDataBytesFrame(Command(), To(), *data);
}

bool PutReadDataFrame() { return BuildReadDataFrame(Command(), To()); }
bool PutReadDataCountFrame(uint8_t count) { return BuildReadDataCountFrame(Command(), To(), count); }

bool PutEraseKeyFrame(uint8_t sequence) {
    return BuildEraseFrame(Command(), To(), sequence, Frames().eraseBytes);
}

bool PutWriteSettingByteFrame(uint8_t index, uint8_t value) {
    return BuildWriteSettingByteFrame(Command(), To(), index, value);
}

bool PutReadSettingByteFrame(uint8_t index) { return BuildReadSettingByteFrame(Command(), To(), index); }

bool PutTargetOptionsFrame(bool selfTest, bool flagB) {
    // The self-test bytes kept from KivSelfTest go out with every target-options frame, along with
    // bit 1 of the programmer's option type.
    return BuildTargetOptionsFrame(Command(), To(), RunDevice(), Run().params.target, RunSettings(),
                                   RunProgrammer().optionTypeBit1 != 0, selfTest, flagB,
                                   Frames().selfTestBytes);
}

bool PutReadConfigFrame() { return BuildReadConfigFrame(Command(), To()); }
bool PutReadConfigCountFrame(uint8_t count) { return BuildReadConfigCountFrame(Command(), To(), count); }
bool PutReadSingleWordFrame(uint8_t value) { return BuildReadSingleWordFrame(Command(), To(), value); }
bool PutEnterBootFrame(uint8_t value) { return BuildEnterBootFrame(Command(), To(), value); }

bool PutKeyRequestFrame(const uint8_t bytes[8], uint8_t extra) {
    return BuildKeyRequestFrame(Command(), To(), BlockOrZeros<8>(bytes), extra);
}

bool PutAssignBoxAddressFrame(uint16_t box) { return BuildAssignBoxAddressFrame(Command(), To(), box); }

namespace {
// An empty vector is published as a null pointer with size 0, the same as a buffer that was never
// published.
ImageSpan SpanOf(std::vector<uint8_t>& buffer) { return {buffer.empty() ? nullptr : buffer.data(), buffer.size()}; }
}  // namespace

// The spans point into the vectors' storage, so they must be published again after every
// reallocation; peCommand is not set here.
void PublishDeviceBuffers(ImageBuffers& images) {
    FrameBuffers& f = Frames();
    f.pmWrite = SpanOf(images.pm);
    f.pmRead = SpanOf(images.pmCopy);
    f.idWrite = SpanOf(images.id);
    f.idRead = SpanOf(images.idCopy);
    f.dmWrite = SpanOf(images.dm);
    f.dmRead = SpanOf(images.dmCopy);
}

// Only the per-run fields are cleared: i2cBlock, selfTestBytes, outgoingBytes, the spans and the
// run context all survive into the next run.
void BeginFramesRun() {
    FrameBuffers& b = Frames();
    std::memset(b.outgoingConfigWords, 0, sizeof b.outgoingConfigWords);
    std::memset(b.indicators, 0, sizeof b.indicators);
    b.firstBlockPending = false;
    std::memset(b.eraseBytes, 0, sizeof b.eraseBytes);
    b.standaloneMode = false;
}

// Replaces every field, the run context and the image spans included, with its default value.
void ResetFramesState() { Frames() = FrameBuffers{}; }

}  // namespace kiv
