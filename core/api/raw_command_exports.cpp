// Single raw commands over operation 32: the production test board's
// outputs, measurements, UART and calibration store (Ruv*), the
// second-generation programmer's low-level primitives (Kiv2*), and the test
// board's own names for the lifecycle exports.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "api/export_guard.h"
#include "engine/runner.h"
#include "kiv_api.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "api/raw_command.h"
#include "frames/run_context.h"

namespace kiv {
namespace {

constexpr int kOpRawCommand = 32;
// Kiv2 copies at most this many argument bytes into its zero-filled payload and always sends all
// of them, so any extra argument bytes are dropped.
constexpr size_t kKiv2Payload = 8;  // Kiv2 payloads: 8 bytes, zero-filled
// Sent as the time word of every Switch595 command, low byte first: 5000 = 0x1388 goes out as
// 0x88, 0x13.
constexpr uint16_t kSwitchTime = 5000;

// Lo and Hi split a word low byte first, the order every payload here uses: 0x1388 gives Lo 0x88
// and Hi 0x13.
uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(uint32_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// One raw command to the stored target unit.
int RunRaw(uint8_t code, const uint8_t* payload, size_t length) {
    // The unit is the one last stored by RuvUcSet, or 0 after load, after RuvStartApplication and
    // after ResetRawCommandState.
    return RunRawCommand(RawCommandUnit(), code, payload, length);
}

int Raw(uint8_t code, std::initializer_list<uint8_t> payload) {
    return RunRaw(code, payload.begin(), payload.size());
}

// Kiv2 commands: 8 payload bytes, and the reply's status speaks when the
// programmer answered (not supported before NACK).
int Kiv2(uint8_t code, std::initializer_list<uint8_t> args) {
    // Zero-filled, so unused trailing bytes go out as 0; min() keeps copy_n inside the 8-byte
    // buffer when more than 8 arguments are given.
    uint8_t payload[kKiv2Payload] = {};
    std::copy_n(args.begin(), std::min(args.size(), kKiv2Payload), payload);
    const int result = RunRaw(code, payload, sizeof payload);
    // A run that failed is returned as it is, without looking at the reply status.
    if (result != 0) return result;
    // Bit 0x02 is tested first, so a status with both bits set reports not supported rather than
    // NACK.
    const uint8_t status = Run().results.rawStatus;
    if (status & 0x02) SetLastResult(kResultTestCommandNotSupported);
    else if (status & 0x01) SetLastResult(kResultTestCommandNack);
    // The library's last result as it stands, so with neither bit set this is whatever the run
    // left there.
    return static_cast<int>(LastResult());
}

const uint8_t* Reply() { return Run().results.rawReply; }
// Little-endian word at `at` and `at + 1`: reply bytes 0x00, 0x04 give 0x0400 = 1024.
uint16_t ReplyWord(size_t at) { return static_cast<uint16_t>(Reply()[at] | (Reply()[at + 1] << 8)); }

// Command 1 payload: action, index, mask, polarity, then the time word low byte first. Action -1
// goes out as 0xFF, which RuvReadShadow595 uses.
int Action595(int8_t action, uint8_t index, uint8_t mask, uint8_t polarity, uint16_t time) {
    return Raw(1, {static_cast<uint8_t>(action), index, mask, polarity, Lo(time), Hi(time)});
}

int Switch595(bool on, uint8_t index, uint8_t mask, uint8_t polarity) {
    // On is action 0 and off is action 1, both with the fixed switch time.
    return Action595(on ? 0 : 1, index, mask, polarity, kSwitchTime);
}

// Several commands in a row: the first failure is the result (OR-ing codes
// would name a different failure).
int FirstFailure(std::initializer_list<int> results) {
    // Every command in the list has already been sent when this runs, because the list's elements
    // are evaluated first. Only the reporting stops at the first nonzero code.
    for (int r : results) {
        if (r != 0) return r;
    }
    return kResultOk;
}

// Voltage multiplier per channel for Kiv2AdConv. Channel 2 gives 8 and channel 5 gives 3; 0 marks
// a channel that is refused with -1 before anything is sent.
int Kiv2AdDivider(uint32_t channel) {
    switch (channel) {
    case 2: case 6: case 9: case 11: return 8;
    case 5: case 7: case 8: case 10: case 12: case 13: case 14: case 15: return 3;
    default: return 0;
    }
}

// Pins that are not listed, and any state above 3, are refused. Pin 24 accepts only state 3, pins
// 6 and 7 accept states 0 to 2, and pins 3, 4, 5, 9 and 10 accept any state from 0 to 3. It is
// only called from Kiv2PinState, which is built only when KIV_DLL_BUILD is off.
[[maybe_unused]] bool PinStateAllowed(uint32_t pin, uint32_t state) {
    if (state > 3) return false;
    switch (pin) {
    case 1: case 8: case 21: case 22: case 23: case 25: return state <= 1;
    case 3: case 4: case 5: case 9: case 10: return true;
    case 6: case 7: return state <= 2;
    case 24: return state == 3;
    default: return false;
    }
}

}  // namespace

uint8_t& RawCommandUnit() {
    // One unit is shared by every raw-command export for the life of the library.
    static uint8_t unit = 0;
    return unit;
}

// The run starts with its answer cleared, so a command that is not answered
// never reads the status of the one before.
int RunRawCommand(uint8_t unit, uint8_t code, const uint8_t* payload, size_t length) {
    // Checked before anything else, so an oversized payload returns -1 even while an operation is
    // running. A null payload with length 0 is accepted. The bound keeps length + 2 at most 32, so
    // it fits the uint8_t length.
    if (length > kMaxRawPayload || (payload == nullptr && length > 0)) return -1;
    // Refused without touching the block while another operation runs.
    if (IsOperationActive()) return kResultOperationInProgress;
    OperationParameters params;
    RawCommandRequest& q = params.raw;
    // Block layout: byte 0 is the unit, byte 1 is the command, and the payload follows from byte
    // 2.
    q.block[0] = unit;
    q.block[1] = code;
    if (length > 0) std::memcpy(q.block + 2, payload, length);
    // Counts the two header bytes: a 6-byte payload gives length 8.
    q.length = static_cast<uint8_t>(length + 2);
    return RunOperation(kOpRawCommand, params);
}

void ResetRawCommandState() { RawCommandUnit() = 0; }

}  // namespace kiv

using namespace kiv;

extern "C" {

// Any value is stored without a range check and used by every later raw export. Always returns 0.
KIV_API int KIV_CALL RuvUcSet(uint8_t unit) {
    RawCommandUnit() = unit;
    return 0;
}

// A null pointer is ignored, and the call still returns 0.
KIV_API int KIV_CALL RuvUcGet(uint32_t* unit) {
    if (unit != nullptr) *unit = RawCommandUnit();
    return 0;
}

KIV_API int KIV_CALL RuvStartApplication(const char* cfgPath) {
    // Resets the unit to 0 so that a unit chosen in an earlier session does not carry over.
    RuvUcSet(0);
    return KivStartApplication(cfgPath);
}

KIV_API int KIV_CALL RuvInitCom(int useArgs, int port, int speedIndex) { return KivInitCom(useArgs, port, speedIndex); }
KIV_API int KIV_CALL RuvReleaseCom(void) { return KivReleaseCom(); }
KIV_API int KIV_CALL RuvEndApplication(void) { return KivEndApplication(); }
KIV_API int KIV_CALL RuvReadDllVersion(char* out) { return KivReadDllVersion(out); }
KIV_API int KIV_CALL RuvRamBufWrite(const uint8_t* src, int offset, uint32_t count) {
    return KivRamBufWrite(src, offset, count);
}
KIV_API int KIV_CALL RuvRamBufRead(uint8_t* dst, int offset, uint32_t count) { return KivRamBufRead(dst, offset, count); }
KIV_API int KIV_CALL RuvTestConnection(void) { return KivTestConnection(); }
KIV_API int KIV_CALL RuvSelfTest(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) { return KivSelfTest(p1, p2, p3, p4); }
// Only the mode is forwarded; the first four KivRamUsage arguments are fixed at 0.
KIV_API int KIV_CALL RuvRamUsage(uint8_t mode) { return KivRamUsage(0, 0, 0, 0, mode); }

KIV_API int KIV_CALL RuvLm2738OnOff(uint8_t on) {
    // Command 6 with one byte; RuvSelLinSw sends the same command with 1 when it selects switch 1.
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Raw(6, {on}); });
}

