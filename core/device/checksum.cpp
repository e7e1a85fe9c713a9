// The device checksum per family.
#include "device/checksum.h"

#include <algorithm>

#include "device/current_device.h"
#include "device/pic32_layout.h"
#include "platform/host_events.h"

namespace kiv {
namespace {

constexpr uint32_t kFirstMcp250xx = 1179;
constexpr uint32_t kLastMcp250xx = 1182;

uint32_t Masked(const DeviceRecord& d, unsigned word) {
    return word < kConfigWordTotal ? (ConfigWords()[word] & ConfigWordMask(d, word)) : 0;
}
uint32_t BothBytes(const DeviceRecord& d, unsigned word) {
    const uint32_t w = Masked(d, word);
    return (w & 0xFF) + ((w >> 8) & 0xFF);
}
uint32_t LowByte(const DeviceRecord& d, unsigned word) { return Masked(d, word) & 0xFF; }

// Words 0..count-1 (at most the 14 words), both bytes or the low byte each.
uint32_t SumWords(const DeviceRecord& d, unsigned count, bool both) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < count && i < kConfigWordTotal; ++i) sum += both ? BothBytes(d, i) : LowByte(d, i);
    return sum;
}

uint32_t SumBytes(const std::vector<uint8_t>& image, size_t size) {
    uint32_t sum = 0;
    size = std::min(size, image.size());
    for (size_t i = 0; i < size; ++i) sum += image[i];
    return sum;
}

}  // namespace

uint16_t CalcDeviceChecksum() {
    DeviceContext& c = Device();
    const DeviceRecord& d = c.record;
    const std::vector<uint8_t>& pm = c.images.pm;
    uint32_t sum = 0;
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: {
            sum = SumBytes(pm, Pic32ImageBytes(d)) + SumWords(d, Pic32ConfigBytes(d) / 2, true);
            const uint32_t id = d.DevId32CsMask == 0
                                    ? ((d.DevId2 << 20) | (d.DevId1 << 12)) & ((d.DevIdMask2 << 20) | (d.DevIdMask1 << 12))
                                    : (d.DevId32CsVal & d.DevId32CsMask);
            sum += (id & 0xFF) + ((id >> 8) & 0xFF) + ((id >> 16) & 0xFF) + (id >> 24);
            const uint32_t complement = 0u - sum;
            c.checksum = static_cast<uint16_t>(complement);
            NotifyChecksumChange(complement);
            return c.checksum;
        }
        case DeviceFamily::Pic24:
            sum = SumBytes(pm, d.PmSize);
            switch (d.DspType) {
                case 1: case 5: sum += SumWords(d, 8, false); break;
                case 2: case 7: case 10: sum += SumWords(d, d.FuQuan, true); break;
                case 3: sum += SumWords(d, 8, true); break;
                case 4: case 8: case 9: sum += SumWords(d, d.FuQuan, false); break;
                case 6: sum += SumWords(d, 9, false); break;
                default: sum += SumWords(d, 7, true); break;  // 0 and above 10
            }
            break;
        case DeviceFamily::Pic18:
            sum = SumBytes(pm, d.PmSize);
            if (d.b18Jof18F == 2) {
                sum += SumWords(d, 8, true);
            } else {
                const unsigned words = d.b18Jof18F == 1 ? 8 : 14;
                for (unsigned i = 0; i < words; ++i) sum += ConfigWords()[i] & (ConfigWordMask(d, i) & 0xFFFF);
            }
            break;
        case DeviceFamily::ByteAddressed:
            sum = SumBytes(pm, d.PmSize);
            break;
        case DeviceFamily::WordAddressed:
            if (c.number >= kFirstMcp250xx && c.number <= kLastMcp250xx) {
                uint32_t low = 0;
                const size_t words = std::min<size_t>(d.PmSize, pm.size()) / 2;
                for (size_t i = 0; i + 1 < words; ++i) low += pm[2 * i];
                sum = (0u - low) & 0xFF;
                break;
            }
            for (size_t i = 0; i + 1 < std::min<size_t>(d.PmSize, pm.size()); i += 2)
                sum += static_cast<uint32_t>(pm[i] | (pm[i + 1] << 8));
            sum += (ConfigWords()[0] & d.CsMaskFu) + d.CsAdd;
            if (d.FuQuan == 2) sum += ConfigWords()[1] & d.CsMaskFu2;
            break;
    }
    c.checksum = static_cast<uint16_t>(sum);
    NotifyChecksumChange(c.checksum);
    return c.checksum;
}

}  // namespace kiv
