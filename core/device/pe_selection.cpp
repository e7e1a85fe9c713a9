/*
 * Picks the executive image or images a device gets and records them in a ProgrammingRequestBlock
 * and the matching ExecutiveParts. SelectExecutive dispatches by family, and each selector passes
 * one or two (image, load offset) pairs to Record. Record clears all four slots, refreshes each
 * image from KIV_EXECUTIVE_DIR or refills it with 0xFF, and stores its span, offset and size. The
 * images live in fixed-size namespace arrays shared by the whole program. Refresh overwrites them
 * in place, so a span handed out earlier sees the new bytes, and g_source keeps where each image's
 * bytes came from.
 */
#include "device/pe_selection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include "device/family.h"

namespace kiv {
namespace {

// The executive bytes are not part of this source. Each image holds erased
// flash of its exact size, so every offset and size the selection records
// stays right, unless the folder named by KIV_EXECUTIVE_DIR holds the real
// image: a file of the image's name and exact size, read each time the image
// is selected, into the same storage (the spans handed out stay valid).
template <size_t N>
std::array<uint8_t, N> ErasedImage() {
    std::array<uint8_t, N> a{};
    // 0xFF is erased flash, and N is the image's exact size, which a file must match in Refresh
    // before it is read.
    a.fill(0xFF);
    return a;
}

// These arrays live for the whole program. Storage hands out spans over them, so their sizes are
// the sizes recorded in pePartSize.
auto pic32aExecutiveBuffer = ErasedImage<4176>();
auto pic32bExecutiveBuffer = ErasedImage<1688>();
auto pic32Default1ExecutiveBuffer = ErasedImage<3888>();
auto pic32Default2ExecutiveBuffer = ErasedImage<76>();
auto id187ExecutiveBuffer = ErasedImage<3072>();
auto id204ExecutiveBuffer = ErasedImage<3072>();
auto id203ExecutiveBuffer = ErasedImage<3072>();
auto id221Part1ExecutiveBuffer = ErasedImage<3456>();
auto id221Part2ExecutiveBuffer = ErasedImage<384>();
auto id222Part1ExecutiveBuffer = ErasedImage<3840>();
auto id222Part2ExecutiveBuffer = ErasedImage<384>();

// Each array converts to a span of its full size. A value outside the enumerators gets an empty
// span.
std::span<uint8_t> Storage(ExecutiveImage image) {
    switch (image) {
        case ExecutiveImage::Pic32A: return pic32aExecutiveBuffer;
        case ExecutiveImage::Pic32B: return pic32bExecutiveBuffer;
        case ExecutiveImage::Pic32Default1: return pic32Default1ExecutiveBuffer;
        case ExecutiveImage::Pic32Default2: return pic32Default2ExecutiveBuffer;
        case ExecutiveImage::Id187: return id187ExecutiveBuffer;
        case ExecutiveImage::Id204: return id204ExecutiveBuffer;
        case ExecutiveImage::Id203: return id203ExecutiveBuffer;
        case ExecutiveImage::Id221Part1: return id221Part1ExecutiveBuffer;
        case ExecutiveImage::Id221Part2: return id221Part2ExecutiveBuffer;
        case ExecutiveImage::Id222Part1: return id222Part1ExecutiveBuffer;
        case ExecutiveImage::Id222Part2: return id222Part2ExecutiveBuffer;
    }
    return {};
}

// The count assumes the enumerators run from 0 with Id222Part2 last, so a new image placed after
// it would index past g_source.
constexpr int kImageCount = static_cast<int>(ExecutiveImage::Id222Part2) + 1;
std::string g_source[kImageCount];

// The real image from the folder when it is there with the right size, else
// the erased placeholder.
void Refresh(ExecutiveImage image) {
    const std::span<uint8_t> bytes = Storage(image);
    std::string& source = g_source[static_cast<int>(image)];
    // An unset or empty variable skips the file and falls through to the erase below.
    const char* dir = std::getenv("KIV_EXECUTIVE_DIR");
    if (dir != nullptr && *dir != '\0') {
        const std::string path = std::string(dir) + "/" + ExecutiveImageFileName(image);
        // The file is opened at its end (ate) so that tellg gives its size; a missing file leaves
        // `in` false.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        // A file of any other size is ignored. For example, a 4000-byte pe_pic32_a.bin is not
        // read, and the 4176-byte Pic32A storage is refilled with 0xFF.
        if (in && static_cast<size_t>(in.tellg()) == bytes.size()) {
            in.seekg(0);
            // The read goes straight into the storage. If it fails part way, the fall-through fill
            // below erases what was read.
            if (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
                source = path;
                return;
            }
        }
    }
    // Every failure path ends here, so bytes loaded by an earlier refresh do not survive once the
    // file is gone or has the wrong size. The source is cleared to match.
    std::fill(bytes.begin(), bytes.end(), uint8_t{0xFF});
    source.clear();
}

// Gives empty spans a non-null data pointer, so unused slots never point at nothing.
constexpr uint8_t kEmptyPlaceholder[1] = {0};

constexpr uint32_t kPic32LoadOffset = 2304;
constexpr uint32_t kPic32SecondPartOffset = 7152;
constexpr uint32_t kSmallVersionAddr = 0x8007F0;
constexpr uint32_t kLargeVersionAddr = 0x800FF0;
constexpr uint32_t kLargeSecondPartOffset = 3840;

struct Part {
    ExecutiveImage image;
    uint32_t loadOffset;
};

// All four slots are cleared first, so a shorter selection leaves nothing from an earlier one.
// Slots are then filled in list order. The index is not checked against kExecutivePartSlots, so a
// list must hold at most four entries.
void Record(ProgrammingRequestBlock& block, ExecutiveParts& parts, std::initializer_list<Part> used) {
    for (int i = 0; i < kExecutivePartSlots; ++i) {
        parts.part[i] = std::span<const uint8_t>(kEmptyPlaceholder, 0);
        block.peLoadOffset[i] = 0;
        block.pePartSize[i] = 0;
    }
    int i = 0;
    for (const Part& p : used) {
        // The refresh comes before the span is taken, so the bytes recorded reflect the folder at
        // selection time.
        Refresh(p.image);
        std::span<const uint8_t> bytes = ExecutiveImageBytes(p.image);
        parts.part[i] = bytes;
        block.peLoadOffset[i] = p.loadOffset;
        block.pePartSize[i] = static_cast<uint32_t>(bytes.size());
        ++i;
    }
    block.pePartCount = static_cast<uint8_t>(used.size());
}

}  // namespace

// This does not refresh; it shows whatever the last Refresh of that image, or the initial fill,
// left.
std::span<const uint8_t> ExecutiveImageBytes(ExecutiveImage image) { return Storage(image); }

// Refresh joins this name to KIV_EXECUTIVE_DIR. An unknown value gives an empty name.
const char* ExecutiveImageFileName(ExecutiveImage image) {
    switch (image) {
        case ExecutiveImage::Pic32A: return "pe_pic32_a.bin";
        case ExecutiveImage::Pic32B: return "pe_pic32_b.bin";
        case ExecutiveImage::Pic32Default1: return "pe_pic32_1.bin";
        case ExecutiveImage::Pic32Default2: return "pe_pic32_2.bin";
        case ExecutiveImage::Id187: return "pe_187.bin";
        case ExecutiveImage::Id204: return "pe_204.bin";
        case ExecutiveImage::Id203: return "pe_203.bin";
        case ExecutiveImage::Id221Part1: return "pe_221_1.bin";
        case ExecutiveImage::Id221Part2: return "pe_221_2.bin";
        case ExecutiveImage::Id222Part1: return "pe_222_1.bin";
        case ExecutiveImage::Id222Part2: return "pe_222_2.bin";
    }
    return "";
}

// Gives the path from the last successful Refresh of that image. It gives "placeholder" when the
// image was never refreshed or the last refresh fell back to 0xFF.
const char* ExecutiveImageSource(ExecutiveImage image) {
    const std::string& source = g_source[static_cast<int>(image)];
    return source.empty() ? "placeholder" : source.c_str();
}

void SelectPic32Executive(const DeviceRecord& device, ProgrammingRequestBlock& block,
                          ExecutiveParts& parts) {
    // The selector is a character in the database; only its low byte counts.
    switch (static_cast<uint8_t>(device.tlPeNumber)) {
        case 'A':
            Record(block, parts, {{ExecutiveImage::Pic32A, kPic32LoadOffset}});
            break;
        case 'B':
            Record(block, parts, {{ExecutiveImage::Pic32B, kPic32LoadOffset}});
            break;
        // Any other character, 0 included, takes the two-part default: 3888 bytes at offset 2304
        // and 76 bytes at offset 7152.
        default:
            Record(block, parts,
                   {{ExecutiveImage::Pic32Default1, kPic32LoadOffset},
                    {ExecutiveImage::Pic32Default2, kPic32SecondPartOffset}});
            break;
    }
}

void SelectPic24Executive(const DeviceRecord& device, ProgrammingRequestBlock& block,
                          ExecutiveParts& parts) {
    // Here the selector is compared whole, as a number; 2 and any unlisted value fall to id 203.
    switch (device.tlPeNumber) {
        case 1:
            Record(block, parts, {{ExecutiveImage::Id187, 0}});
            block.peVersionAddr = kSmallVersionAddr;
            block.peExpectedId = 187;
            break;
        case 3:
            Record(block, parts, {{ExecutiveImage::Id204, 0}});
            block.peVersionAddr = kSmallVersionAddr;
            block.peExpectedId = 204;
            break;
        case 4:
            // The second part loads at 3840, the size of Id222Part1, so for id 221 the 3456-byte
            // first part leaves a 384-byte span before it.
            Record(block, parts,
                   {{ExecutiveImage::Id221Part1, 0}, {ExecutiveImage::Id221Part2, kLargeSecondPartOffset}});
            block.peVersionAddr = kLargeVersionAddr;
            block.peExpectedId = 221;
            break;
        case 5:
            Record(block, parts,
                   {{ExecutiveImage::Id222Part1, 0}, {ExecutiveImage::Id222Part2, kLargeSecondPartOffset}});
            block.peVersionAddr = kLargeVersionAddr;
            block.peExpectedId = 222;
            break;
        default:
            Record(block, parts, {{ExecutiveImage::Id203, 0}});
            block.peVersionAddr = kSmallVersionAddr;
            block.peExpectedId = 203;
            break;
    }
    // Only this path sets the marker and peAvailable. The PIC32 selector writes neither these nor
    // the version fields, so they keep what the block already held.
    block.peMarker = kExecutiveMarker;
    block.peAvailable = 1;
}

void SelectExecutive(const DeviceRecord& device, ProgrammingRequestBlock& block,
                     ExecutiveParts& parts) {
    // Only the family's executives field decides; every set other than Pic32 goes to the 16-bit
    // selector.
    if (FamilyOf(device).executives == ExecutiveSet::Pic32)
        SelectPic32Executive(device, block, parts);
    else
        SelectPic24Executive(device, block, parts);
}

}  // namespace kiv
