// The steps' table of families (steps/family_steps.h).
#include "steps/family_steps.h"

#include <cstddef>
#include <iterator>

namespace kiv {
namespace {

// Each step a row names is the one the family ran before the table: a step
// for the word-addressed cores walks them so whatever the part.
constexpr FamilySteps kFamilySteps[] = {
    {Family::Midrange, SingleWordReadWordAddressed, MidrangePmWalk, false},
    {Family::Encoder, SingleWordReadRefused, EncoderPmWalk, true},
    {Family::Pic18, SingleWordReadPic18, MidrangePmWalk, false},
    {Family::Pic24, SingleWordReadPic24, MidrangePmWalk, false},
    {Family::Pic32, SingleWordReadRefused, MidrangePmWalk, false},
    {Family::SerialEeprom, SingleWordReadRefused, MidrangePmWalk, false},
    {Family::SerialFlash, SingleWordReadWordAddressed, MidrangePmWalk, false},
};
static_assert(std::size(kFamilySteps) == kFamilyCount, "every family has its row of steps");

constexpr bool RowsInFamilyOrder() {
    for (size_t i = 0; i < std::size(kFamilySteps); ++i) {
        const FamilySteps& row = kFamilySteps[i];
        if (static_cast<size_t>(row.id) != i) return false;
    }
    return true;
}
// Whether every row names its steps is a run-time test: under the
// sanitizers a function's address is no constant.
static_assert(RowsInFamilyOrder(), "each row stands at its family's index");

}  // namespace

const FamilySteps& StepsOf(Family f) { return kFamilySteps[static_cast<size_t>(f)]; }

}  // namespace kiv
