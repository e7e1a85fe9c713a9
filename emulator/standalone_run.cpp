#include "standalone_run.h"

#include <algorithm>

namespace kivemu {
namespace {

// The environment image: a 557-byte header with the sections' offsets and
// the configuration words, then the packed device description at 253 whose
// fields say how big each section is and where its memory lies.
constexpr size_t kHeaderBytes = 557;
constexpr size_t kPmSection = 125, kIdSection = 129, kDmSection = 133;
constexpr size_t kConfigWords = 137;   // 14 words
constexpr size_t kDevice = 253;
constexpr size_t kPmSize = kDevice + 57, kPmStart = kDevice + 61, kIdSize = kDevice + 69, kIdAddress = kDevice + 71;
constexpr size_t kDmSize = kDevice + 89, kDmAddress = kDevice + 91, kConfigAddress = kDevice + 100;
constexpr size_t kKeeProg = kDevice + 123, kI2cProg = kDevice + 126, kConfigCount = kDevice + 253;
constexpr size_t kPic18 = kDevice + 256, kPic32 = kDevice + 265, kDsPic = kDevice + 278;
constexpr size_t kSerialFlash = kDevice + 284, kPic18Config = kDevice + 289, kDspType = kDevice + 301;
constexpr int kEnvConfigWords = 14;

uint32_t Le(const std::vector<uint8_t>& b, size_t at, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

struct Section {
    uint32_t offset, size;
};

// The 24-bit kinds whose configuration words carry one byte each.
bool ByteConfiguration(uint8_t dspType) {
    switch (dspType) {
    case 1: case 4: case 5: case 6: case 8: case 9: return true;
    default: return false;
    }
}

}  // namespace

std::map<uint32_t, uint8_t> EnvironmentHexImage(const std::vector<uint8_t>& env, uint32_t pic32BootBytes,
                                                std::string* why) {
    std::map<uint32_t, uint8_t> hex;
    if (env.size() < kHeaderBytes) {
        *why = "no environment header";
        return hex;
    }
    const Section pm{Le(env, kPmSection, 4), Le(env, kPmSize, 4)};
    const Section id{Le(env, kIdSection, 4), Le(env, kIdSize, 2)};
    const Section dm{Le(env, kDmSection, 4), Le(env, kDmSize, 2)};
    for (const Section& s : {pm, id, dm}) {
        if (uint64_t{s.offset} + s.size > env.size()) {
            *why = "a section beyond the environment's end";
            return hex;
        }
    }
    if (env[kKeeProg] >= 128) {
        *why = "an encoder: its key comes from the manufacturer's key and the serial number";
        return hex;
    }
    const uint8_t* p = env.data();
    const uint32_t pmStart = Le(env, kPmStart, 4);
    const uint32_t idAddress = Le(env, kIdAddress, 4);
    const uint32_t dmAddress = Le(env, kDmAddress, 4);
    const uint32_t configAddress = Le(env, kConfigAddress, 4);
    const int configCount = std::min<int>(env[kConfigCount], kEnvConfigWords);
    auto config = [&](int n) { return static_cast<uint16_t>(Le(env, kConfigWords + 2 * static_cast<size_t>(n), 2)); };

    if ((env[kI2cProg] & 0x80) != 0 || env[kSerialFlash] != 0) {
        // Serial memories: the bytes from 0, no configuration.
        for (uint32_t i = 0; i < pm.size; ++i) hex[i] = p[pm.offset + i];
    } else if (env[kPic32] != 0) {
        // Program flash, then the boot flash (configuration words in its last bytes).
        const uint32_t boot = std::min(pic32BootBytes, pm.size);
        const uint32_t main = pm.size - boot;
        for (uint32_t i = 0; i < main; ++i) hex[pmStart + i] = p[pm.offset + i];
        for (uint32_t i = 0; i < boot; ++i) hex[0x1FC00000u + i] = p[pm.offset + main + i];
        for (int n = 0; n < configCount; ++n) {
            const uint32_t at = configAddress + 2 * static_cast<uint32_t>(n);
            hex[at] = static_cast<uint8_t>(config(n));
            hex[at + 1] = static_cast<uint8_t>(config(n) >> 8);
        }
    } else if (env[kDsPic] != 0) {
        // Three bytes an instruction, four in the file (the phantom byte 0);
        // data EEPROM two bytes in four; ID one byte in four.
        const uint32_t words = pm.size / 3;
        for (uint32_t w = 0; w < words; ++w) {
            for (uint32_t k = 0; k < 3; ++k) hex[4 * w + k] = p[pm.offset + 3 * w + k];
            hex[4 * w + 3] = 0;
        }
        for (uint32_t w = 0; w < dm.size / 2; ++w) {
            const uint32_t at = dmAddress * 2 + 4 * w;
            hex[at] = p[dm.offset + 2 * w];
            hex[at + 1] = p[dm.offset + 2 * w + 1];
            hex[at + 2] = hex[at + 3] = 0;
        }
        for (uint32_t i = 0; i < id.size; ++i) {
            const uint32_t at = idAddress * 2 + 4 * i;
            hex[at] = p[id.offset + i];
            hex[at + 1] = hex[at + 2] = hex[at + 3] = 0;
        }
        // A configuration word kept in program memory keeps its upper bytes
        // from there; a register's upper bytes are 0.
        const bool bytes = ByteConfiguration(env[kDspType]);
        for (int n = 0; n < configCount; ++n) {
            const uint32_t at = (configAddress + 2 * static_cast<uint32_t>(n)) * 2;
            const bool inProgramMemory = at < 4 * words;
            hex[at] = static_cast<uint8_t>(config(n));
            if (!bytes) hex[at + 1] = static_cast<uint8_t>(config(n) >> 8);
            if (inProgramMemory) continue;
            if (bytes) hex[at + 1] = 0;
            hex[at + 2] = hex[at + 3] = 0;
        }
    } else if (env[kPic18] != 0) {
        // Bytes; the configuration a byte a word from its address (eight in
        // the last program bytes of a J part, or sixteen as eight words).
        for (uint32_t i = 0; i < pm.size; ++i) hex[pmStart + i] = p[pm.offset + i];
        for (uint32_t i = 0; i < id.size; ++i) hex[idAddress + i] = p[id.offset + i];
        for (uint32_t i = 0; i < dm.size; ++i) hex[dmAddress + i] = p[dm.offset + i];
        const uint8_t kind = env[kPic18Config];
        if (kind == 2) {
            for (int n = 0; n < 8; ++n) {
                hex[configAddress + 2 * static_cast<uint32_t>(n)] = static_cast<uint8_t>(config(n));
                hex[configAddress + 2 * static_cast<uint32_t>(n) + 1] = static_cast<uint8_t>(config(n) >> 8);
            }
        } else {
            const int count = kind != 0 ? 8 : 14;
            for (int n = 0; n < count; ++n)
                hex[configAddress + static_cast<uint32_t>(n)] = static_cast<uint8_t>(config(n));
        }
    } else {
        // Word-addressed parts: two bytes a word; ID bytes as they stand; data
        // EEPROM one byte a word; at most two configuration words.
        for (uint32_t i = 0; i < pm.size; ++i) hex[i] = p[pm.offset + i];
        for (uint32_t i = 0; i < id.size; ++i) hex[idAddress * 2 + i] = p[id.offset + i];
        for (uint32_t i = 0; i < dm.size; ++i) {
            hex[(dmAddress + i) * 2] = p[dm.offset + i];
            hex[(dmAddress + i) * 2 + 1] = 0;
        }
        for (int n = 0; n < std::min(configCount, 2); ++n) {
            const uint32_t at = (configAddress + static_cast<uint32_t>(n)) * 2;
            hex[at] = static_cast<uint8_t>(config(n));
            hex[at + 1] = static_cast<uint8_t>(config(n) >> 8);
        }
    }
    return hex;
}

uint16_t ProgramFromEnvironment(const std::vector<uint8_t>& environment, TargetMemory& target, std::string* text) {
    const Pic32Target* pic32 = static_cast<const TargetMemory&>(target).Pic32();
    std::string why;
    const std::map<uint32_t, uint8_t> image =
        EnvironmentHexImage(environment, pic32 != nullptr ? pic32->Model().bootBytes : 0, &why);
    if (image.empty()) {
        *text += ": not programmed, " + why;
        return kStandaloneNotModelled;
    }
    // The factory calibration is read before the erase and put back.
    const int64_t calibration = target.CalibrationWordAddress();
    uint16_t calibrationWord = 0, configWord = 0;
    const bool hasCalibration =
        calibration >= 0 && target.Peek(Memory::Program, static_cast<uint32_t>(calibration), &calibrationWord);
    const uint16_t calibrationBits = target.Model().calibrationBits;
    const bool hasBits = calibrationBits != 0 && target.Peek(Memory::Config, 0, &configWord);
    target.BulkErase();
    const size_t outside = target.LoadImage(image);
    if (hasCalibration) target.Poke(Memory::Program, static_cast<uint32_t>(calibration), calibrationWord);
    uint16_t programmed = 0;
    if (hasBits && target.Peek(Memory::Config, 0, &programmed))
        target.Poke(Memory::Config, 0,
                    static_cast<uint16_t>((programmed & ~calibrationBits) | (configWord & calibrationBits)));
    *text += ": programmed from the stored environment";
    if (outside != 0) *text += " (" + std::to_string(outside) + " bytes outside the part)";
    return kStandaloneDone;
}

}  // namespace kivemu
