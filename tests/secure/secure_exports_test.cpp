// The secure-programming exports against the programmer emulator: the
// security ID sent, secure environments made, transferred, accepted or
// refused with each status, and the SEC_ID file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/environment_transfer.h"
#include "api/ram_buffer.h"
#include "api/secure_messages.h"
#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "engine/selection.h"
#include "files/secure_environment.h"
#include "frames/command_frames.h"
#include "in_process_emulator.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/secret_random.h"
#include "secure_params.h"
#include "secure_store.h"

namespace secure_test {
namespace {

using Bytes = std::vector<uint8_t>;
// RamWrites keeps only frames whose third byte is this command value; the RAM-usage value below is
// counted among all commands sent to the programmer.
constexpr int kRamWriteCommand = 5;
constexpr int kRamUsageCommand = 7;
// Device numbers passed to kiv::ApplyDevice. In CreateChecksTheEnvironmentAsItsTransferWould the
// 12F675's saved environment is the one that fits a secure file and the 16F628A's the one too
// large for it.
constexpr uint32_t kPic16F628A = 312;
constexpr uint32_t kPic12F675 = 216;

// Each test runs against the in-process emulator that EmulatorTest sets up, in a private temporary
// folder that is also the working folder for the whole test.
class SecureExportsTest : public kivtest::EmulatorTest {
protected:
    SecureExportsTest() : kivtest::EmulatorTest({41, 1, 0x3}) {}

