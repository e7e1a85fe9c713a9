// The Intel HEX reader: records are applied to a working copy of the image,
// which replaces the live image only when the whole file has been read.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "device/checksum.h"
#include "device/current_device.h"
#include "device/fuse_set.h"
#include "files/hex_file.h"
#include "platform/file_util.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {

constexpr unsigned kMaxRecordData = 32;
constexpr uint32_t kChecksumAddress = 0x5000;
constexpr uint32_t kChecksumAddressSecondFamily = 0x80000;
constexpr size_t kConfigBytes = kConfigWordTotal * 2;

int Fail(const char* head, const char* detail) {
    if (detail) SetLastErrorText2(head, detail);
    else SetLastErrorText(head);
    SetLastResult(kResultHexFileError);
    return 1;
}

int FailInvalid(const char* path, unsigned line) {
    char detail[kPathCapacity + 32];
    std::snprintf(detail, sizeof detail, "%s, line %u", path, line);
    return Fail("Invalid Intel Hex File", detail);
}

// A line that holds something besides one record: skipping it would load the
// file without the data it was meant to carry.
int FailLine(const char* path, unsigned line, const char* why) {
    char detail[kPathCapacity + 96];
    std::snprintf(detail, sizeof detail, "%s, line %u: %s", path, line, why);
    return Fail("Invalid Intel Hex File", detail);
}

// A file cut short (a copy or a transfer that stopped) is good up to where
// it stops; only the end record tells that nothing is missing.
int FailNoEndRecord(const char* path) {
    char detail[kPathCapacity + 96];
    std::snprintf(detail, sizeof detail, "%s: no end record (type 01), the file may be cut short", path);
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

// Digit values by character; anything that is no hex digit has the high bit
// set, so that one OR over a record tells whether all of it was digits.
constexpr uint8_t kNotDigit = 0x80;
constexpr std::array<uint8_t, 256> kHexValue = [] {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kNotDigit;
    for (int c = 0; c < 10; ++c) table[static_cast<size_t>('0' + c)] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        table[static_cast<size_t>('A' + c)] = static_cast<uint8_t>(10 + c);
        table[static_cast<size_t>('a' + c)] = static_cast<uint8_t>(10 + c);
    }
    return table;
}();

// Blanks may stand before and after a record; a line of nothing else is empty.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// What an old DOS tool leaves at the end of a text file (Ctrl-Z).
constexpr char kDosEndOfFile = '\x1a';
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

uint8_t DigitOf(const char* p) { return kHexValue[static_cast<unsigned char>(*p)]; }

// A parsed record: count, address, type, data.
struct Record {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    const uint8_t* data = nullptr;  // into bytes
    uint8_t bytes[kMaxRecordData + 5];  // as the text gives them, the checksum last
};

// The record whose ':' is at text[0], its line holding available characters
// from there on; false when it is not a valid record. Only the record's own
// digits are read; what follows them is left to the caller.
bool ParseRecord(const char* text, size_t available, Record* r) {
    if (available < 3) return false;
    const uint8_t countHi = DigitOf(text + 1), countLo = DigitOf(text + 2);
    if ((countHi | countLo) & kNotDigit) return false;
    const unsigned count = static_cast<unsigned>(countHi << 4 | countLo);
    if (count > kMaxRecordData) return false;
    const size_t total = count + 5u;
    if (available < 1 + 2 * total) return false;
    uint8_t* bytes = r->bytes;
    uint8_t bad = 0;
    unsigned sum = 0;
    const char* p = text + 1;
    for (size_t i = 0; i < total; ++i, p += 2) {
        const uint8_t hi = DigitOf(p), lo = DigitOf(p + 1);
        bad = static_cast<uint8_t>(bad | hi | lo);
        bytes[i] = static_cast<uint8_t>(hi << 4 | (lo & 0x0F));
        sum += bytes[i];
    }
    if ((bad & kNotDigit) || (sum & 0xFF) != 0) return false;
    r->count = bytes[0];
    r->address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    r->type = bytes[3];
    r->data = bytes + 4;
    return true;
}

struct RecordUse {
    uint64_t landed = 0;       // bit i: data byte i landed in a window of the device
    bool startsInWindow = false;
    bool Used() const { return landed != 0; }
    // Begun in a window, with bytes that no window took.
    bool Truncated(unsigned count) const {
        const uint64_t all = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        return startsInWindow && (landed & all) != all;
    }
};

// A window with its image buffer at hand.
struct PlacedWindow {
    uint64_t start, end;      // file addresses [start, end)
    uint8_t* buffer;
    size_t size;
    uint8_t* loaded;          // null, or a mark per buffer byte the file gave
    uint64_t imageOffset;
    uint32_t group, carried, stride;
};

