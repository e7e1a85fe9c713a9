// The serialization dialog: defaults for the current device, validation with
// the texts the user sees, writing the ".ser" file, and where the serial
// number lies in the image.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/export_guard.h"
#include "device/current_device.h"
#include "device/family.h"
#include "engine/family_table.h"
#include "files/id_locations.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {

using DialogClass = SerialDialogClass;

// The classes are the family's (engine/family_table.h).
DialogClass GetterClass(const DeviceRecord& d) { return FamilyProceduresOf(d).dialogDefaults; }

// The check for a device can differ between the two dialogs. Extended records are checked by the
// family's extDialogCheck class and standard records by dialogCheck, so the same fields may pass
// one dialog and fail the other.
DialogClass ValidatorClass(const DeviceRecord& d, bool extended) {
    const FamilyProcedures& f = FamilyProceduresOf(d);
    return extended ? f.extDialogCheck : f.dialogCheck;
}

// A negative layout entry yields address 0. This one value is both the encoder's default start and
// the only start that Validate accepts for an encoder.
uint32_t EncoderSerialAddress() {
    const int16_t word = Device().encoderLayout[kEncSerialWord1];
    return word < 0 ? 0u : static_cast<uint32_t>(word);
}

// The values a fresh dialog shows. Only the extended dialog receives access, as its AccessMethod.
struct Defaults {
    uint32_t scheme, start, bytes, increment;
    const char* first;
    const char* file;
    uint32_t access;
};

// The case is chosen by the family's dialogDefaults class. Other falls through to the same values
// as ByteAddressed, except that access is 0. The encoder differs most: scheme 2, 2 bytes, first
// serial "0001000" and no user file.
Defaults DefaultsOfDevice() {
    switch (GetterClass(CurrentDevice())) {
        case DialogClass::Pic32: return {0, 0x1D000000, 1, 1, "1", "userfile.num", 1};
        case DialogClass::Pic24: return {0, 0x220, 1, 1, "1", "userfile.num", 0};
        case DialogClass::WordPic18: return {0, 0x28, 1, 1, "1", "userfile.num", 0};
        case DialogClass::Encoder: return {2, EncoderSerialAddress(), 2, 1, "0001000", "", 1};
        case DialogClass::ByteAddressed: return {0, 5, 1, 1, "1", "userfile.num", 1};
        case DialogClass::Other: break;
    }
    return {0, 5, 1, 1, "1", "userfile.num", 0};
}

// The fields both records share, read with the bounds of their arrays.
struct DialogFields {
    uint32_t scheme, start, bytes, increment;
    std::string first;
    std::string file;
    bool fileTooLong;
    bool extended;
    uint32_t access;
};

// strnlen is bounded by N, so a field without a terminator is never read past its array. tooLong
// is set only when no terminator occurs within N. The result keeps at most keep characters; for
// example, a 25-character name with keep 19 returns its first 19.
template <size_t N>
std::string Bounded(const char (&field)[N], size_t keep, bool* tooLong = nullptr) {
    const size_t length = strnlen(field, N);
    if (tooLong) *tooLong = length >= N;
    return std::string(field, length < keep ? length : keep);
}

// A standard record's file name is cut to 19 characters and is never flagged too long. It is
// marked not extended, with access 0.
DialogFields FieldsOf(const SqtpDialog& in) {
    // The standard record's name field takes 19 characters and its end.
    return {in.Scheme, in.StartAddress, in.ByteCount, in.Increment, Bounded(in.FirstSerial, 19),
            Bounded(in.UserFile, 19), false, false, 0};
}

// The file name is kept up to the whole array. A name that fills the array with no terminator is
// kept but flagged, so Validate can refuse it.
DialogFields FieldsOf(const ExtSqtpDialog& in) {
    bool tooLong = false;
    std::string file = Bounded(in.UserFile, sizeof in.UserFile, &tooLong);
    return {in.Scheme, in.StartAddress, in.ByteCount, in.Increment, Bounded(in.FirstSerial, 19),
            file, tooLong, true, in.AccessMethod};
}

// Each call replaces the whole error text, so when several checks fail only the last one's message
// survives. Every format receives four uint32 arguments whether it uses them or not, and the text
// is cut at 159 characters.
void Put(std::string* error, const char* format, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    *error = text;
}

uint64_t CeilDiv(uint64_t x, uint64_t y) { return (x + y - 1) / y; }

