// Times reading a 2 MB (PIC32-sized) Intel HEX image and selecting devices,
// and prints them next to srec_cat reading the same file and next to the
// figures of an earlier build.
//
//   hex_select_bench [--runs N] [--before FILE] [--figures]
//   hex_select_bench --load-once FILE     (one whole process: attach, select, load)
//
// --figures prints "name value" lines instead of the table; such output of
// an earlier build, given with --before, fills the "before" column
// (bench/before_after.sh makes it). Without --before the figures recorded in
// bench/figures_before.txt are shown.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/library_entry.h"
#include "files/hex_file.h"
#include "kiv_api.h"

// Passed to posix_spawnp so that each child gets this process's environment, including the PATH
// that is searched for srec_cat.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSmallDevice = "PIC16F877A";
constexpr const char* kLargeDevice = "PIC32MZ2048EFM144";
// 2 MiB of data makes 131072 records of 16 bytes and, with one extended address record every 64
// KB, 32 of those.
constexpr uint32_t kImageBytes = 2u * 1024 * 1024;
constexpr uint32_t kPic32FlashStart = 0x1D000000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its vector by value, so sorting leaves the caller's times alone; an even count averages
// the middle two, e.g. {3, 1, 4, 2} sorts to 1 2 3 4 and gives (2 + 3) / 2 = 2.5, and an empty one
// gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Walks menu indices until KivGetMenuItem stops returning 1 and returns the matching item's Id,
// not its index; only items of Kind 2 count, and -1 means the name is absent.
int DeviceNumber(const char* name) {
    KivMenuItem item;
    for (int i = 0; KivGetMenuItem(i, &item) == 1; ++i) {
        if (item.Kind == 2 && item.Name != nullptr && std::strcmp(item.Name, name) == 0)
            return static_cast<int>(item.Id);
    }
    return -1;
}

std::vector<int> AllDeviceNumbers() {
    std::vector<int> numbers;
    KivMenuItem item;
    for (int i = 0; KivGetMenuItem(i, &item) == 1; ++i)
        if (item.Kind == 2) numbers.push_back(static_cast<int>(item.Id));
    return numbers;
}

// 2 MB of program flash as a linker writes it: 16-byte data records, an
// extended address record at every 64 KB, bytes that do not repeat.
void WriteImage(const fs::path& path) {
    std::mt19937 random(12345);
    std::string text;
    text.reserve(6u << 20);
    char line[64];
    for (uint32_t offset = 0; offset < kImageBytes; offset += 16) {
        const uint32_t address = kPic32FlashStart + offset;
        // The start address has its low 16 bits clear, so the first record written is an extended
        // address record.
        if ((address & 0xFFFF) == 0) {
            const unsigned upper = address >> 16;
            // The checksum covers the byte count 2, the type 4 and both bytes of the upper
            // address. For upper 0x1D00 the sum is 2 + 4 + 0x1D + 0 = 0x23, and the checksum is
            // 0x100 - 0x23 = 0xDD.
            const unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
            std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper, (0x100 - (sum & 0xFF)) & 0xFF);
            text += line;
        }
        // The data record's sum starts with its count and both address bytes; type 00 adds
        // nothing.
        unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
        int n = std::snprintf(line, sizeof line, ":10%04X00", address & 0xFFFF);
        for (int i = 0; i < 16; ++i) {
            // The fixed seed makes the file identical on every run, so figures from different
            // builds read the same bytes.
            const unsigned byte = random() & 0xFF;
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", byte);
            sum += byte;
        }
        // The full record is 1 + 2 + 4 + 2 + 32 + 2 + 1 = 44 characters, which fits the 64-byte
        // buffer with its terminating zero.
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    text += ":00000001FF\n";
    // The temporary stream writes the whole text and closes when the statement ends, before the
    // file is timed.
    std::ofstream(path, std::ios::binary) << text;
}

// Wall time of one whole process, its output thrown away; negative when it
// could not be started or failed.
double ProcessMs(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so process creation counts in the figure.
    const auto t0 = Clock::now();
    pid_t pid = 0;
    // posix_spawnp looks up a bare name such as srec_cat in PATH; a spawn that cannot start
    // returns non-zero and the run counts as failed.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = Ms(Clock::now() - t0);
    // A child killed by a signal or ending with a non-zero status gives -1, even though its time
    // was measured.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Median of runs, -1 when any run failed.
double MedianProcessMs(const std::vector<std::string>& args, int runs) {
    std::vector<double> times;
    // This first run is not timed, and its result is ignored.
    ProcessMs(args);  // warm the page cache and the loader
    for (int i = 0; i < runs; ++i) {
        const double ms = ProcessMs(args);
        // A single failed run discards every time taken so far, so that row shows -1.
        if (ms < 0) return -1;
        times.push_back(ms);
    }
    return Median(times);
}

template <typename F>
double MedianMs(int runs, F&& f) {
    std::vector<double> times;
    // One untimed call warms caches before the timed calls. Its result still reaches the caller's
    // failed flag through the lambda.
    f();
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        times.push_back(Ms(Clock::now() - t0));
    }
    return Median(times);
}

std::map<std::string, double> ReadFigures(const std::string& path) {
    std::map<std::string, double> figures;
    std::ifstream in(path);
    std::string name;
    double value;
    // Reads name and value pairs separated by any whitespace. A word starting with '#' throws away
    // the rest of its line. A value that does not parse leaves the stream failed, which ends the
    // loop. A missing file gives an empty map.
    while (in >> name) {
        if (name[0] == '#') {
            std::getline(in, name);
            continue;
        }
        if (in >> value) figures[name] = value;
    }
    return figures;
}

