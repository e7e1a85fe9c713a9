// Programmer selection, the gang configuration (boxes of four channels) and
// the texts a host shows of each channel: its list row, its stored
// environment in full and the programmers' summary. The texts come from the
// per-channel status records and programmer information the standalone and
// gang runs fill.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "api/callbacks.h"
#include "api/export_guard.h"
#include "engine/runner.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/c_format.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "steps/firmware_steps.h"
#include "steps/result_steps.h"
#include "steps/standalone_steps.h"
#include "steps/steps_state.h"

namespace kiv {
namespace {

// Channel indices run 0 to 63. Every export that takes a channel either refuses an index at or
// past this count or clamps it below it, so the per-channel records are always indexed within 64
// entries.
constexpr int kChannels = 64;
constexpr int kOpAssignBoxAddress = 22;
constexpr const char* kGangModel = "KIV2-GANG/KIV2-COMBO";
constexpr const char* kGangSingleModel = "KIV2-GANG/COMBO(Single)";

uint32_t BoxCount() { return GangBoxCount(LiveSettings()); }

// One bit per channel of the box, in the low four bits. For example, a map word of 0x5 marks
// channels 0 and 2 of that box as present. A box number at or past kMaxGangBoxes gives 0, so none
// of its channels counts as present.
uint32_t BoxMask(uint32_t box) { return box < kMaxGangBoxes ? (LiveSettings().GangMapBox[box] & 0xF) : 0; }

bool Present(int channel) { return IsGangChannelPresent(LiveSettings(), channel); }

// The stored channel is clamped rather than trusted, so the record lookups that follow stay within
// the 64 entries. A stored 70 reads as 63.
int SelectedChannel() {
    const uint32_t selected = LiveSettings().GangChannelInSingleType;
    return static_cast<int>(std::min<uint32_t>(selected, kChannels - 1));
}

// Record and Segments do no bounds check. Every caller passes a channel already kept within 0 to
// 63.
const uint8_t* Record(int channel) { return Standalone().recordA[channel]; }
const uint8_t* Segments(int channel) { return Standalone().recordB[channel]; }
const uint8_t* InfoBytes(int channel) {
    return reinterpret_cast<const uint8_t*>(&ChannelProgrammerInfos()[static_cast<size_t>(channel)]);
}
// The first information byte being non-zero is what marks a channel's information as read.
// ViewOfChannel and ChannelStatus both rest on this test.
bool InfoPresent(int channel) { return InfoBytes(channel)[0] != 0; }

// Both readers are little-endian. The bytes 0x34, 0x12 give 0x1234.
uint16_t U16(const uint8_t* p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
uint32_t U32(const uint8_t* p, size_t at) {
    return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
           static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}
// A fixed-width name field, without relying on a terminator.
std::string Name(const uint8_t* p, size_t at, size_t width) {
    const char* text = reinterpret_cast<const char*>(p + at);
    // strnlen stops at the field width, so a full 16-character name with no terminator comes out
    // as exactly 16 characters.
    return std::string(text, strnlen(text, width));
}

// The channel's status text; true when it is final (the caller keeps it),
// false for a loaded environment whose field the caller formats.
bool ChannelStatus(int channel, TextAppender& out) {
    const KivSettings& s = LiveSettings();
    if (s.ProgrammerType == 0) {
        out.Put("[Not Supported]");
        return true;
    }
    if (s.ProgrammerType == 2 && channel < static_cast<int>(4 * BoxCount()) && !Present(channel)) {
        out.Put("-");
        return true;
    }
    const uint8_t state = Record(channel)[kStatusEnvState];
    if (!InfoPresent(channel) || state == 0) {
        out.Put("Press \"Envir. Info\"");
        return true;
    }
    switch (state) {
    case 1: out.Put("Loading Environment..."); return true;
    case 2: out.Put("Invalid Environment"); return true;
    case 3: return false;
    default: out.Put("Press \"Envir. Info\""); return true;
    }
}

void EnvironmentNumberField(int channel, TextAppender& out) {
    char text[64];
    TextAppender field(text, sizeof text);
    if (!ChannelStatus(channel, field)) {
        // Record byte 145 is zero-based and is shown one-based, so a stored 0 reads as "1".
        const int number = Record(channel)[145] + 1;
        if (LiveSettings().DontSwitchEnvByPc != 0) field.Add("%d (set by hardware)", number);
        else field.Add("%d", number);
    }
    out.Put(text);
}

void HexNameField(int channel, TextAppender& out) {
    char text[64];
    TextAppender field(text, sizeof text);
    // The HEX file name is the 16-byte field at record offset 87.
    if (!ChannelStatus(channel, field)) field.Put(Name(Record(channel), 87, 16).c_str());
    out.Put(text);
}

void ChecksumField(int channel, TextAppender& out) {
    char text[64];
    TextAppender field(text, sizeof text);
    // Record bytes 104 and 105 form the checksum. The bytes 0xAB, 0x00 give "00AB (hex)".
    if (!ChannelStatus(channel, field)) field.Add("%04X (hex)", U16(Record(channel), 104));
    out.Put(text);
}

// "number=HEX file=checksum" of one channel.
void ChannelFields(int channel, TextAppender& out) {
    EnvironmentNumberField(channel, out);
    out.Put("=");
    HexNameField(channel, out);
    out.Put("=");
    ChecksumField(channel, out);
}

int PresentChannelCount() {
    int count = 0;
    for (int channel = 0; channel < static_cast<int>(4 * BoxCount()); ++channel) count += Present(channel) ? 1 : 0;
    return count;
}

// The type numbers 0 to 4 are the ones KivDllSelectProg accepts. Any other value gives an empty
// name.
const char* ModelName(uint32_t type) {
    switch (type) {
    case 0: return "KIV-01";
    case 1: return "KIV2";
    case 2: return kGangModel;
    case 3: return kGangSingleModel;
    case 4: return "KIV2-Portable";
    default: return "";
    }
}

void SerialNumberText(const uint8_t* info, TextAppender& out) {
    // The first three bytes are taken in reverse order and "00" is inserted as a literal.
    // Information bytes 7 to 11 holding 01 02 03 04 05 give "030201-0004-05".
    out.Add("%02X%02X%02X-00%02X-%02X", info[9], info[8], info[7], info[10], info[11]);
}

// This runs after the programmer type or the gang layout changes, so that status texts of the
// earlier channels are not shown against the new ones.
void EmptyChannelRecords() {
    ClearChannelStatusRecords();
    CallRedrawChannelList();
}

// ---- Channel information ------------------------------------------------------

// One section of the channel information: its keys are written with their
// values when the section is available, else each with the same stand-in.
class InfoSection {
public:
    InfoSection(TextAppender& out, const char* title, bool available, const char* standIn)
        : out_(out), available_(available), standIn_(standIn) {
        // The title is written at construction, so sections appear in the order their InfoSection
        // objects are created.
        out_.Put(title);
    }
    bool Available() const { return available_; }
    // The attribute lets the compiler check the arguments against the format at position 3,
    // counting the implicit this as position 1. Each key is written as "key=value;", with the
    // value cut at 159 characters.
    __attribute__((format(printf, 3, 4))) void Key(const char* key, const char* format, ...) {
        char value[160];
        if (available_) {
            va_list args;
            va_start(args, format);
            // Voltages keep their decimal point whatever locale the host set.
            VFormatInC(value, sizeof value, format, args);
            va_end(args);
        } else {
            std::snprintf(value, sizeof value, "%s", standIn_);
        }
        out_.Add("%s=%s;", key, value);
    }
    void Text(const char* key, const char* value) { Key(key, "%s", value); }

private:
    TextAppender& out_;
    bool available_;
    const char* standIn_;
};

const char* YesNo(bool yes) { return yes ? "Yes" : "No"; }
// These are plain divisions of the raw counts. A Vdd count of 32768 gives 5.0 V, and a Vpp count
// of 32256 gives 13.0 V.
double VddVolts(uint16_t counts) { return counts / 6553.6; }
double VppVolts(uint16_t counts) { return counts / 2481.23; }

// The count byte sits at countAt. The four start words follow at countAt+1 and the four end words
// at countAt+17. A count below 2 is reported as 1. Ranges below the count come from the segments.
// With no segments, range 1 is the start and end passed in, and the rest read "Not available". For
// example, a count of 2 fills ranges 1 and 2 and leaves ranges 3 and 4 not available. "%.2s" cuts
// the prefix to its first two characters, so "PM (Flash)" makes "PM Range 1".
void RangeKeys(InfoSection& section, const char* prefix, const uint8_t* segments, size_t countAt, uint32_t start,
               uint32_t end) {
    const uint8_t count = section.Available() ? segments[countAt] : 0;
    char key[48];
    std::snprintf(key, sizeof key, "Number of %s Ranges", prefix);
    section.Key(key, "%d", count < 2 ? 1 : count);
    for (int i = 0; i < 4; ++i) {
        std::snprintf(key, sizeof key, "%.2s Range %d", prefix, i + 1);
        const uint32_t s = U32(segments, countAt + 1 + 4 * static_cast<size_t>(i));
        const uint32_t e = U32(segments, countAt + 17 + 4 * static_cast<size_t>(i));
        if (i < count) section.Key(key, "%06X-%06X", s, e);
        else if (i == 0) section.Key(key, "%06X-%06X", start, end);
        else section.Text(key, "Not available");
    }
}

// What the channel information is written from: the channel's record,
// segments and information bytes, and what they tell about it.
struct ChannelView {
    const uint8_t* r;      // the environment record
    const uint8_t* g;      // its memory segments
    const uint8_t* info;   // the information bytes
    // Set from the first information byte, as in InfoPresent.
    bool infoPresent;
    bool available;        // information read and the environment valid
    const char* standIn;   // what a key says when it is not available
    // Record byte 29 equal to 4 is the same number ModelName gives to the portable programmer.
    bool portable;
    // The device name is the 16-byte field at record offset 126.
    std::string device;
    bool pic32;

    // One section each, in the order they are written.
    void ProgrammerSection(TextAppender& out) const;
    void EnvironmentSection(TextAppender& out) const;
    void DeviceSection(TextAppender& out) const;
    void PmRangesSection(TextAppender& out) const;
    void DmRangesSection(TextAppender& out) const;
    void VoltagesSection(TextAppender& out) const;
    void MiscSection(TextAppender& out) const;
    void SecuritySection(TextAppender& out) const;
    void SerializationSection(TextAppender& out) const;
};

// The view is available only when the information was read and the state byte is 3, the same state
// ChannelStatus treats as loaded. With the information read but some other state, every key reads
// "Invalid environment".
ChannelView ViewOfChannel(int channel) {
    ChannelView v{Record(channel), Segments(channel), InfoBytes(channel), InfoPresent(channel), false, nullptr,
                  false, {}, false};
    v.available = v.infoPresent && v.r[kStatusEnvState] == 3;
    v.standIn = v.infoPresent ? "Invalid environment" : "Not available";
    v.portable = v.r[29] == 4;
    v.device = Name(v.r, 126, 16);
    v.pic32 = v.device.rfind("PIC32", 0) == 0;
    return v;
}

// The programmer itself: its live identification and the channel's
// information bytes.
void ChannelView::ProgrammerSection(TextAppender& out) const {
    const ProgrammerInfo& live = LiveProgrammerInfo();
    // This section's availability depends only on the information being read, not on the
    // environment state.
    InfoSection section(out, ":Programmer:", infoPresent, "Not available");
    if (infoPresent) {
        char model[64];
        KivGetAboutInfo(0, model, sizeof model);
        // A leading '#' in the model text is dropped before it is shown.
        section.Text("Programmer", model[0] == '#' ? model + 1 : model);
    } else {
        out.Put("Programmer=Press \"Environments Info\";");
    }
    // The major version comes from byte 2 and the minor from byte 1. Bytes 2 and 1 holding 18 and
    // 14 give "18.14".
    section.Key("Firmware Version", "%d.%d", info[2], info[1]);
    char serial[32];
    TextAppender serialOut(serial, sizeof serial);
    SerialNumberText(info, serialOut);
    section.Text("Firmware ID", serial);
    section.Key("Bootloader Version", "%d.%d", info[18], info[17]);
    section.Key("Environment Database(Firmware)", "%d.%d", info[32], info[31]);
    // The revision, the flash size and the battery level come from the live identification, not
    // from the channel's bytes. The revision is shown only from version word 2829 on, the same
    // threshold RevisionText uses.
    if (live.versionWord >= 2829) section.Key("Microcontroller Revision", "0x%X", live.hardwareRevision);
    else section.Text("Microcontroller Revision", "Not available");
    section.Text("On-Board Flash Memory", live.memorySize == 1 ? "4MByte" : "1MByte");
    // A battery level of 100 gives 100 × 0.04421484375 ≈ "4.42V".
    if (portable) section.Key("Battery Voltage", "%.2fV", live.batteryLevel * 0.04421484375);
    else section.Text("Battery Voltage", "N/A");
}

// The environment stored for the channel and its counter.
void ChannelView::EnvironmentSection(TextAppender& out) const {
    InfoSection section(out, ":Environment/Counter:", available, standIn);
    section.Key("Environment Number", "%d", r[145] + 1);
    section.Key("Environment Database(Flash)", "%d.%d", r[2], r[1]);
    section.Text("Environment Name", Name(r, 12, 16).c_str());
    section.Key("Environment Size", "%u Bytes", U32(r, 7));
    const uint16_t limit = U16(r, 146);
    // The counter limit is decided in this order: not portable gives N/A; a secure environment
    // (information byte 33) points to the Security section; a limit below 65535 is shown as a
    // number; 65535 reads as unlimited.
    if (!portable) section.Text("Counter Limit", "N/A");
    else if (info[33] != 0) section.Text("Counter Limit", "See Security->Non-Volatile Counter");
    else if (limit < 65535) section.Key("Counter Limit", "%d", limit);
    else section.Text("Counter Limit", "Unlimited");
    if (!portable) section.Text("ENV Button", "N/A");
    else section.Text("ENV Button", info[81] >= 1 && info[81] <= 254 ? "Disabled(Locked)" : "Enabled");
}

// The environment's device, HEX file and programming method.
void ChannelView::DeviceSection(TextAppender& out) const {
    InfoSection section(out, ":Device/Hex File:", available, standIn);
    section.Text("Device", device.c_str());
    section.Text("Hex File Name", Name(r, 87, 16).c_str());
    section.Key("Hex File Checksum", "%04X (hex)", U16(r, 104));
    // Record byte 69 holds the memory-space flags: bit 0 for PM, bit 1 for ID, bit 2 for DM and
    // bit 4 for CB.
    section.Text("Program Memory (PM)", YesNo(r[69] & 1));
    section.Text("User ID (ID)", YesNo(r[69] & 2));
    section.Text("Data Memory (EEPROM)", YesNo(r[69] & 4));
    section.Text("Configuration Bits (CB)", YesNo(r[69] & 16));
    // A non-zero segment count means the PM range is split, so start and end refer to the Lacunex
    // PM section. PIC32 addresses get eight hex digits and all other devices six.
    if (g[0] != 0) {
        section.Text(pic32 ? "PM Start (as in buffer)" : "PM Start", "See \"Lacunex(TM), PM\"");
        section.Text(pic32 ? "PM End (as in buffer)" : "PM End", "See \"Lacunex(TM), PM\"");
    } else if (pic32) {
        section.Key("PM Start (as in buffer)", "%08X (hex)", U32(r, 71));
        section.Key("PM End (as in buffer)", "%08X (hex)", U32(r, 75));
    } else {
        section.Key("PM Start", "%06X (hex)", U32(r, 71));
        section.Key("PM End", "%06X (hex)", U32(r, 75));
    }
    // A PIC32, or any device with a non-zero PE number in record byte 151, is reported as enhanced
    // programming with that number.
    if (pic32 || r[151] != 0) section.Key("Programming Method", "%s, PE %d", "Enhanced ICSP(TM)", r[151]);
    else section.Text("Programming Method", "Low-level");
}

// The program-memory ranges.
void ChannelView::PmRangesSection(TextAppender& out) const {
    InfoSection section(out, ":Lacunex(TM), PM:", available, standIn);
    section.Text("Lacunex(TM) for PM (flash)", (r[58] & 0x10) ? "Enabled" : "Disabled");
    // PM segments start at offset 0. The fallback range is the record's PM start and end at
    // offsets 71 and 75.
    RangeKeys(section, "PM (Flash)", g, 0, U32(r, 71), U32(r, 75));
}

// The data-memory ranges.
void ChannelView::DmRangesSection(TextAppender& out) const {
    InfoSection section(out, ":Lacunex(TM), DM:", available, standIn);
    section.Text("Lacunex(TM) for DM (EEPROM)", (r[58] & 0x20) ? "Enabled" : "Disabled");
    if (!available || (r[69] & 4)) {
        RangeKeys(section, "DM (EEPROM)", g, 33, U32(r, 79), U32(r, 83));
    } else {
        section.Text("Number of DM (EEPROM) Ranges", "0");
        for (int i = 1; i <= 4; ++i) {
            char key[24];
            std::snprintf(key, sizeof key, "DM Range %d", i);
            section.Text(key, "Not available");
        }
    }
}

// The environment's voltages.
void ChannelView::VoltagesSection(TextAppender& out) const {
    InfoSection section(out, ":Voltages:", available, standIn);
    // In LVP mode VddProg shows the VddMax word (offset 51). Otherwise it shows the word at offset
    // 143.
    const bool lvp = (r[57] & 0x20) != 0;
    section.Text("Vdd Source", r[60] != 0 ? "Target" : "Programmer");
    section.Text("LVP Mode", lvp ? "LVP" : "Normal");
    section.Key("VddMin", "%.1f V", VddVolts(U16(r, 49)));
    section.Key("VddProg", "%.1f V", VddVolts(lvp ? U16(r, 51) : U16(r, 143)));
    section.Key("VddMax", "%.1f V", VddVolts(U16(r, 51)));
    section.Key("Vpp", "%.1f V", VppVolts(U16(r, 53)));
    // The word at offset 1 is the database version stored as minor then major, so 3 means version
    // 0.3. In that case the delay is shown in whole milliseconds; otherwise it is shown in tenths,
    // where 25 gives "2.5 ms".
    if (U16(r, 1) == 3) section.Key("Vdd-to-Vpp", "%.0f ms", static_cast<double>(U16(r, 55)));
    else section.Key("Vdd-to-Vpp", "%.1f ms", U16(r, 55) / 10.0);
    // A zero level means the clock and data lines follow Vdd.
    if (U16(r, 66) != 0) section.Key("Vclock/data", "%.1f V but not higher than Vdd", VddVolts(U16(r, 66)));
    else section.Text("Vclock/data", "Equal to Vdd");
    section.Key("VddOff", "%.0f ms", static_cast<double>(r[152]));
}

// The environment's idle states, clock and erase choices.
void ChannelView::MiscSection(TextAppender& out) const {
    static const char* const kSpeeds[] = {"Software", "500KHz", "1.25MHz", "2.5MHz", "10MHz (Not Recommended)",
                                          "625KHz", "714KHz", "833KHz", "1MHz", "1.67MHz"};
    InfoSection section(out, ":Misc.:", available, standIn);
    section.Text("MCLR/VPP Idle State", r[62] != 0 ? "Released" : "Reset (GND)");
    section.Text("Clock/Data Idle State", r[64] != 0 ? "Released" : "Active (GND)");
    // A speed index of 10 or more falls back to entry 0, "Software".
    section.Text("Clock Speed", kSpeeds[r[65] < 10 ? r[65] : 0]);
    section.Text("Bulk erase device before programming", YesNo(r[57] & 0x10));
    section.Text("Row/block erase device before program.", YesNo(r[57] & 0x40));
    section.Text("Exclude DM (EEPROM) from row erase", YesNo(r[57] & 0x80));
    section.Text("Check MOVLW/RETLW of calibration word", YesNo(r[58] & 0x01));
    section.Key("I2C Slave Address", "%d", r[68]);
    section.Text("COMBO - disconnect opto after action", YesNo(r[58] & 0x40));
}

// The secure environment and its counter.
void ChannelView::SecuritySection(TextAppender& out) const {
    InfoSection section(out, ":Security:", available, standIn);
    section.Text("Security Mode", info[33] != 0 ? "ON (Secure Environment)" : "OFF (Standard Environment)");
    section.Text("Security ID", Name(info, 54, 16).c_str());
    section.Key("Batch Number", "%d", U16(info, 78));
    // Only the low 24 bits count. 0xFFFFFF means no limit.
    const uint32_t counter = U32(info, 71) & 0xFFFFFF;
    // A portable programmer's counter is the record's 16-bit limit at offset 146 rather than the
    // information bytes. There 65535 means unlimited.
    if (portable) {
        if (U16(r, 146) == 65535) section.Text("Non-Volatile Counter", "Unlimited");
        else section.Key("Non-Volatile Counter", "%d", U16(r, 146));
    } else if (counter == 0xFFFFFF) {
        section.Text("Non-Volatile Counter", "Unlimited");
    } else {
        section.Key("Non-Volatile Counter", "%u", counter);
    }
}

// The serial number the environment writes.
void ChannelView::SerializationSection(TextAppender& out) const {
    const bool serialOn = r[106] != 0;
    // The section is available only when the environment is valid and record byte 106 turns
    // serialization on. A valid environment with serialization off shows "Serialization Off" in
    // every key.
    InfoSection section(out, ":Serialization:", available && serialOn,
                        available ? "Serialization Off" : standIn);
    static const char* const kSchemes[] = {"Random", "Random", "Sequential", "User File"};
    // A scheme byte past 3 is read as 0. Schemes 0 and 1 both read "Random".
    const uint8_t scheme = r[107] < 4 ? r[107] : 0;
    const uint8_t count = r[112];
    section.Text("Serialization", "On");
    section.Text("Scheme", kSchemes[scheme]);
    section.Key("Start Address (Hex)", "%08X (physical or buffer)", U32(r, 108));
    section.Key("Number of Bytes", "%d", count);
    uint8_t value[8];
    std::memcpy(value, r + 113, sizeof value);
    // The value takes count bytes from offsets 113 to 120. A count of 0 or more than 8 is never
    // formatted and shows "0".
    const std::string hex = count == 0 || count > 8 ? "0" : FormatSerialHex(value, count);
    if (count == 0 || count > 8) section.Text("Current Value (Hex)", "0");
    else if (scheme <= 1) section.Key("Current Value (Hex)", "%s (will be changed)", hex.c_str());
    else if (scheme == 3 && U16(r, 149) == 0) section.Text("Current Value (Hex)", "No remained numbers");
    else section.Text("Current Value (Hex)", hex.c_str());
    if (scheme == 2) section.Key("Increment Value (Hex)", "%X", U16(r, 121));
    else section.Text("Increment Value (Hex)", "N/A");
    // Only a low-three-bit value of 1 means data memory; every other value reads as program
    // memory.
    section.Text("Memory Space", (r[123] & 0x07) == 1 ? "Data Memory (EEPROM)" : "Program Memory (PM)");
    // Raw access applies when the record's bit 0x08 is set, or the device is a PIC32, or its name
    // starts with "x24x" or "HCS".
    const bool raw = (r[123] & 0x08) != 0 || pic32 || device.rfind("x24x", 0) == 0 || device.rfind("HCS", 0) == 0;
    section.Text("Access Method", raw ? "Raw Data" : "Retlw");
    if (scheme == 3) section.Key("Remained Numbers (Dec)", "%d", U16(r, 149));
    else section.Text("Remained Numbers (Dec)", "Unlimited");
}

// All sections append to the one buffer in this fixed order, each starting with its ":Title:"
// marker.
void WriteChannelInfo(int channel, TextAppender& out) {
    const ChannelView v = ViewOfChannel(channel);
    v.ProgrammerSection(out);
    v.EnvironmentSection(out);
    v.DeviceSection(out);
    v.PmRangesSection(out);
    v.DmRangesSection(out);
    v.VoltagesSection(out);
    v.MiscSection(out);
    v.SecuritySection(out);
    v.SerializationSection(out);
}

// ---- Summary ---------------------------------------------------------------------

void SummaryRow(int channel, TextAppender& out) {
    const uint8_t* info = InfoBytes(channel);
    out.Put("Yes=");
    SerialNumberText(info, out);
    const uint8_t bits = info[10];
    char firmware[16];
    if (info[16] != 0) std::snprintf(firmware, sizeof firmware, "N/A");
    else std::snprintf(firmware, sizeof firmware, "%d.%d", info[2], info[1]);
    out.Add("=%s=%s=%s=%s=%s=%s=%d.%d;", YesNo(bits & 0x01), YesNo(bits & 0x08), YesNo(bits & 0x04),
            YesNo(bits & 0x10), YesNo(bits & 0x20), firmware, info[18], info[17]);
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

// Each argument has its own code: -1 for the type, -2 for the mode, -3 for the channel. A thrown
// error also gives -1. Unlike KivSelectProgrammerSet, this stores the values without switching
// serialization off or emptying the channel records.
KIV_API int KIV_CALL KivDllSelectProg(int type, int mode, int channel) {
    return GuardedExport<int>(-1, [&] {
        if (type < 0 || type > 4) return -1;
        if (mode < 0 || mode > 1) return -2;
        if (channel < 0 || channel >= kChannels) return -3;
        KivSettings& s = LiveSettings();
        s.ProgrammerType = static_cast<uint32_t>(type);
        s.ProgrammerMode = static_cast<uint32_t>(mode);
        s.GangChannelInSingleType = static_cast<uint32_t>(channel);
        return 0;
    });
}

KIV_API uint32_t KIV_CALL KivGetProgrammerType(void) {
    return GuardedExport<uint32_t>(0u, [] { return static_cast<uint32_t>(LiveSettings().ProgrammerType); });
}

// The same value as KivGetProgrammerType.
KIV_API uint32_t KIV_CALL KivSelectProgrammerGet(void) { return KivGetProgrammerType(); }

KIV_API int KIV_CALL KivSelectProgrammerSet(uint32_t type) {
    return GuardedExport<int>(1, [&] {
        // Serialization goes off before the type changes, and the old channels' records are
        // emptied after it.
        SwitchSerializationOff();
        LiveSettings().ProgrammerType = type;
        EmptyChannelRecords();
        // The last portable environment means something only to a portable
        // programmer, and then only within its six environments.
        ResetPortableLastEnv();
        return 0;
    });
}

KIV_API uint32_t KIV_CALL KivGetProgMode(void) {
    return GuardedExport<uint32_t>(0u, [] { return static_cast<uint32_t>(LiveSettings().ProgrammerMode); });
}

KIV_API int KIV_CALL KivSetProgMode(int mode) {
    return GuardedExport<int>(1, [&] {
        // Only modes 0 and 1 are stored. Anything else leaves the settings untouched.
        if (mode != 0 && mode != 1) {
            SetLastErrorText("Attempt to set an unknown prog. mode");
            return 1;
        }
        SwitchSerializationOff();
        LiveSettings().ProgrammerMode = static_cast<uint32_t>(mode);
        CallRedrawChannelList();
        return 0;
    });
}

KIV_API void KIV_CALL KivGetGangBoxList(uint32_t* boxes, uint8_t* present) {
    GuardedVoidExport([&] {
        if (boxes != nullptr) *boxes = BoxCount();
        if (present == nullptr) return;
        // All 64 entries are written whatever the box count. Channel c takes bit c%4 of box c/4,
        // so channel 6 reads bit 2 of box 1. Boxes at or past kMaxGangBoxes read 0.
        for (int channel = 0; channel < kChannels; ++channel)
            present[channel] = static_cast<uint8_t>((BoxMask(static_cast<uint32_t>(channel) / 4) >> (channel % 4)) & 1u);
    });
}

KIV_API void KIV_CALL KivGangConfigurationGet(uint32_t* boxes, uint8_t* present) { KivGetGangBoxList(boxes, present); }

KIV_API int KIV_CALL KivGangConfigurationSet(int boxes, const uint8_t* flags) {
    return GuardedExport<int>(1, [&] {
        // The box count is clamped to 0 to kMaxGangBoxes. The flags hold four bytes per box, and a
        // non-zero byte selects that channel. Box flags {1,1,0,1} make the mask 0xB. A null flags
        // pointer leaves every mask at 0 and fails the first check.
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::max(boxes, 0)), kMaxGangBoxes);
        uint32_t masks[kMaxGangBoxes] = {};
        bool any = false;
        for (uint32_t box = 0; box < n && flags != nullptr; ++box) {
            for (uint32_t k = 0; k < 4; ++k) masks[box] |= static_cast<uint32_t>(flags[4 * box + k] != 0) << k;
            any = any || masks[box] != 0;
        }
        if (!any) {
            SetLastErrorText("At least 1 channel must be selected");
            return 1;
        }
        // Bits 0 and 1 of box 0's mask must both be set. A mask of 0x1 is refused even though a
        // channel is selected.
        if ((masks[0] & 0x3) != 0x3) {
            SetLastErrorText("Channels 1 and 2 of box 1 must be always selected");
            return 1;
        }
        KivSettings& s = LiveSettings();
        // Settings change only after both checks pass. Only the first n map words are written; map
        // words of boxes past n keep their old values.
        for (uint32_t box = 0; box < n; ++box) s.GangMapBox[box] = masks[box];
        s.NumberOfGangBoxes = n;
        EmptyChannelRecords();
        return 0;
    });
}

KIV_API int KIV_CALL KivGangAssignBoxAddress(uint32_t box) {
    return GuardedExport<int>(1, [&] {
        OperationParameters params;
        // The box number is zero-based. The message below shows it one-based, so box 0 is labelled
        // "Box No. 1".
        params.newBoxNumber = static_cast<uint16_t>(box);
        const int result = RunOperation(kOpAssignBoxAddress, params);
        const OperationResults& assigned = Run().results;
        // The selected channel is taken from the run's results before the result is checked, so a
        // failed run can still change it.
        if (assigned.gangChannelAssigned) LiveSettings().GangChannelInSingleType = assigned.gangChannelInSingleType;
        if (result != 0) return 1;
        char text[160];
        std::snprintf(text, sizeof text,
                      "Box address %u was assigned. Place label \"Box No. %u\" on the front panel of the connected "
                      "programmer",
                      box + 1, box + 1);
        // The success message goes out through the last-error text, where the host reads it.
        SetLastErrorText(text);
        return 0;
    });
}

KIV_API void KIV_CALL KivGetGangChannel(uint32_t* box, uint32_t* channel) {
    GuardedVoidExport([&] {
        const int selected = SelectedChannel();
        // Channel 13 gives box 3, channel 1.
        if (box != nullptr) *box = static_cast<uint32_t>(selected / 4);
        if (channel != nullptr) *channel = static_cast<uint32_t>(selected % 4);
    });
}

KIV_API int KIV_CALL KivSetGangChannel(uint32_t box, uint32_t channel) {
    return GuardedExport<int>(1, [&] {
        // Past the 64 channels nothing is stored: -1 for the box, -2 for the channel.
        if (box >= kMaxGangBoxes) return -1;
        if (channel >= 4) return -2;
        // Box 2 and channel 1 store 9.
        LiveSettings().GangChannelInSingleType = box * 4 + channel;
        CallRedrawChannelList();
        return 0;
    });
}

KIV_API void KIV_CALL KivGetProjectName(uint32_t channel, char* out) {
    GuardedVoidExport([&] {
        TextAppender text(out, KIV_PROJECT_NAME_SIZE);
        // An out-of-range channel writes nothing further. A loaded channel gives the environment
        // name at record offset 12; any other channel gives its status text.
        if (channel >= static_cast<uint32_t>(kChannels)) return;
        const int c = static_cast<int>(channel);
        if (!ChannelStatus(c, text)) text.Put(Name(Record(c), 12, 16).c_str());
    });
}

KIV_API void KIV_CALL KivGetChannelList(uint32_t, char* list, uint8_t* map, char* header) {
    GuardedVoidExport([&] {
        const KivSettings& s = LiveSettings();
        const uint32_t type = s.ProgrammerType;
        {
            TextAppender head(header, KIV_CHANNEL_HEADER_SIZE);
            head.Put("Control Center: ");
            // Right after a firmware upgrade the header names the model, once.
            const bool justUpgraded = std::exchange(StepsKept().firmwareUpgradeRan, false);
            if (s.ProgrammerMode == 0 && !justUpgraded) {
                KivInfoStrings strings{};
                // A null model or device name from the info strings is written as empty.
                KivGetInfoStrings(&strings);
                head.Add("%s, %s", strings.ProgrammerModel ? strings.ProgrammerModel : "",
                         strings.DeviceName ? strings.DeviceName : "");
            } else if (type == 2) {
                head.Add("%s, %d Channels", kGangModel, PresentChannelCount());
            } else {
                head.Put(ModelName(type));
            }
        }
        TextAppender out(list, KIV_CHANNEL_LIST_SIZE);
        // The map's index is the list row and its value is the channel. Indices outside 0 to 63,
        // or a null map, are skipped.
        auto setMap = [&](int index, int value) {
            if (map != nullptr && index >= 0 && index < kChannels) map[index] = static_cast<uint8_t>(value);
        };
        switch (type) {
        // KIV-01 has no environment number column; it always shows "1" and then the name and
        // checksum.
        case 0:
            out.Add("%s=1=", "KIV-01");
            HexNameField(0, out);
            out.Put("=");
            ChecksumField(0, out);
            setMap(0, 0);
            break;
        case 1:
        case 4:
            out.Add("%s=", type == 1 ? "KIV2" : "KIV2-Portable");
            ChannelFields(0, out);
            setMap(0, 0);
            break;
        case 2:
            for (int channel = 0; channel < static_cast<int>(4 * BoxCount()); ++channel) {
                out.Add("Channel %d=", channel + 1);
                ChannelFields(channel, out);
                out.Put(";");
                setMap(channel, channel);
            }
            break;
        case 3: {
            const int channel = SelectedChannel();
            out.Add("Channel %d=", channel + 1);
            ChannelFields(channel, out);
            // The single gang row 0 maps to the selected channel. For example, channel 9 is listed
            // as "Channel 10" and map[0] is 9.
            setMap(0, channel);
            break;
        }
        default: break;
        }
    });
}

KIV_API int KIV_CALL KivGetChannelInfo(uint32_t channel, char* out) {
    return GuardedExport<int>(0, [&] {
        TextAppender text(out, KIV_CHANNEL_INFO_SIZE);
        // Past the 64 channels there is nothing to show.
        if (channel >= static_cast<uint32_t>(kChannels)) return -1;
        WriteChannelInfo(static_cast<int>(channel), text);
        return 0;
    });
}

KIV_API int KIV_CALL KivGetSummary(char* out) {
    return GuardedExport<int>(1, [&] {
        const uint32_t type = LiveSettings().ProgrammerType;
        if (type == 0) {
            SetLastErrorText("Operation not supported for KIV-01 programmer");
            return 1;
        }
        if (out == nullptr) return 1;
        // out must hold KIV_SUMMARY_SIZE bytes. The whole buffer is zeroed, and each region is
        // written at a fixed offset: 0 for the title, 64 for the model, 128 for the column
        // headers, 384 up to 4480 for the rows, and 4480 to the end for the plain text.
        std::memset(out, 0, KIV_SUMMARY_SIZE);
        TextAppender(out, 64).Put("Programmer:");
        TextAppender(out + 64, 64).Put(ModelName(type));
        TextAppender(out + 128, 256)
            .Add("%s=%s=%s=%s=%s=%s=%s=%s=%s=%s", "Channel", "Selected", "Firmware ID", "(D) DLL/Com. Line Support",
                 "(P) dsPIC/PIC24 Support", "(K) Keeloq Support", "(S) Security Support", "(X) PIC32 Support",
                 "Firmware Version", "Bootloader Version");
        TextAppender rows(out + 384, 4480 - 384);
        TextAppender plain(out + 4480, KIV_SUMMARY_SIZE - 4480);
        const int gangChannels = static_cast<int>(4 * BoxCount());
        // For a gang, the plain text counts every channel of the configured boxes, selected or
        // not.
        if (type == 2) plain.Add("Programmer: %s, %d channels\n\n", ModelName(type), gangChannels);
        else plain.Add("Programmer: %s\n\n", ModelName(type));
        auto plainSerial = [&](int channel) {
            const uint8_t* info = InfoBytes(channel);
            plain.Add("{ 0x%02X%02X%02X-00%02X-%02X }\n", info[9], info[8], info[7], info[10], info[11]);
        };
        switch (type) {
        case 1:
        case 4:
            rows.Add("%s=", ModelName(type));
            SummaryRow(0, rows);
            plainSerial(0);
            break;
        case 2:
            for (int channel = 0; channel < gangChannels; ++channel) {
                rows.Add("Channel %d=", channel + 1);
                if (Present(channel)) {
                    SummaryRow(channel, rows);
                    plainSerial(channel);
                } else {
                    // A channel that is not selected gets "No" and six dashes, one for each column
                    // after the serial number.
                    rows.Add("%s=-=-=-=-=-=-;", "No");
                    plain.Put("[not selected],\n");
                }
            }
            break;
        case 3: {
            const int channel = SelectedChannel();
            rows.Add("Channel %d=", channel + 1);
            SummaryRow(channel, rows);
            plainSerial(channel);
            break;
        }
        default: break;
        }
        return 0;
    });
}

KIV_API void KIV_CALL KivEnumProgrammerNames(const char** names) {
    GuardedVoidExport([&] {
        // names must hold five pointers. They point to static string literals, which stay valid
        // for the life of the program.
        if (names == nullptr) return;
        static const char* const kNames[5] = {"KIV-01", "KIV2/KIV2(HC)", kGangModel, kGangSingleModel,
                                              "KIV2-Portable"};
        for (int i = 0; i < 5; ++i) names[i] = kNames[i];
    });
}

}  // extern "C"
