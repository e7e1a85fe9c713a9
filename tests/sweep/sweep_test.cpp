// The device sweep (device_sweep.h) over the whole device menu, as ctest runs
// it: the menu split into shards, each a process of its own (the library and
// the emulator's line are process-wide), and a table of all shards after
// them. A shard prints its table of failures per family and every failing
// device, and fails on any failure that known_failures.txt does not list; a
// listed failure is reported and does not fail it, and a listed step that
// now passes is reported so that its line can go.
//
// Environment (ctest sets it; by hand the defaults sweep the whole menu):
//   KIV_SWEEP_SHARD    "k/N": this process sweeps every N-th device from the k-th
//   KIV_SWEEP_STRIDE   k: only every k-th device of the menu (and the first of
//                      each family that would have none)
//   KIV_SWEEP_RESULTS  a folder each shard writes its results to, for the table
//   KIV_SWEEP_SHARDS   N: the table reads the N shards' results
//   KIV_SWEEP_DEVICES  names, comma-separated: only these (to look at one again)
//   KIV_SWEEP_FRAMES   a step number: the frames of its actions go to stderr
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_sweep.h"
#include "emulator.h"
#include "sweep_image.h"
#include "target_memory.h"
#include "target_serial_flash.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using sweep::DeviceOutcome;
using sweep::MenuDevice;

// An expected failure: a device, the step it fails, and why.
struct Known {
    std::string device;
    int step;
    std::string reason;
};

// known_failures.txt: "DEVICE STEP REASON..." a line, '#' comments. A line
// that names no step is an error naming its line.
std::vector<Known> ReadKnown(const fs::path& path, std::string* error) {
    std::vector<Known> known;
    std::ifstream in(path);
    if (!in) {
        *error = path.string() + ": cannot be read";
        return known;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        Known k;
        std::string step;
        if (!(fields >> k.device)) continue;
        fields >> step;
        k.step = sweep::StepByName(step);
        std::getline(fields >> std::ws, k.reason);
        if (k.step < 0) {
            *error = path.string() + ":" + std::to_string(number) + ": \"" + step + "\" is no step (set-up, blank, " +
                     "program, memories, verify, read, empty)";
            return {};
        }
        known.push_back(k);
    }
    return known;
}

// One failure as the tables show it.
struct Failure {
    int step;
    int result;
    std::string detail;
    std::string known;  // the listed reason; empty: a new failure
};

struct Row {
    int position = 0;  // in the menu
    std::string name, family;
    bool modelled = false;
    std::string refusal;
    double seconds = 0;
    std::vector<Failure> failures;
};

struct NowPasses {
    std::string device;
    int step;
    std::string reason;
};

struct Sweep {
    std::vector<Row> rows;
    std::vector<NowPasses> nowPasses;
};

Sweep Judge(const std::vector<DeviceOutcome>& outcomes, const std::vector<Known>& known) {
    Sweep s;
    for (const DeviceOutcome& o : outcomes) {
        Row row{o.device.position, o.device.name, o.device.family, o.modelled, o.refusal, o.seconds, {}};
        std::set<int> failed;
        for (const sweep::StepFailure& f : o.failures) {
            failed.insert(f.step);
            std::string reason;
            for (const Known& k : known)
                if (k.device == o.device.name && k.step == f.step) reason = k.reason.empty() ? "listed" : k.reason;
            row.failures.push_back({f.step, f.result, f.detail, reason});
        }
        // A step that did not run (after a failed set-up, or checks of a
        // program that failed) says nothing about a listed failure.
        auto ran = [&](int step) {
            if (failed.count(sweep::kSetUp) != 0) return false;
            return failed.count(sweep::kProgram) == 0 || step < sweep::kMemories || step > sweep::kRead;
        };
        if (o.modelled) {
            for (const Known& k : known)
                if (k.device == o.device.name && failed.count(k.step) == 0 && ran(k.step))
                    s.nowPasses.push_back({k.device, k.step, k.reason});
        }
        s.rows.push_back(row);
    }
    return s;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// Results as tab-separated lines, written whole or not at all.
bool WriteResults(const Sweep& s, const fs::path& path, std::string* error) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary);
        for (const Row& r : s.rows) {
            out << "device\t" << r.name << '\t' << r.family << '\t' << (r.modelled ? 1 : 0) << '\t' << r.seconds << '\t'
                << OneLine(r.refusal) << '\t' << r.position << '\n';
            for (const Failure& f : r.failures)
                out << "failure\t" << r.name << '\t' << f.step << '\t' << f.result << '\t' << OneLine(f.known) << '\t'
                    << OneLine(f.detail) << '\n';
        }
        for (const NowPasses& p : s.nowPasses)
            out << "passes\t" << p.device << '\t' << p.step << '\t' << OneLine(p.reason) << '\n';
        out.flush();
        if (!out) {
            *error = temporary.string() + ": cannot be written";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) *error = path.string() + ": " + ec.message();
    return !ec;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

