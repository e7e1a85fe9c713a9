// Environment images: saved from the library's state, read back byte for
// byte, the reader's checks, the upgrade of old images and the section layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/test_folder.h"
#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "device/device_menu.h"
#include "engine/run_snapshot.h"
#include "engine/selection.h"
#include "files/environment_image.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/standalone_steps.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Device numbers handed to ApplyDevice once SetUp has registered the builtin database; the first
// test runs one of each, and the 32-bit part also serves the voltage-limit test.
constexpr uint32_t kPic16F877A = 392;
constexpr uint32_t kPic18F452 = 445;
constexpr uint32_t kDsPic30F2010 = 791;
constexpr uint32_t kPic32Mx110F016B = 946;

// Whole file as bytes; a file that cannot be opened yields an empty vector, since both stream
// iterators then compare equal at once.
std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file with exactly these bytes, which is how the reader tests plant altered images
// on disk.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian value of width bytes (1 to 4) from offset at, e.g. bytes 0x01 0x01 at 0 with width
// 2 give 0x0101; nothing checks that at + width stays inside b.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Inverse of Le: stores the low byte first and drops whatever of v lies above width bytes.
void PutLe(std::vector<uint8_t>& b, size_t at, uint32_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// After a test alters a field, this writes the checksum of the altered bytes into the 2-byte
// checksum field, so the reader gets past its checksum check to the check the test means to reach.
void Reseal(std::vector<uint8_t>& b) { PutLe(b, kEnvOffChecksum, EnvChecksum(b), 2); }

// Tests save through KivSaveEnvironment with relative names and then find the files under dir_,
// the folder FolderTest sets up.
class EnvironmentImage : public kivtest::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        // A fresh LibraryState with default live settings and serialization state keeps what one
        // test leaves behind from reaching the next.
        State() = LibraryState{};
        ResetLiveSettings();
        ResetSerializationState();
        RegisterBuiltinDatabase();
        // Quiet mode, as the HEX reader tests show, sends reports to the host rather than to
        // message boxes; failures here are read from the last-error text.
        State().quietMode = 1;
        // Clears any error text left by setup, so each test's first TakeLastErrorText holds only
        // its own.
        TakeLastErrorText();
    }
    void TearDown() override {
        // Frees the device a test selected through Prepare before the folder goes.
        ReleaseDevice();
        FolderTest::TearDown();
    }

    // A device with a patterned image, settings away from their defaults and
    // sequential serialization on.
    void Prepare(uint32_t device) {
        // ApplyDevice returns 0 when it selects the part; the image buffers and CurrentDevice used
        // below then belong to that part.
        ASSERT_EQ(ApplyDevice(device, 0), 0);
        ImageBuffers& im = Images();
        // i * 7 + 3 cut to a byte makes neighbouring bytes differ, so a section written at the
        // wrong offset or with the wrong length shows in the byte comparisons; the ID and data
        // patterns do the same in their own ways.
        for (size_t i = 0; i < im.pm.size(); ++i) im.pm[i] = static_cast<uint8_t>(i * 7 + 3);
        for (size_t i = 0; i < im.id.size(); ++i) im.id[i] = static_cast<uint8_t>(0xA0 + i);
        for (size_t i = 0; i < im.dm.size(); ++i) im.dm[i] = static_cast<uint8_t>(255 - i);
        KivSettings& s = LiveSettings();
        // Odd voltages within the part's own limits (a standalone programmer
        // applies them; the library saves none above them).
        const DeviceRecord& d = CurrentDevice();
        // Parts rated to 5 V or more get 4.5 V, others 2.6 V; the first test expects these as
        // 29491 and 17039 in the Vdd scale.
        s.VddMin = d.VddAbs >= 5.0f ? 4.5f : 2.6f;
        // Capped at the part's absolute Vdd, so the 3.6 V part saves 3.6 V here and the save is
        // not refused.
        s.VddMax = std::min(5.5f, d.VddAbs);
        // At most a quarter volt under the part's absolute Vpp, for the same reason.
        s.Vpp = std::min(12.75f, d.VppAbs - 0.25f);
        // Saved as 23 tenths of a millisecond at offset 60.
        s.VddToVpp = 2.3f;
        // Saved as 8 whole milliseconds, 7.6 rounded, at offset 62.
        s.VddOff = 7.6f;
        // Two gang boxes, with box 1's map set away from its default; the read-back test expects
        // 0x0B there.
        s.NumberOfGangBoxes = 2;
        s.GangMapBox[1] = 0x0B;
        // Eight key bytes; the environment carries them, which is why the retlw test checks that
        // the saved file is readable by its owner alone.
        std::memcpy(s.ManKey, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        SerializationSettings& ser = SerialSettings();
        // Serialization on with a sequential scheme, so the saved image records the serial
        // settings; the first test checks byte 210 and the address at 212.
        ser.on = 1;
        ser.scheme = kSerialSequential;
        // The first test overrides this per case with its own start address.
        ser.startAddress = 0x20;
        ser.numberOfWords = 2;
        ser.value[0] = 0x34;
        ser.value[1] = 0x12;
        // The first test reads this increment of 3 back out of the saved image.
        ser.increment = 3;
        ser.flags = kSerialRawAccess;
    }
};