KIV_API int KIV_CALL RuvAction595(int8_t action, uint8_t index, uint8_t mask, uint8_t polarity, uint16_t time) {
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Action595(action, index, mask, polarity, time); });
}

KIV_API int KIV_CALL RuvReadShadow595(uint8_t* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Action -1 with mask 16 and time 0 asks for the shadow copy. On success the first 8 reply
        // bytes are copied; on failure `out` is filled with 0xFF instead.
        const int result = Action595(-1, 0, 16, 0, 0);
        if (out != nullptr) {
            if (result == 0) std::memcpy(out, Reply(), 8);
            else std::memset(out, 0xFF, 8);
        }
        return result;
    });
}

// Each expansion defines one on/off export with a fixed index, mask and polarity; any nonzero `on`
// switches on.
#define KIV_SWITCH_595(name, index, mask, polarity)                                                 \
    KIV_API int KIV_CALL name(uint32_t on) {                                                        \
        return GuardedExport<int>(kResultInvalidParameters, [&] { return Switch595(on != 0, index, mask, polarity); }); \
    }
KIV_SWITCH_595(RuvVuutRelOnOff, 0, 0x01, 1)
KIV_SWITCH_595(RuvKivRelOnOff, 0, 0x08, 0)
KIV_SWITCH_595(RuvPnph0TrOnOff, 0, 0x40, 0)
KIV_SWITCH_595(RuvPnph1TrOnOff, 0, 0x80, 0)
KIV_SWITCH_595(RuvSsrOnOff, 2, 0x01, 1)
KIV_SWITCH_595(RuvNpn0TrOnOff, 2, 0x08, 0)
KIV_SWITCH_595(RuvNpn1TrOnOff, 2, 0x10, 0)
KIV_SWITCH_595(RuvNpn2TrOnOff, 2, 0x20, 0)
KIV_SWITCH_595(RuvNpn3TrOnOff, 2, 0x40, 0)
KIV_SWITCH_595(RuvPnp0TrOnOff, 2, 0x80, 1)
KIV_SWITCH_595(RuvPnp1TrOnOff, 3, 0x01, 1)
KIV_SWITCH_595(RuvPnp2TrOnOff, 3, 0x02, 1)
KIV_SWITCH_595(RuvPnp3TrOnOff, 3, 0x04, 1)
#undef KIV_SWITCH_595

