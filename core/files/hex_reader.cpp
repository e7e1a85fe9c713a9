// The Intel HEX reader: records are applied to a working copy of the image,
// which replaces the live image only when the whole file has been read.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "device/checksum.h"
#include "device/current_device.h"
#include "device/fuse_set.h"
#include "files/hex_file.h"
#include "platform/file_util.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"

namespace kiv {
namespace {

constexpr int kReadFailure = 5;
constexpr unsigned kMaxRecordData = 32;
constexpr size_t kSearchSpan = 200;   // other text allowed between two records
constexpr size_t kRecordTextMax = 80;
constexpr uint32_t kChecksumAddress = 0x5000;
constexpr uint32_t kChecksumAddressSecondFamily = 0x80000;
constexpr size_t kConfigBytes = kConfigWordTotal * 2;

int Fail(const char* head, const char* detail) {
    if (detail) SetLastErrorText2(head, detail);
    else SetLastErrorText(head);
    SetLastResult(kReadFailure);
    return 1;
}

int FailInvalid(const char* path, unsigned line) {
    char detail[kPathCapacity + 32];
    std::snprintf(detail, sizeof detail, "%s, line %u", path, line);
    return Fail("Invalid Intel Hex File", detail);
}

// The image the records are applied to.
struct WorkingImage {
    std::vector<uint8_t> pm, dm, id;
    std::array<uint8_t, kConfigBytes> config{};

