// The target's memories through raw frames, in the shapes and order the
// library's baseline/midrange memory steps send them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

using kivemu::Memory;

// Gives the low 16 bits little-endian, so 0x2100 becomes {0x00, 0x21}.
std::vector<uint8_t> U16(uint32_t v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)}; }

// Each word is written low byte first, so {0x3001} becomes {0x01, 0x30}.
std::vector<uint8_t> WordBytes(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

std::vector<uint16_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> out;
    // The loop stops at i + 1 < size, so an odd trailing byte is dropped. An empty input gives no
    // words.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return out;
}

// Command 1 (N = 18): u32 byte address, then zeros.
std::vector<uint8_t> SetByteAddress(uint32_t byteAddress, uint8_t address = kAddr0) {
    // 16 payload bytes plus address and command make N 18. The byte address goes little-endian
    // into the first four bytes, so 0x200 becomes {0x00, 0x02, 0, 0}.
    std::vector<uint8_t> payload(16, 0);
    for (size_t i = 0; i < 4; ++i) {
        payload[i] = static_cast<uint8_t>(byteAddress >> (8 * i));
    }
    return Frame(address, 1, payload);
}
// Command 31 takes the address as a 16-bit word address, not a byte address.
std::vector<uint8_t> SetWordAddress(uint16_t word) { return Frame(kAddr0, 31, U16(word)); }
std::vector<uint8_t> Increment(uint16_t n) { return Frame(kAddr0, 36, U16(n)); }
std::vector<uint8_t> WriteWords(const std::vector<uint16_t>& words, uint8_t address = kAddr0) {
    return Frame(address, 2, WordBytes(words));
}
// count is in bytes, so ReadBack asks for two per word.
std::vector<uint8_t> ReadWords(uint8_t count, uint8_t address = kAddr0) { return Frame(address, 3, {count}); }
std::vector<uint8_t> WriteSingleWord(uint16_t word) { return Frame(kAddr0, 32, U16(word)); }
std::vector<uint8_t> ModeParameters() { return Frame(kAddr0, 10, std::vector<uint8_t>(16, 0)); }
// The flags go in the first of five payload bytes. The parity test below shows that 0x04 switches
// parity-carrying words on.
std::vector<uint8_t> DeviceParameters(uint8_t flags) { return Frame(kAddr0, 34, {flags, 0, 0, 0, 0}); }
// Command 41 (N = 66): sequence number, the 24 erase parameters, zeros.
std::vector<uint8_t> Erase(uint8_t sequence, const std::vector<uint8_t>& params = {}) {
    std::vector<uint8_t> payload(64, 0);
    payload[0] = sequence;
    // The 24 erase parameters start after the sequence number, at payload byte 1.
    std::copy(params.begin(), params.end(), payload.begin() + 1);
    return Frame(kAddr0, 41, payload);
}

class TargetOnTheLine : public EmulatorTest {
protected:
    std::vector<uint16_t> ReadBack(uint32_t wordAddress, uint8_t words) {
        // The word address is doubled into the byte address that command 1 takes. EXPECT rather
        // than ASSERT lets a caller's later checks still run.
        EXPECT_EQ(StatusOf(SetByteAddress(wordAddress * 2)), 0x11);
        const DataReply r = DataOf(ReadWords(static_cast<uint8_t>(words * 2)));
        EXPECT_TRUE(r.ok);
        return Words(r.data);
    }
    uint16_t PeekOf(Memory memory, uint32_t index, int channel = -1) {
        // The sentinel 0xDEAD shows up if Peek fails without writing v.
        uint16_t v = 0xDEAD;
        EXPECT_TRUE(emu_->Peek(memory, index, &v, channel));
        return v;
    }
};

TEST_F(TargetOnTheLine, ProgramsABlockAndReadsItBack) {
    const std::vector<uint16_t> block{0x3001, 0x0082, 0x2805, 0x3FFF, 0x0000, 0x1683, 0x0103, 0x2FFF};
    EXPECT_EQ(StatusOf(SetByteAddress(0x100 * 2)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords(block)), 0x11);
    EXPECT_EQ(ReadBack(0x100, 8), block);
    EXPECT_EQ(PeekOf(Memory::Program, 0x102), 0x2805);
    // The cells on either side of the block read 0x3FFF, the blank value these tests see for
    // 14-bit program words.
    EXPECT_EQ(PeekOf(Memory::Program, 0x0FF), 0x3FFF);
    EXPECT_EQ(PeekOf(Memory::Program, 0x108), 0x3FFF);
}