TEST_F(EnvironmentImage, SavedThenReadIsByteIdenticalForEachFamilyWithSerializationOn) {
    struct Case {
        uint32_t device;
        uint32_t serialAddress;
        uint32_t stored;  // the S/N address as the environment carries it
        uint32_t vddMin;  // VddMin in the Vdd scale (65536 = 10 V)
    };
    // The 32-bit family's S/N address is carried as its image offset.
    const Case cases[] = {
        {kPic16F877A, 0x20, 0x20, 29491},  // 4.5 V
        {kPic18F452, 0x20, 0x20, 29491},
        {kDsPic30F2010, 0x20, 0x20, 29491},
        {kPic32Mx110F016B, 0x1D000020, 0x20, 17039},  // 2.6 V: a 3.6 V part
    };
    // Each case saves, checks fields at fixed offsets, reads the file back and rebuilds it from
    // the parsed sources; 4.5 V becomes 4.5 / 10 * 65536 = 29491.2, stored as 29491, and 2.6 V
    // gives 17039.
    for (const Case& c : cases) {
        const uint32_t device = c.device;
        SCOPED_TRACE(device);
        Prepare(device);
        // The 32-bit case passes a full address, 0x1D000020, that the environment must store as
        // 0x20.
        SerialSettings().startAddress = c.serialAddress;
        // Here ':' and '\\' are ordinary name characters, so the save creates one file of that
        // whole name in dir_, while the name stored inside keeps only what follows the backslash.
        const std::string path = "dir:sub\\a_rather_long_environment_name.env";
        ASSERT_EQ(KivSaveEnvironment(path.c_str()), 0) << PeekLastErrorText();
        const std::vector<uint8_t> file = ReadAll(dir_ / path);
        // 3072 bytes is the smallest total EnvLayoutFor yields (see the layout test), and every
        // image is a whole number of 1024-byte blocks.
        ASSERT_GE(file.size(), 3072u);
        EXPECT_EQ(file.size() % 1024, 0u);
        EXPECT_EQ(Le(file, 0, 2), 0x0101u);
        // The size field holds the file's own length.
        EXPECT_EQ(Le(file, kEnvOffSize, 4), file.size());
        EXPECT_EQ(Le(file, kEnvOffChecksum, 2), EnvChecksum(file));
        // Only the first 16 characters of the file name part are kept.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[11])), "a_rather_long_en");
        EXPECT_EQ(file[210], 1);
        // Offset 212 holds the S/N start address as stored: 0x20 for every case, the 32-bit one
        // included.
        EXPECT_EQ(Le(file, 212, 4), c.stored);
        EXPECT_EQ(Le(file, 54, 2), c.vddMin);
        EXPECT_EQ(Le(file, 60, 2), 23u);     // tenths of a millisecond
        EXPECT_EQ(Le(file, 62, 2), 8u);      // whole milliseconds, rounded
        EXPECT_EQ(Le(file, kEnvOffPmSize, 4), CurrentDevice().PmSize);
        // Program memory lies from byte 1024, byte for byte as the image buffer holds it.
        EXPECT_EQ(0, std::memcmp(&file[1024], Images().pm.data(), Images().pm.size()));

        std::vector<uint8_t> image;
        // Read from disk, the checked image equals the file exactly: nothing is changed on the way
        // in for an image of the current version.
        ASSERT_EQ(ReadEnvironmentImage((dir_ / path).c_str(), &image), 0) << PeekLastErrorText();
        EXPECT_EQ(image, file);
        // The field table read back into sources builds the same image again.
        EXPECT_EQ(CreateEnvImage(ReadEnvSources(image)), file);
        const EnvironmentSources back = ReadEnvSources(image);
        EXPECT_STREQ(back.device.Name, CurrentDevice().Name);
        // Packed records: copies, not references, into their fields.
        const uint32_t box1 = back.settings.GangMapBox[1];
        const uint16_t increment = back.serial.increment;
        EXPECT_EQ(box1, 0x0Bu);
        EXPECT_EQ(increment, 3);
        EXPECT_EQ(back.pm, Images().pm);
        EXPECT_EQ(back.dm, Images().dm);
        // Released and reset before the next case, so each Prepare begins from no device and
        // default serialization.
        ReleaseDevice();
        ResetSerializationState();
    }
}

