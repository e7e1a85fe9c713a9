/*
 * Joins the library's serial link to an in-process emulator on a simulated clock. Bytes the PC
 * writes wait in onTheWay_ with due times. Deliver passes each due byte through the emulator's
 * fault handling into Frame, which gathers a frame by its length byte and hands it to Serve. The
 * reply waits in incoming_ until the clock reaches its due time, and only then can Available and
 * Read see it. EmulatorTest builds the emulator, line and clock, installs them as the link's
 * transport and clock, resets library state and opens the port; Release takes them down in
 * reverse.
 */
#include "in_process_emulator.h"

#include <algorithm>

#include "platform/library_state.h"
#include "steps/step_types.h"
#include "platform/settings.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "link/serial_port.h"
#include "steps/general_steps.h"
#include "steps/step_helpers.h"
#include "run_context_support.h"

namespace kivtest {
namespace {

// As the serial port takes them: a rate below 12 is an index.
uint32_t RateOf(uint32_t rate) {
    constexpr uint32_t kRateByIndex[12] = {110,   300,   1200,  2400,   4800,   9600,
                                           19200, 38400, 57600, 115200, 230400, 460800};
    // Index 9 gives 115200; any value of 12 or more is taken as bits per second.
    return rate < 12 ? kRateByIndex[rate] : rate;
}

}  // namespace

int InProcessLine::Open(int port, uint32_t baud) {
    if (kiv::CheckPortIndex(port) != 0) return kiv::kComBadPort;
    open_ = true;
    rate_ = RateOf(baud);
    dtr_ = false;
    // Opening drops bytes in flight both ways and any partly gathered frame.
    onTheWay_.clear();
    outgoing_.clear();
    incoming_.clear();
    return 0;
}

int InProcessLine::Close(int port) {
    if (kiv::CheckPortIndex(port) != 0) return kiv::kComBadPort;
    if (!open_) return kiv::kComNotOpen;
    open_ = false;
    return 1;
}

int InProcessLine::SetRate(int port, uint32_t baud) {
    if (!open_) return kiv::kComNotOpen;
    rate_ = RateOf(baud);
    return 1;
}

int InProcessLine::SetDtr(int port, bool on) {
    if (!open_) return kiv::kComNotOpen;
    dtr_ = on;
    return 1;
}

int InProcessLine::SetBreak(int port, bool on) { return open_ ? 1 : kiv::kComNotOpen; }

int InProcessLine::Purge(int port) { return open_ ? 0 : kiv::kComNotOpen; }

int InProcessLine::Drain(int port) {
    if (!open_) return kiv::kComNotOpen;
    Deliver();
    const uint64_t now = kiv::CurrentClock().NowMs();
    while (!incoming_.empty() && incoming_.front().dueMs <= now) incoming_.pop_front();
    return 0;
}

int InProcessLine::Write(int port, const uint8_t* bytes, int count) {
    if (!open_) return kiv::kComNotOpen;
    if (bytes == nullptr || count <= 0) return kiv::kComBadArgument;
    const uint64_t now = kiv::CurrentClock().NowMs();
    // One wire: nothing overtakes a byte held back before it.
    const uint64_t due = onTheWay_.empty() ? now : std::max(now, onTheWay_.back().dueMs);
    // Each byte starts untaken with no fate; Deliver asks the emulator for its fate once, when it
    // first comes due.
    for (int i = 0; i < count; ++i) onTheWay_.push_back({due, bytes[i], false, {}});
    Deliver();
    // The full count is returned even if the emulator later drops bytes; loss shows only in the
    // answers.
    return count;
}

int InProcessLine::Available(int port) {
    if (!open_) return kiv::kComNotOpen;
    Deliver();
    const uint64_t now = kiv::CurrentClock().NowMs();
    int due = 0;
    for (const Incoming& in : incoming_) {
        // Queue keeps incoming_ in due order, so counting can stop at the first byte not yet due.
        if (in.dueMs > now) break;
        ++due;
    }
    return due;
}

int InProcessLine::Read(int port, uint8_t* bytes, int count) {
    if (!open_) return kiv::kComNotOpen;
    Deliver();
    const uint64_t now = kiv::CurrentClock().NowMs();
    int n = 0;
    while (n < count && !incoming_.empty() && incoming_.front().dueMs <= now) {
        bytes[n++] = incoming_.front().byte;
        incoming_.pop_front();
    }
    return n;
}

void InProcessLine::WaitForInput(int port, uint32_t ms) {
    kiv::Clock& clock = kiv::CurrentClock();
    const uint64_t now = clock.NowMs();
    // Wakes for the next answer byte due, or the next PC byte to arrive (its
    // answer may follow at once).
    uint64_t next = UINT64_MAX;
    if (!incoming_.empty()) next = incoming_.front().dueMs;
    if (!onTheWay_.empty()) next = std::min(next, onTheWay_.front().dueMs);
    // Sleeps only to the earliest pending byte when it falls inside the wait: now 100, next 130,
    // ms 50 sleeps 30.
    if (next > now && next - now < ms) {
        clock.SleepMs(static_cast<uint32_t>(next - now));
        return;
    }
    clock.SleepMs(ms);
}

void InProcessLine::Queue(const uint8_t* bytes, size_t count, uint64_t dueMs) {
    // One wire: nothing overtakes what is already on its way.
    if (!incoming_.empty()) dueMs = std::max(dueMs, incoming_.back().dueMs);
    // The clamp keeps incoming_ sorted by due time, which Available, Read and Drain rely on.
    for (size_t i = 0; i < count; ++i) incoming_.push_back({dueMs, bytes[i]});
}

void InProcessLine::Deliver() {
    const uint64_t now = kiv::CurrentClock().NowMs();
    while (!onTheWay_.empty() && onTheWay_.front().dueMs <= now) {
        Outgoing& out = onTheWay_.front();
        // The fate is decided only once per byte, so a delayed byte is not faulted again when it
        // comes due.
        if (!out.taken) {
            out.taken = true;
            // A byte starts a frame only when no frame is being gathered and its value is a valid
            // length, 2 to 197.
            const bool startsFrame = outgoing_.empty() && out.byte >= 2 && out.byte <= 197;
            out.fate = emu_.TakeIncoming(out.byte, startsFrame);
            if (out.fate.delayMs > 0) {
                // It and every byte behind it arrive that much later.
                const uint64_t late = now + static_cast<uint64_t>(out.fate.delayMs);
                for (Outgoing& behind : onTheWay_) behind.dueMs = std::max(behind.dueMs, late);
                // After the shift the front byte's due time exceeds now, so the loop ends and the
                // byte waits at the front.
                continue;
            }
        }
        const kivemu::IncomingByte fate = out.fate;
        onTheWay_.pop_front();
        // An injected stray byte enters the frame ahead of the real one; a dropped byte never
        // reaches Frame.
        if (fate.strayBefore >= 0) Frame(static_cast<uint8_t>(fate.strayBefore), now);
        if (!fate.drop) Frame(fate.byte, now);
    }
}

void InProcessLine::Frame(uint8_t byte, uint64_t nowMs) {
    // A frame left waiting longer than the frame gap is given up.
    const int gap = emu_.GetOptions().frameGapMs;
    // Gap 20 ms, last byte at 100, this one at 125: the partial frame is served as it is, its
    // reply discarded, and this byte starts a new frame.
    if (!outgoing_.empty() && gap > 0 && nowMs - lastByteMs_ >= static_cast<uint64_t>(gap)) {
        (void)emu_.Serve(outgoing_, rate_);
        outgoing_.clear();
    }
    lastByteMs_ = nowMs;
    outgoing_.push_back(byte);
    const size_t n = outgoing_[0];
    // A first byte that cannot be a length goes to the emulator alone, which
    // logs it and resynchronises on the next.
    const bool length = n >= 2 && n <= 197;
    // outgoing_[0] is the length byte; length 5 means 7 bytes in all.
    const size_t size = length ? n + 2 : 1;
    if (outgoing_.size() < size) return;
    const kivemu::WireReply reply = emu_.Serve(outgoing_, rate_);
    outgoing_.clear();
    if (reply.bytes.empty()) return;
    // A negative lateMs counts as no delay.
    const uint64_t late = reply.lateMs > 0 ? static_cast<uint64_t>(reply.lateMs) : 0;
    if (reply.lateAfterAck) {
        // With lateAfterAck the first headLength bytes arrive at once and only the rest waits
        // lateMs.
        Queue(reply.bytes.data(), reply.headLength, nowMs);
        Queue(reply.bytes.data() + reply.headLength, reply.bytes.size() - reply.headLength, nowMs + late);
    } else {
        Queue(reply.bytes.data(), reply.bytes.size(), nowMs + late);
    }
}

std::vector<Bytes> FramesToProgrammer(const kivemu::Emulator& emu) {
    std::vector<Bytes> frames;
    for (const auto& entry : emu.Log())
        if (entry.direction == kivemu::Direction::ToProgrammer) frames.push_back(entry.bytes);
    return frames;
}

std::vector<int> CommandsToProgrammer(const kivemu::Emulator& emu) {
    std::vector<int> commands;
    for (const auto& entry : emu.Log())
        if (entry.direction == kivemu::Direction::ToProgrammer) commands.push_back(entry.command);
    return commands;
}

void EmulatorTest::Release() {
    // The port closes on the line it was opened on, and the line and clock go
    // out of force before they go away.
    kiv::CloseLinkPort();
    scopedClock_.reset();
    scopedWire_.reset();
    clock_.reset();
    wire_.reset();
    // The emulator goes last because InProcessLine holds a reference to it.
    emu_.reset();
}

void EmulatorTest::StartWith(const kivemu::Options& options) {
    // A test can call StartWith again to restart on other options; the old line and emulator go
    // first.
    Release();
    emu_ = std::make_unique<kivemu::Emulator>(options);
    wire_ = std::make_unique<InProcessLine>(*emu_);
    clock_ = std::make_unique<LineClock>();
    scopedWire_ = std::make_unique<kiv::ScopedLinkTransport>(*wire_);
    scopedClock_ = std::make_unique<kiv::ScopedClock>(*clock_);
    kiv::ResetLiveSettings();
    kiv::Link() = kiv::LinkState{};
    kiv::LiveProgrammerInfo() = kiv::ProgrammerInfo{};
    kiv::Sequencer().subState = 0;
    kiv::Sequencer().condition = 0;
    kiv::Sequencer().currentChannel = 0;
    kiv::CurrentChannel() = 0;
    kiv::GeneralSteps() = kiv::GeneralStepState{};
    kiv::StepHelpers() = kiv::StepHelperState{};
    // Library state is reset after the scoped transport and clock are in force, so opening the
    // port below uses the in-process line.
    kiv_test::PointRunAtLiveState();
    kiv::State().sleepOnWaiting = 1;
    kiv::State().portReopenMask = line_.portReopenMask;
    kiv::State().lastResult = 0;
    kiv::LiveSettings().Com = static_cast<uint32_t>(line_.port);
    kiv::LiveSettings().ProgrammerType = line_.programmerType;
    kiv::LiveSettings().DllMode = 0;
    kiv::LiveSettings().BaudRate = 1;
    ASSERT_EQ(kiv::OpenLinkPort(line_.port, 115200), 0);
    kiv::SetLinkByte();
    // A failed open ends set-up through ASSERT_EQ; the log is cleared so each test sees only its
    // own frames.
    emu_->ClearLog();
}

// Every test starts on the Kiv2 profile unless it calls StartWith itself.
void EmulatorTest::SetUp() { StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2)); }

void EmulatorTest::TearDown() {
    Release();
    kiv::State().sleepOnWaiting = 0;
    // Both values StartWith set for the line are put back to 0 once the line is gone.
    kiv::State().portReopenMask = 0;
}

}  // namespace kivtest