TEST_F(TargetOnTheLine, MovesItsAddressOnByItselfAfterEveryWordBlock) {
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({1, 2})), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({3, 4})), 0x11);   // no address frame between
    EXPECT_EQ(StatusOf(Increment(2)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({7})), 0x11);
    // The pointer counts words: 2 after the first block, 4 after the second, 6 after Increment(2),
    // and 7 after the last word.
    EXPECT_EQ(emu_->TargetMemoryOf().Pointer(), 7u);
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    // Reading 4 bytes from 0 gives words 0 and 1 and moves the pointer to 2. Reading 10 bytes then
    // gives words 2 through 6, with 4 and 5 still blank.
    EXPECT_EQ(Words(DataOf(ReadWords(4)).data), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(Words(DataOf(ReadWords(10)).data), (std::vector<uint16_t>{3, 4, 0x3FFF, 0x3FFF, 7}));
}

TEST_F(TargetOnTheLine, LandsAResentBlockWhereItsAddressPrefixSays) {
    // The PC resends a block whose acknowledge it lost together with its
    // address frame: the words land on themselves, not after.
    for (int send = 0; send < 2; ++send) {
        // The address frame puts the pointer back to 0x40 before each write. The resend therefore
        // overwrites the same two words instead of landing at 0x42.
        EXPECT_EQ(StatusOf(SetByteAddress(0x40 * 2)), 0x11);
        EXPECT_EQ(StatusOf(WriteWords({0x0A0A, 0x0B0B})), 0x11);
    }
    EXPECT_EQ(ReadBack(0x40, 4), (std::vector<uint16_t>{0x0A0A, 0x0B0B, 0x3FFF, 0x3FFF}));
}

TEST_F(TargetOnTheLine, AnswersAReadResentWithItsAddressPrefixWithTheSameWords) {
    emu_->Load(Memory::Program, 0x80, {0x0101, 0x0202, 0x0303, 0x0404});
    EXPECT_EQ(StatusOf(SetByteAddress(0x80 * 2)), 0x11);
    emu_->InjectDropByte(3);   // a data byte of the reply is lost
    Send(ReadWords(4));
    // The reply to ReadWords(4) is seven bytes: ack, length, four data bytes and checksum. With
    // one byte dropped, only six arrive.
    EXPECT_EQ(pc_->Read(6).size(), 6u);
    // The read moved the pointer on; the prefix of the resend brings it back.
    EXPECT_EQ(emu_->TargetMemoryOf().Pointer(), 0x82u);
    EXPECT_EQ(ReadBack(0x80, 2), (std::vector<uint16_t>{0x0101, 0x0202}));
    EXPECT_EQ(Words(DataOf(ReadWords(4)).data), (std::vector<uint16_t>{0x0303, 0x0404}));
}

TEST_F(TargetOnTheLine, TakesTheIdLocationsAtTheirOffset) {
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(ModeParameters()), 0x11);
    // Increment moves the pointer from 0 to word 0x2000, where the four ID words are written.
    EXPECT_EQ(StatusOf(Increment(0x2000)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({0x1, 0x2, 0x3, 0x4})), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 8)), 0x11);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(PeekOf(Memory::Id, i), i + 1);
    }
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(Increment(0x2000)), 0x11);
    // Going back through the same 0 + 0x2000 path and reading 8 bytes yields the four ID words.
    EXPECT_EQ(Words(DataOf(ReadWords(8)).data), (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST_F(TargetOnTheLine, WritesAndReadsDataMemoryOneByteAtATime) {
    // Two exchanges a byte: the pointer stays put after 37 and 38; the PC moves it with 36.
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    // The two increments take the pointer from 0 to 0x2100 and then 0x2110, which addresses data
    // byte 0x10.
    EXPECT_EQ(StatusOf(Increment(0x2100)), 0x11);
    EXPECT_EQ(StatusOf(Increment(0x10)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 37, {0xAB})), 0x11);
    EXPECT_EQ(StatusOf(Increment(1)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 37, {0xCD})), 0x11);
    EXPECT_EQ(PeekOf(Memory::Data, 0x10), 0xAB);
    EXPECT_EQ(PeekOf(Memory::Data, 0x11), 0xCD);

    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(Increment(0x2100)), 0x11);
    EXPECT_EQ(StatusOf(Increment(0x10)), 0x11);
    // Each command 38 answer holds the byte and a 0x00. Asking again gives the same byte because
    // 38 does not move the pointer.
    EXPECT_EQ(DataOf(Frame(kAddr0, 38)).data, (std::vector<uint8_t>{0xAB, 0x00}));
    EXPECT_EQ(DataOf(Frame(kAddr0, 38)).data, (std::vector<uint8_t>{0xAB, 0x00}));
    EXPECT_EQ(StatusOf(Increment(1)), 0x11);
    EXPECT_EQ(DataOf(Frame(kAddr0, 38)).data, (std::vector<uint8_t>{0xCD, 0x00}));
    // Addressed from 0 within the data window (no EEPROM offset) it is the same memory.
    EXPECT_EQ(StatusOf(SetWordAddress(0x11)), 0x11);
    EXPECT_EQ(DataOf(Frame(kAddr0, 38, {2})).data, (std::vector<uint8_t>{0xCD, 0xFF}));
}

