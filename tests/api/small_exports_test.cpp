// The configuration blob, the welcome pages and the display values at their
// edges, through the exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "kiv_api.h"

namespace {

constexpr uint32_t kPic16F877A = 392;

class SmallExports : public kivtest::ExportFolderTest {};

// Copies the bytes KivGetConfig points at, so later comparisons rest on a snapshot rather than on
// that pointer.
std::vector<uint8_t> LiveBlob() {
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    KivGetConfig(&blob, &size);
    return std::vector<uint8_t>(blob, blob + size);
}

// Returns the program-memory image pointer from the buffer info; indexing it reads the library's
// current image.
uint8_t* PmImage() {
    BufferInfo info{};
    KivGetBuffers(&info);
    return info.PmImage;
}

// Whatever the size, the device of the settings in force is selected and
// applied again: a loaded image is blank and the memory selection is the
// device's default; only a size of 1..446 copies the block.
TEST_F(SmallExports, SetConfigReappliesTheDeviceAndCopiesOnlyASizeThatFits) {
    struct Row {
        const char* what;
        uint32_t size;
        bool copied;
    };
    // 446 and 8 fall inside 1..446 and are copied; 447 and 0 are not, yet the device is still
    // applied again.
    const Row rows[] = {
        {"the whole record", 446, true},
        {"its first bytes", 8, true},
        {"one byte too many", 447, false},
        {"no bytes", 0, false},
    };
    for (const Row& row : rows) {
        StartWith(kPic16F877A);
        uint16_t defaultSpaces = 0;
        KivGetMemorySpace(&defaultSpaces);
        const std::vector<uint8_t> before = LiveBlob();
        // The HEX file sets the image's first byte to 0x01, as asserted next, so its return to
        // blank after KivSetConfig is visible.
        const std::string hex = WriteText("small.hex", ":080000000102030405060708D4\n:00000001FF\n");
        ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(PmImage()[0], 0x01);
        // Flipping bit 0x04 gives a selection unlike the default, so its reset to the default
        // afterwards is visible.
        KivSetMemorySpace(static_cast<uint16_t>(defaultSpaces ^ 0x04));
        uint16_t chosen = 0;
        KivGetMemorySpace(&chosen);
        ASSERT_NE(chosen, defaultSpaces);

        // The same device, the first reserved word changed.
        std::vector<uint8_t> blob(447, 0);
        // The vector has 447 bytes so the 447-byte row hands over a buffer of that length.
        std::memcpy(blob.data(), before.data(), before.size());
        // Only byte 0 changes, so after[0] shows whether the block was copied, and comparing the
        // rest with before shows that nothing else moved.
        blob[0] = 0x5A;
        EXPECT_EQ(KivSetConfig(blob.data(), row.size), 0) << row.what;

        const std::vector<uint8_t> after = LiveBlob();
        EXPECT_EQ(after[0], row.copied ? 0x5A : before[0]) << row.what;
        EXPECT_TRUE(std::equal(after.begin() + 1, after.end(), before.begin() + 1)) << row.what;
        // 0xFF is the blank value the test expects once the device is applied again.
        EXPECT_EQ(PmImage()[0], 0xFF) << row.what << ": the image is the fresh device's";
        uint16_t spaces = 0;
        KivGetMemorySpace(&spaces);
        EXPECT_EQ(spaces, defaultSpaces) << row.what;
    }
}

TEST_F(SmallExports, WelcomePagesPastTheLastGiveAnEmptyText) {
    // Pages 4 and 5 and two extreme values all lie past the last page; presetting "x" shows the
    // text is emptied.
    for (uint32_t page : {4u, 5u, 0x80000000u, 0xFFFFFFFFu}) {
        char text[16] = "x";
        EXPECT_EQ(KivGetWelcome(page, text), -1) << page;
        EXPECT_STREQ(text, "") << page;
    }
    // A null buffer is refused with -1 as well.
    EXPECT_EQ(KivGetWelcome(0, nullptr), -1);
}

TEST_F(SmallExports, DisplayValuesWithSerializationOffNameTheHexFileAndNoSerialNumber) {
    StartWith(kPic16F877A);
    const std::string hex = WriteText("shown.hex", ":020000000102FB\n:00000001FF\n");
    struct Row {
        const char* what;
        bool load;
        std::string hexText;
    };
    const Row rows[] = {
        {"no file", false, ""},
        {"a loaded file", true, hex},
    };
    for (const Row& row : rows) {
        if (row.load) {
            ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
        }
        KivDisplayValues values;
        // Filling with 0x7F leaves the pointer fields invalid unless the call sets each one, so
        // the null checks show it does.
        std::memset(&values, 0x7F, sizeof values);
        KivGetDisplayValues(&values);
        EXPECT_EQ(values.SerializationOn, 0u) << row.what;
        EXPECT_STREQ(values.SerialNumberText, "") << row.what;
        ASSERT_NE(values.HexFileText, nullptr) << row.what;
        // HexFileText holds the loaded file's path, or is empty when none is loaded.
        EXPECT_EQ(std::string(values.HexFileText), row.hexText) << row.what;
        ASSERT_NE(values.SerFileText, nullptr) << row.what;
        EXPECT_STREQ(values.SerFileText, "") << row.what;
    }
}

}  // namespace
