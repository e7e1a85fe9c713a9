#include "link/link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "link/command_effects.h"
#include "link/link_transport.h"
#include "link/programmer_info.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/host_events.h"
#include "platform/library_state.h"
#include "platform/message_pump.h"
#include "platform/settings.h"

namespace kiv {
namespace {

constexpr uint32_t kFastLinkBaud = 460800;
constexpr uint32_t kNormalLinkBaud = 115200;

LinkTransport* installedTransport = nullptr;

// True while an exchange counts ticks on its own timer.
bool ownTicksRunning = false;

bool SendingFrameIsValid(const CommandFrame& frame) {
    // A count outside 2..197 would put the checksum past the frame.
    return frame[0] >= 2 && frame[0] <= kMaxFrameCount;
}

void EndExchange(uint8_t status) {
    LinkState& link = Link();
    link.byteTimeout = 0;
    link.active = false;
    link.linkStatus = status;
    // Answered: the programmer carried the frame out once. Anything else
    // (an overload cut the supply, no answer) leaves its pointer unknown.
    const bool carriedOut = status == kLinkAnswered || status == kLinkAnsweredEE || status == kLinkAnswered33;
    link.targetPointer = carriedOut ? PointerAfter(link.targetPointer, link.commandFrame) : TargetPointer{};
    if (carriedOut) ++link.answeredExchanges;
}

void CountTick() {
    LinkState& link = Link();
    if (link.byteTimeout == 0) return;
    if (--link.byteTimeout != 0) return;
    link.receiveState = 0;
    if (link.tries == 0) link.tries = link.sendsAllowed;
    if (link.tries-- == 1) {
        EndExchange(kLinkNoAnswer);
        return;
    }
    // The first send may have been carried out with only its answer lost: a
    // frame that moves a pointer goes again only behind a prefix that sets
    // the pointer back to where it stood before.
    if (!ResendIsSafe(link.commandFrame, link.prefixArmed ? &link.prefixFrame : nullptr)) {
        link.resendRefused = true;
        EndExchange(kLinkNoAnswer);
        return;
    }
    if (link.prefixArmed) {
        link.onWire = &link.prefixFrame;
        link.prefixMode = true;
    } else {
        link.onWire = &link.commandFrame;
        link.prefixMode = false;
    }
    link.byteTimeout = link.sendTimeout;
    link.sendPending = true;
}

// Nothing has come in: wait without spinning, in poll() on the port until
// input arrives or the next timer tick is due; while a data reply is still on
// the wire, sleep out its remaining time in one go and take its bytes
// together. The link never spins, so it already gives the processor away
// while it waits, which is all the sleep-while-waiting flag asks for: the
// flag changes nothing here (shortening the waits to pump an event loop
// more often cost more processor time than the flag was meant to save).
void WaitForAnswer(const LinkState& link, LinkTransport& line) {
    constexpr uint32_t kLongestWaitMs = TMyTimer::kDefaultIntervalMs;
    const uint32_t wait = std::max<uint32_t>(MessagePump::MsUntilNextTick(kLongestWaitMs), 1);
    const uint64_t baud = link.lineBaud != 0 ? link.lineBaud : 115200;
    if (link.receiveState == 4) {
        // Ten bits a byte; the checksum byte follows the data.
        const uint64_t onWireMs = (uint64_t{link.bytesExpected} + 1) * 10000 / baud;
        if (onWireMs >= 2) {
            SleepMs(static_cast<uint16_t>(std::min<uint64_t>(onWireMs, wait)));
            return;
        }
    }
    line.WaitForInput(link.port, wait);
}

// Takes every byte that waits in one read; with none waiting and nothing
// to send or consume, waits for input.
void ReceiveWaiting() {
    LinkState& link = Link();
    LinkTransport& line = CurrentLinkTransport();
    uint8_t scratch[256];
    const int n = line.Read(link.port, scratch, sizeof scratch);
    if (n <= 0) {
        if (!link.sendPending && link.receiveRead == link.receiveWrite) WaitForAnswer(link, line);
        return;
    }
    link.bytesReadSinceSend += static_cast<uint32_t>(n);
    link.bytesOnWire += static_cast<uint64_t>(n);
    if (line.TakeLineErrors(link.port) > 0) {
        // A byte arrived with a framing or parity error, or a break: what the
        // answer holds cannot be trusted, as with a bad checksum. Everything
        // not yet taken is dropped and the rest of the answer ignored; the
        // time-out sends the frame again.
        ++link.lineErrors;
        link.receiveState = 0;
        link.receiveRead = link.receiveWrite;
        link.byteTimeout = kByteTimeoutTicks;
        return;
    }
    // No valid answer is longer than 201 bytes: what does not fit is dropped,
    // and does not restart the time-out, so a flood cannot hold the exchange.
    const int room = static_cast<int>(sizeof link.receive) - link.receiveWrite;
    const int keep = std::min(n, room);
    if (keep <= 0) return;
    std::memcpy(link.receive + link.receiveWrite, scratch, static_cast<size_t>(keep));
    link.receiveWrite = static_cast<uint16_t>(link.receiveWrite + keep);
    link.byteTimeout = kByteTimeoutTicks;
}

void SendPending() {
    LinkState& link = Link();
    if (!link.sendPending) return;
    link.sendPending = false;
    CommandFrame& frame = *link.onWire;
    link.receiveRead = 0;
    link.receiveWrite = 0;
    LinkTransport& line = CurrentLinkTransport();
    (void)line.Drain(link.port);
    link.byteTimeout = link.sendTimeout;
    // A frame that cannot be sent goes the way of a short write: the time-out.
    if (!SendingFrameIsValid(frame)) return;
    const uint8_t n = frame[0];
    const bool plain = link.plainSumExchange && &frame == &link.commandFrame;
    frame[n + 1u] = CalcFrameChecksum(frame.bytes, n, plain ? 1 : LiveSettings().DllMode);
    const int count = n + 2;
    link.bytesReadSinceSend = 0;
    // Marked before the write: even part of a frame on the wire may reach
    // the programmer.
    switch (frame[2]) {
        case 2: case 32: case 37: case 41: case 130: link.partWritten = true; break;
        default: break;
    }
    if (line.Write(link.port, frame.bytes, count) == count) {
        link.bytesOnWire += static_cast<uint64_t>(count);
        link.receiveState = 1;
        ++link.framesSent;
    }
}

bool StatusOfByte(uint8_t byte, uint8_t* status) {
    switch (byte) {
        case 0x11: *status = kLinkAnswered; return true;
        case 0xEE: *status = kLinkAnsweredEE; return true;
        case 0x33: *status = kLinkAnswered33; return true;
        case 0x66: *status = kLinkVddOverload; return true;
        case 0x77: *status = kLinkVppOverload; return true;
        case 0x99: *status = kLinkI2cError; return true;
        default: return false;
    }
}

void ConsumeOne() {
    LinkState& link = Link();
    const uint8_t byte = link.receive[link.receiveRead++];
    // Only the command frame's own reply comes as data: the prefix answers
    // with a status byte.
    const uint32_t mode = link.plainSumExchange ? 1 : LiveSettings().DllMode;
    switch (link.receiveState) {
        case 1:
            if (byte == kAcknowledge) {
                link.byteTimeout = kAfterAckTimeoutTicks;
                link.receiveState =
                    (link.prefixMode || link.commandFrame[kReplyFlagIndex] != 1) ? 2 : 3;
            } else {
                link.receiveState = 0;
            }
            break;
        case 2: {
            link.receiveState = 0;
            link.byteTimeout = kByteTimeoutTicks;
            if (link.prefixMode) {
                if (byte == 0x11) {
                    link.targetPointer = PointerAfter(link.targetPointer, link.prefixFrame);
                    link.prefixMode = false;
                    link.onWire = &link.commandFrame;
                    link.sendPending = true;
                }
                break;
            }
            uint8_t status = 0;
            if (StatusOfByte(byte, &status)) EndExchange(status);
            break;
        }
        case 3:
            if (byte <= 198) {
                link.byteTimeout = kByteTimeoutTicks;
                link.reply[0] = byte;
                link.replyPosition = 1;
                link.bytesExpected = byte;
                link.runningChecksum = 0;
                link.receiveState = 4;
            } else {
                link.receiveState = 0;
            }
            break;
        case 4:
            if (link.bytesExpected > 0) {
                link.byteTimeout = kByteTimeoutTicks;
                link.runningChecksum = ChecksumAdd(link.runningChecksum, byte, mode);
                link.reply[link.replyPosition++] = byte;
                --link.bytesExpected;
            } else if (byte == link.runningChecksum) {
                link.receiveState = 0;
                EndExchange(link.reply[0] == 0 ? kLinkI2cError : kLinkAnswered);
            } else {
                link.receiveState = 0;
            }
            break;
        default:
            break;  // state 0: left for the time-out
    }
}

// Every byte received so far, up to the end of the exchange or a frame that
// must go out first.
void ConsumeAll() {
    LinkState& link = Link();
    while (link.active && !link.sendPending && link.receiveRead < link.receiveWrite) ConsumeOne();
}

LinkState linkState;

}  // namespace

LinkState& Link() { return linkState; }

LinkTransport& CurrentLinkTransport() { return installedTransport ? *installedTransport : SerialPortTransport(); }

LinkTransport* SetLinkTransport(LinkTransport* transport) {
    LinkTransport* previous = installedTransport;
    installedTransport = transport;
    return previous;
}

uint8_t ChecksumAdd(uint8_t sum, uint8_t byte, uint32_t dllMode) {
    uint8_t result = static_cast<uint8_t>(sum + byte);
    if (dllMode == 0 && result < byte) ++result;
    return result;
}

uint8_t CalcFrameChecksum(const uint8_t* frame, size_t n) {
    return CalcFrameChecksum(frame, n, LiveSettings().DllMode);
}

uint8_t CalcFrameChecksum(const uint8_t* frame, size_t n, uint32_t mode) {
    uint8_t sum = 0;
    for (size_t i = 1; i <= n && i < kFrameSize; ++i) sum = ChecksumAdd(sum, frame[i], mode);
    return sum;
}

namespace {

// One exchange of the command frame (or, first, of the armed prefix that
// sets the pointer back) to its end.
uint8_t RunExchange(bool prefixFirst) {
    LinkState& link = Link();
    link.resendRefused = false;
    link.active = true;
    link.prefixMode = prefixFirst;
    link.tries = 0;
    link.byteTimeout = link.sendTimeout;
    link.onWire = prefixFirst ? &link.prefixFrame : &link.commandFrame;
    link.sendPending = true;
    link.receiveState = 0;

    struct OwnTicks {
        bool previous = ownTicksRunning;
        TMyTimer timer{CountTick};
        OwnTicks() { ownTicksRunning = true; }
        ~OwnTicks() { ownTicksRunning = previous; }
    } ticks;

    while (link.active) {
        ReceiveWaiting();
        SendPending();
        ConsumeAll();
        MessagePump::Pump();
    }
    return link.linkStatus;
}

// Reads of the part's memories (and of the programmer's RAM and flash) whose
// data the run keeps.
bool IsMemoryRead(const CommandFrame& frame) {
    if (frame[kReplyFlagIndex] != 1) return false;
    const CommandEffect* effect = FindCommandEffect(frame[2]);
    return effect != nullptr && effect->readsMemory;
}

// The boot loader is another program than the firmware whose answer to mode
// 1 was learnt: its reads (those that walk its pointer) keep the live mode.
bool GoesInPlainSum(const CommandFrame& frame) {
    if (LiveSettings().DllMode != 0 || !IsMemoryRead(frame) || !ChannelAnswersPlainSum()) return false;
    return FindCommandEffect(frame[2])->pointer != CommandPointer::Boot;
}

// The end-around-carry sum adds 0x00 and 0xFF alike: a reply holding either
// could have had one turned into the other on the line unseen.
bool ChecksumCannotVouch(const uint8_t* reply) {
    for (unsigned i = 1; i <= reply[0]; ++i)
        if (reply[i] == 0x00 || reply[i] == 0xFF) return true;
    return false;
}

bool NeedsConfirmation(uint8_t status) {
    const LinkState& link = Link();
    return link.confirmReplies && !link.plainSumExchange && status == kLinkAnswered &&
           LiveSettings().DllMode == 0 && IsMemoryRead(link.commandFrame) && ChecksumCannotVouch(link.reply);
}

using Reply = std::array<uint8_t, kFrameSize>;

bool SameReply(const Reply& a, const uint8_t* b) { return std::memcmp(a.data(), b, a[0] + 1u) == 0; }

// Reads again until two replies agree; the agreeing reply stays in
// link.reply.
uint8_t ConfirmReply(uint8_t status) {
    LinkState& link = Link();
    const CommandFrame* prefix = link.prefixArmed ? &link.prefixFrame : nullptr;
    if (!ResendIsSafe(link.commandFrame, prefix)) {
        ++link.unconfirmedReplies;
        return status;
    }
    const bool prefixFirst = FrameMovesPointer(link.commandFrame);
    Reply seen[kMostReadsOfOneReply - 1];
    int count = 0;
    for (int read = 2; read <= kMostReadsOfOneReply; ++read) {
        std::memcpy(seen[count].data(), link.reply, sizeof link.reply);
        ++count;
        ++link.confirmingReads;
        status = RunExchange(prefixFirst);
        // Frame, acknowledge, length, data and checksum, behind the prefix
        // and its acknowledge and status.
        link.confirmingBytes += link.commandFrame[0] + 2u + (prefixFirst ? link.prefixFrame[0] + 4u : 0u) +
                                (status == kLinkAnswered ? link.reply[0] + 3u : 0u);
        if (status != kLinkAnswered) return status;
        for (int i = 0; i < count; ++i)
            if (SameReply(seen[i], link.reply)) return status;
    }
    link.repliesDisagreed = true;
    link.linkStatus = kLinkNoAnswer;
    link.targetPointer = TargetPointer{};
    return kLinkNoAnswer;
}

}  // namespace

uint8_t SendFrame() {
    LinkState& link = Link();
    link.repliesDisagreed = false;
    link.sendsAllowed = kMaxSends;
    link.sendTimeout = kByteTimeoutTicks;
    const uint8_t addressByte = link.commandFrame[1];
    link.plainSumExchange = GoesInPlainSum(link.commandFrame);
    if (link.plainSumExchange) {
        // Bit 7 of the address byte announces the frame's checksum mode.
        link.commandFrame[1] = static_cast<uint8_t>(addressByte | 0x80);
        ++link.plainSumReads;
    }
    link.replyHeld = false;
    uint8_t status = RunExchange(false);
    if (NeedsConfirmation(status)) {
        if (link.holdConfirmation) link.replyHeld = true;
        else status = ConfirmReply(status);
    }
    if (link.plainSumExchange) {
        link.plainSumExchange = false;
        link.commandFrame[1] = addressByte;
    }
    return status;
}

bool ChannelAnswersPlainSum() {
    const LinkState& link = Link();
    return link.currentChannel < 64 && link.plainSum[link.currentChannel] == kPlainSumAnswered;
}

void LearnPlainSum() {
    LinkState& link = Link();
    if (link.currentChannel >= 64) return;
    uint8_t& known = link.plainSum[link.currentChannel];
    if (LiveSettings().DllMode == 1) {
        known = kPlainSumAnswered;
        return;
    }
    if (known != kPlainSumUnknown) return;
    // One send is enough to tell: a programmer that takes mode 1 answers the
    // identify frame as it answered it in mode 0 a moment ago.
    const CommandFrame frame = link.commandFrame;
    uint8_t reply[kFrameSize];
    std::memcpy(reply, link.reply, sizeof reply);
    const uint8_t status = link.linkStatus;
    const TargetPointer pointer = link.targetPointer;
    const bool armed = link.prefixArmed;
    link.prefixArmed = false;
    link.commandFrame[1] = static_cast<uint8_t>(frame[1] | 0x80);
    link.plainSumExchange = true;
    link.sendsAllowed = 1;
    // A programmer that answers mode 0 alone stays silent: the probe waits
    // only as long as an answer could take, not the byte time-out, which
    // each opening of the port would otherwise pay in full.
    link.sendTimeout = link.probeTicks != 0 ? link.probeTicks : PlainSumProbeTicks(link.lineBaud);
    const uint8_t answer = RunExchange(false);
    link.plainSumExchange = false;
    link.sendsAllowed = kMaxSends;
    link.sendTimeout = kByteTimeoutTicks;
    known = answer == kLinkAnswered ? kPlainSumAnswered : kPlainSumRefused;
    link.commandFrame = frame;
    std::memcpy(link.reply, reply, sizeof reply);
    link.linkStatus = status;
    link.targetPointer = pointer;
    link.prefixArmed = armed;
    link.resendRefused = false;
}

uint16_t PlainSumProbeTicks(uint32_t baud) {
    // Ten bits a byte: the identify frame (4 bytes) and the longest answer
    // (acknowledge, length, 198 data bytes, checksum).
    constexpr uint64_t kBytes = 4 + 201;
    // A USB serial adapter holds bytes up to its latency timer (16 ms) in
    // each direction.
    constexpr uint64_t kAdapterLatencyMs = 2 * 16;
    const uint64_t rate = baud != 0 ? baud : 115200;
    const uint64_t ms = (kBytes * 10 * 1000 + rate - 1) / rate + kAdapterLatencyMs;
    const uint64_t tick = TMyTimer::kDefaultIntervalMs;
    // One tick to spare: a tick is delivered only when the loop pumps.
    const uint64_t ticks = (ms + tick - 1) / tick + 1;
    return static_cast<uint16_t>(std::min<uint64_t>(ticks, kByteTimeoutTicks));
}

void LinkTimerTick() {
    if (ownTicksRunning) return;
    CountTick();
}

int OpenLinkPort(int port, uint32_t baud) {
    CloseLinkPort();
    SleepMs(100);
    Link().port = port;
    Link().lineBaud = baud;
    // The reset pulse below starts the programmer afresh, and another
    // programmer may stand behind the port now.
    Link().targetPointer = TargetPointer{};
    std::fill(std::begin(Link().plainSum), std::end(Link().plainSum), kPlainSumUnknown);
    LinkTransport& line = CurrentLinkTransport();
    if (line.Open(port, baud) != 0) return 1;
    line.SetDtr(port, false);
    line.Drain(port);
    line.Purge(port);
    PulseBreak(300);
    return 0;
}

void CloseLinkPort() { (void)CurrentLinkTransport().Close(Link().port); }

void SetLinkBaud(uint32_t baud) {
    CurrentLinkTransport().SetRate(Link().port, baud);
    Link().lineBaud = baud;
    SetIdleDtr();
}

void SetIdleDtr() {
    const ProgrammerInfo& info = LiveProgrammerInfo();
    CurrentLinkTransport().SetDtr(Link().port, info.present && !info.secondGeneration);
}

void PulseBreak(uint16_t ms) {
    if (State().portReopenMask & 0x2) return;
    const int port = Link().port;
    CurrentLinkTransport().SetBreak(port, true);
    SleepMs(ms);
    CurrentLinkTransport().SetBreak(port, false);
    SleepMs(100);
}

uint32_t LinkModeBaud(uint32_t speedIndex) {
    if (speedIndex != 3) return kNormalLinkBaud;
    const uint32_t custom = LiveSettings().LowPcUartBaud;
    return custom != 0 ? custom : kFastLinkBaud;
}

void SetLinkByte() {
    LinkState& link = Link();
    const KivSettings& settings = LiveSettings();
    uint32_t address = 1;
    if (link.addressAssignment) {
        address = link.currentChannel;
    } else if (settings.ProgrammerType == 2) {
        address = link.currentChannel;
    } else if (settings.ProgrammerType == 3) {
        address = settings.GangChannelInSingleType;
    }
    link.addressByte = static_cast<uint8_t>((address & 0x7F) | (settings.DllMode ? 0x80 : 0));
}

void StartLinkMode(bool fast) {
    LinkState& link = Link();
    KivSettings& settings = LiveSettings();
    const uint8_t entry = link.currentChannel < 64 ? link.linkModes[link.currentChannel] : 0;
    // An entry reset: what the programmer answers is to be learnt again.
    if (!(entry & 0x40) && link.currentChannel < 64) link.plainSum[link.currentChannel] = kPlainSumUnknown;
    if (entry & 0x40) {
        settings.DllMode = (entry & 0x80) ? 1 : 0;
        // The address byte announces the checksum mode: keep the two together.
        link.addressByte = static_cast<uint8_t>((link.addressByte & 0x7F) | (entry & 0x80));
        if (fast) {
            settings.BaudRate = 3;
            CurrentLinkTransport().SetRate(link.port, LinkModeBaud(3));
            link.lineBaud = LinkModeBaud(3);
        } else if ((entry & 0x07) != settings.BaudRate) {
            settings.BaudRate = entry & 0x07;
            CurrentLinkTransport().SetRate(link.port, LinkModeBaud(settings.BaudRate));
            link.lineBaud = LinkModeBaud(settings.BaudRate);
        }
    }
    link.linkModeTries = 4;
}

void StopLinkModeSearch() { Link().linkModeTries = 0; }

int IsLinkModeSearchActive() { return Link().linkModeTries != 0 ? 1 : 0; }

void NextLinkModeTry() {
    LinkState& link = Link();
    KivSettings& settings = LiveSettings();
    if (link.linkModeTries == 0) return;
    if ((link.linkModeTries & 1) == 0) {
        settings.BaudRate = settings.BaudRate == 3 ? 1 : 3;
        CurrentLinkTransport().SetRate(link.port, LinkModeBaud(settings.BaudRate));
        link.lineBaud = LinkModeBaud(settings.BaudRate);
    } else {
        settings.DllMode = settings.DllMode ? 0 : 1;
        link.addressByte ^= 0x80;
    }
    --link.linkModeTries;
}

void SaveLinkMode() {
    LinkState& link = Link();
    if (link.currentChannel >= 64) return;
    const KivSettings& settings = LiveSettings();
    link.linkModes[link.currentChannel] = static_cast<uint8_t>(
        (settings.BaudRate & 0x07) | (settings.DllMode == 1 ? 0x80 : 0) | 0x40);
}

int AnyChannelUsesFastLink() {
    const LinkState& link = Link();
    const uint8_t own = link.currentChannel < 64 ? link.linkModes[link.currentChannel] : 0;
    if ((own & 0x07) == 3) return 0;
    if (LiveSettings().ProgrammerType != 2) return 0;
    if (LiveProgrammerInfo().versionWord < 0x0A07) return 0;
    for (uint8_t entry : link.linkModes)
        if ((entry & 0x40) && (entry & 0x07) == 3) return 1;
    return 0;
}

std::string CommErrorText(int code) {
    if (code == 0) return {};
    std::string text = "Communication error: ";
    if (code == kComSystemError) {
        char system[128] = "";
        GetComErrorText(system, sizeof system);
        text += system;
        if (text.size() > 128) text.resize(128);
        return text;
    }
    if (const char* row = SerialErrorTableText(code)) return text + row;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "Undefined error code (%d)", code);
    return text + buffer;
}

void ShowCommErrorText(int code) {
    if (State().quietMode || code == 0) return;
    ShowWarningBox(CommErrorText(code).c_str());
}

}  // namespace kiv
