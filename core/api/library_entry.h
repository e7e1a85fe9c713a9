#pragma once

namespace kiv {

// Process attach: IDE detection, default settings, device name index.
void OnLibraryAttach();
// Process detach: ends the library (safe after KivEndApplication).
void OnLibraryDetach();
// The results file "auto01.res" of a results mode (0 writes none).
void WriteResultsFile(int resultsMode);

}  // namespace kiv
