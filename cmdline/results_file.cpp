#include "results_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_util.h"

namespace kiv {
namespace {

// Nothing instrumented and no library function may run before the process
// is set up: compare characters by hand.
#define KIV_BEFORE_SETUP __attribute__((no_sanitize("address", "undefined")))

KIV_BEFORE_SETUP char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

KIV_BEFORE_SETUP bool IsOptionText(const char* arg) { return (arg[0] == '/' || arg[0] == '-') && arg[1] != '\0'; }

// "/G", "/G1" or "/G2" whole, as the parser sets a results mode for them.
KIV_BEFORE_SETUP bool IsResultsOption(const char* arg) {
    if (!IsOptionText(arg) || Upper(arg[1]) != 'G') return false;
    if (arg[2] == '\0') return true;
    return (arg[2] == '1' || arg[2] == '2') && arg[3] == '\0';
}

KIV_BEFORE_SETUP bool IsChannelOption(const char* arg) { return IsOptionText(arg) && Upper(arg[1]) == 'N'; }

}  // namespace

KIV_BEFORE_SETUP bool ArgumentsAskForResultsFile(int argc, const char* const* argv) {
    bool asked = false;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (IsChannelOption(argv[i])) return false;
        if (IsResultsOption(argv[i])) asked = true;
    }
    return asked;
}

KIV_BEFORE_SETUP void RemoveResultsFile() { syscall(SYS_unlinkat, AT_FDCWD, "auto01.res", 0); }

std::string RemoveEarlierResultsFile() {
    if (unlink(kResultsFileName) == 0 || errno == ENOENT) return {};
    return std::strerror(errno);
}

namespace {

// Whether the process may remove another user's file from a sticky folder
// (CAP_FOWNER, bit 3 of the effective capabilities).
bool MayRemoveOthersFiles() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (caps & (1ull << 3)) != 0;
    }
    return geteuid() == 0;
}

// An immutable or append-only file or folder keeps its entries whoever asks.
bool Unremovable(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool got = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    return got && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace

std::string WhyResultsFileMayBeStale() {
    struct stat file {}, folder {};
    if (lstat(kResultsFileName, &file) != 0) return {};
    if (S_ISDIR(file.st_mode)) return std::strerror(EISDIR);
    // As unlink decides: write and search permission on the folder ...
    if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
    if (stat(".", &folder) != 0) return std::strerror(errno);
    // ... in a sticky folder the file's or the folder's owner only ...
    const uid_t me = geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && file.st_uid != me && folder.st_uid != me && !MayRemoveOthersFiles())
        return std::strerror(EPERM);
    // ... and neither of them immutable.
    if ((S_ISREG(file.st_mode) && Unremovable(kResultsFileName)) || Unremovable(".")) return std::strerror(EPERM);
    return {};
}

std::string SettleResultsFile(int32_t resultsMode, int result, bool libraryWrote) {
    if (resultsMode == 0) {
        RemoveResultsFile();
        return {};
    }
    const std::string cantOpen = std::string("Can't open file ") + kResultsFileName + ": ";
    const std::string resultLine = std::to_string(result);
    std::string firstLine, rest;
    std::ifstream existing(kResultsFileName, std::ios::binary);
    if (existing && std::getline(existing, firstLine)) {
        if (firstLine == resultLine) return {};   // the library wrote this run's result
        std::ostringstream others;
        others << existing.rdbuf();
        rest = others.str();
    } else if (!existing && libraryWrote) {
        // The result line alone would pass for the whole file.
        return cantOpen + "the library could not write it";
    }
    existing.close();
    switch (WriteFileAtomically(kResultsFileName, resultLine + "\n" + rest)) {
        case WriteOutcome::Written: return {};
        case WriteOutcome::NotRegular: return cantOpen + "it is a device or other special file";
        case WriteOutcome::Failed: break;
    }
    const int error = errno;
    return cantOpen + (error != 0 ? std::strerror(error) : "not written");
}

}  // namespace kiv