    void SetUp() override {
        kivtest::EmulatorTest::SetUp();
        // The process ID and the test's name keep concurrent runs and different tests from sharing
        // files; remove_all first clears whatever a previous run of the same test left behind.
        dir_ = std::filesystem::temp_directory_path() /
               ("kiv_secure_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The results file of a transfer is written to the working folder.
        old_ = std::filesystem::current_path();
        // Later tests read auto01.res by a relative path, so this change of working folder is what
        // makes them find the file a transfer or create wrote.
        std::filesystem::current_path(dir_);
    }
    // Device selection and quietMode, which SaveEnvironmentOf turns on, are reset so the next test
    // starts plain. The working folder is restored before dir_ is removed, so the process is never
    // left inside a deleted folder.
    void TearDown() override {
        kiv::ReleaseDevice();
        kiv::State().quietMode = 0;
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        kivtest::EmulatorTest::TearDown();
    }

    std::string PathOf(const char* name) const { return (dir_ / name).string(); }

    // The bytes of every RAM write the programmer got, in order.
    Bytes RamWrites() const {
        Bytes all;
        // The size guard skips frames too short to carry data. Each kept frame loses its three
        // leading bytes and its last one, and the rest is appended in order, so data split over
        // several writes compares as one run of bytes.
        for (const Bytes& f : FramesToProgrammer()) {
            if (f.size() > 3 && f[2] == kRamWriteCommand) all.insert(all.end(), f.begin() + 3, f.end() - 1);
        }
        return all;
    }

    // Copies the emulator's secure store inside WithSecureStore, so later assertions read a
    // snapshot and not the live store.
    kivemu::SecureStore Store() {
        kivemu::SecureStore copy;
        emu_->WithSecureStore([&](kivemu::SecureStore& s) { copy = s; });
        return copy;
    }

    // A saved environment of the device with a small program loaded.
    std::string SaveEnvironmentOf(uint32_t device, const char* name) {
        // The built-in database must be registered before ApplyDevice can find the device number.
        kiv::RegisterBuiltinDatabase();
        EXPECT_EQ(kiv::ApplyDevice(device, 0), 0);
        const std::string hex = PathOf("program.hex");
        // An Intel HEX data record of four bytes at address 0, followed by the end-of-file record.
        std::ofstream(hex) << ":0400000001020304F2\n:00000001FF\n";
        // EXPECT rather than ASSERT is used so a failure still returns the path; the caller's own
        // checks then fail on the missing or empty file.
        EXPECT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();
        kiv::State().quietMode = 1;
        const std::string env = PathOf(name);
        EXPECT_EQ(KivSaveEnvironment(env.c_str()), 0) << kiv::PeekLastErrorText();
        return env;
    }

    // Returns an empty vector when the file cannot be opened, which size checks then catch.
    static Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    std::filesystem::path old_;
};

TEST_F(SecureExportsTest, SecurityIdSentThroughTheRamBufferInSecureMode) {
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    emu_->ClearLog();
    ASSERT_EQ(KivSecSendSecIdToPrg(&p), 0) << kiv::PeekLastErrorText();

    // The request as it was written: the record with option word 31 and four
    // spare bytes, framed, summed, not scrambled.
    kiv::SecIdRecord record = kiv::BuildSecIdRecord(p, 31);
    Bytes payload(record.begin(), record.end());
    // The payload is padded with zero bytes to a whole 128-byte record before framing, matching
    // what KivSecSendSecIdToPrg must have written.
    payload.resize(128, 0);
    kiv::SecureFrame frame;
    const size_t length = kiv::BuildSecureFrame(frame, 1, payload, 0);
    // Only the first length bytes of the frame buffer are meaningful; RamWrites joins every write,
    // so the frame matches even if it went over in several writes.
    EXPECT_EQ(RamWrites(), Bytes(frame.begin(), frame.begin() + static_cast<long>(length)));

    const kivemu::SecureStore store = Store();
    ASSERT_TRUE(store.SecurityId().has_value());
    // The emulator's store holds exactly the record built here, so the programmer side received it
    // intact.
    EXPECT_EQ(Bytes(store.SecurityId()->begin(), store.SecurityId()->end()), Bytes(record.begin(), record.end()));
    // Secure mode before the message, plain mode after it.
    const auto commands = CommandsToProgrammer();
    // Exactly two RAM-usage commands: one into secure mode and one back. The channel's mode of 0
    // afterwards confirms the way back was taken.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kRamUsageCommand), 2);
    EXPECT_EQ(emu_->Channel(1).ramUsageMode, 0);
    // The record carries the key: neither the library's copy of the RAM nor
    // the parameters of the run that wrote it keep any of it.
    const uint8_t* copy = kiv::RamImage().data();
    // The first 256 bytes of both buffers must be zero once the call returns, so the record was
    // cleared from each.
    EXPECT_EQ(Bytes(copy, copy + 256), Bytes(256, 0));
    const uint8_t* sent = kiv::Run().params.ram.data;
    EXPECT_EQ(Bytes(sent, sent + 256), Bytes(256, 0));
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
    // Offset 4 of the accepted header holds the option word, here 8 from mask 8. The six bytes
    // from offset 6 are text A.
    EXPECT_EQ(Le16(*store.Header(), 4), 8);
    EXPECT_EQ(std::memcmp(store.Header()->data() + 6, "LINE-1", 6), 0);
}

// A stream of test bytes handed out across calls, and how many were asked for.
size_t g_streamAt = 0;
// Multiplying by an odd number is a one-to-one map modulo 256, so any 256 consecutive k give 256
// different bytes. For example, k=0 gives 0x35 and k=1 gives 0xD2. A skipped, repeated or
// reordered draw therefore shows in the comparison.
uint8_t StreamByte(size_t k) { return static_cast<uint8_t>(k * 0x9D + 0x35); }
// g_streamAt carries over from call to call, so after all draws it equals the total number of
// bytes requested, however the code split its requests.
int StreamSource(uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = StreamByte(g_streamAt++);
    return 0;
}
int FailingSource(uint8_t*, size_t) { return EAGAIN; }

// Made without its image, a secure environment's image part is the system's
// random source's (here one the test puts in its place), every byte of it
// as the file deciphers; a source that fails writes no file and says why.
TEST_F(SecureExportsTest, AnEnvironmentWithoutItsImageTakesItsBytesFromTheRandomSource) {
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    const std::string out = PathOf("line1.sec");
    {
        // The counter is global and must be reset, or bytes counted in an earlier test would shift
        // the expected stream.
        g_streamAt = 0;
        kiv::ScopedSecretRandomSource source(StreamSource);
        ASSERT_EQ(KivSecCreateSecEnv(&p, "", out.c_str()), 0) << kiv::PeekLastErrorText();
    }
    // Exactly the image's 10240 bytes were drawn from the source, and no more.
    EXPECT_EQ(g_streamAt, 10240u);
    Bytes file = ReadFile(out);
    ASSERT_EQ(file.size(), 10368u);
    const auto key = KeyOf(p);
    // Every 128-byte step is deciphered, the header included, mirroring how the file was
    // enciphered.
    for (size_t at = 0; at < file.size(); at += 128)
        kivemu::SkipjackDecipher(std::span<uint8_t>(file).subspan(at, 128), key);
    Bytes expected(10240);
    for (size_t k = 0; k < expected.size(); ++k) expected[k] = StreamByte(k);
    EXPECT_EQ(Bytes(file.begin() + 128, file.end()), expected);

    const std::string never = PathOf("never.sec");
    // The failing source stays in place until the end of the test, replacing StreamSource, which
    // went out of scope with its braces.
    kiv::ScopedSecretRandomSource broken(FailingSource);
    EXPECT_EQ(KivSecCreateSecEnv(&p, "", never.c_str()), 40);
    // The whole text is compared: the fixed sentence, a line break, then getrandom and strerror of
    // the source's error code.
    EXPECT_EQ(std::string(kiv::PeekLastErrorText()),
              "The system's random source failed:\ngetrandom: " + std::string(std::strerror(EAGAIN)));
    EXPECT_FALSE(std::filesystem::exists(never));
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
        // Each row calls StartWith before anything is sent, so an ID stored in one row plays no
        // part in the next. The first row never sends an ID at all.
        StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2));
        const SecureEnvParams stored = Params("LINE-1", "pass-phrase", 8);
        if (row.sendId) {
            ASSERT_EQ(KivSecSendSecIdToPrg(&stored), 0) << row.what;
        }
        const SecureEnvParams made = Params(row.textA, row.textB, 8);
        const std::string out = PathOf("env.sec");
        // The file is always made under the row's texts, while the programmer holds
        // LINE-1/pass-phrase. A different ID gives 49 and a different password gives 50.
        ASSERT_EQ(KivSecCreateSecEnv(&made, nullptr, out.c_str()), 0) << row.what;
        EXPECT_EQ(KivSecTransferSecEnv(out.c_str()), row.result) << row.what;
        if (row.result != 0) {
            // kiv::LastResult must agree with the returned code for each refusal.
            EXPECT_EQ(kiv::LastResult(), row.result) << row.what;
        }
    }
}

