// A sample of the single faults of the sweep, with the emulator as the kivemu
// program on a real pseudo-terminal and the library on its serial port: the
// faults, the preloaded part and the stable link are kivemu's own options.
// Each sample costs real time-outs, so there are few.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fault_runs.h"
#include "kiv_api.h"
#include "programming_voltages.h"
#include "target_memory.h"
#include "test_folder.h"

extern char** environ;

namespace {

using kivtest::Operation;
using kivtest::Outcome;

const std::string kProgram = std::string(KIV_BINARY_DIR) + "/emulator/kivemu";
constexpr int kCom = 33;  // COM34: KIV_COM34 names kivemu's link

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// kivemu as a child, its output on a pipe, until it prints its line.
class Kivemu {
public:
    explicit Kivemu(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        args.insert(args.begin(), kProgram);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Kivemu() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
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
    // SIGTERM and the exit status; the output is read to its end.
    int Stop() {
        kill(pid_, SIGTERM);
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

class KivemuSample : public kivtest::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        if (access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "kivemu not built";
    }
};

TEST_F(KivemuSample, SingleFaultsThroughKivemuOptionsNeverGiveZeroWithAWrongPartOrFile) {
    // The in-process runs name the frames: the same library sends the same
    // frames to kivemu.
    std::vector<int> verifyFrames, programFrames, readFrames;
    kivtest::Image image;
    std::string wrongOf;
    // Each the first run after the library started, as each kivemu run is:
    // its identify step asks once whether the programmer answers checksum
    // mode 1.
    for (const Operation op : {Operation::Program, Operation::Verify, Operation::Read}) {
        kivtest::FaultRuns runs(dir_, 31);
        ASSERT_EQ(runs.StartError(), "");
        ASSERT_EQ(runs.Run(op).outcome, Outcome::Right) << kivtest::OperationName(op);
        (op == Operation::Program ? programFrames : op == Operation::Verify ? verifyFrames : readFrames) =
            runs.LastCommands();
        image = runs.FileImage();
    }
    auto nth = [](const std::vector<int>& frames, int code, int n) {
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i] == code && --n == 0) return std::to_string(i + 1);
        return std::string("0");
    };
    struct Sample {
        Operation op;
        std::string fault;
        const char* struck;  // what kivemu's output shows of it
    };
    const Sample samples[] = {
        // The lost acknowledge of an advance between data bytes.
        {Operation::Program, "drop,frame=" + nth(programFrames, 36, 20), "increment address: ack+status 11 (byte 0 dropped)"},
        {Operation::Verify, "drop,frame=" + nth(verifyFrames, 36, 20), "increment address: ack+status 11 (byte 0 dropped)"},
        {Operation::Read, "drop,frame=" + nth(readFrames, 36, 30), "increment address: ack+status 11 (byte 0 dropped)"},
        // A read block's answer past the time-out; an advance that reaches the programmer late.
        {Operation::Read, "delay,ms=400,frame=" + nth(readFrames, 3, 5), "read words: ack+data 128 (late 400 ms)"},
        {Operation::Verify, "delay,ms=400,side=pc,frame=" + nth(verifyFrames, 36, 7), "PC bytes faulted: 1"},
        // A garbled status of a block write.
        {Operation::Program, "garble,index=1,mask=0x01,frame=" + nth(programFrames, 2, 3),
         "write words: ack+status 11 (byte 1 garbled)"},
    };
    const std::filesystem::path hex = dir_ / "image.hex";
    const std::filesystem::path link = dir_ / "kivemu.tty";
    setenv(("KIV_COM" + std::to_string(kCom + 1)).c_str(), link.c_str(), 1);
    std::ofstream(dir_ / "sample.cfg") << "Device = " << kivtest::kDevice877A << "\nCom = " << kCom
                                       << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = 278\n"
                                       << kivtest::VoltageLines("PIC16F877A");
    for (const Sample& s : samples) {
        SCOPED_TRACE(std::string(kivtest::OperationName(s.op)) + " with " + s.fault);
        const std::filesystem::path dump = dir_ / "dump.hex";
        std::filesystem::remove(dump);
        std::vector<std::string> args{"--link", link.string(), "--fault", s.fault, "--dump", dump.string(),
                                      "--verbose"};
        if (s.op != Operation::Program) {
            args.push_back("--load");
            args.push_back(hex.string());
        }
        Kivemu kivemu(args);
        ASSERT_TRUE(kivemu.WaitFor("kivemu: fault ")) << "kivemu did not start";
        ASSERT_EQ(KivStartApplication((dir_ / "sample.cfg").c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        ASSERT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();
        KivEnableProgressWindow(0);
        const int result = KivDoAction(static_cast<int>(s.op), 0x1F, 0, 0, 0, 0, nullptr);
        kivtest::Image truth;
        std::string error;
        if (s.op == Operation::Read) {
            const std::filesystem::path saved = dir_ / "read.hex";
            if (result == 0 && KivSaveHexFile(saved.c_str()) == 0) kivemu::ParseIntelHex(ReadFile(saved), &truth, &error);
        }
        KivEndApplication();
        EXPECT_EQ(kivemu.Stop(), 0);
        EXPECT_NE(kivemu.Output().find(s.struck), std::string::npos) << "the fault did not strike";
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << "kivemu leaves its link behind";
        if (s.op == Operation::Program) kivemu::ParseIntelHex(ReadFile(dump), &truth, &error);
        // Held against the image the in-process runs wrote.
        bool right = true;
        for (const auto& [address, byte] : image) {
            const auto it = truth.find(address);
            if (it == truth.end() || it->second != byte) right = false;
        }
        const Outcome outcome = kivtest::Judge(s.op, result, right);
        std::printf("%-7s %-40s result %2d: %s\n", kivtest::OperationName(s.op), s.fault.c_str(), result,
                    kivtest::OutcomeName(outcome));
        EXPECT_NE(outcome, Outcome::WrongZero);
        EXPECT_NE(outcome, Outcome::FalseSeven);
    }
    unsetenv(("KIV_COM" + std::to_string(kCom + 1)).c_str());
}

// kivemu's own gang options: a channel that fails verify, a box that does not
// answer. The library runs standalone programming on the gang's channels.
TEST_F(KivemuSample, GangOptionsFailAChannelAndSilenceABox) {
    const std::filesystem::path link = dir_ / "gang.tty";
    setenv(("KIV_COM" + std::to_string(kCom + 1)).c_str(), link.c_str(), 1);
    const struct {
        const char* name;
        int boxes;
        int exportResult;
        uint32_t processed, passed;
        const char* lastMessage;
    } cases[] = {
        {"one box, channel 2 fails verify", 1, 2048, 4, 3, nullptr},
        {"box 2 does not answer", 2, 1024, 0, 0, "channel 5 (box 2.1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_ / "gang.cfg") << "Device = " << kivtest::kDevice877A << "\nCom = " << kCom
                                         << "\nProgrammerType = 2\nProgrammerMode = 1\nBaudRate = 1"
                                         << "\nNumberOfGangBoxes = " << c.boxes
                                         << "\nGangMapBox1 = 15\nGangMapBox2 = 15\n"
                                         << kivtest::VoltageLines("PIC16F877A");
        Kivemu kivemu({"--link", link.string(), "--profile", "gang", "--channels", "0xFF", "--absent-box", "2",
                       "--fail-verify", "2"});
        ASSERT_TRUE(kivemu.WaitFor("kivemu: KIV2-GANG on ")) << "kivemu did not start";
        ASSERT_EQ(KivStartApplication((dir_ / "gang.cfg").c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        KivEnableProgressWindow(0);
        uint32_t processed = 99, passed = 99;
        EXPECT_EQ(KivStaProgram(&processed, &passed), c.exportResult);
        const std::string message = KivGetLastMessage();
        EXPECT_EQ(processed, c.processed);
        EXPECT_EQ(passed, c.passed);
        if (c.lastMessage != nullptr) {
            EXPECT_NE(message.find(c.lastMessage), std::string::npos) << message;
        }
        KivEndApplication();
        EXPECT_EQ(kivemu.Stop(), 0);
    }
    unsetenv(("KIV_COM" + std::to_string(kCom + 1)).c_str());
}

}  // namespace
