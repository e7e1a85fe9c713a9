// What the library asks the programmer for when it programs an encoder: the
// key request's eight bytes for each learning and seed length, worked out by
// hand from the published decoder schemes (the programmer decrypts the first
// four bytes' low 28 bits for the key's high half and the last four for its
// low half); and the secure learning it refuses, with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "device/device_record.h"
#include "files/id_locations.h"
#include "platform/settings.h"
#include "steps/encoder_steps.h"

namespace steps_test {
namespace {

// The data block of an encoder: 8 seed bytes, then the serial number twice,
// each least significant byte first.
std::vector<uint8_t> Block(uint64_t seed, uint32_t serial) {
    std::vector<uint8_t> block;
    for (int i = 0; i < 8; ++i) block.push_back(static_cast<uint8_t>(seed >> (8 * i)));
    for (int twice = 0; twice < 2; ++twice)
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(serial >> (8 * i)));
    return block;
}

std::vector<uint8_t> Words(uint32_t first, uint32_t second) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(first >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(second >> (8 * i)));
    return bytes;
}

TEST(EncoderKeyRequest, EachLearningAndSeedLengthSendsWhatTheDecoderDecrypts) {
    struct Case {
        const char* what;
        uint64_t seed;
        uint32_t serial;
        uint32_t mode;
        uint32_t seedLength;
        std::vector<uint8_t> input;
    };
    const Case cases[] = {
        // Normal and simple learning: the number twice, the seed unused.
        {"normal", 0x13570BADCAFE, 0x00ABCDEF, 0, 32, Words(0x00ABCDEF, 0x00ABCDEF)},
        {"normal, any seed length", 0x13570BADCAFE, 0x00ABCDEF, 0, 48, Words(0x00ABCDEF, 0x00ABCDEF)},
        {"simple", 0x0123456789ABCDE, 0x00ABCDEF, 2, 60, Words(0x00ABCDEF, 0x00ABCDEF)},
        // 32-bit seed: dec(S/N) : dec(seed bits 0-31).
        {"secure 32", 0x0BADCAFE, 0x00ABCDEF, 1, 32, Words(0x00ABCDEF, 0x0BADCAFE)},
        {"secure 32 of a longer seed", 0x13570BADCAFE, 0x00ABCDEF, 1, 32, Words(0x00ABCDEF, 0x0BADCAFE)},
        // 48-bit seed: dec(S/N bits 16-27 : seed bits 32-47) : dec(seed bits 0-31).
        {"secure 48", 0x13570BADCAFE, 0x00ABCDEF, 1, 48, Words(0x00AB1357, 0x0BADCAFE)},
        {"secure 48, all S/N bits 16-27", 0xFFFF00000000, 0x0FFF0000, 1, 48, Words(0x0FFFFFFF, 0x00000000)},
        {"secure 48, S/N bits 0-15 and 28-31 unused", 0x000112345678, 0xF123FFFF, 1, 48,
         Words(0x01230001, 0x12345678)},
        // 60-bit seed: dec(seed bits 32-59) : dec(seed bits 0-31), the S/N unused.
        {"secure 60", 0x0123456789ABCDE, 0x00ABCDEF, 1, 60, Words(0x00123456, 0x789ABCDE)},
        {"secure 60, only 60 bits", 0xFFFFFFFF00000001, 0x00ABCDEF, 1, 60, Words(0x0FFFFFFF, 0x00000001)},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> block = Block(c.seed, c.serial);
        uint8_t input[8] = {};
        kiv::EncoderKeyRequestInput(block.data(), c.mode, c.seedLength, input);
        EXPECT_EQ(std::vector<uint8_t>(input, input + 8), c.input) << c.what;
    }
}

// The seed each encoder holds, as its data sheet gives it: HCS300/301 32
// bits, HCS360/361 48, HCS362 60, HCS320 none.
TEST(EncoderKeyRequest, EachEncodersLayoutHoldsTheSeedItsDataSheetGives) {
    struct Case {
        uint32_t device;
        uint32_t bits;
    };
    for (const Case& c : {Case{1080, 32}, Case{1081, 32}, Case{227, 0}, Case{228, 48}, Case{229, 48},
                          Case{230, 60}}) {
        kiv::ResetLiveSettings();
        kiv::LiveSettings().Device = c.device;
        kiv::SelectEncoderLayout();
        EXPECT_EQ(kiv::EncoderSeedBits(kiv::Device().encoderLayout), c.bits) << c.device;
    }
    kiv::ResetLiveSettings();
}

