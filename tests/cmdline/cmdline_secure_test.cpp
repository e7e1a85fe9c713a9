// KivWinComLine /U: a secure environment file sent to the emulated programmer
// as a real process; the programmer's verdict is the exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator.h"
#include "emulator_fixture.h"
#include "secure_store.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kivtest::CommandLineOnEmulator;

Bytes Record(const char* textA, const char* textB, uint16_t option) {
    Bytes r(124, 0);
    r[0] = 'B';
    r[1] = 'L';
    r[2] = 1;
    r[3] = 1;
    r[4] = static_cast<uint8_t>(option);
    std::memcpy(&r[6], textA, strnlen(textA, 16));
    std::memcpy(&r[22], textB, strnlen(textB, 16));
    return r;
}

std::array<uint8_t, 10> KeyOf(const Bytes& record) {
    std::array<uint8_t, 10> key{};
    std::memcpy(key.data(), &record[22], key.size());
    return key;
}

// A secure environment file as the library makes one: the record and four
// spare bytes, then 10240 image bytes, enciphered 128 bytes at a time.
// With `image` the image part is that environment image, else filler.
std::string SecureFile(const Bytes& record, const Bytes& image = {}) {
    Bytes file = record;
    file.resize(10368, 0);
    for (size_t i = 128; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13);
    std::copy(image.begin(), image.end(), file.begin() + 128);
    for (size_t at = 0; at < file.size(); at += 128) {
        kivemu::SkipjackEncipher(std::span<uint8_t>(file).subspan(at, 128), KeyOf(record));
    }
    return std::string(file.begin(), file.end());
}

// The programmer already holds this security ID, as after the PC sent it.
void StoreId(kivemu::Emulator& emu, const Bytes& record) {
    std::array<uint8_t, 256> ram{};
    ram[0] = 128 + 5;
    ram[2] = 1;
    ram[5] = 1;
    std::memcpy(&ram[6], record.data(), record.size());
    uint8_t sum = 0;
    for (size_t i = 1; i <= 133; ++i) sum = static_cast<uint8_t>(sum + ram[i]);
    ram[134] = sum;
    emu.WithSecureStore([&](kivemu::SecureStore& s) { ASSERT_TRUE(s.Serve(ram, nullptr)); });
}

TEST_F(CommandLineOnEmulator, SecureEnvironmentAcceptedOrRefusedByTheProgrammer) {
    StoreId(*emulator_, Record("LINE-1", "pass-phrase", 31));
    struct Row {
        const char* what;
        std::string content;
        int exitStatus;
    };
    const std::string good = SecureFile(Record("LINE-1", "pass-phrase", 8));
    // An environment image as far as the programmer looks at it: version 1.1.
    Bytes image(10240, 0);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    image[0] = 1;
    image[1] = 1;
    const Row rows[] = {
        {"made for the stored ID", good, 0},
        {"with its environment image", SecureFile(Record("LINE-1", "pass-phrase", 8 | 32), image), 0},
        {"made for another ID", SecureFile(Record("LINE-2", "pass-phrase", 8)), 49},
        {"one byte more", good + std::string(1, '\0'), 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dir_.Write("env.sec", row.content);
        const auto run = Run("/Uenv.sec /Ckiv.cfg /G1 /D2 /W0");
        EXPECT_EQ(run.exitStatus, row.exitStatus) << run.err;
        EXPECT_EQ(dir_.Read("auto01.res"), std::to_string(row.exitStatus) + "\n");
    }
    bool accepted = false;
    Bytes environment;
    emulator_->WithSecureStore([&](kivemu::SecureStore& s) {
        accepted = s.Header().has_value();
        environment = s.Environment();
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(environment, image);  // the image went through the environment transfer
}

}  // namespace
