#include "emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "pty_line.h"

namespace kivemu {
namespace {

constexpr uint8_t kAck = 0x55;
constexpr uint8_t kStatusOk = 0x11;
constexpr uint8_t kStatusVddOverload = 0x66;
constexpr uint8_t kStatusVppOverload = 0x77;
constexpr int kChannels = 64;
constexpr size_t kMaxFrameBody = 197;   // N: address byte, command, payload
constexpr size_t kMaxReplyData = 198;   // the PC drops longer replies
constexpr size_t kLogLimit = 20000;     // oldest entries go first beyond this

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Nanoseconds = std::chrono::nanoseconds;

// Wire time of `bytes` bytes at `baud`: ten bits a byte (8N1). Counted from
// the start of a run of bytes each time, so rounding never adds up.
Nanoseconds ByteTime(size_t bytes, uint32_t baud) {
    return Nanoseconds(static_cast<int64_t>(bytes) * 10 * 1000000000 / static_cast<int64_t>(baud));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += buf;
    }
    return out;
}

const char* CommandName(int code) {
    switch (code) {
    case 1: return "set address";
    case 2: return "write words";
    case 3: return "read words";
    case 4: return "set RAM address";
    case 5: return "write RAM";
    case 6: return "read RAM";
    case 7: return "RAM usage";
    case 8: return "shut down";
    case 10: return "mode parameters";
    case 11: return "write manufacturer key";
    case 12: return "key request";
    case 13: return "indicators";
    case 14: return "identify (address assignment)";
    case 15: return "assign box address";
    case 16: return "portable settings";
    case 17: return "read status";
    case 18: return "channel serial number";
    case 19: return "standalone control";
    case 20: return "read standalone result";
    case 22: return "set link speed";
    case 23: return "set link speed (standalone)";
    case 26: return "executive command";
    case 31: return "set word address";
    case 32: return "write word";
    case 33: return "identify";
    case 34: return "device parameters";
    case 35: return "set voltages";
    case 36: return "increment address";
    case 37: return "write data bytes";
    case 38: return "read data";
    case 41: return "erase";
    case 43: return "write setting byte";
    case 44: return "read setting byte";
    case 47: return "target options";
    case 48: return "read configuration";
    case 49: return "read single word";
    case 127: return "enter boot loader";
    case 128: return "leave boot loader";
    case 129: return "boot address";
    case 130: return "boot write";
    case 131: return "boot read";
    default: return nullptr;
    }
}

// Commands answered with a data reply that this emulator does not simulate
// yet: answered with an empty reply.
bool IsUnsimulatedDataCommand(int code) {
    switch (code) {
    case 17: case 18: case 20: case 49: case 131:
        return true;
    default:
        return false;
    }
}

// Commands answered with a status byte that need no programmer state here.
bool IsPlainStatusCommand(int code) {
    switch (code) {
    case 15: case 16: case 19: case 127: case 128: case 129: case 130:
        return true;
    default:
        return false;
    }
}

// Commands that drive the target and are answered with a status byte: an
// overload shows in their status while the programmer supplies the target.
bool IsStatusTargetCommand(int code) {
    switch (code) {
    case 1: case 2: case 31: case 32: case 36: case 37: case 41:
        return true;
    default:
        return false;
    }
}

// A/D channels that raw 40 accepts.
bool IsAdChannel(uint8_t channel) { return channel == 2 || (channel >= 5 && channel <= 15); }

bool SameTarget(const TargetView& a, const TargetView& b) {
    return a.vddOn == b.vddOn && a.vppOn == b.vppOn && a.vddByte == b.vddByte && a.vppByte == b.vppByte &&
           a.vddToVppMs == b.vddToVppMs && a.powerFromTarget == b.powerFromTarget &&
           a.mclrRelease == b.mclrRelease && a.mode == b.mode && a.powerUps == b.powerUps &&
           a.overloads == b.overloads;
}

struct CannedRaw {
    uint8_t unit = 0;
    uint8_t code = 0;
    uint8_t status = kRawOk;
    std::array<uint8_t, kRawBlockSize> block{};
};

// What the programmer sends back for one frame, before faults.
struct Answer {
    bool silent = true;
    bool data = false;
    uint8_t status = kStatusOk;
    std::vector<uint8_t> reply;   // data bytes without length and checksum
    std::string text;
    bool targetChanged = false;
};

struct Faults {
    int silence = 0;            // frames left; -1 = for ever
    int dropIndex = -1;
    int garbleIndex = -1;
    uint8_t garbleMask = 0xFF;
    bool wrongMode = false;
    bool badChecksum = false;
    int status = -1;
    int strayByte = -1;
    int lateMs = 0;
    bool lateAfterAck = false;
};

}  // namespace

struct Emulator::Impl {
    Options options;
    PtyPair pty;
    std::thread thread;
    int wakeFd = -1;
    bool running = false;
    std::string error;

    mutable std::mutex mutex;
    mutable std::condition_variable framesCv;
    std::vector<FrameLogEntry> log;
    size_t framesReceived = 0;
    uint64_t nextSequence = 1;
    std::array<ChannelState, kChannels> channels{};
    Faults faults;
    // While a sleeper is installed the line's clock is virtual: it stands
    // still but for the time the sleeper reports having slept.
    std::function<Nanoseconds(Nanoseconds)> sleeper;
    TimePoint virtualNow{};
    uint64_t clockEpoch = 0;   // changes with every sleeper installed or removed
    std::function<void(int, const TargetView&)> targetObserver;
    uint64_t vddOverload = 0;   // bit k: channel k
    uint64_t vppOverload = 0;
    std::vector<CannedRaw> cannedRaw;
    std::array<std::array<uint16_t, 2>, 16> adcCounts{};

