/*
 * Moves data between the link's reply, the frame buffers' read and write image spans, the outgoing
 * staging bytes and the configuration word arrays, all reached through the shared Frames(), Link()
 * and Run() accessors. Byte copies go through CopyBounded, which clips each request to both
 * buffers, so a caller learns from the result whether all n bytes moved. Configuration words are
 * packed and unpacked at one or two bytes per word, and at most kConfigWordCount words are
 * touched.
 */
#include "frames/frame_copies.h"

#include <algorithm>
#include <cstring>

#include "device/fuse_set.h"
#include "frames/command_frames.h"
#include "platform/host_events.h"

namespace kiv {
namespace {

// Copies min(n, what both sides hold); true when that was all of n.
bool CopyBounded(uint8_t* to, size_t toSize, const uint8_t* from, size_t fromSize, size_t n) {
    // With a null buffer nothing is copied, and only an empty request counts as complete.
    if (to == nullptr || from == nullptr) return n == 0;
    const size_t count = std::min({n, toSize, fromSize});
    // memmove keeps the copy correct if the two areas overlap. Example: n 10 with toSize 6 copies
    // 6 bytes and returns false.
    std::memmove(to, from, count);
    return count == n;
}

const uint8_t* ReplyData() { return Link().reply + 1; }
// The reply's data area skips byte 0, so it is one byte shorter than the frame.
constexpr size_t kReplyDataSize = kFrameSize - 1;

bool SixteenBitConfigMode() { return RunDevice().b18Jof18F == 2; }

bool ReplyToSpan(const ImageSpan& span, size_t offset, size_t n) {
    // An offset equal to the span size is allowed but leaves no room, so only n 0 then succeeds.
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
    // The same offset is applied to both spans, so every byte keeps its position.
    return CopyBounded(to.data + offset, to.size - offset, from.data + offset, from.size - offset, n);
}

// Words <-> bytes between the configuration words and a byte area.
void BytesToWords(uint16_t* words, const uint8_t* bytes, size_t byteLimit, size_t n, int bytesPerWord) {
    // n counts bytes, not words. Example: n 5 with two bytes per word gives words from bytes 0-1
    // and 2-3, then byte 4 alone as a low byte with a zero high byte.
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
        // With an odd n, the last word sends only its low byte.
        if (bytesPerWord == 2 && i + 1 < n) bytes[i + 1] = static_cast<uint8_t>(words[w] >> 8);
    }
}

}  // namespace

bool StoreReplyInPmRead(size_t offset, size_t n) { return ReplyToSpan(Frames().pmRead, offset, n); }
bool StoreReplyInIdRead(size_t n) { return ReplyToSpan(Frames().idRead, 0, n); }
bool StoreReplyInDmRead(size_t offset, size_t n) { return ReplyToSpan(Frames().dmRead, offset, n); }

bool StoreReplyInRamReadBuffer(size_t offset, size_t n) {
    uint8_t* area = Run().results.ramRead;
    constexpr size_t kSize = sizeof Run().results.ramRead;
    // This applies the same offset rule as ReplyToSpan, but to the run's RAM read-back area.
    if (offset > kSize) return n == 0;
    return CopyBounded(area + offset, kSize - offset, ReplyData(), kReplyDataSize, n);
}

bool CopyPmToSendBuffer(size_t offset, size_t n) { return SpanToSendBuffer(Frames().pmWrite, offset, n); }
bool CopyIdToSendBuffer(size_t n) { return SpanToSendBuffer(Frames().idWrite, 0, n); }
bool CopyDmToSendBuffer(size_t offset, size_t n) { return SpanToSendBuffer(Frames().dmWrite, offset, n); }

bool CopyPmReadToImage(size_t offset, size_t n) {
    return SpanOverSpan(Frames().pmWrite, Frames().pmRead, offset, n);
}

void CopyIdReadToImage() {
    const DeviceRecord& d = RunDevice();
    // A device without an ID area gets neither the copy nor the change notice.
    if (d.IdSize == 0) return;
    const FrameBuffers& b = Frames();
    // The whole overlap of the two ID spans is copied; a short copy is not reported.
    SpanOverSpan(b.idWrite, b.idRead, 0, std::min(b.idWrite.size, b.idRead.size));
    NotifyManIdChange(d.IdSize);
}

