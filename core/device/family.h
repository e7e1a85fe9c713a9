// Device families. A device record names its family once (the record's
// family flags, read only by ClassifyFamily); everything else asks the
// family's descriptor: one constant table per family, defined at the end of
// the family's own file in device/families/, listed in one table.
//
// The descriptor holds the family's facts (word geometry, what the hosts are
// told of its buffers, erased values, how it keeps its configuration, how
// its memories are scanned for ranges, where its memories lie in a HEX file,
// where and how a serial number sits in its program memory, how its ID
// locations are kept) and the record-dependent rules as
// functions, so that the code which uses them never asks which family it
// serves. Layers above the device layer keep what is theirs (scripts, steps)
// in tables indexed by `Family`.
//
// Where a new family goes. tests/families/family_places_test.cpp knows what
// each place below must hold for a family and checks it for every `Family`
// value, and that this list names exactly those places:
//   core/device/family.h                its `Family` value (kFamilyCount)
//   core/device/device_record.h         the record's flag that names the
//                                       family (none for the family of a
//                                       record that names no other)
//   core/device/database_tables.cpp     the flag's key, which the database
//                                       parser reads into the field
//   core/device/families/families.cpp   ClassifyFamily (reads the flag) and
//                                       the table of descriptors (Descriptor)
//   core/device/families/<family>_family.cpp  its descriptor, declared in
//   core/device/families/family_parts.h
//   core/device/pic24_layout.cpp        ResolvePic24Layout, where its records
//                                       have a layout type (typedLayout)
//   core/device/pe_selection.cpp        the executives its request names
//                                       (the descriptor's `executives`)
//   tools/devdb/templates/<family>.txt  its database template, applied by the
//   tools/devdb/                        generator, which sets the flag; the
//   core/device/builtin/                generated records carrying the flag,
//   core/kivdll/builtin/                and the command-line build's older ones
//   core/files/environment_image.cpp    the flag among the record's fields the
//                                       programmer's environment carries
//   core/frames/frame_builders.cpp      the frames of its steps, and its flag
//                                       among the target options' family bits
//                                       where the programmer has a bit for it
//   core/files/serialization.cpp        its form of serial number (SerialForm),
//   core/api/serialization_exports.cpp  and the dialog's defaults and checks
//                                       of its classes (SerialDialogClass)
//   core/steps/<family>_steps.cpp       its steps, with their codes in
//   core/steps/step_table.def
//   core/steps/state/<family>_state.h   its steps' working state, included in
//   core/steps/steps_state.h            and a member of the run's state
//                                       (StepsRunState)
//   core/steps/family_steps.cpp         the steps' row (single-word read, the
//                                       word-addressed walks, key making)
//   core/engine/family_table.cpp        the engine's row (its scripts, written
//   core/engine/scripts.cpp             here, and the serialization dialog's
//                                       classes)
//   emulator/target_<family>.cpp        the emulator's target, listed in
//   emulator/target_driver.cpp          the driver table; its models in
//   emulator/device_models.h            (generated from the device facts)
//   tests/families/family_table_test.cpp  a row of one of its parts: the jobs
//                                       across families
//   tests/engine/family_table_test.cpp  a row of one of its parts: the
//                                       scripts it gets
//   tests/families/family_places_test.cpp  its row of the names above
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/device_record.h"
#include "device/hex_layout.h"
#include "kiv_api.h"

