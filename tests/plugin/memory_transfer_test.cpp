// Moving the IDE's memories into the library and back, word by word.
#include "plugin_fixture.h"

namespace kivtest {
namespace {

using namespace kivcom;

// Every test here runs against the stub's state. Most call Start, which opens a single tool,
// enables it with 32870, and then empties the stub's call list and the IDE's records, so later
// expectations see only the command under test.
class TransferTest : public PluginTest {
protected:
    // Set in SetUp from UseStub and null before it; tests both script and inspect the library's
    // side through it.
    StubState* stub_ = nullptr;
    // The base fixture's setup runs first; only then is the stub taken, and every test of this
    // fixture relies on stub_ being set.
    void SetUp() override {
        PluginTest::SetUp();
        stub_ = &UseStub();
    }
    // A file of the test's folder, there for the plug-in to open; the stand-in
    // library reads nothing of it.
    std::string Work(const char* name) {
        const std::filesystem::path path = dir_ / name;
        // A .pj2 path is only returned, never created; any other name gets a one-line file,
        // rewritten with the same text on each call, so calling Work twice with one name is
        // harmless and yields the same string to compare.
        if (path.extension() != ".pj2") std::ofstream(path) << "SerializationScheme = 2\n";
        return path.string();
    }
    void Start() {
        StartNew(kSingle);
        // An ASSERT inside this void helper ends only the helper on failure, so the calling test
        // goes on even after a failed enable.
        ASSERT_EQ(ide_->Menu(32870), S_OK);
        stub_->calls.clear();
        ide_->ClearRecords();
    }
};

TEST_F(TransferTest, WordsArePackedAtTheirSizeWhileTheAddressAdvancesByTheIncrement) {
    struct Case {
        const char* what;
        uint32_t start, length, word, increment;
        std::vector<uint8_t> packed;  // what the library gets
    };
    // Values of word n: 0x44332211 + n * 0x01010101, at start + n * increment.
    const Case cases[] = {
        {"one byte a word at increment 1", 0x100, 3, 1, 1, {0x11, 0x12, 0x13}},
        {"two bytes a word at increment 1", 0, 6, 2, 1, {0x11, 0x22, 0x12, 0x23, 0x13, 0x24}},
        {"three bytes a word at increment 2", 0, 6, 3, 2, {0x11, 0x22, 0x33, 0x12, 0x23, 0x34}},
        {"four bytes a word at increment 4", 0x1D000000, 8, 4, 4,
         {0x11, 0x22, 0x33, 0x44, 0x12, 0x23, 0x34, 0x45}},
        {"a last word cut short by the length", 0, 5, 2, 2, {0x11, 0x22, 0x12, 0x23, 0x13}},
    };
    // Start runs once; each case then adds its own program region and clears the calls before its
    // verify.
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivide::MemoryRegion& pm = ide_->AddRegion(kMemoryProgram, c.start, c.length, c.word, c.increment);
        // The loop runs while n * word < length, so it fills ceil(length / word) words: for length
        // 5 and word 2 that is n = 0, 1, 2, at addresses 0, 2 and 4.
        for (uint32_t n = 0; n * c.word < c.length; ++n) pm.words[c.start + n * c.increment] = 0x44332211u + n * 0x01010101u;
        stub_->calls.clear();
        // 32878 is the verify (its failure text elsewhere is "Nothing was verified"); it packs the
        // region into the library's program image at the region's word size.
        ASSERT_EQ(ide_->Menu(32878), S_OK);
        // Each word gives its low word-size bytes, low byte first: with two bytes a word, word 1
        // is 0x45342312 and adds 0x12 0x23; in the cut-short case the third word 0x46352413 adds
        // only 0x13, giving five bytes.
        EXPECT_EQ(stub_->images[KIV_HARD_PM], c.packed);
        EXPECT_EQ(stub_->wordSizes[KIV_HARD_PM], c.word);
        // One IDE read per word, rounded up: (5 + 2 - 1) / 2 = 3 reads for the cut-short case.
        EXPECT_EQ(pm.reads, static_cast<int>((c.length + c.word - 1) / c.word));

        // Back again: the library's bytes land on the same addresses.
        stub_->device[KIV_HARD_PM] = c.packed;
        // Inverting every byte makes the read-back values differ from what the region already
        // holds, so a read that wrote nothing would fail the check below.
        for (uint8_t& b : stub_->device[KIV_HARD_PM]) b = static_cast<uint8_t>(b ^ 0xFF);
        // 32879, the read, copies the library's program bytes back, word n landing at start + n *
        // increment.
        ASSERT_EQ(ide_->Menu(32879), S_OK);
        for (uint32_t n = 0; n * c.word < c.length; ++n) {
            uint32_t expected = 0;
            // Bytes are reassembled low byte first, and the length bound keeps a cut-short word to
            // its remaining bytes: in the last case word 2 is just 0x13 ^ 0xFF = 0xEC.
            for (uint32_t k = 0; k < c.word && n * c.word + k < c.length; ++k)
                expected |= static_cast<uint32_t>(c.packed[n * c.word + k] ^ 0xFF) << (8 * k);
            // The expected value goes through the region's own mask too, so bits the mask clears
            // are not compared.
            EXPECT_EQ(pm.Word(c.start + n * c.increment), expected & pm.Mask()) << n;
        }
    }
}

// A five-byte word is reported with its memory kind and size, yet the verify still returns S_OK;
// the library gets an empty program image, and every size pair in its memory call is zero.
TEST_F(TransferTest, AWordSizeBeyondFourBytesIsRefusedNotOverrun) {
    Start();
    ide_->AddRegion(kMemoryProgram, 0, 10, 5, 1);
    ASSERT_EQ(ide_->Menu(32878), S_OK);
    EXPECT_TRUE(HasOutput("Memory kind 1: word size 5 bytes is not supported", 255));
    EXPECT_TRUE(stub_->images[KIV_HARD_PM].empty());
    EXPECT_TRUE(stub_->Called("KivSetGetHardMemories 0 0/0 0/0 0/0 0/0 0/0"));
}

// With no EEPROM, kind 8 is asked for but not written back. Each written kind gets its three
// notifications, slots 3, 5 and 4, before the next kind starts, and the data-memory image stays
// empty.
TEST_F(TransferTest, WrittenRegionsAreNotifiedInTheOrderBeginChangedEnd) {
    kivide::AddMidrangeRegions(*ide_, 8, 0);  // no EEPROM
    Start();
    ASSERT_EQ(ide_->Menu(32879), S_OK);
    // Asked for in the order 1, 8, 32, 64, written back 1, 32, 64.
    const std::vector<std::string> regions = {"memory.region 1", "memory.region 8", "memory.region 32",
                                              "memory.region 64", "memory.region 1", "memory.region 32",
                                              "memory.region 64"};
    EXPECT_EQ(ide_->LogLines("memory.region"), regions);
    std::vector<std::string> notes;
    for (const char* kind : {"1", "32", "64"})
        for (const char* slot : {"3 target 0", "5 target 0", "4 target 0"})
            notes.push_back(std::string("region.notify kind=") + kind + " slot=" + slot);
    EXPECT_EQ(ide_->LogLines("region.notify"), notes);
    EXPECT_TRUE(stub_->images[KIV_HARD_DM].empty());
    EXPECT_TRUE(HasOutput("Read succeeded"));
}

// Program memory holds four two-byte words at 0 to 3, and its read fails at 2. Every command must
// then stop before handing over a partly read image: no action or file call, the failure and its
// consequence both printed and boxed, no text containing "succe" (which covers "succeeded" and
// "successfully"), and nothing written back.
TEST_F(TransferTest, AMemoryTheIdeWillNotGiveWholeStopsTheCommandBeforeTheLibraryActs) {
    const std::string text = "Program memory could not be read from the IDE at address 0x0002: " +
                             HResultText(STG_E_READFAULT);
    const struct {
        uint32_t command;
        std::string file;      // the answer of its file dialog, if it has one
        const char* notCalled;  // the library call that does not come
        const char* consequence;
    } cases[] = {
        {32877, "", "KivDoAction", "Nothing was programmed; the part is unchanged."},
        {32878, "", "KivDoAction", "Nothing was verified."},
        {32879, "", "KivDoAction", "Nothing was read; the IDE's memories are unchanged."},
        {32880, "", "KivDoAction", "Nothing was blank checked."},
        {32882, Work("env.pj2"), "KivSaveEnvironment", "The environment was not saved."},
        {32887, Work("serial.ser"), "KivLoadSerFile", "Serialization file not loaded; serialization is as it was."},
    };
    kivide::MemoryRegion& pm = ide_->AddRegion(kMemoryProgram, 0, 8, 2, 1);
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Reset on every case so that each case's words, failure point and write count are its
        // own.
        for (uint32_t a = 0; a < 4; ++a) pm.words[a] = 0x1234;
        pm.failReadAt = 2;
        pm.writes = 0;
        // Commands with a file dialog get their file queued; without it the dialog answers cancel,
        // and such a command does nothing, as the cancelled environment save in the menu tests
        // shows.
        if (!c.file.empty()) ide_->QueueFileChoice(c.file);
        stub_->calls.clear();
        ide_->ClearRecords();
        ASSERT_EQ(ide_->Menu(c.command), S_OK);
        EXPECT_FALSE(stub_->Called(c.notCalled));
        EXPECT_FALSE(stub_->Called("KivSetGetHardMemories 0")) << "the zeros never reach the library";
        EXPECT_TRUE(HasOutput(text + "\n" + c.consequence, 255));
        EXPECT_TRUE(HasBox(text + "\n" + c.consequence));
        for (const auto& o : ide_->Output()) EXPECT_EQ(o.text.find("succe"), std::string::npos) << o.text;
        EXPECT_EQ(pm.writes, 0) << "nothing goes back into the IDE";
        EXPECT_EQ(pm.Word(3), 0x1234u);
    }
    // No task-memory allocation is left outstanding after six aborted commands.
    EXPECT_EQ(CoTaskMemOutstanding(), 0u);
}