    // Emulator thread only: the frame being received.
    std::vector<uint8_t> pending;
    TimePoint pendingStart{};   // when its first byte started on the wire

    // Emulator thread only: the wire with pacing on. Each direction is busy
    // until a deadline, and bytes fall due at absolute times, so a late
    // wake-up is caught up on the next bytes instead of adding to them.
    uint64_t lineEpoch = 0;
    TimePoint inboundFreeAt = TimePoint::min();
    TimePoint outboundFreeAt = TimePoint::min();

    // The device of every target; targets[0] serves every channel of a
    // single programmer, targets[k] channel k of a gang.
    const DeviceModel* model = nullptr;
    std::vector<TargetMemory> targets;

    explicit Impl(const Options& o) : options(o) {
        for (ChannelState& ch : channels) {
            InitChannel(ch);
        }
        model = FindDeviceModel(o.device);
        if (model == nullptr) {
            model = &DefaultDeviceModel();
        }
        targets.assign(kChannels, TargetMemory(*model));
    }

    // Caller holds the mutex.
    int TargetIndex(int channel) const {
        if (options.profile != Profile::Kiv2Gang) {
            return 0;
        }
        if (channel < 0) {
            for (int c = 0; c < kChannels; ++c) {
                if ((options.presentChannels >> c) & 1) {
                    return c;
                }
            }
            return 0;
        }
        return channel < kChannels ? channel : 0;
    }
    TargetMemory& TargetOf(int channel) { return targets[static_cast<size_t>(TargetIndex(channel))]; }

    void InitChannel(ChannelState& ch) const {
        ch = ChannelState{};
        ch.settings[0] = static_cast<uint8_t>(options.serialNumber & 0xFF);
        ch.settings[1] = static_cast<uint8_t>(options.serialNumber >> 8);
        // The serial EEPROM behind setting indexes 32..95 starts blank.
        for (int i = 32; i < 96; ++i) {
            ch.settings[static_cast<size_t>(i)] = 0xFF;
        }
    }

    // The line's clock: the steady clock, or the virtual one while a sleeper
    // is installed. Emulator thread only.
    TimePoint Now() {
        std::lock_guard<std::mutex> lock(mutex);
        if (lineEpoch != clockEpoch) {
            // Deadlines taken on the other clock mean nothing on this one.
            lineEpoch = clockEpoch;
            inboundFreeAt = TimePoint::min();
            outboundFreeAt = TimePoint::min();
        }
        return sleeper ? virtualNow : SteadyClock::now();
    }

    bool Paced(uint32_t baud) {
        std::lock_guard<std::mutex> lock(mutex);
        return options.pacing && baud != 0;
    }

    // Sleeps until an absolute time; false when the emulator is stopping.
    bool SleepUntil(TimePoint deadline) {
        std::function<Nanoseconds(Nanoseconds)> s;
        Nanoseconds delay{};
        uint64_t epoch = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (sleeper) {
                s = sleeper;
                delay = deadline - virtualNow;
                epoch = clockEpoch;
            }
        }
        if (s) {
            if (delay <= Nanoseconds::zero()) {
                return true;
            }
            const Nanoseconds slept = std::max(s(delay), delay);
            std::lock_guard<std::mutex> lock(mutex);
            if (clockEpoch == epoch) {
                virtualNow += slept;
            }
            return true;
        }
        while (true) {
            const TimePoint now = SteadyClock::now();
            if (now >= deadline) {
                return true;
            }
            const int64_t left = Nanoseconds(deadline - now).count();
            const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            // Waiting on the stop event keeps Stop() prompt during long sleeps.
            pollfd stop{wakeFd, POLLIN, 0};
            const int r = ppoll(&stop, 1, &timeout, nullptr);
            if (r > 0) {
                return false;
            }
            if (r < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    bool Sleep(int ms) { return ms <= 0 || SleepUntil(Now() + std::chrono::milliseconds(ms)); }

    // Writes everything, waiting for room; false when stopping or the line failed.
    bool WriteRaw(const uint8_t* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(pty.master, data + done, size - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            pollfd fds[2] = {{pty.master, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN)) {
                return false;
            }
        }
        return true;
    }

    // Sends bytes. Paced, byte i has crossed the wire at `start` plus i+1 byte
    // times and is written then, together with any others already due; the
    // outbound line is busy until the last one is through.
    bool Transmit(const uint8_t* data, size_t size, uint32_t baud, bool paced, TimePoint start) {
        if (!paced) {
            return WriteRaw(data, size);
        }
        size_t sent = 0;
        while (sent < size) {
            if (!SleepUntil(start + ByteTime(sent + 1, baud))) {
                return false;
            }
            const TimePoint now = Now();
            size_t due = sent + 1;
            while (due < size && start + ByteTime(due + 1, baud) <= now) {
                ++due;
            }
            if (!WriteRaw(data + sent, due - sent)) {
                return false;
            }
            sent = due;
        }
        outboundFreeAt = std::max(outboundFreeAt, start + ByteTime(size, baud));
        return true;
    }

    void AddLog(FrameLogEntry entry) {
        std::lock_guard<std::mutex> lock(mutex);
        if (log.size() >= kLogLimit) {
            log.erase(log.begin(), log.begin() + static_cast<long>(kLogLimit / 10));
        }
        entry.sequence = nextSequence++;
        log.push_back(std::move(entry));
    }

    void CountFrame() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++framesReceived;
        }
        framesCv.notify_all();
    }