// A programmer serializing on its own builds RETLW words from the header's
// opcode byte: the one of the part's core (data sheets' instruction sets).
TEST_F(EnvironmentImage, TheDeviceBlockCarriesTheRetlwOpcodeOfThePartsCore) {
    const struct {
        uint32_t device;
        uint8_t retlw;
    } cases[] = {{kPic16F877A, 0x34}, {190 /* PIC10F200 */, 0x08}, {kPic18F452, 0x0C}, {kDsPic30F2010, 0x50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Prepare(c.device);
        // Removed first, so the save creates the file and its permissions come from this save
        // rather than from an earlier case's file.
        fs::remove(dir_ / "retlw.env");
        // With a umask of 022, group and others would keep read access to a file created 0644, so
        // an owner-only result shows the library sets the mode itself; the old mask is put back
        // straight after.
        const mode_t mask = umask(022);
        ASSERT_EQ(KivSaveEnvironment("retlw.env"), 0) << PeekLastErrorText();
        umask(mask);
        // It carries the manufacturer's key in clear: the owner's alone.
        EXPECT_EQ(fs::status(dir_ / "retlw.env").permissions(), fs::perms::owner_read | fs::perms::owner_write);
        const std::vector<uint8_t> file = ReadAll(dir_ / "retlw.env");
        // Guards the index read below.
        ASSERT_GT(file.size(), kEnvDeviceBlock + 113);
        EXPECT_EQ(file[kEnvDeviceBlock + 113], c.retlw);
    }
}

TEST_F(EnvironmentImage, ReaderRefusesChangedAppendedAndShortenedFiles) {
    Prepare(kPic16F877A);
    ASSERT_EQ(KivSaveEnvironment("e.env"), 0);
    const std::vector<uint8_t> good = ReadAll(dir_ / "e.env");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        const char* text;
    };
    // Each variant flips the lowest bit of one byte of a good image.
    auto changed = [&](size_t at) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x01;
        return b;
    };
    auto appended = [&](uint8_t byte) {
        std::vector<uint8_t> b = good;
        b.push_back(byte);
        return b;
    };
    std::vector<uint8_t> shortened(good.begin(), good.end() - 1);
    std::vector<uint8_t> unknown = good;
    // Version 2 with a fresh checksum, so only the version check is left to refuse it.
    PutLe(unknown, 0, 2, 2);
    Reseal(unknown);
    // A zero byte appended leaves the checksum as it was, so the size check is what refuses it,
    // while a non-zero byte fails the checksum first; bytes 4 and 5 alone can change without being
    // noticed.
    const Case cases[] = {
        {"a changed header byte", changed(60), 40, "Checksum error"},
        {"a changed image byte", changed(1030), 40, "Checksum error"},
        {"a changed last byte", changed(good.size() - 1), 40, "Checksum error"},
        {"the version word changed", changed(0), 40, "Checksum error"},
        {"byte 4, which the check takes as zero", changed(4), 0, ""},
        {"byte 5, which the check takes as zero", changed(5), 0, ""},
        {"a zero byte appended", appended(0), 40, "Image size error"},
        {"a non-zero byte appended", appended(0x5A), 40, "Checksum error"},
        {"the last byte cut off", shortened, 40, "Checksum error"},
        {"an unknown version", unknown, 40, "Unknown image version. Please upgrade the software."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(dir_ / "t.env", c.bytes);
        std::vector<uint8_t> image;
        EXPECT_EQ(ReadEnvironmentImage("t.env", &image), c.result);
        // The reason, then the file and its length.
        const std::string text =
            c.result == 0 ? "" : std::string(c.text) + ":\nt.env (" + std::to_string(c.bytes.size()) + " bytes)";
        EXPECT_EQ(TakeLastErrorText(), text);
        // On failure the output vector stays empty; on success it holds the image.
        EXPECT_EQ(image.empty(), c.result != 0);
    }
    std::vector<uint8_t> image;
    // A file that cannot be opened also gives 40, with the system's reason after the name.
    EXPECT_EQ(ReadEnvironmentImage("missing.env", &image), 40);
    EXPECT_STREQ(TakeLastErrorText(), "Open file error:\nmissing.env: No such file or directory");
}