// The program write fails at address 1 after the write at 0 went through, yet word 0 keeps 0x0111.
// Writes of a region that does not finish are not taken, and that region gets no notifications.
// The EEPROM, written in full, gets its three and takes 0x33 at 0x2100.
TEST_F(TransferTest, AFailedWriteEndsThatRegionWithoutNotifyingItAndTheReadDoesNotSucceed) {
    kivide::AddMidrangeRegions(*ide_, 8, 4);
    ide_->Region(kMemoryProgram)->failWriteAt = 1;
    ide_->Region(kMemoryProgram)->words[0] = 0x0111;
    // The library's device holds 16 program bytes of 0x22 and 4 data-memory bytes of 0x33 to be
    // read back.
    stub_->device[KIV_HARD_PM].assign(16, 0x22);
    stub_->device[KIV_HARD_DM].assign(4, 0x33);
    Start();
    ASSERT_EQ(ide_->Menu(32879), S_OK);
    EXPECT_EQ(ide_->Region(kMemoryProgram)->writes, 2);
    EXPECT_TRUE(HasOutput("Program memory could not be written into the IDE at address 0x0001: " +
                              HResultText(STG_E_WRITEFAULT) + "\nThe IDE keeps what Program memory held.",
                          255));
    EXPECT_TRUE(ide_->LogLines("region.notify kind=1 ").empty());
    EXPECT_EQ(ide_->LogLines("region.notify kind=8 ").size(), 3u);
    EXPECT_FALSE(HasOutput("Read succeeded"));
    // The word written before the failure was never taken; the EEPROM was.
    EXPECT_EQ(ide_->Region(kMemoryProgram)->Word(0), 0x0111u);
    EXPECT_EQ(ide_->Region(kMemoryEeprom)->Word(0x2100), 0x33u);
}