    Answer Handle(int channel, const std::vector<uint8_t>& f) {
        Answer a;
        const size_t n = f[0];
        const int code = f[2];
        const uint8_t* p = f.data();   // p[3..n] payload
        const char* name = CommandName(code);
        a.text = name ? name : "unknown command";
        auto need = [&](size_t minN) {
            if (n < minN) {
                a.text += ": frame too short";
                return false;
            }
            return true;
        };
        std::lock_guard<std::mutex> lock(mutex);
        ChannelState& ch = channels[static_cast<size_t>(channel)];
        auto status = [&]() {
            a.silent = false;
            a.data = false;
            a.status = kStatusOk;
        };
        auto data = [&](std::vector<uint8_t> bytes) {
            a.silent = false;
            a.data = true;
            a.reply = std::move(bytes);
        };
        if (options.profile == Profile::Kiv01 && (code == 13 || code == 26)) {
            // Indicators and raw commands are second-generation commands.
            a.text += ": not a first-generation command";
            return a;
        }
        const TargetView before = ch.target;
        TargetMemory& mem = TargetOf(channel);
        // Device parameters (command 34) byte 3 bit 2: words carry parity bits.
        const bool parity = (ch.deviceParameters[0] & 0x04) != 0;
        const bool vddShort = ((vddOverload >> channel) & 1) != 0;
        const bool vppShort = ((vppOverload >> channel) & 1) != 0;
        // An overload answers with its status; the programmer cuts the supply.
        auto overload = [&](bool vdd) {
            a.silent = false;
            a.data = false;
            a.status = vdd ? kStatusVddOverload : kStatusVppOverload;
            a.text += vdd ? ": Vdd overload" : ": Vpp overload";
            ++ch.target.overloads;
            PowerDown(ch);
        };
        if (IsStatusTargetCommand(code) && ((ch.target.vddOn && vddShort) || (ch.target.vppOn && vppShort))) {
            overload(ch.target.vddOn && vddShort);
            ++ch.framesAnswered;
            a.targetChanged = true;
            return a;
        }
        switch (code) {
        case 1:
            if (need(6)) {
                ch.deviceAddress = static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) |
                                   (static_cast<uint32_t>(p[6]) << 24);
                ++ch.addressFrames;
                // Byte address: the target's word pointer is half of it.
                mem.SetPointer(ch.deviceAddress / 2);
                status();
            }
            break;
        case 8:
            ++ch.shutdowns;
            PowerDown(ch);
            // Leaving programming mode resets the target's address counter.
            mem.SetPointer(0);
            status();
            break;
        case 2:
            mem.WriteWords(p + 3, n - 2, parity);
            status();
            break;
        case 3:
            if (need(3)) {
                const size_t count = p[3];
                if (count <= kMaxReplyData) {
                    data(mem.ReadWords(count, parity));
                } else {
                    a.text += ": count too large";
                    data({});
                }
            }
            break;
        case 31:
            if (need(4)) {
                mem.SetPointer(static_cast<uint32_t>(p[3] | (p[4] << 8)));
                status();
            }
            break;
        case 32:
            if (need(4)) {
                // The single-word form; the pointer stays (the library moves it by command 36).
                mem.WriteWord(static_cast<uint16_t>(p[3] | (p[4] << 8)), parity);
                status();
            }
            break;
        case 36:
            if (need(4)) {
                mem.Advance(static_cast<uint32_t>(p[3] | (p[4] << 8)));
                status();
            }
            break;
        case 37:
            mem.WriteDataBytes(p + 3, n - 2);
            status();
            break;
        case 38:
            if (n >= 3) {
                const size_t count = p[3];
                data(count <= kMaxReplyData ? mem.ReadDataBytes(count) : std::vector<uint8_t>{});
            } else {
                data(mem.ReadDataWord(parity));
            }
            break;
        case 41:
            if (need(3)) {
                char buf[40];
                std::snprintf(buf, sizeof buf, ": sequence %u, ", unsigned(p[3]));
                a.text += buf;
                // Without the erase parameters (a short frame) the whole part goes.
                bool rows = false;
                if (n >= 27) {
                    rows = mem.EraseByParams(p + 4);
                } else {
                    mem.BulkErase();
                }
                a.text += rows ? "row erase" : "bulk erase";
                status();
            }
            break;
        case 48: {
            const size_t count = n >= 3 ? p[3] : 2 * mem.Model().configWords;
            data(count <= kMaxReplyData ? mem.ReadConfig(count, parity) : std::vector<uint8_t>{});
            break;
        }
        case 10:
            if (need(18)) {
                std::copy(p + 3, p + 19, ch.modeParameters.begin());
                ch.target.powerFromTarget = (p[9] & 0x02) != 0;
                ch.target.mclrRelease = (p[9] & 0x08) != 0;
                status();
            }
            break;
        case 13:
            if (need(8)) {
                std::copy(p + 3, p + 9, ch.indicators.begin());
                ++ch.indicatorFrames;
                status();
            }
            break;
        case 26:
            data(HandleRaw(ch, p + 3, n >= 2 ? n - 2 : 0, &a.text));
            break;
        case 34:
            if (need(7)) {
                std::copy(p + 3, p + 8, ch.deviceParameters.begin());
                status();
            }
            break;
        case 35:
            if (need(5)) {
                TargetView& t = ch.target;
                t.vddByte = p[3];
                t.vppByte = p[4];
                t.vddToVppMs = p[5];
                const bool driveVdd = !t.powerFromTarget && t.vddByte != 0;
                const bool driveVpp = t.vppByte != 0;
                if ((driveVdd && vddShort) || (driveVpp && vppShort)) {
                    overload(driveVdd && vddShort);
                    break;
                }
                if (driveVdd && !t.vddOn) {
                    ++t.powerUps;
                    mem.SetPointer(0);   // a fresh entry into programming mode
                }
                t.vddOn = driveVdd;
                t.vppOn = driveVpp;
                t.mode = (t.vddOn || t.powerFromTarget) ? TargetMode::Programming : TargetMode::Off;
                status();
            }
            break;
        case 47:
            if (need(14)) {
                if (p[5] == 0x5E && (p[6] & 0x01) != 0) {
                    // The self-test marker: the programmer tests its own
                    // supplies, so a shorted target shows here too.
                    ++ch.selfTests;
                    std::copy(p + 11, p + 15, ch.selfTestParameters.begin());
                    a.text += ": self-test";
                    if (vddShort || vppShort) {
                        overload(vddShort);
                        break;
                    }
                } else {
                    std::copy(p + 3, p + 3 + std::min<size_t>(16, n - 2), ch.targetOptions.begin());
                }
                status();
            }
            break;
        case 33:
        case 14:
            data(BuildIdentifyReply(options));
            break;
        case 4:
            if (need(4)) {
                ch.ramAddress = static_cast<uint16_t>((p[3] | (p[4] << 8)) & 0xFF);
                status();
            }
            break;
        case 5:
            // The RAM is 256 bytes; addresses wrap.
            for (size_t i = 3; i <= n; ++i) {
                ch.ram[ch.ramAddress] = p[i];
                ch.ramAddress = static_cast<uint16_t>((ch.ramAddress + 1) & 0xFF);
            }
            status();
            break;
        case 6:
            if (need(3)) {
                const size_t count = p[3];
                std::vector<uint8_t> out;
                // A count the reply cannot carry is refused with an empty reply.
                if (count <= kMaxReplyData) {
                    for (size_t i = 0; i < count; ++i) {
                        out.push_back(ch.ram[ch.ramAddress]);
                        ch.ramAddress = static_cast<uint16_t>((ch.ramAddress + 1) & 0xFF);
                    }
                } else {
                    a.text += ": count too large";
                }
                data(std::move(out));
            }
            break;
        case 7:
            if (need(15)) {
                ch.ramUsageA = static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) |
                               (static_cast<uint32_t>(p[6]) << 24);
                ch.ramUsageB = static_cast<uint16_t>(p[7] | (p[8] << 8));
                ch.ramUsageC = static_cast<uint32_t>(p[9] | (p[10] << 8) | (p[11] << 16)) |
                               (static_cast<uint32_t>(p[12]) << 24);
                ch.ramUsageD = static_cast<uint16_t>(p[13] | (p[14] << 8));
                ch.ramUsageMode = p[15];
                status();
            }
            break;
        case 11:
            if (need(11)) {
                std::copy(p + 3, p + 11, ch.manufacturerKey.begin());
                ch.manufacturerKeySet = p[11] != 0;
                status();
            }
            break;
        case 12:
            if (need(11)) {
                // Stand-in for the key generation: the input mixed with the
                // stored manufacturer's key; valid only when one is stored.
                std::vector<uint8_t> out(9, 0);
                for (size_t i = 0; i < 8; ++i) {
                    out[i] = static_cast<uint8_t>(p[3 + i] ^ ch.manufacturerKey[i] ^ p[11]);
                }
                out[8] = ch.manufacturerKeySet ? 1 : 0;
                data(std::move(out));
            }
            break;
        case 22:
        case 23:
            if (need(3)) {
                ch.requestedSpeedIndex = p[3];
                status();
            }
            break;
        case 43:
            if (need(4)) {
                ch.settings[p[3]] = p[4];
                status();
            }
            break;
        case 44:
            if (need(3)) {
                data({ch.settings[p[3]], 0});
            }
            break;
        default:
            if (IsPlainStatusCommand(code)) {
                status();
            } else if (IsUnsimulatedDataCommand(code)) {
                a.text += ": not simulated, empty reply";
                data({});
            }
            // Unknown codes go unanswered, as with a programmer that does not know them.
            break;
        }
        if (!a.silent) {
            ++ch.framesAnswered;
        }
        a.targetChanged = !SameTarget(before, ch.target);
        return a;
    }

    // Supply and programming voltage off; a target that powers itself stays
    // up, held in reset unless the set-up asked for MCLR to be released.
    static void PowerDown(ChannelState& ch) {
        TargetView& t = ch.target;
        t.vddOn = false;
        t.vppOn = false;
        if (t.powerFromTarget) {
            t.mode = t.mclrRelease ? TargetMode::Running : TargetMode::Reset;
        } else {
            t.mode = TargetMode::Off;
        }
    }

    // Command 26: request = target unit, command code, payload. The reply is
    // a status byte and a 32-byte block. Unit 0 is the programmer itself.
    std::vector<uint8_t> HandleRaw(ChannelState& ch, const uint8_t* req, size_t length, std::string* text) {
        std::vector<uint8_t> out(1 + kRawBlockSize, 0);
        uint8_t& st = out[0];
        uint8_t* block = out.data() + 1;
        if (length < 2) {
            st = kRawUnsupported;
            *text += ": raw request too short";
            return out;
        }
        RawCommand raw;
        raw.unit = req[0];
        raw.code = req[1];
        raw.payload.assign(req + 2, req + length);
        const std::vector<uint8_t>& pl = raw.payload;
        auto arg = [&](size_t i) -> uint8_t { return i < pl.size() ? pl[i] : 0; };
        ch.lastRaw = raw;
        ++ch.rawCommands;
        char buf[48];
        std::snprintf(buf, sizeof buf, ": raw unit %u code %u", unsigned(raw.unit), unsigned(raw.code));
        *text += buf;

        for (const CannedRaw& c : cannedRaw) {
            if (c.unit == raw.unit && c.code == raw.code) {
                st = c.status;
                std::copy(c.block.begin(), c.block.end(), block);
                *text += ", canned";
                return out;
            }
        }
        st = kRawOk;
        if (raw.unit != 0) {
            // No test board or other unit behind this programmer.
            st = kRawUnsupported;
            *text += ", no such unit";
            return out;
        }
        switch (raw.code) {
        case 40:   // A/D conversion: [channel, 0, a, b, w]; two counts back
            if (!IsAdChannel(arg(0))) {
                st = kRawNack;
                break;
            }
            for (size_t i = 0; i < 2; ++i) {
                const uint16_t v = adcCounts[arg(0)][i];
                block[2 * i] = static_cast<uint8_t>(v & 0xFF);
                block[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
            break;
        case 41:   // D/A voltage: [channel, counts]
            if (arg(0) > 2) {
                st = kRawNack;
                break;
            }
            ch.daCounts[arg(0)] = static_cast<uint16_t>(arg(1) | (arg(2) << 8));
            break;
        case 42:   // pin state: [pin, state]; the pin's level back
            if (arg(0) >= ch.pinStates.size() || arg(1) > 3) {
                st = kRawNack;
                break;
            }
            ch.pinStates[arg(0)] = arg(1);
            block[0] = arg(1) == 1 ? 1 : 0;
            break;
        case 44:   // clock/data communication parameters
        case 47:   // test pattern
            break;
        case 45:   // single clock/data action: one byte back
            block[0] = 0;
            break;
        case 46:   // safe off: every output of the programmer to its idle state
            ++ch.safeOffs;
            ch.daCounts = {};
            ch.pinStates = {};
            PowerDown(ch);
            break;
        case 48:   // multiple clock/data actions: 1..60
            if (arg(0) < 1 || arg(0) > 60) {
                st = kRawNack;
            }
            break;
        case 49:   // clock/data frequency: byte, then tenths of a hertz (u16)
            break;
        default:
            // Executive requests (128) need a target; everything else is unknown here.
            st = kRawUnsupported;
            break;
        }
        if (st != kRawOk) {
            std::snprintf(buf, sizeof buf, ", status %02X", unsigned(st));
            *text += buf;
        }
        return out;
    }

    // `start`: when the frame's first byte started on the wire.
    void ProcessFrame(const std::vector<uint8_t>& f, TimePoint start) {
        const uint32_t baud = ReadLineBaud(pty.master);
        const bool paced = Paced(baud);
        TimePoint frameEnd{};
        if (paced) {
            // Handled once the whole frame has crossed.
            frameEnd = start + ByteTime(f.size(), baud);
            inboundFreeAt = std::max(inboundFreeAt, frameEnd);
            if (!SleepUntil(frameEnd)) {
                return;
            }
        }
        FrameLogEntry in;
        in.direction = Direction::ToProgrammer;
        in.bytes = f;
        in.command = f[2];
        in.channel = f[1] & 0x7F;
        in.baud = baud;
        const size_t n = f[0];
        const int mode = (f[1] & 0x80) ? 1 : 0;

        Options opts;
        Faults fault;
        {
            std::lock_guard<std::mutex> lock(mutex);
            opts = options;
        }
        const char* name = CommandName(in.command);
        in.text = name ? name : "unknown command";

        auto ignore = [&](const char* why) {
            in.text += std::string(": ignored, ") + why;
            AddLog(std::move(in));
            CountFrame();
        };
        if (!opts.acceptedBauds.empty() &&
            std::find(opts.acceptedBauds.begin(), opts.acceptedBauds.end(), baud) == opts.acceptedBauds.end()) {
            return ignore("rate not heard");
        }
        if ((opts.acceptedChecksumModes & (1u << mode)) == 0) {
            return ignore("checksum mode not accepted");
        }
        // A bad checksum gets no acknowledge: the PC times out and resends.
        if (FrameChecksum(f.data() + 1, n, mode) != f[n + 1]) {
            return ignore("bad checksum");
        }
        if (opts.profile == Profile::Kiv2Gang &&
            (in.channel >= kChannels || ((opts.presentChannels >> in.channel) & 1) == 0)) {
            return ignore("channel not present");
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (faults.silence != 0) {
                if (faults.silence > 0) {
                    --faults.silence;
                }
                fault.silence = 1;
            }
        }
        if (fault.silence) {
            return ignore("silence injected");
        }
        const int channel = in.channel < kChannels ? in.channel : 0;
        Answer answer = Handle(channel, f);
        if (answer.targetChanged) {
            std::function<void(int, const TargetView&)> observer;
            TargetView view;
            {
                std::lock_guard<std::mutex> lock(mutex);
                observer = targetObserver;
                view = channels[static_cast<size_t>(channel)].target;
            }
            if (observer) {
                observer(channel, view);
            }
        }
        if (answer.silent) {
            in.text += ": not answered";
            AddLog(std::move(in));
            CountFrame();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            fault = faults;
            faults = Faults{};
            faults.silence = fault.silence;
        }

        std::vector<uint8_t> out{kAck};
        std::string outText;
        if (fault.status >= 0) {
            out.push_back(static_cast<uint8_t>(fault.status));
            char buf[32];
            std::snprintf(buf, sizeof buf, "ack+status %02X (injected)", fault.status);
            outText = buf;
        } else if (!answer.data) {
            out.push_back(answer.status);
            char buf[24];
            std::snprintf(buf, sizeof buf, "ack+status %02X", answer.status);
            outText = buf;
        } else {
            out.push_back(static_cast<uint8_t>(answer.reply.size()));
            out.insert(out.end(), answer.reply.begin(), answer.reply.end());
            uint8_t sum = FrameChecksum(answer.reply.data(), answer.reply.size(), fault.wrongMode ? 1 - mode : mode);
            if (fault.badChecksum) {
                sum = static_cast<uint8_t>(~sum);
            }
            out.push_back(sum);
            outText = "ack+data " + std::to_string(answer.reply.size());
            if (fault.wrongMode) {
                outText += " (checksum in the other mode)";
            }
            if (fault.badChecksum) {
                outText += " (bad checksum)";
            }
        }
        if (fault.garbleIndex >= 0 && static_cast<size_t>(fault.garbleIndex) < out.size()) {
            out[static_cast<size_t>(fault.garbleIndex)] ^= fault.garbleMask;
            outText += " (byte " + std::to_string(fault.garbleIndex) + " garbled)";
        }
        if (fault.dropIndex >= 0 && static_cast<size_t>(fault.dropIndex) < out.size()) {
            out.erase(out.begin() + fault.dropIndex);
            outText += " (byte " + std::to_string(fault.dropIndex) + " dropped)";
        }
        // After a drop the "ack" may be gone; the split below still only
        // separates the first byte written from the rest.
        std::vector<uint8_t> wire;
        if (fault.strayByte >= 0) {
            wire.push_back(static_cast<uint8_t>(fault.strayByte));
            outText = "stray byte, " + outText;
        }
        const size_t headLength = wire.size() + (out.empty() ? 0 : 1);
        wire.insert(wire.end(), out.begin(), out.end());
        if (fault.lateMs > 0) {
            outText += " (late " + std::to_string(fault.lateMs) + " ms" + (fault.lateAfterAck ? " after ack)" : ")");
        }

        in.answered = true;
        in.text += ": " + outText;
        AddLog(in);

        // Paced, the answer follows its frame once the outbound line is free,
        // and a late reply starts that much later on the wire.
        const std::chrono::milliseconds late(fault.lateMs);
        TimePoint replyStart = paced ? std::max(frameEnd, outboundFreeAt) : TimePoint{};
        if (fault.lateMs > 0 && !fault.lateAfterAck) {
            if (paced) {
                replyStart += late;
            } else {
                Sleep(fault.lateMs);
            }
        }
        if (fault.lateMs > 0 && fault.lateAfterAck) {
            if (Transmit(wire.data(), headLength, baud, paced, replyStart)) {
                TimePoint restStart{};
                if (paced) {
                    restStart = replyStart + ByteTime(headLength, baud) + late;
                } else {
                    Sleep(fault.lateMs);
                }
                Transmit(wire.data() + headLength, wire.size() - headLength, baud, paced, restStart);
            }
        } else {
            Transmit(wire.data(), wire.size(), baud, paced, replyStart);
        }
        FrameLogEntry reply;
        reply.direction = Direction::FromProgrammer;
        reply.bytes = wire;
        reply.command = in.command;
        reply.channel = in.channel;
        reply.text = outText;
        reply.answered = true;
        reply.baud = baud;
        AddLog(std::move(reply));
        CountFrame();
    }

    // Bytes that make no frame still kept the inbound line busy from `start`.
    void Discard(std::vector<uint8_t> bytes, const char* why, TimePoint start) {
        FrameLogEntry e;
        e.direction = Direction::ToProgrammer;
        e.baud = ReadLineBaud(pty.master);
        if (Paced(e.baud)) {
            inboundFreeAt = std::max(inboundFreeAt, start + ByteTime(bytes.size(), e.baud));
        }
        e.bytes = std::move(bytes);
        e.text = why;
        AddLog(std::move(e));
    }

    // `arrived`: when the read that brought the byte returned. A byte cannot
    // start on the wire before the bytes ahead of it are through.
    void Feed(uint8_t byte, TimePoint arrived) {
        if (pending.empty() && (byte < 2 || byte > kMaxFrameBody)) {
            // Not a possible length byte: resynchronise on the next one.
            Discard({byte}, "discarded byte", std::max(arrived, inboundFreeAt));
            return;
        }
        if (pending.empty()) {
            pendingStart = std::max(arrived, inboundFreeAt);
        }
        pending.push_back(byte);
        if (pending.size() == static_cast<size_t>(pending[0]) + 2) {
            std::vector<uint8_t> frame;
            frame.swap(pending);
            ProcessFrame(frame, pendingStart);
        }
    }

    void Run() {
        // Paced bytes fall due microseconds apart; the default timer slack
        // (50 us) would be added to every reply's last byte.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        uint8_t buf[512];
        while (true) {
            int timeout = -1;
            if (!pending.empty()) {
                std::lock_guard<std::mutex> lock(mutex);
                timeout = std::max(1, options.frameGapMs);
            }
            pollfd fds[2] = {{pty.master, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int r = poll(fds, 2, timeout);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents & POLLIN) {
                return;
            }
            if (r == 0) {
                std::vector<uint8_t> partial;
                partial.swap(pending);
                Discard(std::move(partial), "incomplete frame dropped", pendingStart);
                continue;
            }
            if (fds[0].revents & POLLIN) {
                ssize_t got = read(pty.master, buf, sizeof buf);
                const TimePoint arrived = got > 0 ? Now() : TimePoint{};
                for (ssize_t i = 0; i < got; ++i) {
                    Feed(buf[i], arrived);
                }
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                // Cannot happen while the slave is held open; avoid spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
};

const char* TargetModeName(TargetMode mode) {
    switch (mode) {
    case TargetMode::Off: return "off";
    case TargetMode::Reset: return "reset";
    case TargetMode::Programming: return "programming";
    case TargetMode::Running: return "running";
    }
    return "?";
}

Emulator::Emulator() : Emulator(Options{}) {}

Emulator::Emulator(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

Emulator::~Emulator() { Stop(); }

bool Emulator::Start() {
    if (impl_->running) {
        return true;
    }
    if (!OpenPtyPair(&impl_->pty, &impl_->error)) {
        return false;
    }
    impl_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wakeFd < 0) {
        impl_->error = std::string("eventfd: ") + std::strerror(errno);
        ClosePtyPair(&impl_->pty);
        return false;
    }
    impl_->pending.clear();
    impl_->running = true;
    impl_->thread = std::thread([this] { impl_->Run(); });
    return true;
}

void Emulator::Stop() {
    if (!impl_->running) {
        return;
    }
    uint64_t one = 1;
    ssize_t ignored = write(impl_->wakeFd, &one, sizeof one);
    (void)ignored;
    impl_->thread.join();
    close(impl_->wakeFd);
    impl_->wakeFd = -1;
    ClosePtyPair(&impl_->pty);
    impl_->running = false;
}

bool Emulator::Running() const { return impl_->running; }

std::string Emulator::SlavePath() const { return impl_->pty.slavePath; }

std::string Emulator::ErrorText() const { return impl_->error; }

const Options& Emulator::GetOptions() const { return impl_->options; }

void Emulator::SetAcceptedBauds(const std::vector<uint32_t>& bauds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options.acceptedBauds = bauds;
}

void Emulator::SetAcceptedChecksumModes(uint8_t modeMask) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options.acceptedChecksumModes = modeMask;
}

void Emulator::SetPacing(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options.pacing = on;
}

uint32_t Emulator::CurrentPcBaud() const { return ReadLineBaud(impl_->pty.master); }

std::vector<FrameLogEntry> Emulator::Log() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->log;
}

void Emulator::ClearLog() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->log.clear();
}

size_t Emulator::FramesReceived() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->framesReceived;
}

bool Emulator::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->framesCv.wait_for(lock, timeout, [&] { return impl_->framesReceived >= count; });
}

