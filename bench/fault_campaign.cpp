// A campaign of whole runs (program, verify and read of a full PIC16F877A
// image, in turn) with every byte on either side of the line struck by a
// fault with a chance of 1% (dropped, garbled with a random mask, or held
// back past the byte time-out, alike), each run with its own seed. Prints
// the count of each outcome and of each result code; the one count that
// must stay 0 is that of runs reporting 0 with a wrong part or file (and of
// 7 on a right part).
//
//   fault_campaign [RUNS] [RATE]      (default 300 runs at 0.01, then 300 at
//                                      0.0005, where most runs get through)
//
// The programmer model answers in-process on the link's transport seam and
// time moves only when the library sleeps, so a run takes milliseconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "api/library_entry.h"
#include "fault_runs.h"

namespace {

namespace fs = std::filesystem;
using kivtest::Operation;
using kivtest::Outcome;

std::vector<kivemu::FaultRule> FaultsAtRate(double rate) {
    std::vector<kivemu::FaultRule> rules;
    for (const kivemu::FaultSide side : {kivemu::FaultSide::Answer, kivemu::FaultSide::Frame}) {
        for (const kivemu::FaultKind kind : {kivemu::FaultKind::Drop, kivemu::FaultKind::Garble, kivemu::FaultKind::Delay}) {
            kivemu::FaultRule r;
            r.kind = kind;
            r.side = side;
            r.trigger = kivemu::FaultTrigger::Rate;
            r.rate = rate / 3;
            r.mask = 0;   // a random mask for each garble
            r.ms = 400;   // past the 250 ms byte time-out
            rules.push_back(r);
        }
    }
    return rules;
}

// One campaign; the number of runs that reported 0 with a wrong part or
// file or 7 on a right part.
int Campaign(kivtest::FaultRuns& bench, int runs, double rate) {
    const Operation ops[] = {Operation::Program, Operation::Verify, Operation::Read};
    std::map<Operation, std::map<Outcome, int>> outcomes;
    std::map<int, int> results;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<kivemu::FaultRule> faults = FaultsAtRate(rate);
    int bad = 0;
    for (int i = 0; i < runs; ++i) {
        const Operation op = ops[i % 3];
        const kivtest::RunResult r = bench.Run(op, faults, static_cast<uint64_t>(i + 1));
        ++outcomes[op][r.outcome];
        ++results[r.result];
        if (r.outcome == Outcome::WrongZero || r.outcome == Outcome::FalseSeven) {
            ++bad;
            std::printf("run %d (%s, seed %d): result %d, %s %s\n", i, kivtest::OperationName(op), i + 1, r.result,
                        kivtest::OutcomeName(r.outcome), r.wrong.c_str());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d runs, each byte on either side struck with a chance of %.3g (drop, garble, delay 400 ms), "
                "%.1f s\n",
                runs, rate, seconds);
    std::printf("%-8s", "");
    for (int o = 0; o < kivtest::kOutcomeCount; ++o)
        std::printf(" %12s", kivtest::OutcomeName(static_cast<Outcome>(o)));
    std::printf("\n");
    for (const Operation op : ops) {
        std::printf("%-8s", kivtest::OperationName(op));
        for (int o = 0; o < kivtest::kOutcomeCount; ++o) std::printf(" %12d", outcomes[op][static_cast<Outcome>(o)]);
        std::printf("\n");
    }
    std::printf("result codes:");
    for (const auto& [code, count] : results) std::printf("  %d: %d", code, count);
    std::printf("\nruns reporting 0 with a wrong part or file, or 7 on a right part: %d\n\n", bad);
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    std::vector<double> rates{0.01, 0.0005};
    if (argc > 2) rates = {std::atof(argv[2])};
    kiv::OnLibraryAttach();
    const fs::path dir = fs::temp_directory_path() / ("kiv_fault_campaign_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    int bad = 0;
    {
        kivtest::FaultRuns bench(dir, 2024);
        if (!bench.StartError().empty()) {
            std::fprintf(stderr, "fault_campaign: %s\n", bench.StartError().c_str());
            return 2;
        }
        for (const double rate : rates) bad += Campaign(bench, runs, rate);
    }
    kiv::OnLibraryDetach();
    fs::current_path(old);
    fs::remove_all(dir);
    return bad == 0 ? 0 : 1;
}
