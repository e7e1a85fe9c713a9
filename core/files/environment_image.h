// The environment image: everything a programmer needs to program one device
// type on its own (settings, a packed device description, the memory images,
// the standalone serialization state with its S/N table, the programming
// parameter block and the executive parts) in one little-endian binary.
//
// The 557-byte header is filled and read through one table of fields
// (offset, width, source, scale), so that building from the sources and
// reading back into them are the same walk in two directions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/device_record.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/result_codes.h"

namespace kiv {

constexpr size_t kEnvHeaderSize = 557;
constexpr size_t kEnvDeviceBlock = 253;  // header offset of the 304-byte device block
constexpr size_t kEnvSectionAlign = 1024;
constexpr size_t kEnvParameterBlockSize = 167;
constexpr int kEnvExecutiveParts = 4;
constexpr uint16_t kEnvVersion = 0x0101;
constexpr uint16_t kEnvVersionOld = 3;
// The secure environment carries exactly this much of an environment.
constexpr size_t kEnvSecurePayload = 10240;

// Header offsets the reader and the transfer use by name.
constexpr size_t kEnvOffChecksum = 2;
constexpr size_t kEnvOffSize = 6;
constexpr size_t kEnvOffVddToVpp = 60;
constexpr size_t kEnvOffPmSection = 125;
constexpr size_t kEnvOffIdSection = 129;
constexpr size_t kEnvOffDmSection = 133;
constexpr size_t kEnvOffSnSection = 245;
constexpr size_t kEnvOffSnSize = 249;
constexpr size_t kEnvOffPmSize = kEnvDeviceBlock + 57;
constexpr size_t kEnvOffIdSize = kEnvDeviceBlock + 69;
constexpr size_t kEnvOffDmSize = kEnvDeviceBlock + 89;

// What an environment is built from, and what reading one gives back.
struct EnvironmentSources {
    KivSettings settings{};
    DeviceRecord device{};
    SerializationSettings serial{};      // the standalone copy (address already mapped)
    uint16_t configWords[14] = {};
    uint16_t deviceChecksum = 0;
    uint16_t wordTable[13] = {};         // encoder word layout, as 16-bit values
    uint16_t memorySpaces = 0;
    uint32_t pmStart = 0, pmEnd = 0, dmStart = 0, dmEnd = 0;
    // File name parts, at most 16 characters each.
    std::string envName, hexName, serName, userName;
    std::vector<uint8_t> pm, id, dm, snTable;
    std::vector<uint8_t> parameterBlock;  // 167 bytes (shorter: zero-filled)
    std::vector<uint8_t> executive[kEnvExecutiveParts];
};

// n, or the next multiple of 1024.
constexpr uint32_t AlignTo1024(uint32_t n) { return (n + 1023u) / 1024u * 1024u; }
// Integer part of value + 0.5.
uint32_t RoundToInteger(double value);
// The file name part of a path (after the last '\\', '/' or ':'), cut to 16
// characters, zero-terminated in 17 bytes.
void CopyBaseFileName(uint8_t out[17], const char* path);

// The 16-bit byte sum of the image with the words at 2 and 4 taken as zero.
uint16_t EnvChecksum(std::span<const uint8_t> image);

// The header from the sources (direction 0) or the sources from a header
// (direction 1): exactly the fields of the table. Names, section offsets and
// sizes and the checksum are not part of this walk.
void CopyEnvHeaderFields(uint8_t* header, EnvironmentSources& sources, int direction);
// Only the 14 configuration words, header to sources.
void RestoreEnvConfigWords(const uint8_t* header, uint16_t words[14]);

// The layout of an image with these section lengths.
struct EnvLayout {
    uint32_t pm = 0, id = 0, dm = 0, sn = 0, block = 0;
    uint32_t part[kEnvExecutiveParts] = {};
    uint32_t total = 0;
};
EnvLayout EnvLayoutFor(uint32_t pmSize, uint32_t idSize, uint32_t dmSize, uint32_t snSize,
                       const uint32_t partSize[kEnvExecutiveParts]);

// The whole image; empty when the sections do not fit a 32-bit size.
std::vector<uint8_t> CreateEnvImage(const EnvironmentSources& sources);

// Reads, checks and upgrades an image file; 0 or 40 with the reason as the
// last-error text. `limit` non-zero refuses a file larger than it.
int ReadEnvironmentImage(const char* path, std::vector<uint8_t>* image, size_t limit = 0);
// The same checks on bytes already in memory (`name` for the texts).
int CheckEnvironmentImage(std::vector<uint8_t> file, std::vector<uint8_t>* image, size_t limit = 0);

// Back into sources: header fields, names and sections of a checked image.
EnvironmentSources ReadEnvSources(std::span<const uint8_t> image);

// Writes the image whole or not at all: 0, or 9 with "File Open failure" or
// "File Write failure", the path and the system's reason.
int WriteEnvironmentFile(const char* path, std::span<const uint8_t> image);

}  // namespace kiv
