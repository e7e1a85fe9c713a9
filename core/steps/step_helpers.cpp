/*
 * Checks the programmer's read replies against the image or the part's erased values and counts
 * each mismatch per memory area, and keeps the block cursor that paces those reads. A step reads a
 * block into the link's reply buffer, sets compareMode, then calls one Check or Compare routine.
 * In verify mode the routine first copies the expected image bytes into the outgoing frame buffer,
 * then walks the reply unit by unit. Blank check compares against erased values, and read-only
 * mode compares nothing. All routines share StepHelpers(): the compare mode, the cursor and the
 * error counters that SumErrorCounters totals. Word parity, configuration word 0, the indicators
 * and a CRC-16 over the program-memory image complete the helpers.
 */
#include "steps/step_helpers.h"

#include <algorithm>
#include <cstring>

#include "device/erased_values.h"
#include "device/family.h"
#include "device/pic32_layout.h"
#include "files/id_locations.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/status_lines.h"
#include "steps/steps_state.h"

namespace kiv {

namespace {

// Byte 0 of the reply buffer is its length, so the data starts one byte further on.
uint8_t* ReplyData() { return Link().reply + 1; }

bool InReply(uint32_t offset) { return offset < ReplyLength(); }

uint8_t* SentBuffer() { return Frames().outgoingBytes; }
constexpr size_t kSentSize = sizeof(FrameBuffers::outgoingBytes);

// Offsets past the outgoing buffer read as 0 rather than running off its end.
uint8_t SentAt(uint32_t offset) { return offset < kSentSize ? SentBuffer()[offset] : 0; }

// Counts one mismatch of an area and keeps the first ones in its list.
template <typename Counter, size_t N>
void CountError(Counter& counter, uint32_t (&list)[N], uint32_t entry) {
    // Only the first N mismatches keep their entry; the counter keeps counting past N.
    if (counter < N) list[counter] = entry;
    // Saturating increment: the counter stops at its type's largest value instead of wrapping to
    // 0.
    if (counter < static_cast<Counter>(~Counter{0})) ++counter;
}

void CountPm(uint32_t entry) { CountError(Errors().pmErrors, Errors().pmList, entry); }
void CountId(uint32_t entry) { CountError(Errors().idErrors, Errors().idList, entry); }
void CountDm(uint32_t entry) { CountError(Errors().dmErrors, Errors().dmList, entry); }
void CountCw(uint32_t entry) { CountError(Errors().cwErrors, Errors().cwList, entry); }

uint8_t Mode() { return StepHelpers().compareMode; }

// Byte k (0 = low) of a 32-bit value.
uint8_t ByteOf(uint32_t value, unsigned k) { return static_cast<uint8_t>(value >> (8 * k)); }

// The generic unit walk: units of `width` bytes at reply offsets i = 0, width, ...
// Compares against the sent buffer (verify) or the blank value (blank check).
template <typename Count>
void CompareUnits(uint16_t byteCount, unsigned width, uint32_t blank, Count count) {
    // A trailing partial unit is ignored: with byteCount 7 and width 2, offsets 0, 2 and 4 are
    // checked and byte 6 is not.
    for (uint32_t i = 0; i + width <= byteCount; i += width) {
        bool same = true;
        for (unsigned k = 0; k < width; ++k) {
            const uint8_t got = InReply(i + k) ? ReplyData()[i + k] : 0;
            // The blank value is taken little-endian, so with width 2 and blank 0x3FFF the unit
            // must read 0xFF then 0x3F.
            const uint8_t want = Mode() == kCompareBlankCheck ? ByteOf(blank, k) : SentAt(i + k);
            if (got != want) same = false;
        }
        // A unit counts once, however many of its bytes differ.
        if (!same) count(i);
    }
}

uint16_t EffectiveBlockSize() {
    // A reported size of 0 would divide by zero: walk one word at a time.
    return Cursor().blockSize == 0 ? 2 : Cursor().blockSize;
}

}  // namespace

StepHelperState& StepHelpers() { return StepsRun().helpers; }

// ---- Reply and expected data -------------------------------------------------

uint8_t ReplyLength() {
    // Byte 0 holds L; the buffer can hold no more than its size allows.
    return static_cast<uint8_t>(std::min<size_t>(Link().reply[0], sizeof Link().reply - 1));
}

// Any byte past the reply's length reads as 0, so a short reply shows up as mismatches, not stale
// data.
uint8_t GetReplyByte(uint16_t offset, uint8_t i) {
    const uint32_t at = static_cast<uint32_t>(offset) + i;
    return InReply(at) ? ReplyData()[at] : 0;
}

uint16_t GetReplyWord(uint16_t offset) {
    return static_cast<uint16_t>(GetReplyByte(offset, 0) | (GetReplyByte(offset, 1) << 8));
}

uint16_t GetReplyWordByIndex(uint16_t index) {
    const uint32_t at = 2u * index;
    // Index 32768 and above would need an offset beyond 16 bits, so those indices give 0.
    if (at > 0xFFFF) return 0;
    return GetReplyWord(static_cast<uint16_t>(at));
}

uint8_t GetSentByte(uint16_t offset, uint8_t i) { return SentAt(static_cast<uint32_t>(offset) + i); }

// Replaces the word in the reply buffer with its stripped data bits, so a later compare over the
// same buffer sees no parity bits.
uint16_t TakeReplyWordWithParity(uint16_t offset, bool countErrors) {
    uint16_t word = GetReplyWord(offset);
    const uint8_t failed = CheckWordParity(&word);
    // Later comparisons see the data bits only.
    if (InReply(offset)) ReplyData()[offset] = static_cast<uint8_t>(word);
    if (InReply(offset + 1u)) ReplyData()[offset + 1u] = static_cast<uint8_t>(word >> 8);
    // Parity failures are counted only on request and stop at 0xFFFF.
    if (failed && countErrors && Errors().parityErrors < 0xFFFF) ++Errors().parityErrors;
    return word;
}

void CopyConfigWordsToSendBuffer(uint16_t byteCount) {
    const uint16_t* words = RunConfigWords();
    // Copies the fewest of the requested bytes, the outgoing buffer's size and the run's
    // configuration words, each word little-endian.
    const size_t n = std::min<size_t>({byteCount, kSentSize, kConfigWordTotal * sizeof(uint16_t)});
    for (size_t i = 0; i < n; ++i) SentBuffer()[i] = ByteOf(words[i / 2], i % 2);
}

void CopyBytes(uint8_t* dest, const uint8_t* src, uint8_t count) {
    if (dest == nullptr || src == nullptr || count == 0) return;
    // memmove, so overlapping source and destination ranges are allowed; null pointers or a zero
    // count do nothing.
    std::memmove(dest, src, count);
}

// ---- Word parity -----------------------------------------------------------------

uint16_t EncodeWordParity(uint16_t word) {
    return EncodeWordParity(word, ParityShiftOf(RunDevice(), Run().params.target));
}

uint8_t CheckWordParity(uint16_t* word) {
    // With no parity shift for this device and target, the word is left as received and never
    // fails.
    if (word == nullptr || ParityShiftOf(RunDevice(), Run().params.target) == 0) return 0;
    const uint16_t received = *word;
    // The received word carries two parity bits below the data: received 0xABCF gives data 0x2AF3.
    const uint16_t stripped = static_cast<uint16_t>((received >> 2) & 0x3FFF);
    *word = stripped;
    // An erased word reads both parity bits as 1, so blank check needs only those two bits set.
    if (Mode() == kCompareBlankCheck) return (received & 0x3) == 0x3 ? 0 : 1;
    // Verify re-encodes the stripped data and requires the whole received word to match it.
    return EncodeWordParity(stripped, 1) == received ? 0 : 1;
}

// ---- Block cursor ------------------------------------------------------------------

uint16_t WholeWordBlockSize(uint16_t bufferSize, uint16_t unit) {
    // Rounds the buffer down to whole units, 250 with unit 3 giving 249. A buffer smaller than one
    // unit still yields one unit, and unit 0 is taken as 1.
    if (unit == 0) unit = 1;
    const uint16_t whole = static_cast<uint16_t>(bufferSize - bufferSize % unit);
    return whole == 0 ? unit : whole;
}

void InitBlockProgress(uint16_t extra) {
    TransferCursor& c = Cursor();
    // extra lets the caller count an inclusive end: address 0, end 0x3FF, extra 1 and a 64-byte
    // block give 1024 / 64 = 16 blocks.
    const uint32_t span = extra + c.endAddress - c.address;
    c.blockCount = static_cast<int32_t>(span / EffectiveBlockSize());
    c.blocksDone = 0;
    c.progressOn = c.blockCount >= 1 ? 1 : 0;
}

void InitBlockProgress24() {
    TransferCursor& c = Cursor();
    // Two address units hold three image bytes. Address 0 to end 0x7E gives 64 pairs, or 192
    // bytes, and a 96-byte block then gives 2 - 1 = 1.
    const uint32_t bytes = ((c.endAddress + 2 - c.address) >> 1) * 3;
    c.blockCount = static_cast<int32_t>(bytes / EffectiveBlockSize()) - 1;
    c.blocksDone = 0;
    c.progressOn = c.blockCount >= 1 ? 1 : 0;
}

void SetNextBlockLength(uint16_t extra) {
    TransferCursor& c = Cursor();
    const uint32_t left = extra + c.endAddress - c.address;
    // The last block is cut to what remains: end 0x3FF, address 0x3C0 and extra 1 leave 64 bytes.
    c.blockLength = static_cast<uint16_t>(std::min<uint32_t>(EffectiveBlockSize(), left));
}

void SetNextBlockLength24(uint16_t extra) {
    TransferCursor& c = Cursor();
    const uint32_t left = ((extra + c.endAddress - c.address) >> 1) * 3;
    c.blockLength = static_cast<uint16_t>(std::min<uint32_t>(EffectiveBlockSize(), left));
}

void AdvanceBlockAddress() { Cursor().address += Cursor().blockLength; }
void CountBlockDone() { ++Cursor().blocksDone; }

// ---- Comparison routines ----------------------------------------------------------

void CheckPmWordsWithSerialReset(uint32_t address, uint16_t byteCount) {
    // The mode is captured before the check, so the key is blanked only for a run that was
    // verifying.
    const uint8_t mode = Mode();
    CheckPmWords(address, byteCount);
    // A failed verify leaves no encoder key in the image that a later write could use.
    if (mode == kCompareVerify && Errors().pmErrors != 0) BlankEncoderKeyInImage(RunSettings(), RunDevice());
}

void CheckPmWords(uint32_t address, uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    // The sent buffer is filled with the expected image bytes first, because CompareUnits reads
    // its verify values from there.
    if (Mode() == kCompareVerify) CopyPmToSendBuffer(address, byteCount);
    // Errors are logged by word address: byte offset 6 from address 0x100 is word 0x83.
    CompareUnits(byteCount, 2, RunDevice().PmInitW, [&](uint32_t i) { CountPm((address + i) / 2); });
}

void CheckPmBytes(uint32_t address, uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareVerify) CopyPmToSendBuffer(address, byteCount);
    CompareUnits(byteCount, 1, RunDevice().PmInitW, [&](uint32_t i) { CountPm(address + i); });
}

