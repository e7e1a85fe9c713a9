// File helpers shared by every writer of the library.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// Writes the whole content to a temporary file beside path and renames it
// into place, so a reader never sees half a file and a failed write leaves
// the old file as it was. Returns false (errno kept) on any failure.
bool WriteFileAtomically(const std::string& path, std::string_view content);

// When the file exists and is read-only (no write bit for its owner), gives
// the owner write permission back; other permission bits are kept.
void ClearReadOnlyAttribute(const std::string& path);

// 1 and the low 32 bits of the size when the path names a file whose size
// fits in 32 bits, else 0.
int GetFileSize32(const std::string& path, uint32_t* size);

bool FileExists(const std::string& path);

}  // namespace kiv
