#pragma once

namespace kiv {

// Process attach: IDE detection, default settings, device name index.
void OnLibraryAttach();
// Process detach: ends the library (safe after KivEndApplication).
void OnLibraryDetach();

}  // namespace kiv
