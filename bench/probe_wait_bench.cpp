// What a programmer that answers checksum mode 0 alone costs each
// KivWinComLine run beside one that answers both modes: the run's whole
// lifecycle as the front end drives it (start the library, open the port,
// load the HEX file, the action, release the port, end the library), once
// per part as a production line runs it, for a part of several families.
//
// Each port opening asks the programmer once whether it answers mode 1 (an
// identify frame announced in mode 1); one that answers mode 0 alone stays
// silent, and the probe waits. The mode-0 programmer is measured twice in the
// same run: with the probe's wait as it is now (by the line's rate) and, as
// the reference, with the wait it replaced (the link's byte time-out of 5
// ticks, 250 ms), set through the link's probeTicks. Its other extra cost, the
// memory reads sent again where the mode-0 sum cannot vouch for a reply, is
// the same in both and shown apart.
//
// The programmer model answers in-process and time is a clock that moves
// only when the library sleeps or waits: the figures count bytes and waits,
// so they are the same on every machine. Time is the bytes on the wire at
// 115200 baud (ten bits a byte) and the clock's movement.
//
//   probe_wait_bench [RUNS]     (RUNS per programmer and part, default 3)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/library_entry.h"
#include "emulator.h"
#include "fault_runs.h"
#include "in_process_emulator.h"
#include "kiv_api.h"
#include "link/link.h"
#include "link/link_transport.h"
#include "platform/clock.h"
#include "programming_voltages.h"
#include "target_memory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPort = 30;  // never opened: the line is in-process
constexpr uint32_t kAllMemories = 0x1F;
constexpr int kVerify = 2;

struct Part {
    const char* family;
    kivtest::FaultDevice device;
};

const Part kParts[] = {
    {"midrange", kivtest::kPic16F877A},
    {"PIC18", kivtest::kPic18F452},
    {"dsPIC33", kivtest::kDsPic33FJ128GP802},
    {"PIC32", kivtest::kPic32MX250F128B},
    {"serial EEPROM", kivtest::k24LC256},
};

// A programmer and the probe's wait.
struct Setup {
    const char* name;
    uint8_t modes;        // bit 0 mode 0, bit 1 mode 1
    uint16_t probeTicks;  // 0: as the link sets it now
};

const Setup kSetups[] = {
    {"both modes", 0x3, 0},
    {"mode 0, wait now", 0x1, 0},
    {"mode 0, 250 ms wait", 0x1, kiv::kByteTimeoutTicks},
};

struct Cost {
    bool ok = true;
    double seconds = 0;
    uint32_t probes = 0;     // mode-1 identify frames sent while DllMode was 0
    uint32_t readAgain = 0;  // memory reads sent again to confirm a reply
    double readAgainSeconds = 0;
};

// The parts' HEX files, written once by a verify of what FaultRuns makes.
std::string ImageOf(const Part& part, const fs::path& dir) {
    kivtest::FaultRuns runs(dir, 31, part.device);
    if (!runs.StartError().empty()) return {};
    const fs::path file = dir / "part.hex";
    fs::copy_file(runs.ImageFile(), file, fs::copy_options::overwrite_existing);
    return file.string();
}

