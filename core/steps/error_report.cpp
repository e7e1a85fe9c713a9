/*
 * Builds the compare report from a run's findings and sends it line by line through PutErrorLine,
 * while collecting each located mismatch into an ErrorReportSummary for the caller. PutErrorReport
 * first flags a silent or code-protected part and parity errors. It then reports program memory,
 * ID locations, data memory and configuration words in that order, each only when its counter is
 * nonzero. ColumnLine lays the lines out in fixed columns, with expected values taken from the
 * written images and found ones from the read images. NoteConfigWordRead records configuration
 * words as the run reads them, and those records feed both the report and the judgement of whether
 * the part answered or is protected.
 */
#include "steps/error_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/current_device.h"
#include "device/family.h"
#include "device/fuse_set.h"
#include "frames/command_frames.h"
#include "platform/host_events.h"
#include "platform/saturating.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "steps/steps_state.h"

namespace kiv {

namespace {

// A line of columns: texts placed at their columns in a field of spaces; what
// runs past the field is cut.
class ColumnLine {
public:
    // Every column starts as a space, so the gaps between placed texts print as blanks.
    ColumnLine() { std::memset(field_, ' ', sizeof field_); }
    // Writing stops one short of the field's end, so the last column is never written. used_ grows
    // to the end of the furthest text placed, whatever the order of the calls.
    ColumnLine& At(int column, const char* text) {
        for (int i = 0; text[i] != '\0' && column + i < kReportLineField - 1; ++i) {
            field_[column + i] = text[i];
            used_ = std::max(used_, column + i + 1);
        }
        return *this;
    }
    // Only the columns up to the furthest text placed are returned, so trailing spaces are
    // dropped: At(3, "Addr") alone gives seven characters.
    std::string Text() const { return std::string(field_, static_cast<size_t>(used_)); }

private:
    char field_[kReportLineField];
    int used_ = 0;
};

// Each report line goes out through PutErrorLine with its kind: plain, heading or detail.
void Line(int32_t kind, const std::string& text) { PutErrorLine(kind, text.c_str()); }
void Plain(const std::string& text) { Line(kErrorLinePlain, text); }
void Heading(const char* text) { Line(kErrorLineHeading, text); }

template <typename... Args>
std::string Format(const char* format, Args... args) {
    // snprintf cuts output longer than 127 characters and keeps the buffer terminated.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The Bad column moves with badColumn: it is 24 for the memory areas and wider for configuration
// words.
void HeaderLine(int badColumn) {
    Plain(ColumnLine().At(0, "@").At(3, "Address").At(14, "Good").At(badColumn, "Bad").Text());
}

// The part of a text placed at this column that the line's field keeps.
std::string Shown(int column, const std::string& text) {
    // Because the last column is never written, a text at column c keeps kReportLineField - 1 - c
    // characters, and none when c is at or past that.
    const int room = std::max(0, kReportLineField - 1 - column);
    return text.substr(0, static_cast<size_t>(room));
}

// A location line; the location goes into the summary with the values as the
// line shows them, unless the found value fell off the line's end.
void EntryLine(ErrorReportSummary& out, MismatchArea area, const std::string& address, const std::string& good,
               const std::string& bad, int badColumn) {
    Plain(ColumnLine().At(3, address.c_str()).At(14, good.c_str()).At(badColumn, bad.c_str()).Text());
    const std::string shown = Shown(badColumn, bad);
    // A found value placed wholly past the field is left out of the summary, though the line
    // itself is still printed.
    if (shown.empty()) return;
    // The trailing colon of the address is dropped for the summary: "0012:" is kept as "0012".
    const std::string where = address.empty() || address.back() != ':' ? address : address.substr(0, address.size() - 1);
    out.mismatches.push_back({area, where, good, shown});
}

// The run's device (RunDevice()).
const DeviceRecord& Dev() { return RunDevice(); }

// A missing span or an offset past its end reads as 0, so a short image reports zeros.
uint8_t ByteAt(const ImageSpan& span, size_t offset) {
    return span.data != nullptr && offset < span.size ? span.data[offset] : 0;
}

// Little-endian: bytes 0x34 then 0x12 give 0x1234.
uint16_t WordAt(const ImageSpan& span, size_t offset) {
    return static_cast<uint16_t>(ByteAt(span, offset) | (ByteAt(span, offset + 1) << 8));
}

uint16_t* ConfigRead() { return StepsRun().report.configRead; }

// One memory area's part: its heading, the column header, a line for each
// listed location (`entry(k)` for list entry k), the count of those the list
// had no room for when `countUnlisted`, and a blank line.
template <typename Entry>
void ReportArea(const char* heading, uint32_t errors, uint32_t listSize, bool countUnlisted, Entry entry) {
    // An area with no errors prints nothing, not even its heading.
    if (errors == 0) return;
    Heading(heading);
    HeaderLine(24);
    // Only the first listSize locations were recorded. With 10 errors and a list of 8, eight lines
    // follow, then "2 additional error(s) not shown" when countUnlisted.
    const uint32_t shown = std::min(errors, listSize);
    for (uint32_t k = 0; k < shown; ++k) entry(k);
    if (countUnlisted && errors > listSize)
        Line(kErrorLineDetail, Format("%d additional error(s) not shown", static_cast<int>(errors - listSize)));
    Plain("");
}

// The names of a fuse's settings in the expected and in the found words.
struct FuseSettingNames {
    std::string want;
    std::string got;
};

FuseSettingNames NamesOf(const FuseDescriptor* fuse, const uint16_t* foundWords) {
    uint16_t expected[kConfigWordCount], found[kConfigWordCount];
    std::memcpy(expected, RunConfigWords(), sizeof expected);
    std::memcpy(found, foundWords, sizeof found);
    return {FindFuseSettingName(fuse, expected, kConfigWordCount), FindFuseSettingName(fuse, found, kConfigWordCount)};
}

// ---- Program memory --------------------------------------------------------------

// An environment stored in the programmer's flash is compared byte by byte.
const FamilyDescriptor& PmReportFamily(const DeviceRecord& d) {
    // With programmer flash, the serial-flash descriptor supplies the word unit and address form
    // instead of the device's family.
    return Run().params.target.programmerFlash ? Descriptor(Family::SerialFlash) : FamilyOf(d);
}

std::string PmAddressText(uint32_t w) {
    const DeviceRecord& d = Dev();
    const FamilyDescriptor& f = PmReportFamily(d);
    // w counts words, and w * unit is its byte offset, which pmDeviceAddress turns into a device
    // address. That address is printed zero-padded to pmAddressDigits hex digits, with a colon.
    return Format("%0*X:", f.pmAddressDigits, f.pmDeviceAddress(d, w * f.pm.unit));
}

// An image word, most significant byte first.
std::string WordText(const ImageSpan& image, size_t offset, uint32_t bytes) {
    std::string text;
    // k runs from bytes - 1 down to 0, so bytes 0x34, 0x12 at the offset give "1234".
    for (uint32_t k = bytes; k-- > 0;) text += Format("%02x", ByteAt(image, offset + k));
    return text;
}

std::string PmValueText(const ImageSpan& image, uint32_t w) {
    const uint32_t unit = PmReportFamily(Dev()).pm.unit;
    return WordText(image, static_cast<size_t>(w) * unit, unit);
}

void ReportPm(ErrorReportSummary& out, const ErrorCounters& e) {
    const FrameBuffers& b = Frames();
    // Both values are read at the same word index: the expected one from the written image and the
    // found one from the read image.
    ReportArea("#Program memory errors", e.pmErrors, kPmErrorListSize, true, [&](uint32_t k) {
        const uint32_t w = e.pmList[k];
        EntryLine(out, MismatchArea::ProgramMemory, PmAddressText(w), PmValueText(b.pmWrite, w),
                  PmValueText(b.pmRead, w), 24);
    });
}

// ---- ID locations ------------------------------------------------------------------

void ReportId(ErrorReportSummary& out, const ErrorCounters& e) {
    const DeviceRecord& d = Dev();
    const FrameBuffers& b = Frames();
    const IdReportForm form = FamilyOf(d).idReport(d);
    ReportArea("#ID location errors", e.idErrors, kIdErrorListSize, false, [&](uint32_t k) {
        const uint32_t entry = e.idList[k];
        // entry is an ID slot: its address steps by addressStep and its bytes by entryBytes, and
        // both values are masked with IdMask.
        const uint32_t address = d.IdAbsAddr + entry * form.addressStep;
        const size_t offset = static_cast<size_t>(entry) * form.entryBytes;
        const unsigned good = WordAt(b.idWrite, offset) & d.IdMask;
        const unsigned bad = WordAt(b.idRead, offset) & d.IdMask;
        EntryLine(out, MismatchArea::IdLocations, Format("%04X:", address), Format(form.format, good),
                  Format(form.format, bad), 24);
    });
}

// ---- Data memory -----------------------------------------------------------------------

void ReportDm(ErrorReportSummary& out, const ErrorCounters& e) {
    const DeviceRecord& d = Dev();
    const FrameBuffers& b = Frames();
    ReportArea("#Data memory errors", e.dmErrors, kDmErrorListSize, true, [&](uint32_t k) {
        const uint32_t entry = e.dmList[k];
        const uint32_t cell = FamilyOf(d).dmCellBytes;
        const size_t o = static_cast<size_t>(entry) * cell;
        // Cells of more than a byte sit at their device addresses.
        const std::string address =
            cell > 1 ? Format("%06X:", entry * cell + d.DmAbsAddr) : Format("%04X:", entry);
        EntryLine(out, MismatchArea::DataMemory, address, WordText(b.dmWrite, o, cell), WordText(b.dmRead, o, cell),
                  24);
    });
}

// ---- Configuration words ------------------------------------------------------------------

uint16_t ExpectedWord(int i) { return i >= 0 && i < kConfigWordCount ? Frames().configWords[i] : 0; }
// Indices outside the configuration buffer read as 0.
uint16_t FoundWord(const uint16_t* found, int i) { return i >= 0 && i < kConfigWordCount ? found[i] : 0; }

int ConfigWordCountOf(const DeviceRecord& d) {
    // Counts report words, each made of `halves` buffer entries: FuQuan 14 with two halves gives
    // 7.
    const int words = static_cast<int>(std::min<uint32_t>(d.FuQuan, kConfigWordCount));
    return words / static_cast<int>(FamilyOf(d).configReport(d).halves);
}

// Word i of a configuration buffer as the report shows it: its halves, the
// high one first.
template <typename Word>
std::string ConfigValueText(const ConfigReportForm& form, Word word, int i) {
    // Report word i starts at entry i * halves. With two halves, word 3 prints entry 7 and then
    // entry 6, each masked to valueBits.
    const int first = i * static_cast<int>(form.halves);
    std::string text;
    for (int h = static_cast<int>(form.halves); h-- > 0;)
        text += Format(form.valueFormat, static_cast<unsigned>(word(first + h) & form.valueBits));
    return text;
}

// Below, with the public forms that read the run's words so far.
int ConfigWordMatchesIn(const uint16_t* found, int i);
int FuseReportColumnWidthIn(const uint16_t* found);

void ReportConfig(ErrorReportSummary& out, const CompareFindings& f) {
    const ErrorCounters& e = f.errors;
    if (e.cwErrors == 0) return;
    const DeviceRecord& d = Dev();
    const ConfigReportForm form = FamilyOf(d).configReport(d);
    const uint16_t* found = f.configRead;
    // The Bad column sits 19 columns past the fuse-name width, leaving room for setting names
    // placed at column 17: a width of 10 puts it at column 29.
    const int W = FuseReportColumnWidthIn(found) + 19;
    Heading("#Configuration word errors");
    HeaderLine(W);
    const int count = ConfigWordCountOf(d);
    for (int i = 0; i < count; ++i) {
        if (ConfigWordMatchesIn(found, i)) continue;
        const uint32_t a = d.FuAbsAddr + form.addressStep * static_cast<uint32_t>(i);
        // With lowNibble, the address format takes the address and its low four bits as a second
        // argument.
        const std::string address = form.lowNibble ? Format(form.addressFormat, a, a & 0xF) : Format(form.addressFormat, a);
        EntryLine(out, MismatchArea::ConfigurationWords, address, ConfigValueText(form, ExpectedWord, i),
                  ConfigValueText(form, [found](int k) { return FoundWord(found, k); }, i), W);
        // Under each differing word comes a line for each of its fuses whose setting name differs:
        // the short name at column 5, the expected setting at 17 and the found one at W + 3.
        if (!form.namesFuses || d.FuseSet == nullptr) continue;
        for (FuseDescriptor* fuse = FirstFuse(d.FuseSet); fuse != nullptr; fuse = NextFuse(d.FuseSet)) {
            if (fuse->word != static_cast<uint32_t>(i)) continue;
            const FuseSettingNames n = NamesOf(fuse, found);
            if (n.want == n.got) continue;
            Plain(ColumnLine().At(5, GetFuseShortName(fuse)).At(17, n.want.c_str()).At(W + 3, n.got.c_str()).Text());
        }
    }
    Plain("");
}

}  // namespace

uint16_t* ReportConfigReadWords() { return ConfigRead(); }

void NoteConfigWordRead(uint32_t i, uint16_t word) {
    // Indices past the buffer are dropped. Only the first 64 also get a bit in configWordsRead, so
    // later words are stored but never judged by ConfigReadAllZero.
    if (i >= kConfigWordCount) return;
    ConfigRead()[i] = word;
    StepHelpers().configRead = 1;
    if (i < 64) StepHelpers().configWordsRead |= uint64_t{1} << i;
}

bool ConfigReadAllZero() {
    const DeviceRecord& d = Dev();
    // Configuration kept in program flash is hidden with the code it
    // protects: a protected part reads it as 0 too.
    if (FamilyOf(d).configInFlash(d)) return false;
    const ConfigReportForm form = FamilyOf(d).configReport(d);
    const uint64_t read = StepHelpers().configWordsRead;
    // judged stays false unless at least one read word has bits to check. So no words read, or
    // only masks of 0, count as not all zero.
    bool judged = false;
    for (unsigned i = 0; i < 64 && i < kConfigWordCount; ++i) {
        if (((read >> i) & 1) == 0) continue;
        // Two-halved layouts and families with record masks use the record's mask cut to 16 bits;
        // the others use the compare mask.
        const uint32_t mask = form.halves == 2 || form.recordMasks ? ConfigWordMask(d, i) & 0xFFFF
                                                                   : ConfigWordCompareMask(d, i);
        if (mask == 0) continue;
        // Any held bit that reads 1 shows the part answered.
        if ((ConfigRead()[i] & mask) != 0) return false;
        judged = true;
    }
    return judged;
}

bool PartDidNotAnswer() {
    // The part counts as silent when it flagged no answer, or when configuration words were read
    // and every judged one read back as 0.
    return StepHelpers().noAnswer != 0 || (StepHelpers().configRead != 0 && ConfigReadAllZero());
}

void SetProtectionVerdict(bool protectionBitsSet) {
    const bool silent = PartDidNotAnswer();
    // A silent part is not called protected, since its zeros say nothing of its protection bits.
    // ConditionFlag rises in either case.
    const bool cp = protectionBitsSet && !silent;
    StepHelpers().codeProtected = cp ? 1 : 0;
    ConditionFlag() = cp || silent ? 1 : 0;
}

namespace {

int ConfigWordMatchesIn(const uint16_t* found, int i) {
    const DeviceRecord& d = Dev();
    const ConfigReportForm form = FamilyOf(d).configReport(d);
    // A negative index counts as a mismatch.
    if (i < 0) return 0;
    if (form.halves == 2) {
        // Entry 2i forms the low half and entry 2i + 1 the high half of one 32-bit value, and the
        // two values are compared under the joined mask.
        const uint32_t mask = (ConfigWordMask(d, 2u * i) & 0xFFFF) | (ConfigWordMask(d, 2u * i + 1) << 16);
        const uint32_t want = ExpectedWord(2 * i) | (static_cast<uint32_t>(ExpectedWord(2 * i + 1)) << 16);
        const uint32_t got = FoundWord(found, 2 * i) | (static_cast<uint32_t>(FoundWord(found, 2 * i + 1)) << 16);
        return (want & mask) == (got & mask) ? 1 : 0;
    }
    uint32_t mask;
    // The bits the report shows are those the part holds: a difference is
    // one of them, so the two values shown differ.
    if (form.recordMasks) mask = ConfigWordMask(d, static_cast<unsigned>(i)) & form.valueBits;
    else mask = ConfigWordCompareMask(d, static_cast<unsigned>(i));
    // XOR leaves the differing bits, and the word matches when none of them falls under the mask.
    return ((ExpectedWord(i) ^ FoundWord(found, i)) & mask) == 0 ? 1 : 0;
}

int FuseReportColumnWidthIn(const uint16_t* found) {
    const DeviceRecord& d = Dev();
    const int fixed = FamilyOf(d).configReport(d).columnWidth;
    // A width fixed by the family wins. Otherwise it is at least 7, widened to the longest
    // expected setting name of a fuse that differs in a mismatching word.
    if (fixed != 0) return fixed;
    int width = 7;
    if (d.FuseSet == nullptr) return width;
    const int count = ConfigWordCountOf(d);
    for (FuseDescriptor* fuse = FirstFuse(d.FuseSet); fuse != nullptr; fuse = NextFuse(d.FuseSet)) {
        const int word = static_cast<int>(fuse->word);
        // Fuses of words beyond the reported count, or of matching words, do not widen the column.
        if (word >= count || ConfigWordMatchesIn(found, word)) continue;
        const FuseSettingNames n = NamesOf(fuse, found);
        if (n.want != n.got && static_cast<int>(n.want.size()) > width) width = static_cast<int>(n.want.size());
    }
    return width;
}

}  // namespace

// Forms over the run's own read words, for callers that hold no findings.
int ConfigWordMatches(int i) { return ConfigWordMatchesIn(ConfigRead(), i); }

int GetFuseReportColumnWidth() { return FuseReportColumnWidthIn(ConfigRead()); }

const char* MismatchAreaName(MismatchArea area) {
    switch (area) {
        case MismatchArea::ProgramMemory: return "program memory";
        case MismatchArea::IdLocations: return "ID location";
        case MismatchArea::DataMemory: return "data memory";
        case MismatchArea::ConfigurationWords: return "configuration word";
    }
    // Reached only for a value outside the four named areas.
    return "";
}

// Snapshots the run's counters, the protection and answer verdicts, and the read words, so a
// report can be built later from them.
CompareFindings FindingsOfRun() {
    CompareFindings f;
    f.errors = Errors();
    f.codeProtected = StepHelpers().codeProtected != 0;
    f.partDidNotAnswer = PartDidNotAnswer();
    std::memcpy(f.configRead, ConfigRead(), sizeof f.configRead);
    return f;
}

ErrorReportSummary PutErrorReport() { return PutErrorReport(FindingsOfRun()); }

ErrorReportSummary PutErrorReport(const CompareFindings& f) {
    ErrorReportSummary out;
    const DeviceRecord& d = Dev();
    const ErrorCounters& e = f.errors;
    if (f.partDidNotAnswer) {
        Heading("#ATTENTION: Device did not answer in programming mode");
        Plain("");
    }
    if (f.codeProtected) {
        out.codeProtected = true;
        Heading("#ATTENTION: Device is code-protected");
        // A second heading line appears when the part's configuration is scrambled (FuScram
        // nonzero).
        if (d.FuScram != 0) Heading("#           Configuration word is scrambled");
        Plain("");
    }
    // One parity counter serves the three areas; it belongs to program memory.
    if (e.parityErrors != 0) {
        Heading("#CRC/Parity errors");
        // Prints, for instance, "Program memory: 3 error(s)".
        Line(kErrorLineDetail, Format("%s %d %s", "Program memory:", e.parityErrors, "error(s)"));
        Plain("");
    }
    // Areas report in a fixed order, and each adds its listed mismatches to out.
    ReportPm(out, e);
    ReportId(out, e);
    ReportDm(out, e);
    ReportConfig(out, f);
    return out;
}


}  // namespace kiv