void CheckPmWords24(uint32_t address, uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareVerify) CopyPmToSendBuffer(address, byteCount);
    CompareUnits(byteCount, 3, ErasedPmWord(RunDevice()), [&](uint32_t i) { CountPm((address + i) / 3); });
}

void CheckPmWords32(uint32_t address, uint16_t byteCount) { CheckPmWords32Except(address, byteCount, 0, 0); }

void CheckPmWords32Except(uint32_t address, uint16_t byteCount, uint32_t skipStart, uint32_t skipBytes) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareVerify) CopyPmToSendBuffer(address, byteCount);
    // The erased value is the device's full 32-bit erased word, matched byte by byte in
    // little-endian order.
    CompareUnits(byteCount, 4, ErasedPmWord(RunDevice()), [&](uint32_t i) {
        const uint64_t at = uint64_t{address} + i;
        // Bytes in [skipStart, skipStart + skipBytes) never count, and the 64-bit sums keep that
        // window from wrapping; with skipBytes 0 nothing is skipped.
        if (at < skipStart || at >= uint64_t{skipStart} + skipBytes) CountPm((address + i) / 4);
    });
}

void CheckIdWords(uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareBlankCheck) {
        // Blank check compares whole words unmasked against the ID erased value.
        CompareUnits(byteCount, 2, RunDevice().IdInitW, [&](uint32_t i) { CountId(i / 2); });
        return;
    }
    CopyIdToSendBuffer(byteCount);
    // Verify compares only the low byte of each two-byte unit, through the low byte of IdMask.
    const uint8_t mask = ByteOf(RunDevice().IdMask, 0);
    for (uint32_t i = 0; i + 2 <= byteCount; i += 2) {
        const uint8_t got = GetReplyByte(static_cast<uint16_t>(i), 0);
        if ((got & mask) != (SentAt(i) & mask)) CountId(i / 2);
    }
}

