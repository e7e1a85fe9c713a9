// The image buffers as hosts see them: pointers, sizes and word geometry
// (BufferInfo, BufferInfoEx, hex-editor layouts), byte access by memory kind
// and the copy between the images and a host's own buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kiv_api.h"

namespace kiv {

// Memory kinds of the byte-access exports.
constexpr uint32_t kKindPm = 1;
constexpr uint32_t kKindId = 2;
constexpr uint32_t kKindDm = 4;
constexpr uint32_t kKindConfig = 16;

void FillBufferInfo(BufferInfo* out);
void FillBufferInfoEx(BufferInfoEx* out);
void FillHexEditLayout(HexEditLayout* out, bool dataMemory);

// The buffer of a kind and its size as BufferInfo gives it; false for an
// unknown kind or a buffer that does not exist.
bool BufferOfKind(uint32_t kind, uint8_t** data, size_t* size);

// Copies every memory between the host's buffers and the images: image to
// host when get is true, host to image otherwise. Never more than both sides
// hold.
void CopyHardMemories(KivHardMemories& memories, bool get);

}  // namespace kiv
