// The older settings record: 442 bytes without DontSwitchEnvByPc, in the blob,
// in the configuration file and in what KivStartApplication starts from.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/config_file.h"
#include "kiv_api.h"
#include "kivdll_test_support.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kivdll_test {
namespace {

// KivGetConfig reports the older record's size of 442 bytes.
TEST(OlderSettingsRecord, IsHandedOutAsTheLiveRecordOf442Bytes) {
    const uint8_t* block = nullptr;
    uint32_t size = 0;
    KivGetConfig(&block, &size);
    EXPECT_EQ(size, 442u);
    // Equal addresses mean the caller is given the live record itself, not a copy of it.
    EXPECT_EQ(block, reinterpret_cast<const uint8_t*>(&kiv::LiveSettings()));
    // The record ends with the environment-button lock.
    EXPECT_EQ(offsetof(KivSettings, EnvButtonKiv2Portable) + 2, size);
}

// KivSetConfig copies a blob of at most 442 bytes onto the live record. It leaves the record
// untouched for anything longer, and it returns 0 in both cases.
TEST(OlderSettingsRecord, AcceptsBlobsUpToItsOwnLengthOnly) {
    struct Case {
        uint32_t size;
        bool copied;
    };
    // A one-byte blob still reaches Com, the record's first byte, so only the two over-long sizes
    // leave Com at 0.
    for (const Case& c : {Case{442, true}, Case{1, true}, Case{443, false}, Case{446, false}}) {
        SCOPED_TRACE(c.size);
        // Each pass starts from the reset record, so a 5 copied by an earlier pass cannot pass for
        // a copy made by this one.
        kiv::ResetLiveSettings();
        // The vector is 446 bytes so that even the longest size asked for stays inside it.
        std::vector<uint8_t> blob(446);
        std::memcpy(blob.data(), &kiv::LiveSettings(), sizeof(KivSettings));
        blob[0] = 5;  // Com
        // The result is 0 even when the blob is refused, so refusal shows only as Com staying 0.
        ASSERT_EQ(KivSetConfig(blob.data(), c.size), 0);
        EXPECT_EQ(uint32_t{kiv::LiveSettings().Com}, c.copied ? 5u : 0u);
    }
    kiv::ResetLiveSettings();
}

class OlderConfigFile : public ScratchFolderTest {};

TEST_F(OlderConfigFile, IgnoresTheKeyDontSwitchEnvByPc) {
    const std::string cfg = WriteConfig(
        "ENV_ButtonKiv2Portable = 1\n"
        "DontSwitchEnvByPc = 1\n"
        "LowPcUartBaud = 57600\n");
    ASSERT_EQ(KivStartApplication(cfg.c_str()), 0);
    // The file sets the key to 1, yet the field stays 0.
    EXPECT_EQ(uint32_t{kiv::LiveSettings().DontSwitchEnvByPc}, 0u);
    // The keys around it are read as ever.
    EXPECT_EQ(uint32_t{kiv::LiveSettings().EnvButtonKiv2Portable}, 1u);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().LowPcUartBaud}, 57600u);
}

TEST_F(OlderConfigFile, IsWrittenWithoutDontSwitchEnvByPc) {
    ASSERT_EQ(KivStartApplication(WriteConfig("ENV_ButtonKiv2Portable = 1\n").c_str()), 0);
    const std::string out = Path("written.cfg");
    ASSERT_EQ(kiv::WriteConfigFile(out.c_str()), 0);
    const std::string text = ReadText(out);
    // The trailing space is part of how each written line ends.
    EXPECT_NE(text.find("ENV_ButtonKiv2Portable = 1 "), std::string::npos) << text;
    EXPECT_EQ(text.find("DontSwitchEnvByPc"), std::string::npos) << text;
}

}  // namespace
}  // namespace kivdll_test