KIV_API int KIV_CALL RuvSelLinSw(int select) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Both outputs 0x02 and 0x04 on index 0 are switched off first, so at most one of them is
        // on afterwards. A select other than 0 or 1 leaves both off and reports only the two off
        // commands.
        const int off2 = Switch595(false, 0, 0x02, 1);
        const int off4 = Switch595(false, 0, 0x04, 1);
        int on = 0;
        int regulator = 0;
        if (select == 0) {
            on = Switch595(true, 0, 0x02, 1);
        } else if (select == 1) {
            on = Switch595(true, 0, 0x04, 1);
            // Selecting switch 1 also sends command 6 with 1, the same command RuvLm2738OnOff(1)
            // sends.
            regulator = Raw(6, {1});
        }
        // Reported in send order: off 0x02, off 0x04, on, then the regulator.
        return FirstFailure({off2, off4, on, regulator});
    });
}

KIV_API int KIV_CALL RuvConnectCurResAndAdg(uint32_t range) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        static constexpr uint8_t kResistor[4] = {0x08, 0x10, 0x20, 0x40};
        // A range above 3 falls back to mask 0x08, but the two select bits still follow the
        // range's low bits: range 5 gives mask 0x08 with bit 0 on and bit 1 off.
        const uint8_t mask = kResistor[range <= 3 ? range : 0];
        const int resistor = Switch595(true, 3, mask, 1);
        // The range's two low bits drive outputs 0x40 and 0x80 on index 1: range 2 gives resistor
        // 0x20, bit 0 off and bit 1 on.
        const int bit0 = Switch595((range & 1) != 0, 1, 0x40, 1);
        const int bit1 = Switch595((range & 2) != 0, 1, 0x80, 1);
        return FirstFailure({resistor, bit0, bit1});
    });
}

