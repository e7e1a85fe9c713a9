// Programs and verifies a full 8K-word midrange device, a full 32 KB PIC18
// device, a full 22K-word (66 KB of image) dsPIC30F device and 256 KB of a
// PIC32MX (verified by the executive's CRC, at 460800 only) through the library's exports against the emulator, which paces
// every byte at the line rate, and prints how long each took next to the time
// its bytes needed on the wire.
// The ratio tells what the library adds on top of the line itself; the CPU
// time tells what waiting costs with the sleep-while-waiting flag on.
//
// Each rate runs in a process of its own: the library remembers the fast rate
// a programmer took, and a second connection in the same process would begin
// there and wait out the identify time-outs at a slower line.
//
//   road_bench [DEVICE]                (default PIC16F877A, PIC18F452, dsPIC30F5011, PIC32MX270F256B;
//                                       every rate, 460800 for the PIC32)
//   road_bench --rate BAUD --sleep 0|1 [DEVICE]   (one rate and flag state, in this process)
//
// Both states of the sleep-while-waiting flag are measured: the link must wait
// without spinning in either.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/library_entry.h"
#include "emulator.h"
#include "kiv_api.h"
#include "link/link_transport.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "../tests/support/programming_voltages.h"
#include "target_memory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The system's clock, counting the pauses the protocol prescribes (the
// target's discharge, the port's settling): time the line is idle on purpose,
// which is not the library's own overhead.
class PauseCountingClock final : public kiv::Clock {
public:
    explicit PauseCountingClock(kiv::Clock& system) : system_(system) {}
    uint64_t NowMs() override { return system_.NowMs(); }
    void SleepMs(uint32_t ms) override {
        if (ms >= 50) pausedMs += ms;
        system_.SleepMs(ms);
    }
    void WaitForInputMs(int fd, uint32_t ms) override { system_.WaitForInputMs(fd, ms); }
    uint64_t pausedMs = 0;

private:
    kiv::Clock& system_;
};

PauseCountingClock* pauses = nullptr;

// The serial port, timing each exchange: from one frame going out to the
// next, against the time its bytes needed on the wire. The median of those
// ratios is the model of a run in which every exchange went as the typical
// one did; host scheduling hiccups, which fall on a few exchanges, drop out.
class TimingLine final : public kiv::LinkTransport {
public:
    explicit TimingLine(kiv::LinkTransport& line) : line_(line) {}
    int Open(int port, uint32_t baud) override { baud_ = baud; return line_.Open(port, baud); }
    int Close(int port) override { return line_.Close(port); }
    int SetRate(int port, uint32_t baud) override { baud_ = baud; return line_.SetRate(port, baud); }
    int SetDtr(int port, bool on) override { return line_.SetDtr(port, on); }
    int SetBreak(int port, bool on) override { return line_.SetBreak(port, on); }
    int Purge(int port) override { return line_.Purge(port); }
    int Drain(int port) override { return line_.Drain(port); }
    int Write(int port, const uint8_t* bytes, int count) override {
        const auto now = std::chrono::steady_clock::now();
        Close();
        started_ = now;
        open_ = true;
        bytes_ = count > 0 ? static_cast<uint64_t>(count) : 0;
        pausedAtStart_ = pauses->pausedMs;
        return line_.Write(port, bytes, count);
    }
    int Available(int port) override { return line_.Available(port); }
    int Read(int port, uint8_t* bytes, int count) override {
        const int n = line_.Read(port, bytes, count);
        if (n > 0) bytes_ += static_cast<uint64_t>(n);
        return n;
    }
    void WaitForInput(int port, uint32_t ms) override { line_.WaitForInput(port, ms); }

    void Reset() {
        open_ = false;
        ratios_.clear();
    }
    // The median exchange's time over its wire time (0 with none).
    double MedianRatio() {
        Close();
        if (ratios_.empty()) return 0;
        std::nth_element(ratios_.begin(), ratios_.begin() + static_cast<long>(ratios_.size() / 2), ratios_.end());
        return ratios_[ratios_.size() / 2];
    }

private:
    // An exchange ends where the next begins; one that held a pause the
    // protocol prescribes is not typical and is left out.
    void Close() {
        if (!open_) return;
        open_ = false;
        if (pauses->pausedMs != pausedAtStart_ || baud_ == 0 || bytes_ == 0) return;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        ratios_.push_back(took / (static_cast<double>(bytes_) * 10.0 / baud_));
    }

    kiv::LinkTransport& line_;
    uint32_t baud_ = 0;
    bool open_ = false;
    std::chrono::steady_clock::time_point started_;
    uint64_t bytes_ = 0;
    uint64_t pausedAtStart_ = 0;
    std::vector<double> ratios_;
};

TimingLine* timing = nullptr;

