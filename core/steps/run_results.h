// What the steps hand to the run's results as the run ends: the answers the
// exports and the runner read afterwards, so that nothing reads the steps'
// working state once the run is over.
#pragma once

namespace kiv {

// Fills Run().results from the steps' working state: what the compares found,
// how the key request ended and a firmware header still out of the image.
// The runner calls it when the sequencer is done.
void HandOverRunResults();

}  // namespace kiv