namespace kiv {

struct DeviceContext;

// One name per family.
enum class Family : uint8_t {
    Midrange,      // word-addressed PIC10/12/16 cores (baseline and midrange)
    Encoder,       // KeeLoq/HCS encoders
    Pic18,         // PIC18, the J parts with their configuration in flash included
    Pic24,         // the 24-bit cores: PIC24 and dsPIC, told apart by their layout type (DspType)
    Pic32,         // the 32-bit cores
    SerialEeprom,  // I2C serial EEPROMs
    SerialFlash,   // AT45 serial flash
};
constexpr size_t kFamilyCount = 7;

// Program-memory geometry: bytes of one image word and the device-address
// advance of one word (32-bit 4/4, 24-bit 3/2, PIC18 2/2, serial memories
// 1/1, word-addressed 2/1).
struct PmGeometry {
    uint32_t unit;
    uint32_t step;
};
// The device-address span of n image bytes of program memory.
constexpr uint32_t PmAddressOf(PmGeometry g, uint32_t imageBytes) {
    return g.unit == g.step ? imageBytes : imageBytes / g.unit * g.step;
}

// How the configuration travels and sits in the image's configuration words.
enum class ConfigKeeping {
    Words,            // one 16-bit word per register (midrange, PIC18, dsPIC30F)
    BytePerRegister,  // one byte per register, kept in the word's low byte (dsPIC33F, PIC24H, PIC24F K)
    InFlash,          // words in the last program words of flash (PIC24FJ, dsPIC33E, PIC24E)
    Pic32Words,       // 32-bit words held as pairs of 16-bit halves
    None,             // serial memories and encoders
};

// How program memory is scanned for the automatic range and gap
// elimination: chunks of `chunk` image bytes, blank when every word of
// `wordBytes` bytes holds `blankWord`. A chunk of 0: the family has no scan.
struct PmScanRule {
    uint32_t chunk = 0;
    uint32_t blankWord = 0xFF;
    uint32_t wordBytes = 1;
};

// How the images are copied to and from a host's buffers (KivSetGetHardMemories).
enum class HostPmCopy {
    None,       // the host takes these images another way
    Plain,      // byte for byte
    WordsIn4,   // three image bytes a word, four in the host's buffer (the fourth left alone)
};
enum class HostIdCopy {
    None,
    Plain,
    LowBytes,   // one image byte a word, in the low byte of the host's word
};
// Configuration word i against host bytes at stride*i: both bytes, or the
// low byte alone, which either replaces the word (wholeWord) or keeps its
// high byte. No words: the host's buffer holds no configuration.
struct HostConfigCopy {
    unsigned words = 0;
    unsigned stride = 2;
    bool bothBytes = true;
    bool wholeWord = false;
};

// What the mode-parameters frame (command 10) carries besides the record's
// programming bits: the word-addressed or wider core's, the encoder's
// KeeLoq programming mode and timing, or the serial EEPROM's I2C part.
enum class ModeBytes : uint8_t {
    Core,
    KeeLoq,
    I2cPart,
};

// Which executives the part's programming request names.
enum class ExecutiveSet : uint8_t {
    SixteenBit,  // the 24-bit cores' (and what the others send in their place)
    Pic32,
};

// Whether the part may be programmed through its programming executive
// (the Enhanced ICSP preference).
enum class EnhancedIcsp {
    Never,
    Optional,  // the record says the part has an executive; the user chooses
    Always,    // the family is always programmed this way
};

// The form of a serial number's words in program memory.
enum class SerialForm : uint8_t {
    Bytes,         // the number's bytes as they are
    RetlwWords,    // a RETLW word a byte (two image bytes): the byte, then the opcode byte
    Retlw24Words,  // a 24-bit RETLW #lit,W0 a byte (three image bytes), the byte amid the opcode's bits
    // 16-bit words of the encoder's data block, beside its key and seed: the
    // area kept aside is the image's first bytes, as many as it holds.
    EncoderWords,
};

// How the ID locations sit in the image's ID buffer, and how the ID text
// shows them.
enum class IdLayout : uint8_t {
    MaskedWords,  // 16-bit words, blank IdInitW, masked with IdMask; the text: two digits of each word's low byte (4 words)
    NibbleWords,  // 16-bit words, blank IdInitW; the text: one digit a byte, its low nibble (8 bytes)
    Bytes,        // a byte a location, blank IdInitW's low byte; the text: two digits a byte (8 bytes)
    Words,        // 16-bit words, blank IdInitW; no text
    Kept,         // not filled when blanked; no text
};

// How the error report shows the ID locations: entry k (an ID word or byte
// of the image) at IdAbsAddr + k * addressStep, its value (entryBytes image
// bytes, masked with IdMask) in `format`.
struct IdReportForm {
    uint32_t addressStep;
    uint32_t entryBytes;
    const char* format;
};

// How the error report shows configuration word i: `halves` image words make
// one (the 32-bit cores' words), at FuAbsAddr + i * addressStep in
// `addressFormat` (given the address and, with lowNibble, its low nibble),
// each half's `valueBits` (the bits of an image word the register holds, so
// that the image's word and the register read show alike) in `valueFormat`,
// compared under the record's word masks (else under CsMaskFu / CsMaskFu2);
// the changed fuses are named when namesFuses. A column width of 0 is
// measured from the fuse names.
struct ConfigReportForm {
    unsigned halves = 1;
    uint32_t addressStep = 1;
    const char* addressFormat = "%04X:";
    bool lowNibble = false;
    const char* valueFormat = "%04x";
    uint16_t valueBits = 0xFFFF;
    bool recordMasks = false;
    bool namesFuses = true;
    int columnWidth = 0;
};

// What a family that says nothing of a matter does (the descriptor's
// defaults): a memory of bytes, one image byte an address, without
// configuration words, ranges, scans or ID text, as the serial memories are.
// A family's file states only where it differs.
namespace family_defaults {
uint32_t WholePmBytes(const DeviceRecord& d);
const char* DrivenBus(const DeviceRecord& d);
PmScanRule NoScan(const DeviceRecord& d);
bool ConfigNotInFlash(const DeviceRecord& d);
uint32_t RecordPmBlank(const DeviceRecord& d);
uint8_t RecordDmBlank(const DeviceRecord& d);
uint16_t RecordConfigBlank(const DeviceRecord& d, unsigned index);
ConfigKeeping NoConfigKeeping(const DeviceRecord& d);
uint32_t NoConfigBytes(const DeviceRecord& d);
bool NoClockLimit(const DeviceRecord& d);
EnhancedIcsp NoExecutive(const DeviceRecord& d);
bool RecordRowErase(const DeviceRecord& d);
bool DmAlwaysRowErased(const DeviceRecord& d);
HostIdCopy PlainIdCopy(const DeviceRecord& d);
HostConfigCopy FourteenConfigWords(const DeviceRecord& d);
uint32_t ByteSumChecksum(const DeviceContext& c);
void PlainPmWindow(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out);
void WordAddressedDmWindow(const DeviceRecord& d, std::vector<HexWindow>& out);
void WordAddressedIdWindow(const DeviceRecord& d, std::vector<HexWindow>& out);
void NoHexWindowFor(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out);
uint32_t SixteenByteRecords(const DeviceRecord& d);
bool AnyByteSerialStart(const DeviceRecord& d, uint32_t address);
bool SameSerialOffset(const DeviceRecord& d, uint32_t address, uint64_t* offset);
uint32_t NoRetlw(const DeviceRecord& d);
uint64_t ImageEnd(const DeviceRecord& d, uint64_t offset, uint64_t imageBytes);
bool NoCalibrationKept(const DeviceRecord& d);
bool IdNotLookedAt(const DeviceRecord& d, uint8_t blank[2]);
bool ConfigPlaced(const DeviceRecord& d, char* why, size_t size);
IdLayout IdWords(const DeviceRecord& d);
void NoIdFromChecksum(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size);
uint32_t LinearPmAddress(const DeviceRecord& d, uint32_t imageOffset);
IdReportForm MaskedIdReport(const DeviceRecord& d);
ConfigReportForm WordConfigReport(const DeviceRecord& d);
bool SameStandaloneAddress(const DeviceRecord& d, uint32_t address, uint32_t* out);
}  // namespace family_defaults

// The hex editor's layout of a byte-wide data memory, shared by every family
// but the 24-bit one.
constexpr HexEditLayout kByteDmEditLayout{1, 255, 1, 8, 0, 0, 0, 0, 0};

struct FamilyDescriptor {
    Family id{};
    const char* name = nullptr;

