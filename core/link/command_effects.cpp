/*
 * Holds the command table, sorted by code and searched by binary search, and answers the link's
 * questions about one frame. Does it move, set or lose a pointer? May it be resent behind a given
 * prefix? Where does the target's pointer stand after the programmer answered it? Each answer
 * reads the count from byte 0, the command code from byte 2 and any address or amount from byte 3
 * onward, little-endian.
 */
#include "link/command_effects.h"

#include <algorithm>
#include <array>

namespace kiv {
namespace {

using P = CommandPointer;
using E = PointerEffect;
using A = MoveAmount;

// By code. Word-addressed families count the target's pointer in words and
// move it by the words a frame carries; the data, configuration and single
// word reads and the data writes move it on byte-addressed parts only.
constexpr std::array<CommandEffect, 41> kEffects{{
    {1, "set address", P::Target, E::Sets, A::None},
    {2, "write words", P::Target, E::Moves, A::PayloadWords},
    {3, "read words", P::Target, E::Moves, A::CountWords, true},
    {4, "set RAM address", P::Ram, E::Sets, A::None},
    {5, "write RAM", P::Ram, E::Moves, A::PayloadBytes},
    {6, "read RAM", P::Ram, E::Moves, A::CountBytes, true},
    {7, "RAM usage", P::None, E::Keeps, A::None},
    {8, "shut down", P::Target, E::Loses, A::None},
    {10, "mode parameters", P::None, E::Keeps, A::None},
    {11, "write manufacturer key", P::None, E::Keeps, A::None},
    {12, "key request", P::None, E::Keeps, A::None},
    {13, "indicators", P::None, E::Keeps, A::None},
    {14, "identify (address assignment)", P::None, E::Keeps, A::None},
    {15, "assign box address", P::None, E::Keeps, A::None},
    {16, "portable settings", P::None, E::Keeps, A::None},
    {17, "read status", P::None, E::Keeps, A::None},
    {18, "channel serial number", P::None, E::Keeps, A::None},
    {19, "standalone control", P::None, E::Keeps, A::None},
    {20, "read standalone result", P::None, E::Keeps, A::None},
    {22, "set link speed", P::None, E::Keeps, A::None},
    {23, "set link speed (standalone)", P::None, E::Keeps, A::None},
    // The executive's requests carry their own addresses.
    {26, "executive command", P::Target, E::Loses, A::None},
    {31, "set word address", P::Target, E::Sets, A::None},
    // Written at the pointer, which stays.
    {32, "write single word / image words", P::None, E::Keeps, A::None},
    {33, "identify", P::None, E::Keeps, A::None},
    {34, "device parameters", P::None, E::Keeps, A::None},
    // Switching the supply on enters programming mode afresh.
    {35, "set voltages", P::Target, E::Loses, A::None},
    {36, "increment address", P::Target, E::Moves, A::ParameterWords},
    {37, "write data bytes", P::Target, E::Moves, A::ByFamily},
    {38, "read data", P::Target, E::Moves, A::ByFamily, true},
    {41, "erase", P::Target, E::Loses, A::None},
    {43, "write setting byte", P::None, E::Keeps, A::None},
    {44, "read setting byte", P::None, E::Keeps, A::None},
    {47, "target options", P::None, E::Keeps, A::None},
    {48, "read configuration", P::Target, E::Moves, A::ByFamily, true},
    {49, "read single word", P::Target, E::Moves, A::ByFamily, true},
    {127, "enter boot loader", P::None, E::Keeps, A::None},
    {128, "leave boot loader", P::None, E::Keeps, A::None},
    {129, "boot address", P::Boot, E::Sets, A::None},
    {130, "boot write", P::Boot, E::Moves, A::PayloadBytes},
    {131, "boot read", P::Boot, E::Moves, A::CountBytes, true},
}};

// FindCommandEffect's binary search needs rows in code order, so a row inserted out of order stops
// the build instead of making lookups miss.
static_assert(std::is_sorted(kEffects.begin(), kEffects.end(),
                             [](const CommandEffect& a, const CommandEffect& b) { return a.code < b.code; }));

// Little-endian 16-bit value: bytes 0x34, 0x12 give 0x1234.
uint32_t Le16(const CommandFrame& f, size_t at) { return static_cast<uint32_t>(f[at] | (f[at + 1] << 8)); }

// Two 16-bit halves, low first: bytes 78 56 34 12 give 0x12345678.
uint32_t Le32(const CommandFrame& f, size_t at) { return Le16(f, at) | (Le16(f, at + 2) << 16); }

// Words moved by a frame whose amount the link can count; nullopt when it
// cannot.
std::optional<uint32_t> WordsMoved(const CommandEffect& e, const CommandFrame& f) {
    // n is the frame's count byte, and its payload bytes are n - 2. For example, write words with
    // n = 34 moves 16 words, and read words with byte 3 = 64 moves 32. A count too short to hold
    // the field gives 0. Byte amounts and ByFamily give nullopt, so PointerAfter forgets the
    // pointer.
    const uint32_t n = f[0];
    switch (e.amount) {
        case A::PayloadWords: return n >= 2 ? (n - 2) / 2 : 0;
        case A::CountWords: return n >= 3 ? f[3] / 2u : 0;
        case A::ParameterWords: return n >= 4 ? Le16(f, 3) : 0;
        default: return std::nullopt;
    }
}

}  // namespace

// The whole table, in code order.
std::span<const CommandEffect> CommandEffects() { return kEffects; }

const CommandEffect* FindCommandEffect(uint8_t code) {
    // A code with no row misses. For code 9, lower_bound lands on the row for 10, whose code
    // differs, so the result is nullptr.
    const auto it = std::lower_bound(kEffects.begin(), kEffects.end(), code,
                                     [](const CommandEffect& e, uint8_t c) { return e.code < c; });
    return it != kEffects.end() && it->code == code ? &*it : nullptr;
}

// A code without a row counts as not moving.
bool FrameMovesPointer(const CommandFrame& frame) {
    const CommandEffect* e = FindCommandEffect(frame[2]);
    return e != nullptr && e->effect == E::Moves;
}

// The pointer must match as well: command 4 sets the RAM pointer, so it cannot restore the
// target's.
bool FrameSetsPointer(const CommandFrame& frame, CommandPointer pointer) {
    const CommandEffect* e = FindCommandEffect(frame[2]);
    return e != nullptr && e->effect == E::Sets && e->pointer == pointer;
}

bool ResendIsSafe(const CommandFrame& frame, const CommandFrame* prefix) {
    const CommandEffect* e = FindCommandEffect(frame[2]);
    // Frames that keep, set or lose a pointer, and unknown codes, may go again as they stand. A
    // moving frame needs a prefix that sets the same pointer: write RAM (5) behind command 4
    // passes, behind command 1 it does not.
    if (e == nullptr || e->effect != E::Moves) return true;
    return prefix != nullptr && FrameSetsPointer(*prefix, e->pointer);
}

TargetPointer PointerAfter(const TargetPointer& before, const CommandFrame& frame) {
    const CommandEffect* e = FindCommandEffect(frame[2]);
    // Frames on the RAM or boot pointer, or on none, leave the target's pointer as it was.
    if (e == nullptr || e->pointer != P::Target) return before;
    TargetPointer after = before;
    switch (e->effect) {
        case E::Keeps: return before;
        case E::Sets:
            after.known = true;
            after.form = e->code;
            // Command 1 carries a 32-bit byte address, halved into words; command 31 carries a
            // 16-bit word address. Bytes 00 10 00 00 under command 1 give word 0x800. form records
            // which command set it.
            after.word = e->code == 1 ? Le32(frame, 3) / 2 : Le16(frame, 3);
            return after;
        // Back to the default pointer, the same value EndExchange stores after an exchange that
        // was not carried out.
        case E::Loses: return TargetPointer{};
        case E::Moves: {
            const std::optional<uint32_t> words = WordsMoved(*e, frame);
            // An amount the link cannot count, or a start it did not know, leaves the pointer
            // unknown. For example, word 0x800 plus a 16-word write gives 0x810.
            if (!words || !before.known) return TargetPointer{};
            after.word = before.word + *words;
            return after;
        }
    }
    // Reached only by an effect value outside the enum.
    return TargetPointer{};
}

}  // namespace kiv
