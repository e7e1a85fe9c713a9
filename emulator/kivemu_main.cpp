// kivemu: runs the programmer emulator on a pseudo-terminal until SIGINT or
// SIGTERM, so the library and its programs can be pointed at it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"

namespace {

// Printed verbatim by TakeFlag for --help or -h, after which the program ends with 0 before any
// emulator is made. The fault syntax it describes is checked by ParseFaultRule.
const char kHelp[] =
    "Usage: kivemu [options]\n"
    "\n"
    "Emulates a KIV programmer on a pseudo-terminal. Prints the terminal's path\n"
    "and the KIV_COMn=<path> line that points port COMn of the library at it,\n"
    "then serves until SIGINT or SIGTERM. SIGUSR1 prints the state (frame count,\n"
    "programmer state); the state is printed again at exit.\n"
    "\n"
    "Options:\n"
    "  --profile NAME      KIV-01, KIV2, KIV2(HC), KIV2-GANG, KIV2-Portable or\n"
    "                      KIV2-COMBO (short forms: kiv01, kiv2, kiv2hc, gang,\n"
    "                      portable, combo); default KIV2\n"
    "  --firmware MAJ.MIN  firmware version reported by identify\n"
    "  --bootloader MAJ.MIN boot loader version reported by identify\n"
    "  --buffer N          buffer size reported by identify (0..255)\n"
    "  --serial N          programmer serial number (setting bytes 0 and 1)\n"
    "  --channels MASK     present gang channels, bit k = channel k (hex with 0x)\n"
    "  --absent-box N      gang box N (1..16) does not answer, repeatable\n"
    "  --fail-verify N     standalone runs of gang channel N (1..64) end with\n"
    "                      result 7 (repeatable)\n"
    "  --busy-channel N    standalone runs of channel N never finish (repeatable)\n"
    "  --busy-reads N      result reads a started standalone run stays busy\n"
    "                      (default 2)\n"
    "  --baud LIST         comma-separated rates the programmer hears (default any)\n"
    "  --checksum MODE     accepted checksum modes: 0, 1 or both (default both)\n"
    "  --pace              send bytes at the PC's baud rate\n"
    "  --overload WHAT     a shorted target on every channel: vdd, vpp or both\n"
    "                      (set-voltages is then answered 0x66 or 0x77)\n"
    "  --device NAME       the target device, from the emulator's own table\n"
    "                      (default PIC16F877A); every target starts as a fresh part\n"
    "  --manufacturer-key HEX\n"
    "                      the programmer holds this manufacturer's key from the\n"
    "                      start, as one saved earlier: 16 hexadecimal digits, as\n"
    "                      \"ManKey\" in a configuration file; encoders get keys\n"
    "                      made from it\n"
    "  --dump FILE         write the target's memories as Intel HEX to FILE at exit\n"
    "                      (byte address = word address x 2, little-endian)\n"
    "  --load FILE         start with the target holding this Intel HEX file (as\n"
    "                      --dump writes it): a programmed or protected part\n"
    "  --link PATH         a symbolic link at PATH to the terminal, removed at exit\n"
    "  --fault SPEC        a fault on the line, repeatable (see below)\n"
    "  --fault-seed N      the seed of the faults given by a rate (default 1)\n"
    "  --list-devices      print the devices of the table and exit\n"
    "  --com N             the n of the printed KIV_COMn line (default 1)\n"
    "  --verbose           print every frame as it crosses the line\n"
    "  --help              this text\n"
    "\n"
    "Faults: KIND[,key=value...]\n"
    "  KIND   drop, garble (mask=M, default 0xFF), stray (value=V), delay (ms=MS,\n"
    "         after-ack: only what follows the ack), silence (count=C, -1 for\n"
    "         ever), status (value=V: the answer is the ack and V, such as 0x66),\n"
    "         badsum, wrongmode (a data reply's checksum), corrupt (memory=pm|id|\n"
    "         config|data, word=W, mask=M: a stored word flips bits)\n"
    "  when   frame=N  once, at the N-th frame the programmer hears (1 = first);\n"
    "                  index=K picks the byte of the answer (0 = the ack) or of\n"
    "                  the PC's frame (0 = its length)\n"
    "         byte=N   once, at the N-th byte of the side\n"
    "         rate=P   each byte (drop, garble, stray, delay) or frame (the\n"
    "                  others) with chance P, from --fault-seed; garble mask 0\n"
    "                  then takes a random mask\n"
    "         a corrupted word without one strikes before the first frame\n"
    "  side   side=answer (default: what the programmer sends) or side=pc (the\n"
    "         PC's frames, before the programmer hears them)\n"
    "  e.g.   --fault drop,frame=40  --fault delay,frame=12,ms=400,side=pc\n"
    "         --fault garble,rate=0.01,mask=0 --fault-seed 7\n"
    "         --fault corrupt,memory=data,word=3,mask=0x01\n";

// The fault seed takes any 64-bit number through ParseNumber.
static_assert(ULONG_MAX >= UINT64_MAX);

// Base 0 lets strtoul read "0x20" as 32, "010" as 8 and "10" as 10. Fails on empty text, trailing
// characters ("12x"), overflow (errno set) and anything above max. A leading '-' is refused
// because strtoul would otherwise turn "-1" into ULONG_MAX. Example: "0x100" with max 255 fails,
// "0xFF" gives 255.
bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > max || text[0] == '-') {
        return false;
    }
    *out = v;
    return true;
}