void CheckIdWordsUnmasked(uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareVerify) CopyIdToSendBuffer(byteCount);
    CompareUnits(byteCount, 2, RunDevice().IdInitW, [&](uint32_t i) { CountId(i / 2); });
}

void CompareIdBytes(uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareVerify) CopyIdToSendBuffer(byteCount);
    CompareUnits(byteCount, 1, RunDevice().IdInitW, [&](uint32_t i) { CountId(i); });
}

void CheckDmByte(uint32_t address) { CheckDmBytes(address, 1); }

void CheckDmBytes(uint32_t address, uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareVerify) CopyDmToSendBuffer(address, byteCount);
    CompareUnits(byteCount, 1, RunDevice().DmInitB, [&](uint32_t i) { CountDm(address + i); });
}

void CheckDmWords(uint32_t address, uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    if (Mode() == kCompareVerify) CopyDmToSendBuffer(address, byteCount);
    // The erased data byte is copied into both halves of the word, so 0xFF becomes 0xFFFF.
    CompareUnits(byteCount, 2, ErasedDmByte(RunDevice()) * 0x0101u, [&](uint32_t i) { CountDm((address + i) / 2); });
}

uint32_t ConfigWordCompareMask(const DeviceRecord& d, unsigned index) {
    // Devices with more than two configuration words use the per-word mask. Others use CsMaskFu2
    // for word 1 and CsMaskFu for every other word.
    if (d.FuQuan > 2) return ConfigWordMask(d, index);
    return index == 1 ? d.CsMaskFu2 : d.CsMaskFu;
}

