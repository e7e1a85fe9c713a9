/*
 * Implements the emulator facade through a hidden implementation that also acts as the frame
 * server the pseudo-terminal transport calls back into from its own thread. A frame reaches
 * Impl::Serve either from that thread or from Emulator::Serve on the caller's thread. Serve checks
 * the length byte, strikes any per-frame fault rules, and lets the programmer model decide whether
 * it hears the frame and how it answers. It then passes the answer through the fault injector,
 * logs the frame, and returns the bytes for the wire. One mutex guards the model, the injector,
 * the observer and the two counters, and nearly every public method holds it for a single call;
 * the frame log locks itself.
 */
#include "emulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "programmer_model.h"
#include "pty_transport.h"

namespace kivemu {

// The parts, and the one lock over the programmer model and the faults that
// the line's thread and the caller share. The log locks itself; the observer
// is called with no lock held.
struct Emulator::Impl : FrameServer {
    // The transport is given this object as its server, so its thread calls Serve, Discard,
    // TakeIncoming, Pacing and FrameGapMs below.
    explicit Impl(const Options& options) : model(options), line(*this) {}
    // The line is stopped in the destructor body, before any member is destroyed, so the serving
    // thread cannot call into a model, log or error string that is already gone.
    ~Impl() override { line.Stop(); }

    // Mutable so the const accessors Pacing and FrameGapMs can lock it.
    mutable std::mutex mutex;
    ProgrammerModel model;
    FaultInjector faults;
    // Copied out under the lock in Serve and called only after the lock is released, so an
    // observer may call back into Emulator methods that take this mutex without deadlocking.
    std::function<void(int, const TargetView&)> targetObserver;
    uint32_t lastBaud = 0;   // the rate of the last frame served
    uint64_t incomingFaults = 0;   // PC bytes a fault struck
    FrameLog log;
    PtyTransport line;
    std::string error;

    // May run on the line's thread or on a caller's thread, so it touches the shared parts only
    // inside the locked block.
    WireReply Serve(const std::vector<uint8_t>& f, uint32_t baud) override {
        // A frame is N, then N bytes from the address byte on, then a checksum, so its size must
        // be N + 2. N = 2 gives the 4-byte minimum of address, command and checksum; N = 3 with
        // one payload byte gives 5 bytes. Anything else is logged as a discard and gets no answer.
        if (f.size() < 4 || f[0] < 2 || f[0] > kMaxFrameBody || f.size() != size_t{f[0]} + 2) {
            Discard(f, "not a frame", baud);
            return {};
        }
        FrameLogEntry in;
        in.direction = Direction::ToProgrammer;
        in.bytes = f;
        in.command = f[2];
        // The log keeps the raw 7-bit channel, which may lie beyond kChannels.
        in.channel = f[1] & 0x7F;
        in.baud = baud;
        const char* name = CommandName(in.command);
        in.text = name ? name : "unknown command";
        // Bit 7 of the address byte selects the checksum mode; the injector uses it when it
        // rebuilds a data reply.
        const int mode = (f[1] & 0x80) ? 1 : 0;
        // A channel number of kChannels or above is served as channel 0, so indexing the model
        // stays in range while the log still shows the number the PC sent.
        const int channel = in.channel < kChannels ? in.channel : 0;

        Answer answer;
        WireReply wire;
        std::string outText;
        std::function<void(int, const TargetView&)> observer;
        TargetView view;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastBaud = baud;
            // Rules that strike on a frame corrupt the target before the model handles the frame,
            // so the command already sees the changed word.
            for (const FaultRule& r : faults.TakeFrame()) {
                if (model.TargetOf(channel).Corrupt(r.memory, r.word, r.mask)) {
                    in.text += ": word corrupted before it";
                }
            }
            const char* unheard = model.Unheard(f, baud);
            // An injected silence is used up only by a frame the model would have heard. A frame
            // that was unheard for its rate or checksum mode leaves the silence count as it was.
            if (unheard == nullptr && faults.TakeSilence()) {
                unheard = "silence injected";
            }
            if (unheard != nullptr) {
                in.text += std::string(": ignored, ") + unheard;
            } else {
                answer = model.Handle(f);
                // Only a frame that changed the target copies out the observer and a snapshot of
                // the view, so the observer is not called for frames that left the target
                // unchanged.
                if (answer.targetChanged) {
                    observer = targetObserver;
                    view = model.Channel(channel).target;
                }
                // A silent answer never reaches the fault injector, so the answer faults waiting
                // for the next answered frame stay pending.
                if (answer.silent) {
                    in.text += ": not answered";
                } else {
                    wire = faults.Apply(answer, mode, &outText);
                }
            }
        }
        if (observer) {
            observer(channel, view);
        }
        std::vector<FrameLogEntry> entries;
        // An empty wire means the frame was unheard, silenced or unanswered, and only the PC's
        // entry is logged. Otherwise the request and its reply go to the log in a single Add call,
        // so they stay adjacent.
        if (!wire.bytes.empty()) {
            in.answered = true;
            in.text += ": " + outText;
            FrameLogEntry reply;
            reply.direction = Direction::FromProgrammer;
            reply.bytes = wire.bytes;
            reply.command = in.command;
            reply.channel = in.channel;
            reply.text = outText;
            reply.answered = true;
            reply.baud = baud;
            entries.push_back(std::move(in));
            entries.push_back(std::move(reply));
        } else {
            entries.push_back(std::move(in));
        }
        // Logged and counted before the answer goes out: whoever has read
        // the answer finds its frame counted.
        log.Add(std::move(entries));
        // Every well-formed frame is counted, answered or not; Discard does not count, so
        // WaitForFrames ignores bytes that made no frame.
        log.CountFrame();
        return wire;
    }

