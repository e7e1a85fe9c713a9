// The toolkit the steps share: bounded access to the current channel's reply
// and to the expected-data buffer, the 14-bit word parity, the block cursor
// with its progress counts, the compare routines with their counters and
// first-N error lists, the indicator bytes and the CRC-16 of image blocks.
// Nothing here talks to the link itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "frames/run_context.h"
#include "kiv_api.h"
#include "steps/state/step_helper_state.h"

namespace kiv {

// The helpers' part of the run's state (steps/state/step_helper_state.h).
StepHelperState& StepHelpers();
inline ErrorCounters& Errors() { return StepHelpers().errors; }
inline TransferCursor& Cursor() { return StepHelpers().cursor; }
inline HeldReads& HeldBlockReads() { return StepHelpers().held; }

// The settings and device a run works with are the run context's
// (frames/run_context.h: RunSettings(), RunDevice()).

// ---- Reply and expected data. Bytes beyond the reply's length (or beyond the
// buffers) read as 0 and are never written. -----------------------------------
uint8_t ReplyLength();
uint8_t GetReplyByte(uint16_t offset, uint8_t i);
inline uint8_t GetReplyFirstByte(uint16_t offset) { return GetReplyByte(offset, 0); }
inline uint8_t GetReplyByte0(uint16_t offset) { return GetReplyByte(offset, 0); }
uint16_t GetReplyWord(uint16_t offset);
uint16_t GetReplyWordByIndex(uint16_t index);
uint8_t GetSentByte(uint16_t offset, uint8_t i);
uint16_t TakeReplyWordWithParity(uint16_t offset, bool countErrors);
void CopyConfigWordsToSendBuffer(uint16_t byteCount);
void CopyBytes(uint8_t* dest, const uint8_t* src, uint8_t count);

// ---- Word parity (devices with Shift18 carry two parity bits) ---------------
uint16_t EncodeWordParity(uint16_t word);
// Strips the parity of *word in place; 1 on a parity error.
uint8_t CheckWordParity(uint16_t* word);

// ---- Block cursor. A block size of 0 is taken as one word (2 bytes): the
// walk then still ends instead of dividing by zero. ----------------------------
void InitBlockProgress(uint16_t extra);
void InitBlockProgress24();
void SetNextBlockLength(uint16_t extra);
void SetNextBlockLength24(uint16_t extra);
void AdvanceBlockAddress();
void CountBlockDone();
// A block size for the walk: the programmer's buffer size rounded down to
// whole words of `unit` bytes (at least one word).
uint16_t WholeWordBlockSize(uint16_t bufferSize, uint16_t unit);

// ---- Comparison routines (nothing in read-only mode) ------------------------
// A failed verify of an encoder device blanks the key block of the image.
void CheckPmWordsWithSerialReset(uint32_t address, uint16_t byteCount);
void CheckPmWords(uint32_t address, uint16_t byteCount);
void CheckPmBytes(uint32_t address, uint16_t byteCount);
void CheckPmWords24(uint32_t address, uint16_t byteCount);
// 4-byte words of the 32-bit family; list entries are word indices.
void CheckPmWords32(uint32_t address, uint16_t byteCount);
// The same, leaving out the words at image offsets [skipStart, skipStart + skipBytes),
// which another step compares.
void CheckPmWords32Except(uint32_t address, uint16_t byteCount, uint32_t skipStart, uint32_t skipBytes);
void CheckIdWords(uint16_t byteCount);
void CheckIdWordsUnmasked(uint16_t byteCount);
void CompareIdBytes(uint16_t byteCount);
void CheckDmByte(uint32_t address);
void CheckDmBytes(uint32_t address, uint16_t byteCount);
void CheckDmWords(uint32_t address, uint16_t byteCount);
void CheckConfigWord(uint16_t index);
// The bits of word-addressed configuration word `index` that a compare looks
// at: on a part with one or two words the checksum masks; on a part with
// more (whose checksum masks need not cover them all) the record's mask of
// each word.
uint32_t ConfigWordCompareMask(const DeviceRecord& d, unsigned index);
void CheckConfigBytes(uint16_t byteCount);
void CompareConfigWordsMasked(uint16_t byteCount, uint16_t firstOffset, uint16_t stride);
void CompareConfigBytesMasked(uint16_t byteCount);
// The 32-bit family's configuration: 32-bit words under their masks; the list holds byte offsets.
void CompareConfigWords32(uint16_t byteCount);
// One configuration word: word `index` of the image against the reply word at `offset`, masked.
void CompareConfigWordMaskedAt(uint16_t index, uint16_t offset);

// Device numbered 1069 reads configuration byte 8 in a fixed pattern when blank.
constexpr uint32_t kDeviceWithFixedConfigByte8 = 1069;

// ---- Configuration word 0 ----------------------------------------------------
void MergeConfigWordBits(uint16_t value);
uint16_t FillConfigWordUnmaskedBits();
void SetFirstConfigWord(uint16_t value);

// ---- Error counters ----------------------------------------------------------
void ClearErrorCounters();
bool SumErrorCounters();

// ---- Indicators --------------------------------------------------------------
void SetIndicator(uint8_t index, uint8_t on, bool flag);
void ClearIndicators();
void SetBusyIndicators(bool flag);
// Reads the run's result and the error total.
void SetResultIndicators();
void DecodeIdentifyReply();

// Status line 1 while the programming executive is loaded.
void ShowLoadingPeStatus(uint32_t start, uint32_t end);

// ---- CRC-16/CCITT-FALSE over the program-memory image ------------------------
uint16_t Crc16Update(uint16_t crc, uint8_t byte);
uint16_t Crc16OfBytes(const uint8_t* data, size_t count);
// Bytes past the image's end are not fed.
uint16_t ComputeCrc16(uint32_t offset, uint16_t count);
uint16_t ComputeCrc16Packed24(uint32_t offset, uint16_t count);

}  // namespace kiv