// The child's entry for the whole-process figure. It ends with 2 when the selection fails and 3
// when the load fails; only 0 counts as a success in ProcessMs.
int LoadOnce(const char* path) {
    kiv::OnLibraryAttach();
    const int number = DeviceNumber(kLargeDevice);
    if (number < 0 || KivSelectDevice(number, 0) != 0) return 2;
    const int result = KivLoadHexFile(path);
    kiv::OnLibraryDetach();
    return result == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the other options, and only with exactly one file argument.
    if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0) return LoadOnce(argv[2]);
    int runs = 11;
    bool figuresOnly = false;
    std::string beforePath = std::string(KIV_BENCH_DIR) + "/figures_before.txt";
    for (int i = 1; i < argc; ++i) {
        // A count that is not a number reads as 0, and that is raised to 1.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc) beforePath = argv[++i];
        else if (std::strcmp(argv[i], "--figures") == 0) figuresOnly = true;
        else {
            std::fprintf(stderr, "usage: hex_select_bench [--runs N] [--before FILE] [--figures]\n");
            return 2;
        }
    }

    kiv::OnLibraryAttach();
    const fs::path dir = fs::temp_directory_path() / ("kiv_hex_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path hex = dir / "pic32_2mb.hex";
    WriteImage(hex);

    const int small = DeviceNumber(kSmallDevice);
    const int large = DeviceNumber(kLargeDevice);
    if (small < 0 || large < 0) {
        std::fprintf(stderr, "hex_select_bench: %s or %s is not in the menu\n", kSmallDevice, kLargeDevice);
        return 2;
    }
    std::map<std::string, double> now;
    bool failed = false;
    // A midrange selection is short, so it is repeated ten times as often. Any non-zero return
    // from any call, warm-up included, sets failed.
    now["select_midrange_ms"] = MedianMs(runs * 10, [&] { failed |= KivSelectDevice(small, 0) != 0; });
    now["select_pic32_ms"] = MedianMs(runs * 2, [&] { failed |= KivSelectDevice(large, 0) != 0; });
    const std::vector<int> all = AllDeviceNumbers();
    // The pass over the whole menu is timed a fixed 3 times, whatever --runs says.
    now["select_all_devices_ms"] = MedianMs(3, [&] {
        for (int number : all) failed |= KivSelectDevice(number, 0) != 0;
    });
    // The all-devices pass leaves the menu's last device selected, so the large part is selected
    // again before the reads are timed.
    KivSelectDevice(large, 0);
    now["hex_read_ms"] = MedianMs(runs, [&] { failed |= kiv::ReadHexFile(hex.c_str()) != 0; });
    now["hex_load_export_ms"] = MedianMs(runs, [&] { failed |= KivLoadHexFile(hex.c_str()) != 0; });
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not add a terminating zero. When it fails the path stays empty, the spawn
    // fails, and the row shows -1.
    self[n > 0 ? n : 0] = '\0';
    now["hex_whole_process_ms"] = MedianProcessMs({self, "--load-once", hex.string()}, runs);
    now["srec_cat_whole_process_ms"] =
        MedianProcessMs({"srec_cat", hex.string(), "-intel", "-o", "/dev/null", "-binary"}, runs);
    if (failed) std::fprintf(stderr, "hex_select_bench: a selection or a read failed\n");

    if (figuresOnly) {
        for (const auto& [name, value] : now) std::printf("%s %.3f\n", name.c_str(), value);
    } else {
        const std::map<std::string, double> before = ReadFigures(beforePath);
        // This is -1 when srec_cat could not run, and then the ratio column stays "-".
        const double srec = now["srec_cat_whole_process_ms"];
        std::printf("%s selected %zu devices; HEX file of %u bytes of data (%ju bytes of text); median of %d runs\n",
                    "hex_select_bench:", all.size(), kImageBytes, static_cast<uintmax_t>(fs::file_size(hex)), runs);
        std::printf("%-28s %11s %11s %9s %14s\n", "figure", "before ms", "now ms", "speed-up", "srec_cat / now");
        const char* rows[] = {"select_midrange_ms", "select_pic32_ms",      "select_all_devices_ms",
                              "hex_read_ms",        "hex_load_export_ms",   "hex_whole_process_ms",
                              "srec_cat_whole_process_ms"};
        for (const char* row : rows) {
            const double value = now[row];
            const auto old = before.find(row);
            char oldText[32] = "-", speedText[32] = "-", srecText[32] = "-";
            if (old != before.end()) {
                std::snprintf(oldText, sizeof oldText, "%.3f", old->second);
                // Speed-up is before over now; for example, 6.0 ms before and 1.5 ms now print
                // 4.00x.
                if (value > 0) std::snprintf(speedText, sizeof speedText, "%.2fx", old->second / value);
            }
            // Only the HEX rows are compared with srec_cat, as srec_cat / now, so above 1 means
            // faster than srec_cat.
            if (std::strncmp(row, "hex_", 4) == 0 && srec > 0 && value > 0)
                std::snprintf(srecText, sizeof srecText, "%.2fx", srec / value);
            std::printf("%-28s %11s %11.3f %9s %14s\n", row, oldText, value, speedText, srecText);
        }
        std::printf("before: %s\n", before.empty() ? "(no figures)" : beforePath.c_str());
        std::printf("goals: HEX read at least 3x faster than srec_cat; selection under 0.3 ms (midrange), "
                    "under 3 ms (largest PIC32)\n");
    }
    kiv::OnLibraryDetach();
    fs::remove_all(dir);
    // Only failed selections or reads make the exit status 1; a failed process timing shows only
    // as -1 in its row.
    return failed ? 1 : 0;
}