    // Discarded bytes get no command, channel or answered flag, only the rate and the reason.
    void Discard(std::vector<uint8_t> bytes, const char* why, uint32_t baud) override {
        FrameLogEntry e;
        e.direction = Direction::ToProgrammer;
        e.baud = baud;
        e.bytes = std::move(bytes);
        e.text = why;
        std::vector<FrameLogEntry> entries;
        entries.push_back(std::move(e));
        log.Add(std::move(entries));
    }

    // Each PC byte from the line passes through the injector under the lock. Struck bytes are
    // tallied for DescribeState's "PC bytes faulted" line.
    IncomingByte TakeIncoming(uint8_t byte, bool startsFrame) override {
        std::lock_guard<std::mutex> lock(mutex);
        const IncomingByte in = faults.TakeIncoming(byte, startsFrame);
        if (in.struck) {
            ++incomingFaults;
        }
        return in;
    }

    // Read under the lock on every call because SetPacing may change it while the line is serving.
    bool Pacing() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return model.Settings().pacing;
    }

    int FrameGapMs() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return model.Settings().frameGapMs;
    }
};

const char* TargetModeName(TargetMode mode) {
    switch (mode) {
    case TargetMode::Off: return "off";
    case TargetMode::Reset: return "reset";
    case TargetMode::Programming: return "programming";
    case TargetMode::Running: return "running";
    }
    // Reached only for a value outside the four named enumerators.
    return "?";
}

Emulator::Emulator() : Emulator(Options{}) {}

Emulator::Emulator(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

Emulator::~Emulator() { Stop(); }

bool Emulator::Start() { return impl_->line.Start(&impl_->error); }

void Emulator::Stop() { impl_->line.Stop(); }

bool Emulator::Running() const { return impl_->line.Running(); }

std::string Emulator::SlavePath() const { return impl_->line.SlavePath(); }

std::string Emulator::ErrorText() const { return impl_->error; }

// Returns a reference to the model's settings without taking the lock, so it can race with the
// setters below.
const Options& Emulator::GetOptions() const { return impl_->model.Settings(); }

void Emulator::SetAcceptedBauds(const std::vector<uint32_t>& bauds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.Settings().acceptedBauds = bauds;
}

void Emulator::SetAcceptedChecksumModes(uint8_t modeMask) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.Settings().acceptedChecksumModes = modeMask;
}

