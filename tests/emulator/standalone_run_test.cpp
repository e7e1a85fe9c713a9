// A programmer that runs standalone from what its flash holds: the status
// record's state is its check of the environment asked for, a started run
// programs the part from that environment (keeping the part's calibration),
// and a run without a valid environment ends at once. The environments are
// laid out here as the environment format has them (header, packed device
// description at 253, sections at multiples of 1024), not as the library
// writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "emulator_fixture.h"
#include "standalone_run.h"

namespace kivemu_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Image = std::map<uint32_t, uint8_t>;

void Put(Bytes& b, size_t at, uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t AlignTo1024(size_t n) { return (n + 1023) / 1024 * 1024; }

// What an environment says of its part, and its memories.
struct EnvParts {
    uint32_t pmStart = 0, idAddress = 0, dmAddress = 0, configAddress = 0;
    uint8_t configCount = 0, pic18 = 0, pic32 = 0, dsPic = 0, dspType = 0, encoder = 0;
    Bytes pm, id, dm;
    std::vector<uint16_t> config;
};

Bytes MakeEnvironment(const EnvParts& e) {
    const size_t pm = 1024, id = AlignTo1024(pm + e.pm.size()), dm = AlignTo1024(id + e.id.size());
    const size_t sn = AlignTo1024(dm + e.dm.size()), block = sn, total = block + 1024;
    Bytes env(total, 0);
    Put(env, 0, 0x0101, 2);
    Put(env, 6, static_cast<uint32_t>(total), 4);
    Put(env, 125, static_cast<uint32_t>(pm), 4);
    Put(env, 129, static_cast<uint32_t>(id), 4);
    Put(env, 133, static_cast<uint32_t>(dm), 4);
    for (size_t n = 0; n < e.config.size(); ++n) Put(env, 137 + 2 * n, e.config[n], 2);
    Put(env, 245, static_cast<uint32_t>(sn), 4);
    const size_t d = 253;
    env[d] = env[d + 1] = 1;
    Put(env, d + 57, static_cast<uint32_t>(e.pm.size()), 4);
    Put(env, d + 61, e.pmStart, 4);
    Put(env, d + 69, static_cast<uint32_t>(e.id.size()), 2);
    Put(env, d + 71, e.idAddress, 4);
    Put(env, d + 89, static_cast<uint32_t>(e.dm.size()), 2);
    Put(env, d + 91, e.dmAddress, 4);
    Put(env, d + 100, e.configAddress, 4);
    env[d + 123] = e.encoder;
    env[d + 253] = e.configCount;
    env[d + 256] = e.pic18;
    env[d + 265] = e.pic32;
    env[d + 278] = e.dsPic;
    env[d + 301] = e.dspType;
    std::copy(e.pm.begin(), e.pm.end(), env.begin() + static_cast<long>(pm));
    std::copy(e.id.begin(), e.id.end(), env.begin() + static_cast<long>(id));
    std::copy(e.dm.begin(), e.dm.end(), env.begin() + static_cast<long>(dm));
    uint32_t sum = 0;
    for (size_t i = 0; i < env.size(); ++i)
        if (i < 2 || i >= 6) sum += env[i];
    Put(env, 2, sum & 0xFFFF, 2);
    return env;
}

// A PIC12F629: 1024 14-bit words (the calibration word 0x3FF left blank, as a
// HEX file leaves it), four ID words at 0x2000, 128 EEPROM bytes at 0x2100,
// the configuration word at 0x2007 with the band-gap bits 0.
EnvParts Pic12F629() {
    EnvParts e;
    for (uint32_t w = 0; w < 1024; ++w) {
        const uint16_t word = w == 0x3FF ? 0x3FFF : static_cast<uint16_t>((0x1000 + 7 * w) & 0x3FFF);
        e.pm.push_back(static_cast<uint8_t>(word));
        e.pm.push_back(static_cast<uint8_t>(word >> 8));
    }
    e.id = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00};
    for (int i = 0; i < 128; ++i) e.dm.push_back(static_cast<uint8_t>(0xA0 + i));
    e.idAddress = 0x2000;
    e.dmAddress = 0x2100;
    e.configAddress = 0x2007;
    e.configCount = 1;
    e.config = {0x01C4};
    return e;
}

