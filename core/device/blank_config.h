// The configuration bytes an unprogrammed PIC18 part (configuration in its
// own area, not the J parts) holds, the data sheet's defaults, for the parts
// where they are not the record's blank value. Generated beside the built-in
// database; the family's erased configuration words (erased_values.h) are
// what the rest of the library asks.
#pragma once
#include <cstdint>

#include "device/device_record.h"

namespace kiv {

constexpr int kBlankConfigBytes = 14;

// The fourteen bytes (CONFIG1L..CONFIG7H) for the device of this section
// name, or nullptr when its blank configuration is the record's blank value.
const uint8_t* BuiltinBlankConfigBytes(const char* name);

}  // namespace kiv