    PmGeometry pm{1, 1};
    // The programmer's address pointer counts program words (the word-
    // addressed cores); otherwise it counts the family's address units.
    bool wordPointer = false;
    uint32_t dmCellBytes = 1;  // image bytes, and address units, of one data-memory cell

    // What the hosts are told (BufferInfo, BufferInfoEx, the hex editor's layouts).
    uint32_t hostPmBytesPerStep = 1;
    uint32_t hostPmAddressIncrement = 1;
    uint32_t hostIdBytesPerWord = 1;
    bool hostDmAtAbsoluteAddress = false;  // the hosts are given the record's DmAbsAddr
    HexEditLayout pmEditLayout{1, 0, 1, 8, 0, 0, 0, 0, 0};  // BlankValue is the record's PmInitW
    HexEditLayout dmEditLayout = kByteDmEditLayout;        // DmAbsAddr is the record's where the layout gives one

    // Program-memory bytes the ranges and scans cover (without a tail region
    // the family sends apart).
    uint32_t (*pmMainBytes)(const DeviceRecord& d) = family_defaults::WholePmBytes;
    PmScanRule (*pmScan)(const DeviceRecord& d) = family_defaults::NoScan;
    uint32_t dmScanChunk = 0;  // 0: data memory is not scanned
    // The part keeps its configuration in its last program-flash page (so a
    // program range may end at the last word off the write granularity).
    bool (*configInFlash)(const DeviceRecord& d) = family_defaults::ConfigNotInFlash;

