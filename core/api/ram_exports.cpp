// The programmer's 256-byte RAM buffer, the PC-side staging buffer of
// scripting hosts, and the programmer's identification read field by field.
#include <cstdint>
#include <cstring>

#include "api/export_guard.h"
#include "api/ram_buffer.h"
#include "engine/runner.h"
#include "engine/sequencer.h"
#include "frames/run_context.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {

// These operation codes are handed to RunOperation. kRamSize bounds every offset and index check
// and sizes each buffer in the state.
constexpr int kOpTestConnection = 5;
constexpr int kOpRamWrite = 28;
constexpr int kOpRamRead = 29;
constexpr int kOpRamUsage = 30;
constexpr int kRamSize = 256;

struct RamExportState {
    // The library's copy of the programmer's RAM: what the exports write, and
    // the read-back area as the last transfer left it. A run takes them as
    // its parameters and hands the read-back back in its results.
    uint8_t image[kRamSize] = {};
    uint8_t readBack[kRamSize] = {};
    // The PC-side staging buffer: KivPcTmpBufWr fills it byte by byte without touching the
    // programmer, and KivTrnasferPcTmpBufToRamBuf sends a span of it.
    uint8_t staging[kRamSize] = {};
    // Filled by KivDllGetKivInfoToPcTmpStruct and read field by field by KivDllReadInfoOneByOne.
    uint8_t infoRecord[kProgrammerInfoSingleSize] = {};
    bool writesReadBack = true;  // off while a secure message is exchanged
};

RamExportState& RamExports() {
    // Created on first use. ResetRamExportState assigns a fresh default, which also turns
    // read-back back on.
    static RamExportState state;
    return state;
}

// Compared in 64 bits: a negative offset or a count near 2^32 never wraps
// into the buffer.
bool SpanFits(int offset, uint32_t count) {
    const int64_t first = offset;
    // Examples: offset 250 with count 10 reaches 260 and is rejected; offset 0 with count 256
    // fits; count 0 is always rejected.
    return count != 0 && first >= 0 && first + static_cast<int64_t>(count) <= kRamSize;
}

bool IndexFits(int index) { return index >= 0 && index < kRamSize; }

// Runs a RAM transfer (write or read) of the span from `first` to `last`.
int RunRamSpan(int op, int first, int64_t last) {
    RamExportState& ram = RamExports();
    OperationParameters params;
    // The callers have already checked the span, so both ends lie in 0..255 and fit the 16-bit
    // fields.
    params.ram.first = static_cast<uint16_t>(first);
    params.ram.last = static_cast<uint16_t>(last);
    params.ram.noReadBack = !ram.writesReadBack;
    // The image is sent only for writes. The previous read-back goes with every run.
    if (op == kOpRamWrite) std::memcpy(params.ram.data, ram.image, sizeof params.ram.data);
    std::memcpy(params.ram.readBefore, ram.readBack, sizeof params.ram.readBefore);
    const int result = RunOperation(op, params);
    const OperationResults& results = Run().results;
    // readBack is replaced only when the run reports that it took a read. A run that takes none
    // leaves the earlier contents in place.
    if (results.ramReadTaken) std::memcpy(ram.readBack, results.ramRead, sizeof ram.readBack);
    return result;
}

// Runs the write of the span already in the image; a read-back that differs
// is a verification error.
int RunRamWrite(int first, int64_t last) {
    const int result = RunRamSpan(kOpRamWrite, first, last);
    // A mismatch is checked only when the run itself returned 0. The export reports LastResult
    // rather than the run's own return value.
    if (result == 0 && Run().results.ramMismatch) SetLastResult(kResultVerificationError);
    return static_cast<int>(LastResult());
}

int WriteSpan(const uint8_t* source, int offset, uint32_t count) {
    if (source == nullptr || !SpanFits(offset, count)) return -1;
    if (IsOperationActive()) return kResultOperationInProgress;
    // source is indexed by the same offset as the image, so it must be a full RAM-layout buffer
    // rather than count bytes. Example: offset 16 with count 4 copies source[16..19] into
    // image[16..19] and writes the span 16..19.
    std::memcpy(RamExports().image + offset, source + offset, count);
    return RunRamWrite(offset, static_cast<int64_t>(offset) + count - 1);
}

}  // namespace

void ResetRamExportState() { RamExports() = RamExportState{}; }

void SetRamWritesReadBack(bool readBack) { RamExports().writesReadBack = readBack; }

std::span<uint8_t> RamImage() { return RamExports().image; }

}  // namespace kiv

using namespace kiv;

KIV_API int KIV_CALL KivRamBufWrite(const uint8_t* src, int offset, uint32_t count) {
    // Parameter errors from WriteSpan return -1, not the guard's kResultInvalidParameters.
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int { return WriteSpan(src, offset, count); });
}

KIV_API int KIV_CALL KivRamBufRead(uint8_t* dst, int offset, uint32_t count) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        // dst is indexed by offset in the same way, so it is laid out like the RAM.
        if (dst == nullptr || !SpanFits(offset, count)) return -1;
        if (IsOperationActive()) return kResultOperationInProgress;
        const RamExportState& ram = RamExports();
        // A read that fails leaves the image's bytes, never stale garbage.
        std::memcpy(dst + offset, ram.image + offset, count);
        const int result = RunRamSpan(kOpRamRead, offset, static_cast<int64_t>(offset) + count - 1);
        // Only a successful run replaces the image's bytes with what was read back.
        if (result == 0) std::memcpy(dst + offset, ram.readBack + offset, count);
        return result;
    });
}