    std::pair<uint8_t*, size_t> Area(HexArea area) {
        switch (area) {
            case HexArea::Pm: return {pm.data(), pm.size()};
            case HexArea::Dm: return {dm.data(), dm.size()};
            case HexArea::Id: return {id.data(), id.size()};
            case HexArea::Config: return {config.data(), config.size()};
        }
        return {nullptr, 0};
    }
};

// RAII holder of the open file, so every exit path closes it.
struct CleanA {
    std::FILE* file = nullptr;
    ~CleanA() {
        if (file) std::fclose(file);
    }
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool HexByte(const char* text, size_t length, size_t at, uint8_t* out) {
    if (at + 2 > length) return false;
    int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    *out = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

// A parsed record: count, address, type, data.
struct Record {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    uint8_t data[kMaxRecordData] = {};
};

// The record text starts with ':'; false when it is not a valid record.
bool ParseRecord(const char* text, size_t length, Record* r) {
    uint8_t bytes[kMaxRecordData + 5];
    if (!HexByte(text, length, 1, &bytes[0]) || bytes[0] > kMaxRecordData) return false;
    const size_t total = bytes[0] + 5u;
    uint8_t sum = 0;
    for (size_t i = 0; i < total; ++i) {
        if (!HexByte(text, length, 1 + 2 * i, &bytes[i])) return false;
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    if (sum != 0) return false;
    r->count = bytes[0];
    r->address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    r->type = bytes[3];
    std::memcpy(r->data, bytes + 4, r->count);
    return true;
}

struct RecordUse {
    bool used = false;        // some of it landed in a window of the device
    bool truncated = false;
};

// Stores the part of the record that lies in the window.
void Apply(const HexWindow& w, uint64_t address, const Record& r, WorkingImage& image, RecordUse& use) {
    const uint64_t start = w.fileStart, end = start + w.fileLength;
    const uint64_t recordEnd = address + r.count;
    uint64_t from;
    if (address >= start && address < end) {
        from = address;
        if (recordEnd > end) use.truncated = true;
    } else if (w.area == HexArea::Config && address < start && recordEnd > start) {
        from = start;  // a configuration record may begin before its window
    } else {
        return;
    }
    use.used = true;
    auto [buffer, size] = image.Area(w.area);
    const uint64_t to = std::min(recordEnd, end);
    for (uint64_t f = from; f < to; ++f) {
        const uint64_t rel = f - start;
        const uint64_t inGroup = rel % w.group;
        if (inGroup >= w.carried) continue;  // padding (phantom byte and the like)
        const uint64_t index = w.imageOffset + rel / w.group * w.stride + inGroup;
        if (index < size) buffer[index] = r.data[f - address];
    }
}

std::string CountText(const char* what, unsigned count, unsigned line) {
    char text[128];
    std::snprintf(text, sizeof text, "Total %s data records: %d, 1st %s line: %d", what, static_cast<int>(count),
                  what, static_cast<int>(line));
    return text;
}

// A quiet host shows no boxes, but records it dropped or cut still have to
// reach whoever runs it: as a notice naming the file.
void ReportCounts(const char* path, const char* what, unsigned count, unsigned line) {
    if (count == 0) return;
    const std::string text = CountText(what, count, line);
    if (!State().quietMode) {
        ShowInfoBox(text.c_str());
        return;
    }
    ReportNotice(("warning: HEX file \"" + std::string(path) + "\": " + text).c_str());
}

// Data records, but none of them for this device (a file built for another
// part): loading it would program and verify an untouched image as good.
int FailNoDataForDevice(const char* path, unsigned line, unsigned outside) {
    const char* name = CurrentDevice().Name[0] != '\0' ? CurrentDevice().Name : "none";
    char head[128];
    std::snprintf(head, sizeof head, "HEX file has no data for the selected device (%.60s)", name);
    char detail[kPathCapacity + 64];
    std::snprintf(detail, sizeof detail, "%s, line %u (1st of %u data records outside the device)", path, line,
                  outside);
    Fail(head, detail);
    if (State().quietMode) ReportNotice(("error: " + std::string(head) + ": \"" + path + "\", line " +
                                         std::to_string(line) + " (1st of " + std::to_string(outside) +
                                         " data records outside the device)").c_str());
    return 1;
}

int ReadHexFileImpl(const char* path) {
    uint32_t size = 0;
    // A file of 4 GB or more counts as missing.
    if (path == nullptr || path[0] == '\0' || !GetFileSize32(path, &size))
        return Fail("Can't open file", path ? path : "");
    CleanA clean;
    clean.file = std::fopen(path, "rb");
    if (clean.file == nullptr) return Fail("Can't open file", path);

    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return Fail("Insufficient memory", nullptr);
    }
    if (size != 0 && std::fread(buffer.data(), 1, size, clean.file) != size) return Fail("Read file error", path);

    FirmwareHexState& firmware = FirmwareHex();
    // A firmware file is for the programmer, not for the selected device.
    const bool firmwareRead = firmware.firmwareFile;
    if (firmware.firmwareFile) {
        firmware.firmwareFile = false;
        if (!buffer.empty() && buffer[0] != ':')
            UnscrambleFirmwareFile(buffer.data(), buffer.size(), kFirmwareScrambleSeed);
    }
    const uint32_t checksumAddress = firmware.secondFamily ? kChecksumAddressSecondFamily : kChecksumAddress;
    uint16_t statedChecksum = firmware.statedChecksum;

    const DeviceRecord& device = CurrentDevice();
    const std::vector<HexWindow> windows = HexWindowsOf(device, HexMapUse::Read);
    WorkingImage image;
    image.pm = Images().pm;
    image.dm = Images().dm;
    image.id = Images().id;
    const uint16_t* words = ConfigWords();
    for (int i = 0; i < kConfigWordTotal; ++i) {
        image.config[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        image.config[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }

    const char* text = reinterpret_cast<const char*>(buffer.data());
    const size_t length = buffer.size();
    size_t pos = 0;
    size_t linePos = 0;   // text before here has been counted into line
    unsigned line = 1;
    uint32_t base = 0;    // from the last extended address record
    unsigned unused = 0, firstUnusedLine = 0, truncated = 0, firstTruncatedLine = 0;
    unsigned outside = 0, firstOutsideLine = 0;   // records no window of the device took
    bool anyLanded = false;
    bool ended = false;
    size_t limit = 0;

    while (pos < length) {
        limit = std::min(length, pos + kSearchSpan);
        const void* found = std::memchr(text + pos, ':', limit - pos);
        if (found == nullptr) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text);
        line += static_cast<unsigned>(std::count(text + linePos, text + at, '\n'));
        linePos = at;

        size_t tokenLength = 1;
        const size_t textLength = std::min(kRecordTextMax, length - at);
        while (tokenLength < textLength && !std::strchr(" \t\r\n", text[at + tokenLength])) ++tokenLength;
        pos = at + tokenLength;

        Record r;
        if (!ParseRecord(text + at, tokenLength, &r)) return FailInvalid(path, line);
        if (r.type == 0x01) {
            ended = true;
            break;
        }
        if (r.type == 0x02 || r.type == 0x04) {
            if (r.count != 2) return FailInvalid(path, line);
            const uint32_t value = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]);
            base = r.type == 0x04 ? value << 16 : value << 4;
            continue;
        }
        if (r.type == 0x03 || r.type == 0x05) continue;

        const uint64_t address = static_cast<uint64_t>(base) + r.address;
        RecordUse use;
        bool stated = false;
        if (address == checksumAddress && r.count >= 2) {
            statedChecksum = static_cast<uint16_t>(r.data[0] | r.data[1] << 8);
            stated = true;
        }
        for (const HexWindow& w : windows) Apply(w, address, r, image, use);
        anyLanded = anyLanded || use.used;
        if (!use.used && outside++ == 0) firstOutsideLine = line;
        if (!use.used && !stated && unused++ == 0) firstUnusedLine = line;
        if (use.truncated && truncated++ == 0) firstTruncatedLine = line;
    }
    if (!ended) {
        // The line where an end record was still expected.
        if (limit > linePos) line += static_cast<unsigned>(std::count(text + linePos, text + limit, '\n'));
        return FailInvalid(path, line);
    }

    if (outside != 0 && !anyLanded && !firmwareRead) return FailNoDataForDevice(path, firstOutsideLine, outside);
    ReportCounts(path, "unused", unused, firstUnusedLine);
    ReportCounts(path, "truncated", truncated, firstTruncatedLine);
    DeviceContext& context = Device();
    context.cmdsEnable |= kCmdHexFile;
    std::snprintf(State().hexFileName, sizeof State().hexFileName, "%s", path);
    firmware.statedChecksum = statedChecksum;
    // Copied into the live buffers, not swapped: hosts hold pointers to them.
    std::copy(image.pm.begin(), image.pm.end(), context.images.pm.begin());
    std::copy(image.dm.begin(), image.dm.end(), context.images.dm.begin());
    std::copy(image.id.begin(), image.id.end(), context.images.id.begin());
    uint16_t* live = ConfigWords();
    for (int i = 0; i < kConfigWordTotal; ++i)
        live[i] = static_cast<uint16_t>(image.config[2 * i] | image.config[2 * i + 1] << 8);
    CalcDeviceChecksum();
    if (context.selected) DecodeFuseSelections(context.record.FuseSet, live, kConfigWordTotal);
    return 0;
}

}  // namespace

int ReadHexFile(const char* path) {
    try {
        return ReadHexFileImpl(path);
    } catch (const std::bad_alloc&) {
        return Fail("Insufficient memory", nullptr);
    }
}

}  // namespace kiv
