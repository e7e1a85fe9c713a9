// Intel HEX files into the IDE's memories, as the IDE imports them for a
// word-addressed midrange device: a HEX byte address is twice the word
// address, low byte first, and each byte goes to the memory whose addresses
// hold that word (program memory, ID locations, configuration word, data
// EEPROM). A memory with one-byte words (the EEPROM) keeps only the low
// byte of each HEX word.
#pragma once
#include <string>
#include <vector>

namespace kivide {

class StandIn;

// The memories then hold the file alone: every word it does not give is
// erased. False with `error` naming the file and line for a file that
// cannot be read, a line that is neither blank nor a record, a malformed
// record, or a file without an end record; the memories are then left as
// they were. Blank lines and blanks after a record are accepted. Data for
// addresses no memory holds is skipped, one warning per record.
bool LoadHexFile(StandIn& ide, const std::string& path, std::string* error, std::vector<std::string>* warnings);

}  // namespace kivide
