// The PC end of the emulator's line for the tests: raw bytes in and out, and
// the line rate, without the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kivemu_test {

class PcLine {
public:
    explicit PcLine(const std::string& path);
    ~PcLine();
    PcLine(const PcLine&) = delete;
    PcLine& operator=(const PcLine&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool SetBaud(uint32_t baud);          // any rate, through termios2
    void Write(const std::vector<uint8_t>& bytes);
    // Reads until `count` bytes came or `limit` passed; returns what came.
    std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(3));
    int Waiting() const;                  // bytes readable now
    void Purge();

private:
    int fd_ = -1;
};

// Checksum of the bytes, written here from the rule (not the emulator's code):
// mode 0 adds with end-around carry, mode 1 is the plain 8-bit sum.
uint8_t Sum(const std::vector<uint8_t>& bytes, int mode);

// A frame on the wire: N, address byte, command, payload, checksum.
std::vector<uint8_t> Frame(uint8_t address, uint8_t command, const std::vector<uint8_t>& payload = {});

}  // namespace kivemu_test
