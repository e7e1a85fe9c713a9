// The configuration bytes a bulk-erased PIC18 part reads where they are not
// the record's blank value (the K-series parts erase their configuration to
// the data sheet's defaults). Generated beside the built-in database.
#pragma once
#include <cstdint>

#include "device/device_record.h"

namespace kiv {

constexpr int kBlankConfigBytes = 14;

// The fourteen bytes (CONFIG1L..CONFIG7H) for the device of this section
// name, or nullptr when its blank configuration is the record's blank value.
const uint8_t* BuiltinBlankConfigBytes(const char* name);

}  // namespace kiv
