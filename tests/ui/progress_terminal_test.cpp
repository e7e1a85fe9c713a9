#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/progress_terminal.h"

namespace kiv {
namespace {

class ProgressTerminalLineTest : public ::testing::Test {
protected:
    ProgressTerminalLine line_{[this](std::string_view text) { writes_.emplace_back(text); }, 60};
    std::vector<std::string> writes_;
};

TEST_F(ProgressTerminalLineTest, ShowsTitleMessageAndPercentageOnOneRewrittenLine) {
    line_.Update(2, "Programming", "Program memory", "Chip Programming (PIC16F84A)", 200, 0);
    line_.Update(3, "Programming", "Program memory", nullptr, 0, 50);
    ASSERT_EQ(writes_.size(), 2u);
    EXPECT_EQ(writes_[0], "\rChip Programming (PIC16F84A): Programming 0%");
    EXPECT_EQ(writes_[1], "\rChip Programming (PIC16F84A): Programming 25%");
}

TEST_F(ProgressTerminalLineTest, MessageModeShowsBothLinesAndNoPercentage) {
    line_.SetWidth(100);
    line_.Update(0, "Communicating with the programmer", "Please wait...", "Communication on COM1",
                 0, 0);
    EXPECT_EQ(line_.Shown(), "Communication on COM1: Communicating with the programmer Please wait...");
}

TEST_F(ProgressTerminalLineTest, WritesNothingBeforeTheFirstShowAndNothingWhenUnchanged) {
    line_.Update(3, "x", nullptr, nullptr, 0, 10);
    line_.Update(1, "y", "z", nullptr, 0, 0);
    EXPECT_TRUE(writes_.empty());
    line_.Update(2, "Reading", "", "Chip Reading", 10, 0);
    line_.Update(3, "Reading", "", nullptr, 0, 0);  // same text: no rewrite
    EXPECT_EQ(writes_.size(), 1u);
}

TEST_F(ProgressTerminalLineTest, AShorterTextBlanksTheRestOfTheLongerOne) {
    line_.Update(0, "A long first message", "", "T", 0, 0);
    line_.Update(1, "Short", "", nullptr, 0, 0);
    EXPECT_EQ(writes_.back(), "\rT: Short" + std::string(std::string("T: A long first message").size() - 8, ' '));
}

TEST_F(ProgressTerminalLineTest, EndOfRunClearsTheLineAndLeavesTheCursorAtItsStart) {
    line_.Update(2, "Verifying", "", "Chip Verification", 4, 0);
    const size_t shown = line_.Shown().size();
    line_.Update(4, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(writes_.back(), "\r" + std::string(shown, ' ') + "\r");
    EXPECT_EQ(line_.Shown(), "");
}

TEST_F(ProgressTerminalLineTest, KeepsTheLineShorterThanTheTerminalAndOnOneLine) {
    line_.SetWidth(20);
    line_.Update(0, "line\nbreak\tand tab", "", "Title that is long", 0, 0);
    EXPECT_EQ(line_.Shown().size(), 19u);
    EXPECT_EQ(line_.Shown().find_first_of("\n\t\r"), std::string::npos);
}

TEST_F(ProgressTerminalLineTest, PercentageStaysWithinZeroAndHundred) {
    struct Case { int32_t maximum, position; const char* percent; };
    const Case cases[] = {{100, 150, "100%"}, {100, -5, "0%"}, {3, 1, "33%"}, {7, 7, "100%"}};
    for (const Case& c : cases) {
        line_.Update(2, "M", "", "T", c.maximum, 0);
        line_.Update(3, "M", "", nullptr, 0, c.position);
        EXPECT_EQ(line_.Shown(), std::string("T: M ") + c.percent) << c.maximum << "/" << c.position;
    }
}

}  // namespace
}  // namespace kiv