KIV_API int KIV_CALL RuvUutDischargePulse(uint16_t duration) {
    // Action 2 on index 0, mask 0x20, with the caller's duration as the time word.
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Action595(2, 0, 0x20, 0, duration); });
}

KIV_API int KIV_CALL RuvSelAdMux(uint8_t a, uint8_t b) {
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Raw(2, {a, b}); });
}

KIV_API int KIV_CALL RuvSetVoltLinSw(uint8_t channel, uint16_t millivolts, uint8_t second, uint8_t flag) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Millivolts scaled by 4096/15000 and rounded: 5000 mV gives 1365.33, which is sent as
        // 1365 (0x0555).
        const auto counts = static_cast<uint16_t>(std::lround(millivolts * 4096.0 / 15000.0));
        // Integer division truncates: second = 100 gives 409600 / 15000 = 27.
        const auto secondCounts = static_cast<uint8_t>(second * 4096u / 15000u);
        return Raw(5, {channel, Lo(counts), Hi(counts), secondCounts, flag});
    });
}

KIV_API int KIV_CALL RuvHardAdConv(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint16_t w, uint16_t* a,
                                   uint16_t* b) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        const int result = Raw(3, {p1, p2, p3, p4, Lo(w), Hi(w)});
        const auto scale = [&](size_t at) {
            // Raw reading times 5000/1024, in integer arithmetic: 1023 gives 5115000 / 1024 =
            // 4995. A failed run gives 0xFFFF instead.
            return result == 0 ? static_cast<uint16_t>(ReplyWord(at) * 5000u / 1024u) : uint16_t{0xFFFF};
        };
        if (a != nullptr) *a = scale(0);
        if (b != nullptr) *b = scale(2);
        return result;
    });
}

KIV_API int KIV_CALL RuvCurMeas(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint16_t w, uint8_t x, uint32_t* a,
                                uint32_t* b) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Reply bytes 4 and 5 index these tables, and the gain is the product of the two entries.
        static constexpr double kRange[4] = {0.1, 1, 10, 100};
        static constexpr double kAmplifier[4] = {5, 50, 495, 4950};
        int result = Raw(4, {p1, p2, p3, p4, Lo(w), Hi(w), x});
        uint32_t outA = 0xFFFFFFFF;
        uint32_t outB = 0xFFFFFFFF;
        if (result == 0) {
            const uint8_t range = Reply()[4];
            const uint8_t amplifier = Reply()[5];
            // Out-of-table indexes turn a successful run into -1, and both outputs stay
            // 0xFFFFFFFF.
            if (range > 3 || amplifier > 3) {
                result = -1;
            } else {
                const double gain = kRange[range] * kAmplifier[amplifier];
                const auto current = [&](size_t at) {
                    const double millivolts = ReplyWord(at) * 5000.0 / 1024.0;
                    // Range 3 with amplifier 3 gives a gain of 495000. A reading of 1023 gives
                    // 4995.1 mV, and 1e6 / 495000 × 4995.1 is about 10091. Range 0 with amplifier
                    // 0 gives a gain of 0.5, and the same reading comes to about 9.99e9, which is
                    // refused.
                    return 1000000.0 / gain * millivolts;
                };
                const double first = current(0), second = current(2);
                // At the lowest gains a full-scale reading does not fit the
                // 32-bit result: refused, never wrapped (0xFFFFFFFF stays the
                // failure mark).
                if (first >= 4294967295.0 || second >= 4294967295.0) {
                    result = -1;
                } else {
                    // The cast truncates toward zero.
                    outA = static_cast<uint32_t>(first);
                    outB = static_cast<uint32_t>(second);
                }
            }
        }
        // Both outputs are written on every path, holding 0xFFFFFFFF unless both values fitted.
        if (a != nullptr) *a = outA;
        if (b != nullptr) *b = outB;
        return result;
    });
}

