// The coloured label: font heights from point sizes, and what it paints.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>

#include "dialogs/color_label.h"

namespace kivtest {
namespace {

using kivplugin::ColorLabel;
using kivplugin::LabelFont;

// Grabs the label as painted, saves the picture under KIV_SHOT_DIR and returns it for the pixel
// checks.
QImage Draw(ColorLabel& label, const char* shot) {
    QDir().mkpath(KIV_SHOT_DIR);
    const QImage image = label.grab().toImage();
    image.save(QString(KIV_SHOT_DIR) + "/" + shot + ".png");
    return image;
}

// Counts the pixels of exactly the given colour. Antialiased edge pixels of a nearby shade are not
// counted.
int CountColor(const QImage& image, const QColor& color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color) ++n;
    return n;
}

// Heights come out negative, points times dpi over 72 rounded to nearest: 10 pt at 96 dpi is
// 13.33, giving -13, and 8 pt is 10.67, giving -11. The way back cuts the magnitude down instead
// of rounding: 13 at 96 dpi is 9.75, read as 9. A negative point size gives a positive height.
TEST(ColorLabelFont, PointSizesBecomeNegativeHeightsRoundedHalfAway) {
    const struct {
        int points, dpi, height, back;
    } cases[] = {{12, 96, -16, 12}, {8, 96, -11, 8},   {10, 96, -13, 9},  {9, 120, -15, 9},
                 {12, 72, -12, 12}, {0, 96, 0, 0},     {-12, 96, 16, 12}, {7, 96, -9, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(kivplugin::PointsToLogicalHeight(c.points, c.dpi), c.height) << c.points << "pt " << c.dpi;
        EXPECT_EQ(kivplugin::LogicalHeightToPoints(c.height, c.dpi), c.back) << c.height << " " << c.dpi;
    }
}

TEST(ColorLabelFont, FaceAndPointSizeSetTheHeightAndBoldTheWeight) {
    ColorLabel label;
    label.SetDpi(96);
    const LabelFont before = label.CurrentFont();
    // A null font is refused and leaves the face and height as they were.
    EXPECT_FALSE(label.SetFont(nullptr));
    EXPECT_EQ(label.CurrentFont().face, before.face);
    EXPECT_EQ(label.CurrentFont().height, before.height);

    // The face is cut to its first 31 characters. 12 pt at 96 dpi is height -16, which Qt receives
    // as a 16-pixel size; the weight starts at 400.
    ASSERT_TRUE(label.SetFont("A face name longer than thirty-one characters", 12));
    EXPECT_EQ(label.CurrentFont().face, "A face name longer than thirty-");
    EXPECT_EQ(label.CurrentFont().height, -16);
    EXPECT_EQ(label.font().pixelSize(), 16);
    EXPECT_EQ(label.CurrentFont().weight, 400);

    // Bold sets weight 700 without touching the height.
    label.SetBold(true);
    EXPECT_EQ(label.CurrentFont().weight, 700);
    EXPECT_EQ(label.CurrentFont().height, -16);
    EXPECT_TRUE(label.font().bold());
    // A font handed in takes the label's bold flag, whatever its own weight.
    const LabelFont light{"Sans", -11, 400};
    ASSERT_TRUE(label.SetFont(&light));
    EXPECT_EQ(label.CurrentFont().weight, 700);
    // No face keeps the current one and changes only the size.
    ASSERT_TRUE(label.SetFont("", 9));
    EXPECT_EQ(label.CurrentFont().face, "Sans");
    EXPECT_EQ(label.CurrentFont().height, -12);
}

// The bottom-right pixel lies outside the text and must show the background. More than 20 red
// pixels is a loose sign that the text was drawn in its colour.
TEST(ColorLabelPaint, TextInItsColourOnItsBackground) {
    ColorLabel label;
    label.resize(200, 40);
    label.setText("check connection");
    label.SetTextColor(QColor(255, 0, 0));
    label.SetBackgroundColor(QColor(0, 0, 255));
    label.SetFont("Sans", 12);
    label.SetBold(true);
    const QImage image = Draw(label, "color_label_text");
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), QColor(0, 0, 255));
    EXPECT_GT(CountColor(image, QColor(255, 0, 0)), 20);
}

// A 64-pixel icon centred in a 100-pixel label spans x 18 to 81, which is 32 pixels on each side
// of x 50. No red pixel anywhere means the text was not drawn.
TEST(ColorLabelPaint, AnIconIsDrawnCentredInPlaceOfTheText) {
    ColorLabel label;
    label.resize(100, 100);
    label.setText("hidden text");
    label.SetTextColor(QColor(255, 0, 0));
    label.SetBackgroundColor(QColor(255, 255, 255));
    QPixmap green(64, 64);
    green.fill(QColor(0, 255, 0));
    label.SetIcon(QIcon(green));
    const QImage image = Draw(label, "color_label_icon");
    EXPECT_EQ(image.pixelColor(50, 50), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(255, 255, 255));
    EXPECT_EQ(CountColor(image, QColor(255, 0, 0)), 0);
    // Centred: as much icon left of the middle as right of it.
    int left = 0, right = 0;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, 50) == QColor(0, 255, 0)) (x < 50 ? left : right)++;
    EXPECT_GT(left, 0);
    EXPECT_EQ(left, right);
}

}  // namespace
}  // namespace kivtest