// w is the last word address. For example, PmSize 0x1000 gives w = 0x7FF: start 0x7FE with 2 words
// ends at 0x7FF and passes, while 3 words end at 0x800 and fail. The sums are 64-bit, so s+n
// cannot wrap.
void CheckWordRange(const DeviceRecord& d, uint64_t s, uint64_t n, std::string* error) {
    const uint32_t w = d.PmSize / 2 - 1;
    if (s > w) Put(error, "Start address must be 0...%04X", w);
    if (s + n - 1 > w) Put(error, "End address must be 0...%04X", w);
}

// Byte addresses run from 0 to PmSize-1, and the end is compared as exclusive. With PmSize 256 and
// start 250, 6 bytes end exactly at 256 and pass, while 7 fail.
void CheckByteRange(const DeviceRecord& d, uint64_t s, uint64_t n, std::string* error) {
    if (s > uint64_t{d.PmSize} - 1) Put(error, "Start address must be 0...%04X", d.PmSize - 1);
    if (s + n > d.PmSize) Put(error, "End address must be 0...%04X", d.PmSize - 1);
}

// Alignment is checked first and ends the check. MapPic32Address returns 0 outside both areas and
// otherwise names the area (1 main, 2 boot, as KivGetSqtpRegion uses them). The first and last
// byte must fall in the same area. The access method is checked only once the range is good.
void CheckPic32(const DeviceRecord& d, const DialogFields& f, std::string* error) {
    const uint32_t s = f.start;
    const uint32_t mainLast = d.PmStAddr + d.PmSize - d.tlBootSize - 4;
    const uint32_t bootLast = d.tlBootStart + d.tlBootSize - 4;
    if (s % 4 != 0) {
        Put(error, "Start address must multiple of 4");
        return;
    }
    uint32_t offset = 0;
    const int area = MapPic32Address(s, &offset);
    if (area == 0) {
        Put(error, "Address range must be %08X...%08X or %08X...%08X", d.PmStAddr, mainLast, d.tlBootStart,
            bootLast);
        return;
    }
    const int endArea = MapPic32Address(s + f.bytes - 1, &offset);
    if (endArea != area) {
        Put(error, "End address must less than %08X", area == 1 ? mainLast : bootLast);
    } else if (f.extended && f.access != 1) {
        Put(error, "Access Method should be set to Raw Data");
    }
}

// By default the limit is two addresses per three bytes: PmSize 0x3000 gives limit 0x2000 and last
// start 0x1FFE. The extended dialog allows a start equal to the limit, while the standard dialog
// stops at limit-2. Raw access packs 3 bytes per 2 addresses, so 4 bytes span 2*ceil(4/3) = 4;
// otherwise each byte spans 2, giving 8.
void CheckPic24(const DeviceRecord& d, const DialogFields& f, std::string* error) {
    const uint64_t s = f.start;
    const uint64_t n = f.bytes;
    uint64_t limit = uint64_t{d.PmSize} * 2 / 3;
    if (s & 1) Put(error, "Start address must be even");
    // With an auxiliary area, the limit becomes the end of whichever area holds the start: main
    // ends at (PmSize - tlAuxSize)/3*2, and the auxiliary area ends at tlAuxStart plus its own
    // size times 2/3.
    if (f.extended && d.tlAuxSize != 0) {
        uint32_t offset = 0;
        const int area = MapPm24Address(f.start, &offset);
        if (area == 0) {
            Put(error, "Address range must be %06X...%06X or %06X...%06X", 0, (d.PmSize - d.tlAuxSize) / 3 * 2 - 2,
                d.tlAuxStart, d.tlAuxSize / 3 * 2 + d.tlAuxStart - 2);
            return;
        }
        limit = area == 1 ? (d.PmSize - d.tlAuxSize) / 3 * 2 : d.tlAuxSize / 3 * 2 + d.tlAuxStart;
    }
    const uint32_t last = static_cast<uint32_t>(limit - 2);
    if (s > (f.extended ? limit : limit - 2)) Put(error, "Start address must be 0...%06X", last);
    const uint64_t span = f.extended && f.access == 1 ? 2 * CeilDiv(n, 3) : 2 * n;
    if (s + span > limit) Put(error, "End address must be 0...%06X", last);
}