TEST_F(EnvironmentImage, ASectionOutsideTheFileIsAnImageSizeErrorNotAReadPastTheEnd) {
    Prepare(kPic16F877A);
    ASSERT_EQ(KivSaveEnvironment("e.env"), 0);
    const std::vector<uint8_t> good = ReadAll(dir_ / "e.env");
    const size_t offsets[] = {kEnvOffPmSection, kEnvOffIdSection, kEnvOffDmSection, kEnvOffSnSection};
    for (const size_t at : offsets) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> b = good;
        // Points the section at the file's last byte, so it starts inside the file but its length
        // runs past the end; the reader must refuse it by size rather than read beyond the buffer.
        PutLe(b, at, static_cast<uint32_t>(good.size() - 1), 4);
        if (at == kEnvOffSnSection) PutLe(b, kEnvOffSnSize, 2, 4);  // the table is otherwise empty
        Reseal(b);
        std::vector<uint8_t> image;
        // Checks bytes already in memory: the same result 40 and reason as a read from a file, but
        // with no file name and length after the reason.
        EXPECT_EQ(CheckEnvironmentImage(b, &image), 40);
        EXPECT_STREQ(TakeLastErrorText(), "Image size error");
    }
    // A program-memory length beyond the file.
    std::vector<uint8_t> b = good;
    // A program-memory length of 0x100000 bytes, far past the file's end, with the section offset
    // left as saved.
    PutLe(b, kEnvOffPmSize, 0x100000, 4);
    Reseal(b);
    std::vector<uint8_t> image;
    EXPECT_EQ(CheckEnvironmentImage(b, &image), 40);
    EXPECT_STREQ(TakeLastErrorText(), "Image size error");
}