// The trailing %c catches anything after the minor number. "1.2" converts two items and passes,
// "1.2x" converts three and fails, and "1" converts one and fails. Each part must fit in a byte.
bool ParseVersion(const char* text, uint8_t* major, uint8_t* minor) {
    unsigned a = 0;
    unsigned b = 0;
    char tail = 0;
    if (text == nullptr || std::sscanf(text, "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255) {
        return false;
    }
    *major = static_cast<uint8_t>(a);
    *minor = static_cast<uint8_t>(b);
    return true;
}

// 16 hexadecimal digits, the last two the key's least significant byte.
bool ParseManufacturerKey(const char* text, std::array<uint8_t, 8>* key) {
    if (text == nullptr || std::strlen(text) != 16) {
        return false;
    }
    // Digits are read from the end, so digit i falls in byte i / 2. An even i sets the byte to the
    // low nibble, which also clears what the zero-initialised array held. An odd i adds the high
    // nibble. Example: a key ending "A5" reads '5' to give byte 0 = 0x05, then 'A' to give 0xA5.
    // Byte 0 is therefore the least significant byte, as GenerateEncoderKey loads it.
    for (size_t i = 0; i < 16; ++i) {
        const char c = text[15 - i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        uint8_t& byte = (*key)[i / 2];
        byte = static_cast<uint8_t>(i % 2 == 0 ? digit : byte | digit << 4);
    }
    return true;
}

// Appends to out, so the caller clears it first. Letting start reach text.size() makes a trailing
// comma yield an empty item, which ParseNumber rejects, as it does a leading or doubled comma.
// Example: "9600,19200" pushes 9600, moves start past the comma to 5, then pushes 19200 and stops.
// Zero is refused as a rate.
bool ParseBauds(const std::string& text, std::vector<uint32_t>* out) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        unsigned long v = 0;
        if (!ParseNumber(item.c_str(), 0xFFFFFFFFul, &v) || v == 0) {
            return false;
        }
        out->push_back(static_cast<uint32_t>(v));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return !out->empty();
}

// Walks the whole log on every call and prints only entries whose sequence is above *shown, then
// moves *shown to the last one printed. Repeated calls therefore print each frame once. Frames to
// the programmer are marked "PC> " and its answers "PC< ", then the hex bytes and the log's text.
void PrintNewFrames(const kivemu::Emulator& emulator, uint64_t* shown) {
    for (const kivemu::FrameLogEntry& e : emulator.Log()) {
        if (e.sequence <= *shown) {
            continue;
        }
        std::printf("%s", e.direction == kivemu::Direction::ToProgrammer ? "PC> " : "PC< ");
        for (uint8_t b : e.bytes) {
            std::printf("%02X ", b);
        }
        std::printf(" %s\n", e.text.c_str());
        *shown = e.sequence;
    }
    std::fflush(stdout);
}

// Usage errors end with exit code 2, while failures to start, link or dump return 1. The int
// converts into an engaged Exit, so "return Fail(...)" in an Exit function stops the program.
int Fail(const std::string& text) {
    std::fprintf(stderr, "kivemu: %s\nTry 'kivemu --help'.\n", text.c_str());
    return 2;
}

// Reads the whole file into a string and lets ParseIntelHex fill the byte-address map. A parse
// error is prefixed with the path so the message names the file.
bool ReadHexFile(const std::string& path, std::map<uint32_t, uint8_t>* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!kivemu::ParseIntelHex(text.str(), image, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// The link to the terminal: a link left by an earlier run is replaced,
// anything else at the path is kept and refused.
bool MakeLink(const std::string& path, const std::string& target, std::string* error) {
    // lstat rather than stat, so a link whose terminal is gone is still seen as a link and
    // replaced rather than treated as missing.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = path + " exists and is not a link";
            return false;
        }
        unlink(path.c_str());
    }
    if (symlink(target.c_str(), path.c_str()) != 0) {
        *error = "cannot make the link " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Removes the link only while it still points at this run's terminal.
void RemoveLink(const std::string& path, const std::string& target) {
    // readlink does not add a terminator, so only its n bytes are compared. A link at the path
    // that now points elsewhere, or a failed read (n of -1), leaves the path untouched.
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == target) {
        unlink(path.c_str());
    }
}

// What the command line asks for.
struct CommandLine {
    kivemu::Profile profile = kivemu::Profile::Kiv2;
    kivemu::Options options;
    // Used only in the printed KIV_COMn line, and limited to 1 to 255.
    unsigned long com = 1;
    bool verbose = false;
    // The overload flags are kept here and applied only after the emulator has started.
    bool vddOverload = false;
    bool vppOverload = false;
    std::string dumpPath;
    std::string loadPath;
    std::string linkPath;
    std::vector<kivemu::FaultRule> faults;
    unsigned long long faultSeed = 1;
    uint64_t absentBoxes = 0;  // applied after every option, so --channels may come later
};

// The end of the program, with its exit code, or nothing to go on.
using Exit = std::optional<int>;

// Prints one name per line, the emulator's device table first and then the serial flash models,
// which are the names --device accepts.
void PrintDeviceList() {
    for (size_t k = 0; k < kivemu::kDeviceModelCount; ++k) {
        std::printf("%s\n", kivemu::kDeviceModels[k].name);
    }
    for (size_t k = 0; k < kivemu::SerialFlashDeviceModelCount(); ++k) {
        std::printf("%s\n", kivemu::SerialFlashDeviceModel(k).name);
    }
}

// An option without a value; false when arg is none.
bool TakeFlag(const std::string& arg, CommandLine& cl, Exit& exit) {
    // Returns true for each option it recognises. It sets exit only for --help and --list-devices,
    // so the caller stops with 0 after printing. --pace and --verbose only set fields.
    if (arg == "--help" || arg == "-h") {
        std::fputs(kHelp, stdout);
        exit = 0;
    } else if (arg == "--pace") {
        cl.options.pacing = true;
    } else if (arg == "--verbose") {
        cl.verbose = true;
    } else if (arg == "--list-devices") {
        PrintDeviceList();
        exit = 0;
    } else {
        return false;
    }
    return true;
}

// The options that describe the programmer.
Exit TakeProgrammerOption(const std::string& arg, const char* value, CommandLine& cl) {
    // The last step of the option chain: any option still unrecognised fails here. nullopt means
    // "go on with the next argument".
    kivemu::Options& options = cl.options;
    unsigned long n = 0;
    if (arg == "--firmware") {
        if (!ParseVersion(value, &options.firmwareMajor, &options.firmwareMinor)) {
            return Fail("bad firmware version");
        }
    } else if (arg == "--bootloader") {
        if (!ParseVersion(value, &options.bootloaderMajor, &options.bootloaderMinor)) {
            return Fail("bad boot loader version");
        }
    } else if (arg == "--buffer") {
        if (!ParseNumber(value, 255, &n)) {
            return Fail("bad buffer size");
        }
        options.bufferSize = static_cast<uint8_t>(n);
    } else if (arg == "--serial") {
        if (!ParseNumber(value, 65535, &n)) {
            return Fail("bad serial number");
        }
        options.serialNumber = static_cast<uint16_t>(n);
    } else if (arg == "--channels") {
        // Parsed with strtoull so the mask may be any 64-bit value, with the base taken from the
        // prefix. It replaces the profile's mask; boxes given by --absent-box are removed from it
        // at the end of parsing.
        errno = 0;
        char* end = nullptr;
        unsigned long long mask = std::strtoull(value, &end, 0);
        if (errno != 0 || *end != '\0' || value[0] == '-') {
            return Fail("bad channel mask");
        }
        options.presentChannels = mask;
    } else if (arg == "--absent-box") {
        if (!ParseNumber(value, 16, &n) || n == 0) {
            return Fail("bad box number (1..16)");
        }
        // Each box covers four channels. Box n clears bits 4(n-1) to 4(n-1)+3, so box 2 gives
        // 0xF0, channels 5 to 8. Repeats add further boxes.
        cl.absentBoxes |= uint64_t{0xF} << (4 * (n - 1));
    } else if (arg == "--fail-verify" || arg == "--busy-channel") {
        if (!ParseNumber(value, 64, &n) || n == 0) {
            return Fail("bad channel number (1..64)");
        }
        // Channel numbers are 1-based on the command line, so channel 1 is bit 0 and channel 64 is
        // bit 63. Repeats OR further bits into the same mask.
        uint64_t& mask = arg == "--fail-verify" ? options.standalone.failVerify : options.standalone.staysBusy;
        mask |= uint64_t{1} << (n - 1);
    } else if (arg == "--busy-reads") {
        // 0 is allowed, up to one million.
        if (!ParseNumber(value, 1000000, &n)) {
            return Fail("bad busy read count");
        }
        options.standalone.busyReads = static_cast<uint32_t>(n);
    } else if (arg == "--baud") {
        // Cleared so the list replaces the profile's rates instead of adding to them. A repeated
        // --baud keeps only its last list.
        options.acceptedBauds.clear();
        if (!ParseBauds(value, &options.acceptedBauds)) {
            return Fail("bad baud list");
        }
    } else if (arg == "--checksum") {
        const std::string v = value;
        if (v == "0") {
            // One bit per mode: bit 0 for mode 0, bit 1 for mode 1, so "both" is 3.
            options.acceptedChecksumModes = 1;
        } else if (v == "1") {
            options.acceptedChecksumModes = 2;
        } else if (v == "both") {
            options.acceptedChecksumModes = 3;
        } else {
            return Fail("bad checksum mode");
        }
    } else if (arg == "--overload") {
        const std::string v = value;
        // A later --overload replaces both flags, so "--overload vdd" after "both" clears the Vpp
        // fault.
        cl.vddOverload = v == "vdd" || v == "both";
        cl.vppOverload = v == "vpp" || v == "both";
        if (!cl.vddOverload && !cl.vppOverload) {
            return Fail("bad overload (vdd, vpp or both)");
        }
    } else if (arg == "--manufacturer-key") {
        // Stored only after all 16 digits parse, so a bad key leaves any earlier one in place
        // until the program exits.
        std::array<uint8_t, 8> key{};
        if (!ParseManufacturerKey(value, &key)) {
            return Fail(std::string("bad manufacturer's key '") + value + "' (16 hexadecimal digits)");
        }
        options.manufacturerKey = key;
    } else {
        return Fail("unknown option " + arg);
    }
    return std::nullopt;
}

// The options that describe the target, its files, the line and the port.
Exit TakeValueOption(const std::string& arg, const char* value, CommandLine& cl) {
    unsigned long n = 0;
    // Its value was already read by ParseCommandLine's first pass; it is only skipped here.
    if (arg == "--profile") {
        // Taken first, before every other option.
    } else if (arg == "--device") {
        // The name stored is the table's own, not the text given. An unknown name is reported
        // through DeviceRefusal.
        const kivemu::DeviceModel* model = kivemu::FindDeviceModel(value);
        if (model == nullptr) {
            return Fail("cannot emulate " + kivemu::DeviceRefusal(value) + " (see --list-devices)");
        }
        cl.options.device = model->name;
    } else if (arg == "--dump") {
        // value is never null here, because ParseCommandLine refuses a value-taking option at the
        // end of argv. Only an empty string needs checking.
        if (*value == '\0') {
            return Fail("empty dump file name");
        }
        cl.dumpPath = value;
    } else if (arg == "--load") {
        if (*value == '\0') {
            return Fail("empty file name to load");
        }
        cl.loadPath = value;
    } else if (arg == "--link") {
        if (*value == '\0') {
            return Fail("empty link path");
        }
        cl.linkPath = value;
    } else if (arg == "--fault") {
        // Only parsed and collected here. PrepareTarget decides whether each rule strikes the
        // target at once or is armed on the line.
        kivemu::FaultRule rule;
        std::string error;
        if (!kivemu::ParseFaultRule(value, &rule, &error)) {
            return Fail(error);
        }
        cl.faults.push_back(rule);
    } else if (arg == "--fault-seed") {
        // The static_assert above lets any 64-bit seed pass as ULONG_MAX.
        if (!ParseNumber(value, ULONG_MAX, &n)) {
            return Fail("bad fault seed");
        }
        cl.faultSeed = n;
    } else if (arg == "--com") {
        if (!ParseNumber(value, 255, &cl.com) || cl.com == 0) {
            return Fail("bad port number");
        }
    } else {
        return TakeProgrammerOption(arg, value, cl);
    }
    return std::nullopt;
}

// Two passes are needed. The first pass reads only "--profile VALUE" pairs, and an unknown profile
// fails at once; if the option is repeated, the last valid one wins. The options are then built
// from that profile's defaults, so every other option overrides them whatever its position. A
// --profile at the very end, with no value, is skipped by the first loop's bound and fails in the
// second pass.
Exit ParseCommandLine(int argc, char** argv, CommandLine& cl) {
    // Profile first: the other options change its defaults.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && !kivemu::ParseProfile(argv[i + 1], &cl.profile)) {
            return Fail(std::string("unknown profile '") + argv[i + 1] + "'");
        }
    }
    cl.options = kivemu::Options::ForProfile(cl.profile);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        Exit exit;
        if (TakeFlag(arg, cl, exit)) {
            if (exit) return exit;
            continue;
        }
        // Every option that is not a flag takes the next argument as its value, even one starting
        // with "--". An unknown option in last place fails here rather than as unknown.
        if (value == nullptr) {
            return Fail("option " + arg + " needs a value or is unknown");
        }
        ++i;
        if (Exit failed = TakeValueOption(arg, value, cl)) return failed;
    }
    // Done after the loop so --absent-box and --channels work in either order.
    cl.options.presentChannels &= ~cl.absentBoxes;
    return std::nullopt;
}