// Each case makes one named library call return 7. A failure before KivDoAction keeps the action
// from running, while a failing action has already run. In every case the stub's text "The stub
// says no" is shown with the command's consequence, and no success is reported.
TEST_F(TransferTest, AFailedOperationStepKeepsTheActionFromRunningAndAFailedReadWritesNothingBack) {
    struct Case {
        const char* failing;
        uint32_t command;
        bool actionRuns;
        const char* consequence;
    };
    const Case cases[] = {
        {"KivGetPmAddr", 32878, false, "Nothing was verified."},
        {"KivGetMemorySpace", 32877, false, "Nothing was programmed; the part is unchanged."},
        {"KivSetGetHardMemories", 32880, false, "Nothing was blank checked."},
        {"KivDoAction", 32879, true, "Nothing was read into the IDE; its memories are unchanged."},
    };
    kivide::AddMidrangeRegions(*ide_, 8, 4);
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        stub_->results.clear();
        // Cleared first so that only this case's call fails.
        stub_->results[c.failing] = 7;
        stub_->calls.clear();
        ide_->ClearRecords();
        // Write counters are zeroed so the read case can prove that no region was written after
        // the failed action.
        for (auto kind : {kMemoryProgram, kMemoryEeprom, kMemoryConfig, kMemoryId}) ide_->Region(kind)->writes = 0;
        ASSERT_EQ(ide_->Menu(c.command), S_OK);
        EXPECT_EQ(stub_->Called("KivDoAction"), c.actionRuns);
        EXPECT_TRUE(HasBox("The stub says no\n" + std::string(c.consequence)));
        EXPECT_TRUE(HasOutput("The stub says no\n" + std::string(c.consequence), 255));
        for (const auto& o : ide_->Output()) EXPECT_EQ(o.text.find("succeeded"), std::string::npos) << o.text;
        if (c.command == 32879) {
            for (auto kind : {kMemoryProgram, kMemoryEeprom, kMemoryConfig, kMemoryId})
                EXPECT_EQ(ide_->Region(kind)->writes, 0) << kind;
        }
    }
    EXPECT_EQ(CoTaskMemOutstanding(), 0u);
}

