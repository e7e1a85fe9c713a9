// How much of a memory the current ranges leave out, in percent of the
// device's whole memory, for the speed-optimisation summary.
#pragma once

namespace kiv {

// Program memory: the used segments when gap elimination has made any,
// else the current PM range, against the device's last PM offset.
float PmExcludedPercent();
// The same for data memory; 0 for a device without data memory.
float DmExcludedPercent();

}  // namespace kiv