void CheckConfigWord(uint16_t index) {
    if (Mode() == kCompareReadOnly) return;
    const DeviceRecord& d = RunDevice();
    const uint16_t mask = static_cast<uint16_t>(ConfigWordCompareMask(d, index));
    const uint16_t got = GetReplyWord(0);
    uint16_t want = ErasedConfigWord(d, index);
    // Image words past the frame's word count are expected as 0.
    if (Mode() == kCompareVerify) want = index < kConfigWordCount ? Frames().configWords[index] : 0;
    if ((got & mask) != (want & mask)) CountCw(index);
}

void CheckConfigBytes(uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    const DeviceRecord& d = RunDevice();
    // Byte i of the image: the low byte of word i, or in the 16-bit variant
    // byte i % 2 of word i / 2.
    const bool pairs = d.b18Jof18F == 2;
    for (uint32_t i = 0; i < byteCount; ++i) {
        const uint32_t word = pairs ? i / 2 : i;
        const unsigned part = pairs ? i % 2 : 0;
        const uint8_t mask = ByteOf(ConfigWordMask(d, word), part);
        // Blank: the part's unprogrammed values.
        uint8_t want = ErasedConfigByte(d, word, part);
        if (Mode() == kCompareVerify) want = word < kConfigWordCount ? ByteOf(Frames().configWords[word], part) : 0;
        // For this one device, blank check expects byte 8 to read as the 0xC2 bits of its mask
        // rather than the erased value.
        if (Mode() == kCompareBlankCheck && i == 8 && RunSettings().Device == kDeviceWithFixedConfigByte8)
            want = static_cast<uint8_t>(mask & 0xC2);
        const uint8_t got = GetReplyByte(static_cast<uint16_t>(i), 0);
        if ((got & mask) != (want & mask)) CountCw(i);
    }
}

void CompareConfigWordsMasked(uint16_t byteCount, uint16_t firstOffset, uint16_t stride) {
    if (Mode() == kCompareReadOnly) return;
    const DeviceRecord& d = RunDevice();
    uint32_t offset = firstOffset;
    // Words are counted from byteCount whatever the stride. Offsets advance by 2 + stride, so
    // firstOffset 0 and stride 2 read offsets 0, 4 and 8.
    for (uint32_t k = 0; 2 * k < byteCount && offset <= 0xFFFF; ++k) {
        const uint16_t mask = static_cast<uint16_t>(ConfigWordMask(d, k));
        const uint16_t got = GetReplyWord(static_cast<uint16_t>(offset));
        const uint16_t want = Mode() == kCompareBlankCheck
                                  ? ErasedConfigWord(d, k)
                                  : (k < kConfigWordCount ? Frames().configWords[k] : uint16_t{0});
        if ((got & mask) != (want & mask)) CountCw(k);
        offset += 2u + stride;
    }
}

