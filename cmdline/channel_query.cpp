#include "channel_query.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "command_line_request.h"
#include "results_file.h"

namespace kiv {
namespace {

constexpr const char* kResultsFile = "auto01.res";
constexpr const char* kChannelFile = "ch_i.res";
constexpr int kLinePiece = 80;   // 79 characters and the terminator

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// "ch_i.res" is written under a temporary name and renamed into place, so a
// reader never sees half a file; it is created before "auto01.res" is looked
// at, and stays empty when that cannot be opened.
class ChannelFile {
public:
    bool Create() {
        tempName_ = std::string(kChannelFile) + ".tmp" + std::to_string(getpid());
        file_ = std::fopen(tempName_.c_str(), "w");
        return file_ != nullptr;
    }
    // Writes the text (may be empty) and puts the file in place.
    bool Finish(const char* text) {
        if (file_ == nullptr) return false;
        bool ok = std::fputs(text, file_) >= 0;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        if (ok && std::rename(tempName_.c_str(), kChannelFile) == 0) return true;
        std::remove(tempName_.c_str());
        return false;
    }
    ~ChannelFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
            std::remove(tempName_.c_str());
        }
    }

private:
    std::FILE* file_ = nullptr;
    std::string tempName_;
};

}  // namespace

bool ParseChannelLine(const char* line, int32_t* channel, int32_t* result) {
    const char* p = SkipBlanks(line);
    if (strncasecmp(p, "Channel", 7) != 0) return false;
    p = SkipBlanks(p + 7);
    int32_t number = 0;
    if (!ScanDecimalInt(p, &number)) return false;
    // Past the number as written: an optional '-' and the digits.
    p = SkipBlanks(p);
    if (*p == '-') ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    p = SkipBlanks(p);
    if (*p != '=') return false;
    p = SkipBlanks(p + 1);
    int32_t value = 0;
    if (!ScanDecimalInt(p, &value)) return false;
    *channel = number;
    *result = value;
    return true;
}

int QueryChannel(int32_t channel, int32_t resultsMode, std::string* detail) {
    if (channel < 1 || channel > 64) return kResultChannelOutOfRange;

    ChannelFile channelFile;
    if (resultsMode != 0 && !channelFile.Create()) return kResultChannelFileNotCreated;

    // A run that could not remove the file did not start, and one killed
    // before it wrote its own left this one standing: its channels are some
    // earlier run's.
    if (const std::string why = WhyResultsFileMayBeStale(); !why.empty()) {
        const std::string text = std::string("Can't open file ") + kResultsFile + ": " + why + " (it cannot be " +
                                 "removed here, so it may be an earlier run's and not the last one's)";
        std::fprintf(stderr, "KivWinComLine: %s\n", text.c_str());
        if (detail != nullptr) *detail = text;
        if (resultsMode != 0) channelFile.Finish("");
        return kResultResultsFileNotOpened;
    }
    std::FILE* results = std::fopen(kResultsFile, "r");
    if (results == nullptr) {
        if (resultsMode != 0) channelFile.Finish("");
        return kResultResultsFileNotOpened;
    }
    int found = kResultNoChannelRecord;
    char line[kLinePiece];
    while (std::fgets(line, sizeof line, results) != nullptr) {
        int32_t lineChannel = 0;
        int32_t lineResult = 0;
        if (ParseChannelLine(line, &lineChannel, &lineResult) && lineChannel == channel) {
            found = lineResult;
            break;
        }
    }
    std::fclose(results);

    if (resultsMode != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", found);
        if (!channelFile.Finish(text)) return kResultChannelFileNotCreated;
    }
    return found;
}

}  // namespace kiv