// The target as the command line starts it: loaded, then struck by the
// faults that strike before the first frame; the line's faults armed.
Exit PrepareTarget(kivemu::Emulator& emulator, const CommandLine& cl) {
    // The load comes first, so corrupt faults with no trigger strike the loaded image, not a fresh
    // part. Such faults are applied in command-line order. A word that is missing in the chosen
    // memory stops the program with 2. Every other rule is armed on the line for the emulator to
    // apply once it serves.
    if (!cl.loadPath.empty()) {
        std::map<uint32_t, uint8_t> image;
        std::string error;
        if (!ReadHexFile(cl.loadPath, &image, &error)) {
            return Fail(error);
        }
        emulator.LoadImage(image);
    }
    // The target is as it starts before any fault strikes it.
    emulator.SetFaultSeed(cl.faultSeed);
    for (const kivemu::FaultRule& rule : cl.faults) {
        if (rule.trigger == kivemu::FaultTrigger::Start) {
            if (!emulator.CorruptWord(rule.memory, rule.word, rule.mask)) {
                return Fail("no word " + std::to_string(rule.word) + " to corrupt in that memory");
            }
        } else {
            emulator.AddFault(rule);
        }
    }
    return std::nullopt;
}

void PrintStart(const kivemu::Emulator& emulator, const CommandLine& cl, const std::string& slave) {
    // The stable link, when there is one, is what the library is pointed at.
    const std::string& line = cl.linkPath.empty() ? slave : cl.linkPath;
    std::printf("%s\nKIV_COM%lu=%s\n", slave.c_str(), cl.com, line.c_str());
    std::printf("kivemu: %s on %s, pid %d\n", kivemu::ProfileName(cl.profile), emulator.SlavePath().c_str(),
                static_cast<int>(getpid()));
    std::printf("kivemu: target %s%s%s\n", emulator.Device().name, cl.loadPath.empty() ? "" : ", loaded from ",
                cl.loadPath.c_str());
    if (!cl.linkPath.empty()) {
        std::printf("kivemu: link %s -> %s\n", cl.linkPath.c_str(), slave.c_str());
    }
    if (cl.options.manufacturerKey) {
        // The key itself is a secret: said to be held, never printed.
        std::printf("kivemu: manufacturer's key held\n");
    }
    for (const kivemu::FaultRule& rule : cl.faults) {
        std::printf("kivemu: fault %s\n", kivemu::DescribeFaultRule(rule).c_str());
    }
    std::fflush(stdout);
}

