// The secure-programming exports against the programmer emulator: the
// security ID sent, secure environments made, transferred, accepted or
// refused with each status, and the SEC_ID file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/secure_messages.h"
#include "files/secure_environment.h"
#include "frames/command_frames.h"
#include "in_process_emulator.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "secure_params.h"

namespace secure_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kRamWriteCommand = 5;
constexpr int kRamUsageCommand = 7;

class SecureExportsTest : public kivtest::EmulatorTest {
protected:
    SecureExportsTest() : kivtest::EmulatorTest({41, 1, 0x3}) {}

    void SetUp() override {
        kivtest::EmulatorTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("kiv_secure_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        kivtest::EmulatorTest::TearDown();
    }

    std::string PathOf(const char* name) const { return (dir_ / name).string(); }

    // The bytes of every RAM write the programmer got, in order.
    Bytes RamWrites() const {
        Bytes all;
        for (const Bytes& f : FramesToProgrammer()) {
            if (f.size() > 3 && f[2] == kRamWriteCommand) all.insert(all.end(), f.begin() + 3, f.end() - 1);
        }
        return all;
    }

    kivemu::SecureStore Store() {
        kivemu::SecureStore copy;
        emu_->WithSecureStore([&](kivemu::SecureStore& s) { copy = s; });
        return copy;
    }

    std::filesystem::path dir_;
};

TEST_F(SecureExportsTest, SecurityIdSentThroughTheRamBufferInSecureMode) {
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    emu_->ClearLog();
    ASSERT_EQ(KivSecSendSecIdToPrg(&p), 0) << kiv::PeekLastErrorText();

    // The request as it was written: the record with option word 31 and four
    // spare bytes, framed, summed, not scrambled.
    kiv::SecIdRecord record = kiv::BuildSecIdRecord(p, 31);
    Bytes payload(record.begin(), record.end());
    payload.resize(128, 0);
    kiv::SecureFrame frame;
    const size_t length = kiv::BuildSecureFrame(frame, 1, payload, 0);
    EXPECT_EQ(RamWrites(), Bytes(frame.begin(), frame.begin() + static_cast<long>(length)));

    const kivemu::SecureStore store = Store();
    ASSERT_TRUE(store.SecurityId().has_value());
    EXPECT_EQ(Bytes(store.SecurityId()->begin(), store.SecurityId()->end()), Bytes(record.begin(), record.end()));
    // Secure mode before the message, plain mode after it.
    const auto commands = CommandsToProgrammer();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kRamUsageCommand), 2);
    EXPECT_EQ(emu_->Channel(1).ramUsageMode, 0);
    // The record carries the key: the library's copy of the RAM keeps none of it.
    const uint8_t* copy = kiv::Frames().ramWrite;
    EXPECT_EQ(Bytes(copy, copy + 256), Bytes(256, 0));
}

TEST_F(SecureExportsTest, SecureEnvironmentMadeTransferredAndAccepted) {
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    ASSERT_EQ(KivSecSendSecIdToPrg(&p), 0);
    const std::string out = PathOf("line1.sec");
    ASSERT_EQ(KivSecCreateSecEnv(&p, "", out.c_str()), 0) << kiv::PeekLastErrorText();
    ASSERT_EQ(std::filesystem::file_size(out), 10368u);
    ASSERT_EQ(KivSecTransferSecEnv(out.c_str()), 0) << kiv::PeekLastErrorText();
    const kivemu::SecureStore store = Store();
    ASSERT_TRUE(store.Header().has_value());
    EXPECT_EQ(Le16(*store.Header(), 4), 8);
    EXPECT_EQ(std::memcmp(store.Header()->data() + 6, "LINE-1", 6), 0);
}

TEST_F(SecureExportsTest, AHeaderForAnotherIdOrPasswordIsRefused) {
    struct Row {
        const char* what;
        bool sendId;
        const char* textA;
        const char* textB;
        int result;
    };
    const Row rows[] = {
        {"no security ID stored", false, "LINE-1", "pass-phrase", 49},
        {"another security ID", true, "LINE-2", "pass-phrase", 49},
        {"another password", true, "LINE-1", "other-phrase", 50},
        {"the stored one", true, "LINE-1", "pass-phrase", 0},
    };
    for (const Row& row : rows) {
        StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2));
        const SecureEnvParams stored = Params("LINE-1", "pass-phrase", 8);
        if (row.sendId) {
            ASSERT_EQ(KivSecSendSecIdToPrg(&stored), 0) << row.what;
        }
        const SecureEnvParams made = Params(row.textA, row.textB, 8);
        const std::string out = PathOf("env.sec");
        ASSERT_EQ(KivSecCreateSecEnv(&made, nullptr, out.c_str()), 0) << row.what;
        EXPECT_EQ(KivSecTransferSecEnv(out.c_str()), row.result) << row.what;
        if (row.result != 0) {
            EXPECT_EQ(kiv::LastResult(), row.result) << row.what;
        }
    }
}

