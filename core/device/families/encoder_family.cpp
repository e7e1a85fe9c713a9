// The KeeLoq/HCS encoders: their words travel like the word-addressed
// cores', with no configuration words (so no configuration window either: one
// at their address would lie on program word 0 and overwrite it on the way
// back), no ranges and no scans.
#include "device/families/family_parts.h"

namespace kiv {
namespace {

// The serial number's words lie in the encoder's data block, which is kept
// aside from the image's first byte on.
bool EncoderSerialOffset(const DeviceRecord&, uint32_t, uint64_t* offset) {
    *offset = 0;
    return true;
}

}  // namespace

extern constinit const FamilyDescriptor kEncoderFamily = [] {
    FamilyDescriptor f = WordAddressedShape();
    f.id = Family::Encoder;
    f.name = "encoder";
    f.singleVddRule = "VddMax must be equal to VddMin for Keeloq devices";
    f.modeBytes = ModeBytes::KeeLoq;
    f.keeLoqCommands = true;
    f.imageHoldsKey = true;
    f.serialOffset = EncoderSerialOffset;
    f.serialForm = SerialForm::EncoderWords;
    return f;
}();

}  // namespace kiv
