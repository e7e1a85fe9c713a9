// The plug-in's small routines for the Communication page: the serial ports
// of this machine as COMn entries, the digit-string test and the hexadecimal
// parser of the address fields.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivplugin {

struct PortEntry {
    int32_t number = 0;       // n of COMn
    std::string description;  // what the user sees beside COMn
};

// Where the scan looks. The defaults are the machine's own; tests point the
// roots at a fixture tree and hand in their own environment.
struct PortScanRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
    // NAME=VALUE pairs; only KIV_COMn entries matter.
    std::vector<std::pair<std::string, std::string>> environment;
    static PortScanRoots Machine();  // the real roots and this process's environment
};

// The ports present, by COM number: each serial device (ttyS*, ttyUSB*,
// ttyACM*) and each device a KIV_COMn variable names, under the COM number
// the library's resolver opens it by. Devices no COM number reaches are left
// out, since the settings can only name a port by its number.
bool EnumerateSerialPorts(const PortScanRoots& roots, std::vector<PortEntry>* out);
bool EnumerateSerialPorts(std::vector<PortEntry>* out);

// False for an empty text; true when every character is a decimal digit (or
// ':' when allowColon is set).
bool IsDigitString(const std::string& text, bool allowColon);

// The number of a port name "COM" + digits in any letter case; nothing for
// any other name.
std::optional<int32_t> ComPortNumber(const std::string& name);

// A number as the address fields show it: at least four upper-case
// hexadecimal digits.
std::string FormatHex4(uint32_t value);

// Hexadecimal digits after an optional "0x", up to the first other
// character; 0 for a text without digits. Nothing when the digits do not fit
// in 32 bits, so a long field is refused rather than wrapped.
std::optional<uint32_t> ParseHexNumber(const std::string& text);

}  // namespace kivplugin