ChannelState Emulator::Channel(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (channel < 0 || channel >= kChannels) {
        return ChannelState{};
    }
    return impl_->channels[static_cast<size_t>(channel)];
}

void Emulator::SetSettingByte(int channel, uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (channel >= 0 && channel < kChannels) {
        impl_->channels[static_cast<size_t>(channel)].settings[index] = value;
    }
}

void Emulator::InjectSilence(int frames) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.silence = frames < 0 ? -1 : frames;
}

void Emulator::InjectDropByte(int index) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.dropIndex = index;
}

void Emulator::InjectGarbleByte(int index, uint8_t xorMask) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.garbleIndex = index;
    impl_->faults.garbleMask = xorMask;
}

void Emulator::InjectWrongChecksumMode() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.wrongMode = true;
}

void Emulator::InjectBadChecksum() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.badChecksum = true;
}

void Emulator::InjectStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.status = status;
}

void Emulator::InjectStrayByte(uint8_t value) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.strayByte = value;
}

void Emulator::InjectLateReply(int ms, bool afterAck) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.lateMs = ms < 0 ? 0 : ms;
    impl_->faults.lateAfterAck = afterAck;
}

void Emulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults = Faults{};
}

std::vector<uint8_t> Emulator::IdentifyReply() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return BuildIdentifyReply(impl_->options);
}