// A standalone programmer applies the environment's voltages with no PC to
// ask: above the part's own limits (PIC32MX110F016B: a 3.6 V part, no high
// voltage on MCLR) the environment is not written.
TEST_F(EnvironmentImage, VoltagesAboveThePartsLimitsAreNotSaved) {
    const struct {
        const char* what;
        float vddMax, vpp;
        const char* rule;
    } cases[] = {
        {"Vdd", 4.1f, 3.3f, "Vdd can't be higher than 3.60V for PIC32MX110F016B"},
        {"Vpp", 3.3f, 13.0f, "Vpp can't be higher than 3.60V for PIC32MX110F016B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(kPic32Mx110F016B);
        // 3.3 V is within the 3.6 V limit, so in each case only the field the case names exceeds
        // it.
        LiveSettings().VddMin = 3.3f;
        LiveSettings().VddMax = c.vddMax;
        LiveSettings().Vpp = c.vpp;
        // Result 9, the message naming the limit, and no file: the check runs before anything is
        // written.
        EXPECT_EQ(KivSaveEnvironment("over.env"), 9);
        EXPECT_STREQ(TakeLastErrorText(), c.rule);
        EXPECT_FALSE(fs::exists(dir_ / "over.env"));
    }
}

TEST_F(EnvironmentImage, AnImageLargerThanTheSecurePayloadIsRefusedWithAClearText) {
    Prepare(kPic16F877A);
    ASSERT_EQ(KivSaveEnvironment("e.env"), 0);
    const std::vector<uint8_t> good = ReadAll(dir_ / "e.env");
    // The saved image must exceed the limit for the refusal below to mean anything.
    ASSERT_GT(good.size(), kEnvSecurePayload);
    std::vector<uint8_t> image;
    // The third argument caps the accepted size; the text names the error and the file's byte
    // count.
    EXPECT_EQ(ReadEnvironmentImage("e.env", &image, kEnvSecurePayload), 40);
    const std::string text = TakeLastErrorText();
    EXPECT_NE(text.find("Image size error"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(good.size())), std::string::npos) << text;
    // Without the cap the same file reads, so only the size refused it.
    EXPECT_EQ(ReadEnvironmentImage("e.env", &image), 0);
}

TEST_F(EnvironmentImage, VersionThreeImagesAreUpgraded) {
    Prepare(kPic18F452);
    ASSERT_EQ(KivSaveEnvironment("e.env"), 0);
    const std::vector<uint8_t> current = ReadAll(dir_ / "e.env");
    std::vector<uint8_t> old = current;
    // Version 3 in the version word.
    PutLe(old, 0, 3, 2);
    PutLe(old, kEnvOffVddToVpp, 4, 2);  // whole milliseconds in the old images
    // Bytes 550 to 556 filled with 0xEE so the upgrade's clearing of them shows.
    for (size_t i = 550; i < 557; ++i) old[i] = 0xEE;
    Reseal(old);
    WriteAll(dir_ / "old.env", old);
    std::vector<uint8_t> image;
    // The reader upgrades while reading: 4 ms becomes 40 tenths, bytes 550 to 556 become zero, the
    // version becomes 0x0101 and the checksum is recomputed.
    ASSERT_EQ(ReadEnvironmentImage("old.env", &image), 0) << PeekLastErrorText();
    EXPECT_EQ(Le(image, 0, 2), 0x0101u);
    EXPECT_EQ(Le(image, kEnvOffVddToVpp, 2), 40u);
    for (size_t i = 550; i < 557; ++i) EXPECT_EQ(image[i], 0) << i;
    EXPECT_EQ(Le(image, kEnvOffChecksum, 2), EnvChecksum(image));
    // Everything else is the image as it was.
    std::vector<uint8_t> expected = current;
    PutLe(expected, kEnvOffVddToVpp, 40, 2);
    for (size_t i = 550; i < 557; ++i) expected[i] = 0;
    Reseal(expected);
    EXPECT_EQ(image, expected);
}

TEST_F(EnvironmentImage, SectionsLieOn1024ByteBoundaries) {
    struct Case {
        uint32_t pm, id, dm, sn;
        EnvLayout want;
    };
    const uint32_t none[4] = {0, 0, 0, 0};
    // Each section starts where the previous one ends, rounded up to 1024 bytes: in the third case
    // 1000 PM bytes from 1024 end at 2024, so the ID section starts at 2048; 8 ID bytes push data
    // to 3072, 256 data bytes push S/N to 4096, and 20 S/N bytes put the block at 5120 and the end
    // at 6144. In the fourth case 1025 bytes take two blocks, so IDs start at 3072.
    const Case cases[] = {
        // Without ID and data memory the ID, DM and S/N sections share one place.
        {0x2000, 0, 0, 0, {1024, 9216, 9216, 9216, 9216, {10240, 10240, 10240, 10240}, 10240}},
        // 1024 bytes of program memory alone: the block at 2048, 3072 bytes in all.
        {1024, 0, 0, 0, {1024, 2048, 2048, 2048, 2048, {3072, 3072, 3072, 3072}, 3072}},
        {1000, 8, 256, 20, {1024, 2048, 3072, 4096, 5120, {6144, 6144, 6144, 6144}, 6144}},
        {1025, 0, 0, 0, {1024, 3072, 3072, 3072, 3072, {4096, 4096, 4096, 4096}, 4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pm);
        // With no executive parts every part offset and the total fall right after the block's
        // 1024 bytes.
        const EnvLayout l = EnvLayoutFor(c.pm, c.id, c.dm, c.sn, none);
        EXPECT_EQ(l.pm, c.want.pm);
        EXPECT_EQ(l.id, c.want.id);
        EXPECT_EQ(l.dm, c.want.dm);
        EXPECT_EQ(l.sn, c.want.sn);
        EXPECT_EQ(l.block, c.want.block);
        EXPECT_EQ(l.total, c.want.total);
    }
    // Executive parts follow the parameter block, each on its own boundary;
    // a part of size 0 takes no room.
    const uint32_t parts[4] = {3072, 0, 100, 0};
    const EnvLayout l = EnvLayoutFor(1024, 0, 0, 0, parts);
    EXPECT_EQ(l.part[0], 3072u);
    EXPECT_EQ(l.part[1], 6144u);
    EXPECT_EQ(l.part[2], 6144u);
    EXPECT_EQ(l.part[3], 7168u);
    EXPECT_EQ(l.total, 7168u);
    EXPECT_EQ(AlignTo1024(0), 0u);
    // Zero stays zero; anything else rounds up to the next multiple of 1024.
    EXPECT_EQ(AlignTo1024(557), 1024u);
}

TEST_F(EnvironmentImage, ExecutivePartsAndTheParameterBlockTravelWithTheImage) {
    Prepare(kDsPic30F2010);
    EnvironmentSources s;
    s.device = CurrentDevice();
    s.device.FuseSet = nullptr;
    s.device.PmSize = 1024;  // the reader takes the section lengths from the device block
    s.device.IdSize = 0;
    s.device.DmSize = 0;
    s.pm.assign(1024, 0x11);
    s.parameterBlock.assign(kEnvParameterBlockSize, 0x22);
    // Parts 0 and 2 only; parts 1 and 3 stay empty.
    s.executive[0].assign(3000, 0x33);
    s.executive[2].assign(10, 0x44);
    const std::vector<uint8_t> image = CreateEnvImage(s);
    // PM 1024 bytes at 1024, the block at 2048, part 0's 3000 bytes from 3072 rounded up to end at
    // 6144, empty part 1 at 6144, and part 2's 10 bytes from 6144 to 7168.
    ASSERT_EQ(image.size(), 6144u + 1024u);
    // The block says where it and the parts are, and how long the parts are.
    EXPECT_EQ(Le(image, 2048, 4), 2048u);
    EXPECT_EQ(Le(image, 2048 + 4, 4), 3072u);
    EXPECT_EQ(Le(image, 2048 + 12, 4), 6144u);
    EXPECT_EQ(Le(image, 2048 + 52, 4), 3000u);
    EXPECT_EQ(Le(image, 2048 + 60, 4), 10u);
    EXPECT_EQ(image[2048 + 20], 0x22);
    EXPECT_EQ(image[3072], 0x33);
    EXPECT_EQ(image[6144], 0x44);
    std::vector<uint8_t> read;
    ASSERT_EQ(CheckEnvironmentImage(image, &read), 0);
    EXPECT_EQ(read, image);
    const EnvironmentSources back = ReadEnvSources(read);
    EXPECT_EQ(back.executive[0], s.executive[0]);
    EXPECT_EQ(back.executive[2], s.executive[2]);
    // An empty part reads back empty.
    EXPECT_TRUE(back.executive[1].empty());
}

TEST_F(EnvironmentImage, SavingReportsAUserFileErrorAndANameThatCannotBeWritten) {
    Prepare(kPic16F877A);
    // The user-file scheme with a file that does not exist makes the save fail with 40 before any
    // file is made.
    SerialSettings().scheme = kSerialUserFile;
    std::strcpy(Serialization().userFile, "no-such-file.num");
    EXPECT_EQ(KivSaveEnvironment("u.env"), 40);
    EXPECT_STRNE(TakeLastErrorText(), "");
    EXPECT_FALSE(fs::exists(dir_ / "u.env"));

    ResetSerializationState();
    // A directory where a file should go, and a path through a missing folder: both fail to open,
    // with result 9 and the system's reason.
    fs::create_directory(dir_ / "folder");
    const struct {
        const char* path;
        const char* text;
    } cannotOpen[] = {{"folder", "File Open failure:\nfolder: Is a directory"},
                      {"no-such-folder/e.env", "File Open failure:\nno-such-folder/e.env: No such file or directory"}};
    for (const auto& c : cannotOpen) {
        EXPECT_EQ(KivSaveEnvironment(c.path), 9) << c.path;
        EXPECT_STREQ(TakeLastErrorText(), c.text);
    }
    // The failed save left the directory in place.
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

TEST_F(EnvironmentImage, StandaloneResultOfOneChannel) {
    KivSettings& s = LiveSettings();
    s.NumberOfGangBoxes = 2;
    s.GangMapBox[0] = 0x0F;
    s.GangMapBox[1] = 0x05;  // channels 4 and 6
    // Results are indexed by channel: states 0 and 9 read as 38, state 1 as 39, and state 2 as the
    // stored result.
    StandaloneResult* r = Standalone().results;
    r[0].state = 0;
    r[1].state = 1;
    r[2].state = 2;
    r[2].result = 7;
    r[3].state = 9;
    r[4].state = 2;
    r[4].result = 0;
    struct Case {
        int channel;
        int want;
    };
    // Channels go four to a box: channel 5 is box 1, bit 1, which map 0x05 (bits 0 and 2) leaves
    // out, and channel 8 falls in box 2 though only two boxes are in use.
    const Case cases[] = {
        {-1, -2}, {64, -2}, {1000, -2},   // outside the 64 channels
        {8, -1}, {63, -1},                // a box beyond the boxes in use
        {5, -1}, {7, -1},                 // a channel the box's map leaves out
        {0, 38}, {1, 39}, {2, 7}, {3, 38}, {4, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KivReadStaResOneCh(c.channel), c.want) << c.channel;
}

}  // namespace
}  // namespace kiv
