// Programmer profiles and the identify reply they send.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "emulator.h"

namespace kivemu {
namespace {

// Pairs a profile with its display name and its short name; ParseProfile accepts either,
// ProfileName returns the display name.
struct ProfileRow {
    Profile profile;
    const char* name;
    const char* shortName;
};

// Lookups scan this table in order and take the first match; a profile missing from it makes
// ProfileName return "?".
constexpr ProfileRow kProfiles[] = {
    {Profile::Kiv01, "KIV-01", "kiv01"},
    {Profile::Kiv2, "KIV2", "kiv2"},
    {Profile::Kiv2Hc, "KIV2(HC)", "kiv2hc"},
    {Profile::Kiv2Gang, "KIV2-GANG", "gang"},
    {Profile::Kiv2Portable, "KIV2-Portable", "portable"},
    {Profile::Kiv2Combo, "KIV2-COMBO", "combo"},
};

// Casting to unsigned char before std::tolower keeps negative char values out of its domain.
std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Copies at most 16 bytes with no terminator added; a shorter name leaves the rest of the field at
// the zeros `d` was filled with.
void PutName(std::vector<uint8_t>& d, size_t first, const std::string& name) {
    for (size_t i = 0; i < 16 && i < name.size(); ++i) {
        d[first + i] = static_cast<uint8_t>(name[i]);
    }
}

}  // namespace

const char* ProfileName(Profile profile) {
    for (const ProfileRow& row : kProfiles) {
        if (row.profile == profile) {
            return row.name;
        }
    }
    return "?";
}

// Matching ignores case, so "Gang" finds "gang" and "kiv2(hc)" finds "KIV2(HC)"; `out` is left
// untouched when nothing matches.
bool ParseProfile(const std::string& text, Profile* out) {
    const std::string wanted = Lower(text);
    for (const ProfileRow& row : kProfiles) {
        if (wanted == Lower(row.name) || wanted == row.shortName) {
            *out = row.profile;
            return true;
        }
    }
    return false;
}

// An 8-bit sum; a wrap shows as the new sum falling below the byte just added. In mode 0, 0xF0 +
// 0x20 wraps to 0x10, which is below 0x20, so the carry makes it 0x11; other modes keep 0x10.
uint8_t FrameChecksum(const uint8_t* bytes, size_t count, int checksumMode) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
        // Mode 0 folds the carry back in.
        if (checksumMode == 0 && sum < bytes[i]) {
            sum = static_cast<uint8_t>(sum + 1);
        }
    }
    return sum;
}

// Starts from the Options defaults; Kiv2 keeps them as they are, and each other profile overrides
// only the fields it lists.
Options Options::ForProfile(Profile profile) {
    Options o;
    o.profile = profile;
    switch (profile) {
    case Profile::Kiv01:
        o.hardwareType = 100;
        o.firmwareMajor = 3;
        o.firmwareMinor = 4;
        o.bufferSize = 64;
        o.optionBits = 0;
        o.bootloaderMajor = 1;
        o.bootloaderMinor = 0;
        o.envDatabaseMajor = 0;
        o.envDatabaseMinor = 0;
        break;
    case Profile::Kiv2:
        break;
    case Profile::Kiv2Hc:
        o.highCurrent = true;
        break;
    case Profile::Kiv2Gang:
        o.configuration = 1;
        o.presentChannels = 0xF;
        break;
    case Profile::Kiv2Portable:
        o.configuration = 2;
        o.usbPowered = true;
        o.hostInterface = 1;
        o.name1 = "PORTABLE";
        o.memorySize = 1;
        o.batteryLevel = 190;  // about 8.4 V
        break;
    case Profile::Kiv2Combo:
        o.configuration = 6;
        break;
    }
    return o;
}

// The override is returned unchanged. Bytes the code never sets, such as d[4] and d[15], stay
// zero.
std::vector<uint8_t> BuildIdentifyReply(const Options& o) {
    if (!o.identifyReplyOverride.empty()) {
        return o.identifyReplyOverride;
    }
    // Index i of `d` is reply data byte d[i]; d[0] is dropped at the end.
    std::vector<uint8_t> d(69, 0);
    d[1] = o.hardwareType;
    d[2] = o.firmwareMinor;
    d[3] = o.firmwareMajor;
    d[5] = o.hardwareRevision;
    d[6] = o.bufferSize;
    d[7] = o.hardwareId[0];
    d[8] = o.hardwareId[1];
    d[9] = o.hardwareId[2];
    d[10] = o.optionBits;
    d[11] = o.bootloaderMinor;
    d[12] = o.bootloaderMajor;
    // Bit 3 is always set here; the Portable profile (configuration 2, USB powered, host interface
    // 1) gives 0x08|0x02|0x20|0x40 = 0x6A. Kiv01 leaves the byte zero.
    if (o.profile != Profile::Kiv01) {
        d[13] = static_cast<uint8_t>(0x08 | (o.configuration & 0x07) | (o.moduleVariant ? 0x10 : 0) |
                                     (o.usbPowered ? 0x20 : 0) | ((o.hostInterface & 0x03) << 6));
    }
    d[14] = o.reportedVdd;
    d[16] = static_cast<uint8_t>((o.highCurrent ? 0x01 : 0) | (o.testBoard ? 0x02 : 0));
    d[17] = o.versionData[0];
    d[18] = o.versionData[1];
    d[19] = o.envDatabaseMinor;
    d[20] = o.envDatabaseMajor;
    // The name block is filled, and flagged by d[21] = 1, only when a name, a memory size or a
    // battery level is given.
    const bool names = !o.name1.empty() || !o.name2.empty() || o.memorySize != 0 || o.batteryLevel != 0;
    if (names) {
        d[21] = 1;
        PutName(d, 24, o.name1);
        PutName(d, 42, o.name2);
        d[65] = o.memorySize;
        d[68] = o.batteryLevel;
    }
    // Older firmware gets a shorter reply: major 2 gives 6 bytes, 3.1 gives 10, and 3.4 gets all
    // 68.
    size_t length = 68;
    if (o.firmwareMajor < 3) {
        length = 6;
    } else if (o.firmwareMajor == 3 && o.firmwareMinor < 2) {
        length = 10;
    }
    return std::vector<uint8_t>(d.begin() + 1, d.begin() + 1 + static_cast<long>(length));
}

}  // namespace kivemu