TEST_F(SecureExportsTest, EachStatusOfTheProgrammerBecomesItsResult) {
    struct Row {
        uint16_t status;
        int result;
    };
    const Row rows[] = {{0x0001, 46}, {0x0002, 47}, {0x0004, 48}, {0x0008, 49}, {0x0010, 50}, {0x0020, 51},
                        {0x0040, 43}, {0x0080, 45}, {0x0200, 52}, {0x0003, 53}, {0x0100, 53}, {0x0000, 0}};
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    for (const Row& row : rows) {
        emu_->WithSecureStore([&](kivemu::SecureStore& s) { s.ForceNextStatus(row.status); });
        EXPECT_EQ(KivSecSendSecIdToPrg(&p), row.result) << row.status;
        if (row.result != 0) {
            EXPECT_EQ(kiv::LastResult(), row.result) << row.status;
        }
    }
}

TEST_F(SecureExportsTest, AMalformedReplyIsAPacketError) {
    using Fault = kivemu::SecureStore::ReplyFault;
    const Fault faults[] = {Fault::Direction, Fault::Sum, Fault::Length};
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    for (Fault fault : faults) {
        emu_->WithSecureStore([&](kivemu::SecureStore& s) { s.SpoilNextReply(fault); });
        EXPECT_EQ(KivSecSendSecIdToPrg(&p), 46) << static_cast<int>(fault);
        EXPECT_STREQ(kiv::PeekLastErrorText(), "Security feature: packet error");
    }
    EXPECT_EQ(KivSecSendSecIdToPrg(&p), 0);  // the next reply is whole again
}

TEST_F(SecureExportsTest, TheImageFollowsWhenTheProgrammerAsksForIt) {
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8 | 32);
    ASSERT_EQ(KivSecSendSecIdToPrg(&p), 0);
    // A secure file made from a synthetic plain environment.
    const Bytes plain = SyntheticEnvironment(10240);
    Bytes file;
    ASSERT_EQ(kiv::MakeSecureEnvironment(p, plain, file), 0);
    const std::string path = PathOf("with-env.sec");
    ASSERT_EQ(kiv::WriteSecureEnvironmentFile(path, file), 0);

    // The header is accepted and the programmer asks for the image, whose
    // carrier, the environment transfer, is not part of this build.
    EXPECT_EQ(KivSecTransferSecEnv(path.c_str()), 55);
    EXPECT_STREQ(kiv::PeekLastErrorText(), "Not available in this build: environment transfer");
    uint16_t status = 0xFFFF;
    Bytes environment;
    emu_->WithSecureStore([&](kivemu::SecureStore& s) {
        status = s.AcceptImage(std::span<const uint8_t>(file).subspan(128));
        environment = s.Environment();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(environment, plain);
}

TEST_F(SecureExportsTest, MessageTypesWithoutPayloadAndTypesThatDoNotExist) {
    emu_->ClearLog();
    kiv::SecureReply reply;
    EXPECT_EQ(kiv::ExchangeSecureFrame(3, {}, reply), 45);
    EXPECT_EQ(kiv::ExchangeSecureFrame(1, Bytes(10, 0), reply), 45);  // a record is 128 bytes
    EXPECT_TRUE(FramesToProgrammer().empty());
    for (uint8_t type : {4, 10, 11}) {
        ASSERT_EQ(kiv::ExchangeSecureFrame(type, {}, reply), 0) << int(type);
        EXPECT_EQ(reply.status, 0) << int(type);
        EXPECT_TRUE(reply.payload.empty()) << int(type);
    }
    // The bytes of a whole file only: a cut one is refused before anything is sent.
    emu_->ClearLog();
    EXPECT_EQ(kiv::TransferSecureEnvironmentBytes(Bytes(10367, 0)), 40);
    EXPECT_TRUE(FramesToProgrammer().empty());
}

TEST_F(SecureExportsTest, CreateRefusesBeforeWritingAnything) {
    struct Row {
        const char* what;
        uint32_t mask;
        const char* envPath;
        int result;
        const char* text;
    };
    const Row rows[] = {
        {"empty mask", 0, "", 67, "Security feature: empty mask for secure environment"},
        {"environment without a path", 32, "", 40, "Environment file error"},
        {"environment without a path, null", 40, nullptr, 40, "Environment file error"},
        {"environment image not in this build", 32, "plain.env", 55,
         "Not available in this build: environment image"},
    };
    const std::string out = PathOf("never.sec");
    for (const Row& row : rows) {
        const SecureEnvParams p = Params("LINE-1", "pass-phrase", row.mask);
        EXPECT_EQ(KivSecCreateSecEnv(&p, row.envPath, out.c_str()), row.result) << row.what;
        EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind(row.text, 0), 0u) << row.what;
        EXPECT_FALSE(std::filesystem::exists(out)) << row.what;
    }
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    EXPECT_EQ(KivSecCreateSecEnv(&p, nullptr, PathOf("no-folder/x.sec").c_str()), 9);
    EXPECT_EQ(KivSecCreateSecEnv(&p, nullptr, nullptr), 9);
    EXPECT_EQ(KivSecCreateSecEnv(nullptr, nullptr, out.c_str()), 55);
}