void CompareConfigWords32(uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    const DeviceRecord& d = RunDevice();
    const auto& image = Frames().configWords;
    for (uint32_t k = 0; 4 * k + 4 <= byteCount; ++k) {
        // Each 32-bit value is read as two little-endian reply words, and image words 2k and 2k+1
        // give its low and high halves.
        const uint32_t got = static_cast<uint32_t>(GetReplyWord(static_cast<uint16_t>(4 * k))) |
                             static_cast<uint32_t>(GetReplyWord(static_cast<uint16_t>(4 * k + 2))) << 16;
        uint32_t want = ErasedConfigWord32(d);
        if (Mode() == kCompareVerify) {
            const uint32_t low = 2 * k < kConfigWordCount ? image[2 * k] : 0;
            const uint32_t high = 2 * k + 1 < kConfigWordCount ? image[2 * k + 1] : 0;
            want = low | (high << 16);
        }
        const uint32_t mask = Pic32ConfigMask(d, k);
        // Errors are logged by byte offset 4k here, not by word index.
        if ((got & mask) != (want & mask)) CountCw(4 * k);
    }
}

void CompareConfigWordMaskedAt(uint16_t index, uint16_t offset) {
    if (Mode() == kCompareReadOnly) return;
    const DeviceRecord& d = RunDevice();
    // Only the bits the part implements: a dsPIC33E word in flash holds its
    // low byte and reads 1s above it, whatever the file put there.
    const uint16_t mask = static_cast<uint16_t>(ConfigWordMask(d, index) & FamilyOf(d).configReport(d).valueBits);
    const uint16_t want = Mode() == kCompareBlankCheck
                              ? ErasedConfigWord(d, index)
                              : (index < kConfigWordCount ? Frames().configWords[index] : uint16_t{0});
    if ((GetReplyWord(offset) & mask) != (want & mask)) CountCw(index);
}

void CompareConfigBytesMasked(uint16_t byteCount) {
    if (Mode() == kCompareReadOnly) return;
    const DeviceRecord& d = RunDevice();
    // One register per byte: register i is the low byte of the image's word i.
    const uint16_t* image = RunConfigWords();
    for (uint32_t i = 0; i < byteCount; ++i) {
        const uint8_t mask = ByteOf(ConfigWordMask(d, i), 0);
        const uint8_t want = Mode() == kCompareBlankCheck ? ErasedConfigByte(d, i, 0)
                             : i < kConfigWordTotal       ? ByteOf(image[i], 0)
                                                          : uint8_t{0};
        // In verify mode the expected byte is also left in the outgoing buffer at the reply's
        // offset.
        if (Mode() == kCompareVerify && i < kSentSize) SentBuffer()[i] = want;
        if ((GetReplyByte(static_cast<uint16_t>(i), 0) & mask) != (want & mask)) CountCw(i);
    }
}

// ---- Configuration word 0 -------------------------------------------------------

void MergeConfigWordBits(uint16_t value) {
    // Bits in FuPreserveMask come from value and the rest from word 0: keep 0x3000, value 0x3FFF
    // and word 0x0F00 give 0x3F00.
    const uint16_t keep = static_cast<uint16_t>(RunDevice().FuPreserveMask);
    uint16_t& w0 = Frames().configWords[0];
    w0 = static_cast<uint16_t>((value & keep) | (w0 & ~keep));
}

// Sets the bits outside FuPreserveMask to the erased value, keeps the preserved bits, and returns
// the old word so the caller can restore it.
uint16_t FillConfigWordUnmaskedBits() {
    const DeviceRecord& d = RunDevice();
    const uint16_t keep = static_cast<uint16_t>(d.FuPreserveMask);
    uint16_t& w0 = Frames().configWords[0];
    const uint16_t old = w0;
    w0 = static_cast<uint16_t>((old & keep) | (ErasedConfigWord(d, 0) & ~keep));
    return old;
}

void SetFirstConfigWord(uint16_t value) { Frames().configWords[0] = value; }

// ---- Error counters ---------------------------------------------------------------

