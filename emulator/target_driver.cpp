/*
 * Holds the behaviour shared by every target driver and the table that chooses a driver for a
 * device-table row. ReceiveWord is the common intake for word writes: it separates a word from its
 * parity bits, checks them and counts the word. ReadConfig and Locate work only through
 * BaseAddress and Size, which the family drivers override, so the defaults here follow each
 * family's own layout. TargetFamilyOf walks kTargetFamilies in order and takes the first family
 * whose matches accepts the row.
 */
#include "target_driver.h"

#include "target_encoder.h"
#include "target_serial_eeprom.h"
#include "target_pic18.h"
#include "target_pic24.h"
#include "target_pic32.h"
#include "target_serial_flash.h"
#include "target_midrange.h"

namespace kivemu {

// Counts set bits among the 14 data bits by position. Example 0x0001: even=1, odd=0, out=0x0004;
// even is odd so bit 0 is set, odd is even so bit 1 is set; result 0x0007.
uint16_t EncodeWordParity(uint16_t word) {
    int even = 0;
    int odd = 0;
    for (int bit = 0; bit < 14; ++bit) {
        if ((word >> bit) & 1) {
            (bit % 2 == 0 ? even : odd) += 1;
        }
    }
    uint16_t out = static_cast<uint16_t>((word & 0x3FFF) << 2);
    if (even % 2 == 1) {
        out |= 0x1;
    }
    if (odd % 2 == 0) {
        out |= 0x2;
    }
    return out;
}

// With parity the wire word is value<<2 plus two bits. A mismatch is only counted: the word is
// still taken and keeps the bits it arrived with. Without parity the bits are computed, so a
// stored word always has a consistent pair. Either way, each call counts one word written.
uint16_t TargetDriver::ReceiveWord(uint16_t wire, bool parity, uint8_t* bits, TargetCounters& counts) {
    uint16_t value = wire;
    if (parity) {
        value = static_cast<uint16_t>((wire >> 2) & 0x3FFF);
        if (EncodeWordParity(value) != wire) {
            ++counts.parityErrors;
        }
        *bits = static_cast<uint8_t>(wire & 3);
    } else {
        *bits = static_cast<uint8_t>(EncodeWordParity(value) & 3);
    }
    ++counts.wordsWritten;
    return value;
}

// The default for families that keep no single words: the word is counted and then dropped.
void TargetDriver::WriteWord(uint16_t word, bool parity, TargetCounters& counts) {
    uint8_t bits = 0;
    ReceiveWord(word, parity, &bits, counts);
}

// Only the first two bytes form the word, low byte first; any further bytes are ignored.
bool TargetDriver::WriteImageBytes(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) {
    if (count < 2) return false;
    WriteWord(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), parity, counts);
    return true;
}

std::vector<uint8_t> TargetDriver::ReadConfig(size_t count, bool parity) const {
    // No words of this form are kept: the window reads as erased words, and
    // a protected memory as zeros.
    std::vector<uint8_t> out;
    // Each word from configAddress on yields two bytes, low then high; an odd count ends with the
    // low byte alone. For example, count 3 gives word 0 low, word 0 high, word 1 low.
    for (uint32_t k = 0; out.size() < count; ++k) {
        const uint32_t address = model_->configAddress + k;
        uint16_t value = model_->BlankWord();
        uint8_t bits = 3;
        Memory m;
        uint32_t i;
        // A deviceIdAddress of 0 means the row has no device ID word.
        if (address == model_->deviceIdAddress && model_->deviceIdAddress != 0) {
            value = model_->deviceId;
            bits = static_cast<uint8_t>(EncodeWordParity(value) & 3);
        } else if (Locate(address, &m, &i)) {
            if (m == Memory::Data) value = 0xFF;
            if ((m == Memory::Program && CodeProtected()) || (m == Memory::Data && DataProtected())) {
                value = 0;
                bits = 0;
            }
        }
        // A blank word keeps parity bits 3 and a protected one 0, rather than bits computed from
        // its value.
        const uint16_t w = parity ? static_cast<uint16_t>((value << 2) | bits) : value;
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        if (out.size() < count) {
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    return out;
}

// The defaults are the device table's word addresses, with program memory at 0.
uint32_t TargetDriver::BaseAddress(Memory memory) const {
    switch (memory) {
    case Memory::Program: return 0;
    case Memory::Id: return model_->idAddress;
    case Memory::Config: return model_->configAddress;
    case Memory::Data: return model_->eepromAddress;
    }
    return 0;
}

bool TargetDriver::Locate(uint32_t address, Memory* memory, uint32_t* index) const {
    // Memories are tried in this order and the first whose range holds the address wins. A memory
    // of size 0 is skipped. Because address >= base is tested first, address - base cannot wrap.
    for (Memory m : {Memory::Program, Memory::Id, Memory::Config, Memory::Data}) {
        const uint32_t base = BaseAddress(m);
        const size_t size = Size(m);
        if (size != 0 && address >= base && address - base < size) {
            *memory = m;
            *index = address - base;
            return true;
        }
    }
    return false;
}

int64_t TargetDriver::CalibrationWordAddress() const {
    // The last program word, when the model has an oscillator calibration. For example, pmWords
    // 1024 gives 1023.
    return model_->HasOscCal() && model_->pmWords > 0 ? static_cast<int64_t>(model_->pmWords) - 1 : -1;
}

// The encoders are word-addressed rows too, so they come before the word family.
const TargetFamily* const kTargetFamilies[] = {
    &kEncoderFamily, &kMidrangeFamily, &kPic18Family, &kPic24Family, &kPic32Family, &kSerialEepromFamily, &kSerialFlashFamily,
};
const size_t kTargetFamilyCount = sizeof kTargetFamilies / sizeof kTargetFamilies[0];

// Because matching is first-wins, the table order decides between families whose tests overlap. A
// row that no family matches falls back to the midrange driver.
const TargetFamily& TargetFamilyOf(const DeviceModel& model) {
    for (const TargetFamily* family : kTargetFamilies) {
        if (family->matches(model)) return *family;
    }
    return kMidrangeFamily;
}

}  // namespace kivemu
