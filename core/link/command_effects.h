// What each command does to the programmer's address pointers: the one table
// that tells the link which frames it may send a second time as they stand
// and which would then act twice, and which frames read a memory.
//
// A programmer walks three pointers: the target's (program, ID, data and
// configuration words), its RAM buffer's and the boot loader's. A frame that
// moves one of them on goes out again only behind the retry prefix frame that
// sets the pointer back to where it stood before the first send; without such
// a prefix the link ends the exchange unanswered rather than resend it
// (link.h). Every other frame may be sent again as it stands: a second send
// leaves the programmer as one did.
//
// So a write, read or advance goes again only where its step armed the
// address it started from: the block walks of every family do (each block,
// and each advance between blocks), as do the RAM walk, the transfers into
// the programmer's flash and the midrange calibration word. A frame that
// moves a pointer with nothing armed is not sent twice; its exchange ends
// unanswered, and the run fails naming the phase and the frame.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "link/link.h"

namespace kiv {

enum class CommandPointer : uint8_t {
    None,
    Target,  // the target's word pointer (commands 1, 31 set it)
    Ram,     // the programmer's RAM buffer address (command 4 sets it)
    Boot,    // the boot loader's write address (command 129 sets it)
};

enum class PointerEffect : uint8_t {
    Keeps,  // leaves every pointer as it is
    Sets,   // sets `pointer` to the absolute address in its payload
    Loses,  // leaves the target's pointer where the link cannot tell (power,
            // erase, leaving programming mode, the executive), and a second
            // send does what one does
    Moves,  // moves `pointer` on by `amount`: a second send moves it again
};

// How far a frame that moves a pointer moves it, read from the frame.
enum class MoveAmount : uint8_t {
    None,
    PayloadWords,    // the payload's 16-bit words: (N - 2) / 2
    CountWords,      // the words of the count in byte 3: byte 3 / 2
    ParameterWords,  // the u16 at bytes 3-4
    PayloadBytes,    // the payload's bytes: N - 2
    CountBytes,      // the count in byte 3
    ByFamily,        // by the family's layout (byte-addressed parts move by
                     // the bytes they carry, word-addressed ones stay): the
                     // link treats the frame as moving and forgets where
                     // the pointer is
};

struct CommandEffect {
    uint8_t code;
    const char* name;
    CommandPointer pointer;
    PointerEffect effect;
    MoveAmount amount;
    // Its data reply carries what a memory (the part's, the programmer's RAM
    // or flash) holds.
    bool readsMemory = false;
};

// Every command code the frames build, in code order.
std::span<const CommandEffect> CommandEffects();
// The row of a code; a code without a row is one no programmer acts on.
const CommandEffect* FindCommandEffect(uint8_t code);

// The frame moves a programmer pointer on: a resend needs the pointer set
// back first.
bool FrameMovesPointer(const CommandFrame& frame);
// The frame sets (restores) `pointer` to an absolute address.
bool FrameSetsPointer(const CommandFrame& frame, CommandPointer pointer);
// A resend of `frame` behind `prefix` leaves the programmer as one send of it
// would: the frame moves nothing, or the prefix sets what it moves.
bool ResendIsSafe(const CommandFrame& frame, const CommandFrame* prefix);

// The target's pointer after the programmer carried out `frame`, from where
// it stood before. Word-addressed families: a word is two payload bytes.
TargetPointer PointerAfter(const TargetPointer& before, const CommandFrame& frame);

}  // namespace kiv