TEST(StandaloneImage, AnEnvironmentsMemoriesLieWhereTheHexLayoutOfItsFamilyPutsThem) {
    std::string why;
    const Image midrange = kivemu::EnvironmentHexImage(MakeEnvironment(Pic12F629()), 0, &why);
    EXPECT_EQ(midrange.at(0x0002), 0x07);   // word 1: 0x1007
    EXPECT_EQ(midrange.at(0x0003), 0x10);
    EXPECT_EQ(midrange.at(0x4002), 0x02);   // ID word 1
    EXPECT_EQ(midrange.at(0x4202), 0xA1);   // EEPROM byte 1, one a word
    EXPECT_EQ(midrange.at(0x4203), 0x00);
    EXPECT_EQ(midrange.at(0x400E), 0xC4);   // configuration word 0x2007
    EXPECT_EQ(midrange.at(0x400F), 0x01);

    // PIC18: bytes; ID at 0x200000, EEPROM at 0xF00000, fourteen
    // configuration bytes at 0x300000, the low byte of each word.
    EnvParts p18;
    p18.pic18 = 1;
    p18.pm = {0x11, 0x22, 0x33, 0x44};
    p18.id = {0x05, 0x06};
    p18.dm = {0x07};
    p18.idAddress = 0x200000;
    p18.dmAddress = 0xF00000;
    p18.configAddress = 0x300000;
    p18.configCount = 14;
    for (uint16_t n = 0; n < 14; ++n) p18.config.push_back(static_cast<uint16_t>(0xAB00 | n));
    const Image pic18 = kivemu::EnvironmentHexImage(MakeEnvironment(p18), 0, &why);
    EXPECT_EQ(pic18.at(3), 0x44);
    EXPECT_EQ(pic18.at(0x200001), 0x06);
    EXPECT_EQ(pic18.at(0xF00000), 0x07);
    EXPECT_EQ(pic18.at(0x30000D), 0x0D);
    EXPECT_EQ(pic18.count(0x30000E), 0u);

    // 24-bit: three bytes an instruction, four in the file; a dsPIC33F's
    // configuration registers a byte each from 0xF80000, upper bytes 0.
    EnvParts p24;
    p24.dsPic = 1;
    p24.dspType = 1;
    p24.pm = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    p24.configAddress = 0xF80000;
    p24.configCount = 2;
    p24.config = {0x00CF, 0x0007};
    const Image pic24 = kivemu::EnvironmentHexImage(MakeEnvironment(p24), 0, &why);
    EXPECT_EQ(pic24, (Image{{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 4}, {5, 5}, {6, 6}, {7, 0},
                            {0x1F00000, 0xCF}, {0x1F00001, 0}, {0x1F00002, 0}, {0x1F00003, 0},
                            {0x1F00004, 0x07}, {0x1F00005, 0}, {0x1F00006, 0}, {0x1F00007, 0}}));

    // PIC32: the program flash from its start, the boot flash after it.
    EnvParts p32;
    p32.pic32 = 1;
    p32.pmStart = 0x1D000000;
    p32.pm = {0xA0, 0xA1, 0xB0, 0xB1};
    const Image pic32 = kivemu::EnvironmentHexImage(MakeEnvironment(p32), 2, &why);
    EXPECT_EQ(pic32, (Image{{0x1D000000, 0xA0}, {0x1D000001, 0xA1}, {0x1FC00000, 0xB0}, {0x1FC00001, 0xB1}}));

    // An encoder's run is not laid out: its key is made in the programmer.
    EnvParts encoder;
    encoder.encoder = 128;
    encoder.pm = Bytes(24, 0x55);
    EXPECT_TRUE(kivemu::EnvironmentHexImage(MakeEnvironment(encoder), 0, &why).empty());
    EXPECT_NE(why.find("encoder"), std::string::npos) << why;
}

class StandaloneFromStore : public EmulatorTest {
protected:
    void SetUp() override {
        Options options = Options::ForProfile(Profile::Kiv2);
        options.device = "PIC12F629";
        options.standalone.runsStoredEnvironment = true;
        options.standalone.busyReads = 1;
        StartServed(options);
    }

    // Into the programmer's flash at `address`, as an environment transfer
    // sends it: target options naming a serial flash, then 128-byte blocks.
    void Store(const Bytes& bytes, uint32_t address) {
        Bytes options(16, 0);
        options[0] = 1;
        options[4] = 0x48;
        ASSERT_EQ(StatusOf(Frame(kAddr0, 47, options)), 0x11);
        for (size_t at = 0; at < bytes.size(); at += 128) {
            Bytes set(16, 0);
            Put(set, 0, address + static_cast<uint32_t>(at), 4);
            ASSERT_EQ(StatusOf(Frame(kAddr0, 1, set)), 0x11);
            const size_t n = std::min<size_t>(128, bytes.size() - at);
            ASSERT_EQ(StatusOf(Frame(kAddr0, 2, Bytes(bytes.begin() + static_cast<long>(at),
                                                       bytes.begin() + static_cast<long>(at + n)))),
                      0x11);
        }
        options[4] = 0;
        ASSERT_EQ(StatusOf(Frame(kAddr0, 47, options)), 0x11);
    }

