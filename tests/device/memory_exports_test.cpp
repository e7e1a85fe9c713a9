// The memory, image-buffer and communication-setting exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "device/image_buffers.h"
#include "device_fixture.h"
#include "engine/selection.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kiv {
namespace {

using kivtest::Use;

class MemoryExportsTest : public kivtest::DeviceStateTest {};

// Pairs a device record with the BufferInfo and BufferInfoEx that the exports should report for
// it. The pointer fields of the expected BufferInfo stay null and are never compared, since only
// the library knows where its images live.
struct FamilyCase {
    const char* what;
    DeviceRecord device;
    BufferInfo info;  // pointers not compared
    BufferInfoEx ex;
};

// Builds one record per family, telling the families apart only by the flags each sets. The
// expected tuples follow the field order the test below reads back: bytes per word, blank word,
// bytes per step, then each image with its size, two zero fields and the configuration size. The
// configuration sizes vary by family. PIC32 with four words gets 4 bytes, PIC18 gets 28 and a J
// part 16. The plain midrange record has FuQuan 0 yet expects 2 bytes, while the encoder expects
// none.
std::vector<FamilyCase> Families() {
    DeviceRecord pic32{};
    pic32.bPosPmCnt = 1;
    pic32.PmSize = 64;
    pic32.PmInitW = 0xFFFFFFFF;
    pic32.FuQuan = 4;
    DeviceRecord dsp{};
    dsp.bDsPic = 1;
    dsp.DspType = 1;
    dsp.PmSize = 96;
    dsp.PmInitW = 0xFFFFFF;
    dsp.IdSize = 4;
    dsp.DmSize = 32;
    dsp.DmAbsAddr = 0x7FF000;
    DeviceRecord pic18{};
    pic18.bPic18F = 1;
    pic18.PmSize = 128;
    pic18.PmInitW = 0xFFFF;
    pic18.IdSize = 8;
    pic18.DmSize = 16;
    DeviceRecord j18 = pic18;
    j18.b18Jof18F = 1;
    DeviceRecord eeprom{};
    eeprom.I2cProg = 0x80;
    eeprom.PmSize = 128;
    eeprom.PmInitW = 0xFF;
    DeviceRecord mid{};
    mid.PmSize = 64;
    mid.PmInitW = 0x3FFF;
    mid.IdSize = 8;
    mid.DmSize = 16;
    // Every configuration word reaches the host: two bytes each.
    DeviceRecord mid2 = mid;
    mid2.FuQuan = 2;
    DeviceRecord mid5 = mid;
    mid5.FuQuan = 5;
    DeviceRecord encoder = mid;
    // KeeProg marks this record as an encoder; with data and ID memory zeroed, every memory but
    // program memory is expected to be empty.
    encoder.KeeProg = 128;
    encoder.DmSize = 0;
    encoder.IdSize = 0;
    return {
        {"PIC32", pic32, {4, 0xFFFFFFFF, 4, nullptr, 64, nullptr, 0, nullptr, 0, 0, 0, nullptr, 4},
         {4, 1, 1, 255, 0}},
        {"24-bit", dsp, {3, 0xFFFFFF, 3, nullptr, 96, nullptr, 4, nullptr, 32, 0, 0, nullptr, 16},
         {2, 2, 2, 65535, 0x7FF000}},
        {"PIC18", pic18, {2, 0xFFFF, 1, nullptr, 128, nullptr, 8, nullptr, 16, 0, 0, nullptr, 28},
         {2, 1, 1, 255, 0}},
        {"PIC18 J", j18, {2, 0xFFFF, 1, nullptr, 128, nullptr, 8, nullptr, 16, 0, 0, nullptr, 16},
         {2, 1, 1, 255, 0}},
        {"serial EEPROM", eeprom, {1, 0xFF, 1, nullptr, 128, nullptr, 0, nullptr, 0, 0, 0, nullptr, 0},
         {1, 1, 1, 255, 0}},
        {"midrange", mid, {2, 0x3FFF, 2, nullptr, 64, nullptr, 8, nullptr, 16, 0, 0, nullptr, 2}, {1, 1, 1, 255, 0}},
        {"midrange, two words", mid2, {2, 0x3FFF, 2, nullptr, 64, nullptr, 8, nullptr, 16, 0, 0, nullptr, 4},
         {1, 1, 1, 255, 0}},
        {"midrange, five words", mid5, {2, 0x3FFF, 2, nullptr, 64, nullptr, 8, nullptr, 16, 0, 0, nullptr, 10},
         {1, 1, 1, 255, 0}},
        {"encoder", encoder, {2, 0x3FFF, 2, nullptr, 64, nullptr, 0, nullptr, 0, 0, 0, nullptr, 0},
         {1, 1, 1, 255, 0}},
    };
}

TEST_F(MemoryExportsTest, BufferInfoDescribesEachFamilyAndItsPointersReachTheImages) {
    for (const FamilyCase& c : Families()) {
        Use(c.device);
        BufferInfo info;
        // Filling the struct with 0xAA first makes any field the export leaves unwritten fail its
        // comparison instead of matching a zero by chance.
        std::memset(&info, 0xAA, sizeof info);
        // The export's return value is the configuration buffer size itself, so it is checked
        // against the same expected ConfigSize as the field.
        EXPECT_EQ(KivGetBuffers(&info), c.info.ConfigSize) << c.what;
        EXPECT_EQ(info.PmBytesPerWord, c.info.PmBytesPerWord) << c.what;
        EXPECT_EQ(info.PmInitW, c.info.PmInitW) << c.what;
        EXPECT_EQ(info.PmBytesPerStep, c.info.PmBytesPerStep) << c.what;
        EXPECT_EQ(info.PmSize, c.info.PmSize) << c.what;
        EXPECT_EQ(info.IdSize, c.info.IdSize) << c.what;
        EXPECT_EQ(info.DmSize, c.info.DmSize) << c.what;
        EXPECT_EQ(info.Zero1, 0u) << c.what;
        EXPECT_EQ(info.Zero2, 0u) << c.what;
        EXPECT_EQ(info.ConfigSize, c.info.ConfigSize) << c.what;

        // A write through each returned pointer is what the library reads back.
        struct Area {
            uint32_t kind;
            uint8_t* data;
            uint32_t size;
        };
        // Kinds 1, 2, 4 and 16 are the byte-access codes for program, ID, data and configuration
        // memory, paired here with the pointer and size the export just returned.
        for (const Area& a : {Area{1, info.PmImage, info.PmSize}, Area{2, info.IdImage, info.IdSize},
                              Area{4, info.DmImage, info.DmSize}, Area{16, info.ConfigBuffer, info.ConfigSize}}) {
            // An area of size zero must have no readable byte; any negative code passes.
            if (a.size == 0) {
                uint8_t value = 0;
                EXPECT_LT(KivBufRd(a.kind, 0, &value), 0) << c.what << " kind " << a.kind;
                continue;
            }
            ASSERT_NE(a.data, nullptr) << c.what << " kind " << a.kind;
            // Writing through the pointer, reading through KivBufRd, then writing through KivBufWr
            // and reading the pointer shows both routes reach one buffer in both directions.
            a.data[a.size - 1] = 0x5A;
            uint8_t value = 0;
            EXPECT_EQ(KivBufRd(a.kind, a.size - 1, &value), 0) << c.what << " kind " << a.kind;
            EXPECT_EQ(value, 0x5A) << c.what << " kind " << a.kind;
            EXPECT_EQ(KivBufWr(a.kind, a.size - 1, 0xA5), 0);
            EXPECT_EQ(a.data[a.size - 1], 0xA5) << c.what << " kind " << a.kind;
            // An index equal to the size is one past the end and must give -2, for reads and
            // writes alike.
            EXPECT_EQ(KivBufRd(a.kind, a.size, &value), -2) << c.what << " kind " << a.kind;
            EXPECT_EQ(KivBufWr(a.kind, a.size, 0), -2) << c.what << " kind " << a.kind;
        }

        BufferInfoEx ex;
        std::memset(&ex, 0xAA, sizeof ex);
        KivGetBuffersEx(&ex);
        EXPECT_EQ(ex.PmAddressIncrement, c.ex.PmAddressIncrement) << c.what;
        EXPECT_EQ(ex.IdBytesPerWord, c.ex.IdBytesPerWord) << c.what;
        EXPECT_EQ(ex.DmBytesPerWord, c.ex.DmBytesPerWord) << c.what;
        EXPECT_EQ(ex.DmCellMask, c.ex.DmCellMask) << c.what;
        EXPECT_EQ(ex.DmAbsAddr, c.ex.DmAbsAddr) << c.what;
    }
}

// Each case gives DspType, FuQuan and the expected configuration size. Types 1, 5, 6, 0 and 3 give
// fixed sizes of 16, 18 or 14. Types 2 and 7 give one byte per word, and types 4, 8, 9 and 10 two
// bytes per word. Type 9 with 20 words yields 28 rather than 40.
TEST_F(MemoryExportsTest, TheConfigurationBufferSizeFollowsThe24BitSubfamily) {
    struct Case {
        uint32_t dspType, fuQuan, size;
    };
    for (const Case& c : {Case{1, 3, 16}, Case{5, 3, 16}, Case{2, 3, 3}, Case{7, 5, 5}, Case{4, 3, 6}, Case{8, 3, 6},
                          Case{9, 3, 6}, Case{6, 3, 18}, Case{10, 3, 6}, Case{10, 2, 2}, Case{0, 3, 14},
                          Case{3, 3, 14}, Case{9, 20, 28}}) {
        DeviceRecord d{};
        d.bDsPic = 1;
        d.PmSize = 3;
        d.DspType = c.dspType;
        d.FuQuan = c.fuQuan;
        Use(d);
        // KivGetBuffers still returns the size when given a null struct.
        EXPECT_EQ(KivGetBuffers(nullptr), c.size) << c.dspType << " " << c.fuQuan;
    }
}

// The refusal codes are -1 for an unknown kind or a buffer that does not exist, -3 for a null
// output and -2 for an index out of range. No refusal writes the output, so value stays 7.
TEST_F(MemoryExportsTest, ByteAccessRefusesUnknownKindsAndMissingBuffers) {
    uint8_t value = 7;
    EXPECT_EQ(KivBufRd(8, 0, &value), -1);
    EXPECT_EQ(KivBufWr(3, 0, 1), -1);
    EXPECT_EQ(KivBufRd(1, 0, &value), -1);  // nothing selected yet
    EXPECT_EQ(KivBufRd(16, 0, &value), -1);
    DeviceRecord d{};
    d.PmSize = 4;
    Use(d);
    EXPECT_EQ(KivBufRd(4, 0, &value), -1);  // no data memory
    EXPECT_EQ(KivBufRd(1, 0, nullptr), -3);
    // The largest index is refused as out of range rather than wrapping into the buffer.
    EXPECT_EQ(KivBufRd(1, 0xFFFFFFFFu, &value), -2);
    EXPECT_EQ(value, 7);
}

// The patch buffer's program size excludes the boot area: 4096 - 1024 = 3072. An auxiliary area
// larger than the image must clamp to 0.
TEST_F(MemoryExportsTest, ThePatchBuffersLeaveTheBootAndAuxiliaryAreasOut) {
    DeviceRecord d{};
    d.bPosPmCnt = 1;
    d.PmSize = 4096;
    d.tlBootSize = 1024;
    Use(d);
    BufferInfo info{};
    KivGetPatchPic32Buffers(&info);
    EXPECT_EQ(info.PmSize, 3072u);
    d = DeviceRecord{};
    d.bDsPic = 1;
    d.PmSize = 300;
    d.tlAuxSize = 600;  // larger than the image: nothing left, not a wrapped size
    Use(d);
    KivGetPatchPic32Buffers(&info);
    EXPECT_EQ(info.PmSize, 0u);
}

// The family indexes 0, 1, 2, 4 and 5 select PIC32, 24-bit, PIC18, serial EEPROM and midrange from
// Families(). The structs are compared bytewise against the table, and the data memory layout
// differs from the common {1, 255, 1, 8, ...} only for the 24-bit device.
TEST_F(MemoryExportsTest, HexEditorLayoutsFollowTheTable) {
    auto families = Families();
    struct Case {
        size_t family;
        HexEditLayout pm, dm;
    };
    const Case cases[] = {
        {0, {1, 0xFFFFFFFF, 1, 16, 0, 0, 0, 0, 0}, {1, 255, 1, 8, 0, 0, 0, 0, 0}},
        {1, {3, 0xFFFFFF, 3, 12, 2, 0, 0, 0, 0}, {2, 65535, 2, 16, 0, 0x7FF000, 0, 1, 0}},
        {2, {2, 0xFFFF, 2, 16, 0, 0, 0, 1, 0}, {1, 255, 1, 8, 0, 0, 0, 0, 0}},
        {4, {1, 0xFF, 1, 8, 0, 0, 0, 0, 0}, {1, 255, 1, 8, 0, 0, 0, 0, 0}},
        {5, {2, 0x3FFF, 2, 16, 1, 0, 1, 1, 1}, {1, 255, 1, 8, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Use(families[c.family].device);
        HexEditLayout pm, dm;
        KivGetHexEditProgMem(&pm);
        KivGetHexEditDataMem(&dm);
        EXPECT_EQ(std::memcmp(&pm, &c.pm, sizeof pm), 0) << families[c.family].what;
        EXPECT_EQ(std::memcmp(&dm, &c.dm, sizeof dm), 0) << families[c.family].what;
    }
    // A null layout must be ignored without a crash.
    KivGetHexEditProgMem(nullptr);  // refused quietly
}

// A 24-bit device keeps three image bytes per program word, while this host buffer steps four
// bytes per word. Twelve host bytes therefore hold three words, nine image bytes, and each fourth
// host byte is left at 0xEE. The configuration area holds three bytes at two per word: word 0,
// 0x1234, goes low byte first as 34 12, and word 1 has room only for its low byte 0x78.
TEST_F(MemoryExportsTest, HardMemoriesOfA24BitDeviceKeepTheHostsFourthByte) {
    DeviceRecord d{};
    d.bDsPic = 1;
    d.DspType = 2;
    d.PmSize = 9;
    d.FuQuan = 2;
    d.IdSize = 4;
    Use(d);
    for (int i = 0; i < 9; ++i) Images().pm[i] = static_cast<uint8_t>(i + 1);
    ConfigWords()[0] = 0x1234;
    ConfigWords()[1] = 0x5678;
    std::vector<uint8_t> pm(16, 0xEE), cfg(3, 0xEE), id(8, 0xEE);
    KivHardMemories host{};
    host.Area[KIV_HARD_PM] = {pm.data(), 12, 4, {}};
    host.Area[KIV_HARD_ID] = {id.data(), 8, 2, {}};
    host.Area[KIV_HARD_CONFIG] = {cfg.data(), 3, 2, {}};  // odd count: word 1's high byte has no room
    // Direction 1 copies from the library into the host buffers; 0, below, copies back.
    EXPECT_EQ(KivSetGetHardMemories(&host, 1), 0);
    EXPECT_EQ(pm, (std::vector<uint8_t>{1, 2, 3, 0xEE, 4, 5, 6, 0xEE, 7, 8, 9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(id, std::vector<uint8_t>(8, 0xEE));  // subfamily 2 has no ID locations to copy
    EXPECT_EQ(cfg, (std::vector<uint8_t>{0x34, 0x12, 0x78}));

    // On the way back each host step's fourth byte is dropped, so 9,8,7,0 becomes the image bytes
    // 9,8,7.
    pm = {9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0};
    host.Area[KIV_HARD_PM] = {pm.data(), 12, 4, {}};
    cfg = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(KivSetGetHardMemories(&host, 0), 0);
    EXPECT_EQ(Images().pm, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(ConfigWords()[0], 0xBBAA);
    EXPECT_EQ(ConfigWords()[1], 0x56CC);  // only its low byte was in the host's buffer
    // A null host description is refused with -1.
    EXPECT_EQ(KivSetGetHardMemories(nullptr, 0), -1);
}

// Each copy is bounded by the smaller side. The 8-byte image fills only pm[0..7], with the blank
// word 0x3FFF as FF 3F, so pm[8] stays 0. The two-byte data buffer receives two blank 0xFF bytes.
// Configuration word 13 lands at bytes 26 and 27, low byte first.
TEST_F(MemoryExportsTest, HardMemoriesCopyNoMoreThanBothSidesHold) {
    DeviceRecord d{};
    d.PmSize = 8;
    d.PmInitW = 0x3FFF;
    d.IdSize = 4;
    d.DmSize = 4;
    d.DmInitB = 0xFF;
    Use(d);
    std::vector<uint8_t> pm(20, 0), dm(2, 0), cfg(40, 0);
    KivHardMemories host{};
    host.Area[KIV_HARD_PM] = {pm.data(), 20, 2, {}};
    host.Area[KIV_HARD_DM] = {dm.data(), 2, 1, {}};
    host.Area[KIV_HARD_ID] = {nullptr, 4, 2, {}};  // a null buffer is skipped
    host.Area[KIV_HARD_CONFIG] = {cfg.data(), 40, 2, {}};
    ConfigWords()[13] = 0xBEEF;
    EXPECT_EQ(KivSetGetHardMemories(&host, 1), 0);
    EXPECT_EQ(pm[7], 0x3F);
    EXPECT_EQ(pm[8], 0);
    EXPECT_EQ(dm, (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(cfg[26], 0xEF);
    EXPECT_EQ(cfg[27], 0xBE);
    EXPECT_EQ(cfg[28], 0);
}

// This 24-bit device's data cells are two bytes. Mode 1 refuses, with code 25, an odd start or
// end, an end equal to DmSize, or a start past the end. Mode 0 ignores its arguments and selects
// the whole memory, 0 to 62, the last cell's start. With no data memory even mode 0 is refused.
TEST_F(MemoryExportsTest, TheDataRangeSetterChecksCellsAndBounds) {
    DeviceRecord d{};
    d.bDsPic = 1;
    d.PmSize = 3;
    d.DmSize = 64;
    Use(d);
    EXPECT_EQ(KivSetDmRange(1, 1, 9), 25);
    EXPECT_EQ(KivSetDmRange(1, 2, 64), 25);
    EXPECT_EQ(KivSetDmRange(1, 8, 2), 25);
    EXPECT_EQ(KivSetDmRange(1, 2, 10), 0);
    EXPECT_EQ(Device().dmRange.start, 2u);
    EXPECT_EQ(Device().dmRange.end, 10u);
    EXPECT_EQ(KivSetDmRange(0, 5, 5), 0);
    EXPECT_EQ(Device().dmRange.start, 0u);
    EXPECT_EQ(Device().dmRange.end, 62u);
    d.DmSize = 0;
    Use(d);
    EXPECT_EQ(KivSetDmRange(0, 0, 0), 25);
}

// A refusal returns 1 and leaves its reason in the last-error text. An end equal to PmSize, 2048,
// is refused like a reversed range, and the last accepted range 4..11 stays in force.
TEST_F(MemoryExportsTest, TheProgramRangeSetterReportsWhyItRefuses) {
    DeviceRecord d{};
    d.PmSize = 2048;
    d.PmBufSize = 8;
    Use(d);
    EXPECT_EQ(KivSetPmAddr(8, 4), 1);
    EXPECT_STREQ(TakeLastErrorText(), "Start Address is greater than End Address");
    EXPECT_EQ(KivSetPmAddr(4, 11), 0);
    uint32_t start = 0, end = 0;
    EXPECT_EQ(KivGetPmAddr(&start, &end), 0);
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, 11u);
    EXPECT_EQ(KivSetPmAddr(0, 2048), 1);
    EXPECT_EQ(KivGetPmAddr(&start, &end), 0);
    EXPECT_EQ(end, 11u);  // the refused range left the old one in force
    EXPECT_EQ(KivGetPmAddr(nullptr, &end), -1);
}

// With only program and ID memory present, setting 0x1F stores 0x13. The getter reports the same
// 0x13 from a raw 0x1F without writing it back.
TEST_F(MemoryExportsTest, TheMemorySpaceGetterNormalisesOnlyItsCopy) {
    DeviceRecord d{};
    d.PmSize = 64;
    d.IdSize = 8;
    Use(d);
    KivSetMemorySpace(0x1F);
    EXPECT_EQ(State().selectedMemorySpaces, 0x13);
    State().selectedMemorySpaces = 0x1F;
    uint16_t mask = 0;
    EXPECT_EQ(KivGetMemorySpace(&mask), 0);
    EXPECT_EQ(mask, 0x13);
    EXPECT_EQ(State().selectedMemorySpaces, 0x1F);
    EXPECT_EQ(KivGetMemorySpace(nullptr), -1);
}

// A null output gives -2. The reopen mask keeps only its two low bits, so 0xFF becomes 3. The
// sleep switch returns its argument but stores 1 for any non-zero value.
TEST_F(MemoryExportsTest, CommunicationSettingsAndSwitchesAreStored) {
    EXPECT_EQ(KivSetCommParm(4, 2), 0);
    uint32_t port = 0, speed = 0;
    EXPECT_EQ(KivGetCommParm(&port, &speed), 0);
    EXPECT_EQ(port, 4u);
    EXPECT_EQ(speed, 2u);
    EXPECT_EQ(KivGetCommParm(&port, nullptr), -2);
    KivSetPortReopen(0xFF);
    EXPECT_EQ(State().portReopenMask, 3);
    KivSetPortReopen(2);
    EXPECT_EQ(State().portReopenMask, 2);
    EXPECT_EQ(KivSetSleepOnWaitingRS232(5), 5);
    EXPECT_EQ(State().sleepOnWaiting, 1);
    EXPECT_EQ(KivSetSleepOnWaitingRS232(0), 0);
    EXPECT_EQ(State().sleepOnWaiting, 0);
}

// Each of the four preference bits alone turns automatic handling on; every other bit together,
// ~0x3A00, leaves it off.
TEST_F(MemoryExportsTest, AutomaticHandlingFollowsTheRangeAndGapPreferences) {
    for (uint16_t bit : {0x200, 0x800, 0x1000, 0x2000}) {
        LiveSettings().Preferences = bit;
        EXPECT_EQ(isKivPmDmAutoHandle(), 1) << bit;
    }
    LiveSettings().Preferences = static_cast<uint16_t>(~0x3A00);
    EXPECT_EQ(isKivPmDmAutoHandle(), 0);
}

// Two blank words, 0x3FFF each, plus the configuration word 0x3FF1 masked by 0x1F to 0x11: 0x7FFE
// + 0x11 = 0x800F.
TEST_F(MemoryExportsTest, TheChecksumExportRecomputes) {
    DeviceRecord d{};
    d.PmSize = 4;
    d.PmInitW = 0x3FFF;
    d.CsMaskFu = 0x1F;
    Use(d);
    ConfigWords()[0] = 0x3FF1;
    EXPECT_EQ(KivCalcChecksum(), 0x800F);
}

// An index outside the menu returns 0 and leaves the item as it was; a null item also returns 0.
TEST_F(MemoryExportsTest, TheMenuExportRefusesIndexesOutsideTheMenu) {
    KivMenuItem item{7, "untouched", 7};
    EXPECT_EQ(KivGetMenuItem(-1, &item), 0);
    EXPECT_EQ(item.Id, 7u);
    EXPECT_EQ(KivGetMenuItem(0, nullptr), 0);
}

}  // namespace
}  // namespace kiv
