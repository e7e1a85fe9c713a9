/*
 * Checks the gang progress window: how SetListItemText splits a '='-separated row into a caption
 * and sub-items, and how TPrGangForm lays out its list, keeps one row per channel, handles Cancel
 * and closing, and resets when shown again. Each fixture test builds a form whose cancel callback
 * only counts its calls in cancels_, and finds child widgets by their object names. UpdateProgress
 * takes a mode first, then the messages, title, maximum, position, a channel index and a row text.
 * The tests open a run with modes 0 or 2, update rows with 1 or 3, and end it with 4. After mode 4
 * the window stays open, and only SetFinished(true) lets the button close it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/progress_gang_form.h"

namespace kiv {
namespace {

// One row text, with the caption and sub-items SetListItemText must produce from it; the number of
// sub-items always equals the number of '=' signs in the row.
struct RowCase {
    const char* row;
    const char* caption;
    std::vector<const char*> subItems;
};

// Each case reuses a fresh item already filled from a longer row, so the checks also prove that
// the columns left over from the longer row are cleared.
TEST(SetListItemText, SplitsTheRowAtEachEqualsSign) {
    // "==" shows the rule at its edge: an empty caption before the first '=', then one empty
    // sub-item for each of the two signs.
    const RowCase cases[] = {
        {"Ch 1=Programming=00000001=OK=0", "Ch 1", {"Programming", "00000001", "OK", "0"}},
        {"Ch 2=Done=", "Ch 2", {"Done", ""}},  // a trailing '=' adds an empty sub-item
        {"only", "only", {}},
        {"", "", {}},
        {"==", "", {"", ""}},
    };
    QTreeWidget list;
    list.setColumnCount(5);
    for (const RowCase& c : cases) {
        auto* item = new QTreeWidgetItem(&list);
        // This stale row has six fields, so its last one reaches column 5, past the five columns
        // the list declares.
        SetListItemText(item, "stale=texts=from=before=x=y");
        SetListItemText(item, c.row);
        EXPECT_EQ(item->text(0).toStdString(), c.caption) << c.row;
        // Asserted rather than expected, so the loop below never reads past a wrong count.
        ASSERT_EQ(ListItemSubItemCount(item), static_cast<int>(c.subItems.size())) << c.row;
        for (size_t i = 0; i < c.subItems.size(); ++i) {
            EXPECT_EQ(item->text(static_cast<int>(i + 1)).toStdString(), c.subItems[i]) << c.row;
        }
        // Columns from just past the last sub-item up to 5 must be blank, including column 5,
        // which only the stale row ever wrote.
        for (int column = static_cast<int>(c.subItems.size()) + 1; column < 6; ++column) {
            EXPECT_EQ(item->text(column), "") << c.row << " column " << column;
        }
    }
}

class TPrGangFormTest : public ::testing::Test {
protected:
    // Both lookups go by object name, so renaming a widget in the form makes them return null.
    QTreeWidget* List() { return form_.findChild<QTreeWidget*>(QStringLiteral("ListView1")); }
    QPushButton* Button() { return form_.findChild<QPushButton*>(QStringLiteral("BtnCancel")); }

    int cancels_ = 0;
    // Declared after cancels_, so the counter is initialised before the form that captures this
    // can call the callback.
    TPrGangForm form_{[this] { ++cancels_; }};
};

// Pins the layout in pixels: five headed columns, columns 0 and 4 at 70 and 150 wide, a 502 by 262
// form and the button at (213, 228), 75 by 25.
TEST_F(TPrGangFormTest, HasTheReportColumnsAndComponentNames) {
    ASSERT_NE(List(), nullptr);
    const char* headers[] = {"Channel", "Status", "Serial Number (PC)", "Result",
                             "Verification Errors"};
    ASSERT_EQ(List()->columnCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(List()->headerItem()->text(i), headers[i]);
    EXPECT_EQ(List()->columnWidth(0), 70);
    EXPECT_EQ(List()->columnWidth(4), 150);
    EXPECT_EQ(form_.size(), QSize(502, 262));
    // Searched as QObject so that children that are not widgets are found too.
    for (const char* name : {"LblTitle", "PnlUpper", "LblMsg1", "Panel1", "Timer1"}) {
        EXPECT_NE(form_.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
    }
    EXPECT_EQ(Button()->geometry(), QRect(213, 228, 75, 25));
}

TEST_F(TPrGangFormTest, RowsAreUpdatedInPlaceAndChannelsOutOfRangeAreIgnored) {
    form_.UpdateProgress(2, "Programming", nullptr, "Chip Programming (Standalone Mode)", 0, 0, 3,
                         "Ch 4=Programming=000A==");
    ASSERT_TRUE(form_.isVisible());
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    // Channels are zero-based: channel 3 holds the row captioned "Ch 4".
    QTreeWidgetItem* row = form_.RowOfChannel(3);
    ASSERT_NE(row, nullptr);

    // A second update for the same channel rewrites that item in place instead of adding one.
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 0, 3, "Ch 4=Done=000A=OK=0");
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(form_.RowOfChannel(3), row);
    EXPECT_EQ(row->text(1), "Done");
    EXPECT_EQ(row->text(3), "OK");

    // Channels 64, -1 and 1000 fall outside 0 to 63 and add no row; 63, below, is the highest that
    // is accepted.
    for (int channel : {64, -1, 1000}) {
        form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 0, channel, "X=Y=Z");
    }
    // A valid channel with no row text adds nothing either.
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 0, 5, nullptr);  // no row text
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(row->text(0), "Ch 4");

    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 0, 63, "Ch 64=Idle");
    EXPECT_EQ(List()->topLevelItemCount(), 2);
}

// After mode 4 the window stays up and refuses close(); while the run is not finished the button
// calls the cancel callback and leaves the window open.
TEST_F(TPrGangFormTest, EndOfRunLeavesTheWindowAndOnlyFinishedLetsItClose) {
    form_.UpdateProgress(0, "Reading", nullptr, "Reading Results From Programmer", 0, 0, -1,
                         nullptr);
    form_.UpdateProgress(4, nullptr, nullptr, nullptr, 0, 0, -1, nullptr);
    EXPECT_TRUE(form_.isVisible());
    EXPECT_FALSE(form_.close());

    Button()->click();
    EXPECT_EQ(cancels_, 1);
    EXPECT_TRUE(form_.isVisible());

    // Once finished, the button's caption becomes "&Close" and a click hides the window without
    // calling the cancel callback again.
    form_.SetFinished(true);
    EXPECT_EQ(Button()->text(), "&Close");
    Button()->click();
    EXPECT_EQ(cancels_, 1);
    EXPECT_FALSE(form_.isVisible());
}

// Esc reaches the same cancel callback as a click on the button.
TEST_F(TPrGangFormTest, EscWorksTheCancelButton) {
    form_.UpdateProgress(0, "m", nullptr, "t", 0, 0, -1, nullptr);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form_, &esc);
    EXPECT_EQ(cancels_, 1);
}

// A mode 0 after a finished, closed run clears the rows and the channel map, restores the
// "&Cancel" caption and resets the finished flag.
TEST_F(TPrGangFormTest, ShowingAgainStartsWithAnEmptyListAndCancelCaption) {
    form_.UpdateProgress(2, "m", nullptr, "t", 0, 0, 0, "Ch 1=Done");
    form_.SetFinished(true);
    form_.close();
    form_.UpdateProgress(0, "m", nullptr, "t", 0, 0, -1, nullptr);
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_EQ(form_.RowOfChannel(0), nullptr);
    EXPECT_EQ(Button()->text(), "&Cancel");
    EXPECT_FALSE(form_.Finished());
}

// Three channels, the last still busy with empty result and error columns.
TEST_F(TPrGangFormTest, ScreenshotShowsTheChannelRows) {
    form_.UpdateProgress(2, "Programming in standalone mode", nullptr,
                         "Chip Programming (Standalone Mode)", 0, 0, 0,
                         "Ch 1 (box 1.1)=Done=00000101=OK=0");
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 0, 1,
                         "Ch 2 (box 1.2)=Done=00000102=Error=PM 3");
    form_.UpdateProgress(3, nullptr, nullptr, nullptr, 0, 0, 2,
                         "Ch 3 (box 1.3)=Programming=00000103==");
    EXPECT_TRUE(form_.grab().save(QStringLiteral(KIV_BINARY_DIR "/progress_gang_form.png")));
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The rows as a standalone gang run writes them: five '='-ended columns
// (programmer, state, serial number, outcome, error).
TEST_F(TPrGangFormTest, StandaloneRunRowsFillTheirColumns) {
    // Each row ends in '=', so it carries five sub-items after its caption; only the first five
    // columns are checked.
    const struct {
        int channel;
        const char* row;
        std::vector<const char*> columns;
    } rows[] = {
        {0, "Channel 1=Done=000101=Pass=-=", {"Channel 1", "Done", "000101", "Pass", "-"}},
        {1, "Channel 2=Done=000102=Fail=PM: 3, ID: 0, DM: 0, CB: 0, CRC/PAR: 0=",
         {"Channel 2", "Done", "000102", "Fail", "PM: 3, ID: 0, DM: 0, CB: 0, CRC/PAR: 0"}},
        {2, "Channel 3=Programming...=-=Busy==", {"Channel 3", "Programming...", "-", "Busy", ""}},
        {4, "Channel 5=Done=-=Fail=Vdd overload or no target voltage=",
         {"Channel 5", "Done", "-", "Fail", "Vdd overload or no target voltage"}},
    };
    // Mode 0 opens the run without a channel row; mode 1 then fills the rows.
    form_.UpdateProgress(0, "Standalone operation in progress channel 3 (box 1.3)", nullptr,
                         "Chip Programming (Standalone Mode)", 0, 0, -1, nullptr);
    for (const auto& r : rows) form_.UpdateProgress(1, nullptr, nullptr, nullptr, 0, 0, r.channel, r.row);
    for (const auto& r : rows) {
        QTreeWidgetItem* item = form_.RowOfChannel(r.channel);
        ASSERT_NE(item, nullptr) << r.row;
        for (size_t i = 0; i < r.columns.size(); ++i)
            EXPECT_EQ(item->text(static_cast<int>(i)).toStdString(), r.columns[i]) << r.row;
    }
    EXPECT_EQ(form_.RowOfChannel(3), nullptr);  // an absent channel gets no row
    // Saved next to the build so the standalone layout can be inspected.
    EXPECT_TRUE(form_.grab().save(QStringLiteral(KIV_BINARY_DIR "/progress_gang_standalone.png")));
}

}  // namespace
}  // namespace kiv
