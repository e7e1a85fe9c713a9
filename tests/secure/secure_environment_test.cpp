// The secure environment file: made from a plain image and the parameter
// block, written whole, read back only at its exact size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/secure_environment.h"
#include "platform/last_error.h"
#include "secure_params.h"
#include "secure_store.h"
#include "test_folder.h"

namespace secure_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The test's own reading of a secure file: the key is the first ten bytes of
// text B; the header and each 128-byte step of the image are deciphered.
Bytes Decipher(Bytes file, const SecureEnvParams& p) {
    const auto key = KeyOf(p);
    for (size_t at = 0; at < file.size(); at += 128) {
        kivemu::SkipjackDecipher(std::span<uint8_t>(file).subspan(at, 128), key);
    }
    return file;
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SecureEnvironment, OptionWordOfEachMask) {
    struct Row {
        uint32_t mask;
        uint16_t word;
    };
    const Row rows[] = {{0, 0},  {8, 8},   {32, 32}, {40, 40}, {64, 64}, {72, 64},
                        {96, 64}, {104, 64}, {1, 0},   {9, 8},   {0x100, 0}};
    for (const Row& row : rows) EXPECT_EQ(kiv::SecureOptionWord(row.mask), row.word) << row.mask;
}

TEST(SecureEnvironment, DeciphersToTheRecordAndThePlainImage) {
    const SecureEnvParams p = Params("LINE-7", "pass-phrase-9", 8 | 32);
    const Bytes plain = SyntheticEnvironment(12000);  // only the first 10240 bytes go in
    Bytes file;
    ASSERT_EQ(kiv::MakeSecureEnvironment(p, plain, file), 0);
    ASSERT_EQ(file.size(), 10368u);
    const Bytes clear = Decipher(file, p);
    const kiv::SecIdRecord record = kiv::BuildSecIdRecord(p, 40);
    EXPECT_EQ(Bytes(clear.begin(), clear.begin() + 124), Bytes(record.begin(), record.end()));
    EXPECT_EQ(Bytes(clear.begin() + 128, clear.end()), Bytes(plain.begin(), plain.begin() + 10240));
    // Enciphered: the image part does not show the plain bytes.
    EXPECT_NE(Bytes(file.begin() + 128, file.begin() + 256), Bytes(plain.begin(), plain.begin() + 128));
}

TEST(SecureEnvironment, EdgeCasesOfTheMaskAndTheImage) {
    struct Row {
        const char* what;
        uint32_t mask;
        size_t plainSize;
        int result;
        const char* text;      // start of the last-error text, or nullptr
        uint16_t optionWord;   // of the deciphered record, when made
    };
    const Row rows[] = {
        {"empty mask", 0, 10240, 67, "Security feature: empty mask", 0},
        {"mask 72", 72, 0, 0, nullptr, 64},
        {"mask 64 with the environment bit", 96, 0, 0, nullptr, 64},
        {"counters only", 8, 0, 0, nullptr, 8},
        {"environment exactly 10240", 32, 10240, 0, nullptr, 32},
        {"environment short by one", 32, 10239, 40, "Read file error", 0},
        {"environment missing", 40, 0, 40, "Read file error", 0},
    };
    for (const Row& row : rows) {
        const SecureEnvParams p = Params("ID", "key-bytes-0", row.mask);
        Bytes file = {1, 2, 3};
        kiv::TakeLastErrorText();
        EXPECT_EQ(kiv::MakeSecureEnvironment(p, SyntheticEnvironment(row.plainSize), file), row.result) << row.what;
        if (row.result != 0) {
            EXPECT_TRUE(file.empty()) << row.what;
            EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind(row.text, 0), 0u)
                << row.what << ": " << kiv::PeekLastErrorText();
            continue;
        }
        ASSERT_EQ(file.size(), 10368u) << row.what;
        EXPECT_EQ(Le16(Decipher(file, p), 4), row.optionWord) << row.what;
    }
}

