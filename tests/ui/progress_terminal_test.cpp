/*
 * Checks ProgressTerminalLine, which turns progress calls into one terminal line that each change
 * rewrites after a carriage return. The fixture hands it a writer that records every write
 * separately in writes_, and a width of 80. Update takes the mode, two messages, a title, a
 * maximum and a position, and Shown() returns the text the line now holds. The tests fix the
 * layout "title: message [bar] nnn%", a bar of '#' and '.' cells, space padding that blanks a
 * longer earlier text, shortening on narrow terminals, and the single newline that mode 4 writes
 * to leave the line in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/progress_terminal.h"

namespace kiv {
namespace {

class ProgressTerminalLineTest : public ::testing::Test {
protected:
    ProgressTerminalLine line_{[this](std::string_view text) { writes_.emplace_back(text); }, 80};
    std::vector<std::string> writes_;

    // Every write joined in order: the bytes the terminal received.
    std::string AllWritten() const {
        std::string all;
        for (const std::string& w : writes_) all += w;
        return all;
    }
};

// Mode 2 sets the maximum to 200 and shows 0%; mode 3 with position 50 gives 50/200 = 25% and
// keeps the title from before, since its title is null.
TEST_F(ProgressTerminalLineTest, ShowsOperationAreaBarAndPercentageOnOneRewrittenLine) {
    line_.Update(2, "Programming", "Program memory", "Chip Programming (PIC16F84A)", 200, 0);
    line_.Update(3, "Programming", "Program memory", nullptr, 0, 50);
    ASSERT_EQ(writes_.size(), 2u);
    const std::string empty(ProgressTerminalLine::kBarMaxCells, '.');
    std::string quarter = empty;
    // The bar is filled to the truncated percentage of its cells: with 30 cells, 25% fills 30/4 =
    // 7.
    quarter.replace(0, ProgressTerminalLine::kBarMaxCells / 4, ProgressTerminalLine::kBarMaxCells / 4, '#');
    // The percentage takes three places, right-aligned, after one space.
    EXPECT_EQ(writes_[0], "\rChip Programming (PIC16F84A): Programming [" + empty + "]   0%");
    EXPECT_EQ(writes_[1], "\rChip Programming (PIC16F84A): Programming [" + quarter + "]  25%");
}

// Mode 0 shows the title and both messages with no bar and no percentage.
TEST_F(ProgressTerminalLineTest, MessageModeShowsBothLinesAndNoPercentage) {
    line_.SetWidth(100);
    line_.Update(0, "Communicating with the programmer", "Please wait...", "Communication on COM1",
                 0, 0);
    EXPECT_EQ(line_.Shown(), "Communication on COM1: Communicating with the programmer Please wait...");
}

// Modes 3 and 1 write nothing before a mode 0 or 2 has shown a line, and a rewrite that would
// produce the same text is skipped.
TEST_F(ProgressTerminalLineTest, WritesNothingBeforeTheFirstShowAndNothingWhenUnchanged) {
    line_.Update(3, "x", nullptr, nullptr, 0, 10);
    line_.Update(1, "y", "z", nullptr, 0, 0);
    EXPECT_TRUE(writes_.empty());
    line_.Update(2, "Reading", "", "Chip Reading", 10, 0);
    line_.Update(3, "Reading", "", nullptr, 0, 0);  // same text: no rewrite
    EXPECT_EQ(writes_.size(), 1u);
}

// Worked numbers: "T: A long first message" is 23 characters and "T: Short" is 8, so 15 spaces
// follow to cover the old tail; an empty second message adds nothing.
TEST_F(ProgressTerminalLineTest, AShorterTextBlanksTheRestOfTheLongerOne) {
    line_.Update(0, "A long first message", "", "T", 0, 0);
    line_.Update(1, "Short", "", nullptr, 0, 0);
    EXPECT_EQ(writes_.back(), "\rT: Short" + std::string(std::string("T: A long first message").size() - 8, ' '));
}

// Position 4 of 4 gives 100%; mode 4 then writes only "\n" and empties Shown(), and a second mode
// 4 with nothing shown writes nothing, leaving three writes in all.
TEST_F(ProgressTerminalLineTest, EndOfRunEndsTheLineWithANewlineAndKeepsItsText) {
    line_.Update(2, "Verifying", "", "Chip Verification", 4, 0);
    line_.Update(3, nullptr, nullptr, nullptr, 0, 4);
    const std::string last = line_.Shown();
    line_.Update(4, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(writes_.back(), "\n");
    EXPECT_NE(last.find("100%"), std::string::npos) << last;
    EXPECT_EQ(line_.Shown(), "");
    line_.Update(4, nullptr, nullptr, nullptr, 0, 0);  // nothing shown: no second newline
    EXPECT_EQ(writes_.size(), 3u);
}

// Two messages, two bars and a last message; the line a bar held is ended by the next mode 2 or
// the next message, so each bar keeps its final percentage on screen.
TEST_F(ProgressTerminalLineTest, AReplacedBarKeepsItsLineAndMessagesAreRewrittenInPlace) {
    line_.Update(0, "Communicating with the programmer", "Please wait...", "Chip Programming", 0, 0);
    line_.Update(0, "Erasing", "Please wait...", "Chip Programming", 0, 0);
    line_.Update(2, "Programming program memory", "", "Chip Programming", 2, 0);
    line_.Update(3, nullptr, nullptr, nullptr, 0, 2);
    line_.Update(2, "Programming data memory", "", "Chip Programming", 4, 0);
    line_.Update(3, nullptr, nullptr, nullptr, 0, 1);
    line_.Update(0, "Programming configuration word", "Please wait...", "Chip Programming", 0, 0);
    line_.Update(4, nullptr, nullptr, nullptr, 0, 0);

    // What stays on the terminal: every line up to its newline, the last
    // carriage return of each counting.
    std::vector<std::string> lines;
    // Replays the writes as a terminal would: a carriage return restarts the current line and a
    // newline fixes it.
    std::string current;
    for (char c : AllWritten()) {
        if (c == '\r') {
            current.clear();
        } else if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    ASSERT_EQ(lines.size(), 3u) << AllWritten();
    // The first bar replaced both earlier message lines and ended at 2/2 = 100%; the second
    // stopped at 1/4 = 25%.
    EXPECT_EQ(lines[0].rfind("Chip Programming: Programming program memory [", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "100%");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), " 25%");
    // The message line overwrote the first message line, not a bar's.
    EXPECT_EQ(lines[2].rfind("Chip Programming: Programming configuration word Please wait...", 0), 0u) << lines[2];
    // Nothing is left after the last newline.
    EXPECT_TRUE(current.empty());
}

// A width of 20 gives 19 characters, one less than the width, and the newline, tab and carriage
// return in the message do not appear.
TEST_F(ProgressTerminalLineTest, KeepsTheLineShorterThanTheTerminalAndOnOneLine) {
    line_.SetWidth(20);
    line_.Update(0, "line\nbreak\tand tab", "", "Title that is long", 0, 0);
    EXPECT_EQ(line_.Shown().size(), 19u);
    EXPECT_EQ(line_.Shown().find_first_of("\n\t\r"), std::string::npos);
}

// Going down in width, the text is cut first, then the bar is dropped, while "33%" always ends the
// line.
TEST_F(ProgressTerminalLineTest, NarrowTerminalsShortenTheTextFirstAndNeverCutThePercentage) {
    const char* title = "Chip Programming (PIC16F877A)";
    const char* area = "Programming program memory 000000-001FFFhex, Vdd=5.0V";
    const std::string full = std::string(title) + ": " + area;
    struct Case {
        int width;
        bool bar;         // a bar is drawn
        bool fullText;    // the text is whole
    };
    // Down to 40 a bar is drawn; from 80 down the text is shortened; at 24 and below there is no
    // bar.
    const Case cases[] = {{200, true, true}, {120, true, true}, {80, true, false}, {40, true, false},
                          {24, false, false}, {12, false, false}, {6, false, false}, {3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        line_.SetWidth(c.width);
        // Maximum 3 with position 1 gives 33%.
        line_.Update(2, area, "", title, 3, 0);
        line_.Update(3, nullptr, nullptr, nullptr, 0, 1);
        const std::string& shown = line_.Shown();
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown.substr(shown.size() - 3), "33%");
        // At widths of 5 or less the percentage alone may exceed the limit, so the length is
        // checked only above that.
        if (c.width > 5) {
            EXPECT_LE(shown.size(), static_cast<size_t>(c.width - 1));
        }
        EXPECT_EQ(shown.find('[') != std::string::npos, c.bar) << shown;
        EXPECT_EQ(shown.rfind(full, 0) == 0, c.fullText) << shown;
        // A shortened text keeps its start and shows "..." where it was cut.
        if (!c.fullText && c.width >= 24) {
            EXPECT_NE(shown.find("..."), std::string::npos) << shown;
            EXPECT_EQ(shown.rfind("Chip Prog", 0), 0u) << shown;
        }
        if (c.bar) {
            const size_t open = shown.find('['), close = shown.find(']');
            // The number of cells between the brackets stays within the two constants.
            EXPECT_GE(close - open - 1, ProgressTerminalLine::kBarMinCells);
            EXPECT_LE(close - open - 1, ProgressTerminalLine::kBarMaxCells);
        }
    }
}

TEST_F(ProgressTerminalLineTest, PercentageStaysWithinZeroAndHundredAndFillsTheBarAlike) {
    struct Case { int32_t maximum, position; const char* percent; size_t filled; };
    // Positions are clamped: 150 of 100 shows 100% and a full bar, -5 shows 0%; 1 of 3 is 33%, and
    // 33% of 30 cells fills 9.
    const Case cases[] = {{100, 150, "100%", 30}, {100, -5, "  0%", 0}, {3, 1, " 33%", 9}, {7, 7, "100%", 30}};
    for (const Case& c : cases) {
        line_.Update(2, "M", "", "T", c.maximum, 0);
        line_.Update(3, "M", "", nullptr, 0, c.position);
        const std::string bar = std::string(c.filled, '#') + std::string(30 - c.filled, '.');
        EXPECT_EQ(line_.Shown(), "T: M [" + bar + "] " + c.percent) << c.maximum << "/" << c.position;
    }
}

}  // namespace
}  // namespace kiv