TEST_F(SecureExportsTest, EachStatusOfTheProgrammerBecomesItsResult) {
    struct Row {
        uint16_t status;
        int result;
    };
    // Each single status bit maps to its own result. Two bits together, such as 0x0003 (bits
    // 0x0001 and 0x0002), give 53 rather than 46 or 47, as the unlisted bit 0x0100 does. A status
    // of zero is success.
    const Row rows[] = {{0x0001, 46}, {0x0002, 47}, {0x0004, 48}, {0x0008, 49}, {0x0010, 50}, {0x0020, 51},
                        {0x0040, 43}, {0x0080, 45}, {0x0200, 52}, {0x0003, 53}, {0x0100, 53}, {0x0000, 0}};
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    for (const Row& row : rows) {
        // The forced status covers the next reply only, so each row sets it again before its own
        // send.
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
        // A wrong direction, a wrong sum and a wrong length all give the same result, 46, and the
        // same text.
        EXPECT_EQ(KivSecSendSecIdToPrg(&p), 46) << static_cast<int>(fault);
        EXPECT_STREQ(kiv::PeekLastErrorText(), "Security feature: packet error");
    }
    EXPECT_EQ(KivSecSendSecIdToPrg(&p), 0);  // the next reply is whole again
}

TEST_F(SecureExportsTest, TheImageFollowsWhenTheProgrammerAsksForIt) {
    kiv::RegisterBuiltinDatabase();
    ASSERT_EQ(kiv::ApplyDevice(kPic16F628A, 0), 0);
    // Mask 8 | 32, that is 40: 32 asks for the image to follow the header.
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8 | 32);
    ASSERT_EQ(KivSecSendSecIdToPrg(&p), 0);
    // A secure file made from a synthetic plain environment.
    const Bytes plain = SyntheticEnvironment(10240);
    Bytes file;
    ASSERT_EQ(kiv::MakeSecureEnvironment(p, plain, file), 0);
    const std::string path = PathOf("with-env.sec");
    ASSERT_EQ(kiv::WriteSecureEnvironmentFile(path, file), 0);

    // The header is accepted, the programmer asks for the image and it goes
    // as an environment transfer into the programmer's flash, which keeps it
    // as it came (the read-back compares it), while the secure side keeps it
    // deciphered.
    emu_->ClearLog();
    EXPECT_EQ(KivSecTransferSecEnv(path.c_str()), 0) << kiv::PeekLastErrorText();
    // The secure side holds the plain 10240 bytes, while the programmer's flash holds the
    // enciphered image, meaning the file after its 128-byte header.
    EXPECT_EQ(Store().Environment(), plain);
    EXPECT_FALSE(Store().ImageExpected());
    const Bytes stored = emu_->StoredEnvironment(0);
    const Bytes image(file.begin() + 128, file.end());
    ASSERT_GE(stored.size(), 557u);
    // std::equal reads stored.size() bytes of image, so the stored environment may be no longer
    // than the image's 10240 bytes; the ASSERT above sets its least size.
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), image.begin()));
    const std::vector<int> commands = CommandsToProgrammer();
    EXPECT_NE(std::find(commands.begin(), commands.end(), 2), commands.end());  // the image's blocks
    // The device is no longer marked as a serial-flash device.
    EXPECT_EQ(kiv::CurrentDevice().bIntAt45, 0u);
}