bool ReadResults(const fs::path& path, Sweep* s, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path.string() + ": no results (did its shard run?)";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> f = Split(line);
        auto bad = [&] {
            *error = path.string() + ":" + std::to_string(number) + ": not a results line";
            return false;
        };
        if (f.size() >= 7 && f[0] == "device") {
            s->rows.push_back({std::atoi(f[6].c_str()), f[1], f[2], f[3] == "1", f[5], std::atof(f[4].c_str()), {}});
        } else if (f.size() >= 6 && f[0] == "failure" && !s->rows.empty() && s->rows.back().name == f[1]) {
            s->rows.back().failures.push_back({std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), f[5], f[4]});
        } else if (f.size() >= 4 && f[0] == "passes") {
            s->nowPasses.push_back({f[1], std::atoi(f[2].c_str()), f[3]});
        } else {
            return bad();
        }
    }
    return true;
}

// The table of failures per family, then every failing device; the number
// of failures no line of known_failures.txt lists.
int Report(const Sweep& s, const std::string& title, std::ostream& out) {
    struct Tally {
        int devices = 0, swept = 0, known = 0, fresh = 0;
        int steps[sweep::kStepCount] = {};
        double seconds = 0;
    };
    std::vector<std::string> order;
    std::map<std::string, Tally> families;
    Tally all;
    for (const Row& r : s.rows) {
        if (families.count(r.family) == 0) order.push_back(r.family);
        for (Tally* t : {&families[r.family], &all}) {
            ++t->devices;
            t->swept += r.modelled ? 1 : 0;
            t->seconds += r.seconds;
            std::set<int> steps;
            for (const Failure& f : r.failures) {
                steps.insert(f.step);
                ++(f.known.empty() ? t->fresh : t->known);
            }
            for (int step : steps) ++t->steps[step];
        }
    }
    order.push_back("all");
    families["all"] = all;

    out << title << "\n";
    out << std::left << std::setw(26) << "family" << std::right << std::setw(8) << "devices" << std::setw(7) << "swept";
    for (int step = 0; step < sweep::kStepCount; ++step) out << std::setw(9) << sweep::StepName(step);
    out << std::setw(7) << "known" << std::setw(5) << "new" << std::setw(10) << "seconds" << "\n";
    for (const std::string& name : order) {
        const Tally& t = families[name];
        out << std::left << std::setw(26) << name.substr(0, 25) << std::right << std::setw(8) << t.devices
            << std::setw(7) << t.swept;
        for (int step = 0; step < sweep::kStepCount; ++step) out << std::setw(9) << t.steps[step];
        out << std::setw(7) << t.known << std::setw(5) << t.fresh << std::setw(10) << std::fixed
            << std::setprecision(1) << t.seconds << "\n";
    }
    bool header = false;
    for (const Row& r : s.rows) {
        for (const Failure& f : r.failures) {
            if (!header) out << "Failures (device [family] step: result, last error or differences):\n";
            header = true;
            out << (f.known.empty() ? "  NEW   " : "  known ") << r.name << " [" << r.family
                << "] " << sweep::StepName(f.step) << ": " << OneLine(f.detail);
            if (!f.known.empty()) out << "  -- listed: " << f.known;
            out << "\n";
        }
    }
    for (const NowPasses& p : s.nowPasses)
        out << "  NOW PASSES, remove it from known_failures.txt: " << p.device << " " << sweep::StepName(p.step)
            << " (" << p.reason << ")\n";
    std::map<std::string, int> refusals;
    for (const Row& r : s.rows)
        if (!r.modelled) ++refusals[r.refusal.substr(r.refusal.find(':') + 1)];
    for (const auto& [why, count] : refusals) out << "  not swept:" << why << " (" << count << " devices)\n";
    out.flush();
    return all.fresh;
}

