// Random bytes for secrets: the encoders' seeds, the random part of a secure
// environment, any key material. They come from the system's cryptographic
// source, never from a generator seeded by the clock: a seed that can be
// guessed from the time of day adds nothing to a key. Tests may put another
// source in its place.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kiv {

// Fills length bytes; 0, or the errno of the failure.
using SecretRandomSource = int (*)(uint8_t* out, size_t length);

// The system's source: getrandom(2) until every byte is there, through
// short reads and interrupted calls.
int SystemSecretRandom(uint8_t* out, size_t length);

// The same loop over another call of getrandom's form (the system's when
// none is given): 0, or the errno of the failure.
using GetRandomCall = ssize_t (*)(void* buffer, size_t length, unsigned flags);
int FillFromGetRandom(uint8_t* out, size_t length, GetRandomCall call);

// Fills out from the source in force. False when it failed: out is zeroed
// and the last-error text names the cause. There is no fallback.
bool FillSecretRandom(uint8_t* out, size_t length);

// Installs a source (nullptr restores the system's); returns the previous
// one (nullptr when it was the system's).
SecretRandomSource SetSecretRandomSource(SecretRandomSource source);

// Puts a source in force for the life of the object (tests).
class ScopedSecretRandomSource {
public:
    explicit ScopedSecretRandomSource(SecretRandomSource source) : previous_(SetSecretRandomSource(source)) {}
    ~ScopedSecretRandomSource() { SetSecretRandomSource(previous_); }
    ScopedSecretRandomSource(const ScopedSecretRandomSource&) = delete;
    ScopedSecretRandomSource& operator=(const ScopedSecretRandomSource&) = delete;

private:
    SecretRandomSource previous_;
};

}  // namespace kiv