TEST_F(TargetOnTheLine, WritesTheConfigurationWordInPlaceAndReadsItBothWays) {
    EXPECT_EQ(StatusOf(SetWordAddress(0x2007)), 0x11);
    EXPECT_EQ(StatusOf(WriteSingleWord(0x3F72)), 0x11);
    // Command 32 writes the word in place, so the pointer stays at 0x2007.
    EXPECT_EQ(emu_->TargetMemoryOf().Pointer(), 0x2007u);
    EXPECT_EQ(PeekOf(Memory::Config, 0), 0x3F72);
    // Command 48 returns the configuration word low byte first.
    EXPECT_EQ(DataOf(Frame(kAddr0, 48)).data, (std::vector<uint8_t>{0x72, 0x3F}));
    EXPECT_EQ(ReadBack(0x2007, 1), (std::vector<uint16_t>{0x3F72}));
    // For the default PIC16F877A, word 0x2006 holds 0x0E20.
    EXPECT_EQ(ReadBack(0x2006, 1), (std::vector<uint16_t>{0x0E20}));   // the device ID
}

TEST_F(TargetOnTheLine, BulkEraseBlanksTheCalibrationSoThatItsRestoreShows) {
    ASSERT_TRUE(emu_->SetDevice("pic12f629"));
    const uint16_t factory = 0x3400 | kivemu::kFactoryOscCal;
    // Before the erase, the last program word holds the factory calibration word. The
    // configuration word carries kFactoryCalibrationBits in bits 12–13.
    EXPECT_EQ(ReadBack(0x3FF, 1), (std::vector<uint16_t>{factory}));
    const uint16_t config = ReadBack(0x2007, 1).at(0);
    EXPECT_EQ(config & 0x3000, kivemu::kFactoryCalibrationBits);

    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    // Sequence 2 blanks the whole part, including the calibration word and the configuration word.
    // The bulkErases counter records one erase.
    EXPECT_EQ(StatusOf(Erase(2)), 0x11);
    EXPECT_EQ(ReadBack(0x3FF, 1), (std::vector<uint16_t>{0x3FFF}));
    EXPECT_EQ(ReadBack(0x2007, 1), (std::vector<uint16_t>{0x3FFF}));
    EXPECT_EQ(emu_->TargetMemoryOf().bulkErases, 1u);

    EXPECT_EQ(StatusOf(SetByteAddress(0x3FF * 2)), 0x11);
    // Writing the saved word back restores the calibration, proving it came from the programmer
    // and not from the erase.
    EXPECT_EQ(StatusOf(WriteWords({factory})), 0x11);
    EXPECT_EQ(ReadBack(0x3FF, 1), (std::vector<uint16_t>{factory}));
}

