#include "results_file.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

std::string SettleResultsFile(int32_t resultsMode, int result) {
    if (resultsMode == 0) {
        RemoveResultsFile();
        return {};
    }
    const std::string resultLine = std::to_string(result);
    std::string firstLine, rest;
    std::ifstream existing(kResultsFileName, std::ios::binary);
    if (existing && std::getline(existing, firstLine)) {
        if (firstLine == resultLine) return {};   // the library wrote this run's result
        std::ostringstream others;
        others << existing.rdbuf();
        rest = others.str();
    }
    existing.close();
    const std::string cantOpen = std::string("Can't open file ") + kResultsFileName + ": ";
    switch (WriteFileAtomically(kResultsFileName, resultLine + "\n" + rest)) {
        case WriteOutcome::Written: return {};
        case WriteOutcome::NotRegular: return cantOpen + "it is a device or other special file";
        case WriteOutcome::Failed: break;
    }
    const int error = errno;
    return cantOpen + (error != 0 ? std::strerror(error) : "not written");
}

}  // namespace kiv