void Emulator::SetPacing(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.Settings().pacing = on;
}

// While the line runs, its current settings give the rate. Otherwise the rate comes from the last
// frame served in process, read under the lock because Serve writes it.
uint32_t Emulator::CurrentPcBaud() const {
    if (impl_->line.Running()) {
        return impl_->line.LineBaud();
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lastBaud;
}

// Shares Impl::Serve with the line's thread, so in-process frames are faulted, logged and counted
// in the same way.
WireReply Emulator::Serve(const std::vector<uint8_t>& frame, uint32_t baud) { return impl_->Serve(frame, baud); }

std::vector<FrameLogEntry> Emulator::Log() const { return impl_->log.Entries(); }

void Emulator::ClearLog() { impl_->log.Clear(); }

void Emulator::SetLogLimit(size_t entries) { impl_->log.SetLimit(entries); }

size_t Emulator::FramesReceived() const { return impl_->log.FramesReceived(); }

bool Emulator::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    return impl_->log.WaitForFrames(count, timeout);
}

ChannelState Emulator::Channel(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An out-of-range channel yields a default-constructed state rather than an error.
    if (channel < 0 || channel >= kChannels) {
        return ChannelState{};
    }
    return impl_->model.Channel(channel);
}

void Emulator::SetSettingByte(int channel, uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Writes to a channel outside 0..kChannels-1 are dropped without any report.
    if (channel >= 0 && channel < kChannels) {
        impl_->model.Channel(channel).settings[index] = value;
    }
}

void Emulator::InjectSilence(int frames) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectSilence(frames);
}

void Emulator::InjectDropByte(int index) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectDropByte(index);
}

void Emulator::InjectGarbleByte(int index, uint8_t xorMask) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectGarbleByte(index, xorMask);
}

void Emulator::InjectWrongChecksumMode() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectWrongChecksumMode();
}

void Emulator::InjectBadChecksum() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectBadChecksum();
}

void Emulator::InjectStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectStatus(status);
}

void Emulator::InjectStrayByte(uint8_t value) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectStrayByte(value);
}

void Emulator::InjectLateReply(int ms, bool afterAck) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.InjectLateReply(ms, afterAck);
}

void Emulator::AddFault(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.AddRule(rule);
}

void Emulator::SetFaultSeed(uint64_t seed) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.SetSeed(seed);
}

// Gives an in-process transport the same per-byte fault path, and the same struck-byte count, as
// the pseudo-terminal line.
IncomingByte Emulator::TakeIncoming(uint8_t byte, bool startsFrame) { return impl_->TakeIncoming(byte, startsFrame); }

void Emulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.Clear();
}

std::vector<uint8_t> Emulator::IdentifyReply() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return BuildIdentifyReply(impl_->model.Settings());
}

TargetView Emulator::Target(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (channel < 0 || channel >= kChannels) {
        return TargetView{};
    }
    return impl_->model.Channel(channel).target;
}

void Emulator::SetTargetObserver(std::function<void(int channel, const TargetView& view)> observer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->targetObserver = std::move(observer);
}

void Emulator::SetVddOverload(bool on, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.SetVddOverload(on, channel);
}

void Emulator::SetVppOverload(bool on, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.SetVppOverload(on, channel);
}

void Emulator::SetRawReply(uint8_t unit, uint8_t code, uint8_t status, const std::vector<uint8_t>& block) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.SetRawReply(unit, code, status, block);
}

void Emulator::ClearRawReplies() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.ClearRawReplies();
}

