// KivWinComLine programming KeeLoq encoders with a ".ser" file, against the
// kivemu program on a pseudo-terminal: a programmer started holding its
// manufacturer's key (--manufacturer-key), one fresh HCS301 a kivemu run,
// its memory read from the dump kivemu writes at exit and held to the key an
// independent implementation of the cipher computed for its serial number.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/keeloq_vectors.h"
#include "cmdline_process.h"
#include "emulator_fixture.h"
#include "target_memory.h"

extern char** environ;

namespace {

using kivtest::ScratchDir;

constexpr const char* kManufacturerKey = "5CEC6701B79FD949";
constexpr uint64_t kManufacturerKeyValue = 0x5CEC6701B79FD949;
constexpr uint32_t kSeed = 0x0BADCAFE;

// kivemu as a child with its output on a pipe; SIGTERM ends it and it writes
// its dump.
class KivemuProcess {
public:
    explicit KivemuProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        args.insert(args.begin(), KIV_KIVEMU_EXE);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KIV_KIVEMU_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~KivemuProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    KivemuProcess(const KivemuProcess&) = delete;
    KivemuProcess& operator=(const KivemuProcess&) = delete;

    // Reads its output until `text` shows, it ends or ten seconds pass.
    bool WaitFor(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            output_.append(buf, static_cast<size_t>(n));
        }
        return output_.find(text) != std::string::npos;
    }
    // SIGTERM, the rest of its output, its exit status (-1 when it did not exit).
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        WaitFor(std::string(1, '\0'));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Its exit status once it ends by itself (-1 when it did not exit).
    int Wait() {
        if (pid_ <= 0) return -1;
        WaitFor(std::string(1, '\0'));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// An HCS301's twelve words, as its data sheet maps them: the key (0-3), the
// sync counter, the S/N (6-7), the seed (8-9), the configuration word (11).
std::string Hcs301Hex(uint32_t seed) {
    const uint16_t words[12] = {0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint16_t>(seed),
                                static_cast<uint16_t>(seed >> 16), 0, 0x2A00};
    std::map<uint32_t, uint8_t> image;
    for (uint32_t i = 0; i < 12; ++i) {
        image[2 * i] = static_cast<uint8_t>(words[i]);
        image[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return kivemu::FormatIntelHex(image);
}

uint16_t WordOf(const std::map<uint32_t, uint8_t>& image, uint32_t word) {
    const auto low = image.find(2 * word);
    const auto high = image.find(2 * word + 1);
    if (low == image.end() || high == image.end()) return 0xDEAD;
    return static_cast<uint16_t>(low->second | high->second << 8);
}

struct Learning {
    const char* name;
    int mode;  // KeyGenerationAlgorithm
};

void PrintTo(const Learning& learning, std::ostream* os) { *os << learning.name << " learning"; }

class CommandLineEncoder : public ::testing::TestWithParam<Learning> {};

TEST_P(CommandLineEncoder, EachRunProgramsTheNextSerialNumberAndTheKeyMadeFromIt) {
    const Learning learning = GetParam();
    const kivtest::KeeLoqVectors vectors = kivtest::ReadKeeLoqVectors();
    ASSERT_EQ(vectors.error, "");
    ScratchDir dir;
    // The configuration names no "ManKey": the programmer holds its key.
    dir.Write("hcs.cfg", "Com = 0\nDevice = 1081\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n"
                         "VddMin = 5.0\nVddMax = 5.0\nKeyGenerationAlgorithm = " +
                             std::to_string(learning.mode) + "\nFixedSeed = 1\nExtendedSerialNumber = 0\n");
    dir.Write("hcs.hex", Hcs301Hex(kSeed));
    dir.Write("hcs.ser", "SerializationScheme = 2\nStartAddress = 6\nNumberOfWords = 2\nCurrentValue = ABCDEF\n"
                         "IncrementValue = 101\nAccessMethod = 0\n");
    const uint32_t serials[] = {0x00ABCDEF, 0x00ABCEF0, 0x00ABCFF1};
    std::set<uint64_t> keys;
    for (const uint32_t serial : serials) {
        SCOPED_TRACE("S/N " + std::to_string(serial));
        const std::string link = dir.File("kivemu.tty");
        const std::string dump = dir.File("dump.hex");
        KivemuProcess kivemu({"--device", "HCS301", "--manufacturer-key", kManufacturerKey, "--link", link,
                              "--dump", dump, "--com", "1"});
        ASSERT_TRUE(kivemu.WaitFor("kivemu: manufacturer's key held")) << kivemu.Output();
        EXPECT_EQ(kivemu.Output().find(kManufacturerKey), std::string::npos) << "the key is never printed";

        const kivtest::ProcessResult run =
            kivtest::RunCommandLine(kivtest::SplitArgs("/A23 /Chcs.cfg hcs.hex /Shcs.ser /G1 /D2 /W0"), dir.Path(),
                                    {{"KIV_COM1", link}});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_EQ(dir.Read("auto01.res"), "0\n");
        ASSERT_EQ(kivemu.Stop(), 0) << kivemu.Output();

        struct stat st {};
        ASSERT_EQ(stat(dump.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the dump holds a key: its owner's only";
        std::map<uint32_t, uint8_t> part;
        std::string error;
        ASSERT_TRUE(kivemu::ParseIntelHex(dir.Read("dump.hex"), &part, &error)) << error;
        EXPECT_EQ(WordOf(part, 6), serial & 0xFFFF);
        EXPECT_EQ(WordOf(part, 7), serial >> 16);
        const std::optional<uint64_t> key = learning.mode == 1
                                                ? vectors.Secure(kManufacturerKeyValue, serial, kSeed)
                                                : vectors.Normal(kManufacturerKeyValue, serial);
        ASSERT_TRUE(key) << "no vector for this S/N";
        for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(WordOf(part, w), kivtest::KeyWords(*key)[w]) << "key word " << w;
        keys.insert(*key);

        if (serial == serials[0]) {
            // The library's read file of an encoder holds its key too.
            KivemuProcess again({"--device", "HCS301", "--load", dump, "--link", link, "--com", "1"});
            ASSERT_TRUE(again.WaitFor("kivemu: target HCS301")) << again.Output();
            const kivtest::ProcessResult read = kivtest::RunCommandLine(
                kivtest::SplitArgs("/R23 /Chcs.cfg /Fread.hex /G1 /D2 /W0"), dir.Path(), {{"KIV_COM1", link}});
            EXPECT_EQ(read.exitStatus, 0) << read.out << read.err;
            ASSERT_EQ(stat(dir.File("read.hex").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "the read file holds a key: its owner's only";
            std::map<uint32_t, uint8_t> readBack;
            ASSERT_TRUE(kivemu::ParseIntelHex(dir.Read("read.hex"), &readBack, &error)) << error;
            for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(WordOf(readBack, w), kivtest::KeyWords(*key)[w]) << w;
            EXPECT_EQ(again.Stop(), 0);
        }
    }
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_NE(dir.Read("hcs.ser").find("ABD0F2 (Hex)"), std::string::npos) << dir.Read("hcs.ser");
}

INSTANTIATE_TEST_SUITE_P(Learning, CommandLineEncoder,
                         ::testing::Values(Learning{"Normal", 0}, Learning{"Secure", 1}),
                         [](const ::testing::TestParamInfo<Learning>& info) { return std::string(info.param.name); });

// Secure learning from an HCS360's 48-bit seed and an HCS362's 60-bit seed:
// the part gets the published worked key (manufacturer's key
// 5CEC6701B79FD949), the key a standard decoder derives from the seed the
// part transmits. The seed words as the data sheets map them.
TEST(CommandLineEncoderSeeds, LongerSeedsGiveThePublishedKeys) {
    struct Row {
        const char* device;
        int number;
        uint32_t words;
        uint32_t serialWord;
        int seedLength;
        uint64_t seed;
        std::vector<uint32_t> seedWords;  // bits 0-15, 16-31, ...
        uint64_t key;
    };
    const Row rows[] = {
        {"HCS360", 228, 12, 9, 48, 0x13570BADCAFE, {7, 8, 5}, 0xD32E16982B0A6D07},
        {"HCS362", 230, 18, 14, 60, 0x0123456789ABCDE, {8, 9, 10, 11}, 0x1220D1EEB81362A8},
    };
    const kivtest::KeeLoqVectors vectors = kivtest::ReadKeeLoqVectors();
    ASSERT_EQ(vectors.error, "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        // The vectors' own cipher agrees with the published key.
        EXPECT_EQ(row.seedLength == 48 ? vectors.Secure48(kManufacturerKeyValue, 0x00ABCDEF, row.seed)
                                       : vectors.Secure60(kManufacturerKeyValue, row.seed),
                  std::optional<uint64_t>(row.key));
        ScratchDir dir;
        dir.Write("hcs.cfg", "Com = 0\nDevice = " + std::to_string(row.number) +
                                 "\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\nVddMin = 5.0\n"
                                 "VddMax = 5.0\nKeyGenerationAlgorithm = 1\nSeedLength = " +
                                 std::to_string(row.seedLength) + "\nFixedSeed = 1\nExtendedSerialNumber = 0\n");
        std::map<uint32_t, uint8_t> image;
        for (uint32_t i = 0; i < 2 * row.words; ++i) image[i] = 0;
        for (size_t k = 0; k < row.seedWords.size(); ++k) {
            image[2 * row.seedWords[k]] = static_cast<uint8_t>(row.seed >> (16 * k));
            image[2 * row.seedWords[k] + 1] = static_cast<uint8_t>(row.seed >> (16 * k + 8));
        }
        dir.Write("hcs.hex", kivemu::FormatIntelHex(image));
        char ser[200];
        std::snprintf(ser, sizeof ser,
                      "SerializationScheme = 2\nStartAddress = %X\nNumberOfWords = 2\nCurrentValue = ABCDEF\n"
                      "IncrementValue = 1\nAccessMethod = 0\n",
                      row.serialWord);
        dir.Write("hcs.ser", ser);
        const std::string link = dir.File("kivemu.tty");
        const std::string dump = dir.File("dump.hex");
        KivemuProcess kivemu({"--device", row.device, "--manufacturer-key", kManufacturerKey, "--link", link,
                              "--dump", dump, "--com", "1"});
        ASSERT_TRUE(kivemu.WaitFor("kivemu: manufacturer's key held")) << kivemu.Output();
        const kivtest::ProcessResult run = kivtest::RunCommandLine(
            kivtest::SplitArgs("/A23 /Chcs.cfg hcs.hex /Shcs.ser /G1 /D2 /W0"), dir.Path(), {{"KIV_COM1", link}});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        ASSERT_EQ(kivemu.Stop(), 0) << kivemu.Output();
        std::map<uint32_t, uint8_t> part;
        std::string error;
        ASSERT_TRUE(kivemu::ParseIntelHex(dir.Read("dump.hex"), &part, &error)) << error;
        EXPECT_EQ(WordOf(part, row.serialWord), 0xCDEF);
        for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(WordOf(part, w), kivtest::KeyWords(row.key)[w]) << "key word " << w;
    }
}


// Without ExtendedSerialNumber an encoder counts 28 bits: the last number
// of them, 0FFFFFFF, is programmed with its key; the next, 10000000, is
// refused before the part is touched (cut to 28 bits it would be 0000000,
// another part's number and key), the file as it was.
TEST(CommandLineEncoderField, TheLastNumberOfTheFieldIsProgrammedAndTheNextRefusedBeforeThePart) {
    const kivtest::KeeLoqVectors vectors = kivtest::ReadKeeLoqVectors();
    ASSERT_EQ(vectors.error, "");
    ScratchDir dir;
    dir.Write("hcs.cfg", "Com = 0\nDevice = 1081\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n"
                         "VddMin = 5.0\nVddMax = 5.0\nKeyGenerationAlgorithm = 0\nFixedSeed = 1\n"
                         "ExtendedSerialNumber = 0\n");
    dir.Write("hcs.hex", Hcs301Hex(kSeed));
    dir.Write("hcs.ser", "SerializationScheme = 2\nStartAddress = 6\nNumberOfWords = 2\nCurrentValue = 0FFFFFFF\n"
                         "IncrementValue = 1\nAccessMethod = 0\n");
    const std::string link = dir.File("kivemu.tty");
    const std::string dump = dir.File("dump.hex");
    auto part = [&](const std::string& name) {
        std::map<uint32_t, uint8_t> image;
        std::string error;
        EXPECT_TRUE(kivemu::ParseIntelHex(dir.Read(name), &image, &error)) << error;
        return image;
    };
    {
        KivemuProcess kivemu({"--device", "HCS301", "--manufacturer-key", kManufacturerKey, "--link", link,
                              "--dump", dump, "--com", "1"});
        ASSERT_TRUE(kivemu.WaitFor("kivemu: manufacturer's key held")) << kivemu.Output();
        const kivtest::ProcessResult run = kivtest::RunCommandLine(
            kivtest::SplitArgs("/A23 /Chcs.cfg hcs.hex /Shcs.ser /G1 /D2 /W0"), dir.Path(), {{"KIV_COM1", link}});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        ASSERT_EQ(kivemu.Stop(), 0) << kivemu.Output();
        const auto programmed = part("dump.hex");
        EXPECT_EQ(WordOf(programmed, 6), 0xFFFF);
        EXPECT_EQ(WordOf(programmed, 7), 0x0FFF);
        const std::optional<uint64_t> key = vectors.Normal(kManufacturerKeyValue, 0x0FFFFFFF);
        ASSERT_TRUE(key);
        for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(WordOf(programmed, w), kivtest::KeyWords(*key)[w]) << w;
    }
    const std::string left = dir.Read("hcs.ser");
    EXPECT_NE(left.find("CurrentValue = 10000000 (Hex)"), std::string::npos) << left;
    // A fresh part as kivemu holds it, and the part after the refused run.
    {
        KivemuProcess fresh({"--device", "HCS301", "--link", link, "--dump", dir.File("fresh.hex"), "--com", "1"});
        ASSERT_TRUE(fresh.WaitFor("kivemu: target HCS301")) << fresh.Output();
        ASSERT_EQ(fresh.Stop(), 0);
    }
    KivemuProcess kivemu({"--device", "HCS301", "--manufacturer-key", kManufacturerKey, "--link", link, "--dump",
                          dump, "--com", "1"});
    ASSERT_TRUE(kivemu.WaitFor("kivemu: manufacturer's key held")) << kivemu.Output();
    const kivtest::ProcessResult run = kivtest::RunCommandLine(
        kivtest::SplitArgs("/A23 /Chcs.cfg hcs.hex /Shcs.ser /G1 /D2 /W0"), dir.Path(), {{"KIV_COM1", link}});
    EXPECT_EQ(run.exitStatus, 6) << run.out << run.err;
    EXPECT_EQ(kivtest::ClosingMessageOf(run.err).second,
              "Invalid Serialization File: hcs.ser, CurrentValue 10000000: more than the 28 bits of the HCS301's "
              "serial number (ExtendedSerialNumber = 0); no serial number was taken: nothing was written to the part")
        << run.err;
    ASSERT_EQ(kivemu.Stop(), 0) << kivemu.Output();
    EXPECT_TRUE(part("dump.hex") == part("fresh.hex")) << "the part was not touched";
    EXPECT_EQ(dir.Read("hcs.ser"), left);
}

// Each way an encoder's key cannot be made on the line ends with 13 or 14
// and says why: a programmer that holds no manufacturer's key makes none (it
// answers the key request without one), and a key generation other than
// normal (0), secure (1) or simple (2) learning is refused with the
// configuration file. (A programmer below firmware 3 is of the first model,
// which programs no encoders at all: the key step's own refusal of it is
// held in the steps' tests.)
TEST(CommandLineEncoderKey, EachKeyGenerationFailureSaysWhy) {
    struct Row {
        const char* name;
        std::vector<std::string> kivemu;   // besides the device and the link
        const char* keeloqLines;           // of the configuration file, after its first six lines
        int exitStatus;
        const char* reason;                // the closing message's second line (with the serial number's fate)
        bool keyRequested;                 // a key request (command 12) reached the programmer
    };
    const Row rows[] = {
        {"no manufacturer's key in the programmer", {}, "KeyGenerationAlgorithm = 0\n", 13,
         "Invalid manufacturer's key: the programmer made no key: it holds no manufacturer's key (store one in "
         "it first); serial number ABCDEF was given back: nothing was written to the part",
         true},
        {"a key generation the programmer does not know", {"--manufacturer-key", kManufacturerKey},
         "KeyGenerationAlgorithm = 7\n", 14,
         "Value out of range: hcs.cfg, line 7: KeyGenerationAlgorithm = 7 (0-2)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        dir.Write("hcs.cfg", std::string("Com = 0\nDevice = 1081\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n"
                                         "VddMin = 5.0\n") +
                                 row.keeloqLines + "VddMax = 5.0\nFixedSeed = 1\n");
        dir.Write("hcs.hex", Hcs301Hex(kSeed));
        dir.Write("hcs.ser", "SerializationScheme = 2\nStartAddress = 6\nNumberOfWords = 2\nCurrentValue = ABCDEF\n"
                             "IncrementValue = 1\nAccessMethod = 0\n");
        const std::string link = dir.File("kivemu.tty");
        std::vector<std::string> args = {"--device", "HCS301", "--link", link, "--com", "1", "--verbose"};
        args.insert(args.end(), row.kivemu.begin(), row.kivemu.end());
        KivemuProcess kivemu(args);
        ASSERT_TRUE(kivemu.WaitFor("kivemu: target HCS301")) << kivemu.Output();

        const kivtest::ProcessResult run = kivtest::RunCommandLine(
            kivtest::SplitArgs("/A23 /Chcs.cfg hcs.hex /Shcs.ser /G1 /D2 /W0"), dir.Path(), {{"KIV_COM1", link}});
        EXPECT_EQ(run.exitStatus, row.exitStatus) << run.out << run.err;
        EXPECT_EQ(kivtest::ClosingMessageOf(run.err).second, row.reason) << run.err;
        EXPECT_EQ(dir.Read("auto01.res"), std::to_string(row.exitStatus) + "\n");
        kivemu.Stop();
        // kivemu names each frame it answers (--verbose).
        const std::string& heard = kivemu.Output();
        const bool requested = heard.find("key request:") != std::string::npos;
        EXPECT_EQ(requested, row.keyRequested) << heard;
    }
}

// A file that holds an encoder's key is its owner's alone, whether the read
// made it or found it there readable by all (0644); a part without a key
// leaves an existing file's permissions as they were.
TEST(CommandLineEncoderKey, AReadFileHoldingAKeyIsTheOwnersAloneWhetherItExistedOrNot) {
    struct Row {
        const char* name;
        const char* device;
        const char* config;
        mode_t existing;   // 0: no file before
        mode_t after;
    };
    const std::string pic = std::string(kivtest::kConfig) + kivtest::VoltageLines(kivtest::kDevice);
    const std::string hcs = "Com = 0\nDevice = 1081\nPreferences = 276\nBaudRate = 1\nProgrammerType = 1\n"
                            "VddMin = 5.0\nVddMax = 5.0\n";
    const Row rows[] = {
        {"an encoder into a new file", "HCS301", hcs.c_str(), 0, 0600},
        {"an encoder into a file readable by all", "HCS301", hcs.c_str(), 0644, 0600},
        {"an encoder into a file its group reads", "HCS301", hcs.c_str(), 0640, 0600},
        {"a PIC16F877A into a file readable by all", kivtest::kDevice, pic.c_str(), 0644, 0644},
    };
    const mode_t umaskBefore = umask(022);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        dir.Write("read.cfg", row.config);
        // The part holds a key (words 0-3 of an HCS301) from an earlier programming.
        dir.Write("part.hex", std::string(row.device) == "HCS301" ? Hcs301Hex(kSeed) : kivtest::SampleHex());
        if (std::string(row.device) == "HCS301") {
            std::map<uint32_t, uint8_t> image;
            std::string error;
            ASSERT_TRUE(kivemu::ParseIntelHex(dir.Read("part.hex"), &image, &error)) << error;
            for (uint32_t i = 0; i < 8; ++i) image[i] = static_cast<uint8_t>(kManufacturerKeyValue >> (8 * i));
            dir.Write("part.hex", kivemu::FormatIntelHex(image));
        }
        if (row.existing != 0) {
            dir.Write("read.hex", "an earlier read\n");
            ASSERT_EQ(chmod(dir.File("read.hex").c_str(), row.existing), 0);
        }
        const std::string link = dir.File("kivemu.tty");
        KivemuProcess kivemu({"--device", row.device, "--load", dir.File("part.hex"), "--link", link, "--com", "1"});
        ASSERT_TRUE(kivemu.WaitFor(std::string("kivemu: target ") + row.device)) << kivemu.Output();
        const kivtest::ProcessResult read = kivtest::RunCommandLine(
            kivtest::SplitArgs("/R23 /Cread.cfg /Fread.hex /G1 /D2 /W0"), dir.Path(), {{"KIV_COM1", link}});
        EXPECT_EQ(read.exitStatus, 0) << read.out << read.err;
        struct stat st {};
        ASSERT_EQ(stat(dir.File("read.hex").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.after);
        EXPECT_NE(dir.Read("read.hex"), "an earlier read\n");
        kivemu.Stop();
    }
    umask(umaskBefore);
}

// kivemu refuses a key that is not 16 hexadecimal digits, naming it.
TEST(KivemuManufacturerKey, AKeyThatIsNotSixteenHexDigitsIsRefusedByName) {
    for (const char* bad : {"0123456789ABCDE", "0123456789ABCDEF0", "0123456789ABCDEG", ""}) {
        KivemuProcess kivemu({"--manufacturer-key", bad});
        EXPECT_EQ(kivemu.Wait(), 2) << bad;
        EXPECT_NE(kivemu.Output().find(std::string("bad manufacturer's key '") + bad + "'"), std::string::npos)
            << kivemu.Output();
    }
}

}  // namespace
