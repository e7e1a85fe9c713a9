// The plug-in's version record, read from the module file as the About
// dialog reads it, and the reader's choice among translations.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "test_folder.h"
#include "version_info.h"

namespace kivtest {
namespace {

using kivplugin::VersionInfo;
using kivplugin::VersionRecordSource;

// The built plug-in module is read with LoadFromFile. Part 3 is the most significant (1, 2, 0, 2
// from part 3 down), and part 4, outside the four parts, reads 0.
TEST(VersionInfoTest, ThePlugInModuleCarriesItsVersionRecord) {
    VersionInfo info;
    ASSERT_TRUE(info.LoadFromFile(KIV_PLUGIN_LIB));
    EXPECT_EQ(info.ProductVersion(), "1.2.2");
    EXPECT_EQ(info.FileVersionPart(3), 1);
    EXPECT_EQ(info.FileVersionPart(2), 2);
    EXPECT_EQ(info.FileVersionPart(1), 0);
    EXPECT_EQ(info.FileVersionPart(0), 2);
    EXPECT_EQ(info.FileVersionPart(4), 0);
    EXPECT_EQ(info.InternalName(), "KIVMFC");
    EXPECT_EQ(info.OriginalFileName(), "libKivWinPlugin.so");
    EXPECT_EQ(info.FileType(), 2u) << "a library";
    EXPECT_EQ(info.SpecialBuild(), "");

    // The record is laid out as a Windows version resource: the root block's
    // key, then the fixed block with its signature at offset 40.
    std::vector<uint8_t> record;
    // The raw record is read as little-endian 16-bit words. Word 0 is the total length and word 1
    // the fixed block's size of 52. The UTF-16 key starts at offset 6: 16 char16 units including
    // the terminator are 32 bytes, giving 38, padded to 40, where the signature begins. So 40 + 52
    // = 92 bytes is the smallest record.
    ASSERT_TRUE(kivplugin::ReadVersionRecord(KIV_PLUGIN_LIB, &record));
    ASSERT_GE(record.size(), 92u);
    EXPECT_EQ(record[0] | record[1] << 8, static_cast<int>(record.size()));
    EXPECT_EQ(record[2] | record[3] << 8, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    EXPECT_EQ(std::memcmp(record.data() + 6, key, sizeof key), 0);
    uint32_t signature = 0;
    std::memcpy(&signature, record.data() + 40, 4);
    EXPECT_EQ(signature, 0xFEEF04BDu);
    std::vector<uint8_t> marker;
    // Only the presence of the OLESelfRegister value in the 040904b0 table is checked, not its
    // bytes.
    EXPECT_TRUE(kivplugin::QueryVersionValue(record, "\\StringFileInfo\\040904b0\\OLESelfRegister", &marker));
}

class VersionFileTest : public FolderTest {};

// The stub library, a text file and a missing file each fail to load. The getters then fall back
// to "" and 0.
TEST_F(VersionFileTest, AFileWithoutARecordGivesNothingAndEmptyStrings) {
    std::ofstream(dir_ / "text.so") << "not an ELF file";
    for (const std::string& path : {std::string(KIV_STUB_LIB), (dir_ / "text.so").string(), (dir_ / "none.so").string()}) {
        VersionInfo info;
        EXPECT_FALSE(info.LoadFromFile(path)) << path;
        EXPECT_EQ(info.ProductVersion(), "") << path;
        EXPECT_EQ(info.FileVersionPart(3), 0) << path;
    }
}

// Builds a source with a valid fixed signature and one table per language, all with code page
// 1252. ProductVersion is the language as four hex digits, so it shows which table was chosen; for
// example, 0x0C09 gives "0C09". Comments is non-ASCII to check that the text survives the round
// trip.
VersionRecordSource Translated(const std::vector<uint16_t>& languages) {
    VersionRecordSource source;
    source.fixed.signature = kivplugin::kFixedSignature;
    for (uint16_t language : languages) {
        VersionRecordSource::Table t;
        t.language = language;
        t.codePage = 1252;
        char text[16];
        std::snprintf(text, sizeof text, "%04X", language);
        t.strings = {{"ProductVersion", text}, {"Comments", "Grüße"}};
        source.tables.push_back(t);
    }
    return source;
}

// The primary language is the low ten bits: 0x0809 & 0x3FF and 0x0409 & 0x3FF are both 0x09, so
// the British user gets the US table.
TEST(VersionInfoTest, TheStringsComeFromTheTranslationTheUsersLanguageChooses) {
    const struct {
        std::vector<uint16_t> tables;
        uint16_t user;
        const char* chosen;
    } cases[] = {
        {{0x0407, 0x0409}, 0x0409, "0409"},  // exact
        {{0x0407, 0x0409}, 0x0809, "0409"},  // primary language, not the first entry
        {{0x0407}, 0x0409, "0407"},          // another language only: the first entry
        {{0x0407, 0x0000}, 0x0410, "0000"},  // neutral before the first entry
        {{0x0407, 0x0C09}, 0x0410, "0C09"},  // English before the first entry
    };
    for (const auto& c : cases) {
        VersionInfo info;
        ASSERT_TRUE(info.LoadFromRecord(kivplugin::BuildVersionRecord(Translated(c.tables)), c.user));
        EXPECT_EQ(info.ProductVersion(), c.chosen) << "user " << c.user;
        EXPECT_EQ(info.Comments(), "Grüße");
    }
}

// Territory picks the sublanguage, while codeset and @modifier are ignored. A bare language gets
// its default (fr gives 0x040C). C, POSIX, empty and unknown locales give 0.
TEST(VersionInfoTest, TheUsersLanguageComesFromTheLocale) {
    const struct {
        const char* locale;
        uint16_t language;
    } cases[] = {{"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"de_DE", 0x0407}, {"de_CH.UTF-8@euro", 0x0807},
                 {"pt_BR", 0x0416},       {"fr", 0x040C},          {"C", 0},          {"POSIX", 0},
                 {"", 0},                 {"xx_YY", 0}};
    for (const auto& c : cases) EXPECT_EQ(kivplugin::LanguageOfLocale(c.locale), c.language) << c.locale;
}

}  // namespace
}  // namespace kivtest