// Loading a serialization file hands the memories over (first argument 0), loads the file, then
// takes them back (argument 1). When the load returns 6, nothing is taken back. Disabling calls
// KivDisableSqtp first and moves no memory in either direction.
TEST_F(TransferTest, SerializationCommandsCarryTheMemoriesBothWays) {
    kivide::AddMidrangeRegions(*ide_, 8, 4);
    Start();
    ide_->QueueFileChoice(Work("serial.ser"));
    ASSERT_EQ(ide_->Menu(32887), S_OK);
    const std::vector<std::string> loading = {"KivSetGetHardMemories 0 16/2 8/2 4/1 0/0 2/2",
                                              "KivLoadSerFile " + Work("serial.ser"),
                                              "KivSetGetHardMemories 1 16/2 8/2 4/1 0/0 2/2"};
    EXPECT_EQ(std::vector<std::string>(stub_->calls.begin(), stub_->calls.begin() + 3), loading);
    EXPECT_TRUE(HasOutput("Serialization file loaded successfully"));

    stub_->calls.clear();
    stub_->results["KivLoadSerFile"] = 6;
    ide_->QueueFileChoice(Work("refused.ser"));
    ASSERT_EQ(ide_->Menu(32887), S_OK);
    EXPECT_FALSE(stub_->Called("KivSetGetHardMemories 1"));

    stub_->calls.clear();
    ASSERT_EQ(ide_->Menu(32886), S_OK);
    EXPECT_EQ(stub_->calls.front(), "KivDisableSqtp");
    EXPECT_FALSE(stub_->Called("KivSetGetHardMemories")) << "the library's images never reach the IDE";
    EXPECT_TRUE(HasOutput("SQTP disabled successfully"));
    EXPECT_EQ(CoTaskMemOutstanding(), 0u);
}

