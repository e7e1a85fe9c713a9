// The configuration file (".cfg"): the settings record as key/value text.
#pragma once
#include <cstdint>

#include "device/device_record.h"

namespace kiv {

// Reads the file into liveSettings, starting from the defaults, and copies the
// result into savedSettings. Lines are "Key = value ..." (keys without case,
// tokens split by "= \t\r\n", anything after the value a remark), read whole
// however long, ended by LF, CR LF or CR; a line whose first token starts
// with ';' is a comment.
// 0 on success; 1 with liveSettings untouched and the last-error text:
//   "Can't open file" and the path when the file cannot be read;
//   "Configuration file is empty" when it holds only blank and comment lines;
//   "Empty value", "Invalid value" (no number where one is due, something
//   glued to it, more than the field holds), "Value out of range" (a voltage
//   or a time outside its key's range) or "Repeated key", with the path,
//   line and key ("Invalid value:\nkiv.cfg, line 3: Vpp = 12,5");
//   "Missing key" with "path: Device" when the file names no device.
// A key it does not know (files of other versions) and any other number
// outside its key's range (the default kept, the device flagged, the address
// masked) are read as ever and named in a notice: "warning: configuration
// file \"path\", line N: ...". Text of the file a message repeats shows a
// control byte as \xNN.
int ReadConfigFile(const char* path);

// Checks the voltages of the settings in force, as the last configuration
// file read gave them (a key it left out at its default), against the device
// by the rules of the voltage page (ValidateVoltData), the part's own Vdd
// and Vpp ceilings among them. 0 when they hold or no file was read; 1 with
// "Value out of range" in the last-error text, with the path, the line and
// key of each voltage the broken rule is about, and the rule ("Value out of
// range:\nkiv.cfg, line 3: Vpp = \"13.0\": Vpp can't be higher than 9.00V
// for PIC16F1827").
int CheckConfigVoltages(const DeviceRecord& device, bool highCurrentProgrammer);

// Writes liveSettings as a configuration file, replacing the old one whole
// (a link is followed, a named pipe written in place). 0 on success; 1 with
// "Can't open file" and the path in the last-error text, the old file then
// left as it was, or with "Can't write a device or other special file".
int WriteConfigFile(const char* path);

// Decimal text to integer as atol does it: leading blanks, optional sign,
// digits up to the first non-digit, 0 when there is none. Values beyond the
// 32-bit range saturate.
int32_t ParseDecimal(const char* text);

// 1 when the texts are equal with letters compared case-insensitively, else 0.
int EqualsIgnoreCase(const char* a, const char* b);

}  // namespace kiv