    uint8_t StateOfEnvironment(uint8_t environment) {
        const DataReply r = DataOf(Frame(kAddr0, 17, {environment, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(r.data.size(), 153u);
        return r.data.empty() ? 0xEE : r.data[0];
    }

    // Starts a run and reads results until it is done: its result code.
    int Run() {
        EXPECT_EQ(StatusOf(Frame(kAddr0, 19, {1, 0, 0, 0, 0, 0, 0, 0})), 0x11);
        for (int read = 0; read < 5; ++read) {
            const DataReply r = DataOf(Frame(kAddr0, 20, {1, 0, 0, 0, 0, 0, 0, 0}));
            if (r.data.size() == 15 && r.data[0] == 2) return r.data[1] | r.data[2] << 8;
        }
        return -1;
    }
};

TEST_F(StandaloneFromStore, ARunProgramsThePartFromTheStoredEnvironmentAndKeepsItsCalibration) {
    const Image fresh = emu_->DumpImage();
    const EnvParts parts = Pic12F629();
    ASSERT_NO_FATAL_FAILURE(Store(MakeEnvironment(parts), 0));
    EXPECT_EQ(StateOfEnvironment(0), 3);
    EXPECT_EQ(Run(), 0);

    const Image part = emu_->DumpImage();
    for (uint32_t i = 0; i < 0x3FF * 2; ++i) ASSERT_EQ(part.at(i), parts.pm[i]) << "program byte " << i;
    EXPECT_EQ(part.at(0x7FE), fresh.at(0x7FE)) << "the factory calibration word stays";
    EXPECT_EQ(part.at(0x7FF), fresh.at(0x7FF));
    EXPECT_EQ(part.at(0x4006), 0x04);   // ID word 3
    EXPECT_EQ(part.at(0x42FE), 0x1F);   // the last EEPROM byte (0xA0 + 127)
    // The configuration's own bits from the environment, the band-gap bits the part's.
    EXPECT_EQ(part.at(0x400E), 0xC4);
    EXPECT_EQ(part.at(0x400F), static_cast<uint8_t>((0x01 & ~0x30) | (fresh.at(0x400F) & 0x30)));
    EXPECT_EQ(emu_->Channel(1).standalone.partsProgrammed, 1u);
}

TEST_F(StandaloneFromStore, WithoutAValidEnvironmentThereTheStateSaysSoAndARunEndsAtOnceWith33) {
    const Image fresh = emu_->DumpImage();
    EXPECT_EQ(StateOfEnvironment(0), 0) << "an erased flash holds no environment";
    EXPECT_EQ(Run(), 33);
    EXPECT_EQ(emu_->DumpImage(), fresh) << "the part is not touched";

    // One at another place: environment 1 is valid, 0 still empty.
    ASSERT_NO_FATAL_FAILURE(Store(MakeEnvironment(Pic12F629()), 0x80000));
    EXPECT_EQ(StateOfEnvironment(0), 0);
    EXPECT_EQ(StateOfEnvironment(1), 3);
    EXPECT_EQ(Run(), 0) << "the run takes the environment last asked for";

    // A stored byte changed: a checksum error, the state invalid.
    ASSERT_TRUE(emu_->CorruptFlashByte(0x80000 + 2000, 0x01));
    EXPECT_EQ(StateOfEnvironment(1), 2);
    EXPECT_EQ(Run(), 33);
}

TEST_F(StandaloneFromStore, AnEncodersRunIsNotModelledAndEndsWith31) {
    EnvParts encoder;
    encoder.encoder = 128;
    encoder.pm = Bytes(24, 0x55);
    ASSERT_NO_FATAL_FAILURE(Store(MakeEnvironment(encoder), 0));
    EXPECT_EQ(StateOfEnvironment(0), 3);
    EXPECT_EQ(Run(), 31);
}

// Without the option the programmer answers as before: the state its options
// give, and a run that leaves the part alone.
TEST_F(EmulatorTest, WithoutRunningItsStoreTheStateIsTheOptionsAndTheRunLeavesThePartAlone) {
    StartServed(Options::ForProfile(Profile::Kiv2));
    const Image fresh = emu_->DumpImage();
    const DataReply r = DataOf(Frame(kAddr0, 17, {0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(r.data.size(), 153u);
    EXPECT_EQ(r.data[0], 3);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 19, {1, 0, 0, 0, 0, 0, 0, 0})), 0x11);
    EXPECT_EQ(emu_->DumpImage(), fresh);
}

}  // namespace
}  // namespace kivemu_test
