// The block walk every memory step shares: a cursor over an area, the frames
// that open the walk, one frame per block (with the address frames the
// programmer's pointer needs), the reply of each read block stored and
// compared, progress per block, and the frame that closes the walk.
//
// A family describes each of its walks by one BlockWalk: its units and block
// rules as data, and a few hooks for what only it knows (its frames, where
// a block's reply goes, how it is compared). RunBlockWalk drives the walk by
// the step's sub-state, one exchange per call, as every step does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "steps/step_types.h"
#include "frames/command_frames.h"
#include "steps/step_helpers.h"

namespace kiv {

// What a walk covers, in cursor units (bytes, words or device addresses, as
// the family counts them).
struct WalkArea {
    uint32_t start = 0;
    uint32_t end = 0;          // inclusive
    uint16_t deviceBlock = 0;  // the device's write block (page, row, latch) in image bytes, or the
                               // area's own block for BlockSizeRule::Device
    // The span the progress maximum is measured over, when the family
    // measures another one than the area it moves.
    bool measureApart = false;
    uint32_t measureStart = 0;
    uint32_t measureEnd = 0;
};

enum class BlockSizeRule : uint8_t {
    Buffer,             // the programmer's buffer, cut to one frame's payload, in whole words
    BufferOrDevice,     // the buffer, or the device block when that does not divide the buffer
    DeviceCutToBuffer,  // the device block, cut to the buffer
    Device,             // the device block as it is (one byte, one word, the whole area)
};

// Where the programmer's pointer is after a block.
enum class BlockPointer : uint8_t {
    Advances,  // past the block: the next block needs no address frame unless blocks were skipped
    Stays,     // at the block: an advance frame (command 36) moves it to the next one
};

enum class WalkProgress : uint8_t {
    None,    // "Please wait..." for the whole walk
    Blocks,  // the bar, one step per block
};

constexpr int kMaxOpeningFrames = 4;

struct BlockWalk {
    // ---- Units -------------------------------------------------------------
    uint8_t wordBytes = 2;    // image bytes of one word
    uint8_t wordStep = 2;     // cursor units of one word
    uint8_t advanceUnit = 1;  // cursor units one count of an advance frame moves the pointer
    uint8_t endExtra = 1;     // added to end - address for what is left: 1 when the end names the
                              // area's last unit, the word size when it names the last word's first

    // ---- Block rules ---------------------------------------------------------
    BlockSizeRule blockSize = BlockSizeRule::Buffer;
    bool oneBlockAtLeast = false;  // the first block goes out before the end is looked at
    bool alignBlocks = false;      // a block ends on a multiple of the block size
    bool skipBlankBlocks = false;  // a write block that is all blank in the image is not sent
    BlockPointer pointer = BlockPointer::Advances;
    bool armRetryAddress = false;  // each block, and each advance frame between blocks, arms the
                                   // broadcast address frame of where the pointer stood before it,
                                   // so that a resend starts there (the link sends no frame that
                                   // moves the pointer twice)

    // ---- Progress -------------------------------------------------------------
    WalkProgress progress = WalkProgress::None;
    uint8_t progressExtra = 0;  // added to end - address for the maximum
    int8_t progressAdjust = 0;  // added to the maximum

    // ---- Hooks (null: none) ------------------------------------------------------
    // Sub-state 0: the walk's area from the step's range, and its status line;
    // false when there is nothing to do (the step is then done at once).
    bool (*begin)(uint32_t start, uint32_t end, WalkArea* area) = nullptr;
    // The frames before the first block, in order: each builds its frame and
    // returns true, or returns false to go on without an exchange.
    bool (*opening[kMaxOpeningFrames])(const TransferCursor& c) = {};
    // The absolute device address (command 1) of a cursor address.
    uint32_t (*blockAddress)(uint32_t address) = nullptr;
    // With armRetryAddress: arms the retry prefix with the address frame of a
    // cursor address, for a walk whose addresses go in another form than
    // command 1 with blockAddress (null: that one).
    void (*retryAddress)(uint32_t address) = nullptr;
    // The frame of the block at c.address, c.blockLength image bytes long.
    void (*putBlock)(const TransferCursor& c) = nullptr;
    // Reads: the reply of the block just received is taken (stored in the
    // read area), then compared.
    void (*takeBlock)(const TransferCursor& c) = nullptr;
    void (*compare)(const TransferCursor& c) = nullptr;
    // With skipBlankBlocks: the image block at the cursor is all blank.
    bool (*isBlank)(const TransferCursor& c) = nullptr;
    // A block at the cursor that another step sends: the walk leaves it out
    // as it leaves out a blank one (null: none).
    bool (*leaveOut)(const TransferCursor& c) = nullptr;
    // The frame after the last block; false (or none) ends the walk without one.
    bool (*close)() = nullptr;
    // Told the position and the maximum at the start and as each block,
    // sent or skipped, is counted (not the count that ends the walk).
    void (*onProgress)(uint32_t position, int32_t maximum) = nullptr;
};

// Data-memory blocks moved by byte count (PIC18, 24-bit EEPROM): the write
// of the image's bytes at the cursor, the read of a block and its reply
// stored in the read area.
void PutDataBytesBlock(const TransferCursor& c);
void PutDataCountBlock(const TransferCursor& c);
void TakeDataBlock(const TransferCursor& c);

// What tells a read walk from the program walk whose units and block rules
// it shares: its block frame, where the reply goes, how it is compared, and
// its own area and status line where it has one.
struct ReadPart {
    void (*putBlock)(const TransferCursor& c) = nullptr;
    void (*takeBlock)(const TransferCursor& c) = nullptr;
    void (*compare)(const TransferCursor& c) = nullptr;
    bool (*begin)(uint32_t start, uint32_t end, WalkArea* area) = nullptr;  // null: the program walk's
};

// The read walk of a program walk; `change` sets what else differs.
template <class Change>
constexpr BlockWalk ReadingWalk(BlockWalk walk, const ReadPart& read, Change change) {
    walk.putBlock = read.putBlock;
    walk.takeBlock = read.takeBlock;
    walk.compare = read.compare;
    if (read.begin != nullptr) walk.begin = read.begin;
    change(walk);
    return walk;
}
constexpr BlockWalk ReadingWalk(const BlockWalk& walk, const ReadPart& read) {
    return ReadingWalk(walk, read, [](BlockWalk&) {});
}

// Runs one call of the walk; start and end are the step's range, read at
// sub-state 0 only.
StepResult RunBlockWalk(const BlockWalk& walk, uint32_t start, uint32_t end);

// The block size a rule gives with the programmer's reported buffer.
uint16_t WalkBlockSize(BlockSizeRule rule, uint8_t wordBytes, uint16_t deviceBlock);

// Image offset of a cursor address of the walk.
uint32_t WalkImageOffset(const BlockWalk& walk, uint32_t address);

// The bytes of the block in flight that the reply really holds: a short
// reply never lets an earlier one's bytes stand in for the chip's.
uint16_t WalkReceivedBytes(const TransferCursor& c);

// `length` image bytes from `offset` are all the blank word (little-endian,
// `wordBytes` bytes each); bytes past the image count as blank.
bool ImageBlockIsBlank(const ImageSpan& image, uint32_t offset, uint16_t length, uint8_t wordBytes, uint32_t blank);

}  // namespace kiv
