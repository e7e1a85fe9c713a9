#include "error_texts.h"

#include <cstdio>

#include "front_end_results.h"
#include "platform/result_texts.h"

namespace kiv {
namespace {

struct ErrorRow {
    int code;
    const char* text;
};

constexpr int kEndOfTable = -10000;
constexpr int kMaxRows = 1000;

// The front end's own results: the channel query's.
constexpr ErrorRow kFrontEndTable[] = {
    {kResultNoChannelRecord, "No record for specified channel in file auto01.res"},
    {kResultChannelOutOfRange, "Channel number is out of range"},
    {kResultResultsFileNotOpened, "Can't open file auto01.res"},
    {kResultChannelFileNotCreated, "Can't open file ch_i.res"},
    {kEndOfTable, "End of error list"},
};

const char* FindRow(const ErrorRow* table, int code) {
    for (int i = 0; i < kMaxRows && table[i].code != kEndOfTable; ++i) {
        if (table[i].code == code) return table[i].text;
    }
    return nullptr;
}

}  // namespace

const char* GetErrorText(int code) {
    static char buffer[256];
    // The program keeps its own copy of the library's texts, so that a result
    // is explained even when the library cannot be asked.
    const auto library = ResultTextRows(ResultTextBuild::CommandLine);
    const char* text = FindResultText(library.data(), library.size(), code);
    if (text == nullptr) text = FindRow(kFrontEndTable, code);
    if (text == nullptr) text = "Error message not found";
    std::snprintf(buffer, sizeof buffer, "%s", text);
    return buffer;
}

}  // namespace kiv