// Raw access packs 2 bytes per word, so 3 bytes span 2*ceil(3/2) = 4 addresses; otherwise they
// span 6. With PmSize 0x8000, start 0x7FFE and 1 byte reach 0x8000 exactly and pass.
void CheckWordPic18(const DeviceRecord& d, const DialogFields& f, std::string* error) {
    const uint64_t s = f.start;
    const uint32_t last = d.PmSize - 2;
    if (s & 1) Put(error, "Start address must be even");
    if (s > last) Put(error, "Start address must be 0...%04X", last);
    const uint64_t span = f.extended && f.access == 1 ? 2 * CeilDiv(f.bytes, 2) : 2ull * f.bytes;
    if (s + span > d.PmSize) Put(error, "End address must be 0...%04X", last);
}

// The family's range check runs first, then the generic checks. Because Put overwrites, the text
// returned belongs to the last failing check, and an empty text means the fields are valid.
std::string Validate(const DialogFields& f) {
    const DeviceRecord& d = CurrentDevice();
    std::string error;
    switch (ValidatorClass(d, f.extended)) {
        case DialogClass::Pic32: CheckPic32(d, f, &error); break;
        case DialogClass::Pic24: CheckPic24(d, f, &error); break;
        case DialogClass::WordPic18: CheckWordPic18(d, f, &error); break;
        case DialogClass::ByteAddressed:
            if (f.extended && f.access != 1) Put(&error, "Access Method should be set to Raw Data");
            else CheckByteRange(d, f.start, f.bytes, &error);
            break;
        case DialogClass::Encoder:
            if (f.access != 1) Put(&error, "Access Method should be set to Raw Data");
            else CheckWordRange(d, f.start, f.bytes, &error);
            break;
        case DialogClass::Other:
            if (f.extended && f.access != 0) Put(&error, "Access Method should be set to Retlw");
            else CheckWordRange(d, f.start, f.bytes, &error);
            break;
    }
    // The file-name check runs only when the byte count is good. A bad count therefore hides an
    // empty file name.
    if (f.bytes == 0 || f.bytes > 8) {
        Put(&error, "Number of bytes must be 1...8");
    } else if (f.scheme == kSerialUserFile && f.file.empty()) {
        Put(&error, "Not valid user file name");
    }
    if (f.fileTooLong) Put(&error, "User file name is too long");
    // The file holds a 16-bit step; 0 would give every part the same number.
    if (f.scheme == kSerialSequential && (f.increment == 0 || f.increment > 0xFFFF))
        Put(&error, "Increment must be 1...FFFF");
    // An encoder's number fills its serial words, in either dialog.
    if (GetterClass(d) == DialogClass::Encoder) {
        if (f.bytes != 2) Put(&error, "Number of bytes must be 2");
        else if (f.start != EncoderSerialAddress()) Put(&error, "Start address must be %04X", EncoderSerialAddress());
    }
    return error;
}

// Returns 1 and leaves the reason as the last-error text, or returns 0 and leaves that text alone.
int ValidateFields(const DialogFields& f) {
    const std::string error = Validate(f);
    if (error.empty()) return 0;
    SetLastErrorText(error.c_str());
    return 1;
}

// Validation comes first, so invalid fields leave the settings and any file untouched.
// Serialization is switched off before its settings are rewritten. The byte count fits its 8-bit
// field because Validate limits it to 1...8.
int CreateFile(const DialogFields& f, uint8_t flags, const char* path) {
    if (ValidateFields(f) != 0) return 1;
    DisableSerializationQuietly();
    SerializationSettings& s = SerialSettings();
    s.scheme = static_cast<uint8_t>(f.scheme);
    s.startAddress = f.start;
    s.numberOfWords = static_cast<uint8_t>(f.bytes);
    s.increment = static_cast<uint16_t>(f.increment);
    ParseSerialHex(f.first.c_str(), s.value);
    s.flags = flags;  // the dialog's access method, set here and not by opening the dialog
    // The file name is cut to the settings' array if longer.
    std::snprintf(Serialization().userFile, sizeof Serialization().userFile, "%s", f.file.c_str());
    return WriteSerFile(path);
}

// The texts are cut to the dialog's own arrays.
template <typename Dialog>
void FillCommon(Dialog* out, const Defaults& v) {
    out->Scheme = v.scheme;
    out->StartAddress = v.start;
    out->ByteCount = v.bytes;
    out->Increment = v.increment;
    std::snprintf(out->FirstSerial, sizeof out->FirstSerial, "%s", v.first);
    std::snprintf(out->UserFile, sizeof out->UserFile, "%s", v.file);
}

}  // namespace
}  // namespace kiv

