// Library attach and detach: the constructor stands in for the process-attach
// entry, the destructor for the detach (which ends the library).
#include "api/library_entry.h"

namespace kiv {

__attribute__((constructor)) static void LibraryAttach() { OnLibraryAttach(); }
__attribute__((destructor)) static void LibraryDetach() { OnLibraryDetach(); }

}  // namespace kiv