void CopyDmReadToImage(size_t offset, size_t n) {
    if (RunDevice().DmSize == 0) return;
    SpanOverSpan(Frames().dmWrite, Frames().dmRead, offset, n);
}

void LoadConfigWordsToSend() {
    FrameBuffers& b = Frames();
    std::memcpy(b.outgoingConfigWords, RunConfigWords(), sizeof b.outgoingConfigWords);
}

void LoadFirstConfigWords() {
    FrameBuffers& b = Frames();
    b.outgoingConfigWords[0] = b.configWords[0];
    // The second word is loaded only for devices whose FuQuan is 2.
    if (RunDevice().FuQuan == 2) b.outgoingConfigWords[1] = b.configWords[1];
}

void PutConfigWordBytes(int index) {
    // An out-of-range index leaves the outgoing bytes as they were.
    if (index < 0 || index >= kConfigWordCount) return;
    FrameBuffers& b = Frames();
    // The word goes out low byte first.
    b.outgoingBytes[0] = static_cast<uint8_t>(b.outgoingConfigWords[index]);
    b.outgoingBytes[1] = static_cast<uint8_t>(b.outgoingConfigWords[index] >> 8);
}

void StoreReplyConfigWords(size_t n) {
    // The word width is 2 bytes when b18Jof18F is 2, else 1.
    BytesToWords(RunConfigWords(), ReplyData(), kReplyDataSize, n, SixteenBitConfigMode() ? 2 : 1);
}

void PutConfigWordsToSend(size_t n) {
    FrameBuffers& b = Frames();
    WordsToBytes(b.outgoingBytes, sizeof b.outgoingBytes, b.outgoingConfigWords, n,
                 SixteenBitConfigMode() ? 2 : 1);
}

void StoreReplyConfigPairs(size_t n) {
    BytesToWords(RunConfigWords(), ReplyData(), kReplyDataSize, n, 2);
}

void PutConfigPairsToSend(size_t n) {
    FrameBuffers& b = Frames();
    WordsToBytes(b.outgoingBytes, sizeof b.outgoingBytes, b.outgoingConfigWords, n, 2);
}

void StoreReplyConfigBytes(size_t n) {
    BytesToWords(RunConfigWords(), ReplyData(), kReplyDataSize, n, 1);
}

void PutConfigBytesToSend(size_t n) {
    FrameBuffers& b = Frames();
    WordsToBytes(b.outgoingBytes, sizeof b.outgoingBytes, b.outgoingConfigWords, n, 1);
}

void StoreReplyConfigTriples(size_t offset) {
    const DeviceRecord& d = RunDevice();
    const Pic24Layout& layout = RunLayout();
    const uint8_t* reply = Link().reply;
    const size_t words = std::min<size_t>(d.FuQuan, kConfigWordCount);
    for (size_t i = 0; i < words; ++i) {
        // Each word takes three reply bytes, starting at reply byte 1 + offset, and only the first
        // two are used, low byte first. Example: offset 0 and i 2 read bytes 7 and 8.
        const size_t at = 1 + offset + 3 * i;
        // The loop stops before a word would read past the frame, leaving the remaining words
        // unchanged.
        if (at + 1 >= kFrameSize) break;
        uint16_t word = static_cast<uint16_t>(reply[at] | reply[at + 1] << 8);
        // configReadLowBytes keeps only the low byte of each word read.
        if (layout.configReadLowBytes) word &= 0xFF;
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

// Returns 1 when bit 15 of the first configuration word is 0.
int TestConfigByte1Bit7Clear() { return (Frames().configWords[0] & 0x8000) == 0 ? 1 : 0; }

int IsCodeProtected() {
    const DeviceRecord& d = RunDevice();
    const FuseDescriptor* fuse = FindCodeProtectFuse(d.FuseSet);
    // No fuse, a fuse word outside the buffer, or a fuse with no settings all give 0.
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
        // Here an erased setting is one that has every bit of the fuse mask set.
        if ((fuse->settingValues[i] & fuse->mask) == fuse->mask) {
            off = fuse->settingValues[i];
            break;
        }
    }
    const uint32_t word = Frames().configWords[fuse->word];
    // The XOR marks the bits that differ from the unprotected setting. Example: mask 0x30, off
    // 0x30 and word 0x10 leave 0x20, which gives 1 if CsMaskFu keeps bit 5.
    return ((word ^ off) & fuse->mask & d.CsMaskFu) != 0 ? 1 : 0;
}

}  // namespace kiv