TEST_F(TargetOnTheLine, RowEraseTakesItsRowsFromTheEraseParameters) {
    emu_->Load(Memory::Program, 0, std::vector<uint16_t>(64, 0x0123));
    std::vector<uint8_t> params(24, 0);
    params[0] = 0x20;   // start word 0x20
    params[4] = 32;     // row size
    params[6] = 1;      // row count
    // Byte address 0x40 is word 0x20, the same start the parameters give.
    EXPECT_EQ(StatusOf(SetByteAddress(0x40)), 0x11);
    EXPECT_EQ(StatusOf(Erase(9, params)), 0x11);
    // Row 0x20–0x3F is blanked and word 0x1F keeps its 0x0123. The rowErases counter counts one
    // erase.
    EXPECT_EQ(PeekOf(Memory::Program, 0x1F), 0x0123);
    EXPECT_EQ(PeekOf(Memory::Program, 0x20), 0x3FFF);
    EXPECT_EQ(PeekOf(Memory::Program, 0x3F), 0x3FFF);
    EXPECT_EQ(emu_->TargetMemoryOf().rowErases, 1u);
}

TEST_F(TargetOnTheLine, ReadsAsAProtectedPartOnceCodeProtectionIsProgrammed) {
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({0x2805, 0x0000, 0x1234})), 0x11);
    EXPECT_EQ(StatusOf(SetWordAddress(0x2007)), 0x11);
    // 0x3F72 & ~0x2000 is 0x1F72, so bit 13 is cleared.
    EXPECT_EQ(StatusOf(WriteSingleWord(0x3F72 & ~0x2000)), 0x11);   // CP on
    EXPECT_TRUE(emu_->TargetMemoryOf().CodeProtected());
    // Program words read as 0 once protected, while the configuration word still reads as written.
    EXPECT_EQ(ReadBack(0, 3), (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(ReadBack(0x2007, 1), (std::vector<uint16_t>{0x3F72 & ~0x2000}));
    EXPECT_EQ(PeekOf(Memory::Program, 2), 0x1234) << "the cells keep their contents";
}

TEST_F(TargetOnTheLine, CarriesParityBitsWhenTheDeviceParametersAskForThem) {
    EXPECT_EQ(StatusOf(DeviceParameters(0x01 | 0x04)), 0x11);
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    const uint16_t good = kivemu::EncodeWordParity(0x2805);
    // Flipping bit 1 of an encoded word spoils its parity.
    const uint16_t bad = static_cast<uint16_t>(kivemu::EncodeWordParity(0x0123) ^ 0x2);
    EXPECT_EQ(StatusOf(WriteWords({good, bad})), 0x11);
    // Both words are stored as their 14-bit values, and the one with bad parity is counted in
    // parityErrors.
    EXPECT_EQ(PeekOf(Memory::Program, 0), 0x2805);
    EXPECT_EQ(PeekOf(Memory::Program, 1), 0x0123);
    EXPECT_EQ(emu_->TargetMemoryOf().parityErrors, 1u);
    // With parity on, reads return exactly the words sent, bad parity included. A blank cell reads
    // 0xFFFF.
    EXPECT_EQ(ReadBack(0, 3), (std::vector<uint16_t>{good, bad, 0xFFFF}));
    // Without the flag the same words go plain.
    EXPECT_EQ(StatusOf(DeviceParameters(0x01)), 0x11);
    EXPECT_EQ(ReadBack(0, 3), (std::vector<uint16_t>{0x2805, 0x0123, 0x3FFF}));
}

TEST_F(TargetOnTheLine, DumpsAProgrammedTargetAsExactlyWhatWasSent) {
    // The expected image starts from the dump of the untouched target, so cells already present,
    // such as the device ID, are expected unchanged.
    std::map<uint32_t, uint8_t> expected = emu_->DumpImage();
    auto expect = [&](uint32_t wordAddress, uint16_t w) {
        expected[wordAddress * 2] = static_cast<uint8_t>(w & 0xFF);
        expected[wordAddress * 2 + 1] = static_cast<uint8_t>(w >> 8);
    };
    // Program memory in blocks of 32 words, each with its address frame.
    for (uint32_t block = 0; block < 4; ++block) {
        std::vector<uint16_t> words;
        for (uint32_t i = 0; i < 32; ++i) {
            // Word n gets n × 7 masked to 14 bits, so word 33 gets 231, which is 0xE7.
            words.push_back(static_cast<uint16_t>((block * 32 + i) * 7 & 0x3FFF));
            expect(block * 32 + i, words.back());
        }
        EXPECT_EQ(StatusOf(SetByteAddress(block * 32 * 2)), 0x11);
        EXPECT_EQ(StatusOf(WriteWords(words)), 0x11);
    }
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(Increment(0x2000)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({0xA, 0xB, 0xC, 0xD})), 0x11);
    for (uint16_t i = 0; i < 4; ++i) {
        expect(0x2000 + i, static_cast<uint16_t>(0xA + i));
    }
    EXPECT_EQ(StatusOf(SetWordAddress(0x2007)), 0x11);
    EXPECT_EQ(StatusOf(WriteSingleWord(0x3F32)), 0x11);
    expect(0x2007, 0x3F32);
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(Increment(0x2100)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 37, {0x99})), 0x11);
    // The data byte at word 0x2100 appears in the image as the two bytes 0x99 and 0x00.
    expect(0x2100, 0x0099);

    // The whole image must match, so no other cell may have changed. The hex text must then parse
    // back to the same map.
    EXPECT_EQ(emu_->DumpImage(), expected);
    std::map<uint32_t, uint8_t> parsed;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(emu_->DumpHex(), &parsed, &error)) << error;
    EXPECT_EQ(parsed, expected);
}