TEST_F(SecureExportsTest, TransferRefusesAFileOfAnotherSizeWithoutSending) {
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    const std::string good = PathOf("good.sec");
    ASSERT_EQ(KivSecCreateSecEnv(&p, nullptr, good.c_str()), 0);
    std::filesystem::resize_file(good, 10369);
    emu_->ClearLog();
    EXPECT_EQ(KivSecTransferSecEnv(good.c_str()), 40);
    EXPECT_EQ(KivSecTransferSecEnv(PathOf("missing.sec").c_str()), 40);
    EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind("Open file error", 0), 0u);
    EXPECT_EQ(KivSecTransferSecEnv(nullptr), 40);
    EXPECT_TRUE(FramesToProgrammer().empty());
}

TEST_F(SecureExportsTest, SecIdFileWrittenAndReadBack) {
    SecIdFileFields f{};
    std::strcpy(f.Text1, "customer");
    std::strcpy(f.Text2, "product-17");
    std::strcpy(f.Text3, "abc");
    std::strcpy(f.Text4, "def");
    f.Value = 0x4321;
    const std::string path = PathOf("id.sid");
    ASSERT_EQ(KivCreateSecIdFile(&f, path.c_str()), 0) << kiv::PeekLastErrorText();
    EXPECT_EQ(std::filesystem::file_size(path), 76u);
    SecIdFileFields back;
    std::memset(&back, 0x55, sizeof back);
    ASSERT_EQ(KivReadSecIdFile(&back, path.c_str()), 0);
    EXPECT_STREQ(back.Text2, "product-17");
    EXPECT_EQ(back.Value, 0x4321u);
    EXPECT_EQ(back.Text1[0], 0);
}

TEST_F(SecureExportsTest, SecIdFileFailuresNameTheFile) {
    SecIdFileFields f{};
    std::strcpy(f.Text2, "x");
    const std::string good = PathOf("good.sid");
    ASSERT_EQ(KivCreateSecIdFile(&f, good.c_str()), 0);
    std::ifstream in(good, std::ios::binary);
    const Bytes record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    struct Row {
        const char* what;
        Bytes content;   // empty: no file
        const char* text;
    };
    Bytes longer = record;
    longer.push_back(0);
    Bytes badHead = record;
    badHead[0] = 'X';
    const Row rows[] = {
        {"missing", {}, "Can't open file"},
        {"one byte short", Bytes(record.begin(), record.end() - 1), "Error reading SEC_ID file"},
        {"one byte more", longer, "Error reading SEC_ID file"},
        {"not SI", badHead, "Invalid or corrupted SEC_ID file"},
    };
    for (const Row& row : rows) {
        const std::string path = PathOf("case.sid");
        std::filesystem::remove(path);
        if (!row.content.empty()) {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(row.content.data()), static_cast<long>(row.content.size()));
        }
        SecIdFileFields back{};
        EXPECT_EQ(KivReadSecIdFile(&back, path.c_str()), 1) << row.what;
        const std::string text = kiv::PeekLastErrorText();
        EXPECT_EQ(text.rfind(row.text, 0), 0u) << row.what << ": " << text;
        EXPECT_NE(text.find(path), std::string::npos) << row.what;
    }
    EXPECT_EQ(KivCreateSecIdFile(&f, PathOf("no-folder/x.sid").c_str()), 1);
    EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind("Can't open file for writing", 0), 0u);
    EXPECT_EQ(KivCreateSecIdFile(nullptr, good.c_str()), 1);
    EXPECT_EQ(KivReadSecIdFile(nullptr, good.c_str()), 1);
}

}  // namespace
}  // namespace secure_test
