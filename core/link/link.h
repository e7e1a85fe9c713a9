// The programmer link: one command frame at a time to the programmer and its
// answer back (acknowledge 0x55, then a status byte or a length-prefixed data
// reply), with the frame checksum, the byte time-out counted in 50 ms ticks,
// at most three sends, the optional retry prefix frame, the port opening and
// reset pulse, and the per-channel memory of the speed and checksum mode a
// programmer answered to.
//
// An exchange runs in the caller's thread and pumps messages while it waits.
// It counts its own ticks on a TMyTimer that lives as long as the exchange, so
// it ends even when no run loop's timer exists; time comes from the clock of
// core/platform/clock.h, so tests can drive it without waiting. Its bytes go
// through the transport of link/link_transport.h: the serial port, or a line
// a test installed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv {

constexpr size_t kFrameSize = 200;
constexpr uint8_t kMaxFrameCount = 197;  // N: bytes after the length byte
constexpr size_t kReplyFlagIndex = 199;

// Byte 0 N, byte 1 address byte, byte 2 command, 3..N payload, N+1 checksum
// (written by the link), byte 199 = 1 when a data reply is expected.
struct CommandFrame {
    uint8_t bytes[kFrameSize];
    uint8_t& operator[](size_t i) { return bytes[i]; }
    uint8_t operator[](size_t i) const { return bytes[i]; }
};
static_assert(sizeof(CommandFrame) == kFrameSize);

enum LinkStatusCode : uint8_t {
    kLinkAnswered = 0,
    kLinkAnsweredEE = 1,
    kLinkAnswered33 = 2,
    kLinkNoAnswer = 3,
    kLinkVddOverload = 4,
    kLinkVppOverload = 5,
    kLinkI2cError = 6,  // also a data reply of length 0
};

constexpr uint8_t kAcknowledge = 0x55;
constexpr uint16_t kByteTimeoutTicks = 5;
constexpr uint16_t kAfterAckTimeoutTicks = 300;
constexpr uint8_t kMaxSends = 3;
constexpr int kMostReadsOfOneReply = 4;

// Where the link knows the target's address pointer to stand, in words, and
// the form of the address frame that put it there (command 1 takes a byte
// address, twice the word; command 31 the word itself). Kept from the frames
// the programmer answered (command_effects.h), so that a frame that moves the
// pointer can be sent again behind a prefix that sets it back.
struct TargetPointer {
    bool known = false;
    uint8_t form = 1;  // 1 or 31
    uint32_t word = 0;
};

struct LinkState {
    CommandFrame commandFrame{};
    CommandFrame prefixFrame{};
    bool prefixArmed = false;
    uint8_t reply[kFrameSize] = {};  // byte 0 = L, 1..L data

    uint8_t receive[255] = {};
    uint16_t receiveWrite = 0;
    uint16_t receiveRead = 0;
    uint8_t receiveState = 0;  // 0 ignore, 1 ack, 2 status, 3 length, 4 data

    uint16_t byteTimeout = 0;  // ticks left, 0 = stopped
    uint8_t tries = 0;
    uint16_t bytesExpected = 0;
    uint8_t runningChecksum = 0;
    uint16_t replyPosition = 0;

    bool active = false;
    bool sendPending = false;
    bool prefixMode = false;
    CommandFrame* onWire = nullptr;
    uint8_t linkStatus = kLinkAnswered;

    int port = 0;  // 0-based, COM1 = 0
    uint32_t lineBaud = 0;  // the rate the port was last set to
    uint8_t addressByte = 0;
    uint8_t linkModes[64] = {};  // bit 6 valid, bit 7 checksum mode, bits 0-2 speed index
    uint8_t linkModeTries = 0;

    // The engine's channel and whether gang address assignment runs: the
    // engine keeps them here for the address byte and the link-mode table.
    uint8_t currentChannel = 0;
    bool addressAssignment = false;

    TargetPointer targetPointer;
    // The last exchange ended unanswered because its frame moves a pointer
    // and no armed prefix could set it back for a resend.
    bool resendRefused = false;

    // Exchanges that ended with the programmer's answer (a status that says
    // it carried the frame out, or a whole data reply): the run's watchdog
    // counts the time to the next one.
    uint32_t answeredExchanges = 0;
    // Frames actually written, and bytes read since the last one went out
    // (diagnostics and tests).
    uint32_t framesSent = 0;
    uint32_t bytesReadSinceSend = 0;
    uint64_t bytesOnWire = 0;  // written and read, since the link was reset
    // A frame that writes or erases the part (or the programmer's own flash)
    // went out, whole or in part, or the programmer was told to program the
    // part on its own, since the runner last cleared this: a failed run may
    // have left the part partly written, and its serial number in it.
    bool partWritten = false;