TEST_F(SecureExportsTest, ARealEnvironmentIsSecuredSentAndAcceptedOnlyUnderItsId) {
    const std::string env = SaveEnvironmentOf(kPic12F675, "line.env");
    const Bytes plain = ReadFile(env);
    ASSERT_GT(plain.size(), 557u);
    // The 12F675's saved environment is shorter than a secure image. The lines below check that it
    // arrives first, followed only by zero bytes up to 10240.
    ASSERT_LT(plain.size(), 10240u);  // a small part's environment is padded
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8 | 32);
    ASSERT_EQ(KivSecSendSecIdToPrg(&p), 0) << kiv::PeekLastErrorText();
    const std::string sec = PathOf("line.sec");
    ASSERT_EQ(KivSecCreateSecEnv(&p, env.c_str(), sec.c_str()), 0) << kiv::PeekLastErrorText();
    EXPECT_EQ(std::filesystem::file_size(sec), 10368u);

    emu_->ClearLog();
    ASSERT_EQ(KivSecTransferSecEnv(sec.c_str()), 0) << kiv::PeekLastErrorText();
    const Bytes accepted = Store().Environment();
    ASSERT_EQ(accepted.size(), 10240u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), accepted.begin()));
    EXPECT_TRUE(std::all_of(accepted.begin() + static_cast<long>(plain.size()), accepted.end(),
                            [](uint8_t b) { return b == 0; }));
    // The results file sits in the working folder, dir_, and its first line holds the transfer's
    // result code.
    std::ifstream results("auto01.res");
    std::string line;
    ASSERT_TRUE(std::getline(results, line));
    EXPECT_EQ(line, "0");

    // Another line's ID in the programmer: the header is refused, no image goes.
    const SecureEnvParams other = Params("LINE-2", "pass-phrase", 8 | 32);
    ASSERT_EQ(KivSecSendSecIdToPrg(&other), 0);
    emu_->ClearLog();
    EXPECT_EQ(KivSecTransferSecEnv(sec.c_str()), 49);
    EXPECT_EQ(kiv::LastResult(), 49u);
    const std::vector<int> commands = CommandsToProgrammer();
    // After the header is refused, no frame carrying command 2 reaches the programmer, so the
    // image was never sent.
    EXPECT_EQ(std::find(commands.begin(), commands.end(), 2), commands.end());
}

