// The files layer's state returned to what the library is loaded with: the
// firmware HEX state, the ID-location texts and the manufacturer-key parse.
#pragma once

namespace kiv {

void ResetFilesState();

void ResetFirmwareHexState();
void ResetIdLocationTexts();
void ResetManufacturerKeyState();

}  // namespace kiv