// Serves until SIGINT or SIGTERM; SIGUSR1 prints the state.
void ServeUntilStopped(const kivemu::Emulator& emulator, const sigset_t& signals, bool verbose) {
    // sigtimedwait wakes every 200 ms even without a signal and returns -1, which matches no
    // branch. In verbose mode frames are therefore printed within about that time. The signals are
    // blocked in main, so they queue here instead of ending the process.
    uint64_t shown = 0;
    timespec tick{0, 200 * 1000 * 1000};
    while (true) {
        int sig = sigtimedwait(&signals, nullptr, &tick);
        if (verbose) {
            PrintNewFrames(emulator, &shown);
        }
        if (sig == SIGUSR1) {
            std::fputs(emulator.DescribeState().c_str(), stdout);
            std::fflush(stdout);
        } else if (sig == SIGINT || sig == SIGTERM) {
            break;
        }
    }
}

// Stops the emulator, removes the link, prints the state and writes the dump.
int Finish(kivemu::Emulator& emulator, const CommandLine& cl, const std::string& slave) {
    // The emulator is stopped first, so the printed state and the dump see no later frames. A
    // failed dump returns 1 after the state has been printed.
    emulator.Stop();
    if (!cl.linkPath.empty()) {
        RemoveLink(cl.linkPath, slave);
    }
    std::fputs(emulator.DescribeState().c_str(), stdout);
    if (!cl.dumpPath.empty()) {
        std::string error;
        if (!emulator.WriteDump(cl.dumpPath, &error)) {
            std::fprintf(stderr, "kivemu: %s\n", error.c_str());
            return 1;
        }
        std::printf("kivemu: memories written to %s\n", cl.dumpPath.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The order of steps matters. The target is prepared before Start, so a loaded image and the
    // start faults are in place before the first frame. The link and the overloads follow Start
    // and use the terminal path read after it.
    CommandLine cl;
    if (Exit exit = ParseCommandLine(argc, argv, cl)) return *exit;

    // Blocked before the emulator thread starts, so only sigtimedwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kivemu::Emulator emulator(cl.options);
    if (Exit exit = PrepareTarget(emulator, cl)) return *exit;
    if (!emulator.Start()) {
        std::fprintf(stderr, "kivemu: %s\n", emulator.ErrorText().c_str());
        return 1;
    }
    const std::string slave = emulator.SlavePath();
    if (!cl.linkPath.empty()) {
        std::string error;
        if (!MakeLink(cl.linkPath, slave, &error)) {
            std::fprintf(stderr, "kivemu: %s\n", error.c_str());
            return 1;
        }
    }
    // Applied after Start and before the start lines are printed.
    emulator.SetVddOverload(cl.vddOverload);
    emulator.SetVppOverload(cl.vppOverload);
    PrintStart(emulator, cl, slave);
    ServeUntilStopped(emulator, signals, cl.verbose);
    return Finish(emulator, cl, slave);
}