TEST(SecureEnvironment, WithoutAnEnvironmentTheImageIsRandom) {
    const SecureEnvParams p = Params("ID", "key-bytes-0", 8);
    Bytes first, second;
    ASSERT_EQ(kiv::MakeSecureEnvironment(p, {}, first), 0);
    ASSERT_EQ(kiv::MakeSecureEnvironment(p, {}, second), 0);
    // The header is the same; the image part is drawn again.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 128), Bytes(second.begin(), second.begin() + 128));
    EXPECT_NE(Bytes(first.begin() + 128, first.end()), Bytes(second.begin() + 128, second.end()));
    const Bytes clear = Decipher(first, p);
    size_t zeros = 0;
    for (size_t i = 128; i < clear.size(); ++i) zeros += clear[i] == 0;
    EXPECT_LT(zeros, 200u);  // about 40 expected of 10240 random bytes
}

class SecureFileTest : public kivtest::FolderTest {};

// A secure environment is its 128-byte header and whole kilobytes of image:
// any such size is sent, every other one refused.
TEST_F(SecureFileTest, ReadTakesTheHeaderAndWholeKilobytes) {
    struct Row {
        const char* what;
        size_t size;
        int result;
        const char* text;
    };
    const Row rows[] = {
        {"the usual size", 10368, 0, ""},
        {"header only", 128, 0, ""},
        {"header and two kilobytes", 2176, 0, ""},
        {"one more byte", 10369, 40, "Environment file error"},
        {"one byte short", 10367, 40, "Environment file error"},
        {"short of the header", 127, 40, "Environment file error"},
        {"empty", 0, 40, "Environment file error"},
    };
    for (const Row& row : rows) {
        const auto path = dir_ / "secure.bin";
        Bytes bytes(row.size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
        WriteBytes(path, bytes);
        kiv::TakeLastErrorText();
        Bytes out = {9};
        EXPECT_EQ(kiv::ReadSecureEnvironmentFile(path.string(), out), row.result) << row.what;
        EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind(row.text, 0), 0u) << row.what;
        if (row.result == 0) {
            EXPECT_EQ(out, bytes) << row.what;
        } else {
            EXPECT_TRUE(out.empty()) << row.what;
            EXPECT_NE(std::string(kiv::PeekLastErrorText()).find(path.string()), std::string::npos) << row.what;
        }
    }
    Bytes out;
    EXPECT_EQ(kiv::ReadSecureEnvironmentFile((dir_ / "missing.bin").string(), out), 40);
    EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind("Open file error", 0), 0u);
    EXPECT_EQ(kiv::ReadSecureEnvironmentFile(dir_.string(), out), 40);
    EXPECT_EQ(kiv::ReadSecureEnvironmentFile("", out), 40);
}

TEST_F(SecureFileTest, WriteIsWholeOrNothing) {
    const auto path = dir_ / "out.sec";
    const Bytes first(10368, 0x11);
    ASSERT_EQ(kiv::WriteSecureEnvironmentFile(path.string(), first), 0);
    EXPECT_EQ(ReadBytes(path), first);
    // A folder that cannot take the temporary file leaves the old one as it was.
    ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
    const Bytes second(10368, 0x22);
    const int denied = kiv::WriteSecureEnvironmentFile(path.string(), second);
    chmod(dir_.c_str(), 0700);
    if (geteuid() != 0) {
        EXPECT_EQ(denied, 9);
        EXPECT_EQ(ReadBytes(path), first);
        EXPECT_NE(std::string(kiv::PeekLastErrorText()).find(path.string()), std::string::npos);
    }
    EXPECT_EQ(kiv::WriteSecureEnvironmentFile((dir_ / "no-folder" / "x.sec").string(), second), 9);
    EXPECT_EQ(kiv::WriteSecureEnvironmentFile("", second), 9);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace secure_test