KIV_API int KIV_CALL RuvUartParam(uint8_t a, uint16_t w) {
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Raw(8, {a, Lo(w), Hi(w)}); });
}

KIV_API int KIV_CALL RuvAnyParam(uint8_t a, uint32_t v) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // The 32-bit value goes out low byte first: 0x12345678 is sent as 78 56 34 12.
        return Raw(18, {a, Lo(v), Hi(v), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
    });
}

KIV_API int KIV_CALL RuvUartAction(uint8_t a, uint8_t b, uint32_t* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        const int result = Raw(9, {a, b});
        // Written whether or not the run succeeded; the header says an unanswered command leaves a
        // zero reply.
        if (out != nullptr) *out = Reply()[0];
        return result;
    });
}

KIV_API int KIV_CALL RuvSafeOff(void) {
    return GuardedExport<int>(kResultInvalidParameters, [] { return Raw(13, {0}); });
}

KIV_API int KIV_CALL RuvReadBusyLines(uint8_t* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        const int result = Raw(14, {0});
        // 0xFF marks a failed run.
        if (out != nullptr) *out = result == 0 ? Reply()[0] : uint8_t{0xFF};
        return result;
    });
}

KIV_API int KIV_CALL RuvCalibWr(uint8_t index, uint16_t value) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // The fourth byte is the sum of the two value bytes modulo 256, followed by a zero byte.
        // For example, 0x01FF sends FF 01 00 00.
        return Raw(15, {index, Lo(value), Hi(value), static_cast<uint8_t>(Lo(value) + Hi(value)), 0});
    });
}

KIV_API int KIV_CALL RuvCalibRd(uint8_t index, uint8_t* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        const int result = Raw(16, {index});
        if (out != nullptr) {
            // Copies 4 reply bytes. A failure fills zeros here, unlike the 0xFF fill that the
            // other readers use.
            if (result == 0) std::memcpy(out, Reply(), 4);
            else std::memset(out, 0, 4);
        }
        return result;
    });
}

KIV_API int KIV_CALL RuvCompensEnDis(uint8_t on) {
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Raw(17, {on}); });
}

KIV_API int KIV_CALL Kiv2AdConv(uint32_t channel, uint8_t a, uint8_t b, uint16_t w, uint16_t* r1, uint16_t* r2) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // An unsupported channel returns -1 before any run.
        const int divider = Kiv2AdDivider(channel);
        if (divider == 0) return -1;
        const int result = Kiv2(40, {static_cast<uint8_t>(channel), 0, a, b, Lo(w), Hi(w)});
        const auto scale = [&](size_t at) {
            if (result != 0) return uint16_t{0xFFFF};
            // The division comes before the multiplication, so it truncates first: a reading of
            // 512 on channel 2 gives 1689600 / 1024 = 1650, times 8 = 13200.
            return static_cast<uint16_t>(ReplyWord(at) * 3300u / 1024u * static_cast<uint32_t>(divider));
        };
        if (r1 != nullptr) *r1 = scale(0);
        if (r2 != nullptr) *r2 = scale(2);
        return result;
    });
}

