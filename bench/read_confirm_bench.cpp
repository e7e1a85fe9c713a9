// What a full read, a full verify and a blank check of a part of each family cost on the
// line: with a programmer that answers checksum mode 1 (the memory reads go
// in mode 1, no reply read twice), with one that answers mode 0 alone (each
// read reply holding 0x00 or 0xFF read again until two agree), and, given
// the figures of an earlier build, that build's beside them. The programmer
// model answers in-process and time is a clock that moves only when the
// library sleeps: the figures count bytes and sleeps, so they are the same on
// every machine. Time is the bytes on the wire at 115200 baud (ten bits a
// byte) and what the library slept and waited (time-outs, settle times).
//
//   read_confirm_bench [--figures] [--before FILE]
//
// --figures prints "part operation modes seconds frames again" lines; such
// output of an earlier build, given with --before, fills the "before"
// column (bench/read_confirm_before_after.sh makes it).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "api/library_entry.h"
#include "fault_runs.h"
#include "link/link.h"
#include "platform/clock.h"

namespace {

// Frames, bytes and sleeps of one run.
struct Cost {
    bool ok = false;
    uint32_t frames = 0;
    uint32_t again = 0;       // reads sent again to confirm a reply
    uint64_t againBytes = 0;  // their bytes, both ways
    uint64_t bytes = 0;
    uint64_t sleptMs = 0;
    double Seconds() const { return static_cast<double>(bytes) * 10.0 / 115200.0 + sleptMs / 1000.0; }
    // Without the reads sent again: what the run cost with no confirmation.
    double Unconfirmed() const {
        return static_cast<double>(bytes - againBytes) * 10.0 / 115200.0 + sleptMs / 1000.0;
    }
};

constexpr uint64_t kSettleMs = 2000;  // FaultRuns::Run lets the line settle first

Cost Measure(kivtest::FaultRuns& runs, kivtest::Operation op) {
    const kiv::LinkState& link = kiv::Link();
    const uint32_t frames = link.framesSent;
    const uint32_t again = link.confirmingReads;
    const uint64_t againBytes = link.confirmingBytes;
    const uint64_t bytes = link.bytesOnWire;
    const uint64_t start = kiv::CurrentClock().NowMs();
    const kivtest::RunResult r = runs.Run(op);
    Cost c;
    c.ok = r.result == 0;
    c.frames = link.framesSent - frames;
    c.again = link.confirmingReads - again;
    c.againBytes = link.confirmingBytes - againBytes;
    c.bytes = link.bytesOnWire - bytes;
    c.sleptMs = kiv::CurrentClock().NowMs() - start - kSettleMs;
    return c;
}

struct Part {
    const char* family;
    kivtest::FaultDevice device;
};

constexpr const char* kEncoderConfig = "FixedSeed = 1\nFixedDiscriminationBits = 1\nExtendedSerialNumber = 0\n";

const Part kParts[] = {
    {"baseline", {"PIC12F509", 205, kivtest::ImageLayout::Fixture, "families/pic12f509.asm"}},
    {"midrange", kivtest::kPic16F877A},
    {"enh. midrange", {"PIC16F1827", 285, kivtest::ImageLayout::Fixture, "families/pic16f1827.asm"}},
    {"PIC18", kivtest::kPic18F452},
    {"dsPIC30", kivtest::kDsPic30F2010},
    {"dsPIC33", kivtest::kDsPic33FJ128GP802},
    {"PIC32", kivtest::kPic32MX250F128B},
    {"serial EEPROM", kivtest::k24LC256},
    {"serial flash", kivtest::kAt45Db081},
    {"encoder", {"HCS301", 1081, kivtest::ImageLayout::Fixture, "hcs301.hex", kEncoderConfig}},
};

struct Modes {
    const char* name;
    uint8_t mask;
};
const Modes kModes[] = {{"mode1", 0x3}, {"mode0", 0x1}};

std::string Key(const char* part, const char* op, const char* modes) {
    return std::string(part) + " " + op + " " + modes;
}

std::map<std::string, Cost> ReadBefore(const char* path) {
    std::map<std::string, Cost> before;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string part, op, modes;
        double seconds = 0;
        Cost c;
        if (!(words >> part >> op >> modes >> seconds >> c.frames >> c.again >> c.againBytes >> c.bytes >> c.sleptMs))
            continue;
        c.ok = seconds >= 0;
        before[part + " " + op + " " + modes] = c;
    }
    return before;
}

}  // namespace

int main(int argc, char** argv) {
    bool figures = false;
    const char* beforeFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--figures") == 0) figures = true;
        else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc) beforeFile = argv[++i];
    }
    const std::map<std::string, Cost> before = beforeFile ? ReadBefore(beforeFile) : std::map<std::string, Cost>{};

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kiv_read_confirm_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    kiv::OnLibraryAttach();
    if (!figures) {
        std::printf("seconds at 115200 baud (bytes on the wire and the library's waits); frames; reads sent again\n");
        std::printf("%-14s %-18s %-7s %22s %22s %22s %9s %7s\n", "family", "part", "op", "mode 1 answered",
                    "mode 0 alone", "before", "unconf.", "1/unc.");
    }
    int failed = 0;
    for (const Part& part : kParts) {
        for (const kivtest::Operation op :
             {kivtest::Operation::Read, kivtest::Operation::Verify, kivtest::Operation::BlankCheck}) {
            const char* opName = op == kivtest::Operation::Read     ? "read"
                                 : op == kivtest::Operation::Verify ? "verify"
                                                                    : "blank";
            Cost costs[2];
            for (int m = 0; m < 2; ++m) {
                const fs::path runDir = dir / (std::string(part.device.name) + kModes[m].name);
                fs::create_directories(runDir);
                kivtest::FaultRuns runs(runDir, 31, part.device, kModes[m].mask);
                if (!runs.StartError().empty()) continue;
                (void)runs.Run(op);  // the first run learns what the programmer answers
                costs[m] = Measure(runs, op);
                if (figures) {
                    const Cost& c = costs[m];
                    std::printf("%s %s %s %.3f %u %u %llu %llu %llu\n", part.device.name, opName, kModes[m].name,
                                c.ok ? c.Seconds() : -1.0, c.frames, c.again,
                                static_cast<unsigned long long>(c.againBytes),
                                static_cast<unsigned long long>(c.bytes), static_cast<unsigned long long>(c.sleptMs));
                }
            }
            if (figures) continue;
            auto cell = [](const Cost& c) {
                char text[40];
                if (!c.ok) std::snprintf(text, sizeof text, "%22s", "fails");
                else std::snprintf(text, sizeof text, "%8.2f %6u %6u", c.Seconds(), c.frames, c.again);
                return std::string(text);
            };
            const auto it = before.find(Key(part.device.name, opName, "mode1"));
            const Cost old = it != before.end() ? it->second : Cost{};
            // The earlier build less its reads sent again: the run with no
            // confirmation at all.
            char unconfirmed[16] = "";
            char ratio[16] = "";
            if (old.ok) std::snprintf(unconfirmed, sizeof unconfirmed, "%9.2f", old.Unconfirmed());
            if (old.ok && costs[0].ok)
                std::snprintf(ratio, sizeof ratio, "%6.3f", costs[0].Seconds() / old.Unconfirmed());
            std::printf("%-14s %-18s %-7s %s %s %s %9s %7s\n", part.family, part.device.name, opName,
                        cell(costs[0]).c_str(), cell(costs[1]).c_str(), cell(old).c_str(), unconfirmed, ratio);
            failed += !costs[0].ok || !costs[1].ok;
        }
    }
    kiv::OnLibraryDetach();
    fs::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