struct Shard {
    int index = 0, count = 1, stride = 1;
};

Shard ShardFromEnvironment() {
    Shard shard;
    if (const char* s = std::getenv("KIV_SWEEP_SHARD"))
        if (std::sscanf(s, "%d/%d", &shard.index, &shard.count) != 2) shard = Shard{};
    if (const char* s = std::getenv("KIV_SWEEP_STRIDE")) shard.stride = std::max(1, std::atoi(s));
    if (shard.count < 1 || shard.index < 0 || shard.index >= shard.count) shard = Shard{0, 1, shard.stride};
    return shard;
}

// Every stride-th device, and the first device of a family that would
// otherwise have none; then every count-th of those from the index-th, so
// that each shard gets some of every family and the large parts spread.
std::vector<MenuDevice> DevicesOf(const Shard& shard, std::vector<MenuDevice> all) {
    if (const char* names = std::getenv("KIV_SWEEP_DEVICES"); names != nullptr && *names != '\0') {
        const std::string list = std::string(",") + names + ",";
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const MenuDevice& d) { return list.find("," + d.name + ",") == std::string::npos; }),
                  all.end());
    }
    std::vector<MenuDevice> chosen;
    std::set<std::string> represented;
    for (size_t i = 0; i < all.size(); ++i)
        if (i % static_cast<size_t>(shard.stride) == 0) represented.insert(all[i].family);
    for (size_t i = 0; i < all.size(); ++i) {
        if (i % static_cast<size_t>(shard.stride) == 0 || represented.insert(all[i].family).second)
            chosen.push_back(all[i]);
    }
    std::vector<MenuDevice> mine;
    for (size_t j = 0; j < chosen.size(); ++j)
        if (j % static_cast<size_t>(shard.count) == static_cast<size_t>(shard.index)) mine.push_back(chosen[j]);
    return mine;
}

fs::path ResultsFile(const fs::path& folder, int index, int count) {
    return folder / ("shard-" + std::to_string(index) + "-of-" + std::to_string(count) + ".tsv");
}

class DeviceSweep : public kivtest::FolderTest {};

TEST_F(DeviceSweep, MenuShard) {
    std::string error;
    const std::vector<Known> known = ReadKnown(KIV_SWEEP_KNOWN, &error);
    ASSERT_EQ(error, "");
    const Shard shard = ShardFromEnvironment();
    const char* results = std::getenv("KIV_SWEEP_RESULTS");
    fs::path resultsFile;
    if (results != nullptr && *results != '\0') {
        fs::create_directories(results);
        resultsFile = ResultsFile(results, shard.index, shard.count);
        fs::remove(resultsFile);
    }

    const std::vector<MenuDevice> menu = sweep::SweptDevices();
    for (const Known& k : known) {
        const bool named = std::any_of(menu.begin(), menu.end(), [&](const MenuDevice& d) { return d.name == k.device; });
        EXPECT_TRUE(named) << KIV_SWEEP_KNOWN << ": " << k.device << " is no device of the menu";
    }
    const std::vector<MenuDevice> devices = DevicesOf(shard, menu);
    ASSERT_FALSE(devices.empty());
    std::vector<DeviceOutcome> outcomes;
    for (const MenuDevice& d : devices) {
        const fs::path folder = dir_ / std::to_string(d.number);
        fs::create_directories(folder);
        outcomes.push_back(sweep::SweepDevice(d, folder));
        fs::remove_all(folder);
    }
    const Sweep s = Judge(outcomes, known);
    std::ostringstream title;
    title << "Device sweep, shard " << shard.index + 1 << " of " << shard.count;
    if (shard.stride > 1) title << ", every " << shard.stride << "th device of the menu";
    const int fresh = Report(s, title.str(), std::cout);
    if (!resultsFile.empty()) {
        ASSERT_TRUE(WriteResults(s, resultsFile, &error)) << error;
    }
    EXPECT_EQ(fresh, 0) << "failures that known_failures.txt does not list (see the table)";
}