KIV_API int KIV_CALL Kiv2DaVolt(uint32_t channel, uint16_t millivolts) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Only channels 0 to 2 are accepted; channel 1 uses divider 8 and the others use 3.
        if (channel > 2) return -1;
        const uint32_t divider = channel == 1 ? 8 : 3;
        // For example, 3300 mV gives 844800 / 3300 = 256, then 85 on channel 0 or 32 on channel 1.
        const auto counts = static_cast<uint16_t>(millivolts * 256u / 3300u / divider);
        return Kiv2(41, {static_cast<uint8_t>(channel), Lo(counts), Hi(counts)});
    });
}

#if !KIV_DLL_BUILD
// The KivDll build keeps its own older pin table (kivdll/pin_state.cpp).
KIV_API int KIV_CALL Kiv2PinState(uint32_t pin, uint32_t state, uint32_t* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Pin and state are checked before sending. The first reply byte is written whatever the
        // result.
        if (!PinStateAllowed(pin, state)) return -1;
        const int result = Kiv2(42, {static_cast<uint8_t>(pin), static_cast<uint8_t>(state)});
        if (out != nullptr) *out = Reply()[0];
        return result;
    });
}
#endif

// Where the programmer's environments begin: raw command 129 asked with 3.
KIV_API int KIV_CALL KivReadEnvStartAddr(uint32_t* first, uint32_t* address) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Command 129 with first byte 3, the rest zero-filled.
        const int result = Kiv2(129, {3});
        if (first != nullptr) *first = Reply()[0];
        // The second reply byte becomes bits 16 to 23: 0x02 gives 0x20000. Both outputs are
        // written even when the run failed.
        if (address != nullptr) *address = static_cast<uint32_t>(Reply()[1]) << 16;
        return result;
    });
}

KIV_API int KIV_CALL Kiv2ClockDataComPar(uint8_t a, uint8_t b) {
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Kiv2(44, {a, b}); });
}

KIV_API int KIV_CALL Kiv2SingleClockDataAction(uint8_t a, uint8_t b, uint8_t c, uint8_t* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        const int result = Kiv2(45, {a, b, c});
        // 0xFF marks a failed run.
        if (out != nullptr) *out = result == 0 ? Reply()[0] : uint8_t{0xFF};
        return result;
    });
}

KIV_API int KIV_CALL Kiv2SingleClockDataFreq(uint8_t a, uint8_t b, uint8_t c, uint8_t* out, uint32_t* freq) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        const int result = Kiv2(49, {a, b, c});
        // Cleared first, so a failure leaves the frequency at 0 while `out` gets 0xFF.
        if (freq != nullptr) *freq = 0;
        if (result == 0) {
            if (out != nullptr) *out = Reply()[0];
            // Little-endian word from reply bytes 1 and 2, divided by 10: bytes 0x10, 0x27 give
            // 10000 and then 1000.
            if (freq != nullptr) *freq = (Reply()[2] * 256u + Reply()[1]) / 10u;
        } else if (out != nullptr) {
            *out = 0xFF;
        }
        return result;
    });
}

KIV_API int KIV_CALL Kiv2MultiClockDataAction(int count) {
    return GuardedExport<int>(kResultInvalidParameters, [&] {
        // Counts from 1 to 60 only, so the narrowing to 8 bits keeps the value.
        if (count < 1 || count > 60) return -1;
        return Kiv2(48, {static_cast<uint8_t>(count)});
    });
}

KIV_API int KIV_CALL Kiv2SafeOff(void) {
    return GuardedExport<int>(kResultInvalidParameters, [] { return Kiv2(46, {0}); });
}

KIV_API int KIV_CALL Kiv2TtpPatternDebug(uint8_t a, uint8_t b) {
    return GuardedExport<int>(kResultInvalidParameters, [&] { return Kiv2(47, {a, b}); });
}

}  // extern "C"
