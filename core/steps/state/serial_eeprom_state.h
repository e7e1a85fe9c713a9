// The serial EEPROM steps' part of the run's state.
#pragma once
#include <cstdint>

namespace kiv {

struct SerialEepromStepState {
    uint8_t lastControl = 255;  // the control byte last sent in this step run
};

}  // namespace kiv