TEST(EncoderKeyRequest, SecureLearningIsRefusedForALengthItDoesNotKnowOrMoreSeedThanThePartHolds) {
    struct Case {
        const char* part;
        uint32_t device;
        uint32_t keyGeneration;
        uint32_t seedLength;
        bool serialized;
        uint32_t programmerMode;
        std::string refusal;  // empty: not refused
    };
    const Case cases[] = {
        {"HCS301", 1081, 1, 32, true, 0, ""},
        {"HCS301", 1081, 1, 48, true, 0,
         "SeedLength 48: the HCS301 holds a 32-bit seed, so no decoder could learn a key made from 48 seed bits"},
        {"HCS301", 1081, 1, 60, true, 0,
         "SeedLength 60: the HCS301 holds a 32-bit seed, so no decoder could learn a key made from 60 seed bits"},
        {"HCS360", 228, 1, 32, true, 0, ""},
        {"HCS360", 228, 1, 48, true, 0, ""},
        {"HCS360", 228, 1, 60, true, 0,
         "SeedLength 60: the HCS360 holds a 48-bit seed, so no decoder could learn a key made from 60 seed bits"},
        {"HCS362", 230, 1, 48, true, 0, ""},
        {"HCS362", 230, 1, 60, true, 0, ""},
        {"HCS362", 230, 1, 40, true, 0,
         "SeedLength 40 is not a seed length of secure learning (32, 48 or 60 bits): no decoder could learn the key"},
        {"HCS362", 230, 1, 0, true, 0,
         "SeedLength 0 is not a seed length of secure learning (32, 48 or 60 bits): no decoder could learn the key"},
        {"HCS362", 230, 1, 0xFFFFFFE0, true, 0,
         "SeedLength -32 is not a seed length of secure learning (32, 48 or 60 bits): no decoder could learn the key"},
        {"HCS320", 227, 1, 32, true, 0,
         "Secure learning needs a seed, and the HCS320 holds none: use normal or simple learning "
         "(KeyGenerationAlgorithm 0 or 2)"},
        // The seed length means nothing to normal and simple learning, nor
        // when no generated key goes into the part.
        {"HCS301", 1081, 0, 60, true, 0, ""},
        {"HCS301", 1081, 2, 40, true, 0, ""},
        {"HCS301", 1081, 1, 60, false, 0, ""},
        {"HCS301", 1081, 1, 60, true, 1, ""},
    };
    for (const Case& c : cases) {
        kiv::ResetLiveSettings();
        KivSettings& s = kiv::LiveSettings();
        s.Device = c.device;
        s.KeyGenerationAlgorithm = c.keyGeneration;
        s.SeedLength = c.seedLength;
        s.ProgrammerMode = c.programmerMode;
        kiv::SelectEncoderLayout();
        kiv::DeviceRecord d{};
        std::strncpy(d.Name, c.part, sizeof d.Name - 1);
        d.KeeProg = 0x80;
        EXPECT_EQ(kiv::SecureLearningRefusal(d, kiv::Device().encoderLayout, s, c.serialized), c.refusal)
            << c.part << " mode " << c.keyGeneration << " seed length " << c.seedLength;
    }
    // Not an encoder: nothing to refuse.
    kiv::DeviceRecord pic{};
    std::strncpy(pic.Name, "PIC16F877A", sizeof pic.Name - 1);
    kiv::LiveSettings().KeyGenerationAlgorithm = 1;
    kiv::LiveSettings().SeedLength = 40;
    EXPECT_EQ(kiv::SecureLearningRefusal(pic, kiv::Device().encoderLayout, kiv::LiveSettings(), true), "");
    kiv::ResetLiveSettings();
}

}  // namespace
}  // namespace steps_test