// The emulator's threads take the priority of the thread that starts them:
// started a little above the library's, where the system permits, the
// line's side of the benchmark is not the one the scheduler delays.
void StartAboveNormalPriority(kivemu::Emulator& emulator, bool* started) {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    const bool raised = setpriority(PRIO_PROCESS, static_cast<id_t>(self), -10) == 0;
    *started = emulator.Start();
    if (raised) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(self), before);
    if (!raised) std::fprintf(stderr, "road_bench: the emulator runs at normal priority (not permitted)\n");
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int DeviceNumber(const char* name) {
    KivMenuItem item;
    for (int i = 0; KivGetMenuItem(i, &item) == 1; ++i) {
        const char* itemName = item.Name;
        if (item.Kind == 2 && itemName != nullptr && std::strcmp(itemName, name) == 0)
            return static_cast<int>(item.Id);
    }
    return -1;
}

// A HEX file that fills every program-memory word with a changing pattern
// of the word's implemented bits (eight words a record, the last record full).
void WriteFullImage(const fs::path& path, unsigned words, unsigned wordMask) {
    std::map<uint32_t, uint8_t> image;
    for (unsigned word = 0; word < words; word += 8) {
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned value = ((word + i) * 0x9E37u + 0x155u) & wordMask;
            image[(word + i) * 2] = static_cast<uint8_t>(value & 0xFF);
            image[(word + i) * 2 + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
    std::ofstream(path) << kivemu::FormatIntelHex(image);
}

// The same for a 24-bit part, in the toolchains' layout: byte address = word
// address x 2, four bytes a word (the phantom byte 0).
void WriteFullPic24Image(const fs::path& path, unsigned words) {
    std::map<uint32_t, uint8_t> image;
    for (unsigned word = 0; word < words; word += 4) {
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned value = ((word + i) * 0x9E3779u + 0x155u) & 0xFFFFFF;
            for (unsigned k = 0; k < 4; ++k)
                image[(word + i) * 4 + k] = k < 3 ? static_cast<uint8_t>(value >> (8 * k)) : 0;
        }
    }
    std::ofstream(path) << kivemu::FormatIntelHex(image);
}

// The program flash of a PIC32 part at its physical address, 0x1D000000 on.
void WritePic32Image(const fs::path& path, unsigned bytes) {
    std::map<uint32_t, uint8_t> image;
    for (unsigned offset = 0; offset < bytes; offset += 16) {
        for (unsigned i = 0; i < 16; ++i)
            image[0x1D000000u + offset + i] = static_cast<uint8_t>(((offset + i) * 0x9Du + (offset >> 8)) & 0xFF);
    }
    std::ofstream(path) << kivemu::FormatIntelHex(image);
}

bool IsPic32(const std::string& device) { return device.rfind("PIC32", 0) == 0; }

struct Run {
    double paused = 0;
    double elapsed = 0;
    double cpu = 0;
    double wire = 0;
    double model = 0;
    int result = -1;
};

// Every byte at the rate it crossed at: the link may move to its fast rate
// after the first identify, and an answer goes at the rate of its frame.
double WireSeconds(const kivemu::Emulator& emulator, uint32_t baud) {
    double seconds = 0;
    uint32_t rate = baud;
    for (const auto& entry : emulator.Log()) {
        if (entry.direction == kivemu::Direction::ToProgrammer && entry.baud != 0) rate = entry.baud;
        seconds += static_cast<double>(entry.bytes.size()) * 10.0 / rate;
    }
    return seconds;
}

Run Measure(kivemu::Emulator& emulator, int action, uint32_t baud) {
    emulator.ClearLog();
    timing->Reset();
    Run run;
    const uint64_t paused0 = pauses->pausedMs;
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    run.result = KivDoAction(action, 1, 0, 0, 0, 0, nullptr);
    run.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = ThreadCpuSeconds() - cpu0;
    run.paused = static_cast<double>(pauses->pausedMs - paused0) / 1000.0;
    run.wire = WireSeconds(emulator, baud);
    run.model = timing->MedianRatio();
    return run;
}

struct Rate {
    uint32_t baud;
    int speedIndex;
};
constexpr Rate kRates[] = {{460800, 3}, {115200, 1}};

// Programs and verifies at one rate; prints a row for each. 0 when both
// succeeded, 1 when one failed, 2 when the set-up failed.
int RunRate(const Rate& rate, int sleepFlag, const char* device) {
    // The library is linked statically here so that its clock can be watched;
    // start it as a process that loads it would.
    PauseCountingClock clock(kiv::CurrentClock());
    pauses = &clock;
    kiv::ScopedClock useClock(clock);
    kiv::OnLibraryAttach();
    const fs::path dir = fs::temp_directory_path() / ("kiv_road_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            kiv::OnLibraryDetach();
            std::error_code ignored;
            fs::current_path(fs::temp_directory_path(), ignored);
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};

    const int number = DeviceNumber(device);
    if (number < 0) {
        std::fprintf(stderr, "road_bench: no device %s in the menu\n", device);
        return 2;
    }
    // The whole program memory: 8K 14-bit words, 32 KB of PIC18 bytes, or
    // the 22K 24-bit words of a dsPIC30F5011.
    const bool pic18 = std::string(device).rfind("PIC18", 0) == 0;
    if (std::string(device).rfind("dsPIC", 0) == 0) WriteFullPic24Image(dir / "full.hex", 22528);
    else if (IsPic32(device)) WritePic32Image(dir / "full.hex", 256 * 1024);
    else WriteFullImage(dir / "full.hex", pic18 ? 16384 : 8192, pic18 ? 0xFFFF : 0x3FFF);

    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    options.pacing = std::getenv("ROAD_BENCH_NO_PACING") == nullptr;
    options.device = device;
    options.acceptedBauds = {rate.baud};  // the line stays at the rate under test
    kivemu::Emulator emulator(options);
    bool started = false;
    StartAboveNormalPriority(emulator, &started);
    TimingLine line(kiv::SerialPortTransport());
    timing = &line;
    kiv::ScopedLinkTransport useLine(line);
    if (!started) {
        std::fprintf(stderr, "road_bench: %s\n", emulator.ErrorText().c_str());
        return 2;
    }
    setenv("KIV_COM7", emulator.SlavePath().c_str(), 1);
    // The part's own programming voltages: at the settings' 3.0 V it would
    // not enter programming mode.
    std::ofstream(dir / "bench.cfg") << "Com = 6\nDevice = " << number << "\nBaudRate = " << rate.speedIndex
                                     << "\n" << kivtest::VoltageLines(emulator.Device());
    int r = KivStartApplication((dir / "bench.cfg").c_str());
    if (r == 0) r = KivInitCom(0, 0, 0);
    if (r == 0) r = KivLoadHexAndSerFile((dir / "full.hex").c_str(), "");
    if (r != 0) {
        std::fprintf(stderr, "road_bench: set-up failed with %d: %s\n", r, KivGetLastMessage());
        emulator.Stop();
        return 2;
    }
    KivEnableProgressWindow(0);
    KivSetSleepOnWaitingRS232(sleepFlag);
    int status = 0;
    for (const auto& [action, name] : {std::pair{1, "program"}, std::pair{2, "verify"}}) {
        const Run run = Measure(emulator, action, rate.baud);
        const double busy = run.elapsed - run.paused;
        std::printf("%-12s %-8u %-5d %-7s %10.3f %9.3f %10.3f %7.3f %9.3f %7.3f %9.3f %7.2f%s\n", device, rate.baud,
                    sleepFlag, name,
                    run.elapsed,
                    run.paused, run.wire, run.wire > 0 ? run.elapsed / run.wire : 0.0,
                    run.wire > 0 ? busy / run.wire : 0.0, run.model, run.cpu,
                    run.elapsed > 0 ? 100.0 * run.cpu / run.elapsed : 0.0, run.result == 0 ? "" : "  (failed)");
        if (run.result != 0) {
            std::printf("  result %d: %s\n", run.result, KivGetErrorMessage(run.result));
            status = 1;
        }
    }
    std::fflush(stdout);
    KivReleaseCom();
    emulator.Stop();
    return status;
}

// Runs this program again for one rate; its rows go to the same output.
int RunRateInItsOwnProcess(const Rate& rate, int sleepFlag, const char* device) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = '\0';
    std::string baud = std::to_string(rate.baud);
    char rateOption[] = "--rate";
    char sleepOption[] = "--sleep";
    std::string sleep = std::to_string(sleepFlag);
    char* argv[] = {self, rateOption, baud.data(), sleepOption, sleep.data(), const_cast<char*>(device), nullptr};
    std::fflush(stdout);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return 2;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> devices;
    uint32_t onlyBaud = 0;
    int sleepFlag = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) onlyBaud = static_cast<uint32_t>(std::atol(argv[++i]));
        else if (std::strcmp(argv[i], "--sleep") == 0 && i + 1 < argc) sleepFlag = std::atoi(argv[++i]) != 0 ? 1 : 0;
        else devices.emplace_back(argv[i]);
    }
    if (devices.empty()) devices = {"PIC16F877A", "PIC18F452", "dsPIC30F5011", "PIC32MX270F256B"};
    if (onlyBaud != 0) {
        for (const Rate& rate : kRates)
            if (rate.baud == onlyBaud) return RunRate(rate, sleepFlag, devices.front().c_str());
        std::fprintf(stderr, "road_bench: no rate %u (460800 or 115200)\n", onlyBaud);
        return 2;
    }

    std::printf("%-12s %-8s %-5s %-7s %10s %9s %10s %7s %9s %7s %9s %7s\n", "device", "baud", "sleep", "action",
                "elapsed s", "paused s", "wire s", "ratio", "net ratio", "model", "cpu s", "cpu %");
    int status = 0;
    for (const std::string& device : devices) {
        for (const Rate& rate : kRates) {
            if (IsPic32(device) && rate.baud != 460800) continue;
            for (int sleepFlag : {0, 1}) {
                const int result = RunRateInItsOwnProcess(rate, sleepFlag, device.c_str());
                if (result == 2) return 2;
                status = std::max(status, result);
            }
        }
    }
    std::printf("each rate in a fresh process; paused = pauses the protocol prescribes\n");
    std::printf("ratio = elapsed / wire; net ratio = (elapsed - prescribed pauses) / wire\n");
    std::printf("model = the median exchange's time over its wire time (frame to next frame)\n");
    std::printf("goal: ratio at most 1.15; cpu under 5%% of one core while waiting\n");
    return status;
}