TEST_F(SecureExportsTest, CreateChecksTheEnvironmentAsItsTransferWould) {
    const std::string small = SaveEnvironmentOf(kPic12F675, "small.env");
    Bytes changed = ReadFile(small);
    // Flipping one bit at offset 700 needs a saved environment longer than 700 bytes. Create must
    // then report a checksum error, just as a transfer of that environment would.
    changed[700] ^= 0x10;
    std::ofstream(PathOf("changed.env"), std::ios::binary)
        .write(reinterpret_cast<const char*>(changed.data()), static_cast<long>(changed.size()));
    const std::string large = SaveEnvironmentOf(kPic16F628A, "large.env");
    const std::string largeSize = std::to_string(std::filesystem::file_size(large));

    struct Row {
        const char* what;
        std::string env;
        const char* text;
        std::string detail;  // also in the text
    };
    // The two large-environment rows check that one refusal text names both the file's own size
    // and the 10240-byte limit.
    const Row rows[] = {
        {"a changed byte", PathOf("changed.env"), "Checksum error", ""},
        {"missing", PathOf("missing.env"), "Open file error", ""},
        {"more than a secure environment holds", large, "Image size error", largeSize + " bytes"},
        {"more than a secure environment holds", large, "Image size error", "10240 bytes"},
    };
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 32);
    const std::string out = PathOf("never.sec");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The results file is removed before each row, so the getline below reads the 40 this row
        // wrote and not an older file.
        std::filesystem::remove("auto01.res");
        EXPECT_EQ(KivSecCreateSecEnv(&p, row.env.c_str(), out.c_str()), 40);
        const std::string text = kiv::PeekLastErrorText();
        EXPECT_EQ(text.rfind(row.text, 0), 0u) << text;
        EXPECT_NE(text.find(row.detail), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(out));
        std::ifstream results("auto01.res");
        std::string line;
        ASSERT_TRUE(std::getline(results, line));
        EXPECT_EQ(line, "40");
    }
    // The plain image stops at the file's size, padded to what the secure file carries.
    Bytes image;
    // BuildPlainEnvironmentImage pads a short file out to the full image size, with the file's
    // bytes first.
    ASSERT_EQ(kiv::BuildPlainEnvironmentImage(small.c_str(), image), 0);
    const Bytes file = ReadFile(small);
    ASSERT_EQ(image.size(), 10240u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), image.begin()));
}

TEST_F(SecureExportsTest, MessageTypesWithoutPayloadAndTypesThatDoNotExist) {
    emu_->ClearLog();
    kiv::SecureReply reply;
    // Type 3 with no payload and type 1 with a 10-byte payload are both refused with 45, and
    // neither puts a frame on the line.
    EXPECT_EQ(kiv::ExchangeSecureFrame(3, {}, reply), 45);
    EXPECT_EQ(kiv::ExchangeSecureFrame(1, Bytes(10, 0), reply), 45);  // a record is 128 bytes
    EXPECT_TRUE(FramesToProgrammer().empty());
    for (uint8_t type : {4, 10, 11}) {
        // Types 4, 10 and 11 take an empty payload; the emulator answers each with status 0 and an
        // empty reply payload.
        ASSERT_EQ(kiv::ExchangeSecureFrame(type, {}, reply), 0) << int(type);
        EXPECT_EQ(reply.status, 0) << int(type);
        EXPECT_TRUE(reply.payload.empty()) << int(type);
    }
    // The bytes of a whole file only: a cut one is refused before anything is sent.
    emu_->ClearLog();
    // One byte short of 10368 is refused with 40 before any frame goes.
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
        {"environment file missing", 32, "missing.env", 40, "Open file error"},
    };
    const std::string out = PathOf("never.sec");
    for (const Row& row : rows) {
        const SecureEnvParams p = Params("LINE-1", "pass-phrase", row.mask);
        // Each refusal comes before the output file exists. The empty mask gives 67; a mask with
        // bit 32 but no usable environment path gives 40.
        EXPECT_EQ(KivSecCreateSecEnv(&p, row.envPath, out.c_str()), row.result) << row.what;
        EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind(row.text, 0), 0u) << row.what;
        EXPECT_FALSE(std::filesystem::exists(out)) << row.what;
    }
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    // An output path in a missing folder and a null output path both give 9; null parameters give
    // 55.
    EXPECT_EQ(KivSecCreateSecEnv(&p, nullptr, PathOf("no-folder/x.sec").c_str()), 9);
    EXPECT_EQ(KivSecCreateSecEnv(&p, nullptr, nullptr), 9);
    EXPECT_EQ(KivSecCreateSecEnv(nullptr, nullptr, out.c_str()), 55);
}

