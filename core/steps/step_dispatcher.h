// The map from script codes to steps. RunStep itself is declared with the
// sequencer state in steps/step_types.h.
#pragma once
#include <cstdint>

#include "steps/step_types.h"
