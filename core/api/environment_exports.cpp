// Environment images: saved from the current state, read back, checked and
// sent to the programmer; a channel's standalone result.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/callbacks.h"
#include "api/environment_transfer.h"
#include "api/export_guard.h"
#include "api/library_entry.h"
#include "device/current_device.h"
#include "device/family.h"
#include "device/param_rules.h"
#include "engine/run_snapshot.h"
#include "engine/runner.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/clock.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "steps/transfer_steps.h"

namespace kiv {
namespace {

constexpr int kOpEnvironmentTransfer = 21;
constexpr int kOpReadEnvironments = 25;

const char* SchemeText(uint8_t scheme) {
    switch (scheme) {
    case kSerialPseudoRandom: return "Random (converted from Pseudo-Random)";
    case kSerialSequential: return "Sequential";
    default: return "Random";
    }
}

int SaveEnvironment(const char* path) {
    // A standalone programmer applies the environment's voltages with no PC
    // to ask: none may be above what the part takes.
    if (CheckVoltageCeilings(LiveSettings(), CurrentDevice()) != 0) return kResultFileSaveError;
    // The standalone copy of the serialization, its address as an image offset.
    SerializationSettings standalone = SerialSettings();
    // Past the largest sequential number the programmer would start again
    // from the bottom, handing out numbers parts already carry.
    if (standalone.on && Serialization().pastEnd) {
        const std::string detail = std::string(State().serFileName) + ", CurrentValue " +
                                   CurrentValueText(standalone, true) + ": the numbers are used up";
        SetLastErrorText2("Invalid Serialization File", detail.c_str());
        return kResultEnvironmentFileError;
    }
    const DeviceRecord& d = CurrentDevice();
    uint32_t linear = 0;
    FamilyOf(d).standaloneAddress(d, standalone.startAddress, &linear);
    standalone.startAddress = linear;
    // The names are taken before serialization goes off (which forgets the file).
    const std::string serName = State().serFileName;
    const std::string userName = Serialization().userFile;
    // The image gets back the bytes the S/N had replaced.
    DisableSerializationQuietly();
    if (!State().quietMode && standalone.on)
        ShowInfoBox("Environment will contain standalone serialization. Press OK to continue");
    std::vector<uint8_t> table;
    int count = 0;
    if (standalone.on && standalone.scheme == kSerialUserFile) {
        std::string error;
        count = ReadSerialNumberFile(standalone.numberOfWords, &error, &table);
        if (!error.empty()) {
            SetLastErrorText(error.c_str());
            return kResultEnvironmentFileError;
        }
    }
    EnvironmentSources sources = CurrentEnvironmentSources(path, standalone, std::move(table));
    sources.serName = serName;
    sources.userName = userName;
    const std::vector<uint8_t> image = CreateEnvImage(sources);
    if (image.empty()) {
        SetLastErrorText("Image creation failure");
        return kResultFileSaveError;
    }
    if (const int written = WriteEnvironmentFile(path, image); written != 0) return written;
    if (!State().quietMode) {
        std::string text = "Environment was successfully created: ";
        if (!standalone.on) {
            text += "standalone serialization = OFF";
        } else {
            text += "standalone serialization = ON, scheme = ";
            if (standalone.scheme == kSerialUserFile) {
                char n[96];
                std::snprintf(n, sizeof n, "User File, quantity of S/N (serial numbers) = %d", count);
                text += n;
            } else {
                text += SchemeText(standalone.scheme);
            }
            text += (standalone.flags & kSerialAccessMask) == kSerialRawAccess ? ", access method = Raw Data"
                                                                              : ", access method = Retlw";
        }
        ShowInfoBox(text.c_str());
    }
    return kResultOk;
}

}  // namespace

EnvironmentSources CurrentEnvironmentSources(const char* path, const SerializationSettings& standalone,
                                             std::vector<uint8_t> snTable) {
    EnvironmentSources s;
    const DeviceContext& c = Device();
    s.settings = LiveSettings();
    s.device = c.record;
    s.device.FuseSet = nullptr;  // a pointer means nothing in a file
    s.serial = standalone;
    std::memcpy(s.configWords, c.configWords, sizeof s.configWords);
    s.deviceChecksum = c.checksum;
    for (int i = 0; i < 13; ++i) s.wordTable[i] = static_cast<uint16_t>(c.encoderLayout[i]);
    s.memorySpaces = State().selectedMemorySpaces;
    s.pmStart = c.pmRange.start;
    s.pmEnd = c.pmRange.end;
    s.dmStart = c.dmRange.start;
    s.dmEnd = c.dmRange.end;
    s.envName = path != nullptr ? path : "";
    s.hexName = State().hexFileName;
    s.serName = State().serFileName;
    s.userName = Serialization().userFile;
    s.pm = c.images.pm;
    s.id = c.images.id;
    s.dm = c.images.dm;
    s.snTable = std::move(snTable);
    ProgrammingRequestBlock block{};
    ExecutiveParts parts{};
    FillRequestBlock(c.record, block, parts);
    const auto* raw = reinterpret_cast<const uint8_t*>(&block);
    s.parameterBlock.assign(raw, raw + sizeof block);
    for (int k = 0; k < kEnvExecutiveParts; ++k) {
        if (block.pePartSize[k] != 0) s.executive[k].assign(parts.part[k].begin(), parts.part[k].end());
    }
    return s;
}

int TransferEnvironmentFile(const char* path, bool checkOnly, bool secure, std::vector<uint8_t>* checked) {
    std::vector<uint8_t> image;
    const int read = ReadEnvironmentImage(path, &image, secure ? kEnvSecurePayload : 0);
    if (read != 0) {
        SetLastResult(static_cast<uint32_t>(read));
        WriteResultsFile(1);
        return read;
    }
    if (checkOnly) {
        if (checked != nullptr) *checked = std::move(image);
        return kResultOk;
    }
    return SendEnvironmentImage(std::move(image), secure);
}

int SendEnvironmentImage(std::vector<uint8_t> image, bool secure) {
    const size_t size = image.size();
    // The programmer stores the image in its own serial flash; the selected
    // device is left as it is, so its record and its part stay untouched.
    OperationParameters params;
    params.target.programmerFlash = true;
    params.environment.image = std::move(image);
    params.environment.base = EnvironmentBase(LiveSettings().Environment);
    params.environment.secure = secure;
    const int result = RunOperation(kOpEnvironmentTransfer, params);
    if (result == 0) {
        // The programmer checks what it stored before it answers about it.
        SleepMs(static_cast<uint16_t>(std::min<size_t>(size / 80, 0xFFFF)));
        RunOperation(kOpReadEnvironments);
        CallRedrawChannelList();
        SetLastResult(kResultOk);
    }
    WriteResultsFile(1);
    return static_cast<int>(LastResult());
}

int BuildPlainEnvironmentImage(const char* envPath, std::vector<uint8_t>& image) {
    image.clear();
    if (const int r = TransferEnvironmentFile(envPath, true, true, &image); r != 0) return r;
    // The secure file carries a fixed 10240 bytes; the programmer takes the
    // environment's own size from its header, so a smaller image is padded.
    image.resize(kEnvSecurePayload, 0);
    return kResultOk;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL KivSaveEnvironment(const char* path) {
    return GuardedExport<int>(kResultFileSaveError, [&] { return SaveEnvironment(path); });
}

KIV_API int KIV_CALL KivTransferEnvironmentToKiv(const char* path) {
    return GuardedExport<int>(kResultEnvironmentFileError, [&] { return TransferEnvironmentFile(path, false, false, nullptr); });
}

KIV_API int KIV_CALL KivReadStaResOneCh(int channel) {
    return GuardedExport<int>(-2, [&] { return StandaloneResultOfChannel(channel); });
}

}  // extern "C"
