// The verify and read error report: after an operation that counted
// mismatches, the first mismatching locations of each memory area with the
// expected ("Good") and found ("Bad") values, the CRC/parity counts, a
// code-protection warning and the configuration fuses that differ, handed
// line by line to the host's error-line callback.
#pragma once
#include <cstdint>

namespace kiv {

constexpr int kReportLineField = 81;  // column lines are built in this many characters

// The configuration words as the chip gave them (the read steps fill them;
// the expected words are the image's).
uint16_t* ReportConfigReadWords();

// 1 when configuration word i as read equals the expected word under the
// device's masks.
int ConfigWordMatches(int i);
// Width of the fuse-setting column of the configuration part.
int GetFuseReportColumnWidth();
// The whole report; nothing without an installed error-line callback.
void PutErrorReport();

}  // namespace kiv