Cost Measure(const Part& part, const Setup& setup, const std::string& hex, const fs::path& dir, int runs) {
    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    options.device = part.device.name;
    options.acceptedChecksumModes = setup.modes;
    kivemu::Emulator emu(options);
    std::map<uint32_t, uint8_t> image;
    {
        std::ifstream in(hex);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        kivemu::ParseIntelHex(text, &image, &error);
    }
    emu.EraseTarget();
    emu.LoadImage(image);
    kivtest::InProcessLine wire(emu);
    kivtest::LineClock clock;
    kiv::ScopedLinkTransport useWire(wire);
    kiv::ScopedClock useClock(clock);
    const fs::path cfg = dir / "bench.cfg";
    std::ofstream(cfg) << "Device = " << part.device.number << "\nCom = " << kPort
                       << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = 278\n"
                       << kivtest::VoltageLines(emu.Device()) << part.device.config;

    Cost cost;
    const kiv::LinkState& link = kiv::Link();
    for (int run = 0; run < runs; ++run) {
        const uint64_t startMs = clock.NowMs();
        const uint64_t bytes = link.bytesOnWire;
        const uint32_t again = link.confirmingReads;
        const uint64_t againBytes = link.confirmingBytes;
        emu.ClearLog();
        // KivWinComLine's order of calls, for one part.
        int r = KivStartApplication(cfg.c_str());
        kiv::Link().probeTicks = setup.probeTicks;
        if (r == 0) r = KivInitCom(0, 0, 0);
        if (r == 0) r = KivLoadHexAndSerFile(hex.c_str(), "");
        KivEnableProgressWindow(0);
        KivSetSleepOnWaitingRS232(1);
        if (r == 0) r = KivDoAction(kVerify, kAllMemories, 0, 0, 0, 0, nullptr);
        KivReleaseCom();
        KivEndApplication();
        cost.ok = cost.ok && r == 0;
        cost.seconds += static_cast<double>(clock.NowMs() - startMs) / 1000.0 +
                        static_cast<double>(link.bytesOnWire - bytes) * 10.0 / 115200.0;
        cost.readAgain += link.confirmingReads - again;
        cost.readAgainSeconds += static_cast<double>(link.confirmingBytes - againBytes) * 10.0 / 115200.0;
        for (const kivtest::Bytes& f : kivtest::FramesToProgrammer(emu))
            if (f.size() > 2 && f[2] == 33 && (f[1] & 0x80) != 0) ++cost.probes;
    }
    cost.seconds /= runs;
    cost.readAgainSeconds /= runs;
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = fs::temp_directory_path() / ("kiv_probe_wait_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    kiv::OnLibraryAttach();
    std::printf("one KivWinComLine verify run (start, open, load, verify, release, end), the mean of %d; seconds at\n"
                "115200 baud (bytes on the wire and the library's waits); probes: mode-1 identify frames a run\n"
                "sends; reads again: the mode-0 programmer's reads sent again to confirm a reply (and their time)\n\n",
                runs);
    std::printf("%-14s %-18s %-20s %8s %7s %13s %11s %10s\n", "family", "part", "programmer", "seconds", "probes",
                "reads again", "extra s/run", "min/1000");
    int failed = 0;
    for (const Part& part : kParts) {
        const fs::path partDir = dir / part.device.name;
        fs::create_directories(partDir);
        const std::string hex = ImageOf(part, partDir);
        if (hex.empty()) {
            std::printf("%-14s %-18s no image\n", part.family, part.device.name);
            ++failed;
            continue;
        }
        Cost both, now, before;
        for (const Setup& setup : kSetups) {
            const Cost c = Measure(part, setup, hex, partDir, runs);
            if (setup.modes == 0x3) both = c;
            else if (setup.probeTicks == 0) now = c;
            else before = c;
            const double extra = c.seconds - both.seconds;
            char again[24];
            std::snprintf(again, sizeof again, "%5u %6.3fs", c.readAgain / static_cast<uint32_t>(runs),
                          c.readAgainSeconds);
            std::printf("%-14s %-18s %-20s %8.3f %7.1f %13s %11.3f %10.2f%s\n", part.family, part.device.name,
                        setup.name, c.seconds, static_cast<double>(c.probes) / runs, again, extra,
                        extra * 1000.0 / 60.0, c.ok ? "" : "  (failed)");
            failed += !c.ok;
        }
        const double saved = before.seconds - now.seconds;
        std::printf("%-14s %-18s the probe's wait now: %.3f s a run less, %.2f min per 1000 runs\n", "", "", saved,
                    saved * 1000.0 / 60.0);
    }
    kiv::OnLibraryDetach();
    fs::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
