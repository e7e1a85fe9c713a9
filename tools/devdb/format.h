// Number formatting of the generated texts, in the C locale's spelling.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace devdb {

inline std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}
inline std::string H(uint32_t v) { return Fmt("0x%X", v); }
inline std::string D(uint32_t v) { return Fmt("%u", v); }
inline std::string F1(double v) { return Fmt("%.1f", v); }

}  // namespace devdb