void Emulator::SetAdcCounts(uint8_t adChannel, uint16_t first, uint16_t second) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.SetAdcCounts(adChannel, first, second);
}

// The callback runs while the emulator lock is held, so it must not call back into Emulator
// methods that take that lock.
void Emulator::WithSecureStore(const std::function<void(SecureStore& store)>& use) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    use(impl_->model.Secure());
}

bool Emulator::SetDevice(const std::string& name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.SetDevice(name);
}

const DeviceModel& Emulator::Device() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The reference outlives the lock, so a later SetDevice can change what it refers to.
    return impl_->model.Device();
}

TargetMemory Emulator::TargetMemoryOf(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returned by value: a snapshot taken under the lock.
    return impl_->model.TargetOf(channel);
}

bool Emulator::Peek(Memory memory, uint32_t index, uint16_t* value, int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return value != nullptr && impl_->model.TargetOf(channel).Peek(memory, index, value);
}

bool Emulator::Poke(Memory memory, uint32_t index, uint16_t value, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.TargetOf(channel).Poke(memory, index, value);
}

bool Emulator::Load(Memory memory, uint32_t first, const std::vector<uint16_t>& words, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    TargetMemory& t = impl_->model.TargetOf(channel);
    // `first` is checked first so that Size - first cannot wrap. With a size of 100, first 98 and
    // 3 words, 3 > 2 and nothing is written; with 2 words both fit. A failed check leaves memory
    // untouched.
    if (first > t.Size(memory) || words.size() > t.Size(memory) - first) {
        return false;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        // Every index here has already been checked to be within Size, so each Poke's result is
        // not looked at.
        t.Poke(memory, first + static_cast<uint32_t>(i), words[i]);
    }
    return true;
}

bool Emulator::CorruptWord(Memory memory, uint32_t index, uint16_t xorMask, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.TargetOf(channel).Corrupt(memory, index, xorMask);
}

void Emulator::EraseTarget(int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->model.TargetOf(channel).BulkErase();
}

bool Emulator::SetTargetBusy(bool busy, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Pic32() returns null for a target of another family, and then nothing changes.
    Pic32Target* target = impl_->model.TargetOf(channel).Pic32();
    if (target == nullptr) return false;
    target->busy = busy;
    return true;
}

size_t Emulator::LoadImage(const std::map<uint32_t, uint8_t>& image, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.TargetOf(channel).LoadImage(image);
}

std::map<uint32_t, uint8_t> Emulator::DumpImage(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.TargetOf(channel).Image();
}

std::vector<uint8_t> Emulator::StoredEnvironment(int slot, int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.StoreOf(channel).Environment(slot);
}

std::vector<uint8_t> Emulator::ProgrammerFlash(uint32_t address, uint32_t count, int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.StoreOf(channel).Flash().Bytes(address, count);
}

EnvironmentCheck Emulator::CheckEnvironment(int slot, int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.StoreOf(channel).Check(slot);
}

bool Emulator::CorruptFlashByte(uint32_t address, uint8_t xorMask, int channel) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    SerialFlashTarget& flash = impl_->model.StoreOf(channel).Flash();
    uint8_t b = 0;
    // Read-modify-write: a byte Peek cannot read is left as it is, and the result is false.
    return flash.Peek(address, &b) && flash.Poke(address, static_cast<uint8_t>(b ^ xorMask));
}

std::string Emulator::DumpHex(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->model.TargetOf(channel).HexText();
}

