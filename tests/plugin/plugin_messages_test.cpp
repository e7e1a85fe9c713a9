// The plug-in's failure messages, driven through kivide scripts against the
// real library and the emulated programmer: each names its cause (the
// system's reason, the IDE's, the line's) and what the command left done
// and undone, in one wording per kind of failure whatever the command. And
// kivide's wait limit, which ends a wait for a programmer that never
// finishes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "emulator.h"
#include "fault_injector.h"
#include "plugin_fixture.h"

namespace kivtest {
namespace {

const char kCaption[] = "Brenlow Systems KIV2 Family Programmers";

// Sequential numbers, one RETLW word at 0x700.
const char kSerFile[] =
    "SerializationScheme = 2\nStartAddress = 0700\nNumberOfWords = 1\nCurrentValue = 5A\n"
    "IncrementValue = 1\nLocation = 0\nAccessMethod = 0\n";

// What the IDE says of a word it would not give or take (kivide's memories
// fail as a disk would).
const std::string kIdeRefusedRead = kivcom::HResultText(kivcom::STG_E_READFAULT);
const std::string kIdeRefusedWrite = kivcom::HResultText(kivcom::STG_E_WRITEFAULT);

class PluginMessagesTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        PutLibrary(KIV_GUI_LIB);
    }
    void TearDown() override {
        emulator_.reset();
        PluginTest::TearDown();
    }
    void StartEmulator(kivemu::Profile profile = kivemu::Profile::Kiv2, uint64_t busyChannels = 0) {
        kivemu::Options options = kivemu::Options::ForProfile(profile);
        options.device = "PIC16F877A";
        options.standalone.staysBusy = busyChannels;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
    }
    // kivide on a script, with COM1 at `port` (the emulator's when empty)
    // and no display.
    std::string Kivide(const std::string& script, std::string port = {}, const std::string& environment = {}) {
        if (port.empty() && emulator_) port = emulator_->SlavePath();
        std::ofstream(dir_ / "script.txt") << script;
        return RunKivide("env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " KIV_COM1='" + port + "' HOME='" +
                             dir_.string() + "'",
                         (dir_ / "script.txt").string());
    }
    std::string Head(const char* progId = "KIVMFC.KIV2Programmer") const {
        const std::string ws = (dir_ / "ws").string();
        // A workspace with code protection and low-voltage mode off.
        return "plugin " + PluginPath() + "\ndevice PIC16F877A\nregions 8192 256\nword 1 0 0x2805\nword 1 1 0x1683\n" +
               "word 32 0x2007 0x3F32\nseed " + ws + " 1 0x114\ntool " + progId + "\nopen " + ws + "\n";
    }
    static std::string Box(const std::string& text) { return "message box [" + std::string(kCaption) + "]: " + text + "\n"; }

    std::unique_ptr<kivemu::Emulator> emulator_;
};

// Permission bits deny nothing to root (tests may run as root).
bool PermissionBitsDeny() { return geteuid() != 0; }

