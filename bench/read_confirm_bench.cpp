// What reading every reply the checksum cannot vouch for twice costs a full
// read of a part of each family: the bytes on the wire with the second reads
// and without them, and the wire time at 115200 baud (ten bits a byte).
// The programmer model answers in-process; the figures count bytes, so they
// are the same on every machine.
//
//   read_confirm_bench
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "api/library_entry.h"
#include "fault_runs.h"
#include "link/link.h"

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kiv_read_confirm_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    kiv::OnLibraryAttach();
    std::printf("%-20s %8s %8s %11s %11s %9s %9s %6s\n", "part", "frames", "again", "wire bytes", "without", "s@115200",
                "without", "cost");
    const kivtest::FaultDevice devices[] = {kivtest::kPic16F877A,        kivtest::kPic18F452,
                                            kivtest::k24LC256,           kivtest::kDsPic30F2010,
                                            kivtest::kDsPic33FJ128GP802, kivtest::kPic32MX250F128B,
                                            kivtest::kAt45Db081};
    int failed = 0;
    for (const kivtest::FaultDevice& device : devices) {
        kivtest::FaultRuns runs(dir, 31, device);
        if (!runs.StartError().empty()) {
            std::printf("%-20s %s\n", device.name, runs.StartError().c_str());
            ++failed;
            continue;
        }
        const uint32_t readsBefore = kiv::Link().confirmingReads;
        const uint64_t bytesBefore = kiv::Link().confirmingBytes;
        const uint64_t wireBefore = kiv::Link().bytesOnWire;
        const uint32_t framesBefore = kiv::Link().framesSent;
        const kivtest::RunResult r = runs.Run(kivtest::Operation::Read);
        if (r.result != 0) {
            std::printf("%-20s read ended %d\n", device.name, r.result);
            ++failed;
            continue;
        }
        const uint64_t wire = kiv::Link().bytesOnWire - wireBefore;
        const uint32_t frames = kiv::Link().framesSent - framesBefore;
        const uint64_t again = kiv::Link().confirmingBytes - bytesBefore;
        const uint64_t without = wire - again;
        std::printf("%-20s %8u %8u %11llu %11llu %9.2f %9.2f %5.2fx\n", device.name, frames,
                    kiv::Link().confirmingReads - readsBefore, static_cast<unsigned long long>(wire),
                    static_cast<unsigned long long>(without), wire * 10.0 / 115200, without * 10.0 / 115200,
                    without ? static_cast<double>(wire) / static_cast<double>(without) : 0.0);
    }
    kiv::OnLibraryDetach();
    fs::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
