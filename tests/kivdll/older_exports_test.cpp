// The exports the command-line build keeps in their older form: KivSwitchEnv,
// Kiv2PinState, and the report of a port that does not open.
#include <gtest/gtest.h>

#include "kiv_api.h"
#include "kivdll_test_support.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kivdll_test {
namespace {

// Three older exports are driven here through a fixture that, before each test, resets the live
// settings, clears the port reopen mask and turns quiet mode on, so every case starts from the
// same state. KivSwitchEnv and Kiv2PinState are checked on both sides of their argument checks. A
// refused argument returns a negative code and leaves LastResult, the stored environment and the
// output level as they were. An accepted one reaches the link, fails there with a positive result,
// and that result also becomes LastResult. KivInitCom on a port that cannot open returns 2 and
// shows a box only outside quiet mode.
class OlderExports : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        kiv::ResetLiveSettings();
        kiv::State().portReopenMask = 0;
        kiv::State().quietMode = 1;
    }
};

TEST_F(OlderExports, SwitchEnvRefusesNumbersOutsideTheProgrammersEnvironments) {
    struct Case {
        uint32_t type;
        int env;
        int expected;
    };
    // Types 1 to 4 refuse an environment outside their range with -1, while types 0 and 5 give -2
    // even for environment 0.
    const Case cases[] = {
        {1, 2, -1}, {1, -1, -1}, {2, 2, -1}, {3, 6, -1}, {4, 6, -1}, {4, -1, -1},
        {0, 0, -2}, {0, -1, -2}, {5, 0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", env " << c.env);
        kiv::LiveSettings().ProgrammerType = c.type;
        kiv::LiveSettings().Environment = 0;
        // LastResult is seeded with 77, so a refusal that wrote it would show up in the check
        // below.
        kiv::SetLastResult(77);
        EXPECT_EQ(KivSwitchEnv(c.env), c.expected);
        EXPECT_EQ(kiv::LastResult(), 77);
        EXPECT_EQ(uint32_t{kiv::LiveSettings().Environment}, 0u);
    }
}

TEST_F(OlderExports, SwitchEnvStoresAnAcceptedNumberAndRunsTheSwitch) {
    struct Case {
        uint32_t type;
        int env;
    };
    for (const Case& c : {Case{1, 1}, Case{3, 0}, Case{4, 5}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", env " << c.env);
        kiv::LiveSettings().ProgrammerType = c.type;
        // Environment starts at 9, which no case accepts, so the check below proves that the
        // accepted number was stored.
        kiv::LiveSettings().Environment = 9;
        const int result = KivSwitchEnv(c.env);
        EXPECT_EQ(uint32_t{kiv::LiveSettings().Environment}, static_cast<uint32_t>(c.env));
        // No programmer answers here: the switch ran and failed on the link.
        EXPECT_GT(result, 0);
        EXPECT_EQ(result, kiv::LastResult());
    }
}

TEST_F(OlderExports, PinStateRefusesPin25AndStatesAPinDoesNotTake) {
    struct Case {
        uint32_t pin;
        uint32_t state;
    };
    // Pin 25 is refused in every state, and so are states a pin does not take: pin 24 refuses
    // states 0 and 2 but accepts 3.
    for (const Case& c : {Case{25, 0}, Case{25, 1}, Case{24, 2}, Case{24, 0}, Case{1, 2}, Case{6, 3},
                          Case{3, 4}, Case{2, 0}, Case{11, 0}, Case{26, 0}}) {
        SCOPED_TRACE(testing::Message() << "pin " << c.pin << ", state " << c.state);
        // The output is seeded with 1234 to show that a refused call leaves it untouched.
        uint32_t out = 1234;
        kiv::SetLastResult(77);
        EXPECT_EQ(Kiv2PinState(c.pin, c.state, &out), -1);
        EXPECT_EQ(out, 1234u);
        EXPECT_EQ(kiv::LastResult(), 77);
    }
}

TEST_F(OlderExports, PinStateSendsTheCommandForAnAllowedPinAndState) {
    struct Case {
        uint32_t pin;
        uint32_t state;
    };
    for (const Case& c : {Case{1, 1}, Case{23, 0}, Case{3, 3}, Case{6, 2}, Case{24, 3}}) {
        SCOPED_TRACE(testing::Message() << "pin " << c.pin << ", state " << c.state);
        uint32_t out = 0;
        // No programmer: the run fails on the port, not on the arguments, and
        // a failed run is not turned into a test-command status.
        const int result = Kiv2PinState(c.pin, c.state, &out);
        // 2 is the same port failure that KivInitCom returns in the last test.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(kiv::LastResult(), 2);
    }
}

TEST_F(OlderExports, APortThatDoesNotOpenIsReportedOutsideQuietMode) {
    struct Case {
        int port;
        bool quiet;
        const char* text;  // nullptr: no box
    };
    const Case cases[] = {
        {200, false, "Communication error: No such RS-232 port"},
        {0, false, "Communication error: "},  // followed by the system's text
        {200, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << (c.quiet ? ", quiet" : ""));
        Boxes().clear();
        kiv::State().quietMode = c.quiet ? 1 : 0;
        EXPECT_EQ(KivInitCom(1, c.port, 0), 2);
        if (c.text == nullptr) {
            EXPECT_TRUE(Boxes().empty());
            continue;
        }
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text.rfind(c.text, 0), 0u) << Boxes()[0].text;
        // The box text must be at least as long as the expected prefix; for port 0 the system's
        // text follows it.
        EXPECT_GT(Boxes()[0].text.size(), std::string(c.text).size() - 1);
        EXPECT_EQ(Boxes()[0].style & 0xF0, 0x30u);  // warning icon
    }
    // Quiet mode is restored so that later tests in the process see no boxes.
    kiv::State().quietMode = 1;
}

}  // namespace
}  // namespace kivdll_test