TEST_F(PluginMessagesTest, EachFailureNamesItsCauseAndWhatWasLeftUndoneInOneWording) {
    const std::string missing = (dir_ / "gone" / "project.pj2").string();
    const std::string folder = (dir_ / "folder.pj2").string();
    const std::string locked = (dir_ / "locked.pj2").string();
    const std::string missingSer = (dir_ / "gone.ser").string();
    const std::string lockedSer = (dir_ / "locked.ser").string();
    const std::string ser = (dir_ / "serial.ser").string();
    std::filesystem::create_directories(folder);
    std::ofstream(locked) << "not an environment";
    std::ofstream(lockedSer) << kSerFile;
    std::ofstream(ser) << kSerFile;
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    std::filesystem::permissions(lockedSer, std::filesystem::perms::none);
    const bool denies = PermissionBitsDeny();
    if (!denies)
        std::printf("[  NOTE    ] running as root: permission bits deny nothing, the no-permission rows are left out\n");

    // None of these reaches the programmer.
    const std::string noPort = (dir_ / "no-port").string();
    // Root reads the locked files: those rows are not run then.
    const std::string lockedRows =
        denies ? "file " + locked + "\nmenu transfer\nfile " + lockedSer + "\nmenu loadsqtp\n" : std::string();
    const std::string out = Kivide(Head() +                                                 //
                                   "file " + missing + "\nmenu transfer\n" +               //
                                   "file " + folder + "\nmenu transfer\n" +                //
                                   "file " + missingSer + "\nmenu loadsqtp\n" +            //
                                   "file " + folder + "\nmenu loadsqtp\n" +                //
                                   lockedRows +                                            //
                                   "file " + missing + "\nmenu saveenv\n" +                //
                                   "file " + folder + "\nmenu saveenv\n" +                 //
                                   "fail-memory 1 read 5\nmenu read\n" +                   //
                                   "fail-memory 1 write 0\nfile " + ser + "\nmenu loadsqtp\n" +  //
                                   "menu enable\n",
                                   noPort);
    const std::string nothingTransferred = "\nNothing was transferred to the programmer.";
    const std::string notLoaded = "\nSerialization file not loaded; serialization is as it was.";
    const struct {
        const char* row;
        std::string text;  // of the box, and of the red line
        bool needsDenial = false;
    } table[] = {
        {"transfer: file missing", "Can't open file:\n" + missing + ": No such file or directory" + nothingTransferred},
        {"transfer: a folder", "Can't open file:\n" + folder + ": Is a directory" + nothingTransferred},
        {"transfer: no permission", "Can't open file:\n" + locked + ": Permission denied" + nothingTransferred, true},
        {"SQTP: file missing", "Can't open file:\n" + missingSer + ": No such file or directory" + notLoaded},
        {"SQTP: a folder", "Can't open file:\n" + folder + ": Is a directory" + notLoaded},
        {"SQTP: no permission", "Can't open file:\n" + lockedSer + ": Permission denied" + notLoaded, true},
        {"save: folder missing",
         "Can't open file:\n" + missing + ": No such file or directory\nThe environment was not saved."},
        {"save: a folder", "Can't open file:\n" + folder + ": Is a directory\nThe environment was not saved."},
        {"read: copy out of the IDE",
         "Program memory could not be read from the IDE at address 0x0005: " + kIdeRefusedRead +
             "\nNothing was read; the IDE's memories are unchanged."},
        {"SQTP: copy into the IDE",
         "Program memory could not be written into the IDE at address 0x0000: " + kIdeRefusedWrite +
             "\nThe IDE keeps what Program memory held." + notLoaded},
        {"enable: port", "Can't open port:\n" + noPort +
                             " (COM1): No such file or directory; KIV_COM1 names the programmer's serial device, such "
                             "as /dev/ttyUSB0\nThe programmer stays disabled."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.row);
        if (row.needsDenial && !denies) continue;
        EXPECT_NE(out.find(Box(row.text)), std::string::npos) << row.text << "\n---\n" << out;
        EXPECT_NE(out.find("output(error): " + row.text + "\n"), std::string::npos) << out;
    }
    for (const char* success : {"Environment file transfer succeeded", "Serialization file loaded successfully",
                                "Environment save succeeded", "Read succeeded", "Programmer is enabled"})
        EXPECT_EQ(out.find("output: " + std::string(success)), std::string::npos) << success << "\n" << out;
    // The old wordings are gone, and no heading ends in a blank.
    for (const char* old : {"Open file error", "File Open failure", "Can't open port\n", " \n"})
        EXPECT_EQ(out.find(old), std::string::npos) << old << "\n" << out;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing was written into the folder";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "gone")) << "nothing was made for the missing folder";
}

