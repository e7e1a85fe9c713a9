// The Intel HEX writers. The whole file is built in memory and handed to the
// file writer: a regular file is written under a temporary name that is
// renamed into place, so a failed write leaves the old file (or none) and
// never half a file; a named pipe is written in place; a device is refused.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/checksum.h"
#include "device/current_device.h"
#include "device/family.h"
#include "files/hex_file.h"
#include "platform/file_util.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {

constexpr uint32_t kChunk = 16;
constexpr const char* kNotRegularText = "Can't write a device or other special file";

int Fail(const char* head, const char* path) {
    if (path) SetLastErrorText2(head, path);
    else SetLastErrorText(head);
    SetLastResult(kResultFileSaveError);
    return 1;
}

const uint8_t* AreaData(HexArea area, const uint16_t* words, std::vector<uint8_t>& config, size_t* size) {
    ImageBuffers& images = Images();
    switch (area) {
        case HexArea::Pm: *size = images.pm.size(); return images.pm.data();
        case HexArea::Dm: *size = images.dm.size(); return images.dm.data();
        case HexArea::Id: *size = images.id.size(); return images.id.data();
        case HexArea::Config:
            config.assign(kConfigWordTotal * 2, 0);
            for (int i = 0; i < kConfigWordTotal; ++i) {
                config[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
                config[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
            }
            *size = config.size();
            return config.data();
    }
    *size = 0;
    return nullptr;
}

// The compact form differs from the wide one only in its extended address
// records: it writes one only when the upper half of the address changes,
// the wide form also before every window.
std::string FormatImage(const DeviceRecord& device, bool wide) {
    std::string file;
    uint32_t upper = 0;
    std::vector<uint8_t> config;
    for (const HexWindow& w : HexWindowsOf(device, HexMapUse::Write)) {
        size_t size = 0;
        const uint8_t* data = AreaData(w.area, ConfigWords(), config, &size);
        const uint32_t chunk =
            w.area == HexArea::Config ? std::min(FamilyOf(device).hexConfigRecordBytes(device), kChunk) : kChunk;
        bool first = true;
        for (uint64_t offset = 0; offset < w.fileLength;) {
            const uint64_t address = static_cast<uint64_t>(w.fileStart) + offset;
            uint64_t count = std::min<uint64_t>(chunk, w.fileLength - offset);
            // A record never runs over a 64 KB boundary: its address is 16 bits.
            count = std::min<uint64_t>(count, 0x10000 - (address & 0xFFFF));
            const uint32_t high = static_cast<uint32_t>(address >> 16);
            if ((wide && first) || high != upper) {
                WriteHexExtAddressRecord(file, static_cast<uint16_t>(high));
                upper = high;
            }
            first = false;
            uint8_t bytes[kChunk] = {};
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t rel = offset + i;
                const uint64_t inGroup = rel % w.group;
                if (inGroup >= w.carried) {
                    if (inGroup < uint64_t{w.carried} + w.ones) bytes[i] = 0xFF;
                    continue;
                }
                const uint64_t index = w.imageOffset + rel / w.group * w.stride + inGroup;
                if (index < size) bytes[i] = data[index];
            }
            WriteHexDataRecord(file, static_cast<uint16_t>(address & 0xFFFF), bytes, static_cast<unsigned>(count));
            offset += count;
        }
    }
    WriteHexEofRecord(file);
    return file;
}

int WriteImage(const char* path, bool wide) {
    if (path == nullptr || path[0] == '\0') return Fail("Not valid file name", nullptr);
    // An existing file we may not write stays as it is, as it would if it
    // were opened for writing in place.
    if (FileExists(path) && access(path, W_OK) != 0) return Fail("Can't open file for writing", path);
    const std::string content = FormatImage(CurrentDevice(), wide);
    // An encoder's image holds its crypt key.
    const FileSecrecy secrecy = FamilyOf(CurrentDevice()).imageHoldsKey ? FileSecrecy::Secret : FileSecrecy::Plain;
    switch (WriteFileAtomically(path, content, secrecy)) {
        case WriteOutcome::Written: break;
        case WriteOutcome::NotRegular: {
            // A device is never replaced by a file nor fed an image: say so
            // even to a quiet host, whose user would otherwise see only 9.
            Fail(kNotRegularText, path);
            if (State().quietMode) ReportNotice((std::string(kNotRegularText) + ": \"" + path + "\"").c_str());
            return 1;
        }
        case WriteOutcome::Failed: {
            if (errno == ENXIO) {
                const std::string detail = std::string(path) + " (" + std::strerror(ENXIO) + ")";
                return Fail("No process reads the named pipe", detail.c_str());
            }
            const bool cannotCreate = errno == ENOENT || errno == EACCES || errno == EPERM || errno == EROFS ||
                                      errno == ENOTDIR || errno == EISDIR || errno == ENAMETOOLONG ||
                                      errno == ELOOP;
            return Fail(cannotCreate ? "Can't open file for writing" : "File write error", path);
        }
    }
    Device().cmdsEnable |= kCmdHexFile;
    std::snprintf(State().hexFileName, sizeof State().hexFileName, "%s", path);
    CalcDeviceChecksum();
    return 0;
}

}  // namespace

int WriteHexFile(const char* path) {
    const DeviceRecord& device = CurrentDevice();
    const bool compact = FamilyOf(device).hexCompactForm && device.PmSize <= 0x10000;
    return compact ? WriteImage(path, false) : WriteHexFileExtended(path);
}

int WriteHexFileExtended(const char* path) { return WriteImage(path, true); }

}  // namespace kiv
