// The verify and read error report: after an operation that counted
// mismatches, the first mismatching locations of each memory area with the
// expected ("Good") and found ("Bad") values, the CRC/parity counts, a
// code-protection warning and the configuration fuses that differ, handed
// line by line to the host's error-line callback. It also says what it
// listed, so that a caller can name the first mismatches without reading its
// lines back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "frames/run_context.h"

namespace kiv {

constexpr int kReportLineField = 81;  // column lines are built in this many characters

// The configuration words as the chip gave them (the read steps fill them;
// the expected words are the image's).
uint16_t* ReportConfigReadWords();
// Keeps configuration word i as the chip gave it in this run.
void NoteConfigWordRead(uint32_t i, uint16_t word);
// Whether the part answered in programming mode. A part left out of it
// (Vpp or supply outside its range, another part in the socket, nothing
// connected) drives nothing: every read gives the data line's pull-down, 0.
// The evidence, by family:
// - word-addressed cores, PIC18, PIC24/dsPIC with configuration registers,
//   PIC32: the configuration words read in the run hold 0 in every bit the
//   part implements (the compare masks of the record). An answering part
//   reads its unprogrammed bits as 1, and its protection bits are only some
//   of them: a part that reads 0 throughout would have every fuse
//   programmed, oscillator, watchdog and debug included, which no image
//   that runs does;
// - PIC32 besides: the first status request of the executive's steps
//   answered with a status code instead of a status block (the programmer
//   could not reach the part);
// - parts that keep their configuration in program flash (PIC18 J,
//   PIC24FJ, dsPIC33E, PIC24E) read it as 0 when protected as well: no
//   evidence there, their protection bits are judged as they read;
// - serial EEPROMs do not acknowledge (result 11); encoders and the serial
//   flash have no protection bits and give no verdict either way.
// A line that reads 1s looks like a blank part; nothing read in these runs
// tells the two apart, so no verdict is drawn from 1s.
//
// The configuration words read in this run hold 0 in every bit the part
// implements. False when none was read.
bool ConfigReadAllZero();
// The evidence above as the run holds it now: the configuration as last
// read, or the executive's status (StepHelpers().noAnswer).
bool PartDidNotAnswer();
// The protection tests' verdict: the code-protected flag only for
// protection bits read from a part that answered. The condition flag is set
// for a protected part and for one that did not answer, so that a program
// run asks whether the part is connected at all.
void SetProtectionVerdict(bool protectionBitsSet);

// 1 when configuration word i as read equals the expected word under the
// device's masks.
int ConfigWordMatches(int i);
// Width of the fuse-setting column of the configuration part.
int GetFuseReportColumnWidth();
// The memory areas of the report, in the order it lists them.
enum class MismatchArea : uint8_t { ProgramMemory, IdLocations, DataMemory, ConfigurationWords };

// The area as a sentence names it: "program memory", "ID location",
// "data memory", "configuration word".
const char* MismatchAreaName(MismatchArea area);

// One listed location, its texts as its report line shows them.
struct ReportedMismatch {
    MismatchArea area;
    std::string address;   // without the ':' the line puts after it
    std::string expected;  // the "Good" column
    std::string read;      // the "Bad" column
};

// What one report listed.
struct ErrorReportSummary {
    bool codeProtected = false;             // it began with the code-protection warning
    std::vector<ReportedMismatch> mismatches;  // in report order
};

// What the compares of the run in progress found so far (the run hands it
// over as its results when it ends).
CompareFindings FindingsOfRun();

// The whole report of what a run's compares found to the host's error-line
// callback (no line goes out without one); returns what it listed either
// way. Without findings: the run's so far.
ErrorReportSummary PutErrorReport(const CompareFindings& findings);
ErrorReportSummary PutErrorReport();

}  // namespace kiv