void ClearErrorCounters() {
    ErrorCounters& e = Errors();
    e.total = 0;
    e.pmErrors = 0;
    e.idErrors = e.dmErrors = e.cwErrors = e.parityErrors = 0;
}

bool SumErrorCounters() {
    ErrorCounters& e = Errors();
    // Summed in 64 bits and clamped at INT32_MAX, so large counts cannot wrap the signed total;
    // the result tells whether any error was counted.
    const uint64_t sum = uint64_t{e.pmErrors} + e.idErrors + e.dmErrors + e.cwErrors + e.parityErrors;
    e.total = static_cast<int32_t>(std::min<uint64_t>(sum, INT32_MAX));
    return e.total != 0;
}

// ---- Indicators ---------------------------------------------------------------------

void SetIndicator(uint8_t index, uint8_t on, bool flag) {
    if (index >= 6) return;
    // The low seven bits hold the on value and bit 7 the flag; indices 6 and up are ignored.
    Frames().indicators[index] = static_cast<uint8_t>((on & 0x7F) | (flag ? 0x80 : 0));
}

void ClearIndicators() { std::memset(Frames().indicators, 0, sizeof Frames().indicators); }

void SetBusyIndicators(bool flag) {
    // With the script's busy flag off, every indicator is cleared instead.
    if (!StepHelpers().busyIndicatorFlag) {
        ClearIndicators();
        return;
    }
    for (uint8_t i = 0; i < 6; ++i) SetIndicator(i, 1, flag);
}

void SetResultIndicators() {
    if (!StepHelpers().resultIndicatorFlag) {
        ClearIndicators();
        return;
    }
    // A good result lights the even indicators (0, 2, 4) and a bad one the odd ones, all with the
    // flag bit set.
    const bool good = RunResult() == kResultOk && Errors().total == 0;
    for (uint8_t i = 0; i < 6; ++i) {
        const bool even = (i % 2) == 0;
        SetIndicator(i, (even == good) ? 1 : 0, true);
    }
}

void DecodeIdentifyReply() { DecodeProgrammerInfo(Link().reply); }

void ShowLoadingPeStatus(uint32_t start, uint32_t end) {
    // Each address prints as six hex digits.
    FormatStatusLine1("Loading PE %06X-%06Xhex", static_cast<unsigned>(start), static_cast<unsigned>(end));
}

// ---- CRC ------------------------------------------------------------------------------

uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
    // Byte-at-a-time update of the CCITT polynomial 0x1021. Crc16OfBytes starts it at 0xFFFF and
    // returns 0xFFFF for no data.
    crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
    crc ^= byte;
    crc ^= static_cast<uint16_t>((crc & 0xFF) >> 4);
    crc ^= static_cast<uint16_t>(crc << 12);
    crc ^= static_cast<uint16_t>((crc & 0xFF) << 5);
    return crc;
}

uint16_t Crc16OfBytes(const uint8_t* data, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; data != nullptr && i < count; ++i) crc = Crc16Update(crc, data[i]);
    return crc;
}

uint16_t ComputeCrc16(uint32_t offset, uint16_t count) {
    const ImageSpan& pm = Frames().pmWrite;
    // An offset past the image gives 0xFFFF, the same as an empty range, and the count is clipped
    // to the bytes left.
    if (pm.data == nullptr || offset >= pm.size) return 0xFFFF;
    return Crc16OfBytes(pm.data + offset, std::min<size_t>(count, pm.size - offset));
}

uint16_t ComputeCrc16Packed24(uint32_t offset, uint16_t count) {
    static constexpr uint8_t kOrder[6] = {0, 1, 2, 5, 3, 4};
    const ImageSpan& pm = Frames().pmWrite;
    uint16_t crc = 0xFFFF;
    for (uint32_t fed = 0; fed < count; ++fed) {
        // Each 6-byte group is fed in the order 0, 1, 2, 5, 3, 4: the fourth byte fed, fed 3, is
        // image byte offset + 5.
        const size_t at = size_t{offset} + (fed / 6) * 6 + kOrder[fed % 6];
        // Feeding stops at the image's end, so a short image gives the CRC of only the bytes that
        // exist.
        if (pm.data == nullptr || at >= pm.size) break;
        crc = Crc16Update(crc, pm.data[at]);
    }
    return crc;
}

}  // namespace kiv