TargetView Emulator::Target(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (channel < 0 || channel >= kChannels) {
        return TargetView{};
    }
    return impl_->channels[static_cast<size_t>(channel)].target;
}

void Emulator::SetTargetObserver(std::function<void(int channel, const TargetView& view)> observer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->targetObserver = std::move(observer);
}

namespace {
void SetChannelBits(uint64_t* mask, bool on, int channel) {
    if (channel >= kChannels) {
        return;
    }
    const uint64_t bits = channel < 0 ? ~uint64_t{0} : (uint64_t{1} << channel);
    *mask = on ? (*mask | bits) : (*mask & ~bits);
}
}  // namespace

void Emulator::SetVddOverload(bool on, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    SetChannelBits(&impl_->vddOverload, on, channel);
}

void Emulator::SetVppOverload(bool on, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    SetChannelBits(&impl_->vppOverload, on, channel);
}

void Emulator::SetRawReply(uint8_t unit, uint8_t code, uint8_t status, const std::vector<uint8_t>& block) {
    CannedRaw c;
    c.unit = unit;
    c.code = code;
    c.status = status;
    std::copy_n(block.begin(), std::min(block.size(), c.block.size()), c.block.begin());
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& list = impl_->cannedRaw;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const CannedRaw& x) { return x.unit == unit && x.code == code; }),
               list.end());
    list.push_back(c);
}

