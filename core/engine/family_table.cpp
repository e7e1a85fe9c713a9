// The engine's table of families (engine/family_table.h).
#include "engine/family_table.h"

#include <cstddef>
#include <iterator>

namespace kiv {
namespace {

using enum SerialDialogClass;

// Encoders are programmed their own way and read, verified and checked as
// the word-addressed cores are (kEncoderScripts). The serial numbers of the
// word-addressed cores and encoders are word addressed in the dialog
// (Other); the encoders' sit in their serial words.
constexpr FamilyProcedures kFamilyProcedures[] = {
    {Family::Midrange, &kMidrangeScripts, nullptr, Other, Other, Other},
    {Family::Encoder, &kEncoderScripts, nullptr, Encoder, Other, Encoder},
    {Family::Pic18, &kPic18Scripts, &kPic18FlashConfigScripts, WordPic18, WordPic18, WordPic18},
    {Family::Pic24, &kPic24Scripts, nullptr, Pic24, Pic24, Pic24},
    {Family::Pic32, &kPic32Scripts, nullptr, Pic32, Pic32, Pic32},
    {Family::SerialEeprom, &kSerialEepromScripts, nullptr, ByteAddressed, ByteAddressed, ByteAddressed},
    {Family::SerialFlash, &kSerialFlashScripts, nullptr, Other, ByteAddressed, ByteAddressed},
};
static_assert(std::size(kFamilyProcedures) == kFamilyCount, "every family has its row of procedures");

constexpr bool RowsInFamilyOrder() {
    for (size_t i = 0; i < std::size(kFamilyProcedures); ++i) {
        if (static_cast<size_t>(kFamilyProcedures[i].id) != i) return false;
    }
    return true;
}
// Whether every row names its scripts is a run-time test: under the
// sanitizers an object's address is no constant.
static_assert(RowsInFamilyOrder(), "each row stands at its family's index");

}  // namespace

const FamilyProcedures& ProceduresOf(Family f) { return kFamilyProcedures[static_cast<size_t>(f)]; }

const FamilyScripts& ScriptsOf(const DeviceRecord& d) {
    const FamilyProcedures& f = FamilyProceduresOf(d);
    return d.b18Jof18F != 0 && f.flashConfigScripts != nullptr ? *f.flashConfigScripts : *f.scripts;
}

}  // namespace kiv
