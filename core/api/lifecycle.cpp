// Lifecycle exports: start, port, files, one action, release, end.
#include "api/library_entry.h"
#include "engine/library_state.h"
#include "files/settings.h"
#include "kiv_api.h"

namespace kiv {

void OnLibraryAttach() { ResetLiveSettings(); }
void OnLibraryDetach() {}

}  // namespace kiv