TEST_F(SecureExportsTest, TransferRefusesAFileOfAnotherSizeWithoutSending) {
    const SecureEnvParams p = Params("LINE-1", "pass-phrase", 8);
    const std::string good = PathOf("good.sec");
    ASSERT_EQ(KivSecCreateSecEnv(&p, nullptr, good.c_str()), 0);
    // One byte over the size; the file is otherwise valid. The log is cleared after creation, so
    // the final check covers all three refused transfers.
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
    // With umask 022 a plain create would leave the file readable by group and others, so finding
    // owner read and write only shows the code narrowed the mode itself. The old mask is restored
    // right after.
    const mode_t mask = umask(022);
    ASSERT_EQ(KivCreateSecIdFile(&f, path.c_str()), 0) << kiv::PeekLastErrorText();
    umask(mask);
    EXPECT_EQ(std::filesystem::file_size(path), 76u);
    // The digests of the passwords are the owner's alone.
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SecIdFileFields back;
    // Filling with 0x55 shows any field the read leaves alone. Text2 and Value come back as
    // written, while Text1 comes back empty although it was set.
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
    // Built here from the good record; used after the loop as a record followed by extra bytes.
    Bytes longer = record;
    longer.push_back(0);
    Bytes badHead = record;
    // Changing only the first byte is enough for the file to be refused as invalid or corrupted.
    badHead[0] = 'X';
    const Row rows[] = {
        {"missing", {}, "Can't open file"},
        {"one byte short", Bytes(record.begin(), record.end() - 1), "Error reading SEC_ID file"},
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
        // Every failure text names the file's path.
        EXPECT_NE(text.find(path), std::string::npos) << row.what;
    }
    // The record is the first 76 bytes: what follows it is not read.
    const std::string trailing = PathOf("trailing.sid");
    {
        std::ofstream out(trailing, std::ios::binary);
        out.write(reinterpret_cast<const char*>(longer.data()), static_cast<long>(longer.size()));
        // A zero byte and then "and more" follow the 76-byte record. The read still succeeds and
        // returns the record's own Text2.
        out << "and more";
    }
    SecIdFileFields back{};
    EXPECT_EQ(KivReadSecIdFile(&back, trailing.c_str()), 0) << kiv::PeekLastErrorText();
    EXPECT_STREQ(back.Text2, "x");
    // Failures of the SEC_ID exports return 1: an unwritable path, a null field block for create,
    // and a null field block for read.
    EXPECT_EQ(KivCreateSecIdFile(&f, PathOf("no-folder/x.sid").c_str()), 1);
    EXPECT_EQ(std::string(kiv::PeekLastErrorText()).rfind("Can't open file for writing", 0), 0u);
    EXPECT_EQ(KivCreateSecIdFile(nullptr, good.c_str()), 1);
    EXPECT_EQ(KivReadSecIdFile(nullptr, good.c_str()), 1);
}

}  // namespace
}  // namespace secure_test