void Emulator::ClearRawReplies() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->cannedRaw.clear();
}

void Emulator::SetAdcCounts(uint8_t adChannel, uint16_t first, uint16_t second) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (adChannel < impl_->adcCounts.size()) {
        impl_->adcCounts[adChannel] = {first, second};
    }
}

bool Emulator::SetDevice(const std::string& name) {
    const DeviceModel* model = FindDeviceModel(name);
    if (model == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model = model;
    impl_->options.device = model->name;
    impl_->targets.assign(kChannels, TargetMemory(*model));
    return true;
}

const DeviceModel& Emulator::Device() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return *impl_->model;
}

TargetMemory Emulator::TargetMemoryOf(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->targets[static_cast<size_t>(impl_->TargetIndex(channel))];
}

bool Emulator::Peek(Memory memory, uint32_t index, uint16_t* value, int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return value != nullptr && impl_->targets[static_cast<size_t>(impl_->TargetIndex(channel))].Peek(memory, index, value);
}

bool Emulator::Poke(Memory memory, uint32_t index, uint16_t value, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->TargetOf(channel).Poke(memory, index, value);
}

bool Emulator::Load(Memory memory, uint32_t first, const std::vector<uint16_t>& words, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    TargetMemory& t = impl_->TargetOf(channel);
    if (first > t.Size(memory) || words.size() > t.Size(memory) - first) {
        return false;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        t.Poke(memory, first + static_cast<uint32_t>(i), words[i]);
    }
    return true;
}

