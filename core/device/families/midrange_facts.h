// The word-addressed cores' device facts that their steps read (defined in
// midrange_family.cpp beside the family's descriptor): the database has no
// fields of their own for them; they follow from the record as documented
// here.
#pragma once
#include <cstdint>

#include "device/device_record.h"

namespace kiv {

// Word offsets from address 0 of the ID locations, data EEPROM and the
// configuration word (absolute addresses less the program-memory start).
uint32_t IdOffset16(const DeviceRecord& d);
uint32_t DmOffset16(const DeviceRecord& d);
uint32_t ConfigAddress16(const DeviceRecord& d);
// The configuration words the steps move: every word the record has, at
// least one.
uint32_t ConfigWordsMoved(const DeviceRecord& d);
// The enhanced midrange (algorithm group 2) is addressed by command 1, the
// other word-addressed cores by the short form, command 31.
bool UsesLongAddress(const DeviceRecord& d);
// No word-addressed core here reads its configuration by command 48.
bool ReadsConfigByCommand48(const DeviceRecord& d);
// The command-10 mode byte of program memory and of the ID locations: the
// device's write-block size.
uint8_t PmModeByte(const DeviceRecord& d);
uint8_t IdModeByte(const DeviceRecord& d);

}  // namespace kiv