TEST_F(TargetOnTheLine, ShowsOneCorruptedWordOnlyAtItsAddress) {
    emu_->Load(Memory::Program, 0, {0x1000, 0x1001, 0x1002});
    ASSERT_TRUE(emu_->CorruptWord(Memory::Program, 1, 0x0100));
    // Only word 1 changes, to 0x1101. Its neighbours read as loaded.
    EXPECT_EQ(ReadBack(0, 3), (std::vector<uint16_t>{0x1000, 0x1101, 0x1002}));
    // Index 8192 is refused.
    EXPECT_FALSE(emu_->CorruptWord(Memory::Program, 8192));
    // Loading two ID words from index 3 is refused.
    EXPECT_FALSE(emu_->Load(Memory::Id, 3, {1, 2}));
}

TEST_F(TargetOnTheLine, KeepsTheSameTargetWhateverTheChannelAddressOfASingleProgrammer) {
    // On a single programmer, channel address 0x05 still reaches the one target, which Peek reads
    // as channel 1.
    EXPECT_EQ(StatusOf(SetByteAddress(0, 0x05)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({0x0505}, 0x05)), 0x11);
    EXPECT_EQ(PeekOf(Memory::Program, 0, 1), 0x0505);
}

TEST_F(TargetOnTheLine, GivesEveryGangChannelItsOwnTarget) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    // Mask 0x6 sets bits 1 and 2, so channels 1 and 2 are present and are addressed as 0x01 and
    // 0x02.
    o.presentChannels = 0x6;
    o.device = "PIC10F200";
    StartWith(o);
    EXPECT_EQ(std::string(emu_->Device().name), "PIC10F200");
    EXPECT_EQ(StatusOf(SetByteAddress(0, 0x01)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({0x0111}, 0x01)), 0x11);
    EXPECT_EQ(StatusOf(SetByteAddress(0, 0x02)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({0x0222}, 0x02)), 0x11);
    EXPECT_EQ(PeekOf(Memory::Program, 0, 1), 0x0111);
    EXPECT_EQ(PeekOf(Memory::Program, 0, 2), 0x0222);
    EXPECT_EQ(PeekOf(Memory::Program, 0), 0x0111) << "the first target is the lowest present channel";
}

TEST_F(TargetOnTheLine, ProgramsAnEncoderWithSixteenBitWords) {
    ASSERT_TRUE(emu_->SetDevice("HCS301"));
    std::vector<uint16_t> words;
    for (uint16_t i = 0; i < 12; ++i) {
        // The words use all 16 bits. For example, i = 1 gives 0xF00F ^ 0x1111 = 0xE11E, so any
        // 14-bit truncation would show up.
        words.push_back(static_cast<uint16_t>(0xF00F ^ (i * 0x1111)));
    }
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(ModeParameters()), 0x11);
    EXPECT_EQ(StatusOf(WriteWords(words)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 47, std::vector<uint8_t>(16, 0))), 0x11);
    EXPECT_EQ(ReadBack(0, 12), words);
}

TEST_F(TargetOnTheLine, RefusesAnUnknownDeviceAndKeepsItsTarget) {
    emu_->Poke(Memory::Program, 0, 0x0042);
    // After the refused name, the device, which defaults to PIC16F877A, and the program memory
    // both stay as they were.
    EXPECT_FALSE(emu_->SetDevice("PIC99X1"));
    EXPECT_EQ(std::string(emu_->Device().name), "PIC16F877A");
    EXPECT_EQ(PeekOf(Memory::Program, 0), 0x0042);
}