KIV_API int KIV_CALL KivRamUsage(uint32_t a, uint16_t b, uint32_t c, uint16_t d, uint8_t mode) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        OperationParameters params;
        // The five values are passed through unchecked.
        params.ramUsage = {a, b, c, d, mode};
        return RunOperation(kOpRamUsage, params);
    });
}

KIV_API int KIV_CALL KivRamByteWr(uint8_t value, int index) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (!IndexFits(index)) return -1;
        if (IsOperationActive()) return kResultOperationInProgress;
        // The image keeps the new byte even if the transfer that follows fails.
        RamExports().image[index] = value;
        return RunRamWrite(index, index);
    });
}

KIV_API int KIV_CALL KivRamByteRd(uint8_t* value, int index) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (value == nullptr || !IndexFits(index)) return -1;
        if (IsOperationActive()) return kResultOperationInProgress;
        const int result = RunRamSpan(kOpRamRead, index, index);
        // value is written only on success, taken from the read-back area that the run updated.
        if (result == 0) *value = RamExports().readBack[index];
        return result;
    });
}

KIV_API int KIV_CALL KivPcTmpBufWr(uint8_t value, int index) {
    return GuardedExport<int>(-1, [&] {
        if (!IndexFits(index)) return -1;
        // This only stages the byte: nothing is sent, and there is no busy check.
        RamExports().staging[index] = value;
        return 0;
    });
}

KIV_API int KIV_CALL KivTrnasferPcTmpBufToRamBuf(int offset, uint32_t count) {
    // Goes through the same checks and image write as KivRamBufWrite, using the staging buffer as
    // its source.
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int { return WriteSpan(RamExports().staging, offset, count); });
}

KIV_API int KIV_CALL KivDllGetInfoSingle(ProgrammerInfoSingle* out) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        OperationParameters params;
        params.informationOnly = true;
        // informationOnly asks the connection test just for the programmer's identification.
        const int result = RunOperation(kOpTestConnection, params);
        // out is filled only on success. A null out still runs the test.
        if (result == 0 && out != nullptr) {
            uint8_t record[kProgrammerInfoSingleSize];
            FillProgrammerInfoSingle(LiveProgrammerInfo(), record);
            std::memcpy(out, record, sizeof record);
        }
        return result;
    });
}

KIV_API int KIV_CALL KivDllGetKivInfoToPcTmpStruct(void) {
    return GuardedExport<int>(kResultInvalidParameters, []() -> int {
        uint8_t(&record)[kProgrammerInfoSingleSize] = RamExports().infoRecord;
        // Both the record and single start zeroed. Because the call below fills single only on
        // success, a failure leaves the record all zeros.
        std::memset(record, 0, sizeof record);
        ProgrammerInfoSingle single{};
        const int result = KivDllGetInfoSingle(&single);
        std::memcpy(record, &single, sizeof record);
        return result;
    });
}

KIV_API int KIV_CALL KivDllReadInfoOneByOne(uint32_t item, uint32_t* value, int index) {
    return GuardedExport<int>(-1, [&] {
        const uint8_t* r = RamExports().infoRecord;
        // Fields are little-endian. Example: bytes 0x34 0x12 at offset 4 with width 2 give 0x1234.
        auto at = [r](size_t offset, size_t width) {
            uint32_t v = 0;
            for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(r[offset + i]) << (8 * i);
            return v;
        };
        auto signedByte = [r](size_t offset) {
            // Sign-extends one byte. Example: 0xFF becomes 0xFFFFFFFF.
            return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(r[offset])));
        };
        struct Field {
            uint8_t offset, width;
        };
        // Items 3, 12 and 14 are indexed and handled below.
        static constexpr Field kFields[17] = {{0, 4},  {4, 2},  {6, 2},  {8, 1},  {11, 2}, {13, 2},
                                              {15, 2}, {17, 2}, {19, 2}, {21, 2}, {23, 4}, {27, 4},
                                              {31, 1}, {48, 2}, {50, 1}, {67, 4}, {71, 4}};
        uint32_t result = 0;
        if (item >= std::size(kFields)) {
            // An item past the table still writes the first four bytes to value, but returns -1.
            if (value != nullptr) *value = at(0, 4);
            return -1;
        }
        const Field f = kFields[item];
        switch (item) {
        // Index 0..2 reads bytes 8 to 10, which is why the next field starts at 11.
        case 3:
            if (index < 0 || index > 2) return -1;
            result = r[f.offset + index];
            break;
        case 12:
        // Index 0..16 reads bytes 31 to 47 for item 12 and bytes 50 to 66 for item 14, matching
        // the next fields at 48 and 67.
        case 14:
            if (index < 0 || index > 16) return -1;
            result = signedByte(static_cast<size_t>(f.offset + index));
            break;
        default: result = at(f.offset, f.width); break;
        }
        // A null value is checked only after the index checks, so both kinds of error return -1.
        if (value == nullptr) return -1;
        *value = result;
        return 0;
    });
}