bool Emulator::WriteDump(const std::string& path, std::string* error, int channel) const {
    // DumpHex and Device() each take the lock themselves, so this method holds none. The text is
    // built before any file is touched.
    const std::string text = DumpHex(channel);
    const std::string temp = path + ".tmp";
    auto fail = [&](const char* what) {
        if (error != nullptr) {
            *error = std::string(what) + " " + path + ": " + std::strerror(errno);
        }
        return false;
    };
    // An encoder's memory holds its crypt key: its dump is its owner's only.
    // (A temporary file left by an earlier run would keep its own mode.)
    const mode_t mode = Device().IsEncoder() ? 0600 : 0666;
    // The temporary is removed first so that the exclusive create below makes a fresh file with
    // the chosen mode, which the process umask then narrows.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        return fail("cannot write");
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is checked as well as fwrite because buffered bytes may only fail when flushed. A
    // partial temporary is removed, so it never replaces the target.
    if (std::fclose(f) != 0 || !written) {
        std::remove(temp.c_str());
        return fail("cannot write");
    }
    // Renaming over `path` replaces it in one step. A reader sees either the old dump or the
    // complete new one.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("cannot rename to");
    }
    return true;
}

void Emulator::SetSleeper(std::function<std::chrono::nanoseconds(std::chrono::nanoseconds delay)> sleeper) {
    impl_->line.SetSleeper(std::move(sleeper));
}

void Emulator::SetSleeper(std::function<void(int ms)> sleeper) {
    if (!sleeper) {
        // An empty millisecond sleeper clears through the nanosecond form, which removes the
        // sleeper altogether.
        SetSleeper(std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)>());
        return;
    }
    SetSleeper([s = std::move(sleeper)](std::chrono::nanoseconds delay) {
        // Rounds up to whole milliseconds (a 1.2 ms delay is passed as 2). The returned time slept
        // is still the exact delay asked for, so paced delays still add up to the wire time.
        s(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(delay).count()));
        return delay;
    });
}

std::string Emulator::DescribeState() const {
    std::ostringstream s;
    // The classic locale keeps numbers such as counts and rates free of digit grouping, whatever
    // global locale the host set.
    s.imbue(std::locale::classic());
    // CurrentPcBaud may take the emulator mutex and the log takes its own lock, so these values
    // are read before the mutex is locked below; the mutex is not recursive.
    const uint32_t baud = CurrentPcBaud();
    const size_t framesReceived = impl_->log.FramesReceived();
    const size_t logSize = impl_->log.Size();
    FrameLogEntry last;
    const bool hasLast = impl_->log.Last(&last);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const ProgrammerModel& model = impl_->model;
    const Options& o = model.Settings();
    s << "programmer: " << ProfileName(o.profile) << ", firmware " << int(o.firmwareMajor) << '.'
      << int(o.firmwareMinor) << ", buffer " << int(o.bufferSize) << ", serial " << o.serialNumber << '\n';
    s << "line: " << (impl_->line.Running() ? impl_->line.SlavePath() : std::string("(stopped)")) << ", PC rate "
      << baud << ", pacing " << (o.pacing ? "on" : "off") << '\n';
    // Channel -1 picks the first target, as for the memory accessors.
    const TargetMemory& first = model.TargetOf(-1);
    s << "target: " << model.Device().name << ", pointer " << first.Pointer() << ", "
      << (first.CodeProtected() ? "code protected" : "not protected") << ", bulk erases " << first.bulkErases
      << ", row erases " << first.rowErases << ", parity errors " << first.parityErrors << '\n';
    s << "frames received: " << framesReceived << ", log entries: " << logSize << ", PC bytes faulted: "
      << impl_->incomingFaults << '\n';
    for (int c = 0; c < kChannels; ++c) {
        const ChannelState& ch = model.Channel(c);
        // Channels that never answered a frame are left out, which keeps a gang's dump to the
        // channels in use.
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
            // Rounds to whole centivolts first, so 3.3 V becomes 330 and prints as "3.30".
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
    if (hasLast) {
        // "PC> " marks a frame sent to the programmer and "PC< " one coming back from it.
        s << "last: " << (last.direction == Direction::ToProgrammer ? "PC> " : "PC< ") << Hex(last.bytes) << "  "
          << last.text << '\n';
    }
    return s.str();
}

}  // namespace kivemu