    // Erased values in the image's units.
    uint32_t (*erasedPmWord)(const DeviceRecord& d) = family_defaults::RecordPmBlank;
    uint8_t (*erasedDmByte)(const DeviceRecord& d) = family_defaults::RecordDmBlank;
    // Configuration word `index` of the image as an unprogrammed part holds
    // it (the data sheet's default values).
    uint16_t (*erasedConfigWord)(const DeviceRecord& d, unsigned index) = family_defaults::RecordConfigBlank;

    // Configuration.
    ConfigKeeping (*configKeeping)(const DeviceRecord& d) = family_defaults::NoConfigKeeping;
    uint32_t (*configBufferSize)(const DeviceRecord& d) = family_defaults::NoConfigBytes;  // bytes as hosts see them

    // What programming the family offers.
    bool microcontroller = false;  // a core: LVP and the range preferences on by default
    bool rangeChoices = false;     // automatic ranges, gap elimination and bulk erase may be chosen
    bool hardwareClock = false;    // takes the programmer's clock rates besides the software clock
    bool (*clockLimited)(const DeviceRecord& d) = family_defaults::NoClockLimit;  // no faster than 1.67 MHz
    EnhancedIcsp (*enhancedIcsp)(const DeviceRecord& d) = family_defaults::NoExecutive;
    // A row erase before programming may be chosen, and with it keeping the
    // data EEPROM.
    bool (*rowErase)(const DeviceRecord& d) = family_defaults::RecordRowErase;
    bool (*rowEraseKeepsDm)(const DeviceRecord& d) = family_defaults::DmAlwaysRowErased;
    // The record's layout type (DspType) says how the part is programmed: the
    // run's resolved layout (Pic24Layout) is the part's own. Other families'
    // records resolve to a layout that says nothing of them.
    bool typedLayout = false;
    // The part runs at one Vdd: the voltage rule's text when VddMin and
    // VddMax differ (nullptr: a range may be given), and the informational
    // Vdd is VddMax.
    const char* singleVddRule = nullptr;
    ModeBytes modeBytes = ModeBytes::Core;
    ExecutiveSet executives = ExecutiveSet::SixteenBit;
    // Why the record's part cannot be selected (written into `why`), or false.
    bool (*configUnplaced)(const DeviceRecord& d, char* why, size_t size) = family_defaults::ConfigPlaced;
    // Why no programmer can drive the record's part (a bus none of them
    // has), or nullptr when one can.
    const char* (*undrivenBus)(const DeviceRecord& d) = family_defaults::DrivenBus;
    // The hosts offer the encoder's commands in place of the cores' (the
    // command-enable bit kCmdNotEncoder clear), and the image holds the
    // part's crypt key, so a HEX file of it is written as a secret.
    bool keeLoqCommands = false;
    bool imageHoldsKey = false;
    // The bytes of an unused ID location, even and odd, for the speed
    // optimisation's question whether the ID is used (false: it is never
    // taken as used).
    bool (*unusedIdBytes)(const DeviceRecord& d, uint8_t blank[2]) = family_defaults::IdNotLookedAt;

    HostPmCopy hostPmCopy = HostPmCopy::Plain;
    HostIdCopy (*hostIdCopy)(const DeviceRecord& d) = family_defaults::PlainIdCopy;
    HostConfigCopy (*hostConfigCopy)(const DeviceRecord& d) = family_defaults::FourteenConfigWords;

    // The device checksum of the context's images and configuration words:
    // the value the host is told of (its low 16 bits are the checksum).
    uint32_t (*checksum)(const DeviceContext& c) = family_defaults::ByteSumChecksum;

