// Copy routines between the reply, the device's images, the staging buffers
// of the frame buffers and the configuration words. Reply data are reply
// bytes 1 on. The byte copies move only what lies inside both buffers and
// return whether the whole request did.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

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
// from the fuse's unprotected setting within the fuse mask and CsMaskFu.
int IsCodeProtected();

}  // namespace kiv