using namespace kiv;

// The record is zeroed first, so any field that FillCommon does not set reads as 0.
KIV_API void KIV_CALL KivGetSqtpDialog(SqtpDialog* out) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        *out = SqtpDialog{};
        FillCommon(out, DefaultsOfDevice());
    });
}

KIV_API void KIV_CALL KivGetExtSqtpDialog(ExtSqtpDialog* out) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        *out = ExtSqtpDialog{};
        const Defaults v = DefaultsOfDevice();
        FillCommon(out, v);
        out->Location = 0;
        out->AccessMethod = v.access;
    });
}

KIV_API int KIV_CALL KivValidateSqtpDialog(const SqtpDialog* in) {
    return GuardedExport<int>(1, [&] { return in == nullptr ? 1 : ValidateFields(FieldsOf(*in)); });
}

KIV_API int KIV_CALL KivValidateExtSqtpDialog(const ExtSqtpDialog* in) {
    return GuardedExport<int>(1, [&] { return in == nullptr ? 1 : ValidateFields(FieldsOf(*in)); });
}

// A standard file is always written with flags 0, the non-raw access.
KIV_API int KIV_CALL KivCreateSqtpFile(const SqtpDialog* in, const char* path) {
    return GuardedExport<int>(1, [&] { return in == nullptr ? 1 : CreateFile(FieldsOf(*in), 0, path); });
}

KIV_API int KIV_CALL KivCreateExtSqtpFile(const ExtSqtpDialog* in, const char* path) {
    return GuardedExport<int>(1, [&] {
        if (in == nullptr) return 1;
        // Access method 1 becomes the raw-access flag; every other value writes 0.
        return CreateFile(FieldsOf(*in), in->AccessMethod == 1 ? kSerialRawAccess : uint8_t{0}, path);
    });
}

// Reports the serial number's place from the stored settings, not from a dialog. words holds only
// when bit 0x08 is set and bit 0x10 is clear. Either out pointer may be null.
KIV_API void KIV_CALL KivGetSqtpRegion(uint32_t* start, uint32_t* length) {
    GuardedVoidExport([&] {
        uint32_t s = 0, n = 0;
        const DeviceRecord& d = CurrentDevice();
        const SerializationSettings& v = SerialSettings();
        const bool words = (v.flags & 0x08) && !(v.flags & 0x10);
        const DialogClass region = GetterClass(d);
        if (region == DialogClass::Pic32) {
            uint32_t offset = 0;
            const int area = MapPic32Address(v.startAddress, &offset);
            // The boot area is placed after the main area's bytes. For example, tlBootStart+8 maps
            // to PmSize - tlBootSize + 8.
            if (area == 1) s = v.startAddress - d.PmStAddr;
            if (area == 2) s = v.startAddress - d.tlBootStart + d.PmSize - d.tlBootSize;
            // 1 to 4 bytes take one 4-byte word, and 5 to 8 bytes take two.
            if (area != 0) n = v.numberOfWords < 5 ? 1 : 2;  // outside both areas: 0/0
        } else if (region == DialogClass::Pic24) {
            uint32_t offset = 0;
            s = v.startAddress;
            // An auxiliary-area start is moved to follow the main area, whose length is (PmSize -
            // tlAuxSize)/3*2.
            if (d.tlAuxSize != 0 && MapPm24Address(v.startAddress, &offset) == 2)
                s = (d.PmSize - d.tlAuxSize) / 3 * 2 + v.startAddress - d.tlAuxStart;
            // In word form, 3 bytes fill one unit, so 4 bytes give (4+2)/3 = 2.
            n = words ? (v.numberOfWords + 2u) / 3u : v.numberOfWords;
        } else if (region == DialogClass::WordPic18) {
            s = v.startAddress;
            // In word form, 2 bytes fill one unit, so 3 bytes give (3+1)/2 = 2.
            n = words ? (v.numberOfWords + 1u) / 2u : v.numberOfWords;
        } else {
            s = v.startAddress;
            n = v.numberOfWords;
        }
        if (start) *start = s;
        if (length) *length = n;
    });
}

KIV_API void KIV_CALL KivAlwaysUpdateSer(uint8_t flag) {
    // Any nonzero flag turns the setting on.
    GuardedVoidExport([&] { Serialization().alwaysUpdate = flag != 0; });
}