TEST(DeviceSweepTable, AllShards) {
    const char* results = std::getenv("KIV_SWEEP_RESULTS");
    const char* shards = std::getenv("KIV_SWEEP_SHARDS");
    if (results == nullptr || shards == nullptr) GTEST_SKIP() << "KIV_SWEEP_RESULTS and KIV_SWEEP_SHARDS not set";
    const int count = std::atoi(shards);
    Sweep all;
    for (int k = 0; k < count; ++k) {
        std::string error;
        EXPECT_TRUE(ReadResults(ResultsFile(results, k, count), &all, &error)) << error;
    }
    std::stable_sort(all.rows.begin(), all.rows.end(), [](const Row& a, const Row& b) { return a.position < b.position; });
    std::string title = "Device sweep, all " + std::to_string(count) + " shards";
    if (const char* stride = std::getenv("KIV_SWEEP_STRIDE"); stride != nullptr && std::atoi(stride) > 1)
        title += std::string(", every ") + stride + "th device of the menu";
    // Also kept beside the results, for scripts/test to show.
    std::ostringstream table;
    const int fresh = Report(all, title, table);
    std::cout << table.str();
    std::ofstream(fs::path(results) / "table.txt") << table.str();
    EXPECT_EQ(fresh, 0) << "failures that known_failures.txt does not list";
}

// The sweep's image of a part of each layout, written as HEX text, is what
// the emulator's own HEX reader reads from it, and puts into a fresh part
// through the emulator's own loader lands in the part's memories, none of it
// outside them, as the image says: the sweep and the emulator lay the part
// out alike.
TEST(SweepImage, LaysEachFamilyOutAsTheEmulatorHoldsIt) {
    const char* const devices[] = {
        "PIC12F509",      // baseline, calibration word
        "PIC12F675",      // midrange, calibration bits in the configuration
        "PIC16F877A",     // midrange with EEPROM
        "PIC16F1827",     // enhanced midrange, above 64 KB in the file
        "PIC18F4550",     // PIC18, configuration bytes in cells
        "PIC18F46J50",    // PIC18 J, configuration in the last page
        "dsPIC30F2010",   // 16-bit configuration registers, EEPROM words
        "dsPIC33FJ128GP802", "PIC24FJ64GA002",  // 8-bit registers; configuration words in flash
        "dsPIC33EP64MC502",                     // configuration at the end of flash
        "PIC32MX250F128B", "24LC256", "HCS301", "INT_AT45DB081_32K"};
    for (const char* name : devices) {
        SCOPED_TRACE(name);
        const kivemu::DeviceModel* model = kivemu::FindDeviceModel(name);
        if (model == nullptr) model = kivemu::FindSerialFlashDeviceModel(name);
        ASSERT_NE(model, nullptr);
        kivemu::TargetMemory part(*model);
        const sweep::Image image = sweep::MakeImage(*model, part);
        ASSERT_FALSE(image.areas.empty());
        const std::string text = sweep::HexText(image);

        std::map<uint32_t, uint8_t> read;
        std::string error;
        ASSERT_TRUE(kivemu::ParseIntelHex(text, &read, &error)) << error;
        sweep::HexBytes bytes;
        ASSERT_TRUE(bytes.Parse(text, &error)) << error;
        size_t count = 0;
        for (const sweep::Area& a : image.areas) {
            for (size_t k = 0; k < a.bytes.size(); ++k) {
                const uint32_t at = a.hexFirst + static_cast<uint32_t>(k);
                ASSERT_EQ(read.count(at), 1u) << std::hex << at;
                EXPECT_EQ(read[at], a.bytes[k]) << std::hex << at;
                EXPECT_EQ(bytes.At(at), a.bytes[k]) << std::hex << at;
            }
            count += a.bytes.size();
        }
        EXPECT_EQ(read.size(), count) << "bytes the image does not hold";
        EXPECT_EQ(sweep::FileDifferences(image, bytes), "");

        EXPECT_EQ(part.LoadImage(read), 0u) << "bytes outside the part's memories";
        EXPECT_EQ(sweep::TargetDifferences(image, part), "");
        // And a part that holds something else is told apart.
        kivemu::TargetMemory other(*model);
        EXPECT_NE(sweep::TargetDifferences(image, other), "");
    }
}

}  // namespace
