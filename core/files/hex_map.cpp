// The address map of a HEX file by device family.
#include "device/family.h"
#include "device/wide_layout.h"
#include "files/hex_file.h"

namespace kiv {
namespace {

// 24-bit program memory: 3 image bytes in every 4 file bytes (the 4th is the
// phantom byte).
uint32_t PhantomLength(uint32_t imageBytes) {
    return static_cast<uint32_t>(static_cast<uint64_t>(imageBytes) * 4 / 3);
}

void Add(std::vector<HexWindow>& out, const HexWindow& w) {
    if (w.fileLength != 0) out.push_back(w);
}

// A part that keeps its configuration words in program memory: a file the
// library writes gives those addresses once, from the configuration window,
// so the program-memory window stops below them and goes on above them.
bool AddPm24AroundConfig(std::vector<HexWindow>& out, const DeviceRecord& d, uint32_t mainBytes, HexMapUse use) {
    if (use != HexMapUse::Write || !Pic24ConfigInFlash(d) || d.FuQuan == 0) return false;
    const uint32_t first = d.FuAbsAddr / 2 * 3;
    const uint32_t after = first + 3 * d.FuQuan;
    if (first >= mainBytes) return false;
    Add(out, {HexArea::Pm, 0, PhantomLength(first), 0, 4, 3, 3});
    if (after < mainBytes) Add(out, {HexArea::Pm, after / 3 * 4, PhantomLength(mainBytes - after), after, 4, 3, 3});
    return true;
}

void AddProgramMemory(std::vector<HexWindow>& out, const DeviceRecord& d, Family family, HexMapUse use) {
    switch (family) {
        case Family::Pic32: {
            uint32_t boot = d.tlBootSize > d.PmSize ? d.PmSize : d.tlBootSize;
            Add(out, {HexArea::Pm, d.PmStAddr, d.PmSize - boot, 0, 1, 1, 1});
            Add(out, {HexArea::Pm, d.tlBootStart, boot, d.PmSize - boot, 1, 1, 1});
            return;
        }
        case Family::Pic24: {
            uint32_t aux = d.tlAuxSize > d.PmSize ? d.PmSize : d.tlAuxSize;
            if (!AddPm24AroundConfig(out, d, d.PmSize - aux, use))
                Add(out, {HexArea::Pm, 0, PhantomLength(d.PmSize - aux), 0, 4, 3, 3});
            if (aux != 0)
                Add(out, {HexArea::Pm, d.tlAuxStart * 2, PhantomLength(aux), d.PmSize - aux, 4, 3, 3});
            return;
        }
        default:
            Add(out, {HexArea::Pm, 0, d.PmSize, 0, 1, 1, 1});
            return;
    }
}

void AddDataMemory(std::vector<HexWindow>& out, const DeviceRecord& d, Family family) {
    if (d.DmSize == 0) return;
    switch (family) {
        case Family::Pic32: return;  // no device of this family has data EEPROM
        case Family::Pic24: Add(out, {HexArea::Dm, d.DmAbsAddr * 2, d.DmSize * 2, 0, 4, 2, 2}); return;
        case Family::Pic18: Add(out, {HexArea::Dm, d.DmAbsAddr, d.DmSize, 0, 1, 1, 1}); return;
        default: Add(out, {HexArea::Dm, d.DmAbsAddr * 2, d.DmSize * 2, 0, 2, 1, 1}); return;
    }
}

void AddIdLocations(std::vector<HexWindow>& out, const DeviceRecord& d, Family family) {
    if (d.IdSize == 0) return;
    switch (family) {
        case Family::Pic32:
        case Family::Pic18: Add(out, {HexArea::Id, d.IdAbsAddr, d.IdSize, 0, 1, 1, 1}); return;
        case Family::Pic24: Add(out, {HexArea::Id, d.IdAbsAddr * 2, d.IdSize * 4, 0, 4, 1, 1}); return;
        default: Add(out, {HexArea::Id, d.IdAbsAddr * 2, d.IdSize, 0, 1, 1, 1}); return;
    }
}

void AddConfiguration(std::vector<HexWindow>& out, const DeviceRecord& d, Family family,
                      HexMapUse use) {
    switch (family) {
        case Family::Pic32:
            Add(out, {HexArea::Config, d.FuAbsAddr, d.FuQuan * 2, 0, 2, 2, 2});
            return;
        case Family::Pic24: {
            uint32_t length;
            switch (d.DspType) {
                case 1: case 3: case 5: length = 32; break;
                case 2: case 7: case 8: case 9: case 10: length = d.FuQuan * 4; break;
                case 4: length = use == HexMapUse::Read ? d.FuQuan * 4 : 32; break;
                case 6: length = 36; break;
                default: length = 28; break;
            }
            bool lowByteOnly = d.DspType == 1 || d.DspType == 4 || d.DspType == 5 || d.DspType == 6 ||
                               d.DspType == 8 || d.DspType == 9;
            Add(out, {HexArea::Config, d.FuAbsAddr * 2, length, 0, 4,
                      static_cast<uint8_t>(lowByteOnly ? 1 : 2), 2});
            return;
        }
        case Family::Pic18:
            if (d.b18Jof18F == 2) Add(out, {HexArea::Config, d.FuAbsAddr, 16, 0, 2, 2, 2});
            else Add(out, {HexArea::Config, d.FuAbsAddr, d.b18Jof18F ? 8u : 14u, 0, 1, 1, 2});
            return;
        case Family::SerialEeprom: case Family::SerialFlash: return;  // serial memories have no configuration words
        case Family::Midrange: case Family::Encoder: {
            // Encoders have no configuration words; their window would lie
            // on program memory word 0 and overwrite it on the way back.
            if (IsFamily(d, Family::Encoder)) return;
            uint32_t length = use == HexMapUse::Read ? (d.FuQuan ? 4 : 2) : (d.FuQuan == 2 ? 4 : 2);
            Add(out, {HexArea::Config, d.FuAbsAddr * 2, length, 0, 2, 2, 2});
            return;
        }
    }
}

}  // namespace

std::vector<HexWindow> HexWindowsOf(const DeviceRecord& d, HexMapUse use) {
    std::vector<HexWindow> out;
    const Family family = ClassifyFamily(d);
    AddProgramMemory(out, d, family, use);
    AddDataMemory(out, d, family);
    AddIdLocations(out, d, family);
    AddConfiguration(out, d, family, use);
    return out;
}

}  // namespace kiv