// The programmer falls silent in the middle of program memory: the phase,
// the command and the address the walk had reached, in the word addresses
// of the range beside it, and what is left of the part.
TEST_F(PluginMessagesTest, ACommunicationLossNamesTheWordItStoppedAtInTheUnitOfItsRange) {
    // 1024 program words, so that the walk takes several frames.
    std::string words;
    for (uint32_t n = 0; n < 1024; ++n) words += "word 1 " + std::to_string(n) + " " + std::to_string(0x3000 + n % 256) + "\n";
    const std::string script = Head() + words + "menu enable\nmenu program\n";
    StartEmulator();
    std::string out = Kivide(script);
    ASSERT_NE(out.find("output: Program succeeded"), std::string::npos) << out;
    // The frame that carries the third block of program words, as this run sent it.
    uint64_t frame = 0, writes = 0, heard = 0;
    for (const kivemu::FrameLogEntry& e : emulator_->Log()) {
        if (e.direction != kivemu::Direction::ToProgrammer) continue;
        ++heard;
        if (e.command == 2 && ++writes == 3) {
            frame = heard;
            break;
        }
    }
    ASSERT_NE(frame, 0u) << "no third write-words frame";

    // A fresh programmer and part, silent from that frame on.
    StartEmulator();
    kivemu::FaultRule rule;
    std::string error;
    ASSERT_TRUE(kivemu::ParseFaultRule("silence,count=-1,frame=" + std::to_string(frame), &rule, &error)) << error;
    emulator_->AddFault(rule);
    out = Kivide(script);
    EXPECT_EQ(out.find("output: Program succeeded"), std::string::npos) << out;
    const std::regex message(
        "message box \\[[^\\]]*\\]: Communication error\n"
        "while programming program memory ([0-9A-F]{6})-([0-9A-F]{6})hex: command 2 \\(write words\\), "
        "address ([0-9A-F]{6}); the part may be partly written\nProgram did not succeed.\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, message)) << out;
    const uint32_t first = std::stoul(m[1], nullptr, 16), last = std::stoul(m[2], nullptr, 16),
                   address = std::stoul(m[3], nullptr, 16);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0x1FFFu) << "the PIC16F877A's 8K words";
    ASSERT_GE(address, first);
    ASSERT_LE(address, last);
    // The part holds the program's words up to the block in flight, and the
    // erased value (0x3FFF, 14 bits) from there on.
    uint16_t before = 0, at = 0;
    ASSERT_GT(address, 0u);
    ASSERT_TRUE(emulator_->Peek(kivemu::Memory::Program, address - 1, &before));
    ASSERT_TRUE(emulator_->Peek(kivemu::Memory::Program, address, &at));
    EXPECT_EQ(before, 0x3000 + (address - 1) % 256) << "the word before the address was written";
    EXPECT_EQ(at, 0x3FFF) << "the word at the address was not";
}

// A gang channel that never finishes, with no display: the script's wait
// limit cancels the run as the progress window's Cancel would, says so, and
// the port is free again.
TEST_F(PluginMessagesTest, KivideWithoutADisplayEndsAGangWaitThatNeverFinishesAtItsLimit) {
    for (const char* environment : {"QT_QPA_PLATFORM=offscreen", "-u QT_QPA_PLATFORM"}) {
        SCOPED_TRACE(environment);
        StartEmulator(kivemu::Profile::Kiv2Gang, 1u << 1);
        const std::string gang = "plugin " + PluginPath() + "\ndevice PIC16F877A\nregions 8192 256\n" +
                                 "tool KIVMFC.KIV2GANGProgrammer\nnew\nmenu enable\n";
        // The limit for the run alone: finding the gang's link takes its time.
        const std::string out = Kivide(gang + "wait-limit 1.5\nmenu program\nwait-limit 300\nmenu disable\n" +
                                           "menu enable\nexpect-output Programmer is enabled\n",
                                       {}, environment);
        EXPECT_NE(out.find("\"menu program\" still running after the wait limit of 1.5 s: cancelled, as the "
                           "progress window's Cancel would\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("output: Program succeeded"), std::string::npos) << out;
        EXPECT_NE(out.find("1 failure(s)\nexit 1\n"), std::string::npos) << "the cancel fails the script\n" << out;
        // The port is released: another run opens it.
        const std::string again = Kivide(gang + "expect-output Programmer is enabled\n");
        EXPECT_TRUE(ExitedWithZero(again)) << again;
    }
}

TEST_F(PluginMessagesTest, AWaitLimitThatIsNotANumberOfSecondsIsRefusedWithItsLine) {
    for (const char* value : {"0", "-1", "abc", "2s", "90000"}) {
        const std::string out = Kivide(std::string("wait-limit ") + value + "\n");
        EXPECT_NE(out.find("line 1: wait-limit SECONDS: \"" + std::string(value) + "\" is not a number of seconds"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace kivtest