bool Emulator::CorruptWord(Memory memory, uint32_t index, uint16_t xorMask, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->TargetOf(channel).Corrupt(memory, index, xorMask);
}

void Emulator::EraseTarget(int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->TargetOf(channel).BulkErase();
}

size_t Emulator::LoadImage(const std::map<uint32_t, uint8_t>& image, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->TargetOf(channel).LoadImage(image);
}

std::map<uint32_t, uint8_t> Emulator::DumpImage(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->targets[static_cast<size_t>(impl_->TargetIndex(channel))].Image();
}

std::string Emulator::DumpHex(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->targets[static_cast<size_t>(impl_->TargetIndex(channel))].HexText();
}

bool Emulator::WriteDump(const std::string& path, std::string* error, int channel) const {
    const std::string text = DumpHex(channel);
    const std::string temp = path + ".tmp";
    auto fail = [&](const char* what) {
        if (error != nullptr) {
            *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        }
        return false;
    };
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        return fail("cannot write");
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(temp.c_str());
        return fail("cannot write");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("cannot rename to");
    }
    return true;
}

void Emulator::SetSleeper(std::function<std::chrono::nanoseconds(std::chrono::nanoseconds delay)> sleeper) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sleeper = std::move(sleeper);
    impl_->virtualNow = SteadyClock::now();
    ++impl_->clockEpoch;
}

