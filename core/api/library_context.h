// The library as one whole: every layer's state, and the reset that returns
// all of it to what the library is loaded with.
#pragma once

namespace kiv {

// Closes the port and windows, forgets the device, the database, the run and
// the host's callbacks, puts every layer's state back as it is at load, then
// does what loading does (built-in database, progress windows, host routing).
// Not while an operation runs. The tests start every case from it.
void ResetLibrary();

}  // namespace kiv
