// The dispatcher: runs a script code's step from the step table
// (steps/step_table.h). RunStep itself is declared with the sequencer state
// in steps/step_types.h.
#pragma once
#include <cstdint>

#include "steps/step_table.h"
#include "steps/step_types.h"