void Emulator::SetSleeper(std::function<void(int ms)> sleeper) {
    if (!sleeper) {
        SetSleeper(std::function<Nanoseconds(Nanoseconds)>());
        return;
    }
    SetSleeper([s = std::move(sleeper)](Nanoseconds delay) {
        s(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(delay).count()));
        return delay;
    });
}

std::string Emulator::DescribeState() const {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    const uint32_t baud = CurrentPcBaud();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Options& o = impl_->options;
    s << "programmer: " << ProfileName(o.profile) << ", firmware " << int(o.firmwareMajor) << '.'
      << int(o.firmwareMinor) << ", buffer " << int(o.bufferSize) << ", serial " << o.serialNumber << '\n';
    s << "line: " << (impl_->running ? impl_->pty.slavePath : std::string("(stopped)")) << ", PC rate "
      << baud << ", pacing " << (o.pacing ? "on" : "off") << '\n';
    const TargetMemory& first = impl_->targets[static_cast<size_t>(impl_->TargetIndex(-1))];
    s << "target: " << impl_->model->name << ", pointer " << first.Pointer() << ", "
      << (first.CodeProtected() ? "code protected" : "not protected") << ", bulk erases " << first.bulkErases
      << ", row erases " << first.rowErases << ", parity errors " << first.parityErrors << '\n';
    s << "frames received: " << impl_->framesReceived << ", log entries: " << impl_->log.size() << '\n';
    for (int c = 0; c < kChannels; ++c) {
        const ChannelState& ch = impl_->channels[static_cast<size_t>(c)];
        if (ch.framesAnswered == 0) {
            continue;
        }
        s << "channel " << c << ": answered " << ch.framesAnswered << ", RAM address " << ch.ramAddress
          << ", link speed index " << ch.requestedSpeedIndex << ", key " << (ch.manufacturerKeySet ? "set" : "none")
          << ", RAM usage " << ch.ramUsageA << '/' << ch.ramUsageB << '/' << ch.ramUsageC << '/' << ch.ramUsageD
          << '/' << int(ch.ramUsageMode) << '\n';
        const TargetView& t = ch.target;
        // Centivolts by integer arithmetic: the text stays in the C locale
        // whatever the host process set.
        auto cv = [](double volts) {
            const long c = std::lround(volts * 100.0);
            char b[24];
            std::snprintf(b, sizeof b, "%ld.%02ld", c / 100, c % 100);
            return std::string(b);
        };
        const std::string volts = std::string("Vdd ") + (t.vddOn ? "on " : "off ") + cv(t.VddVolts()) + " V, Vpp " +
                                  (t.vppOn ? "on " : "off ") + cv(t.VppVolts()) + " V";
        s << "  target " << TargetModeName(t.mode) << ", " << volts << ", power-ups " << t.powerUps
          << ", overloads " << t.overloads << ", shutdowns " << ch.shutdowns << ", self-tests " << ch.selfTests
          << ", indicators";
        for (uint8_t b : ch.indicators) {
            s << ' ' << (IndicatorLit(b) ? "on" : "off");
        }
        s << ", raw commands " << ch.rawCommands << '\n';
    }
    if (!impl_->log.empty()) {
        const FrameLogEntry& last = impl_->log.back();
        s << "last: " << (last.direction == Direction::ToProgrammer ? "PC> " : "PC< ") << Hex(last.bytes) << "  "
          << last.text << '\n';
    }
    return s.str();
}

}  // namespace kivemu
