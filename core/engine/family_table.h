// What the engine and the exports keep per family: a table indexed by
// `Family`, as the descriptors are on the device side (device/family.h) and
// the steps' rows are on theirs (steps/family_steps.h). A row holds the
// family's scripts of program, read, verify and blank check, and the classes
// the serialization dialog sorts the part into. Every family has its row;
// the table's file holds it to that at compile time.
#pragma once
#include <cstdint>
#include <span>

#include "device/device_record.h"
#include "device/family.h"

namespace kiv {

// Program, read, verify and blank check of one family.
struct FamilyScripts {
    std::span<const uint16_t> program, read, verify, blankCheck;
    std::span<const uint16_t> operator[](int operation) const {
        switch (operation) {
            case 0: return program;
            case 1: return read;
            case 2: return verify;
            default: return blankCheck;
        }
    }
};

// How the serialization dialog treats a part: its defaults, its checks and
// the region its serial number takes (api/serialization_exports.cpp).
enum class SerialDialogClass : uint8_t { Pic32, Pic24, WordPic18, ByteAddressed, Encoder, Other };

struct FamilyProcedures {
    Family id{};
    const FamilyScripts* scripts = nullptr;
    // The scripts of the parts whose record names their configuration in
    // the last flash page (b18Jof18F, the PIC18 J parts); nullptr where the
    // family has none.
    const FamilyScripts* flashConfigScripts = nullptr;
    // The dialog's defaults and region (the getters count the serial flash
    // with the others), and its checks in the standard dialog (which counts
    // encoders with the others) and in the extended one.
    SerialDialogClass dialogDefaults = SerialDialogClass::Other;
    SerialDialogClass dialogCheck = SerialDialogClass::Other;
    SerialDialogClass extDialogCheck = SerialDialogClass::Other;
};

const FamilyProcedures& ProceduresOf(Family f);
inline const FamilyProcedures& FamilyProceduresOf(const DeviceRecord& d) { return ProceduresOf(ClassifyFamily(d)); }

// The scripts a record's part runs: its family's, or their flash-
// configuration variant where the record names it.
const FamilyScripts& ScriptsOf(const DeviceRecord& d);

// The script sets (engine/scripts.cpp).
extern const FamilyScripts kMidrangeScripts;
extern const FamilyScripts kEncoderScripts;
extern const FamilyScripts kPic18Scripts;
extern const FamilyScripts kPic18FlashConfigScripts;
extern const FamilyScripts kPic24Scripts;
extern const FamilyScripts kPic32Scripts;
extern const FamilyScripts kSerialEepromScripts;
extern const FamilyScripts kSerialFlashScripts;

}  // namespace kiv
