#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

using std::chrono::nanoseconds;

constexpr uint32_t kBaud = 9600;

// Microseconds that `bytes` bytes take on the wire at kBaud (10 bits each).
double WireUs(double bytes) { return bytes * 10.0 * 1e6 / kBaud; }

double Us(nanoseconds d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Pacing on at 9600 baud, with a sleeper in place of the real one: the
// emulator's clock then moves only by what the sleeper reports, so the test
// sees where every deadline fell without waiting for any of them.
class PacingTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        ASSERT_TRUE(pc_->SetBaud(kBaud));
        emu_->SetPacing(true);
        InstallSleeper();
    }

    // A fresh clock (and line) for the next case. The sleeper reports
    // `extra` more than asked on its call number `lateCall` (0 = the first).
    void InstallSleeper(int lateCall = -1, nanoseconds extra = nanoseconds{0}) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requested_.clear();
            elapsed_ = nanoseconds{0};
        }
        emu_->SetSleeper([this, lateCall, extra](nanoseconds delay) {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool late = static_cast<int>(requested_.size()) == lateCall;
            requested_.push_back(delay);
            const nanoseconds slept = late ? delay + extra : delay;
            elapsed_ += slept;
            return slept;
        });
    }

    std::vector<nanoseconds> Requested() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requested_;
    }
    // How far the emulator's clock moved.
    nanoseconds Elapsed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return elapsed_;
    }

private:
    std::mutex mutex_;
    std::vector<nanoseconds> requested_;
    nanoseconds elapsed_{0};
};

TEST_F(PacingTest, HandlesAFrameOnceItHasCrossedAndSendsEachAnswerByteInItsOwnSlot) {
    // Identify: 4 bytes in, then ack, length, 68 data bytes and checksum out.
    ASSERT_TRUE(DataOf(Frame(kAddr0, 33)).ok);
    const std::vector<nanoseconds> slept = Requested();
    ASSERT_EQ(slept.size(), 72u);
    EXPECT_NEAR(Us(slept[0]), WireUs(4), 0.01) << "the whole frame before it is handled";
    for (size_t i = 1; i < slept.size(); ++i) {
        EXPECT_NEAR(Us(slept[i]), WireUs(1), 0.01) << "answer byte " << i - 1;
    }
    EXPECT_NEAR(Us(Elapsed()), WireUs(75), 1.0);
}

TEST_F(PacingTest, MakesUpALateWakeUpOnTheFollowingBytes) {
    // The tenth sleep wakes 5 ms (4.8 byte times) late: the bytes already
    // due go out at once and the answer still ends at its wire time.
    InstallSleeper(10, std::chrono::milliseconds(5));
    ASSERT_TRUE(DataOf(Frame(kAddr0, 33)).ok);
    EXPECT_NEAR(Us(Elapsed()), WireUs(75), 1.0);
    nanoseconds asked{0};
    for (nanoseconds d : Requested()) {
        asked += d;
    }
    EXPECT_NEAR(Us(asked), WireUs(75) - 5000.0, 1.0);
    EXPECT_EQ(Requested().size(), 72u - 4u) << "four bytes fell due during the late wake-up";
}

TEST_F(PacingTest, KeepsEachDirectionOfTheLineBusyUntilItsLastByteIsThrough) {
    std::vector<uint8_t> identifyThenHealthy = Frame(kAddr0, 33);
    const std::vector<uint8_t> healthy = HealthyFrame();
    identifyThenHealthy.insert(identifyThenHealthy.end(), healthy.begin(), healthy.end());
    std::vector<uint8_t> twoHealthy = healthy;
    twoHealthy.insert(twoHealthy.end(), healthy.begin(), healthy.end());
    std::vector<uint8_t> strayThenHealthy{0x00};
    strayThenHealthy.insert(strayThenHealthy.end(), healthy.begin(), healthy.end());
    const struct {
        std::string name;
        std::vector<uint8_t> written;   // in one write
        size_t answerBytes;
        double byteTimes;               // until the last answer byte is through
    } cases[] = {
        // 6 bytes in, 2 out.
        {"one frame", healthy, 2, 8},
        // The second frame crosses while the first answer (71 bytes) is
        // still going out; its own answer waits for that to finish.
        {"identify, then a frame", identifyThenHealthy, 73, 4 + 71 + 2},
        // The second frame starts when the first is through, not when both
        // arrived; its answer follows it.
        {"two frames", twoHealthy, 4, 6 + 6 + 2},
        // A byte that is no frame still took its time on the line.
        {"a stray byte, then a frame", strayThenHealthy, 2, 1 + 6 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallSleeper();
        pc_->Write(c.written);
        ASSERT_EQ(pc_->Read(c.answerBytes).size(), c.answerBytes);
        EXPECT_NEAR(Us(Elapsed()), WireUs(c.byteTimes), 1.0);
    }
}

TEST_F(PacingTest, StartsALateAnswerThatMuchLaterOnTheWire) {
    for (bool afterAck : {false, true}) {
        SCOPED_TRACE(afterAck ? "late after the ack" : "late before the ack");
        InstallSleeper();
        emu_->InjectLateReply(40, afterAck);
        pc_->Write(Frame(kAddr0, 44, {0}));
        // Setting byte 0 of serial 1234: ack, length 2, 0xD2 0x00, checksum.
        EXPECT_EQ(pc_->Read(5), (std::vector<uint8_t>{0x55, 0x02, 0xD2, 0x00, 0xD2}));
        EXPECT_NEAR(Us(Elapsed()), WireUs(5 + 5) + 40000.0, 1.0);
    }
}

}  // namespace
}  // namespace kivemu_test
