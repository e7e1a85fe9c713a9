// File helpers shared by every writer of the library.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// What a path names for a writer, once symbolic links are followed.
enum class WritePathKind {
    Missing,   // nothing there yet (a dangling link names where it points)
    Regular,   // a regular file
    Fifo,      // a named pipe
    Special,   // a device or socket: never written
    Unusable,  // no file can be written there (errno kept): a directory
               // (EISDIR), a loop of links, a folder that is a file, ...
};

// Follows the links of path (every hop, relative targets against the link's
// own folder) and says what the final name is; *resolved gets that name.
WritePathKind ResolveWritePath(const std::string& path, std::string* resolved);

enum class WriteOutcome {
    Written,
    NotRegular,  // a device or socket: left as it was
    Failed,      // errno kept; a regular file is left as it was
};

// Writes the whole content to path without ever replacing what is not a
// regular file:
// - a regular file, or nothing: the content goes to a temporary file beside
//   it, is synced and renamed into place, so a reader never sees half a file
//   and a failed write leaves the old file as it was;
// - a symbolic link: followed, and its final target written as above; the
//   link stays a link;
// - a named pipe: written in place (its reader sees the content as a stream);
//   a pipe with no reader fails at once (ENXIO) rather than wait for one;
// - a device or socket: refused (NotRegular), untouched;
// - a directory or a path no file can have: Failed.
// A replaced file keeps its permissions; a new one gets those of a new file.
// A Secret (keys, passwords, their digests) is owner-only whether it existed
// or not: the bits of a replaced one for its group and others are dropped. The copy is
// written unnamed where the file system allows it, so a killed process
// leaves no copy behind (a copy a killed write left is removed by the next
// write of the same path), and it is never more readable than the file.
enum class FileSecrecy { Plain, Secret };
WriteOutcome WriteFileAtomically(const std::string& path, std::string_view content,
                                 FileSecrecy secrecy = FileSecrecy::Plain);

// When the file exists and is read-only (no write bit for its owner), gives
// the owner write permission back; other permission bits are kept.
void ClearReadOnlyAttribute(const std::string& path);

// 1 and the low 32 bits of the size when the path names a file whose size
// fits in 32 bits, else 0.
int GetFileSize32(const std::string& path, uint32_t* size);

bool FileExists(const std::string& path);

}  // namespace kiv
