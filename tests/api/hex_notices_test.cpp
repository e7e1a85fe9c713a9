// What the HEX reader has to tell about a file it loaded (records no memory
// of the part takes, records cut at a memory's end) reaches a host that
// takes the library's messages, through the exports only: as boxes while the
// library shows them, as notices on stderr and through the host's message
// callback while it is quiet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "kiv_api.h"

namespace {

struct Message {
    std::string text;
    uint32_t style;
};
std::vector<Message> messages;

int32_t KIV_CALL RecordMessage(const char* text, const char*, uint32_t style) {
    messages.push_back({text ? text : "", style});
    return 1;  // IDOK
}

// fd 2 goes to a file while it lives; Text() gives what was written there.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrToFile() { Restore(); }
    std::string Text() {
        Restore();
        std::string text;
        if (std::FILE* f = std::fopen(path_.c_str(), "r")) {
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// One record with its checksum.
std::string Record(uint16_t address, std::vector<uint8_t> data) {
    char text[80];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
    int n = std::snprintf(text, sizeof text, ":%02X%04X00", static_cast<unsigned>(data.size()), address);
    for (uint8_t b : data) {
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", b);
        sum += b;
    }
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return text;
}

class HexNotices : public kivtest::ExportFolderTest {
protected:
    void TearDown() override {
        KivInstallCBMessageBox(nullptr);
        KivEndApplication();
        kivtest::ExportFolderTest::TearDown();
    }
};

constexpr uint32_t kPic16f877a = 392;
constexpr uint32_t kIconWarning = 0x30;
constexpr uint32_t kIconInformation = 0x40;

TEST_F(HexNotices, UnusedAndTruncatedRecordsReachTheMessageCallbackAndStderrStaysWhileQuiet) {
    // A PIC16F877A: program memory to 0x3FFF, ID locations 0x4000..0x4007 in
    // the file. Line 2 lies in no memory; line 3 runs past the ID locations.
    const std::string hex = WriteText("extra.hex", Record(0x0000, {0x05, 0x28}) + Record(0x6000, {0x12, 0x34}) +
                                                       Record(0x4006, {0x01, 0x00, 0x02, 0x00}) + ":00000001FF\n");
    const std::string unused = "Total unused data records: 1, 1st unused line: 2";
    const std::string truncated = "Total truncated data records: 1, 1st truncated line: 3";

    struct Case {
        const char* name;
        bool quiet;   // started by KivStartApplication: no boxes of the library
        std::string prefix;
        uint32_t style;
    };
    const Case cases[] = {
        {"quiet", true, "warning: HEX file \"" + hex + "\": ", kIconWarning},
        {"showing boxes", false, "", kIconInformation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = WriteText("host.cfg", "Device = " + std::to_string(kPic16f877a) + "\n");
        if (c.quiet) ASSERT_EQ(KivStartApplication(config.c_str()), 0) << KivGetLastMessage();
        else ASSERT_EQ(KivOpenConfigFile(config.c_str(), 1), 0) << KivGetLastMessage();
        messages.clear();
        KivInstallCBMessageBox(RecordMessage);
        StderrToFile err((dir_ / "stderr.txt").string());
        ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
        const std::string written = err.Text();
        KivInstallCBMessageBox(nullptr);

        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].text, c.prefix + unused);
        EXPECT_EQ(messages[1].text, c.prefix + truncated);
        for (const Message& m : messages) EXPECT_EQ(m.style, c.style) << m.text;
        if (c.quiet) {
            EXPECT_NE(written.find(c.prefix + unused), std::string::npos) << written;
            EXPECT_NE(written.find(c.prefix + truncated), std::string::npos) << written;
        }
    }
}

TEST_F(HexNotices, AFileThatFitsThePartSaysNothing) {
    StartWith(kPic16f877a);
    messages.clear();
    KivInstallCBMessageBox(RecordMessage);
    const std::string hex = WriteText("fits.hex", Record(0x0000, {0x05, 0x28}) + ":00000001FF\n");
    ASSERT_EQ(KivLoadHexFile(hex.c_str()), 0) << KivGetLastMessage();
    EXPECT_TRUE(messages.empty()) << messages.front().text;
}

}  // namespace
