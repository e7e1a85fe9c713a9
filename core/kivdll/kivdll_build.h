// What only the command-line build (KivDll) adds to the shared sources: the
// started flag, the read action that saves the read image to a HEX file, and
// the report of a failed port opening. The shared exports reach them only
// through the variant hooks this layer installs (variant_install.cpp,
// api/variant_hooks.h); nothing below this layer includes this header.
#pragma once

namespace kiv {

// Set by every KivStartApplication call, at its entry, and never cleared:
// after it a read overwrites an existing HEX file without asking.
void MarkLibraryStarted();
bool LibraryStarted();
// Only for tests, which need both states in one process.
void ResetLibraryStartedForTest();

// KivDoAction's read action: with no path the last result becomes 9 and
// nothing runs; otherwise the read runs and, when it succeeds, its image is
// saved to the path (ReadResultToFile).
void RunReadToFile(const char* path);

// Saves the image to the path with the HEX writer (failures: last result 9).
// An existing file is replaced without asking once the library was started;
// otherwise the user is asked first and the file is kept unless Yes.
void ReadResultToFile(const char* path);

// The open result of the port layer for port n (0-based) that failed to open,
// shown as a communication error (not in quiet mode).
void ShowPortOpenFailure(int port);

}  // namespace kiv