    // HEX files, serial numbers, ID locations.
    // Where the memories lie in a HEX file (device/hex_layout.h): each call
    // appends the memory's windows, leaving empty ones out.
    void (*hexPmWindows)(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out) =
        family_defaults::PlainPmWindow;
    void (*hexDmWindows)(const DeviceRecord& d, std::vector<HexWindow>& out) = family_defaults::WordAddressedDmWindow;
    void (*hexIdWindows)(const DeviceRecord& d, std::vector<HexWindow>& out) = family_defaults::WordAddressedIdWindow;
    void (*hexConfigWindows)(const DeviceRecord& d, HexMapUse use, std::vector<HexWindow>& out) =
        family_defaults::NoHexWindowFor;
    // Data bytes of one configuration record as the writers write it (at most 16).
    uint32_t (*hexConfigRecordBytes)(const DeviceRecord& d) = family_defaults::SixteenByteRecords;
    // Files of up to 64 KB of program memory are written in the compact form.
    bool hexCompactForm = true;
    // Serial numbers: whether a ".ser" file's start address is taken (outside
    // standalone mode); the image offset of an address (false: it lies in no
    // memory); the form of the number's words, and whether the raw access
    // method puts its bytes as they are instead; the RETLW opcode of the
    // record; and whether a file whose number ends in no memory is invalid.
    bool (*serialStartAccepted)(const DeviceRecord& d, uint32_t address) = family_defaults::AnyByteSerialStart;
    bool (*serialOffset)(const DeviceRecord& d, uint32_t address, uint64_t* offset) = family_defaults::SameSerialOffset;
    SerialForm serialForm = SerialForm::Bytes;
    bool serialRawBytes = false;
    uint32_t (*retlwOpcode)(const DeviceRecord& d) = family_defaults::NoRetlw;
    bool serialEndMapped = false;
    // The image offset where the memory that holds image offset `offset`
    // ends as the programming steps write it (a split program memory's main
    // or boot/auxiliary part), of an image of imageBytes.
    uint64_t (*writtenMemoryEnd)(const DeviceRecord& d, uint64_t offset, uint64_t imageBytes) =
        family_defaults::ImageEnd;
    // The part keeps calibration words (PmPreserveAddr1, and PmPresOffset2
    // words on when that is not 0) that programming puts back.
    bool (*keepsCalibration)(const DeviceRecord& d) = family_defaults::NoCalibrationKept;
    // ID locations: how they are kept, and the ID made of a checksum (into
    // the first size bytes of the ID buffer).
    IdLayout (*idLayout)(const DeviceRecord& d) = family_defaults::IdWords;
    void (*idFromChecksum)(const DeviceRecord& d, uint16_t checksum, uint8_t* id, size_t size) =
        family_defaults::NoIdFromChecksum;

    // The error report.
    // The device address of a program-memory image offset, and its digits.
    uint32_t (*pmDeviceAddress)(const DeviceRecord& d, uint32_t imageOffset) = family_defaults::LinearPmAddress;
    int pmAddressDigits = 4;
    IdReportForm (*idReport)(const DeviceRecord& d) = family_defaults::MaskedIdReport;
    ConfigReportForm (*configReport)(const DeviceRecord& d) = family_defaults::WordConfigReport;
    // The standalone serialization's address of a program-memory address: its
    // place in the image's program memory counted in device addresses from 0
    // (false where it lies in no memory; `out` is then what the mapping gave).
    bool (*standaloneAddress)(const DeviceRecord& d, uint32_t address, uint32_t* out) =
        family_defaults::SameStandaloneAddress;
};

// The family a record names: the one place that reads the record's family
// flags (in the order every part of the library has always applied them).
Family ClassifyFamily(const DeviceRecord& d);
const FamilyDescriptor& Descriptor(Family f);
inline const FamilyDescriptor& FamilyOf(const DeviceRecord& d) { return Descriptor(ClassifyFamily(d)); }
inline bool IsFamily(const DeviceRecord& d, Family f) { return ClassifyFamily(d) == f; }

// Why no programmer can drive the record's part, or nullptr when one can.
inline const char* UndrivenBusReason(const DeviceRecord& d) { return FamilyOf(d).undrivenBus(d); }

}  // namespace kiv