    // Whether the programmer on each channel answers frames announced in
    // checksum mode 1 (kPlainSum...), learnt once after the link-mode search
    // and forgotten when the port opens again. The plain sum sees every
    // change of one byte, the end-around-carry sum of mode 0 not a 0x00 that
    // arrives as 0xFF (or back): a memory read goes out in mode 1 wherever
    // the programmer answers it, whatever DllMode the other frames use.
    uint8_t plainSum[64] = {};
    // The exchange under way is summed in mode 1 whatever DllMode says (a
    // memory read, or the probe of LearnPlainSum).
    bool plainSumExchange = false;
    uint32_t plainSumReads = 0;  // memory reads sent in mode 1 while DllMode was 0
    // Sends of one exchange before it ends unanswered.
    uint8_t sendsAllowed = kMaxSends;
    // Ticks the exchange waits for the first byte of an answer after a send.
    uint16_t sendTimeout = kByteTimeoutTicks;
    // The mode-1 probe's wait in ticks; 0: PlainSumProbeTicks of the line's
    // rate (a benchmark sets the byte time-out to measure the wait it replaced).
    uint16_t probeTicks = 0;
    // Framing, parity or break errors the line marked; each ended the reply
    // it fell in as a bad one.
    uint32_t lineErrors = 0;

    // Confirm memory-read replies of a programmer that answers checksum mode
    // 0 alone: there the frame's sum cannot tell a data byte 0x00 from 0xFF,
    // so a reply holding either is read a second time and kept only when two
    // reads agree. The runner sets it for the operations whose result rests
    // on what was read (read, verify, blank check, and program's verify).
    bool confirmReplies = false;
    uint32_t confirmingReads = 0;    // reads sent again to confirm a reply
    uint64_t confirmingBytes = 0;    // the bytes they put on the wire, both ways
    uint32_t unconfirmedReplies = 0; // replies that could not be read again
    // The last exchange ended unanswered because its reads kept disagreeing.
    bool repliesDisagreed = false;
    // Set by a block walk around its reads: a reply to confirm is not read
    // again here but marked held (replyHeld), and the walk reads it again
    // with its neighbours behind one address frame.
    bool holdConfirmation = false;
    bool replyHeld = false;
};

constexpr uint8_t kPlainSumUnknown = 0;
constexpr uint8_t kPlainSumAnswered = 1;
constexpr uint8_t kPlainSumRefused = 2;  // the programmer answers mode 0 alone

LinkState& Link();
inline uint8_t LinkStatus() { return Link().linkStatus; }

// Sends the command frame and runs the exchange to its end. A memory read
// (CommandEffect::readsMemory, the boot loader's aside) goes out announced in
// checksum mode 1 when the channel's programmer answers that mode, and its
// reply is checked with the plain sum. Otherwise, with reply
// confirmation on, a memory read whose reply the checksum cannot vouch for
// is sent again (behind the armed prefix when it moves a pointer) until two
// replies agree, at most kMostReadsOfOneReply times; replies that never agree
// end the exchange unanswered. A time-out sends
// it again (the armed retry prefix first) unless it moves a programmer
// pointer that the prefix does not set back (command_effects.h): then the
// exchange ends unanswered at once, so a frame never acts twice.
uint8_t SendFrame();
// One tick of the 50 ms timer. An exchange counts its own ticks; while it
// runs, ticks from elsewhere are ignored so that none counts twice.
void LinkTimerTick();

// Sum of bytes 1..n in the live checksum mode (DllMode 0: end-around carry).
uint8_t CalcFrameChecksum(const uint8_t* frame, size_t n);
uint8_t CalcFrameChecksum(const uint8_t* frame, size_t n, uint32_t dllMode);
uint8_t ChecksumAdd(uint8_t sum, uint8_t byte, uint32_t dllMode);

// 0-based port; 0 on success, 1 on failure.
int OpenLinkPort(int port, uint32_t baud);
void CloseLinkPort();
void SetLinkBaud(uint32_t baud);
void SetIdleDtr();
void PulseBreak(uint16_t ms);

// The rate of a speed index on the link: 3 the fast rate, others 115200.
uint32_t LinkModeBaud(uint32_t speedIndex);

void SetLinkByte();
void StartLinkMode(bool fast);
void StopLinkModeSearch();
int IsLinkModeSearchActive();
void NextLinkModeTry();
void SaveLinkMode();
// Learns whether the current channel's programmer answers checksum mode 1,
// unless that is known: known when DllMode is 1, else the identify frame in
// the command frame (just answered) goes once more announced in mode 1, sent
// once. Nothing of the probe is left in the link's status, reply or frames.
void LearnPlainSum();
// The current channel's programmer answers checksum mode 1 (known).
bool ChannelAnswersPlainSum();
// Ticks the probe of LearnPlainSum waits for the answer's first byte: what
// the frame and the longest answer take on the line at `baud`, with the
// latency of a USB serial adapter each way, and the tick under way; never
// more than the byte time-out.
uint16_t PlainSumProbeTicks(uint32_t baud);
int AnyChannelUsesFastLink();

// "Communication error: ..." for a serial-port code; "" for 0.
std::string CommErrorText(int code);
// Shows that text in a warning box unless quiet mode is on or code is 0.
void ShowCommErrorText(int code);

}  // namespace kiv
