/*
 * Fills buffers with secret random bytes from whichever source is installed. The default source
 * loops over getrandom, retrying interrupted calls and carrying on after short reads. When the
 * source reports an errno, the buffer is zeroed and the errno text is recorded as the last error.
 * SetSecretRandomSource swaps the single installed source that FillSecretRandom reads on each
 * call.
 */
#include "platform/secret_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/last_error.h"

namespace kiv {
namespace {

SecretRandomSource installed = nullptr;

}  // namespace

int FillFromGetRandom(uint8_t* out, size_t length, GetRandomCall call) {
    // A null call selects the system's getrandom; SystemSecretRandom relies on this by passing
    // nullptr.
    if (call == nullptr) call = getrandom;
    size_t done = 0;
    while (done < length) {
        const ssize_t got = call(out + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // A negative return with errno still 0 becomes EIO, so a failed call is never reported
            // as success (0).
            return errno != 0 ? errno : EIO;
        }
        // A source that gives nothing would loop for ever.
        if (got == 0) return EIO;
        done += static_cast<size_t>(got);
    }
    return 0;
}

int SystemSecretRandom(uint8_t* out, size_t length) { return FillFromGetRandom(out, length, nullptr); }

bool FillSecretRandom(uint8_t* out, size_t length) {
    if (length == 0) return true;
    if (out == nullptr) return false;
    // A null installed source means the system's own.
    const SecretRandomSource source = installed != nullptr ? installed : SystemSecretRandom;
    const int error = source(out, length);
    if (error == 0) return true;
    // The buffer is zeroed so that bytes from a partial fill are never left in it.
    std::memset(out, 0, length);
    const std::string cause = std::string("getrandom: ") + std::strerror(error);
    SetLastErrorText2("The system's random source failed", cause.c_str());
    return false;
}

SecretRandomSource SetSecretRandomSource(SecretRandomSource source) {
    const SecretRandomSource previous = installed;
    installed = source;
    return previous;
}

}  // namespace kiv