// A file assembled by gpasm, programmed the way the library sends it, dumps
// to the same memory image as the file holds.
TEST_F(TargetOnTheLine, DumpsWhatAGpasmFileHeldAfterItWasProgrammed) {
    if (std::system("gpasm --version >/dev/null 2>&1") != 0) {
        // Without the assembler there is no file to compare, so the test is skipped.
        GTEST_SKIP() << "gpasm not installed";
    }
    char dir[] = "/tmp/kivemu_gpasm_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = std::string(dir) + "/prog";
    {
        std::ofstream src(base + ".asm");
        src << "        processor 16f877a\n"
               "        __config 0x3F32\n"
               "        __idlocs 0x1234\n"
               "        org 0\n"
               "        goto start\n"
               "        org 0x100\n"
               "start:  movlw 0x55\n"
               "        movwf 0x20\n"
               "        goto start\n"
               "        org 0x2100\n"
               "        de 1, 2, 3, 0xAA\n"
               "        end\n";
    }
    // gpasm runs inside the temporary directory, so prog.hex lands next to prog.asm.
    ASSERT_EQ(std::system(("cd " + std::string(dir) + " && gpasm -q prog.asm >/dev/null 2>&1").c_str()), 0);
    std::ifstream in(base + ".hex");
    std::stringstream text;
    text << in.rdbuf();
    std::map<uint32_t, uint8_t> file;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(text.str(), &file, &error)) << error;
    std::system(("rm -rf " + std::string(dir)).c_str());

    auto word = [&](uint32_t a) { return static_cast<uint16_t>(file[a * 2] | (file[a * 2 + 1] << 8)); };
    // The program words 0 through 0x102 cover org 0 and the three instructions at 0x100. Cells the
    // file lacks are sent as blank 0x3FFF.
    std::vector<uint16_t> pm(0x103);
    for (uint32_t a = 0; a < pm.size(); ++a) {
        pm[a] = file.count(a * 2) ? word(a) : 0x3FFF;
    }
    for (uint32_t a = 0; a < pm.size(); a += 32) {
        EXPECT_EQ(StatusOf(SetByteAddress(a * 2)), 0x11);
        // The words go in blocks of 32, each after its own address frame. The last block, starting
        // at 0x100, holds only 3 words.
        const size_t n = std::min<size_t>(32, pm.size() - a);
        EXPECT_EQ(StatusOf(WriteWords(std::vector<uint16_t>(pm.begin() + a, pm.begin() + a + n))), 0x11);
    }
    EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
    EXPECT_EQ(StatusOf(Increment(0x2000)), 0x11);
    EXPECT_EQ(StatusOf(WriteWords({word(0x2000), word(0x2001), word(0x2002), word(0x2003)})), 0x11);
    EXPECT_EQ(StatusOf(SetWordAddress(0x2007)), 0x11);
    EXPECT_EQ(StatusOf(WriteSingleWord(word(0x2007))), 0x11);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(StatusOf(SetByteAddress(0)), 0x11);
        // Each data byte gets its own address sequence, 0 then 0x2100 then i, followed by a
        // one-byte command 37.
        EXPECT_EQ(StatusOf(Increment(0x2100)), 0x11);
        if (i != 0) {
            EXPECT_EQ(StatusOf(Increment(static_cast<uint16_t>(i))), 0x11);
        }
        EXPECT_EQ(StatusOf(Frame(kAddr0, 37, {static_cast<uint8_t>(word(0x2100 + i))})), 0x11);
    }

    const std::map<uint32_t, uint8_t> dump = emu_->DumpImage();
    // Requiring more than 10 bytes keeps an empty parse from passing the loop below with nothing
    // to check.
    ASSERT_GT(file.size(), 10u);
    for (const auto& [address, byte] : file) {
        ASSERT_TRUE(dump.count(address)) << std::hex << address;
        EXPECT_EQ(dump.at(address), byte) << std::hex << address;
    }
    // Byte 0x400E is the low byte of word 0x2007, the 0x32 of config 0x3F32. Byte 0x4206 is word
    // 0x2103, the fourth de value, 0xAA.
    EXPECT_EQ(dump.at(0x400E), 0x32);
    EXPECT_EQ(dump.at(0x4206), 0xAA);
}

}  // namespace
}  // namespace kivemu_test