// Stores the part of the record that lies in the window. A record may run on
// from one window into the next (a toolchain writes the configuration
// registers and the unit IDs after them in one record): each takes its part.
void Apply(const PlacedWindow& w, uint64_t address, const Record& r, RecordUse& use) {
    const uint64_t recordEnd = address + r.count;
    const uint64_t from = std::max(address, w.start);
    const uint64_t to = std::min(recordEnd, w.end);
    if (from >= to) return;
    if (address >= w.start) use.startsInWindow = true;
    for (uint64_t f = from; f < to && f - address < 64; ++f) use.landed |= uint64_t{1} << (f - address);
    const uint8_t* data = r.data + (from - address);
    const uint64_t rel = from - w.start;
    if (w.group == 1 && w.stride == 1) {
        // One image byte for each file byte: the part inside the buffer in one copy.
        const uint64_t index = w.imageOffset + rel;
        if (index >= w.size) return;
        const uint64_t n = std::min(to - from, w.size - index);
        std::memcpy(w.buffer + index, data, static_cast<size_t>(n));
        if (w.loaded) std::memset(w.loaded + index, 1, static_cast<size_t>(n));
        return;
    }
    // Group by group; the padding bytes of each (phantom byte and the like) are dropped.
    uint64_t inGroup = rel % w.group;
    uint64_t groupStart = w.imageOffset + rel / w.group * w.stride;
    for (uint64_t f = from; f < to; ++f, ++data) {
        if (inGroup < w.carried && groupStart + inGroup < w.size) {
            w.buffer[groupStart + inGroup] = *data;
            if (w.loaded) w.loaded[groupStart + inGroup] = 1;
        }
        if (++inGroup == w.group) {
            inGroup = 0;
            groupStart += w.stride;
        }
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

// The whole file in memory, unscrambled when it is a scrambled firmware
// file; 0, or the failure already reported.
int ReadWholeFile(const char* path, bool firmwareRead, std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) {
    size = 0;
    // A file of 4 GB or more counts as missing.
    if (path == nullptr || path[0] == '\0' || !GetFileSize32(path, &size))
        return Fail("Can't open file", path ? path : "");
    CleanA clean;
    clean.file = std::fopen(path, "rb");
    if (clean.file == nullptr) return Fail("Can't open file", path);

    // Not cleared first: every byte of it is read from the file.
    try {
        buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return Fail("Insufficient memory", nullptr);
    }
    if (size != 0 && std::fread(buffer.get(), 1, size, clean.file) != size) return Fail("Read file error", path);

    if (firmwareRead && size != 0 && buffer[0] != ':') UnscrambleFirmwareFile(buffer.get(), size, kFirmwareScrambleSeed);
    return 0;
}

// The live image as the records start from: what the file does not give
// stays as it is.
WorkingImage CopyOfLiveImage() {
    WorkingImage image;
    image.pm = Images().pm;
    image.dm = Images().dm;
    image.id = Images().id;
    const uint16_t* words = ConfigWords();
    for (int i = 0; i < kConfigWordTotal; ++i) {
        image.config[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        image.config[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return image;
}

// The device's windows over the working image; the program-memory bytes the
// file gives are marked in pmMarks unless it is null.
std::vector<PlacedWindow> PlaceWindows(const DeviceRecord& device, WorkingImage& image, uint8_t* pmMarks) {
    std::vector<PlacedWindow> windows;
    for (const HexWindow& w : HexWindowsOf(device, HexMapUse::Read)) {
        auto [area, areaSize] = image.Area(w.area);
        uint8_t* loaded = w.area == HexArea::Pm ? pmMarks : nullptr;
        windows.push_back({w.fileStart, static_cast<uint64_t>(w.fileStart) + w.fileLength, area, areaSize, loaded,
                           w.imageOffset, w.group, w.carried, w.stride});
    }
    return windows;
}

// What the records did: the data records no window took, those cut at a
// window's end, and the checksum record's value.
struct RecordTally {
    unsigned unused = 0, firstUnusedLine = 0, truncated = 0, firstTruncatedLine = 0;
    unsigned outside = 0, firstOutsideLine = 0;   // records no window of the device took
    bool anyLanded = false;
    uint16_t statedChecksum = 0;

    unsigned FirstDroppedLine() const {
        return unused == 0 ? firstTruncatedLine
                           : truncated == 0 ? firstUnusedLine : std::min(firstUnusedLine, firstTruncatedLine);
    }
};

// Applies the text's records to the windows, line by line: each holds one
// record or nothing but blanks. A line ends at LF, CR LF or a lone CR.
// 0, or the failure already reported.
int ApplyRecords(const char* path, const char* text, size_t length, const std::vector<PlacedWindow>& windows,
                 uint32_t checksumAddress, RecordTally& tally) {
    size_t pos = 0;
    unsigned line = 0;
    uint32_t base = 0;    // from the last extended address record
    bool ended = false;

    while (pos < length) {
        ++line;
        size_t lineEnd = pos;
        while (lineEnd < length && !IsLineEnd(text[lineEnd])) ++lineEnd;
        size_t next = lineEnd;
        if (next < length) next += text[next] == '\r' && next + 1 < length && text[next + 1] == '\n' ? 2 : 1;
        size_t at = pos;
        pos = next;
        while (at < lineEnd && IsBlank(text[at])) ++at;
        if (at == lineEnd) continue;
        if (ended) {
            // Other text after the end record (an old DOS end-of-file mark,
            // padding, a note) was never part of the data and is not read.
            // A record there would be left out without a word (two files
            // joined into one), whatever lines stand between: every later
            // line is looked at, and one that begins with ':' is refused.
            while (at < lineEnd && (IsBlank(text[at]) || text[at] == kDosEndOfFile)) ++at;
            if (at < lineEnd && text[at] == ':') return FailLine(path, line, "a record after the end record");
            continue;
        }
        if (text[at] != ':') return FailLine(path, line, "not a record (no ':' at its start)");

        Record r;
        if (!ParseRecord(text + at, lineEnd - at, &r)) return FailInvalid(path, line);
        size_t after = at + 1 + 2 * (r.count + 5u);
        while (after < lineEnd && IsBlank(text[after])) ++after;
        if (after != lineEnd) return FailLine(path, line, "text after the record's checksum");

        if (r.type == 0x01) {
            ended = true;
            continue;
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
            tally.statedChecksum = static_cast<uint16_t>(r.data[0] | r.data[1] << 8);
            stated = true;
        }
        for (const PlacedWindow& w : windows) Apply(w, address, r, use);
        tally.anyLanded = tally.anyLanded || use.Used();
        if (!use.Used() && tally.outside++ == 0) tally.firstOutsideLine = line;
        if (!use.Used() && !stated && tally.unused++ == 0) tally.firstUnusedLine = line;
        if (use.Truncated(r.count) && tally.truncated++ == 0) tally.firstTruncatedLine = line;
    }
    if (!ended) return FailNoEndRecord(path);
    return 0;
}

// The file read whole: the working image becomes the live one.
void InstallImage(const char* path, const WorkingImage& image) {
    DeviceContext& context = Device();
    context.cmdsEnable |= kCmdHexFile;
    std::snprintf(State().hexFileName, sizeof State().hexFileName, "%s", path);
    // Copied into the live buffers, not swapped: hosts hold pointers to them.
    std::copy(image.pm.begin(), image.pm.end(), context.images.pm.begin());
    std::copy(image.dm.begin(), image.dm.end(), context.images.dm.begin());
    std::copy(image.id.begin(), image.id.end(), context.images.id.begin());
    uint16_t* live = ConfigWords();
    for (int i = 0; i < kConfigWordTotal; ++i)
        live[i] = static_cast<uint16_t>(image.config[2 * i] | image.config[2 * i + 1] << 8);
    CalcDeviceChecksum();
    if (context.selected) DecodeFuseSelections(context.record.FuseSet, live, kConfigWordTotal);
}

int ReadHexFileImpl(const char* path) {
    FirmwareHexState& firmware = FirmwareHex();
    // A firmware file is for the programmer, not for the selected device. The
    // flag is for this read alone, whatever becomes of it: a file that could
    // not be opened must not make the host's next file a firmware file.
    const bool firmwareRead = std::exchange(firmware.firmwareFile, false);
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t size = 0;
    if (ReadWholeFile(path, firmwareRead, buffer, size) != 0) return 1;

    const uint32_t checksumAddress = firmware.secondFamily ? kChecksumAddressSecondFamily : kChecksumAddress;
    WorkingImage image = CopyOfLiveImage();
    // Which program-memory bytes a firmware file gives: the upgrade tells
    // what of it the programmer's boot loader does not take.
    std::vector<uint8_t> pmLoaded(firmwareRead ? image.pm.size() : 0, 0);
    const std::vector<PlacedWindow> windows = PlaceWindows(CurrentDevice(), image, firmwareRead ? pmLoaded.data() : nullptr);

    RecordTally tally;
    tally.statedChecksum = firmware.statedChecksum;
    if (ApplyRecords(path, reinterpret_cast<const char*>(buffer.get()), size, windows, checksumAddress, tally) != 0)
        return 1;

    if (tally.outside != 0 && !tally.anyLanded && !firmwareRead)
        return FailNoDataForDevice(path, tally.firstOutsideLine, tally.outside);
    ReportCounts(path, "unused", tally.unused, tally.firstUnusedLine);
    ReportCounts(path, "truncated", tally.truncated, tally.firstTruncatedLine);
    firmware.statedChecksum = tally.statedChecksum;
    firmware.droppedRecords = firmwareRead ? tally.unused + tally.truncated : 0;
    firmware.pmLoaded = std::move(pmLoaded);
    firmware.firstDroppedLine = tally.FirstDroppedLine();
    InstallImage(path, image);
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