// The library keeps the image it was last given; the IDE's memory is the
// user's. Switching serialization off puts back the words the serial number
// took, where the IDE still holds the number, and nothing else.
TEST_F(TransferTest, DisableSqtpPutsBackOnlyTheWordsTheSerialNumberTook) {
    // Eight two-byte program words holding 0x1000 to 0x1007, and one EEPROM byte holding 0x11.
    kivide::MemoryRegion& pm = ide_->AddRegion(kMemoryProgram, 0, 16, 2, 1);
    kivide::MemoryRegion& ee = ide_->AddRegion(kMemoryEeprom, 0x2100, 2, 1, 1);
    for (uint32_t a = 0; a < 8; ++a) pm.words[a] = 0x1000 + a;
    ee.words[0x2100] = 0x11;
    Start();

    // Off: the library's images (stale ones here) stay where they are.
    stub_->images[KIV_HARD_PM].assign(16, 0xFF);
    // Disabling while serialization is off writes nothing and leaves the IDE as it was, whatever
    // the library's image holds.
    ASSERT_EQ(ide_->Menu(32886), S_OK);
    EXPECT_TRUE(HasOutput("SQTP disabled successfully"));
    EXPECT_EQ(pm.writes, 0);
    EXPECT_FALSE(stub_->Called("KivSetGetHardMemories"));
    for (uint32_t a = 0; a < 8; ++a) EXPECT_EQ(pm.Word(a), 0x1000 + a) << a;

    // A number of two words at 5; the IDE gets it.
    stub_->sqtpStart = 5;
    stub_->sqtpLength = 2;
    // The serial bytes go in low byte first: 0xAA 0x34 become 0x34AA at word 5, and 0xBB 0x34
    // become 0x34BB at word 6.
    stub_->serialBytes = {0xAA, 0x34, 0xBB, 0x34};
    stub_->serialOffset = 10;
    ide_->QueueFileChoice(Work("serial.ser"));
    ASSERT_EQ(ide_->Menu(32887), S_OK);
    ASSERT_TRUE(HasOutput("Serialization file loaded successfully"));
    EXPECT_EQ(pm.Word(5), 0x34AAu);
    EXPECT_EQ(pm.Word(6), 0x34BBu);

    // The user changes word 0 and writes over the number's second word;
    // the library's image is stale meanwhile.
    pm.words[0] = 0x2222;
    pm.words[6] = 0x3333;
    ee.words[0x2100] = 0x22;
    stub_->images[KIV_HARD_PM].assign(16, 0xEE);
    pm.writes = 0;
    stub_->calls.clear();
    ide_->ClearRecords();
    ASSERT_EQ(ide_->Menu(32886), S_OK);
    EXPECT_TRUE(HasOutput("SQTP disabled successfully"));
    EXPECT_FALSE(stub_->Called("KivSetGetHardMemories"));
    // Only word 5, still holding the serial number's 0x34AA, goes back to the 0x1005 it held
    // before the load. Word 6, overwritten by the user with 0x3333, and word 0 keep the user's
    // values. The library's 0xEE image is never used.
    const uint32_t expected[8] = {0x2222, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x3333, 0x1007};
    for (uint32_t a = 0; a < 8; ++a) EXPECT_EQ(pm.Word(a), expected[a]) << a;
    EXPECT_EQ(ee.Word(0x2100), 0x22u) << "the other memories are not written";
    // The EEPROM gets no notification, just as it gets no write.
    for (const std::string& line : ide_->LogLines("region.notify")) EXPECT_EQ(line.find("kind=8 "), std::string::npos);

    // A second switch-off finds serialization off and changes nothing.
    pm.writes = 0;
    ASSERT_EQ(ide_->Menu(32886), S_OK);
    EXPECT_EQ(pm.writes, 0);

    // On again, a memory the IDE will not give whole: said, and nothing written.
    ide_->QueueFileChoice(Work("serial.ser"));
    ASSERT_EQ(ide_->Menu(32887), S_OK);
    ide_->ClearRecords();
    pm.failReadAt = 2;
    pm.writes = 0;
    // Program memory cannot be read whole, so serialization is switched off but no word goes back,
    // and the message says so instead of reporting success.
    ASSERT_EQ(ide_->Menu(32886), S_OK);
    EXPECT_TRUE(HasOutput("Program memory could not be read from the IDE at address 0x0002: " +
                              HResultText(STG_E_READFAULT) +
                              "\nSQTP is disabled; the words the serial number took in the IDE were not given back.",
                          255));
    EXPECT_FALSE(HasOutput("SQTP disabled successfully"));
    EXPECT_EQ(pm.writes, 0);
    EXPECT_EQ(CoTaskMemOutstanding(), 0u);
}

// A load that does not complete puts serialization back as it was: off, or
// on with the file it had.
TEST_F(TransferTest, ASqtpLoadThatDoesNotCompleteLeavesSerializationAsItWas) {
    kivide::MemoryRegion& pm = ide_->AddRegion(kMemoryProgram, 0, 16, 2, 1);
    Start();
    // The very first write into the IDE fails, so the first load does not complete and
    // serialization stays off.
    pm.failWriteAt = 0;
    ide_->QueueFileChoice(Work("first.ser"));
    ASSERT_EQ(ide_->Menu(32887), S_OK);
    EXPECT_FALSE(HasOutput("Serialization file loaded successfully"));
    EXPECT_FALSE(stub_->serializationOn);

    ide_->QueueFileChoice(Work("first.ser"));
    ASSERT_EQ(ide_->Menu(32887), S_OK);
    ASSERT_TRUE(HasOutput("Serialization file loaded successfully"));
    // The second file refused, then the copy into the IDE failing.
    stub_->refusedSerFiles = {Work("second.ser")};
    // The refused case runs first, with second.ser on the refused list. The second pass clears
    // that list and makes the copy into the IDE fail instead; both passes leave first.ser loaded.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "file refused" : "copy into the IDE failed");
        ide_->ClearRecords();
        ide_->QueueFileChoice(Work("second.ser"));
        if (!refused) {
            stub_->refusedSerFiles.clear();
            // Set again, as the load above succeeded with the earlier setting left in place.
            pm.failWriteAt = 0;
        }
        ASSERT_EQ(ide_->Menu(32887), S_OK);
        EXPECT_FALSE(HasOutput("Serialization file loaded successfully"));
        EXPECT_TRUE(stub_->serializationOn);
        EXPECT_EQ(stub_->serFile, Work("first.ser"));
    }
    EXPECT_EQ(CoTaskMemOutstanding(), 0u);
}

}  // namespace
}  // namespace kivtest
