// The firmware upgrade of the programmer through its boot loader, the check
// of the supplied firmware's version, the saving of the manufacturer's key,
// and the programmer's hardware variant as bits and texts. All read the live
// record of the last identification.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "api/export_guard.h"
#include "device/checksum.h"
#include "device/current_device.h"
#include "engine/runner.h"
#include "files/hex_file.h"
#include "frames/run_context.h"
#include "files/manufacturer_key.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "steps/firmware_steps.h"
#include "steps/steps_state.h"

namespace kiv {
namespace {

constexpr int kUpgradeRefused = 1024;
constexpr int kUpgradeFinished = 2048;
constexpr int kUpgradeFailed = 3072;

constexpr int kOpSaveManufacturerKey = 11;
constexpr int kOpFirmwareFirstFamily = 12;
constexpr int kOpFirmwareSecondFamily = 15;
constexpr uint32_t kTypePortable = 4;
constexpr uint8_t kConfigurationPortable = 2;

// The firmware supplied with the system, by programmer generation.
struct SuppliedFirmware {
    const char* fileName;
    uint8_t major;
    uint8_t minor;
    uint32_t deviceNumber;  // the firmware device the file is loaded for
    uint32_t signatureAt;
    uint8_t signatureFill;  // the byte after each signature character
    uint32_t minorAt;       // the major follows 2 bytes later
    uint32_t firstByte, lastByte;  // of program memory the download sends
};

constexpr SuppliedFirmware kFirstGeneration{"Firm4_7.hex", 4, 7, 250, 64, 0x34, 76,
                                            kFirstFamilyFirmwareFirstWord * 2,
                                            kFirstFamilyFirmwareLastWord * 2 + 1};
constexpr SuppliedFirmware kSecondGeneration{"KIV2_Bin_Firm18_14_25-Dec-14.hex", 18, 14, 344, 16368, 0x0C, 16376,
                                             kSecondFamilyFirmwareFirstByte, kSecondFamilyFirmwareLastByte + 1};

const SuppliedFirmware& FirmwareFor(const ProgrammerInfo& info) {
    return info.secondGeneration != 0 ? kSecondGeneration : kFirstGeneration;
}

const char* SignatureOf(const ProgrammerInfo& info) {
    if (info.secondGeneration == 0) return "KIV-01";
    return info.testBoard != 0 ? "RUV9" : "KIV2";
}

uint8_t PmImageByte(uint32_t offset) {
    const std::vector<uint8_t>& pm = Device().images.pm;
    return offset < pm.size() ? pm[offset] : 0;
}

bool SignatureMatches(const SuppliedFirmware& fw, const char* signature) {
    const size_t length = std::strlen(signature);
    for (size_t i = 0; i < length; ++i) {
        const uint32_t at = fw.signatureAt + static_cast<uint32_t>(2 * i);
        if (PmImageByte(at) != static_cast<uint8_t>(signature[i]) || PmImageByte(at + 1) != fw.signatureFill)
            return false;
    }
    return true;
}

bool AskYes(const char* text) { return AskQuestionBox(text, MB_YESNO) == IDYES; }

int Refuse(int code, const char* text) {
    SetLastErrorText(text);
    return code;
}

int LoadFirmwareFile(const char* hexPath, bool secondFamily) {
    FirmwareHexState& fw = FirmwareHex();
    fw.firmwareFile = true;
    fw.secondFamily = secondFamily;
    const int result = KivLoadHexFile(hexPath);
    fw.firmwareFile = false;  // even where the load stopped before the reader took it
    return result;
}

// The checks of the loaded file, in their order: signature, checksum word,
// the version the user must confirm or that is never allowed.
int CheckLoadedFirmware(const ProgrammerInfo& info, const SuppliedFirmware& fw) {
    // Data the programmer's range cannot hold would never reach it: the
    // programmer would be left with part of its firmware.
    const FirmwareHexState& loaded = FirmwareHex();
    if (loaded.droppedRecords != 0) {
        FormatLastErrorText("Hex file error: %u data records outside the firmware area (1st on line %u)",
                            loaded.droppedRecords, loaded.firstDroppedLine);
        return kUpgradeFailed;
    }
    const char* signature = SignatureOf(info);
    if (!SignatureMatches(fw, signature)) {
        FormatLastErrorText("Hex file error: not %s firmware file", signature);
        return kUpgradeFailed;
    }
    if (CalcDeviceChecksum() != FirmwareHex().statedChecksum) return Refuse(kUpgradeFailed, "Hex file checksum error");
    const uint8_t major = PmImageByte(fw.minorAt + 2);
    const uint8_t minor = PmImageByte(fw.minorAt);
    const bool older = major < info.firmwareMajor || (major == info.firmwareMajor && minor < info.firmwareMinor);
    if (older && !AskYes("Old firmware version selected. Continue?"))
        return Refuse(kUpgradeFailed, "The operation was canceled.");
    if (major == 14 && minor == 2) return Refuse(kUpgradeFailed, "Firmware 14.2 is not allowed");
    if (LiveSettings().ProgrammerType == kTypePortable && major < 14)
        return Refuse(kUpgradeFailed, "14.0 is the minimum firmware version for KIV2-Portable");
    if (major == 9 && minor <= 1) return Refuse(kUpgradeFailed, "Selected HEX file is not a file for firmware upgrade");
    return 0;
}

// The boot loader takes program memory from the download's first byte to its
// last; what the file gives outside that is not sent. The upgrade goes on (the
// boot loader keeps its own area), but the user hears what was left out.
void WarnLeftOutData(const char* hexPath, uint32_t firstByte, uint32_t lastByte) {
    const std::vector<uint8_t>& loaded = FirmwareHex().pmLoaded;
    struct Stretch {
        size_t count = 0, first = 0, last = 0;
        void Add(size_t at) {
            if (count++ == 0) first = at;
            last = at;
        }
    } below, above;
    for (size_t at = 0; at < loaded.size(); ++at) {
        if (loaded[at] == 0) continue;
        if (at < firstByte) below.Add(at);
        else if (at > lastByte) above.Add(at);
    }
    const auto warn = [&](const Stretch& s, const char* where) {
        if (s.count == 0) return;
        char text[kPathCapacity + 256];
        std::snprintf(text, sizeof text,
                      "warning: firmware file \"%s\": %zu data bytes at 0x%05zX..0x%05zX are %s and are left out of "
                      "the download",
                      hexPath, s.count, s.first, s.last, where);
        if (State().quietMode) ReportNotice(text);
        else ShowWarningBox(text);
    };
    char where[96];
    std::snprintf(where, sizeof where, "in the boot loader's area (below 0x%05X)", static_cast<unsigned>(firstByte));
    warn(below, where);
    std::snprintf(where, sizeof where, "beyond the firmware range (above 0x%05X)", static_cast<unsigned>(lastByte));
    warn(above, where);
}

// A run that ended inside the download hands back the header it took out
// of the image: it goes back, so the image stays whole.
void PutBackStashedHeader(const OperationResults& results) {
    if (!results.firmwareHeaderStashed) return;
    std::vector<uint8_t>& pm = Device().images.pm;
    if (pm.size() < kFirmwareHeaderOffset + kFirmwareHeaderBytes) return;
    std::memcpy(pm.data() + kFirmwareHeaderOffset, results.firmwareHeader, kFirmwareHeaderBytes);
}

// Downloads until the programmer's read-back matches, or the user stops.
int RunUpgrade(const char* hexPath, bool secondFamily) {
    for (;;) {
        RunOperation(secondFamily ? kOpFirmwareSecondFamily : kOpFirmwareFirstFamily);
        const OperationResults& results = Run().results;
        PutBackStashedHeader(results);
        const int result = LastResult();
        // The second family's script reports no error total: its compare
        // counts are looked at here, so that a failed download never passes.
        const bool mismatches = result == kResultVerificationError || results.compare.errors.pmErrors != 0;
        if (result != 0 && result != kResultVerificationError) return kUpgradeFailed;
        if (!mismatches) return kUpgradeFinished;
        if (!AskYes("Verification error.\nRepeat download?")) {
            SetLastResult(kResultVerificationError);
            return Refuse(kUpgradeFailed, "Verification error");
        }
        if (LoadFirmwareFile(hexPath, secondFamily) != 0) return kUpgradeFailed;
    }
}

// The host's settings go back in place from a copy of their own, and their
// device is selected again, whatever way the upgrade ends.
class SettingsKeeper {
public:
    SettingsKeeper() : saved_(LiveSettings()) {}
    ~SettingsKeeper() {
        char reason[kLastErrorCapacity];
        std::snprintf(reason, sizeof reason, "%s", PeekLastErrorText());
        KivSetConfig(reinterpret_cast<const uint8_t*>(&saved_), sizeof saved_);
        SetLastErrorText(reason);
    }
    SettingsKeeper(const SettingsKeeper&) = delete;
    SettingsKeeper& operator=(const SettingsKeeper&) = delete;

private:
    KivSettings saved_;
};

int FirmwareUpgrade(const char* hexPath, const char* cfgPath) {
    if (IsOperationActive()) return kUpgradeRefused;
    if (KivListSearch() != 0) {
        // A quiet run leaves the reason of a failed search unsaid; the host
        // of an upgrade reads it from the last-error text.
        if (PeekLastErrorText()[0] == '\0') ShowOperationError(LastResult());
        if (PeekLastErrorText()[0] == '\0') SetLastErrorText(KivGetErrorMessage(static_cast<uint32_t>(LastResult())));
        return kUpgradeRefused;
    }
    const ProgrammerInfo info = LiveProgrammerInfo();
    if (info.present == 0) return Refuse(kUpgradeRefused, "Unexpected error: Cons.Valid is false");
    if (info.extendedInfo == 0) return Refuse(kUpgradeRefused, "Firmware version must be 3.2 or greater");
    if (cfgPath != nullptr && cfgPath[0] != '\0' && KivIsConfigChanged() != 0 &&
        AskYes("Configuration has been changed.\nSave ?") && KivSaveConfigFile(cfgPath) != 0)
        ShowWarningBox(PeekLastErrorText());

    const SettingsKeeper keeper;
    const SuppliedFirmware& fw = FirmwareFor(info);
    const bool secondFamily = info.secondGeneration != 0;
    StepsKept().firmwareUpgradeRan = true;
    if (KivSelectDevice(static_cast<int>(fw.deviceNumber), 0) != 0) return kUpgradeRefused;
    if (LoadFirmwareFile(hexPath, secondFamily) != 0) return kUpgradeFailed;
    const int refused = CheckLoadedFirmware(info, fw);
    if (refused != 0) return refused;
    WarnLeftOutData(hexPath, fw.firstByte, fw.lastByte);
    return RunUpgrade(hexPath, secondFamily);
}

void SaveManufacturerKey() {
    if (!ManufacturerKeyPending()) return;
    ManufacturerKeyPending() = false;
    switch (ManufacturerKeyParseState()) {
        case kManKeyWrongLength: ShowWarningBox("Manufacturer's key should contain 16 HEX digits"); break;
        case kManKeyNotHex: ShowWarningBox("Manufacturer's key should contain HEX digits only"); break;
        default:
            if (LiveProgrammerInfo().firmwareMajor < 3) {
                ShowWarningBox("Firmware version should be 3.0 or greater");
            } else if (AskYes("Save manufacturer's key?")) {
                const int result = RunOperation(kOpSaveManufacturerKey);
                if (result == 0) ShowInfoBox("Manufacturer's key has been saved");
                else if (result == kResultCommunicationError) ShowWarningBox("Communication error");
                else ShowWarningBox("Manufacturer's key save error");
            }
            break;
    }
    // The key leaves the library's settings whatever became of it.
    std::memset(LiveSettings().ManKey, 0, sizeof LiveSettings().ManKey);
}

uint32_t InternalBits(const ProgrammerInfo& info) {
    struct Map {
        uint8_t option;
        uint32_t bit;
    };
    static constexpr Map kOptions[] = {{0x01, 0x1}, {0x02, 0x2}, {0x04, 0x4},   {0x08, 0x20},
                                       {0x80, 0x8}, {0x10, 0x100}, {0x20, 0x400}};
    uint32_t bits = 0;
    for (const Map& m : kOptions)
        if (info.optionBits & m.option) bits |= m.bit;
    if (info.moduleVariant != 0) bits |= 0x10;
    if (info.secondGeneration != 0) bits |= 0x40;
    if (info.extendedInfo != 0 && info.firmwareInvalid != 0) bits |= 0x80;
    if (info.testBoard != 0) bits |= 0x200;
    return bits;
}

// Tables read through a bound: a byte the hardware reports is no index to trust.
const char* RevisionText(const ProgrammerInfo& info) {
    static constexpr const char* kRevisions[] = {"0x0", "0x1", "0x2", "0x3", "0x4", "0x5", "0x6", "0x7",
                                                 "0x8", "0x9", "0xA", "0xB", "0xC", "0xD", "0xE", "0xF"};
    if (info.versionWord < 2829) return "Unknown";
    const size_t revision = info.hardwareRevision;
    return revision < std::size(kRevisions) ? kRevisions[revision] : ">0xF";
}

const char* ConfigurationText(const ProgrammerInfo& info) {
    static constexpr const char* kConfigurations[] = {
        "Single channel KIV2",        "4 Channel Gang (Master)", "KIV2-Portable", "8 Channel Gang (Master)",
        "4 Channel Gang (Slave)",     "Unknown KIV2 Configuration", "KIV2-COMBO", "Unknown KIV2 Configuration"};
    const size_t configuration = info.configuration;
    return configuration < std::size(kConfigurations) ? kConfigurations[configuration] : "Unknown KIV2 Configuration";
}

void InternalStrings(const char** texts, uint32_t* secondGeneration) {
    const ProgrammerInfo& info = LiveProgrammerInfo();
    const bool portable = info.configuration == kConfigurationPortable;
    const bool ide = State().hostedByIde != 0;
    if (texts != nullptr) {
        texts[0] = info.usbPowered ? "USB Powered" : "Power Supply";
        if (ide) texts[1] = portable ? "4.5V" : "5V";
        else if (portable) texts[1] = "Built-in";
        else if (info.moduleVariant == 0) texts[1] = "KIV2M14";
        else if (info.highCurrent != 0) texts[1] = "KIV2MHC";
        else texts[1] = "KIV2M";
        texts[2] = ide ? "40MHz" : RevisionText(info);
        texts[3] = ConfigurationText(info);
        if (portable) texts[4] = "USB";
        else if (info.hostInterface == 1) texts[4] = "USB";
        else if (info.hostInterface == 2) texts[4] = "LAN";
        else texts[4] = "RS-232";
        if (info.firmwareInvalid != 0) texts[5] = "Unknown";
        else texts[5] = info.memorySize == 1 ? "4MByte" : "1MByte";
    }
    if (secondGeneration != nullptr) *secondGeneration = info.secondGeneration;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL KivCheckFWFileVersion(char* fileName) {
    return GuardedExport<int>(0, [&] {
        if (fileName != nullptr) fileName[0] = '\0';
        const ProgrammerInfo& info = LiveProgrammerInfo();
        if (info.present == 0) return 0;
        const SuppliedFirmware& fw = FirmwareFor(info);
        if (fileName != nullptr) std::strcpy(fileName, fw.fileName);
        if (info.extendedInfo == 0) return 0;
        if (info.firmwareInvalid != 0) return 1;
        const uint32_t file = uint32_t{fw.major} * 256 + fw.minor;
        const uint32_t programmer = uint32_t{info.firmwareMajor} * 256 + info.firmwareMinor;
        if (file > programmer) return 1;
        return file == programmer ? 0 : -1;
    });
}

KIV_API int KIV_CALL KivFirmwareUpgrade(const char* hexPath, const char* cfgPath) {
    return GuardedExport<int>(kUpgradeRefused, [&] { return FirmwareUpgrade(hexPath, cfgPath); });
}

KIV_API void KIV_CALL KivManKeyActions(void) {
    GuardedVoidExport([] { SaveManufacturerKey(); });
}

KIV_API int KIV_CALL KivGetKivInternalBits(uint32_t* bits) {
    return GuardedExport<int>(1, [&] {
        const ProgrammerInfo& info = LiveProgrammerInfo();
        if (info.present == 0) {
            if (bits != nullptr) *bits = 0;
            return 1;
        }
        if (bits != nullptr) *bits = InternalBits(info);
        return 0;
    });
}

KIV_API void KIV_CALL KivGetKivInternalStrings(const char** texts, uint32_t* secondGeneration) {
    GuardedVoidExport([&] { InternalStrings(texts, secondGeneration); });
}

}  // extern "C"
